#pragma once

// The saved printer list: a JSON array in one file, indented by two spaces.

#include <filesystem>
#include <vector>

#include "domain/receipts.hpp"
#include "printing/registry.hpp"

namespace qv::printing {

class PrintersFile final : public ConfigStore {
public:
    explicit PrintersFile(std::filesystem::path path) : Path(std::move(path)) {}

    // A missing file or a JSON null is an empty list; anything else that is
    // not a list of printers is an error.
    std::vector<domain::Printer> Load() override;
    // Replaces the file whole (its folder made when missing); on a failure
    // the old file stays as it was.
    void Save(const std::vector<domain::Printer>& printers) override;

    std::filesystem::path Path;
};

}  // namespace qv::printing

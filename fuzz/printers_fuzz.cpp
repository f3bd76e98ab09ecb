// The printers file on any bytes: it loads or is refused with base::Error;
// what loads saves to a file that loads the same printers.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "printing/printers_file.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

using qv::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::printing::PrintersFile file(qv::fuzz::scratchFolder("printers") / "printers.json");
    std::ofstream(file.Path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::vector<qv::domain::Printer> printers;
    try {
        printers = file.Load();
    } catch (const qv::base::Error&) {
        return 0;  // refused: what most inputs get
    }
    qv::printing::PrintersFile saved(qv::fuzz::scratchFolder("printers") / "saved" / "printers.json");
    saved.Save(printers);
    require(saved.Load() == printers);
    return 0;
}

#pragma once

// What the fuzz targets share: the check that stops a run, and a scratch
// folder for targets whose reader takes a file.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qv::fuzz {

// A broken property: abort, so the fuzzer keeps the input.
inline void require(bool ok) {
    if (!ok) std::abort();
}

// A folder of this process's own under the temporary folder, made on first
// use and removed when the process exits.
inline const std::filesystem::path& scratchFolder(std::string_view name) {
    struct Folder {
        std::filesystem::path path;
        explicit Folder(std::string_view name)
            : path(std::filesystem::temp_directory_path() /
                   ("qv-fuzz-" + std::string(name) + "-" + std::to_string(::getpid()))) {
            std::filesystem::create_directories(path);
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder(name);
    return folder.path;
}

}  // namespace qv::fuzz

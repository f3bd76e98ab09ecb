// The printers file on any bytes: it loads or is refused with base::Error;
// what loads saves to a file that loads the same printers.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "printing/printers_file.hpp"

namespace fs = std::filesystem;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// A folder of this process's own, removed when it exits.
struct Folder {
    fs::path path = fs::temp_directory_path() / ("qv-fuzz-printers-" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& folder() {
    static const Folder dir;
    return dir.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::printing::PrintersFile file(folder() / "printers.json");
    std::ofstream(file.Path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::vector<qv::domain::Printer> printers;
    try {
        printers = file.Load();
    } catch (const qv::base::Error&) {
        return 0;  // refused: what most inputs get
    }
    qv::printing::PrintersFile saved(folder() / "saved" / "printers.json");
    saved.Save(printers);
    require(saved.Load() == printers);
    return 0;
}

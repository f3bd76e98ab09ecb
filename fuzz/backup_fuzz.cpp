// A file offered for restore on any bytes: the read-only probes judge it
// whole, versioned and of a kind, or refuse it with an error; none of them
// changes the file or leaves one beside it.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "base/files.hpp"
#include "store/sqlite/backups.hpp"

namespace fs = std::filesystem;
namespace sqlite = qv::store::sqlite;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// A folder of this process's own, removed when it exits.
struct Folder {
    fs::path path = fs::temp_directory_path() / ("qv-fuzz-backup-" + std::to_string(::getpid()));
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

template <class F>
void probe(F&& fn) {
    try {
        fn();
    } catch (const std::exception&) {
        // refused: what a damaged or foreign file gets
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = (folder() / "upload.db").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    probe([&] { (void)sqlite::BackupIntact(path); });
    probe([&] { (void)sqlite::BackupVersion(path); });
    probe([&] { (void)sqlite::BackupScopeOf(path); });

    require(qv::base::ReadFile(path) == bytes);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder())) ++entries;
    require(entries == 1);
    return 0;
}

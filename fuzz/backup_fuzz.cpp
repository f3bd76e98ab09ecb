// A file offered for restore on any bytes: the read-only probes judge it
// whole, versioned and of a kind, or refuse it with an error; none of them
// changes the file or leaves one beside it.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "store/sqlite/backups.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
namespace sqlite = qv::store::sqlite;

using qv::fuzz::require;

namespace {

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
    const std::string path = (qv::fuzz::scratchFolder("backup") / "upload.db").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    probe([&] { (void)sqlite::BackupIntact(path); });
    probe([&] { (void)sqlite::BackupVersion(path); });
    probe([&] { (void)sqlite::BackupScopeOf(path); });

    require(qv::base::ReadFile(path) == bytes);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(qv::fuzz::scratchFolder("backup")))
        ++entries;
    require(entries == 1);
    return 0;
}

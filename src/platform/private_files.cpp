/*
 * Keeps files from group and others in two ways: a umask for what the process creates later, and a
 * pass that strips rights from what already exists. The folder and database passes both read each
 * entry's status without following links and hand it to one helper, which logs a refused change
 * instead of stopping.
 */
#include "platform/private_files.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/log.hpp"

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

// Octal 077, used both to test a mode and as the bits to remove: 0755 becomes 0700 and 0644
// becomes 0600, the owner's bits untouched.
constexpr auto kOthers = fs::perms::group_all | fs::perms::others_all;

// Drops group and other rights of one entry, not following a link.
void tighten(const fs::path& path, const fs::file_status& status) {
    if (fs::is_symlink(status) || (status.permissions() & kOthers) == fs::perms::none) return;
    std::error_code ec;
    fs::permissions(path, kOthers, fs::perm_options::remove | fs::perm_options::nofollow, ec);
    if (ec)
        base::Logf("platform: no se pudieron restringir los permisos de %s: %s", path.string(), ec.message());
}

}  // namespace

void CreateFilesPrivate() {
    ::umask(077);
}

void TightenFolder(const std::string& dir) {
    std::error_code ec;
    auto status = fs::symlink_status(dir, ec);
    if (ec || !fs::is_directory(status)) return;
    tighten(dir, status);
    // Linked folders are not entered, as the option to follow them is not given.
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Kept apart from the loop's own error, so an entry that vanishes during the walk is
        // skipped without ending it.
        std::error_code statusEc;
        auto entry = it->symlink_status(statusEc);
        if (!statusEc) tighten(it->path(), entry);
    }
    if (ec) base::Logf("platform: no se pudo recorrer %s: %s", dir, ec.message());
}

void TightenDatabase(const std::string& path) {
    for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
        std::string file = path + std::string(suffix);
        std::error_code ec;
        auto status = fs::symlink_status(file, ec);
        if (!ec && fs::is_regular_file(status)) tighten(file, status);
    }
}

}  // namespace qv::platform

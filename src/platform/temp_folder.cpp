#include "platform/temp_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/files.hpp"
#include "base/format.hpp"

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = ".lock";

bool digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A process id, and for the second and later folders of one process a
// hyphen and their number.
bool folderName(std::string_view s) {
    const size_t dash = s.find('-');
    if (dash == std::string_view::npos) return digits(s);
    return digits(s.substr(0, dash)) && digits(s.substr(dash + 1));
}

std::atomic<int> opened{0};

// Whether the process that made `dir` has ended: its lock can be taken. A
// folder without a lock file is one whose maker stopped before taking it.
bool ended(const fs::path& dir) {
    const int fd = ::open((dir / kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

}  // namespace

int SweepEndedTempFolders(const std::string& root) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return 0;
    int removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // Only the folders this program names: a process id.
        if (!folderName(it->path().filename().string())) continue;
        std::error_code entryEc;
        if (!it->is_directory(entryEc) || it->is_symlink(entryEc)) continue;
        if (!ended(it->path())) continue;
        if (fs::remove_all(it->path(), entryEc) > 0 && !entryEc) ++removed;
    }
    return removed;
}

std::unique_ptr<ProcessTempFolder> ProcessTempFolder::Open(const std::string& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) throw base::Errorf("crear la carpeta temporal %s: %s", root, ec.message());
    const int swept = SweepEndedTempFolders(root);
    const int n = opened.fetch_add(1);
    const fs::path dir =
        fs::path(root) / (std::to_string(::getpid()) + (n == 0 ? "" : "-" + std::to_string(n + 1)));
    // A folder of this name left by an ended process went with the sweep.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw base::Errorf("crear la carpeta temporal %s: %s", dir.string(), base::ErrnoText(errno));
    const int lock = ::open((dir / kLockName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (lock >= 0) ::close(lock);
        throw base::Errorf("bloquear la carpeta temporal %s: %s", dir.string(), base::ErrnoText(err));
    }
    return std::unique_ptr<ProcessTempFolder>(new ProcessTempFolder(dir.string(), lock, swept));
}

ProcessTempFolder::~ProcessTempFolder() {
    // What is left (a file still open elsewhere) goes with the next start's sweep.
    std::error_code ec;
    fs::remove_all(path_, ec);
    ::close(lock_);
}

}  // namespace qv::platform

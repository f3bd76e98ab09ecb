/*
 * Writes and reads whole files through POSIX descriptors, turning errno into Error.
 * WriteFileAtomic fills a temporary file by way of WriteAll, flushes, closes and renames it, then
 * calls SyncFolder, while TempFile cleans up on an exit before the rename. Failures to create,
 * write, sync or close go through WriteError, so callers can test for ErrDiskFull. The folder that
 * TempFolder returns is process-wide state behind a mutex; WriteFileAtomic does not use it, as its
 * temporary file must sit beside the target.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/format.hpp"

namespace qv::base {

std::string ErrnoText(int err) {
    return std::error_code(err, std::generic_category()).message();
}

bool DiskFullErrno(int err) {
    return err == ENOSPC || err == EDQUOT;
}

Error WriteError(std::string text, int err) {
    if (!DiskFullErrno(err)) return Error(std::move(text));
    return Error(std::move(text), {std::make_exception_ptr(Error(ErrDiskFull))});
}

namespace {

// Closes and removes the temporary file unless it was renamed into place.
class TempFile {
public:
    // Takes over the descriptor and the file's name; copying is deleted, as two owners would close
    // and unlink twice.
    TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        // The write already failed; a leftover temporary name is all a failed unlink costs.
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Closes the descriptor, reporting what close(2) reports.
    int Close() {
        int rc = ::close(fd_);
        // Cleared even when close fails, so the destructor cannot close a number that another
        // thread may have been given since.
        fd_ = -1;
        return rc;
    }
    void Keep() { path_.clear(); }

private:
    int fd_;
    std::string path_;
};

}  // namespace

void SyncFolder(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw Errorf("open folder %s: %s", dir.string(), ErrnoText(errno));
    int rc = ::fsync(fd);
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (rc != 0) throw Errorf("sync folder %s: %s", dir.string(), ErrnoText(err));
}

void WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                     const WriteFileOptions& options) {
    const std::string target = path.string();
    if (!path.has_filename()) throw Errorf("write %s: not a file name", target);
    std::filesystem::path dir = path.parent_path();
    // A bare name such as config.json has no parent, and an empty path cannot be opened as a
    // folder.
    if (dir.empty()) dir = ".";

    // For data/config.json this is data/.config.json.tmp-XXXXXX, whose X's mkostemp replaces in
    // place. The same folder means the same file system, which rename needs.
    std::string name = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw WriteError(Format("write %s: create temporary file: %s", target, ErrnoText(err)), err);
    }
    TempFile temp(fd, name);

    if (WriteAllResult r = WriteAll(temp.fd(), bytes); r.error != 0) {
        throw WriteError(Format("write %s: %s", target, ErrnoText(r.error)), r.error);
    }
    // mkostemp creates the file as 0600; fchmod is not subject to the umask, so the mode comes out
    // exact.
    if (::fchmod(temp.fd(), options.ownerOnly ? 0600 : 0644) != 0) {
        throw Errorf("write %s: chmod: %s", target, ErrnoText(errno));
    }
    // The data must be on disk before the rename, or a crash could leave the target's name on a
    // file with missing content.
    if (::fsync(temp.fd()) != 0) {
        const int err = errno;
        throw WriteError(Format("write %s: sync: %s", target, ErrnoText(err)), err);
    }
    // Closed by hand because some file systems report a failed write only here, while the target
    // is still untouched.
    if (temp.Close() != 0) {
        const int err = errno;
        throw WriteError(Format("write %s: close: %s", target, ErrnoText(err)), err);
    }
    if (::rename(temp.path().c_str(), target.c_str()) != 0) {
        throw Errorf("write %s: rename: %s", target, ErrnoText(errno));
    }
    // The temporary name is gone now. A failure from here on is still thrown, but the target
    // already has the new bytes.
    temp.Keep();
    try {
        SyncFolder(dir);
    } catch (const Error& e) {
        throw Errorf("write %s: %s", target, e.Text());
    }
}

WriteAllResult WriteAll(int fd, std::string_view bytes) {
    WriteAllResult r;
    while (r.written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + r.written, bytes.size() - r.written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of some bytes that writes none would be tried forever.
            r.error = n < 0 ? errno : EIO;
            break;
        }
        r.written += static_cast<size_t>(n);
    }
    return r;
}

std::string ReadFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Errorf("read %s: %s", path.string(), ErrnoText(errno));
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw Errorf("read %s: %s", path.string(), ErrnoText(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string UnusualEntry(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "";
    // Another name of the same file may lie anywhere on its file system:
    // writing through this one would change a file outside.
    if (S_ISREG(st.st_mode)) return st.st_nlink > 1 ? "enlace duro" : "";
    if (S_ISLNK(st.st_mode)) return "enlace simbólico";
    if (S_ISDIR(st.st_mode)) return "carpeta";
    if (S_ISFIFO(st.st_mode)) return "FIFO";
    if (S_ISSOCK(st.st_mode)) return "socket";
    return "dispositivo";
}

namespace {

std::mutex tempMu;
std::filesystem::path tempFolder;

}  // namespace

std::filesystem::path TempFolder() {
    {
        std::lock_guard lock(tempMu);
        // The copy is made under the lock, as SetTempFolder may replace the path at any moment.
        if (!tempFolder.empty()) return tempFolder;
    }
    // The error_code form reports a failed lookup without throwing filesystem_error, so callers
    // get an Error.
    std::error_code ec;
    std::filesystem::path out = std::filesystem::temp_directory_path(ec);
    if (ec) throw Errorf("carpeta temporal: %s", ec.message());
    return out;
}

void SetTempFolder(std::filesystem::path folder) {
    std::lock_guard lock(tempMu);
    tempFolder = std::move(folder);
}

}  // namespace qv::base

// Printing into a character device (a USB or parallel printer, a serial port).

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "base/files.hpp"
#include "base/format.hpp"
#include "printing/transports.hpp"

namespace qv::printing {

namespace {

base::Error systemError(int err) {
    return base::Error(std::generic_category().message(err));
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        // Only reached on a failure that is already being reported.
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // close(2)'s errno, or 0.
    int Close() {
        const int rc = ::close(std::exchange(fd_, -1));
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Opens `path` for appending only if it is a character device: never created
// or truncated, a symbolic link refused rather than followed. Opening does not
// wait (a serial line without carrier); the writes then do.
Descriptor openDevice(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        if (err == ELOOP || err == EISDIR)
            throw base::Errorf("%w: abrir %s: %w", ErrUnavailable, path, ErrNotDevice);
        throw base::Errorf("%w: abrir %s: %v", ErrUnavailable, path, systemError(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw base::Errorf("%w: abrir %s: %v", ErrUnavailable, path, systemError(errno));
    if (!S_ISCHR(st.st_mode)) throw base::Errorf("%w: abrir %s: %w", ErrUnavailable, path, ErrNotDevice);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw base::Errorf("%w: abrir %s: %v", ErrUnavailable, path, systemError(errno));
    }
    // A serial line turns LF into CR LF by default, which would corrupt the
    // job's binary parts (the logo raster): send the bytes as they are.
    termios tio{};
    if (::tcgetattr(fd.get(), &tio) == 0 && (tio.c_oflag & OPOST) != 0) {
        tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        if (::tcsetattr(fd.get(), TCSANOW, &tio) != 0) {
            throw base::Errorf("%w: abrir %s: %v", ErrUnavailable, path, systemError(errno));
        }
    }
    return fd;
}

void writeDevice(const std::string& path, std::string_view bytes) {
    Descriptor fd = openDevice(path);
    if (base::WriteAllResult r = base::WriteAll(fd.get(), bytes); r.error != 0) {
        throw base::Errorf("%w: escribir en %s: %v", ErrUnavailable, path, systemError(r.error));
    }
    if (const int err = fd.Close(); err != 0) {
        throw base::Errorf("%w: escribir en %s: %v", ErrUnavailable, path, systemError(err));
    }
}

}  // namespace

void devicePrinter::Print(const Context& ctx, std::string_view bytes, Lease lease) {
    runJob(
        ctx, [path = path_, bytes = std::string(bytes)] { writeDevice(path, bytes); }, timeouts_, path_,
        std::move(lease));
}

}  // namespace qv::printing

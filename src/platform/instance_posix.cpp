// The instance marker and the named events where there is no Windows: a lock
// file and one local datagram socket per event, in the user's runtime folder.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "base/format.hpp"
#include "nativeui/os_error.hpp"
#include "platform/instance.hpp"

namespace qv::platform {

namespace {

namespace fs = std::filesystem;
using nativeui::OSError;

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The folder of the session's named objects.
fs::path sessionDir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        return runtime;
    }
    // Without a runtime folder: a folder of this user's own in the temporary folder.
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    dir /= "quorvane-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw base::Errorf("crear %s: %v", dir.string(), OSError(errno));
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) throw base::Errorf("%s: %v", dir.string(), OSError(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
        throw base::Errorf("%s no es una carpeta privada de este usuario", dir.string());
    }
    return dir;
}

// The file of the named object `name` with `suffix`. "Local\" names the
// session's namespace, which the folder already is.
fs::path objectPath(std::string_view name, std::string_view suffix) {
    if (name.find('\0') != std::string_view::npos) throw base::Error("el nombre contiene un carácter NUL");
    if (name.starts_with("Local\\")) name.remove_prefix(6);
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
        throw base::Errorf("nombre de objeto no válido: %q", name);
    }
    return sessionDir() / (std::string(name) + std::string(suffix));
}

sockaddr_un socketAddress(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(addr.sun_path)) {
        throw base::Errorf("la ruta %s es demasiado larga para un socket local", text);
    }
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

Fd datagramSocket() {
    Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw base::Errorf("crear el socket: %v", OSError(errno));
    return fd;
}

// Whether a process is bound to the socket file at `addr`.
bool listening(const sockaddr_un& addr) {
    Fd probe = datagramSocket();
    return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
}

class PosixEventWatch final : public EventWatch {
public:
    PosixEventWatch(Fd socket, Fd stopRead, Fd stopWrite, fs::path path, ino_t inode,
                    std::function<bool()> callback)
        : socket_(std::move(socket)),
          stopRead_(std::move(stopRead)),
          stopWrite_(std::move(stopWrite)),
          path_(std::move(path)),
          inode_(inode),
          callback_(std::move(callback)) {
        thread_ = std::thread([this] { watch(); });
    }
    ~PosixEventWatch() override { Stop(); }

    void Stop() override {
        std::call_once(stopped_, [this] {
            const char byte = 1;
            // The pipe has room: this is its only byte.
            [[maybe_unused]] ssize_t n = ::write(stopWrite_.get(), &byte, 1);
            thread_.join();
            // Take the socket file away unless a later watcher already replaced it.
            struct stat st {};
            if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
        });
    }

private:
    void watch() {
        for (;;) {
            pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            // Every datagram that arrived while the event was set counts once.
            char byte = 0;
            while (::recv(socket_.get(), &byte, 1, MSG_DONTWAIT) >= 0) {
            }
            if (!callback_()) return;
        }
    }

    Fd socket_;
    Fd stopRead_;
    Fd stopWrite_;
    fs::path path_;
    ino_t inode_;
    std::function<bool()> callback_;
    std::once_flag stopped_;
    std::thread thread_;
};

}  // namespace

void InstanceLock::Release() noexcept {
    if (handle_ == kNone) return;
    // Closing the last descriptor of the open file releases the flock.
    ::close(static_cast<int>(std::exchange(handle_, kNone)));
}

InstanceLock acquireSingleInstance(std::string_view name) {
    fs::path path = objectPath(name, ".lock");
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) throw base::Errorf("abrir %s: %v", path.string(), OSError(errno));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return InstanceLock();
        throw base::Errorf("bloquear %s: %v", path.string(), OSError(errno));
    }
    // The holder's process id, for a person looking at the file.
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.get(), 0) == 0) {
        [[maybe_unused]] ssize_t n = ::pwrite(fd.get(), pid.data(), pid.size(), 0);
    }
    return InstanceLock(fd.release());
}

void signalEvent(std::string_view name) {
    sockaddr_un addr = socketAddress(objectPath(name, ".sock"));
    Fd fd = datagramSocket();
    const char byte = 1;
    if (::sendto(fd.get(), &byte, 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) ==
        1) {
        return;
    }
    switch (errno) {
        case ENOENT:        // no event of that name: nobody is listening
        case ECONNREFUSED:  // a file left by a watcher that ended: nobody is listening
        case EAGAIN:        // signals are already waiting to be taken
            return;
        default:
            throw base::Errorf("avisar a %s: %v", std::string(name), OSError(errno));
    }
}

std::unique_ptr<EventWatch> watchEvent(std::string_view name, std::function<bool()> callback) {
    fs::path path = objectPath(name, ".sock");
    sockaddr_un addr = socketAddress(path);
    Fd socket = datagramSocket();
    auto bindIt = [&] {
        return ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    };
    if (!bindIt()) {
        if (errno != EADDRINUSE) throw base::Errorf("escuchar %s: %v", path.string(), OSError(errno));
        if (listening(addr)) throw base::Errorf("otro proceso ya escucha %s", path.string());
        // A file left by a watcher that ended: take its place.
        ::unlink(path.c_str());
        if (!bindIt()) throw base::Errorf("escuchar %s: %v", path.string(), OSError(errno));
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw base::Errorf("%s: %v", path.string(), OSError(errno));
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ::unlink(path.c_str());
        throw base::Errorf("crear la señal de parada: %v", OSError(errno));
    }
    return std::make_unique<PosixEventWatch>(std::move(socket), Fd(pipeFds[0]), Fd(pipeFds[1]), path,
                                             st.st_ino, std::move(callback));
}

}  // namespace qv::platform

#endif  // !_WIN32

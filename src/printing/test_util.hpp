#pragma once

// A printer list kept in memory, and loopback stand-ins for network printers:
// a listener that plays a port-9100 printer, a port where nothing listens and
// one that never answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/format.hpp"
#include "printing/registry.hpp"

namespace qv::printing::testing {

// The printers in memory; Save fails while `failing` is set.
class MemoryStore final : public ConfigStore {
public:
    std::vector<domain::Printer> Load() override { return saved; }
    void Save(const std::vector<domain::Printer>& printers) override {
        ++saves;
        if (failing) throw base::Error("disk full");
        saved = printers;
    }
    std::vector<domain::Printer> saved;
    int saves = 0;
    bool failing = false;
};

// How long a test waits for the code under test before it fails instead of hanging.
inline constexpr int kSafetyMillis = 10000;

inline void waitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, kSafetyMillis);
    if (rc <= 0) throw std::runtime_error("nothing arrived in time");
}

class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~Socket() { Close(); }
    int fd() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

    // Everything the client sends until it closes its sending side.
    std::string ReadUntilEof() {
        std::string out;
        char buf[4096];
        for (;;) {
            waitReadable(fd_);
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error("read failed");
            if (n == 0) return out;
            out.append(buf, static_cast<size_t>(n));
        }
    }

private:
    int fd_;
};

inline Socket listenLoopback(int backlog, uint16_t& port) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(s.fd(), backlog) != 0 ||
        ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    port = ntohs(addr.sin_port);
    return s;
}

inline std::string loopbackAddress(uint16_t port) {
    return base::Format("127.0.0.1:%d", port);
}

// A network printer on a loopback port; the test accepts each job's connection.
class LoopbackPrinter {
public:
    LoopbackPrinter() : listener_(listenLoopback(16, port_)) {}
    std::string Address() const { return loopbackAddress(port_); }

    // The next job's connection.
    Socket Accept() {
        waitReadable(listener_.fd());
        Socket conn(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (conn.fd() < 0) throw std::runtime_error("accept failed");
        return conn;
    }

    // Takes one whole job as a printer does: reads until the end of the
    // stream, then closes.
    std::string TakeJob() {
        Socket conn = Accept();
        return conn.ReadUntilEof();
    }

private:
    uint16_t port_ = 0;
    Socket listener_;
};

// An address where nothing listens: connections are refused at once.
inline std::string closedAddress() {
    uint16_t port = 0;
    listenLoopback(1, port);  // closed again when the temporary goes
    return loopbackAddress(port);
}

// An address that never answers: its accept queue is full, so new
// connection requests are dropped and a connect waits.
class SilentAddress {
public:
    SilentAddress() : listener_(listenLoopback(0, port_)) {
        filler_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        if (::connect(filler_.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error("cannot fill the accept queue");
        }
    }
    std::string Address() const { return loopbackAddress(port_); }

private:
    uint16_t port_ = 0;
    Socket listener_;
    Socket filler_;
};

}  // namespace qv::printing::testing

/*
 * Serves one request per connection: acceptLoop hands each accepted socket to a serve thread,
 * which parses the request head, records it, calls the handler and writes the reply. The record is
 * made before the handler runs, so WaitForRequests can return while a handler is still held at a
 * Gate. mu_ guards the recorded requests and the list of connection threads. The destructor joins
 * every thread, so a test must open its gates before the stub goes away.
 */
#pragma once

// A local HTTP server for tests that plays an outside service: it listens on
// an ephemeral loopback port, records each request and answers it with what
// the test's handler returns. Each connection is served on its own thread,
// so a handler may hold one request while others come in.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/test_thread.hpp"

namespace qv::base::testing {

struct StubRequest {
    std::string method;
    std::string target;
    // Names in lower case.
    std::map<std::string, std::string> headers;

    std::string Header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct StubReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class HttpStub {
public:
    using Handler = std::function<StubReply(const StubRequest&)>;

    // Port 0 lets the kernel choose, and getsockname reads the choice back. The socket is already
    // listening when the constructor returns, so a client may connect at once.
    explicit HttpStub(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
            ::close(fd_);
            throw std::runtime_error("bind");
        }
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = base::testing::TestThread([this] { acceptLoop(); });
    }

    // The shutdown wakes the blocked accept. Once the acceptor is joined, no further connection
    // thread can be added. The threads are swapped out and joined without mu_, since serve needs
    // that lock to record its request and would otherwise deadlock with the join.
    ~HttpStub() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        acceptor_.join();
        std::vector<base::testing::TestThread> conns;
        {
            std::lock_guard lock(mu_);
            conns.swap(conns_);
        }
        for (auto& t : conns) t.join();
    }

    HttpStub(const HttpStub&) = delete;
    HttpStub& operator=(const HttpStub&) = delete;

    uint16_t Port() const { return port_; }
    std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Returns a copy, which stays valid while further requests arrive.
    std::vector<StubRequest> Requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }
    size_t Count() const {
        std::lock_guard lock(mu_);
        return requests_.size();
    }
    // Waits until `n` requests have come in (the test's own timeout ends a hang).
    void WaitForRequests(size_t n) const {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return requests_.size() >= n; });
    }

private:
    void acceptLoop() {
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            // Any accept error ends the loop, including the one caused by the destructor's
            // shutdown.
            if (c < 0) return;
            std::lock_guard lock(mu_);
            conns_.emplace_back([this, c] { serve(c); });
        }
    }

    void serve(int c) {
        std::string in;
        char buf[4096];
        // The head may arrive in pieces. Searching the whole buffer each time also finds a blank
        // line split between two reads. A request body is not read on purpose or recorded.
        while (in.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(c);
                return;
            }
            in.append(buf, static_cast<size_t>(n));
        }
        StubRequest req;
        std::string head = in.substr(0, in.find("\r\n\r\n"));
        size_t eol = head.find("\r\n");
        std::string first = head.substr(0, eol);
        // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
        // from position 4.
        size_t sp1 = first.find(' ');
        size_t sp2 = first.find(' ', sp1 + 1);
        req.method = first.substr(0, sp1);
        req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t pos = eol == std::string::npos ? head.size() : eol + 2;
        while (pos < head.size()) {
            size_t end = head.find("\r\n", pos);
            // The head was cut before its final line break, so the last header has none and runs
            // to the end.
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                size_t v = line.find_first_not_of(' ', colon + 1);
                req.headers[name] = v == std::string::npos ? "" : line.substr(v);
            }
            pos = end + 2;
        }
        {
            // The lock is released before the handler runs, so handlers can overlap and may
            // themselves read the recorded requests.
            std::lock_guard lock(mu_);
            requests_.push_back(req);
        }
        cv_.notify_all();
        StubReply reply = handler_(req);
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Stub\r\n";
        for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
        // HTTP allows no body with 204 and 304, so a body set by the handler is dropped for them.
        if (reply.status != 204 && reply.status != 304) {
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        }
        out += "Connection: close\r\n\r\n";
        if (reply.status != 204 && reply.status != 304) out += reply.body;
        size_t off = 0;
        while (off < out.size()) {
            // A send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a client
            // that hung up into an error return instead of a SIGPIPE that would kill the test
            // process.
            ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        ::close(c);
    }

    Handler handler_;
    int fd_ = -1;
    uint16_t port_ = 0;
    // Mutable, because the const accessors lock and wait too.
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<StubRequest> requests_;
    std::vector<base::testing::TestThread> conns_;
    base::testing::TestThread acceptor_;
};

// A gate a handler waits at until the test opens it.
class Gate {
public:
    // There is no way to close the gate again: one call frees all waiting handlers and lets later
    // ones straight through.
    void Open() {
        {
            std::lock_guard lock(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mu_);
        // The predicate covers a gate opened before the wait began, as well as spurious wakeups.
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace qv::base::testing

#pragma once

// The HTTP/1.1 server under the API: asynchronous I/O on a few threads (one
// event loop each), handlers that may block (password hashing, database
// waits, printers) run on a pool of worker threads, and cheap handlers that
// never block (embedded static files) run on the I/O thread itself.
//
// Per request, once its head is read, the selector (the router) chooses the
// handler, how the body is read (buffered up to a limit, or streamed) and
// where it runs. While a handler works the connection keeps reading, so a
// client that goes away ends the request's context at once. Keep-alive and
// pipelined requests are answered in order. Slow and half-open clients are cut
// off by the timeouts without ever holding a worker. No client can take every
// descriptor: connections per address are capped, and near the server's
// limit idle connections make room for new ones.
// Beast and Asio stay inside the .cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/http.hpp"

namespace qv::api {

// What the server does with one request, chosen once its head is read.
struct Dispatch {
    // The handler chain; it must live as long as the server.
    const Handler* handler = nullptr;
    BodyPolicy body;
    // Runs on the I/O thread: only for handlers that never block.
    bool onIOThread = false;
    // Runs before the handler when set; it must live as long as the server.
    const Gate* gate = nullptr;
};

// Chooses the dispatch of a request from its head (method, path, headers);
// may fill the request's path parameters. Runs on an I/O thread.
using Selector = std::function<Dispatch(Request&)>;

// A shop's counter, its tablets and a proxy in front of them hold a few dozen
// connections at most (a browser opens six per server); far more from one
// address is a client gone wrong or a hostile one.
inline constexpr size_t kConnectionsPerAddress = 64;

struct ServerOptions {
    // Event-loop threads; 0 means one per core.
    size_t ioThreads = 0;
    // For a request's head to arrive, counted from the end of the previous
    // reply (so it is also the idle limit of a kept-alive connection).
    std::chrono::milliseconds headerTimeout{std::chrono::seconds(60)};
    // For each piece of a request body to arrive.
    std::chrono::milliseconds bodyTimeout{std::chrono::seconds(60)};
    // For a reply (each chunk of a streamed reply) to be taken by the client.
    std::chrono::milliseconds writeTimeout{std::chrono::seconds(60)};
    // Largest request head (request line and headers).
    size_t headerLimit = 16u << 10;
    // Open connections from one remote address. One more closes the
    // address's longest idle connection (waiting for a request), or itself
    // at once when none is idle.
    size_t connectionsPerAddress = kConnectionsPerAddress;
    // Open connections from which each new one closes the longest idle
    // connection of any address; 0 takes the open-files limit less a reserve
    // for the databases, logs and files the server opens itself.
    size_t connectionLimit = 0;
    // Runs on a thread of the server when a burst of requests is over and
    // its handler threads have ended: the moment to give back what it left.
    std::function<void()> onQuiet;
};

class HttpServer {
public:
    explicit HttpServer(Selector select, ServerOptions options = {});
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer();

    // Serves HTTPS (TLS 1.2 and later) with this certificate (PEM, the
    // server's own first) and its private key (PEM), instead of plain HTTP.
    // Call before Start. Throws base::Error when they cannot be loaded or do
    // not match.
    void UseTLS(const std::string& certFile, const std::string& keyFile);

    // Binds and listens. An empty address means every interface (IPv6 and IPv4
    // where the system has both); port 0 takes a free port. Throws base::Error.
    void Listen(std::string_view address, uint16_t port);
    uint16_t Port() const;

    // Starts serving on the I/O threads and returns.
    void Start();
    // Blocks until the server stops; rethrows the failure that stopped it.
    void Wait();
    // Stops accepting, ends every request's context, waits for the running
    // handlers and drops the open connections.
    void Stop();
    // Stops accepting and lets the requests in progress finish (their
    // connections close after the reply; new requests on kept-alive
    // connections are refused) for up to `grace`, then stops.
    void Shutdown(std::chrono::milliseconds grace);

    // Worker threads started so far (busy or idle).
    size_t Workers() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::api

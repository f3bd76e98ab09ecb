#pragma once

// A small HTTP/1.1 server: asynchronous I/O on a few threads, each request's
// handler run on a worker thread, so handlers may block (password hashing,
// database waits, printers) without holding up other connections.
// Beast and Asio stay inside the .cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cmd::server {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;
    // As received: path and query.
    std::string target;
    // The target without its query, not decoded.
    std::string path;
    std::vector<HttpHeader> headers;
    std::string body;
    std::string remoteAddress;

    // The first header of that name (any letter case), or empty.
    std::string_view Header(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::vector<HttpHeader> headers;
    std::string body;
    // Bytes that live as long as the program (embedded files): sent in place of
    // `body`, without a copy, when not empty.
    std::string_view staticBody;

    void SetHeader(std::string name, std::string value);
};

using Handler = std::function<Response(const Request&)>;

struct ServerOptions {
    size_t ioThreads = 1;
    // How long a connection may take to send a request (and stay idle between
    // requests); a reply must be written within the same time.
    std::chrono::seconds ioTimeout{60};
    size_t bodyLimit = 64u << 20;
};

class HttpServer {
public:
    explicit HttpServer(Handler handler, ServerOptions options = {});
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer();

    // Binds and listens. An empty address means every interface (IPv6 and IPv4
    // where the system has both); port 0 takes a free port. Throws base::Error.
    void Listen(std::string_view address, uint16_t port);
    uint16_t Port() const;

    // Starts accepting on the I/O threads and returns.
    void Start();
    // Blocks until the server stops; rethrows the failure that stopped it.
    void Wait();
    // Stops accepting, drops open connections and waits for running handlers.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::cmd::server

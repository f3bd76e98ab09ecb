/*
 * Serves HTTP with two groups of threads: the I/O threads run the io_context, and a worker pool
 * runs the handler, so a slow handler does not hold up the network. Listen binds the port, Start
 * begins accepting, Wait blocks until Stop or an I/O failure, and Stop ends the threads. A
 * connection deals with one request at a time: it reads, submits the request to the pool, gets the
 * reply back on its strand, writes it, and reads again if the client keeps the connection open.
 */
#include "cmd/server/http_server.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "cmd/server/worker_pool.hpp"

namespace qv::cmd::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

// Names are compared without regard to case and the first match wins. A missing header and an
// empty one look the same to the caller.
std::string_view Request::Header(std::string_view name) const {
    for (const auto& h : headers) {
        if (base::EqualFold(h.name, name)) return h.value;
    }
    return {};
}

// Replaces the value in place, so the first spelling and position of the name stay: setting
// "content-type" after "Content-Type" leaves one header.
void Response::SetHeader(std::string name, std::string value) {
    for (auto& h : headers) {
        if (base::EqualFold(h.name, name)) {
            h.value = std::move(value);
            return;
        }
    }
    headers.push_back({std::move(name), std::move(value)});
}

namespace {

constexpr std::string_view kInternalErrorBody =
    R"({"code":"internal-error","message":"Ocurrió un error interno, intentalo más tarde."})";

Response internalErrorReply() {
    Response r;
    r.status = 500;
    r.SetHeader("Content-Type", "application/json");
    r.staticBody = kInternalErrorBody;
    return r;
}

// What every connection of one server shares.
struct ServerCore {
    // Runs the handler; a failure becomes the 500 reply.
    Response Call(const Request& request) const;

    Handler handler;
    ServerOptions options;
    // Held by pointer so that Stop can destroy the pool, and so wait for its handlers, while the
    // handler and options still exist.
    std::unique_ptr<WorkerPool> pool = std::make_unique<WorkerPool>();
};

// No exception leaves this function from the handler. The details go to the log only; the client
// gets the general message.
Response ServerCore::Call(const Request& request) const {
    try {
        return handler(request);
    } catch (const std::exception& e) {
        base::Logf("http: %s %s: %v", request.method, request.path, e);
    } catch (...) {
        base::Logf("http: %s %s: fallo desconocido", request.method, request.path);
    }
    return internalErrorReply();
}

}  // namespace

struct HttpServer::Impl {
    Impl(Handler h, ServerOptions o) : core{std::move(h), o} {}

    void Accept();
    void RunIo();

    // Declared before ioc so that it is destroyed after it: operations still queued in ioc own
    // connections, and those refer to this core.
    ServerCore core;
    net::io_context ioc;
    // Empty until Listen succeeds; Start and Port use that to tell whether the server is
    // listening.
    std::optional<tcp::acceptor> acceptor;
    std::vector<std::jthread> ioThreads;

    std::mutex stopping;  // one Stop at a time
    // Guards stopped and failure, the two conditions Wait sleeps on.
    std::mutex mu;
    std::condition_variable ended;
    bool stopped = false;
    std::exception_ptr failure;
};

namespace {

// One client connection. Its I/O runs on its strand; the handler runs on a
// worker, which posts the reply back to the strand.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, ServerCore& server) : stream_(std::move(socket)), server_(server) {}

    void Start() {
        // The accept handler does not run on the connection's strand, so the first read is moved
        // there. Each pending operation holds a shared pointer, which is what keeps the connection
        // alive.
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
    }

private:
    void Read() {
        // A parser serves a single message, so each request gets a new one. The buffer is kept, as
        // it may already hold the start of the next request.
        parser_.emplace();
        // A longer body ends the read with an error, and OnRead then closes the connection without
        // a reply.
        parser_->body_limit(server_.options.bodyLimit);
        // The deadline covers the whole request and also the idle wait for the next one on a kept
        // connection.
        stream_.expires_after(server_.options.ioTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec) {
        if (ec) {
            // The client closed, timed out or sent something unreadable.
            Close();
            return;
        }
        // No deadline runs while the handler works; Write sets a new one for the reply.
        stream_.expires_never();
        auto message = parser_->release();
        bool keepAlive = message.keep_alive();
        bool head = message.method() == http::verb::head;
        unsigned version = message.version();

        Request request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        // "/a?b=1" gives "/a". Without a "?" find returns npos and the whole target is taken.
        request.path = request.target.substr(0, request.target.find('?'));
        for (const auto& field : message) {
            // Repeated headers stay separate entries in the order they came.
            request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
        }
        request.body = std::move(message.body());
        beast::error_code remoteError;
        // This fails if the client has already gone; the request is then handled without an
        // address.
        auto remote = stream_.socket().remote_endpoint(remoteError);
        if (!remoteError) request.remoteAddress = remote.address().to_string();

        server_.pool->Submit(
            [self = shared_from_this(), request = std::move(request), keepAlive, head, version] {
                auto response = std::make_shared<Response>(self->server_.Call(request));
                // Only the strand may touch the stream and the reply members, so the worker posts
                // the result instead of writing it.
                net::post(self->stream_.get_executor(), [self, response, keepAlive, head, version] {
                    self->Write(response, keepAlive, head, version);
                });
            });
    }

    void Write(std::shared_ptr<Response> response, bool keepAlive, bool head, unsigned version) {
        // The reply's body is a span over these bytes, so the response must stay alive until the
        // write has ended.
        response_ = std::move(response);
        reply_ = {};
        reply_.version(version);
        reply_.result(static_cast<unsigned>(response_->status));
        for (const auto& h : response_->headers) reply_.insert(h.name, h.value);
        std::string_view bytes = response_->staticBody.empty() ? response_->body : response_->staticBody;
        if (head) {
            // prepare_payload would announce a length of 0 here, since no body is set; HEAD has to
            // give the length of the body it leaves out.
            reply_.content_length(bytes.size());
        } else {
            reply_.body() = beast::span<const char>(bytes.data(), bytes.size());
            reply_.prepare_payload();
        }
        // Must follow version(): HTTP/1.0 needs a header to keep the connection open, HTTP/1.1 one
        // to close it.
        reply_.keep_alive(keepAlive);

        stream_.expires_after(server_.options.ioTimeout);
        http::async_write(stream_, reply_,
                          [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                              // Frees the body now instead of holding it while the connection
                              // waits for its next request.
                              self->response_.reset();
                              if (ec || !keepAlive) {
                                  self->Close();
                                  return;
                              }
                              self->Read();
                          });
    }

    void Close() {
        beast::error_code ignored;  // the peer may already be gone; nothing is left to tell it
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    ServerCore& server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<Response> response_;
    http::response<http::span_body<const char>> reply_;
};

}  // namespace

void HttpServer::Impl::Accept() {
    // Each socket gets a strand of its own, so different connections can run in parallel on the
    // I/O threads.
    acceptor->async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        // An aborted accept ends the loop; after other errors the next accept is still started.
        if (ec == net::error::operation_aborted) return;
        if (ec) {
            base::Logf("http: no se pudo aceptar una conexión: %s", ec.message());
        } else {
            std::make_shared<Connection>(std::move(socket), core)->Start();
        }
        Accept();
    });
}

void HttpServer::Impl::RunIo() {
    try {
        ioc.run();
    } catch (...) {
        std::lock_guard lock(mu);
        // Several threads may fail; the first exception is kept for Wait, and stopping ioc makes
        // the others return.
        if (!failure) failure = std::current_exception();
        ioc.stop();
        ended.notify_all();
    }
}

HttpServer::HttpServer(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), options)) {}

HttpServer::~HttpServer() {
    Stop();
}

void HttpServer::Listen(std::string_view address, uint16_t port) {
    // Each step runs only if the ones before it succeeded, so the first error is returned. The
    // acceptor is stored only once it is listening.
    auto listenOn = [&](const net::ip::address& ip, bool dualStack) {
        tcp::endpoint endpoint(ip, port);
        tcp::acceptor acceptor(impl_->ioc);
        beast::error_code ec;
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
        // Must be set before bind. A single IPv6 socket then accepts IPv4 clients as well.
        if (!ec && dualStack) acceptor.set_option(net::ip::v6_only(false), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (ec) return ec;
        impl_->acceptor.emplace(std::move(acceptor));
        return ec;
    };

    beast::error_code ec;
    if (address.empty()) {
        // Any failure leads to the IPv4 attempt, a busy port included, and the error reported is
        // then that of the second attempt.
        ec = listenOn(net::ip::address_v6::any(), true);
        // Systems without IPv6 still serve IPv4.
        if (ec) ec = listenOn(net::ip::address_v4::any(), false);
    } else {
        // Only numeric addresses are understood: a name such as "localhost" is not resolved and
        // throws.
        auto ip = net::ip::make_address(std::string(address), ec);
        if (ec) throw base::Errorf("dirección inválida %q: %s", address, ec.message());
        ec = listenOn(ip, false);
    }
    if (ec) throw base::Errorf("no se pudo escuchar en %s:%d: %s", address, port, ec.message());
}

// After Listen with port 0 this gives the port the system chose; it is 0 while not listening.
uint16_t HttpServer::Port() const {
    return impl_->acceptor ? impl_->acceptor->local_endpoint().port() : 0;
}

void HttpServer::Start() {
    if (!impl_->acceptor) throw base::Error("el servidor HTTP no está escuchando");
    if (!impl_->ioThreads.empty()) return;
    // Must come before the threads: run() returns at once when ioc has no work, and the pending
    // accept is that work.
    impl_->Accept();
    size_t count = impl_->core.options.ioThreads == 0 ? 1 : impl_->core.options.ioThreads;
    for (size_t i = 0; i < count; ++i) impl_->ioThreads.emplace_back([this] { impl_->RunIo(); });
}

void HttpServer::Wait() {
    std::unique_lock lock(impl_->mu);
    // Testing the condition first means that a Stop or failure before this call is not missed. A
    // failure is rethrown even if the server was also stopped.
    impl_->ended.wait(lock, [this] { return impl_->stopped || impl_->failure; });
    if (impl_->failure) std::rethrow_exception(impl_->failure);
}

void HttpServer::Stop() {
    // A second caller waits here for the first to finish, then finds stopped set. Stop must not be
    // called from a handler or an I/O thread, because it waits for both.
    std::lock_guard stopping(impl_->stopping);
    {
        // mu is released before the joins because a failing I/O thread needs it in RunIo.
        std::lock_guard lock(impl_->mu);
        if (impl_->stopped) return;
    }
    impl_->ioc.stop();
    // The I/O threads end before the pool does, so no connection can submit work to a pool being
    // destroyed.
    impl_->ioThreads.clear();  // joins
    impl_->core.pool.reset();  // waits for running handlers; their replies are dropped
    std::lock_guard lock(impl_->mu);
    // Set last, so that a Wait ended by Stop returns only after all the threads are done.
    impl_->stopped = true;
    impl_->ended.notify_all();
}

}  // namespace qv::cmd::server

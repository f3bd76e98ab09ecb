// The server itself: listening, accepting on the first loop and handing each
// connection to a loop in turn, TLS settings, and stopping (at once or after
// the requests in progress).

#include "api/http_server.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "api/connection.hpp"
#include "api/server_core.hpp"
#include "api/worker_pool.hpp"
#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/log.hpp"

namespace qv::api {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace {

// An event loop whose pending work can be dropped before the loop goes.
class loopContext : public net::io_context {
public:
    loopContext() : net::io_context(1) {}
    // Destroys every pending handler, and with them the connections only
    // they held; the loop itself stays for those held elsewhere.
    void DropPending() { shutdown(); }
};

// One event loop per I/O thread; connections are spread over them in turn.
// Each connection shares its loop: one that a stream's source still holds
// on a thread of its own when the server stops goes before its loop does.
struct Loop {
    loopContext ioc;
    net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(ioc);
};

}  // namespace

// The TLS settings of a server: TLS 1.2 and later, the certificate chain and
// its key (checked to match).
std::unique_ptr<net::ssl::context> loadTLS(const std::string& certFile, const std::string& keyFile) {
    auto tls = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                     net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                     net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    beast::error_code ec;
    tls->use_certificate_chain_file(certFile, ec);
    if (ec) throw base::Errorf("cargar el certificado %s: %s", certFile, ec.message());
    tls->use_private_key_file(keyFile, net::ssl::context::pem, ec);
    if (ec) throw base::Errorf("cargar la clave %s: %s", keyFile, ec.message());
    if (SSL_CTX_check_private_key(tls->native_handle()) != 1) {
        ERR_clear_error();
        throw base::Errorf("la clave %s no corresponde al certificado %s", keyFile, certFile);
    }
    return tls;
}

struct HttpServer::Impl {
    Impl(Selector s, ServerOptions o) : core(std::make_shared<serverCore>(std::move(s), std::move(o))) {
        const ServerOptions& options = core->options;
        size_t count =
            options.ioThreads != 0 ? options.ioThreads : std::max(1u, std::thread::hardware_concurrency());
        for (size_t i = 0; i < count; ++i) loops.push_back(std::make_shared<Loop>());
    }

    void Accept();
    void RunIo(net::io_context& ioc);
    // Serving has ended by `err`: Wait reports it.
    void Fail(std::exception_ptr err);

    std::shared_ptr<serverCore> core;
    std::unique_ptr<net::ssl::context> tls;
    std::vector<std::shared_ptr<Loop>> loops;
    size_t nextLoop = 0;
    std::optional<tcp::acceptor> acceptor;
    // Spaces out new attempts while the system is out of descriptors or memory.
    std::optional<net::steady_timer> acceptTimer;
    std::chrono::milliseconds acceptDelay{0};
    std::vector<std::jthread> ioThreads;

    std::mutex stopping;  // one Stop at a time
    std::mutex mu;
    std::condition_variable ended;
    bool stopped = false;
    std::exception_ptr failure;
};

void HttpServer::Impl::Accept() {
    // Runs on the first loop only, so nextLoop needs no lock.
    const size_t into = nextLoop++ % loops.size();
    acceptor->async_accept(loops[into]->ioc, [this, into](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
            ec == net::error::no_memory || ec == std::errc::too_many_files_open_in_system) {
            // Connections that close give the resources back: try again soon, not at once.
            base::Logf("api: no se pudo aceptar una conexión: %s", ec.message());
            acceptDelay = std::min(std::max(acceptDelay * 2, std::chrono::milliseconds(5)),
                                   std::chrono::milliseconds(1000));
            acceptTimer->expires_after(acceptDelay);
            acceptTimer->async_wait([this](beast::error_code timerEc) {
                if (!timerEc) Accept();
            });
            return;
        }
        if (ec && ec != net::error::connection_aborted && ec != net::error::would_block &&
            ec != net::error::interrupted && ec != std::errc::protocol_error &&
            ec != std::errc::operation_not_permitted) {
            // The listening socket itself no longer works: serving has ended.
            Fail(std::make_exception_ptr(
                base::Errorf("api: el servidor dejó de aceptar conexiones: %s", ec.message())));
            return;
        }
        acceptDelay = std::chrono::milliseconds(0);
        if (!ec) {
            beast::error_code ignored;  // Nagle only delays small replies; a socket that refuses still works
            socket.set_option(tcp::no_delay(true), ignored);
            socket.set_option(net::socket_base::send_buffer_size(1 << 20), ignored);
            serveConnection(std::move(socket), core, tls.get(), loops[into]);
        }
        Accept();
    });
}

void HttpServer::Impl::RunIo(net::io_context& ioc) {
    try {
        ioc.run();
    } catch (...) {
        Fail(std::current_exception());
    }
}

void HttpServer::Impl::Fail(std::exception_ptr err) {
    std::lock_guard lock(mu);
    if (!failure) failure = std::move(err);
    ended.notify_all();
}

HttpServer::HttpServer(Selector select, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(select), std::move(options))) {}

HttpServer::~HttpServer() {
    Stop();
}

void HttpServer::Listen(std::string_view address, uint16_t port) {
    auto listenOn = [&](const net::ip::address& ip, bool dualStack) {
        tcp::endpoint endpoint(ip, port);
        tcp::acceptor acceptor(impl_->loops.front()->ioc);
        beast::error_code ec;
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec && dualStack) acceptor.set_option(net::ip::v6_only(false), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (ec) return ec;
        impl_->acceptor.emplace(std::move(acceptor));
        return ec;
    };

    beast::error_code ec;
    if (address.empty()) {
        ec = listenOn(net::ip::address_v6::any(), true);
        // Systems without IPv6 still serve IPv4.
        if (ec) ec = listenOn(net::ip::address_v4::any(), false);
    } else {
        auto ip = net::ip::make_address(std::string(address), ec);
        if (ec) throw base::Errorf("dirección inválida %q: %s", address, ec.message());
        ec = listenOn(ip, false);
    }
    // The system error stays a cause, so a caller can tell a port already in use.
    if (ec) throw base::Errorf("no se pudo escuchar en %s:%d: %w", address, port, std::system_error(ec));
}

void HttpServer::UseTLS(const std::string& certFile, const std::string& keyFile) {
    if (!impl_->ioThreads.empty()) throw base::Error("el servidor HTTP ya arrancó");
    impl_->tls = loadTLS(certFile, keyFile);
}

uint16_t HttpServer::Port() const {
    return impl_->acceptor ? impl_->acceptor->local_endpoint().port() : 0;
}

void HttpServer::Start() {
    if (!impl_->acceptor) throw base::Error("el servidor HTTP no está escuchando");
    if (!impl_->ioThreads.empty()) return;
    impl_->acceptTimer.emplace(impl_->loops.front()->ioc);
    net::post(impl_->loops.front()->ioc, [this] { impl_->Accept(); });
    for (auto& loop : impl_->loops) {
        impl_->ioThreads.emplace_back([this, &ioc = loop->ioc] { impl_->RunIo(ioc); });
    }
}

void HttpServer::Wait() {
    std::unique_lock lock(impl_->mu);
    impl_->ended.wait(lock, [this] { return impl_->stopped || impl_->failure; });
    if (impl_->failure) std::rethrow_exception(impl_->failure);
}

void HttpServer::Stop() {
    std::lock_guard stopping(impl_->stopping);
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->stopped) return;
    }
    auto& core = *impl_->core;
    {
        std::lock_guard lock(core.postMu);
        core.stopped = true;
    }
    for (auto& loop : impl_->loops) loop->ioc.stop();
    impl_->ioThreads.clear();  // joins
    // Only now, with no loop left to write into their buffers, do handlers
    // waiting on a body read or on their request's context see it end.
    core.cancelAll();
    core.pool->Stop();  // waits for running handlers; their replies are dropped
    // Dropping the loops' pending work releases the connections it held.
    impl_->acceptTimer.reset();
    impl_->acceptor.reset();
    for (auto& loop : impl_->loops) loop->ioc.DropPending();
    impl_->loops.clear();
    std::lock_guard lock(impl_->mu);
    impl_->stopped = true;
    impl_->ended.notify_all();
}

void HttpServer::Shutdown(std::chrono::milliseconds grace) {
    auto& core = *impl_->core;
    core.draining = true;
    auto deadline = std::chrono::steady_clock::now() + grace;
    {
        // The acceptor belongs to the first loop: it is closed there.
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        bool posted = false;
        {
            std::lock_guard lock(core.postMu);
            if (!core.stopped && impl_->acceptor && !impl_->ioThreads.empty()) {
                net::post(impl_->loops.front()->ioc, [this, closed] {
                    beast::error_code ignored;  // a closed acceptor only stops accepting
                    impl_->acceptor->close(ignored);
                    closed->set_value();
                });
                posted = true;
            }
        }
        if (posted && done.wait_until(deadline) != std::future_status::ready) {
            // A loop that no longer runs: Stop below takes everything down.
        }
    }
    {
        std::unique_lock lock(core.activeMu);
        core.activeCv.wait_until(lock, deadline, [&] { return core.active == 0; });
    }
    Stop();
}

size_t HttpServer::Workers() const {
    return impl_->core->Workers();
}

}  // namespace qv::api

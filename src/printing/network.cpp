// Raw TCP printing (port 9100 and the like). Each step runs on a private
// io_context in the calling thread; when its context ends, the socket is
// closed from the io thread, which completes the step with an error that is
// then reported as the context's own.

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/format.hpp"
#include "printing/transports.hpp"

namespace qv::printing {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Done = std::function<void(error_code)>;

class Steps {
public:
    asio::io_context& io() { return *io_; }

    // Starts an operation with `start` (which calls its argument once, on the
    // io thread) and runs the io_context until it completes. When `ctx` ends
    // first, `abort` runs on the io thread and must make the operation complete.
    error_code Run(const Context& ctx, const std::function<void(Done)>& start, std::function<void()> abort) {
        if (ctx.Done()) return asio::error::operation_aborted;
        // A late abort, posted after its step ended, must not touch the next step.
        auto armed = std::make_shared<bool>(true);
        std::optional<error_code> result;
        base::AfterFuncStop stop = base::AfterFunc(ctx, [io = io_, armed, abort = std::move(abort)] {
            asio::post(*io, [armed, abort] {
                if (*armed) abort();
            });
        });
        start([&result](error_code ec) { result = ec; });
        io_->restart();
        while (!result && io_->run_one() > 0) {
        }
        *armed = false;
        stop();
        return result.value_or(asio::error::operation_aborted);
    }

private:
    // Shared with the context's callback, which may still post after Run returned.
    std::shared_ptr<asio::io_context> io_ = std::make_shared<asio::io_context>();
};

// The cause of a failed step: the context's error when it ended the step.
std::exception_ptr stepError(const Context& ctx, error_code ec) {
    if (ctx.Done()) return ctx.Err();
    return std::make_exception_ptr(NetworkError(ec.message(), ec == asio::error::timed_out));
}

// "host:port" or "[host]:port", as the registry normalises network targets.
std::pair<std::string, std::string> splitAddress(std::string_view addr) {
    const size_t colon = addr.rfind(':');
    std::string_view host = addr.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return {std::string(host), std::string(addr.substr(colon + 1))};
}

// Reads and drops everything until the peer closes its side.
void drain(tcp::socket& socket, std::array<char, 512>& buf, Done done) {
    socket.async_read_some(asio::buffer(buf), [&socket, &buf, done = std::move(done)](error_code ec, size_t) {
        if (ec == asio::error::eof) return done({});
        if (ec) return done(ec);
        drain(socket, buf, done);
    });
}

}  // namespace

void networkPrinter::Print(const Context& ctx, std::string_view bytes, Lease /*lease*/) {
    const auto [host, port] = splitAddress(addr_);
    Steps steps;
    tcp::resolver resolver(steps.io());
    tcp::socket socket(steps.io());
    auto closeSocket = [&socket] {
        error_code ignored;
        socket.close(ignored);  // a failed close leaves nothing to undo
    };

    {
        auto [connectCtx, cancel] = base::WithTimeout(ctx, timeouts_.Connect, *timeouts_.Timers);
        const base::CancelOnExit cancelOnExit(cancel);
        const error_code ec = steps.Run(
            connectCtx,
            [&](const Done& done) {
                resolver.async_resolve(host, port, tcp::resolver::numeric_service,
                                       [&socket, &connectCtx, done](
                                           error_code ec, const tcp::resolver::results_type& endpoints) {
                                           // An abort that ran while this result was queued found nothing to
                                           // stop.
                                           if (!ec && connectCtx.Done()) ec = asio::error::operation_aborted;
                                           if (ec) return done(ec);
                                           asio::async_connect(
                                               socket, endpoints,
                                               [done](error_code ec, const tcp::endpoint&) { done(ec); });
                                       });
            },
            [&] {
                resolver.cancel();
                closeSocket();  // also ends a connect that would go on to the next address
            });
        if (ec) throw classify(stepError(connectCtx, ec), "conectar a " + addr_);
    }

    // One deadline for everything after the connection: Write from now, or
    // the caller's earlier one.
    auto [ioCtx, cancel] = base::WithTimeout(ctx, timeouts_.Write, *timeouts_.Timers);
    const base::CancelOnExit cancelOnExit(cancel);
    error_code ec = steps.Run(
        ioCtx,
        [&](const Done& done) {
            asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                              [done](error_code ec, size_t) { done(ec); });
        },
        closeSocket);
    if (ec) throw classify(stepError(ioCtx, ec), "escribir en " + addr_);

    // The printer takes the end of the stream as the end of the job.
    socket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) throw classify(stepError(ioCtx, ec), "cerrar escritura en " + addr_);

    std::array<char, 512> buf{};
    ec = steps.Run(
        ioCtx, [&](Done done) { drain(socket, buf, std::move(done)); }, closeSocket);
    if (ec) throw classify(stepError(ioCtx, ec), "esperar a " + addr_);
}

}  // namespace qv::printing

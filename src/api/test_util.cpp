/*
 * Gives tests a blocking HTTP client over a single connection. Each exchange starts an
 * asynchronous operation under a deadline and runs the private io_context until it has no work
 * left, since a tcp_stream's deadline acts only on asynchronous operations. Send does a whole
 * request and reply, while Write and Read are its raw halves. Failures are thrown as
 * runtime_error, except where the closing of the connection is itself the question.
 */
#include "api/test_util.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <stdexcept>

namespace qv::api::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

struct Client::Connection {
    // Declared before the stream, which is built on it and must be destroyed first.
    net::io_context ioc;
    beast::tcp_stream stream{ioc};
    // Kept between calls: a read may take in bytes beyond one reply, and the next read starts from
    // them.
    beast::flat_buffer buffer;
};

Client::Client(uint16_t port, const std::string& address, const std::string& from)
    : conn_(std::make_unique<Connection>()) {
    if (!from.empty()) {
        const auto local = net::ip::make_address(from);
        // Binding needs an open socket of the address's own family; port 0 lets the system choose
        // one.
        conn_->stream.socket().open(local.is_v4() ? tcp::v4() : tcp::v6());
        conn_->stream.socket().bind(tcp::endpoint(local, 0));
    }
    // Starts as a failure, so a handler that never ran cannot pass for success.
    beast::error_code result = net::error::timed_out;
    conn_->stream.expires_after(kClientTimeout);
    conn_->stream.async_connect(tcp::endpoint(net::ip::make_address(address), port),
                                [&](beast::error_code ec) { result = ec; });
    conn_->ioc.run();
    if (result) throw std::runtime_error("connect: " + result.message());
}

// Defaulted here, where Connection is complete, as unique_ptr needs to delete it.
Client::~Client() = default;

Reply Client::Send(http::verb method, const std::string& target, const std::string& body,
                   const Headers& headers) {
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1");
    // `set` replaces, so a caller's header overrides the Host above.
    for (const auto& [name, value] : headers) request.set(name, value);
    if (!body.empty() && request[http::field::content_type].empty()) {
        request.set(http::field::content_type, "application/json");
    }
    request.body() = body;
    request.keep_alive(true);
    // Derives Content-Length from the body, so it must follow the body's assignment.
    request.prepare_payload();
    http::response_parser<http::string_body> parser;
    // A HEAD reply may announce a length but carries no body; without this the parser would wait
    // for one.
    parser.skip(method == http::verb::head);
    parser.body_limit(64u << 20);

    beast::error_code result = net::error::timed_out;
    // Set once, so the write and the read share one allowance.
    conn_->stream.expires_after(kClientTimeout);
    http::async_write(conn_->stream, request, [&](beast::error_code ec, size_t) {
        if (ec) {
            result = ec;
            return;
        }
        http::async_read(conn_->stream, conn_->buffer, parser,
                         [&](beast::error_code ec2, size_t) { result = ec2; });
    });
    // A context that ran out of work stays stopped; without restart, run would return at once.
    conn_->ioc.restart();
    conn_->ioc.run();
    if (result) throw std::runtime_error(target + ": " + result.message());
    return parser.release();
}

void Client::Write(std::string_view bytes) {
    beast::error_code result = net::error::timed_out;
    conn_->stream.expires_after(kClientTimeout);
    net::async_write(conn_->stream, net::buffer(bytes.data(), bytes.size()),
                     [&](beast::error_code ec, size_t) { result = ec; });
    conn_->ioc.restart();
    conn_->ioc.run();
    if (result) throw std::runtime_error("write: " + result.message());
}

// Pass `head` as true when the awaited reply answers a HEAD request.
Reply Client::Read(bool head) {
    http::response_parser<http::string_body> parser;
    parser.skip(head);
    beast::error_code result = net::error::timed_out;
    conn_->stream.expires_after(kClientTimeout);
    http::async_read(conn_->stream, conn_->buffer, parser,
                     [&](beast::error_code ec, size_t) { result = ec; });
    conn_->ioc.restart();
    conn_->ioc.run();
    if (result) throw std::runtime_error("read: " + result.message());
    return parser.release();
}

// Waits for the server up to the deadline. An arriving byte is consumed and gives false, as does a
// timeout; only end of stream or a reset gives true.
bool Client::ClosedByServer() {
    char byte;
    beast::error_code result = net::error::timed_out;
    conn_->stream.expires_after(kClientTimeout);
    conn_->stream.async_read_some(net::buffer(&byte, 1), [&](beast::error_code ec, size_t) { result = ec; });
    conn_->ioc.restart();
    conn_->ioc.run();
    return result == net::error::eof || result == net::error::connection_reset;
}

void Client::Close() {
    beast::error_code ignored;  // closing a test connection that may be gone already
    conn_->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    conn_->stream.close();
}

}  // namespace qv::api::testing

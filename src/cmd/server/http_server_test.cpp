/*
 * Exercises the HTTP server through real loopback connections: first with the handler that answers
 * from the embedded web files, then with small handlers written inside the tests. Serve builds a
 * server, binds it to a free port and starts it, and the fixture keeps it for the length of the
 * test. A Client then connects to Port(), runs its asynchronous calls to the end on the calling
 * thread and hands back a parsed reply or throws. Serve has to come before the first Client, since
 * the port is unknown until Listen has run.
 */
#include "cmd/server/http_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/log.hpp"
#include "cmd/server/front_end.hpp"
#include "embedded/web_dist_fs.hpp"

namespace qv::cmd::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

// Bounds the connection, each request with its reply, and the waits of the blocked-handler test.
constexpr auto kClientTimeout = std::chrono::seconds(10);

// A client on one kept-alive connection; every operation gives up after
// kClientTimeout, so a server that never answers fails the test.
class Client {
public:
    // The connect is asynchronous because the stream's deadline applies to asynchronous
    // operations. run() returns once the callback has replaced the initial `result`, so a failed
    // or expired connect ends in the exception.
    explicit Client(uint16_t port) : stream_(ioc_) {
        beast::error_code result = net::error::timed_out;
        stream_.expires_after(kClientTimeout);
        stream_.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
                              [&](beast::error_code ec) { result = ec; });
        ioc_.run();
        if (result) throw std::runtime_error("connect: " + result.message());
    }

    // Writes the request and, from the write's callback, starts reading the reply; run() returns
    // when that chain is finished. A write error skips the read and is thrown with the target in
    // front. The number 11 is HTTP/1.1.
    http::response<http::string_body> Send(http::verb method, const std::string& target) {
        http::request<http::string_body> request(method, target, 11);
        request.set(http::field::host, "127.0.0.1");
        request.keep_alive(true);
        request.prepare_payload();
        http::response_parser<http::string_body> parser;
        // A reply to HEAD announces a length but carries no body; without skip the parser would
        // wait for bytes that do not come.
        parser.skip(method == http::verb::head);
        // 16 MiB (16 * 1,048,576 bytes) in place of the parser's smaller default, leaving room for
        // large embedded files.
        parser.body_limit(16u << 20);

        beast::error_code result = net::error::timed_out;
        // Set once for both steps, so writing and reading share the ten seconds.
        stream_.expires_after(kClientTimeout);
        http::async_write(stream_, request, [&](beast::error_code ec, size_t) {
            if (ec) {
                result = ec;
                return;
            }
            http::async_read(stream_, buffer_, parser, [&](beast::error_code ec2, size_t) { result = ec2; });
        });
        // The previous run() ended for lack of work and left the context stopped; without restart
        // the next run() would return at once and `result` would keep its initial error.
        ioc_.restart();
        ioc_.run();
        if (result) throw std::runtime_error(target + ": " + result.message());
        return parser.release();
    }

    http::response<http::string_body> Get(std::string target) {
        return Send(http::verb::get, std::move(target));
    }

private:
    // Declared ahead of stream_, which is built on it and must be destroyed first.
    net::io_context ioc_;
    beast::tcp_stream stream_;
    // Lives as long as the connection, because a read may take in bytes beyond the current reply.
    beast::flat_buffer buffer_;
};

class Served : public testing::Test {
protected:
    // Port 0 lets the system choose, so tests do not compete for a fixed port.
    void Serve(Handler handler, ServerOptions options = {}) {
        server_ = std::make_unique<HttpServer>(std::move(handler), options);
        server_->Listen("127.0.0.1", 0);
        server_->Start();
    }
    uint16_t Port() const { return server_->Port(); }

    std::unique_ptr<HttpServer> server_;
};

class FrontEnd : public Served {
protected:
    void SetUp() override { Serve(NewFrontEndHandler(WebDistFS())); }
};

TEST_F(FrontEnd, RootAnswersTheSpanishPageWithItsFramePolicy) {
    Client client(Port());
    auto reply = client.Get("/");
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_EQ(reply[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(reply[http::field::cache_control], "no-cache");
    EXPECT_NE(reply.body().find("<html lang=\"es\""), std::string::npos);
    EXPECT_NE(reply.body().find("<title>Quorvane</title>"), std::string::npos);
    EXPECT_NE(reply.body().find(R"(<meta http-equiv="Content-Security-Policy" content="frame-src 'self'")"),
              std::string::npos);
    EXPECT_NE(reply.body().find("src=\"/assets/"), std::string::npos);
    // The markup checks above say what matters in the page; this one demands the embedded bytes
    // unchanged.
    EXPECT_EQ(reply.body(), *WebDistFS().Read("index.html"));
}

TEST_F(FrontEnd, EveryEmbeddedFileIsServedWithItsTypeOnOneConnection) {
    const std::map<std::string, std::string> types = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
    };
    std::set<std::string> seen;
    Client client(Port());
    for (const auto& file : WebDistFS()) {
        std::string path(file.path);
        SCOPED_TRACE(path);
        // "assets/a.js" gives "js". With no dot, rfind's npos plus 1 wraps to 0 and the whole path
        // becomes the extension, which the next check rejects.
        std::string ext = path.substr(path.rfind('.') + 1);
        // Stops the test here, since types.at below would throw for an unlisted extension.
        ASSERT_TRUE(types.contains(ext)) << "no expected type for " << path;
        seen.insert(ext);

        auto reply = client.Get("/" + path);
        EXPECT_EQ(reply.result_int(), 200);
        EXPECT_EQ(reply[http::field::content_type], types.at(ext));
        bool asset = path.starts_with("assets/");
        // Files under assets/ may be cached for 31,536,000 seconds, which is 365 days; the rest
        // must be revalidated by the browser.
        EXPECT_EQ(reply[http::field::cache_control],
                  asset ? "public, max-age=31536000, immutable" : "no-cache");
        EXPECT_EQ(reply.body(), file.data);
    }
    // The page, its icon, the script, the style sheet and both kinds of font.
    EXPECT_EQ(seen.size(), types.size());
}

TEST_F(FrontEnd, PathsNamingNoFileAreNotFound) {
    Client client(Port());
    // Among them are a file used as a folder, a malformed escape and an encoded zero byte; they
    // must give the same 404 as a plain missing name.
    for (std::string target : {"/nope", "/index.htm", "/assets/missing.js", "/api/anything", "/favicon.svg/x",
                               "/%zz", "/assets/%00.js"}) {
        SCOPED_TRACE(target);
        auto reply = client.Get(target);
        EXPECT_EQ(reply.result_int(), 404);
        EXPECT_EQ(reply[http::field::content_type], "application/json");
        EXPECT_EQ(reply.body(), R"({"code":"not-found","message":"Not Found"})");
    }
}

TEST_F(FrontEnd, PathsAreCleanedAndDecodedWithinTheFolder) {
    Client client(Port());
    const std::string icon(*WebDistFS().Read("favicon.svg"));
    // %66 is the letter f, "/./assets/../favicon.svg" reduces to "/favicon.svg", and ".." at the
    // root stays at the root.
    for (std::string target : {"/favicon.svg?v=2", "/%66avicon.svg", "/./assets/../favicon.svg",
                               "/../../favicon.svg", "//favicon.svg"}) {
        SCOPED_TRACE(target);
        auto reply = client.Get(target);
        EXPECT_EQ(reply.result_int(), 200);
        EXPECT_EQ(reply.body(), icon);
    }
}

TEST_F(FrontEnd, HeadGivesTheLengthWithoutTheBodyAndOtherMethodsAreRefused) {
    Client client(Port());
    auto head = client.Send(http::verb::head, "/");
    EXPECT_EQ(head.result_int(), 200);
    EXPECT_EQ(head[http::field::content_length], std::to_string(WebDistFS().Read("index.html")->size()));
    EXPECT_EQ(head.body(), "");

    // These reuse the connection of the HEAD request, so body bytes wrongly sent after it would
    // spoil the first reply read here.
    for (auto method : {http::verb::post, http::verb::put, http::verb::delete_}) {
        auto reply = client.Send(method, "/");
        EXPECT_EQ(reply.result_int(), 405);
        EXPECT_EQ(reply.body(), R"({"code":"method-not-allowed","message":"Method Not Allowed"})");
    }
}

TEST_F(Served, ABlockedHandlerDoesNotHoldUpOtherRequests) {
    // `started` tells the test that /slow is inside its handler; `release` lets the /fast handler
    // set it free. A promise can be set once, so each path is requested once.
    std::promise<void> started, release;
    auto released = release.get_future();
    Serve(
        [&](const Request& request) {
            Response r;
            if (request.path == "/slow") {
                started.set_value();
                // The wait is bounded so that the handler ends even if /fast never arrives; the
                // body then tells the two outcomes apart.
                r.body =
                    released.wait_for(kClientTimeout) == std::future_status::ready ? "released" : "timed out";
            } else {
                release.set_value();
                r.body = "fast";
            }
            return r;
        },
        ServerOptions{.ioThreads = 1});

    // Client blocks its caller, so the slow request needs a thread of its own.
    auto slow = std::async(std::launch::async, [port = Port()] { return Client(port).Get("/slow").body(); });
    ASSERT_EQ(started.get_future().wait_for(kClientTimeout), std::future_status::ready);
    // Sent while /slow blocks its handler: served only if that handler is off the I/O thread.
    EXPECT_EQ(Client(Port()).Get("/fast").body(), "fast");
    EXPECT_EQ(slow.get(), "released");
}

TEST_F(Served, AHandlerFailureIsAnInternalErrorAndTheServerGoesOn) {
    Serve([](const Request& request) -> Response {
        if (request.path == "/boom") throw std::runtime_error("boom");
        Response r;
        r.body = request.method + " " + request.target;
        return r;
    });
    Client client(Port());
    base::LogCapture log;
    // The log is read as soon as the reply is in, so the line has to be written before the reply
    // is sent.
    auto failed = client.Get("/boom");
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"http: GET /boom: boom"});
    EXPECT_EQ(failed.result_int(), 500);
    // The client gets a general message; the exception's own text appears in the log alone.
    EXPECT_EQ(failed.body(),
              R"({"code":"internal-error","message":"Ocurrió un error interno, intentalo más tarde."})");
    // Sent on the same connection, which therefore must survive the 500; the echoed target still
    // has its query.
    EXPECT_EQ(client.Get("/after?x=1").body(), "GET /after?x=1");
}

TEST(HttpServerListen, ABusyPortIsAnError) {
    // This server is never started: listening alone is enough to occupy the port.
    HttpServer first([](const Request&) { return Response{}; });
    first.Listen("127.0.0.1", 0);
    HttpServer second([](const Request&) { return Response{}; });
    EXPECT_THROW(second.Listen("127.0.0.1", first.Port()), base::Error);
}

}  // namespace
}  // namespace qv::cmd::server

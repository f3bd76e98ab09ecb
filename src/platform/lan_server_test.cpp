/*
 * Runs the HTTPS server and its redirect on real sockets, and checks the redirect's Location rules
 * without one. LANServerTest sets the ports to 0, so the system picks them and the tests read them
 * back, and keeps the certificate files in the test's directory. GetTLS is the client for HTTPS
 * and Client the one for plain HTTP, while LogCapture collects the request lines. Failures are
 * provoked at three points: while binding, while loading the key, and under a server already
 * running.
 */
#include "platform/lan_server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <future>
#include <string>
#include <vector>

#include "api/test_util.hpp"
#include "base/crypto.hpp"
#include "base/embed.hpp"
#include "base/log.hpp"
#include "base/sync.hpp"
#include "base/test_wait.hpp"
#include "embedded/test_web_fs.hpp"
#include "extension/test_util.hpp"
#include "platform/cert.hpp"
#include "service/extensions/extensions.hpp"
#include "service/test_util.hpp"

namespace qv::platform {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using namespace api::testing;

// A front end of one page.
const base::EmbeddedFS& Pages() {
    return testing::TestWebFS();
}

// One GET over TLS, checking the certificate against `caFile` and the name
// "localhost", as a browser that trusts it would.
Reply GetTLS(uint16_t port, const std::string& caFile, const std::string& target) {
    net::io_context ioc;
    ssl::context ctx(ssl::context::tls_client);
    ctx.load_verify_file(caFile);
    // Without verify_peer the handshake would accept any certificate; with it, the chain must lead
    // to caFile.
    ctx.set_verify_mode(ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
    stream.set_verify_callback(ssl::host_name_verification("localhost"));
    beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    beast::get_lowest_layer(stream).expires_after(kClientTimeout);
    stream.handshake(ssl::stream_base::client);
    http::request<http::string_body> request(http::verb::get, target, 11);
    // No User-Agent is set, which is why the log line checked further down shows an empty one.
    request.set(http::field::host, "localhost");
    http::write(stream, request);
    beast::flat_buffer buffer;
    Reply reply;
    http::read(stream, buffer, reply);
    return reply;
}

// Port 0 lets the system choose. The acceptor closes on return, leaving the port for the caller to
// bind.
uint16_t FreePort() {
    net::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::address_v6::any(), 0));
    return acceptor.local_endpoint().port();
}

class LANServerTest : public service::testing::ServiceTest {
protected:
    void SetUp() override {
        // Comes first, as the paths below build on the fixture's dir_.
        ServiceTest::SetUp();
        files_ = {(dir_ / "certs/telk.crt").string(), (dir_ / "certs/telk.key").string()};
        options_.address = "127.0.0.1";
        options_.httpsPort = 0;
        options_.httpPort = 0;
        // Counts its calls, so that a test can tell whether Start did its work again. It captures
        // this, so the server must not outlive the fixture.
        options_.certificate = [this] {
            ++certificates_;
            return EnsureServerCertificate(files_, {}, base::RealClock());
        };
    }

    CertificateFiles files_;
    LANServerOptions options_;
    int certificates_ = 0;
};

TEST_F(LANServerTest, ServesTheAPIAndFrontEndOverTLSAndRedirectsPlainHTTP) {
    LANServer lan(Pages(), options_);
    EXPECT_FALSE(lan.IsRunning());
    lan.Start(*s_, {api::WithVersion("v0.20.0")});
    const uint16_t https = lan.HTTPSPort();
    lan.Start(*s_, {});  // running already: nothing is rebuilt
    EXPECT_EQ(certificates_, 1);
    EXPECT_EQ(lan.HTTPSPort(), https);
    EXPECT_TRUE(lan.IsRunning());

    // Capturing begins after Start, so the three requests below account for exactly three lines.
    base::LogCapture log;
    auto page = GetTLS(https, files_.certFile, "/");
    EXPECT_EQ(page.result_int(), 200);
    EXPECT_EQ(page.body(), "<title>Quorvane</title>");
    auto setup = GetTLS(https, files_.certFile, "/api/setup");
    EXPECT_EQ(setup.result_int(), 200);
    EXPECT_NE(setup.body().find("\"needsSetup\":true"), std::string::npos);
    // No page or route has this path. The line must still carry the status the client sees, the
    // error text and the query.
    auto missing = GetTLS(https, files_.certFile, "/nada?x=1");
    EXPECT_EQ(missing.result_int(), 404);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].starts_with("{\"time\":\"")) << lines[2];
    EXPECT_NE(
        lines[2].find(
            ",\"remote_ip\":\"127.0.0.1\",\"host\":\"localhost\",\"method\":\"GET\",\"uri\":\"/nada?x=1\","
            "\"user_agent\":\"\",\"status\":404,\"error\":\"404 Not Found\",\"latency\":"),
        std::string::npos)
        << lines[2];
    EXPECT_TRUE(lines[2].ends_with(",\"bytes_in\":0,\"bytes_out\":0}")) << lines[2];

    // The Host names port 80; the Location must name the port HTTPS was given instead, and keep
    // path and query.
    auto redirect =
        Client(lan.HTTPPort()).Send(http::verb::post, "/productos?x=1", "{}", {{"Host", "192.168.1.10:80"}});
    EXPECT_EQ(redirect.result_int(), 301);
    EXPECT_EQ(redirect[http::field::location],
              "https://192.168.1.10:" + std::to_string(https) + "/productos?x=1");

    lan.Stop();
    EXPECT_FALSE(lan.IsRunning());
    lan.Stop();
    // The port is closed after Stop, so making a Client for it fails.
    EXPECT_THROW(Client{https}, std::exception);
}

TEST_F(LANServerTest, ABusyPortLeavesNothingStarted) {
    // HTTPS gets a free port and the redirect a taken one, so the first bind succeeds and the
    // second fails: the case where something has to be undone.
    options_.httpsPort = FreePort();
    net::io_context ioc;
    tcp::acceptor taken(ioc, tcp::endpoint(net::ip::address_v6::any(), 0));
    options_.httpPort = taken.local_endpoint().port();
    // Every interface, like the acceptor that holds the port.
    options_.address = "";
    LANServer lan(Pages(), options_);
    EXPECT_THROW(lan.Start(*s_, {}), base::Error);
    EXPECT_FALSE(lan.IsRunning());
    // The HTTPS port that had been bound is free again.
    tcp::acceptor again(ioc, tcp::endpoint(net::ip::address_v6::any(), options_.httpsPort));
}

TEST_F(LANServerTest, ACertificateThatDoesNotLoadIsAStartFailure) {
    options_.certificate = [this] {
        // A valid pair is made first and then the key is overwritten, so the certificate step
        // succeeds and the failure comes from loading the key.
        EnsureServerCertificate(files_, {}, base::RealClock());
        base::WriteFileAtomic(files_.keyFile, "roto");
        return files_;
    };
    LANServer lan(Pages(), options_);
    try {
        lan.Start(*s_, {});
        ADD_FAILURE() << "started";
    } catch (const base::Error& e) {
        // The message must name the key file, so that the user learns which file to look at.
        EXPECT_TRUE(e.Text().starts_with("cargar la clave " + files_.keyFile)) << e.Text();
    }
    EXPECT_FALSE(lan.IsRunning());
}

TEST_F(LANServerTest, AServerThatStopsServingLaterIsReportedAndStartsAgainAfterwards) {
    std::promise<std::string> failed;
    // A promise takes one value, so a second call of onFailure would throw here.
    options_.onFailure = [&](const std::exception_ptr& err) { failed.set_value(base::ErrorText(err)); };
    // Declared after the promise its watchers write to, so it is destroyed, and its threads
    // joined, first.
    LANServer lan(Pages(), options_);
    lan.Start(*s_, {});
    // Breaks the HTTPS listening socket under the running server.
    bool broken = false;
    // The server doesn't expose its socket, so the process's descriptors are searched. getsockname
    // fails on those that are not sockets, SO_ACCEPTCONN leaves out connected ones, and the port
    // singles out the HTTPS listener from the redirect's.
    for (int fd = 0; fd < 4096 && !broken; ++fd) {
        sockaddr_storage addr{};
        socklen_t len = sizeof(addr);
        int listening = 0;
        socklen_t optLen = sizeof(listening);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) != 0 || !listening) continue;
        if (addr.ss_family != AF_INET ||
            ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port) != lan.HTTPSPort())
            continue;
        // shutdown, not close: the server still owns the descriptor, and its number can't be
        // reused by another file meanwhile.
        broken = ::shutdown(fd, SHUT_RDWR) == 0;
    }
    ASSERT_TRUE(broken);
    auto reported = failed.get_future();
    // The failure arrives from a watcher thread. The flag is set before the callback, so once the
    // future is ready IsRunning must already be false.
    ASSERT_EQ(reported.wait_for(base::testing::kPatience), std::future_status::ready);
    EXPECT_TRUE(reported.get().starts_with("api: el servidor dejó de aceptar conexiones: "));
    EXPECT_FALSE(lan.IsRunning());

    // Starting again replaces the failed pair.
    lan.Start(*s_, {});
    EXPECT_TRUE(lan.IsRunning());
    lan.Stop();
}

TEST_F(LANServerTest, NoLogLineHoldsAWholeViewToken) {
    // An extension with a single admin view, opened below as number 0, whose page is
    // ui/main/index.html.
    const std::string manifest =
        R"({"sdk":1,"id":"alfa","name":"Alfa","version":"1.0.0","ui":{"admin":[{"menu":"Uno","view":"ui/main/"}]}})";
    const std::string bytes =
        extension::testing::Zip({{"manifest.json", manifest},
                                 {"plugin.wasm", extension::testing::ModuleExporting({})},
                                 {"ui/main/index.html", "<p>hola</p>"}});
    const domain::User installer = AddUser("ana", "Ana", {"extensions"});
    s_->Extensions->Install(bytes, {base::SHA256Hex(bytes), {}, true}, &installer);

    // The same handler as in the LAN server, served over plain HTTP: the log doesn't depend on
    // TLS.
    auto handler = NewLANHandler(*s_, {}, Pages(), {});
    api::HttpServer http(handler->Freeze(), {.ioThreads = 1});
    http.Listen("127.0.0.1", 0);
    http.Start();
    // Creates the first user and gives the session token. It is sent before the capture starts, so
    // its line is not among those checked.
    auto setup = Client(http.Port())
                     .Send(http::verb::post, "/api/setup",
                           R"({"userName":"jefa","fullName":"Ana","password":"secreto1"})");
    ASSERT_EQ(setup.result_int(), 200) << setup.body();
    const std::string session(Body(setup).Find("token")->AsString());

    base::LogCapture log;
    auto open =
        Client(http.Port()).Send(http::verb::post, "/api/extensions/alfa/views/0/open", "", Bearer(session));
    ASSERT_EQ(open.result_int(), 200) << open.body();
    const std::string url(Body(open).Find("url")->AsString());
    // The url starts with "/_ext/", 6 characters, and the token runs to the next slash: in
    // "/_ext/abcdefghij/ui/main/" that slash is at 16, and 16 - 6 gives the 10 characters
    // "abcdefghij".
    const std::string token = url.substr(6, url.find('/', 6) - 6);
    // The log shows the first six characters; a token no longer than that would appear whole, and
    // the check below would prove nothing.
    ASSERT_GT(token.size(), 6u);
    // A page, a file that is not there, and the token once more in the query.
    EXPECT_EQ(Client(http.Port()).Send(http::verb::get, url).result_int(), 200);
    EXPECT_EQ(Client(http.Port()).Send(http::verb::get, "/_ext/" + token + "/ui/main/nada.js").result_int(),
              404);
    EXPECT_EQ(Client(http.Port()).Send(http::verb::get, url + "?token=" + token).result_int(), 200);
    // Stopped before the log is read, so that no request is still on its way to it.
    http.Stop();

    const std::string shown = "/_ext/" + token.substr(0, 6) + "…/ui/main/";
    size_t requests = 0;
    for (const std::string& line : log.Lines()) {
        // Holds for every captured line, including the request that repeats the token in its
        // query.
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        if (line.find("\"uri\":\"" + shown) != std::string::npos) ++requests;
    }
    // The page, the missing file and the page with the query. The request that opened the view has
    // another uri and isn't counted.
    EXPECT_EQ(requests, 3u);
}

TEST(RedirectToHTTPS, KeepsTheHostNameAndTargetAndDropsThePlainPort) {
    struct Case {
        std::string host;
        uint16_t httpsPort;
        std::string location;
    };
    // Names and addresses with and without a port. A bracketed IPv6 address must not lose its last
    // group to the port rule, and an HTTPS port other than 443 must appear in the result.
    const std::vector<Case> cases = {
        {"192.168.1.10", 443, "https://192.168.1.10/productos?x=1"},
        {"192.168.1.10:80", 443, "https://192.168.1.10/productos?x=1"},
        {"tienda.local:8080", 443, "https://tienda.local/productos?x=1"},
        {"[fe80::1]:80", 443, "https://[fe80::1]/productos?x=1"},
        {"[fe80::1]", 443, "https://[fe80::1]/productos?x=1"},
        {"localhost:80", 8443, "https://localhost:8443/productos?x=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // Has no routes: the redirect answers before one is looked for, so even a DELETE gets the
        // 301.
        api::Server server;
        server.Use(RedirectToHTTPS(c.httpsPort));
        api::Request r;
        r.method = "DELETE";
        r.target = "/productos?x=1";
        r.path = "/productos";
        r.query = "x=1";
        r.headers = {{"Host", c.host}};
        auto reply = server.Serve(r);
        EXPECT_EQ(reply.status, 301);
        EXPECT_EQ(reply.Header("Location"), c.location);
        EXPECT_EQ(reply.Body(), "");
    }
}

}  // namespace
}  // namespace qv::platform

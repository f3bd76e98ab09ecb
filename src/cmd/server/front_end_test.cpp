/*
 * Checks the built front end as a browser would receive it, comparing the replies of a running
 * server with the bytes in WebDistFS(). The fixture mounts the files through api::MountStatic
 * beside one API route, so the tests also show that the two do not get in each other's way. Sizes,
 * names and compressed copies come from the web build, so a change there can fail a test without
 * any change to the server. The last two tests do without the fixture: one inspects the addresses
 * of the embedded data, the other makes two servers compete for a port.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/reply.hpp"
#include "api/static_files.hpp"
#include "api/test_util.hpp"
#include "embedded/web_dist_fs.hpp"
#include "platform/tray.hpp"

namespace qv::cmd::server {
namespace {

using namespace api::testing;

// The embedded front end behind an API route, as the server mounts it.
class FrontEnd : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so every one of them gets its own
    // server.
    TestServer server_{{{"GET", "/api/ping", {}, [](api::Request&) { return api::JSON(200, true); }}},
                       {.ioThreads = 2},
                       {},
                       [](api::Server& s) { api::MountStatic(s, WebDistFS()); }};
};

TEST_F(FrontEnd, RootAnswersTheSpanishPageWithItsFramePolicy) {
    Client client(server_.Port());
    auto reply = client.Send(http::verb::get, "/");
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_EQ(reply[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(reply[http::field::cache_control], "no-cache");
    EXPECT_EQ(reply["Content-Security-Policy"],
              "script-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'self'");
    // The policy allows no inline script: the page has none.
    EXPECT_EQ(reply.body().find("<script>"), std::string::npos);
    EXPECT_NE(reply.body().find("<html lang=\"es\""), std::string::npos);
    EXPECT_NE(reply.body().find("<title>Quorvane</title>"), std::string::npos);
    // This policy adds to the one in the header, since a browser enforces both. The text stops
    // before the end of the tag, so either way of closing it passes.
    EXPECT_NE(reply.body().find(R"(<meta http-equiv="Content-Security-Policy" content="frame-src 'self'")"),
              std::string::npos);
    // The script comes from the page's own origin, which script-src 'self' allows.
    EXPECT_NE(reply.body().find("src=\"/assets/"), std::string::npos);
    EXPECT_EQ(reply.body(), *WebDistFS().Read("index.html"));
}

TEST_F(FrontEnd, EveryEmbeddedFileIsServedWithItsTypeOnOneConnection) {
    // A new kind of file in the build fails below until its type is added here, and an entry that
    // no file uses fails the final count.
    const std::map<std::string, std::string> types = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
    };
    std::set<std::string> seen;
    // One client sends all the requests, so a reply with a wrong length would also upset the ones
    // after it.
    Client client(server_.Port());
    for (const auto& file : WebDistFS()) {
        std::string path(file.path);
        SCOPED_TRACE(path);
        if (path.ends_with(".br") || path.ends_with(".gz")) continue;  // copies of another file
        // Without a dot rfind gives npos, and npos + 1 is 0: a file named LICENSE would be looked
        // up as "LICENSE" and fail.
        std::string ext = path.substr(path.rfind('.') + 1);
        ASSERT_TRUE(types.contains(ext)) << "no expected type for " << path;
        seen.insert(ext);

        auto reply = client.Send(http::verb::get, "/" + path);
        EXPECT_EQ(reply.result_int(), 200);
        EXPECT_EQ(reply[http::field::content_type], types.at(ext));
        EXPECT_EQ(reply["X-Content-Type-Options"], "nosniff");
        EXPECT_EQ(reply["Referrer-Policy"], "no-referrer");
        // Only a page carries the policy; the other files must not have the header at all.
        EXPECT_EQ(reply.count("Content-Security-Policy"), ext == "html" ? 1u : 0u);
        bool asset = path.starts_with("assets/");
        EXPECT_EQ(reply[http::field::cache_control],
                  asset ? "public, max-age=31536000, immutable" : "no-cache");
        // The request names no accepted coding, so the body has to be the plain file and not one
        // of its copies.
        EXPECT_EQ(reply.body(), file.data);
    }
    // The page, its icon, the script, the style sheet and both kinds of font.
    EXPECT_EQ(seen.size(), types.size());
}

TEST_F(FrontEnd, TextFilesGoCompressedAsTheBrowserAccepts) {
    std::string script;
    for (const auto& file : WebDistFS()) {
        std::string path(file.path);
        // A script of more than 20000 bytes is large enough for the size check below to mean
        // something; if several qualify, the last one is used.
        if (path.starts_with("assets/") && path.ends_with(".js") && file.data.size() > 20000) script = path;
    }
    ASSERT_FALSE(script.empty()) << "no large script in the build";
    const auto plain = *WebDistFS().Read(script);
    const auto brotli = WebDistFS().Read(script + ".br");
    const auto gzip = WebDistFS().Read(script + ".gz");
    ASSERT_TRUE(brotli && gzip) << "the build left no compressed copies of " << script;
    // Less than half the size shows that the copy really is compressed and not the script under
    // another name.
    EXPECT_LT(brotli->size(), plain.size() / 2);

    struct Case {
        std::string accept;
        std::string coding;
        std::string_view body;
    };
    Client client(server_.Port());
    // With equal weights br wins even when gzip is listed first. A weight of 0 forbids a coding,
    // and a coding's own entry beats the wildcard: "*;q=0.1, br;q=0" leaves gzip.
    for (const auto& c : std::vector<Case>{{"gzip, deflate, br, zstd", "br", *brotli},
                                           {"gzip", "gzip", *gzip},
                                           {"br;q=0, gzip;q=0.5", "gzip", *gzip},
                                           {"identity", "", plain},
                                           {"", "", plain},
                                           {"*", "br", *brotli},
                                           {"*;q=0.1, br;q=0", "gzip", *gzip}}) {
        SCOPED_TRACE(c.accept);
        Headers headers;
        // For the empty case the header is left out instead of being sent empty.
        if (!c.accept.empty()) headers.push_back({"Accept-Encoding", c.accept});
        auto reply = client.Send(http::verb::get, "/" + script, "", headers);
        EXPECT_EQ(reply.result_int(), 200);
        EXPECT_EQ(reply[http::field::content_type], "text/javascript; charset=utf-8");
        // Expected on the plain reply too: a shared cache must keep the variants apart, or it
        // could hand a compressed one to a client that did not accept it.
        EXPECT_EQ(reply[http::field::vary], "Accept-Encoding");
        EXPECT_EQ(reply[http::field::content_encoding], c.coding);
        // Comparing inside EXPECT_TRUE keeps a failure from printing two large, possibly binary,
        // bodies.
        EXPECT_TRUE(reply.body() == c.body);
    }
    // Fonts are compressed already: no copies, no Vary.
    for (const auto& file : WebDistFS()) {
        std::string path(file.path);
        if (!path.ends_with(".woff2")) continue;
        auto reply = client.Send(http::verb::get, "/" + path, "", {{"Accept-Encoding", "br, gzip"}});
        EXPECT_EQ(reply[http::field::content_encoding], "");
        EXPECT_EQ(reply[http::field::vary], "");
        break;
    }
}

TEST_F(FrontEnd, PathsNamingNoFileAreTheNotFoundReplyNotThePage) {
    Client client(server_.Port());
    // Among these are a path that goes on below a file, an escape with invalid digits and one that
    // decodes to a NUL. None falls back to index.html, as single-page applications often do.
    for (std::string target : {"/nope", "/index.htm", "/assets/missing.js", "/api/anything", "/favicon.svg/x",
                               "/%zz", "/assets/%00.js"}) {
        SCOPED_TRACE(target);
        auto reply = client.Send(http::verb::get, target);
        EXPECT_EQ(reply.result_int(), 404);
        EXPECT_EQ(reply[http::field::content_type], "application/json");
        EXPECT_EQ(reply["X-Content-Type-Options"], "nosniff");
        // The body ends with a newline, as the API's own replies do.
        EXPECT_EQ(reply.body(), "{\"code\":\"not-found\",\"message\":\"Not Found\"}\n");
    }
    EXPECT_EQ(client.Send(http::verb::get, "/api/ping").body(), "true\n");
}

TEST_F(FrontEnd, PathsAreCleanedAndDecodedWithinTheFolder) {
    Client client(server_.Port());
    const std::string icon(*WebDistFS().Read("favicon.svg"));
    // The query is not part of the file name, %66 is the letter "f", and ".." above the root stays
    // at the root, so each target names the icon.
    for (std::string target : {"/favicon.svg?v=2", "/%66avicon.svg", "/./assets/../favicon.svg",
                               "/../../favicon.svg", "//favicon.svg"}) {
        SCOPED_TRACE(target);
        auto reply = client.Send(http::verb::get, target);
        EXPECT_EQ(reply.result_int(), 200);
        EXPECT_EQ(reply.body(), icon);
    }
}

TEST_F(FrontEnd, HeadGivesTheLengthWithoutTheBodyAndOtherMethodsAreRefused) {
    Client client(server_.Port());
    auto head = client.Send(http::verb::head, "/");
    EXPECT_EQ(head.result_int(), 200);
    // HEAD must announce the length that GET would send, although no body follows.
    EXPECT_EQ(head[http::field::content_length], std::to_string(WebDistFS().Read("index.html")->size()));
    EXPECT_EQ(head.body(), "");

    for (auto method : {http::verb::post, http::verb::put, http::verb::delete_}) {
        auto reply = client.Send(method, "/");
        EXPECT_EQ(reply.result_int(), 405);
        EXPECT_EQ(reply.body(), "{\"code\":\"method-not-allowed\",\"message\":\"Method Not Allowed\"}\n");
    }
}

// Sent by sendfile from the middle of a page, a large file reaches its client
// markedly slower; the program file's pages lie at page-aligned addresses.
TEST(EmbeddedFrontEnd, FilesSentBySendfileStartOnAPage) {
    size_t large = 0;
    for (const auto& file : WebDistFS()) {
        // Files under 16 KiB (16384 bytes) may start anywhere.
        if (file.data.size() < size_t{16} * 1024) continue;
        ++large;
        // A remainder of 0 means the data starts exactly on a 4096-byte boundary in memory.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(file.data.data()) % 4096, 0u) << file.path;
    }
    // Without a large file in the build the loop would have checked nothing.
    EXPECT_GT(large, 0u);
}

TEST(HttpServerListen, ABusyPortIsAnErrorTheTrayRecognises) {
    // Neither server is started, so this is not called: Listen alone is enough to take the port.
    auto none = [](api::Request&) { return api::Dispatch{}; };
    api::HttpServer first(none, {.ioThreads = 1});
    // Port 0 lets the system pick a free port, which Port() then reports for the second server to
    // collide with.
    first.Listen("127.0.0.1", 0);
    api::HttpServer second(none, {.ioThreads = 1});
    try {
        second.Listen("127.0.0.1", first.Port());
        ADD_FAILURE() << "a busy port was taken";
    } catch (const base::Error& e) {
        EXPECT_TRUE(platform::isAddrInUse(e)) << e.what();
    }
}

}  // namespace
}  // namespace qv::cmd::server

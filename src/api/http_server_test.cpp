/*
 * Checks route matching on a bare Router, then the server's behaviour over real loopback
 * connections. A server test lists its routes with small handlers, starts a TestServer from them
 * and talks to its port through Client or raw sockets, comparing replies, closes and log lines.
 * Handlers run on the server's threads, so they report back through promises and condition
 * variables, and the test waits for those signals no longer than kClientTimeout. What handlers
 * capture by reference is declared before the server, so it outlives the threads that use it.
 */
#include "api/http_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/reply.hpp"
#include "api/router.hpp"
#include "api/server.hpp"
#include "api/test_util.hpp"
#include "base/log.hpp"
#include "base/test_thread.hpp"

namespace qv::api {
namespace {

using namespace testing;

// Sets no length: the server works it out from the body, which the Content-Length checks below
// rely on.
Response text(std::string body) {
    Response r;
    r.SetHeader("Content-Type", "text/plain");
    r.body = std::move(body);
    return r;
}

// The most specific pattern must win segment by segment, whatever the order of the Add calls, so
// the same table is checked under several shuffled registrations.
TEST(Router, LiteralsBeatParametersBeatTheWildcardInAnyOrderOfRegistration) {
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"GET", "/api/cash-sessions/current"},
        {"GET", "/api/cash-sessions/:id"},
        {"GET", "/api/cash-sessions/:sid/print"},
        {"POST", "/api/cash-sessions/:id"},
        {"GET", "/*"},
        {"GET", "/api/files/*"},
        {"GET", "/"},
    };
    // `route` is the pattern expected to win; `params` is the captured values flattened to
    // "name=value", joined by commas when there are several.
    struct Case {
        std::string method, path, route, params;
    };
    const std::vector<Case> cases = {
        {"GET", "/api/cash-sessions/current", "/api/cash-sessions/current", ""},
        {"GET", "/api/cash-sessions/42", "/api/cash-sessions/:id", "id=42"},
        {"GET", "/api/cash-sessions/a%20b", "/api/cash-sessions/:id", "id=a b"},
        // The literal branch leads nowhere, so the parameter branch is tried.
        {"GET", "/api/cash-sessions/current/print", "/api/cash-sessions/:sid/print", "sid=current"},
        {"GET", "/api/cash-sessions/7/print", "/api/cash-sessions/:sid/print", "sid=7"},
        {"HEAD", "/api/cash-sessions/7", "/api/cash-sessions/:id", "id=7"},
        {"GET", "/api/files/a/b%2Fc", "/api/files/*", "*=a/b%2Fc"},
        {"GET", "/api/cash-sessions/", "/*", "*=api/cash-sessions/"},
        {"GET", "/", "/", ""},
        {"GET", "/index.html", "/*", "*=index.html"},
    };
    // The fixed seed gives the same five orders on each run with a given standard library, so a
    // failing order can be reproduced.
    std::mt19937 shuffle(7);
    for (int round = 0; round < 5; ++round) {
        auto order = routes;
        std::shuffle(order.begin(), order.end(), shuffle);
        Router router;
        // The id is the route's position in this round's shuffled list, so order[m.id] below leads
        // back to the pattern that matched.
        for (size_t i = 0; i < order.size(); ++i) router.Add(order[i].first, order[i].second, i);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.method + " " + c.path);
            auto m = router.Find(c.method, c.path);
            // Has to be an ASSERT: no match gives -1, which would turn into a huge index in the
            // next line.
            ASSERT_GE(m.id, 0);
            EXPECT_EQ(order[static_cast<size_t>(m.id)].second, c.route);
            std::string params;
            for (const auto& [k, v] : m.params) {
                if (!params.empty()) params += ',';
                params += k;
                params += '=';
                params += v;
            }
            EXPECT_EQ(params, c.params);
        }
        auto wrongMethod = router.Find("DELETE", "/api/cash-sessions/9");
        EXPECT_EQ(wrongMethod.id, -1);
        EXPECT_EQ(wrongMethod.allowed, "GET, POST");
    }
}

TEST(Router, RefusesATakenRouteAndMalformedPaths) {
    Router router;
    router.Add("GET", "/a/:id", 0);
    // Only the parameter's name differs from "/a/:id", and names do not tell two paths apart: any
    // request for one would fit the other.
    EXPECT_THROW(router.Add("GET", "/a/:other", 1), base::Error);
    // The next three are malformed: no leading slash, a wildcard that is not the last segment, and
    // a parameter without a name.
    EXPECT_THROW(router.Add("GET", "a", 1), base::Error);
    EXPECT_THROW(router.Add("GET", "/a/*/b", 1), base::Error);
    EXPECT_THROW(router.Add("GET", "/a/:", 1), base::Error);
    // Another method may name the same segment differently. Find must then report the name given
    // with the PUT route, not the one GET registered first.
    router.Add("PUT", "/a/:other", 1);
    EXPECT_EQ(router.Find("PUT", "/a/x").params.front().first, "other");
}

// All the requests go through one client in sequence, so a reply with a wrong length or a stray
// body would also spoil the ones after it.
TEST(HttpServer, UnknownPathsAndMethodsAreJSONErrorsAndHeadHasNoBody) {
    TestServer server({{"GET", "/hello", {}, [](Request&) { return text("hola"); }}});
    Client client(server.Port());
    auto missing = client.Send(http::verb::get, "/nope");
    EXPECT_EQ(missing.result_int(), 404);
    EXPECT_EQ(missing[http::field::content_type], "application/json");
    EXPECT_EQ(missing.body(), "{\"code\":\"not-found\",\"message\":\"Not Found\"}\n");

    auto wrong = client.Send(http::verb::post, "/hello");
    EXPECT_EQ(wrong.result_int(), 405);
    EXPECT_EQ(wrong[http::field::allow], "GET");
    EXPECT_EQ(wrong.body(), "{\"code\":\"method-not-allowed\",\"message\":\"Method Not Allowed\"}\n");

    // HEAD runs the GET route: Content-Length still announces the 4 bytes of "hola", but none of
    // them are sent.
    auto head = client.Send(http::verb::head, "/hello");
    EXPECT_EQ(head.result_int(), 200);
    EXPECT_EQ(head[http::field::content_length], "4");
    EXPECT_EQ(head.body(), "");
    // An error reply to HEAD must leave out its JSON body too, or those bytes would be read as the
    // start of the next reply.
    auto headMissing = client.Send(http::verb::head, "/nope");
    EXPECT_EQ(headMissing.result_int(), 404);
    EXPECT_EQ(headMissing.body(), "");
    // Still one connection, still in step.
    EXPECT_EQ(client.Send(http::verb::get, "/hello").body(), "hola");
}

TEST(HttpServer, RepliesSayWhetherTheConnectionStaysOpenAndWhereTheirBodyEnds) {
    auto noContent = [](Request&) {
        Response r;
        r.status = 204;
        return r;
    };
    TestServer server(
        {{"GET", "/hello", {}, [](Request&) { return text("hola"); }}, {"DELETE", "/gone", {}, noContent}});
    // `connection` is the Connection header expected in the reply, where "" means that it is
    // absent.
    struct Case {
        std::string request;
        unsigned version;
        std::string connection;
        bool staysOpen;
    };
    for (const Case& c : {
             // HTTP/1.1 stays open unless told otherwise and HTTP/1.0 closes unless told
             // otherwise. The reply names its choice only where the client asked for it, so the
             // two plain requests expect no header.
             Case{"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", 11, "", true},
             Case{"GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 11, "close", false},
             Case{"GET /hello HTTP/1.0\r\n\r\n", 10, "", false},
             Case{"GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 10, "keep-alive", true},
         }) {
        SCOPED_TRACE(c.request);
        Client client(server.Port());
        client.Write(c.request);
        auto reply = client.Read();
        EXPECT_EQ(reply.version(), c.version);
        EXPECT_EQ(reply[http::field::connection], c.connection);
        EXPECT_EQ(reply[http::field::content_length], "4");
        EXPECT_EQ(reply.body(), "hola");
        if (c.staysOpen) {
            // A second exchange on the same socket is the proof that it stayed open; the header
            // alone would not show it.
            client.Write(c.request);
            EXPECT_EQ(client.Read().body(), "hola");
        } else {
            EXPECT_TRUE(client.ClosedByServer());
        }
    }
    // No length on a reply that has no body; the next reply still follows in step.
    Client client(server.Port());
    // Both requests go out in one write, so the GET is already waiting when the 204 is sent. Any
    // body byte after the 204 would be taken for the head of the next reply.
    client.Write("DELETE /gone HTTP/1.1\r\nHost: x\r\n\r\nGET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    auto none = client.Read();
    EXPECT_EQ(none.result_int(), 204);
    EXPECT_EQ(none.count(http::field::content_length), 0u);
    EXPECT_EQ(client.Read().body(), "hola");
}

TEST(HttpServer, AFailureInAHandlerIsTheInternalErrorAndOnlyTheLogSeesItsCause) {
    TestServer server(
        {{"GET", "/boom", {}, [](Request&) -> Response { throw std::runtime_error("disco lleno"); }},
         {"GET", "/after", {}, [](Request& r) { return text(r.method + " " + r.target); }}});
    Client client(server.Port());
    // Starts capturing before the request is sent, since the server logs while it handles it.
    base::LogCapture log;
    auto failed = client.Send(http::verb::get, "/boom");
    EXPECT_EQ(failed.result_int(), 500);
    EXPECT_EQ(
        failed.body(),
        "{\"code\":\"internal-error\",\"message\":\"Ocurrió un error interno, intentalo más tarde.\"}\n");
    // Two lines for one failure: the cause with its request, then the resulting status. The
    // exception's text appears here but not in the body checked above.
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"api: error interno en GET /boom: disco lleno",
                                                        "api: GET /boom -> 500"}));
    // The same connection still serves after the exception, and `target` keeps the query that
    // routing leaves aside.
    EXPECT_EQ(client.Send(http::verb::get, "/after?x=1").body(), "GET /after?x=1");
}

TEST(HttpServer, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
    TestServer server({{"GET", "/first", {}, [](Request&) { return text("first"); }},
                       {"POST", "/echo", {}, [](Request& r) { return text(r.body); }}});
    Client client(server.Port());
    // All three arrive together, so the server must find each boundary itself: Content-Length 6
    // covers exactly "second", and the last GET begins at the very next byte.
    client.Write(
        "GET /first HTTP/1.1\r\nHost: x\r\n\r\n"
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\nsecond"
        "GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.Read().body(), "first");
    EXPECT_EQ(client.Read().body(), "second");
    EXPECT_EQ(client.Read().body(), "first");
}

TEST(HttpServer, ABlockedHandlerHoldsNeitherTheIOThreadNorOtherRequests) {
    std::promise<void> started, release;
    // A shared_future because the handler is stored in a std::function, which needs a copyable
    // lambda; a plain future can only be moved.
    auto released = release.get_future().share();
    TestServer server({{"GET",
                        "/slow",
                        {},
                        [&, released](Request&) {
                            started.set_value();
                            // The wait is bounded, so a server that cannot run /fast meanwhile
                            // yields the body "timeout" and a failed check instead of a hang.
                            return text(released.wait_for(kClientTimeout) == std::future_status::ready
                                            ? "released"
                                            : "timeout");
                        }},
                       {"GET",
                        "/fast",
                        {},
                        [&](Request&) {
                            // May run once: a second request to /fast would set the promise again
                            // and throw.
                            release.set_value();
                            return text("fast");
                        }}},
                      ServerOptions{.ioThreads = 1});
    // Send blocks until its reply, and that reply depends on /fast, so it needs a thread of its
    // own. With a single I/O thread, /fast can be read only if /slow is not running there.
    auto slow = std::async(std::launch::async, [port = server.Port()] {
        return Client(port).Send(http::verb::get, "/slow").body();
    });
    // Makes sure /slow is already blocked before /fast is sent; otherwise /fast could finish first
    // and the test would prove nothing.
    ASSERT_EQ(started.get_future().wait_for(kClientTimeout), std::future_status::ready);
    EXPECT_EQ(Client(server.Port()).Send(http::verb::get, "/fast").body(), "fast");
    EXPECT_EQ(slow.get(), "released");
}

TEST(HttpServer, AClientThatGoesAwayEndsItsRequestsContext) {
    std::promise<void> started;
    std::promise<bool> sawEnd;
    TestServer server({{"GET", "/wait", {}, [&](Request& r) {
                            started.set_value();
                            std::mutex mu;
                            std::condition_variable_any cv;
                            std::unique_lock lock(mu);
                            // The predicate never holds, so the wait ends through the context's
                            // stop token or the timeout. Done() on the next line tells the two
                            // apart.
                            cv.wait_for(lock, r.ctx.StopToken(), kClientTimeout, [] { return false; });
                            sawEnd.set_value(r.ctx.Done());
                            return text("late");
                        }}});
    Client client(server.Port());
    client.Write("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
    // The client must not leave before the handler runs, since the case under test is a context
    // that ends while the handler is working.
    ASSERT_EQ(started.get_future().wait_for(kClientTimeout), std::future_status::ready);
    client.Close();
    auto ended = sawEnd.get_future();
    ASSERT_EQ(ended.wait_for(kClientTimeout), std::future_status::ready);
    EXPECT_TRUE(ended.get());
}

TEST(HttpServer, AGateHoldsRequestsWithoutAThreadUntilItLetsThemThrough) {
    // The gate keeps each request's `proceed`; one whose client leaves is
    // let through by the end of its context.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::function<void()>> held;
    std::promise<bool> goneSawItsEnd;
    Route gated{"GET", "/turn", {}, [&](Request& r) {
                    if (r.Query("who") == "gone") goneSawItsEnd.set_value(r.ctx.Done());
                    return text("served " + r.Query("who"));
                }};
    gated.gate = [&](Request& r, std::function<void()> proceed) {
        // Registered before `proceed` is moved into `held`, as it needs a copy of its own. When
        // the client leaves, the context's end calls that copy and the handler runs with Done()
        // true.
        base::AfterFunc(r.ctx, proceed);
        std::lock_guard lock(mu);
        held.push_back(std::move(proceed));
        cv.notify_all();
    };
    TestServer server({gated, {"GET", "/open", {}, [](Request&) { return text("open"); }}},
                      ServerOptions{.ioThreads = 1});
    // Waits until at least `n` requests have reached the gate, and returns false if the client
    // timeout passes first.
    auto heldCount = [&](size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, kClientTimeout, [&] { return held.size() >= n; });
    };

    // With the `gone` client and the one for /open this makes 42 connections from one address,
    // below the default cap of 64, so the cap plays no part here.
    constexpr int kWaiting = 40;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kWaiting; ++i) {
        clients.push_back(std::make_unique<Client>(server.Port()));
        clients.back()->Write("GET /turn?who=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    Client gone(server.Port());
    gone.Write("GET /turn?who=gone HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(heldCount(kWaiting + 1));
    // Every request waits, none on a worker: the pool still serves others.
    EXPECT_EQ(Client(server.Port()).Send(http::verb::get, "/open").body(), "open");
    gone.Close();
    auto sawEnd = goneSawItsEnd.get_future();
    ASSERT_EQ(sawEnd.wait_for(kClientTimeout), std::future_status::ready);
    EXPECT_TRUE(sawEnd.get());

    // The callbacks are taken out under the lock but called without it, so nothing they set off
    // runs while `mu` is held. The exchange below empties each entry as it is called, releasing
    // its connection right afterwards.
    std::vector<std::function<void()>> letThrough;
    {
        std::lock_guard lock(mu);
        letThrough.swap(held);
    }
    // Each holds its connection: none may outlive the server.
    for (auto& proceed : letThrough) std::exchange(proceed, nullptr)();
    // Each reply is read from the connection that asked for it, which shows that a held request
    // kept its own query and its own client.
    for (int i = 0; i < kWaiting; ++i) EXPECT_EQ(clients[i]->Read().body(), "served " + std::to_string(i));
}

TEST(HttpServer, SlowAndHalfOpenClientsTimeOutWithoutAWorker) {
    TestServer server({{"POST", "/x", {}, [](Request&) { return text("never"); }}},
                      ServerOptions{.ioThreads = 1,
                                    .headerTimeout = std::chrono::milliseconds(50),
                                    .bodyTimeout = std::chrono::milliseconds(50)});
    // Three ways of stalling: no byte at all, a head without its closing blank line, and 3 body
    // bytes out of 10. The header timeout ends the first two and the body timeout the third.
    Client idle(server.Port());
    Client halfHead(server.Port());
    halfHead.Write("POST /x HTTP/1.1\r\nHost: x\r\n");
    Client halfBody(server.Port());
    halfBody.Write("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_TRUE(idle.ClosedByServer());
    EXPECT_TRUE(halfHead.ClosedByServer());
    EXPECT_TRUE(halfBody.ClosedByServer());
    // A buffered body is read whole before its handler runs, so none of these requests got as far
    // as starting a worker thread.
    EXPECT_EQ(server.Http().Workers(), 0u);
}

// Opens `count` connections to the server from the loopback address `from`
// that never send a byte; returns their descriptors.
std::vector<int> silentConnections(uint16_t port, const char* from, int count) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the system pick the local port; binding to `from` makes the server see that
        // loopback address as the peer, so one machine can play several clients.
        sockaddr_in local{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {}, .sin_zero = {}};
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in server = local;
        server.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        // A failed call is recorded without stopping the loop, and the descriptor is still
        // returned for the caller to close.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
        fds.push_back(fd);
    }
    return fds;
}

// How many of `fds` the server has closed, waiting until `expected` are or
// the client timeout passes.
size_t countClosed(const std::vector<int>& fds, size_t expected) {
    size_t closed = 0;
    auto deadline = std::chrono::steady_clock::now() + kClientTimeout;
    // A closed socket stays ready in each later poll, so this keeps it from being counted twice.
    std::vector<bool> seen(fds.size());
    while (closed < expected && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> polls;
        polls.reserve(fds.size());
        for (int fd : fds) polls.push_back({fd, POLLIN, 0});
        // The 100 ms limit brings the loop back to its deadline check when nothing happens.
        if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (seen[i] || polls[i].revents == 0) continue;
            char byte;
            // 0 is an orderly close and a negative result on a ready socket a reset; both count as
            // closed. The scan goes through all descriptors without stopping at `expected`, so
            // closing too many can show up as a higher count.
            if (::recv(fds[i], &byte, 1, MSG_DONTWAIT) <= 0) {
                seen[i] = true;
                ++closed;
            }
        }
    }
    return closed;
}

// The same, then closes them all.
size_t closedByServer(const std::vector<int>& fds, size_t expected) {
    const size_t closed = countClosed(fds, expected);
    for (int fd : fds) ::close(fd);
    return closed;
}

// The limit of 20 is never reached here, since the cap keeps this address at 8 connections; this
// isolates the rule per address.
TEST(HttpServer, SilentConnectionsFromOneAddressCannotShutItOut) {
    TestServer server({{"GET", "/x", {}, [](Request&) { return text("ok"); }}},
                      ServerOptions{.ioThreads = 2, .connectionsPerAddress = 8, .connectionLimit = 20});
    // One address over its cap: each new connection takes the place of its
    // longest idle one, so a real request from the same address gets through.
    auto one = silentConnections(server.Port(), "127.0.0.1", 200);
    // Every one past the cap has been accepted (the server accepts when it
    // can, so under load some may still wait in the backlog without this).
    ASSERT_EQ(countClosed(one, 192), 192u);
    {
        Client client(server.Port());
        EXPECT_EQ(client.Send(http::verb::get, "/x").body(), "ok");
    }
    // The count starts afresh and includes the 192 from before. The real client was one more
    // connection over the cap and cost one further idle one, hence 193; the other 7 were still
    // open.
    EXPECT_EQ(closedByServer(one, 193), 193u);
}

TEST(HttpServer, NearItsLimitTheServerClosesIdleConnectionsOfAnyAddress) {
    TestServer server({{"GET", "/x", {}, [](Request&) { return text("ok"); }}},
                      ServerOptions{.ioThreads = 2, .connectionsPerAddress = 8, .connectionLimit = 20});
    // Many addresses under their caps, past the server's limit: the longest
    // idle connections of any address make room.
    std::vector<int> many;
    // Four addresses with 8 connections each stay within the cap of 8 but make 32 in total, 12
    // more than the server's limit of 20.
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        auto fds = silentConnections(server.Port(), from, 8);
        many.insert(many.end(), fds.begin(), fds.end());
    }
    Client client(server.Port());
    EXPECT_EQ(client.Send(http::verb::get, "/x").body(), "ok");
    // 32 silent connections and the client make 33, and 20 may stay open, so 13 silent ones were
    // closed.
    EXPECT_EQ(closedByServer(many, 13), 13u);
}

TEST(HttpServer, MalformedAndOversizedRequestsAreAnsweredBeforeTheClose) {
    TestServer server({{"GET", "/x", {}, [](Request&) { return text("ok"); }}});
    // 20 KiB, over the default head limit of 16 KiB. Where it sits decides the status: 431 in a
    // header, 414 in the request line.
    const std::string big(20u << 10, 'a');
    const std::vector<std::pair<std::string, int>> cases = {
        {"GET /x HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n", 431},
        {"GET /" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"GET /x HTTP/2.0\r\nHost: x\r\n\r\n", 505},
        {"GET /x HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n", 400},
        {"GET /x HTTP/1.1\r\nHost: x\r\nContent-Length: many\r\n\r\n", 400},
        {"G(T /x HTTP/1.1\r\nHost: x\r\n\r\n", 400},
    };
    for (const auto& [request, status] : cases) {
        // Shortened so that a failure does not print 20 KiB of padding.
        SCOPED_TRACE(request.substr(0, 40));
        Client client(server.Port());
        client.Write(request);
        auto reply = client.Read();
        EXPECT_EQ(reply.result_int(), status);
        EXPECT_EQ(reply[http::field::content_type], "application/json");
        // After a head it could not parse, the server cannot tell where the next request would
        // start, so the reply announces the close that follows.
        EXPECT_FALSE(reply.keep_alive());
        EXPECT_TRUE(client.ClosedByServer());
    }
}

TEST(HttpServer, ABodyOverTheRoutesLimitIsCutAndTheConnectionCloses) {
    TestServer server(
        {{"POST",
          "/upload",
          {},
          [](Request& r) { return text(std::to_string(r.body.size()) + (r.bodyComplete ? "" : "+")); },
          RawBody(5)},
         {"POST", "/json", {}, [](Request& r) { return text(std::to_string(r.body.size())); }}});
    Client client(server.Port());
    // Exactly at the limit of 5 the body is still complete, so there is no "+" and the connection
    // stays open.
    auto fits = client.Send(http::verb::post, "/upload", "12345");
    EXPECT_EQ(fits.body(), "5");
    EXPECT_TRUE(fits.keep_alive());
    // Other routes read up to the JSON limit and one byte: no global cap below that.
    EXPECT_EQ(client.Send(http::verb::post, "/json", std::string(JSONBodyLimit, ' ')).body(),
              std::to_string(JSONBodyLimit));
    // The handler sees "12345" with bodyComplete false and answers "5+". The remaining "6789" was
    // never read, so the connection cannot carry another request.
    auto cut = client.Send(http::verb::post, "/upload", "123456789");
    EXPECT_EQ(cut.body(), "5+");
    EXPECT_FALSE(cut.keep_alive());
    EXPECT_TRUE(client.ClosedByServer());
}

TEST(HttpServer, AStreamedBodyIsReadByTheHandlerPieceByPiece) {
    TestServer server({{"POST",
                        "/restore",
                        {},
                        [](Request& r) {
                            std::string all;
                            // Far smaller than the 3 MiB body, so the loop needs many reads; the
                            // "1" in the expected reply is `reads > 1` printed as a number.
                            char buf[7000];
                            size_t reads = 0;
                            while (size_t n = r.bodyReader->Read(buf, sizeof buf)) {
                                all.append(buf, n);
                                ++reads;
                            }
                            // The last three characters show that the tail arrived in place. This
                            // needs a body of at least 3 bytes, which both requests here have.
                            return text(std::to_string(all.size()) + " " + std::to_string(reads > 1) + " " +
                                        all.substr(all.size() - 3));
                        },
                        StreamedBody()}});
    Client client(server.Port());
    std::string body(3u << 20, 'x');
    body += "end";
    EXPECT_EQ(client.Send(http::verb::post, "/restore", body, {{"Content-Type", "application/octet-stream"}})
                  .body(),
              std::to_string(body.size()) + " 1 end");
    // The connection is still usable, and a client that waits for leave to send its body gets it.
    client.Write("POST /restore HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
    // The interim 100 must come before any body byte is sent, so the client reads it as a message
    // of its own and only then writes "abc".
    EXPECT_EQ(client.Read().result_int(), 100);
    client.Write("abc");
    // Three bytes that fit in one read, so the middle number is 0 this time.
    EXPECT_EQ(client.Read().body(), "3 0 abc");
}

// Hands chunks over from a thread of its own, as an event hub would.
class Ticker final : public ResponseStream {
public:
    explicit Ticker(int count) : left_(count) {}
    // Counts down: with 3 it delivers "data: 3", "data: 2", "data: 1", and the fourth call
    // delivers the end. It also ends early once the request's context is done.
    void Next(const Context& ctx, Deliver deliver) override {
        if (left_ == 0 || ctx.Done()) {
            deliver(std::nullopt);
            return;
        }
        // The new thread may deliver at once and so bring on the next call of Next, on another
        // thread, while this one is still adding to the vector. `left_--` is evaluated while the
        // lambda is built, before its thread starts, so that next call sees the lowered count.
        std::lock_guard lock(mu_);
        threads_.emplace_back(
            [deliver = std::move(deliver), n = left_--] { deliver("data: " + std::to_string(n) + "\n\n"); });
    }

private:
    int left_;
    std::mutex mu_;
    std::vector<base::testing::TestThread> threads_;
};

TEST(HttpServer, AStreamedReplyIsWrittenAsItsChunksArrive) {
    TestServer server({{"GET",
                        "/events",
                        {},
                        [](Request&) {
                            Response r;
                            r.SetHeader("Content-Type", "text/event-stream");
                            r.stream = std::make_shared<Ticker>(3);
                            return r;
                        }},
                       {"GET", "/after", {}, [](Request&) { return text("after"); }}});
    Client client(server.Port());
    auto reply = client.Send(http::verb::get, "/events");
    EXPECT_EQ(reply[http::field::content_type], "text/event-stream");
    // The length is unknown when the head is written, so the body goes out chunked; its final
    // chunk marks the end and leaves the connection usable for /after.
    EXPECT_EQ(reply[http::field::transfer_encoding], "chunked");
    EXPECT_EQ(reply.body(), "data: 3\n\ndata: 2\n\ndata: 1\n\n");
    EXPECT_EQ(client.Send(http::verb::get, "/after").body(), "after");
}

// Keeps what it is handed to deliver with, as a source ending on a thread of
// its own may still do while the server stops.
class Keeper final : public ResponseStream {
public:
    explicit Keeper(std::promise<Deliver>& kept) : kept_(kept) {}
    // Good for a single call, as a promise takes one value. The server asks for another chunk only
    // after a delivery, and the test delivers once the server is gone.
    void Next(const Context&, Deliver deliver) override { kept_.set_value(std::move(deliver)); }

private:
    std::promise<Deliver>& kept_;
};

TEST(HttpServer, AStreamsSourceMayDeliverAndLetGoAfterTheServerStopped) {
    std::promise<ResponseStream::Deliver> kept;
    auto handed = kept.get_future();
    auto keeping = [&kept](Request&) {
        Response r;
        r.stream = std::make_shared<Keeper>(kept);
        return r;
    };
    // Held by pointer so that the test can destroy the server midway, while a chunk is still owed.
    auto server = std::make_unique<TestServer>(std::vector<Route>{{"GET", "/events", {}, keeping}});
    Client client(server->Port());
    client.Write("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(handed.wait_for(kClientTimeout), std::future_status::ready);
    ResponseStream::Deliver deliver = handed.get();
    // Stopping drops the server's own references to its loops. The connection kept alive by
    // `deliver` shares its loop, so that loop lasts until `deliver` is cleared below.
    server.reset();
    // The connection now lives only in `deliver`: it goes here, on this
    // thread, its loop still there for it.
    deliver("data: tarde\n\n");
    deliver = nullptr;
}

}  // namespace
}  // namespace qv::api

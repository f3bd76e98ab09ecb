#include "extension/httpclient/stream.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/test_thread.hpp"
#include "base/timers.hpp"
#include "extension/httpclient/tls_server_test_util.hpp"

namespace qv::extension::httpclient {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::OpenAtEnd;
using testing::SeenRequest;
using testing::TlsServer;

std::string errText(const std::exception_ptr& err) {
    return base::ErrorText(err);
}

// An empty type leaves the Content-Type line out altogether, so head(500, "") has Connection:
// close as its single header. No length is sent: a body appended after the head ends when the
// connection closes.
std::string head(int status, const std::string& type) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\n" +
           (type.empty() ? "" : "Content-Type: " + type + "\r\n") + "Connection: close\r\n\r\n";
}

class Streams : public ::testing::Test {
protected:
    // The Config keeps a pointer to the fixture's timers, so a Client built from it must not
    // outlive the fixture. RootCAs holds this one server's CA, so the Config fits no other server.
    Config config(TlsServer& server) {
        Config cfg;
        cfg.TestAllowLoopback = true;
        cfg.TestAnyPort = true;
        cfg.RootCAs = server.CaPem();
        cfg.Timers = &timers;
        cfg.Rand = [] { return 0.5; };  // no jitter: each wait is its nominal value
        // Any name leads to loopback, so the test host reaches the server without DNS.
        cfg.Lookup = [](const base::Context&, const std::string&) {
            return std::vector<IPAddr>{*ParseIP("127.0.0.1")};
        };
        return cfg;
    }
    // The host must be the name in the server's certificate, or verification fails. The port comes
    // from the running server, since each one gets its own.
    static std::string url(TlsServer& server, const std::string& path) {
        return "https://api.example.test:" + std::to_string(server.Port()) + path;
    }
    base::ManualTimers timers;
};

TEST(NewStream, RefusesWhatTheStreamSetsItself) {
    Client client(Config{});
    struct Case {
        StreamRequest req;
        std::string code;
        std::string message;
    };
    // The header cases vary the letter case to show that names are matched without regard to it,
    // while the message repeats the caller's spelling. The id with a zero byte is built with an
    // explicit length of 3; without it the string would stop at "a", which is a valid id.
    const Case cases[] = {
        {{.URL = "http://example.com/"}, "unsupported-scheme", "Solo se permiten URL https."},
        {{.URL = "https://example.com/", .Headers = {{"Cookie", "a"}}},
         "invalid-request",
         "La cabecera «Cookie» la pone el software y no se puede mandar."},
        {{.URL = "https://example.com/", .Headers = {{"ACCEPT", "x"}}},
         "invalid-request",
         "La cabecera «ACCEPT» la pone el software."},
        {{.URL = "https://example.com/", .Headers = {{"cache-control", "x"}}},
         "invalid-request",
         "La cabecera «cache-control» la pone el software."},
        {{.URL = "https://example.com/", .Headers = {{"Last-Event-Id", "x"}}},
         "invalid-request",
         "La cabecera «Last-Event-Id» la pone el software."},
        {{.URL = "https://example.com/", .LastEventID = "a\nb"},
         "invalid-request",
         "El último id tiene caracteres no permitidos."},
        {{.URL = "https://example.com/", .LastEventID = std::string("a\0b", 3)},
         "invalid-request",
         "El último id tiene caracteres no permitidos."},
    };
    for (const Case& c : cases) {
        try {
            client.NewStream(c.req);
            // Reached only when NewStream did not throw; the expected message tells which case it
            // was.
            ADD_FAILURE() << c.message;
        } catch (const Error& e) {
            EXPECT_EQ(e.Code, c.code);
            EXPECT_EQ(e.Message, c.message);
        }
    }
    // The accepted counterpart: the host is lower-cased and loses its trailing dot, and a tab in
    // the id is allowed although a newline and a zero byte are not.
    auto stream = client.NewStream(
        {.URL = "https://API.example.com./e", .Headers = {{"X-Key", "k"}}, .LastEventID = "a\tb"});
    EXPECT_EQ(stream->Host(), "api.example.com");
    EXPECT_EQ(stream->LastEventID(), "a\tb");
}

TEST_F(Streams, EndsOnFinalAnswersAndReconnectsOnOthers) {
    // The path picks the answer. Anything that is not one of the three words must be a number,
    // because it goes to std::stoi as the status.
    TlsServer server([](const SeenRequest& req, const TlsServer::Send& send) {
        std::string p = req.target.substr(1);
        if (p == "html") {
            send(head(200, "text/html"));
        } else if (p == "none") {
            send(head(200, ""));
        } else if (p == "charset") {
            // Mixed case and a charset parameter must still count as an event stream.
            send(head(200, "Text/Event-Stream; charset=utf-8") + "data: hi\n\n");
        } else {
            // The right content type is sent with each of these statuses, so the status alone
            // decides the outcome.
            send(head(std::stoi(p), "text/event-stream"));
        }
    });
    Client client(config(server));
    struct Case {
        std::string path;
        std::string reason;
        int status;
    };
    const Case finals[] = {
        {"/301", "redirect", 301},
        {"/302", "redirect", 302},
        {"/401", "unauthorized", 401},
        {"/403", "unauthorized", 403},
        {"/html", "invalid-content-type", 200},
        {"/none", "invalid-content-type", 200},
    };
    // The context is never cancelled here and nobody advances the timers, so Run can return only
    // if the stream itself treats the answer as final. A retry would leave it waiting.
    for (const Case& c : finals) {
        auto stream = client.NewStream({.URL = url(server, c.path)});
        StreamEnd end = stream->Run(
            base::Context(),
            {.Connected = [] { ADD_FAILURE(); }, .Message = [](const base::Context&, const SSEMessage&) {}});
        EXPECT_EQ(end.Reason, c.reason) << c.path;
        EXPECT_EQ(end.Status, c.status) << c.path;
    }

    // A 204 belongs with the transient answers even though it is a 2xx. Cancelling at the first
    // Reconnecting call stops the stream before it waits, which is why the end reason is
    // "canceled" and the HTTP error shows up only in the callback.
    for (std::string status : {"404", "429", "500", "204"}) {
        auto [ctx, cancel] = base::WithCancel(base::Context());
        std::string why;
        auto stream = client.NewStream({.URL = url(server, "/" + status)});
        StreamEnd end = stream->Run(ctx, {.Connected = [] {},
                                          .Message = [](const base::Context&, const SSEMessage&) {},
                                          .Reconnecting =
                                              [&, cancel = cancel](const std::exception_ptr& err, Duration) {
                                                  why = errText(err);
                                                  cancel();
                                              }});
        EXPECT_EQ(end.Reason, "canceled");
        EXPECT_EQ(why, "respuesta HTTP transitoria: " + status);
    }

    auto [ctx, cancel] = base::WithCancel(base::Context());
    std::string data;
    auto stream = client.NewStream({.URL = url(server, "/charset")});
    StreamEnd end = stream->Run(ctx, {.Connected = [] {},
                                      .Message =
                                          [&, cancel = cancel](const base::Context&, const SSEMessage& m) {
                                              data = m.Data;
                                              cancel();
                                          }});
    EXPECT_EQ(end.Reason, "canceled");
    EXPECT_EQ(data, "hi");
    // The server records a request before it calls the handler, so the last entry is already the
    // /charset one by the time its message arrived.
    SeenRequest seen = server.Requests().back();
    EXPECT_EQ(seen.Header("accept"), "text/event-stream");
    EXPECT_EQ(seen.Header("cache-control"), "no-cache");
    EXPECT_EQ(seen.Header("accept-encoding"), "identity");
    // No id was given and none was received, so the header must be absent. Header() could not show
    // this, as it gives an empty string for both an absent and an empty header.
    EXPECT_FALSE(seen.headers.contains("last-event-id"));
    EXPECT_FALSE(seen.headers.contains("user-agent"));
}

TEST_F(Streams, RefusesAPrivateAddressAtOnce) {
    TlsServer server([](const SeenRequest&, const TlsServer::Send&) {});
    Config cfg = config(server);
    cfg.TestAllowLoopback = false;
    Client client(cfg);
    auto stream = client.NewStream({.URL = url(server, "/")});
    int reconnects = 0;
    StreamEnd end = stream->Run(base::Context(),
                                {.Connected = [] {},
                                 .Message = [](const base::Context&, const SSEMessage&) {},
                                 .Reconnecting = [&](const std::exception_ptr&, Duration) { ++reconnects; }});
    EXPECT_EQ(end.Reason, "blocked-address");
    EXPECT_EQ(errText(end.Err), "la dirección 127.0.0.1 no es pública");
    // A blocked address is final: no retry is announced, and the zero connections below show that
    // the check came before any connect.
    EXPECT_EQ(reconnects, 0);
    EXPECT_EQ(server.Connections(), 0);
}

// Runs a stream whose every wait the test moves past at once; gives the waits
// and the errors behind them, cancelling after `rounds` of them.
struct Recorded {
    // Runs parallel to errors: entry i of both comes from the same Reconnecting call.
    std::vector<Duration> waits;
    std::vector<std::string> errors;
    // Delivered messages as data@id, mixed with the reasons of dropped ones in the order they
    // came.
    std::vector<std::string> messages;
    StreamEnd end;
};

// Run occupies the calling thread, so a driver thread moves the clock. Reconnecting queues each
// wait, and the driver takes it off the queue and advances the timers by just that much. The last
// round cancels instead of queueing, so `rounds` attempts give `rounds` waits of which one fewer
// is passed.
Recorded runRounds(Client& client, base::ManualTimers& timers, const std::string& u, size_t rounds,
                   const std::string& lastID = "") {
    Recorded rec;
    // Guards toSkip and finished, which the callback and the driver share.
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Duration> toSkip;
    bool finished = false;
    auto [ctx, cancel] = base::WithCancel(base::Context());
    base::testing::TestThread driver([&] {
        for (;;) {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return finished || !toSkip.empty(); });
            // Woken with nothing queued means finished is set; waits still in the queue are
            // handled first.
            if (toSkip.empty()) return;
            Duration d = toSkip.front();
            toSkip.pop_front();
            // Released before blocking on the timers, so that a Reconnecting call can take the
            // lock in the meantime.
            lock.unlock();
            // The wait is queued from inside the callback, when its timer may not be set yet.
            // Advancing before the timer exists would move the clock past nothing and leave the
            // stream waiting.
            timers.WaitForPending(1);
            timers.Advance(std::chrono::duration_cast<base::TimerSource::Duration>(d));
        }
    });
    auto stream = client.NewStream({.URL = u, .LastEventID = lastID});
    rec.end = stream->Run(
        ctx, {.Connected = [] {},
              .Message = [&](const base::Context&,
                             const SSEMessage& m) { rec.messages.push_back(m.Data + "@" + m.LastEventID); },
              .Dropped = [&](const std::string& reason) { rec.messages.push_back(reason); },
              .Reconnecting =
                  [&, cancel = cancel](const std::exception_ptr& err, Duration d) {
                      std::lock_guard lock(mu);
                      rec.waits.push_back(d);
                      rec.errors.push_back(errText(err));
                      if (rec.waits.size() >= rounds) {
                          cancel();
                      } else {
                          toSkip.push_back(d);
                          cv.notify_all();
                      }
                  }});
    {
        std::lock_guard lock(mu);
        // Run has returned, so no more waits can be queued; without this flag the driver would
        // never leave its loop and the join below would hang.
        finished = true;
        cv.notify_all();
    }
    driver.join();
    return rec;
}

TEST_F(Streams, BacksOffDoublingToTheCapAndStartsOverAfterAConnection) {
    std::atomic<int> n{0};
    TlsServer server([&](const SeenRequest&, const TlsServer::Send& send) {
        int i = n++;
        // Attempts 0 to 2 fail, attempt 3 connects and delivers a message before closing, and the
        // later ones fail again.
        send(i == 3 ? head(200, "text/event-stream") + "data: x\n\n" : head(500, ""));
    });
    Client client(config(server));
    Recorded rec = runRounds(client, timers, url(server, "/"), 10);
    // The connection at attempt 3 resets the backoff, so the fourth wait is 1s again. From there
    // it doubles up to 32s, and the next step of 64s is cut to 60s.
    std::vector<Duration> want = {1s, 2s, 4s, 1s, 2s, 4s, 8s, 16s, 32s, 60s};
    EXPECT_EQ(rec.waits, want);
    EXPECT_EQ(rec.end.Reason, "canceled");

    Config jitter = config(server);
    // The three Rand values fit a factor of 0.8 + 0.4 * r: 0.5 leaves a wait unchanged, 0.0 turns
    // 1s into 800ms, and 0.999999 gives just under 1200ms.
    jitter.Rand = [] { return 0.999999; };
    Client high(jitter);
    // Starts beyond 3, so that no attempt connects and the backoff is never reset.
    n = 100;
    Recorded capped = runRounds(high, timers, url(server, "/"), 8);
    EXPECT_GT(capped.waits[0], 1199ms);
    EXPECT_LT(capped.waits[0], 1200ms);
    // The nominal wait has reached the cap by the eighth attempt, and the upward jitter must not
    // lift it above 60s.
    EXPECT_EQ(capped.waits[7], 60s);
    jitter.Rand = [] { return 0.0; };
    Client low(jitter);
    EXPECT_EQ(runRounds(low, timers, url(server, "/"), 1).waits[0], 800ms);
}

TEST_F(Streams, FollowsTheServersRetryWithinBounds) {
    std::atomic<int> n{0};
    TlsServer server([&](const SeenRequest& req, const TlsServer::Send& send) {
        // The path carries the retry value in milliseconds, and only the first answer sends it.
        // The 500 that follows shows how the wait doubles from there.
        send(n++ == 0 ? head(200, "text/event-stream") + "retry: " + req.target.substr(1) + "\n\n"
                      : head(500, ""));
    });
    Client client(config(server));
    struct Case {
        std::string retry;
        std::vector<Duration> want;
    };
    // 5000 is used as given and then doubled, 500 is raised to the 1s minimum, and 600000 is cut
    // to the 60s maximum on both waits.
    const Case cases[] = {
        {"5000", {5s, 10s}},
        {"500", {1s, 2s}},
        {"600000", {60s, 60s}},
    };
    for (const Case& c : cases) {
        // Makes the first request of each case the one that is answered with the retry line.
        n = 0;
        EXPECT_EQ(runRounds(client, timers, url(server, "/" + c.retry), 2).waits, c.want) << c.retry;
    }
}

TEST_F(Streams, ResumesAfterTheLastIdAndDropsOversizedMessages) {
    std::atomic<int> n{0};
    TlsServer server([&](const SeenRequest&, const TlsServer::Send& send) {
        switch (n++) {
            case 0:
                // Message b has no id line and so keeps id 7. The message between them is dropped
                // without ending the connection.
                send(head(200, "text/event-stream") + "id: 7\ndata: a\n\ndata: 123456789\n\ndata: b\n\n");
                break;
            case 1:
                // An id line without a value clears the stored id, so d arrives with an empty one
                // and the third request sends no last-event-id.
                send(head(200, "text/event-stream") + "id: 8\ndata: c\n\nid\ndata: d\n\n");
                break;
            default:
                send(head(500, ""));
        }
    });
    Config cfg = config(server);
    // The data 123456789 is nine bytes, one over this limit.
    cfg.StreamMaxMessageBytes = 8;
    Client client(cfg);
    Recorded rec = runRounds(client, timers, url(server, "/"), 3, "s");
    EXPECT_EQ(rec.messages, (std::vector<std::string>{"a@7", "message-too-large", "b@7", "c@8", "d@"}));
    auto seen = server.Requests();
    // Must be an ASSERT, because the checks below index three entries.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Header("last-event-id"), "s");
    EXPECT_EQ(seen[1].Header("last-event-id"), "7");
    EXPECT_FALSE(seen[2].headers.contains("last-event-id"));
}

TEST_F(Streams, DropsASilentConnectionButNotASlowCallback) {
    Gate gate;
    Gate silence;
    TlsServer server([&](const SeenRequest&, const TlsServer::Send& send) {
        // The handler sends the second message only after the first callback opens the gate, and
        // then keeps the connection open and mute until the test ends.
        send(head(200, "text/event-stream") + "data: slow\n\n");
        gate.Hold();
        send("data: after\n\n");
        silence.Hold();
    });
    // Declared after the server, so both gates open before the server's destructor joins the
    // handler threads; otherwise that join would wait forever.
    OpenAtEnd openAtEnd{gate};
    OpenAtEnd endSilence{silence};
    Client client(config(server));
    auto [ctx, cancel] = base::WithCancel(base::Context());
    std::vector<std::string> got;
    std::string why;
    auto stream = client.NewStream({.URL = url(server, "/")});
    base::testing::TestThread idle;
    StreamEnd end = stream->Run(ctx, {.Connected = [] {},
                                      .Message =
                                          [&](const base::Context&, const SSEMessage& m) {
                                              got.push_back(m.Data);
                                              if (m.Data == "slow") {
                                                  // Time spent in a callback is no idleness.
                                                  timers.Advance(120s);
                                                  // Opened only after the 120s jump, which is longer
                                                  // than the 90s that ends the connection further
                                                  // down. Receiving "after" thus proves that the jump
                                                  // was not counted as silence.
                                                  gate.Open();
                                              } else {
                                                  // Now nothing more comes on this connection.
                                                  idle = base::testing::TestThread([&] {
                                                      // This has to run on another thread: the callback
                                                      // must return before the stream goes back to waiting
                                                      // for data, and only then is there a timer to
                                                      // advance.
                                                      timers.WaitForPending(1);
                                                      timers.Advance(90s);
                                                  });
                                              }
                                          },
                                      .Reconnecting =
                                          [&, cancel = cancel](const std::exception_ptr& err, Duration) {
                                              why = errText(err);
                                              cancel();
                                          }});
    // The thread exists only if the second message arrived; the check lets the expectations below
    // report a failure instead of the join.
    if (idle.joinable()) idle.join();
    EXPECT_EQ(got, (std::vector<std::string>{"slow", "after"}));
    EXPECT_EQ(why, "conexión sin actividad");
    EXPECT_EQ(end.Reason, "canceled");
}

}  // namespace
}  // namespace qv::extension::httpclient

/*
 * Exercises the source manager against a real SQLite file, a TLS server on loopback and time that
 * moves only by hand. Most tests make one reconcile pass themselves instead of calling Run; the
 * workers it starts go on in the background, so a test waits for wakes, for a timer request or by
 * polling before it checks what they did. Two times run side by side: the fake clock gives stored
 * times, leases and the byte window, the manual timers give the waits, and moving one leaves the
 * other alone. Limits, disk and server answers have to be set before the manager is built.
 */
#include "extension/sources/manager.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/test_dir.hpp"
#include "base/test_thread.hpp"
#include "base/test_wait.hpp"
#include "base/timers.hpp"
#include "domain/events.hpp"
#include "extension/httpclient/tls_server_test_util.hpp"
#include "store/extension_repos.hpp"
#include "store/fields_repos.hpp"
#include "store/sqlite/db/statement_test_util.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::extension::sources {

using base::testing::Eventually;

// Runs one pass, as Run does, and ends the workers, as the end of Run does.
struct managerTestAccess {
    // Takes mu_ because reconcile reads and changes the worker map, which that lock guards.
    static void pass(Manager& m, const Context& ctx) {
        std::lock_guard lock(m.mu_);
        m.reconcile(ctx);
    }
    // The loop ends because stop takes the worker out of workers_; begin() is therefore read
    // afresh each time instead of keeping an iterator across the call.
    static void shutdown(Manager& m) {
        std::lock_guard lock(m.mu_);
        while (!m.workers_.empty()) m.stop(m.workers_.begin()->first, "shutdown");
    }
};

namespace {

using namespace std::chrono_literals;
using httpclient::testing::SeenRequest;
using httpclient::testing::TlsServer;

// In milliseconds, like every stored time: a lease of 30 s taken now ends at kStart + 30'000.
constexpr int64_t kStart = 1'700'000'000'000;

// Manual timers that also remember every delay asked for, so a test can see
// that a worker has begun a given wait before it moves time.
class WatchedTimers final : public base::TimerSource {
public:
    TimePoint Now() const override { return inner_.Now(); }
    // The delay is exact, since the manual time stands still between calls to Advance. It is noted
    // only after the inner timer exists, so once WaitForDelay returns, Advance is sure to find
    // that timer.
    uint64_t Schedule(TimePoint when, std::function<void()> fn) override {
        const Duration delay = when - inner_.Now();
        uint64_t id = inner_.Schedule(when, std::move(fn));
        std::lock_guard lock(mu_);
        ++asked_[delay];
        cv_.notify_all();
        return id;
    }
    bool Cancel(uint64_t id) override { return inner_.Cancel(id); }
    void Advance(Duration d) { inner_.Advance(d); }
    // Waits until waits of `d` have been asked for `n` times in all.
    bool WaitForDelay(Duration d, int n) {
        // The count is for the whole test and never goes down: to see a second wait of the same
        // length, ask for n = 2. Waits of equal length from different places count together.
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, base::testing::kPatience, [&] { return asked_[d] >= n; });
    }

private:
    base::ManualTimers inner_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<Duration, int> asked_;
};

// Holds server handlers until the test lets them go.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    // Once open, the gate stays open: a handler that reaches it later, for example on a second
    // connection, passes straight through.
    void Hold() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return open; });
    }
    void Open() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
};

// There is no Content-Length, so the body lasts as long as the connection: a handler may send more
// events later, and returning from it ends the stream.
std::string eventStream(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n" + body;
}

// Declares the sources "feed" and "news" with handlers.
std::string manifestOf(const std::string& id, const std::string& requires_ = "") {
    // `requires_` is spliced in after the "events" object, so a non-empty value must begin with
    // its own comma. The granted host is the one URL() uses.
    return R"({"sdk":1,"id":")" + id + R"(","name":")" + id + R"(","version":"1.0.0",)" +
           R"("permissions":{"hosts":["api.example.test"],"sources":["feed","news"]},)" +
           R"("events":{"listen":{"source":{"feed":"on_feed","news":"on_news"}}})" + requires_ + "}";
}

class SourceManager : public ::testing::Test {
protected:
    // The directory name holds the test name and the process id, so tests running in parallel
    // processes do not share a database.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = base::testing::TestDir() /
               (std::string("sources-") + info->name() + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        store::sqlite::db::testing::CopyMigratedMainDB((dir_ / "main.db").string());
        store_ = store::sqlite::OpenFile((dir_ / "main.db").string(), "");
        clock_.Set(kStart);
        // The manager gets plain pointers to the clock and the timers, both members of the
        // fixture, which outlive it.
        limits_.Now = &clock_;
        limits_.Timers = &timers_;
        std::tie(runCtx_, cancel_) = base::WithCancel(Context());
    }
    // The order matters. The workers stop first, while client, server and store still exist; then
    // Run is cancelled and joined, and the manager goes before the client and store it points to.
    // The gates open before the server is destroyed, because a handler still held there would keep
    // its thread from finishing.
    void TearDown() override {
        if (m_) managerTestAccess::shutdown(*m_);
        if (cancel_) cancel_();
        if (runner_.joinable()) runner_.join();
        m_.reset();
        gate_.Open();
        lastGate_.Open();
        server_.reset();
        client_.reset();
        if (store_) store_->Close();
        std::filesystem::remove_all(dir_);
    }

    // The server answers the n-th connection with the n-th handler (the last one repeating).
    void Serve(std::vector<TlsServer::Handler> answers) {
        // Needs at least one handler, since the index is capped at size - 1. With two handlers,
        // the third connection has served_ = 2 and gets min(2, 1) = 1, the second handler again.
        // The answers are stored before the server starts because its threads read them.
        answers_ = std::move(answers);
        server_ = std::make_unique<TlsServer>([this](const SeenRequest& req, const TlsServer::Send& send) {
            size_t n = 0;
            {
                std::lock_guard lock(mu_);
                n = std::min(served_++, answers_.size() - 1);
            }
            // Called without mu_: a handler may block on a gate for the whole test, and Served,
            // WaitWakes and the log need that lock meanwhile.
            answers_[n](req, send);
        });
        httpclient::Config cfg;
        // The test server listens on loopback at a port of its own, with a certificate from its
        // own CA; these settings and the Lookup below let the client reach it under the name
        // api.example.test.
        cfg.TestAllowLoopback = true;
        cfg.TestAnyPort = true;
        cfg.RootCAs = server_->CaPem();
        cfg.Timers = &timers_;
        // A fixed draw makes the client's random choices the same on each run, so a test can wait
        // for one exact delay.
        cfg.Rand = [] { return 0.5; };
        cfg.Lookup = [](const base::Context&, const std::string&) {
            return std::vector<httpclient::IPAddr>{*httpclient::ParseIP("127.0.0.1")};
        };
        client_ = std::make_unique<httpclient::Client>(cfg);
    }
    // Needs the server's port, so call it only after Serve or Build.
    std::string URL(const std::string& path = "/events") const {
        return "https://api.example.test:" + std::to_string(server_->Port()) + path;
    }

    // Copies limits_ and disk_ into the manager; changing them afterwards has no effect. Without
    // an earlier Serve, the server accepts the stream and sends nothing, so a connection yields
    // just its "open" event.
    Manager& Build() {
        if (!client_) {
            Serve({[this](const SeenRequest&, const TlsServer::Send& send) {
                send(eventStream(""));
                gate_.Hold();
            }});
        }
        Config cfg;
        cfg.Store = store_.get();
        cfg.Client = client_.get();
        cfg.Limits = limits_;
        cfg.Disk = disk_;
        // May run on a worker's thread, hence the lock. The tests reckon one wake for each stored
        // event, which lets them wait for a number of events without reading the database.
        cfg.Wake = [this] {
            std::lock_guard lock(mu_);
            ++wakes_;
            cv_.notify_all();
        };
        cfg.Logger = [this](std::string_view line) {
            std::lock_guard lock(mu_);
            log_.emplace_back(line);
        };
        m_ = New(cfg);
        return *m_;
    }

    // Stores an enabled extension with its source grants and a delivery position of 0, so events
    // stored later count as awaiting delivery until a test moves the position. A source outside
    // `grantedSources` has no grant at all.
    void Install(const std::string& id, const std::string& manifest = "",
                 const std::vector<std::string>& grantedSources = {"feed", "news"}) {
        store::ExtensionRecord r;
        r.Id = id;
        r.Name = id;
        r.Version = "1.0.0";
        r.Sdk = 1;
        r.Manifest = manifest.empty() ? manifestOf(id) : manifest;
        r.PackageSha256 = std::string(64, 'a');
        r.Enabled = true;
        r.InstalledAt = 1;
        r.UpdatedAt = 1;
        for (const auto& s : grantedSources) r.Permissions.push_back({"source", s, true, false});
        store_->Extensions()->Create(ctx_, r);
        store_->ExtensionDeliveries()->Create(ctx_, id, 0, 1);
    }

    // Returns once the pass is done, not once the workers it started have connected. Stops made by
    // the pass are finished by then and can be checked at once; new connections have to be waited
    // for.
    void Pass() { managerTestAccess::pass(*m_, runCtx_); }

    // Waits until the manager has woken the dispatcher `n` times.
    bool WaitWakes(int n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, base::testing::kPatience, [&] { return wakes_ >= n; });
    }
    int Served() {
        std::lock_guard lock(mu_);
        return static_cast<int>(served_);
    }

    // Types and data of the stored events, in order.
    std::vector<std::pair<std::string, std::string>> Events() {
        // Keeps the stored JSON text as it is, so comparisons also cover the field order and which
        // empty fields are left out.
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : store_->Events()->List(ctx_, 0, 1000)) out.emplace_back(e.Type, e.Data.text);
        return out;
    }
    std::vector<std::string> Kinds() {
        std::vector<std::string> out;
        for (const auto& event : Events()) out.push_back(base::json::Decode<EventData>(event.second).Kind);
        return out;
    }
    store::ExtensionSource Record(const std::string& ext, const std::string& source) {
        return store_->ExtensionSources()->Get(ctx_, ext, source);
    }
    // Get throws for a missing record; any exception counts as missing here.
    bool Exists(const std::string& ext, const std::string& source) {
        try {
            Record(ext, source);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    std::vector<std::string> Log() {
        std::lock_guard lock(mu_);
        return log_;
    }

    std::filesystem::path dir_;
    Context ctx_;
    Context runCtx_;
    base::CancelFunc cancel_;
    std::unique_ptr<store::Store> store_;
    base::FakeClock clock_{kStart};
    WatchedTimers timers_;
    Limits limits_;
    const base::DiskRoom* disk_ = nullptr;
    std::unique_ptr<TlsServer> server_;
    std::unique_ptr<httpclient::Client> client_;
    std::unique_ptr<Manager> m_;
    base::testing::TestThread runner_;
    // A gate cannot be closed again, so a handler that must stop a second time, after gate_ has
    // opened, waits on lastGate_.
    Gate gate_;
    Gate lastGate_;

    // Guards served_, wakes_ and log_, which server and worker threads change while the test reads
    // them.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<TlsServer::Handler> answers_;
    size_t served_ = 0;
    int wakes_ = 0;
    std::vector<std::string> log_;
};

// Gives "code: message" for a SourceError and an empty string when nothing is thrown; other
// exceptions pass through and fail the test.
std::string sourceErrorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const SourceError& e) {
        return e.Code + ": " + e.Message;
    }
    return "";
}

TEST_F(SourceManager, OpenChecksTheStreamAndTheLimitsButNotReopenings) {
    // Six in all against the default of four per extension makes both limits reachable: "a" fills
    // its four, then "b" gets two and is refused a third by the total alone.
    limits_.Total = 6;
    Manager& m = Build();
    Install("a");
    Install("b");
    const std::string url = URL();

    struct Case {
        std::string url;
        std::map<std::string, std::string> headers;
        std::string want;
    };
    // Header names are compared without regard to case. The map sorts "X-Key" before "x-key", so
    // the second spelling is the one reported as repeated.
    const Case refused[] = {
        {"http://api.example.test/", {}, "unsupported-scheme: Solo se permiten URL https."},
        {url, {{"accept", "x"}}, "invalid-request: La cabecera «accept» la pone el software."},
        {url, {{"X-Key", "a"}, {"x-key", "b"}}, "invalid-request: La cabecera «x-key» está repetida."},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(sourceErrorOf([&] { m.Open(ctx_, "a", "feed", c.url, c.headers); }), c.want) << c.url;
    }
    EXPECT_FALSE(Exists("a", "feed"));

    // The manifest declares none of these names, yet Open accepts them: undeclared sources are
    // dealt with by the pass.
    for (const char* name : {"s1", "s2", "s3", "s4"}) m.Open(ctx_, "a", name, url, {});
    const std::string tooMany = "too-many-sources: Hay demasiadas fuentes de eventos abiertas.";
    EXPECT_EQ(sourceErrorOf([&] { m.Open(ctx_, "a", "s5", url, {}); }), tooMany);
    // A closed record still counts; re-opening it is no new source.
    store_->ExtensionSources()->Claim(ctx_, "a", "s1", "o", kStart + 1, kStart);
    // Closes the record directly in the store, as a worker would: under the lease just claimed for
    // owner "o" and for revision 1, the one the first Open gave it.
    store_->ExtensionSources()->Close(ctx_, "a", "s1", "o", 1, "unauthorized", "", kStart);
    EXPECT_EQ(sourceErrorOf([&] { m.Open(ctx_, "a", "s5", url, {}); }), tooMany);
    m.Open(ctx_, "a", "s1", url, {{"X-Token", "t"}});
    // Opening again raises the revision from 1 to 2 and clears the closed reason, which would
    // otherwise keep every pass from connecting the source.
    EXPECT_EQ(Record("a", "s1").Revision, 2);
    EXPECT_EQ(Record("a", "s1").ClosedReason, "");

    EXPECT_EQ(sourceErrorOf([&] { m.Open(ctx_, "missing", "s1", url, {}); }),
              "store-error: No se pudo guardar la fuente de eventos.");
    m.Open(ctx_, "b", "s1", url, {});
    m.Open(ctx_, "b", "s2", url, {});
    EXPECT_EQ(sourceErrorOf([&] { m.Open(ctx_, "b", "s3", url, {}); }), tooMany);
    // Opening a source stores no event by itself; "open" comes with the connection.
    EXPECT_TRUE(Events().empty());
}

// Closing a source that has no record stores nothing and wakes nobody; closing one that exists
// stores exactly one event.
TEST_F(SourceManager, CloseStoresOneClosedEventAndDeletesTheRecord) {
    Manager& m = Build();
    Install("a");
    EXPECT_EQ(m.Status(ctx_, "a", "feed"), (SourceStatus{"closed", "", 0, ""}));
    m.Close(ctx_, "a", "feed");
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(wakes_, 0);

    m.Open(ctx_, "a", "feed", URL(), {});
    // RecordMessage names the lease owner and the revision, so the lease is claimed first. It
    // leaves "41" as the last id, which the "closed" event must carry.
    store_->ExtensionSources()->Claim(ctx_, "a", "feed", "o", kStart + 1, kStart);
    store_->ExtensionSources()->RecordMessage(ctx_, "a", "feed", "o", 1, "41", kStart);
    clock_.Set(kStart + 5);
    m.Close(ctx_, "a", "feed");
    EXPECT_FALSE(Exists("a", "feed"));
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].first, "source:a:feed");
    EXPECT_EQ(
        Events()[0].second,
        R"({"source":"feed","kind":"closed","lastEventId":"41","receivedAt":1700000000005,"reason":"closed-by-extension"})");
    EXPECT_EQ(wakes_, 1);
}

// A connection delivers an "open" event and its messages, a dropped
// connection reconnects with the last id, and a refusal closes for good.
TEST_F(SourceManager, StreamsMessagesReconnectsWithTheLastIdAndClosesOnRefusal) {
    Serve({[this](const SeenRequest&, const TlsServer::Send& send) {
               // Two messages come out of this text. The ": note" line is a comment and yields
               // nothing, and the second message has no id of its own, so it keeps "7". Its empty
               // data line must be stored as "data":"" rather than left out.
               send(eventStream("id: 7\nevent: price\ndata: {\"p\":1}\n\n: note\nevent: ping\ndata:\n\n"));
               gate_.Hold();
           },
           [](const SeenRequest&, const TlsServer::Send& send) {
               send("HTTP/1.1 401 No\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
           }});
    Manager& m = Build();
    Install("a");
    m.Open(ctx_, "a", "feed", URL(), {{"X-Token", "t"}});
    // Moving the clock between Open and the pass shows that the stored times are those of arrival,
    // not of opening.
    clock_.Set(kStart + 10);
    Pass();
    // One wake for "open" and one for each of the two messages.
    ASSERT_TRUE(WaitWakes(3));
    EXPECT_EQ(m.Status(ctx_, "a", "feed"), (SourceStatus{"open", "7", kStart + 10, ""}));
    auto events = Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].second, R"({"source":"feed","kind":"open","receivedAt":1700000000010})");
    EXPECT_EQ(
        events[1].second,
        R"({"source":"feed","kind":"message","lastEventId":"7","receivedAt":1700000000010,"event":"price","data":"{\"p\":1}"})");
    EXPECT_EQ(
        events[2].second,
        R"({"source":"feed","kind":"message","lastEventId":"7","receivedAt":1700000000010,"event":"ping","data":""})");
    // Received counts messages only; the "open" event is not among them.
    EXPECT_EQ(Record("a", "feed").Received, 2);
    EXPECT_EQ(Record("a", "feed").LeaseOwner, m.Owner());

    gate_.Open();  // the server ends the first connection
    // The worker must have asked for its reconnect wait before time moves. Were time advanced
    // first, the wait would start from the new time and nothing would end it.
    ASSERT_TRUE(timers_.WaitForDelay(1s, 1));
    timers_.Advance(1s);
    // The fourth wake is the "closed" event: a refused connection never streams, so there is no
    // second "open".
    ASSERT_TRUE(WaitWakes(4)) << ::testing::PrintToString(Log());
    auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("last-event-id"), "");
    EXPECT_EQ(requests[0].Header("x-token"), "t");
    EXPECT_EQ(requests[1].Header("last-event-id"), "7");
    EXPECT_EQ(
        Events().back().second,
        R"({"source":"feed","kind":"closed","lastEventId":"7","receivedAt":1700000000010,"reason":"unauthorized"})");
    store::ExtensionSource row = Record("a", "feed");
    // A refusal is final: the reason stays in the record and the lease is given back, so the next
    // pass leaves the source alone.
    EXPECT_EQ(row.ClosedReason, "unauthorized");
    EXPECT_EQ(row.LeaseOwner, "");

    Pass();  // a closed source is not reconnected
    EXPECT_EQ(m.Status(ctx_, "a", "feed").State, "closed");
    EXPECT_EQ(Served(), 2);
}

TEST_F(SourceManager, DisablingOrRevokingStopsTheSourceAndEnablingResumesIt) {
    Serve({[this](const SeenRequest&, const TlsServer::Send& send) {
        send(eventStream("id: 5\ndata: x\n\n"));
        gate_.Hold();
    }});
    Manager& m = Build();
    Install("a");
    m.Open(ctx_, "a", "feed", URL(), {});
    Pass();
    ASSERT_TRUE(WaitWakes(2));

    store_->Extensions()->SetEnabled(ctx_, "a", false, 2);
    Pass();
    // No wait is needed, because the pass stores the "closed" event before it returns.
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"open", "message", "closed"}));
    EXPECT_EQ(
        Events().back().second,
        R"({"source":"feed","kind":"closed","lastEventId":"5","receivedAt":1700000000000,"reason":"disabled"})");
    // The event gives a reason but the record keeps none: the stop lasts only while the extension
    // is disabled, and an empty reason is what lets a later pass connect again.
    EXPECT_EQ(Record("a", "feed").ClosedReason, "");
    EXPECT_EQ(Record("a", "feed").LeaseOwner, "");
    EXPECT_EQ(m.Status(ctx_, "a", "feed").State, "closed");
    Pass();  // no second "closed" event for a source already stopped
    EXPECT_EQ(Events().size(), 3u);

    store_->Extensions()->SetEnabled(ctx_, "a", true, 3);
    Pass();
    // Five wakes in all: open, message and closed from the first connection, open and message from
    // the second.
    ASSERT_TRUE(WaitWakes(5));
    ASSERT_EQ(server_->Requests().size(), 2u);
    EXPECT_EQ(server_->Requests()[1].Header("last-event-id"), "5");

    store_->Extensions()->SetPermission(ctx_, "a", "source", "feed", false);
    Pass();
    EXPECT_EQ(base::json::Decode<EventData>(Events().back().second).Reason, "permission-revoked");

    store_->Extensions()->SetPermission(ctx_, "a", "source", "feed", true);
    // The permission is back, but extensions as a whole are switched off, so the pass must not
    // connect and the count stays at 2.
    store_->ExtensionSwitch()->Set(ctx_, false, 4, "u", "U");
    Pass();
    EXPECT_EQ(Served(), 2);
}

// Open itself stops the old connection, without waiting for a pass. Replacing a source stores no
// "closed" event, as the list of kinds at the end shows.
TEST_F(SourceManager, ReopeningStopsTheConnectionAndKeepsTheLastIdOnlyForTheSameURL) {
    Serve({[this](const SeenRequest&, const TlsServer::Send& send) {
        send(eventStream("id: 5\ndata: x\n\n"));
        gate_.Hold();
    }});
    Manager& m = Build();
    Install("a");
    m.Open(ctx_, "a", "feed", URL(), {});
    Pass();
    ASSERT_TRUE(WaitWakes(2));

    m.Open(ctx_, "a", "feed", URL(), {{"X-Token", "t"}});
    EXPECT_EQ(m.Status(ctx_, "a", "feed").State, "closed");  // stopped at once
    EXPECT_EQ(Record("a", "feed").Revision, 2);
    Pass();
    ASSERT_TRUE(WaitWakes(4));
    // An id means something only to the stream that sent it, so another URL starts with none,
    // while new headers for the same URL keep it.
    m.Open(ctx_, "a", "feed", URL("/other"), {});
    EXPECT_EQ(Record("a", "feed").LastEventId, "");
    Pass();
    ASSERT_TRUE(WaitWakes(6));

    auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].Header("last-event-id"), "5");
    EXPECT_EQ(requests[1].Header("x-token"), "t");
    EXPECT_EQ(requests[2].target, "/other");
    EXPECT_EQ(requests[2].Header("last-event-id"), "");
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"open", "message", "open", "message", "open", "message"}));
}

// The event and the update of the record stand or fall together: when the store refuses the old
// revision, message 2 leaves neither an event nor a higher count.
TEST_F(SourceManager, AMessageForAReconfiguredRecordIsNotStoredAndStopsTheWorker) {
    Serve({[this](const SeenRequest&, const TlsServer::Send& send) {
        send(eventStream("id: 1\ndata: a\n\n"));
        gate_.Hold();
        send("id: 2\ndata: b\n\n");
        lastGate_.Hold();
    }});
    Manager& m = Build();
    Install("a");
    m.Open(ctx_, "a", "feed", URL(), {});
    Pass();
    ASSERT_TRUE(WaitWakes(2));

    // Another process re-opens the source: this worker's revision is stale.
    store_->ExtensionSources()->Put(ctx_, "a", "feed", URL(), {}, kStart);
    gate_.Open();
    // Polled, because the worker finds out and ends by itself when the message arrives; no pass
    // stops it.
    ASSERT_TRUE(Eventually([&] { return m.Status(ctx_, "a", "feed").State == "closed"; }));
    EXPECT_EQ(Events().size(), 2u);
    EXPECT_EQ(Record("a", "feed").Received, 1);
    auto log = Log();
    EXPECT_TRUE(std::find(log.begin(), log.end(), "fuentes: store: stale delivery") != log.end())
        << ::testing::PrintToString(log);

    Pass();  // the new revision gets a connection of its own
    // Two wakes from before, then open and both messages of the new connection: gate_ is already
    // open, so its handler sends ids 1 and 2 without stopping.
    ASSERT_TRUE(WaitWakes(5));
    EXPECT_EQ(Record("a", "feed").LastEventId, "2");
}

// Three extensions meet in one pass: "a" with a manifest that cannot be read, "b" in order, and
// "c" requiring an extension that is not installed. Trouble in one must not hold up the others.
TEST_F(SourceManager, PassDeletesUndeclaredSourcesAndSkipsOnlyABrokenManifest) {
    Manager& m = Build();
    Install("a");
    Install("b");
    Install("c", manifestOf("c", R"(,"requires":[{"id":"zz","min":"1.0.0"}])"));
    m.Open(ctx_, "a", "feed", URL(), {});
    m.Open(ctx_, "a", "other", URL(), {});
    m.Open(ctx_, "b", "feed", URL(), {});
    m.Open(ctx_, "c", "feed", URL(), {});
    store::ExtensionUpdate broken{"a", "1.0.1", "", 1, R"({"sdk":1,"id":"a"})", std::string(64, 'b'), 5};
    store_->Extensions()->Update(ctx_, "a", broken);

    Pass();
    ASSERT_TRUE(WaitWakes(1));
    // While the manifest cannot be read, nobody can tell which sources it declares, so even
    // "other" is kept.
    EXPECT_TRUE(Exists("a", "feed"));
    EXPECT_TRUE(Exists("a", "other"));
    EXPECT_EQ(m.Status(ctx_, "b", "feed").State, "open");
    EXPECT_EQ(m.Status(ctx_, "c", "feed").State, "closed");  // its requirement is not installed
    EXPECT_EQ(Served(), 1);
    auto log = Log();
    // Two sources of "a" share the broken manifest, yet one pass logs it once.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("fuentes: manifiesto de a: ")) << log[0];

    store::ExtensionUpdate fixed{"a", "1.0.2", "", 1, manifestOf("a"), std::string(64, 'c'), 6};
    store_->Extensions()->Update(ctx_, "a", fixed);
    Pass();
    EXPECT_TRUE(Exists("a", "feed"));
    EXPECT_FALSE(Exists("a", "other"));  // not declared: deleted without an event
    store_->Extensions()->Delete(ctx_, "b");
    Pass();
    EXPECT_EQ(m.Status(ctx_, "b", "feed").State, "closed");
    for (const auto& [type, data] : Events()) EXPECT_NE(type, "source:a:other");
}

TEST_F(SourceManager, ALeaseOfAnotherOwnerKeepsTheSourceIdleUntilItEnds) {
    Manager& m = Build();
    Install("a");
    m.Open(ctx_, "a", "feed", URL(), {});
    ASSERT_TRUE(store_->ExtensionSources()->Claim(ctx_, "a", "feed", "other", kStart + 30'000, kStart));
    Pass();
    EXPECT_EQ(m.Status(ctx_, "a", "feed").State, "closed");
    EXPECT_EQ(Served(), 0);
    // The end of a lease is exclusive: at exactly kStart + 30'000 it is over and this manager may
    // claim the source, with a new end at 30'000 + 30'000 = kStart + 60'000.
    clock_.Set(kStart + 30'000);
    Pass();
    EXPECT_EQ(Record("a", "feed").LeaseOwner, m.Owner());
    EXPECT_EQ(Record("a", "feed").LeaseUntil, kStart + 60'000);
}

TEST_F(SourceManager, RenewsTheLeaseAndStopsOnceAnotherOwnerHasIt) {
    Manager& m = Build();
    Install("a");
    m.Open(ctx_, "a", "feed", URL(), {});
    Pass();
    ASSERT_TRUE(WaitWakes(1));
    // The renewal wait is a third of the 30 s lease, 10 s on the timers, but the new end is
    // reckoned from the clock: 5'000 + 30'000 = 35'000.
    clock_.Set(kStart + 5'000);
    ASSERT_TRUE(timers_.WaitForDelay(10s, 1));
    timers_.Advance(10s);
    ASSERT_TRUE(Eventually([&] { return Record("a", "feed").LeaseUntil == kStart + 35'000; }));

    // The lease ran out (this process stalled) and another one took it.
    clock_.Set(kStart + 35'000);
    ASSERT_TRUE(
        store_->ExtensionSources()->Claim(ctx_, "a", "feed", "other", kStart + 65'000, kStart + 35'000));
    ASSERT_TRUE(timers_.WaitForDelay(10s, 2));
    timers_.Advance(10s);
    ASSERT_TRUE(Eventually([&] { return m.Status(ctx_, "a", "feed").State == "closed"; }));
    // The worker that lost its lease must stop without touching the record, which now belongs to
    // the other owner.
    EXPECT_EQ(Record("a", "feed").LeaseOwner, "other");
    Pass();
    EXPECT_EQ(m.Status(ctx_, "a", "feed").State, "closed");
    EXPECT_EQ(Served(), 1);
}

TEST_F(SourceManager, RateAndBacklogSlowTheStreamWithoutDroppingMessages) {
    // At 50 messages a second a token comes every 20 ms, and the bucket starts with 2. Messages 1
    // and 2 go at once and the third waits 20 ms; "open" costs no token but does count towards the
    // backlog of 4.
    limits_.Burst = 2;
    limits_.Rate = 50;
    limits_.MaxPending = 4;
    std::string five;
    for (int i = 1; i <= 5; ++i) five += "id: " + std::to_string(i) + "\ndata: m\n\n";
    Serve({[&](const SeenRequest&, const TlsServer::Send& send) {
        send(eventStream(five));
        gate_.Hold();
    }});
    Manager& m = Build();
    Install("a");
    m.Open(ctx_, "a", "feed", URL(), {});
    Pass();
    ASSERT_TRUE(WaitWakes(3));  // "open" and the burst of two
    ASSERT_TRUE(timers_.WaitForDelay(20ms, 1));
    EXPECT_EQ(Events().size(), 3u);
    timers_.Advance(20ms);
    ASSERT_TRUE(WaitWakes(4));

    // Four events await delivery: the next message waits for the backlog.
    ASSERT_TRUE(timers_.WaitForDelay(20ms, 2));
    timers_.Advance(20ms);
    // Message 4 has its token but four events are pending, so the worker looks again every 200 ms.
    // The first look changes nothing; asking for a second wait proves that it looked and held the
    // message back.
    ASSERT_TRUE(timers_.WaitForDelay(200ms, 1));
    timers_.Advance(200ms);
    ASSERT_TRUE(timers_.WaitForDelay(200ms, 2));
    EXPECT_EQ(Events().size(), 4u);
    // Moves the delivery position to the last stored event, which empties the backlog. By then the
    // bucket has refilled, so messages 4 and 5 both follow without another 20 ms wait.
    store_->ExtensionDeliveries()->Resume(ctx_, "a", store_->Events()->List(ctx_, 0, 100).back().Seq, 1);
    timers_.Advance(200ms);
    ASSERT_TRUE(WaitWakes(6));
    EXPECT_EQ(Record("a", "feed").LastEventId, "5");
    EXPECT_EQ(Record("a", "feed").Received, 5);
    EXPECT_EQ(m.Status(ctx_, "a", "feed").LastEventId, "5");
}

// A feed of large messages: what was read is stored up to the source's bound,
// then the source pauses with a note in the extension's log and reconnects,
// from the last message stored, once the window has room again.
TEST_F(SourceManager, LargeMessagesStopAtTheByteBoundUntilTheWindowHasRoom) {
    const std::string big(60000, 'x');
    std::string forty;
    for (int i = 1; i <= 40; ++i) forty += "id: " + std::to_string(i) + "\ndata: " + big + "\n\n";
    Serve({[this, forty](const SeenRequest&, const TlsServer::Send& send) {
        send(eventStream(forty));
        gate_.Hold();
    }});
    // 17 messages hold 1,020,000 bytes of data, under the bound of 1,048,576; the 18th brings them
    // to 1,080,000. It is stored before the source pauses, so no message is lost. The extension's
    // bound of 4 MiB is set higher so that the source's own is the one reached.
    limits_.SourceBytes = 1 << 20;
    limits_.ExtensionBytes = 4 << 20;
    Manager& m = Build();
    Install("a");
    m.Open(ctx_, "a", "feed", URL(), {});
    Pass();
    ASSERT_TRUE(
        Eventually([&] { return Record("a", "feed").LastError.starts_with("La fuente «feed» se pausó"); }));
    // Waited for separately, since the note can be in the record before the worker has ended.
    ASSERT_TRUE(Eventually([&] { return m.Status(ctx_, "a", "feed").State == "closed"; }));

    // 18 messages of 60 KB reach 1 MiB; every one of them was stored.
    const auto kinds = Kinds();
    const int64_t messages = std::count(kinds.begin(), kinds.end(), "message");
    EXPECT_EQ(messages, 18);
    EXPECT_EQ(Record("a", "feed").LastEventId, "18");
    // A pause is not a final close: the reason stays empty, so the source can connect again later.
    EXPECT_EQ(Record("a", "feed").ClosedReason, "");
    const std::string note = Record("a", "feed").LastError;
    EXPECT_NE(note.find("sus eventos de las últimas 24 horas pesan"), std::string::npos) << note;
    EXPECT_NE(note.find("el máximo es 1 MiB por fuente y 4 MiB por extensión"), std::string::npos) << note;
    const auto logged = store_->ExtensionLog()->Entries(ctx_, "a", "error", 10);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].What, "source-paused");
    EXPECT_EQ(logged[0].Detail, note);
    int64_t bytes = 0;
    // Recent writes may still sit in the write-ahead log, so its size is added when the file
    // exists. The figure is only printed, not checked.
    for (const char* suffix : {"", "-wal"}) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(dir_ / ("main.db" + std::string(suffix)), ec);
        if (!ec) bytes += static_cast<int64_t>(size);
    }
    std::printf("source paused after %lld messages of %zu bytes; main database and its log: %lld bytes\n",
                static_cast<long long>(messages), big.size(), static_cast<long long>(bytes));

    // Paused: no pass connects it again until the oldest bytes leave the window.
    Pass();
    EXPECT_EQ(Served(), 1);
    // 25 hours put every stored message outside the 24-hour window.
    clock_.Advance(std::chrono::hours(25));
    Pass();
    ASSERT_TRUE(Eventually([&] { return Served() == 2; }));
    ASSERT_TRUE(Eventually([&] { return server_->Requests().size() == 2u; }));
    EXPECT_EQ(server_->Requests()[1].Header("last-event-id"), "18");
}

TEST_F(SourceManager, BelowTheDiskFloorASourcePausesAndWaitsForSpace) {
    // Atomic because workers read it through the callback while the test changes it. With a floor
    // of 1000 bytes, 100 is too little and 5000 enough.
    std::atomic<int64_t> free = 100;
    base::DiskRoom disk([&] { return free.load(); }, 1000);
    Serve({[this](const SeenRequest&, const TlsServer::Send& send) {
        send(eventStream("id: 1\ndata: a\n\n"));
        gate_.Hold();
        send("id: 2\ndata: b\n\n");
        lastGate_.Hold();
    }});
    disk_ = &disk;
    Manager& m = Build();
    Install("a");
    m.Open(ctx_, "a", "feed", URL(), {});
    Pass();
    EXPECT_EQ(Served(), 0);  // no room: it does not even connect
    free = 5000;
    Pass();
    ASSERT_TRUE(Eventually([&] { return Served() == 1; }));
    ASSERT_TRUE(WaitWakes(2));  // "open" and the first message
    free = 100;
    // The shortage is noticed when the next message arrives on the open connection, so the handler
    // is released only after the free space has dropped.
    gate_.Open();
    ASSERT_TRUE(
        Eventually([&] { return Record("a", "feed").LastError.starts_with("La fuente «feed» se pausó"); }));
    EXPECT_NE(Record("a", "feed").LastError.find("quedan 100 bytes libres en el disco"), std::string::npos)
        << Record("a", "feed").LastError;
    ASSERT_TRUE(Eventually([&] { return m.Status(ctx_, "a", "feed").State == "closed"; }));
    free = 5000;
    Pass();
    // Space alone does not end the pause: the source also has to reach the time set when it
    // paused, one minute on the clock.
    EXPECT_EQ(Served(), 1);  // it waits a minute before it tries again
    clock_.Advance(std::chrono::minutes(1));
    Pass();
    EXPECT_TRUE(Eventually([&] { return Served() == 2; }));
    managerTestAccess::shutdown(m);  // before `disk` goes
}

TEST_F(SourceManager, RunPassesAtOnceOnlyOnceAndPauseStopsWorkers) {
    Serve({[this](const SeenRequest&, const TlsServer::Send& send) {
        send(eventStream(""));
        gate_.Hold();
    }});
    Manager& m = Build();
    Install("a");
    m.Open(ctx_, "a", "feed", URL(), {});
    runner_ = base::testing::TestThread([&] { m.Run(runCtx_); });
    ASSERT_TRUE(WaitWakes(1));
    try {
        // Must throw at once: ctx_ never ends, so an accepted second Run would block the test for
        // good.
        m.Run(ctx_);
        ADD_FAILURE() << "a second Run was accepted";
    } catch (const base::Error& e) {
        EXPECT_STREQ(e.what(), "el gestor de fuentes ya está ejecutándose");
    }

    auto resume = m.Pause(ctx_);
    auto second = m.Pause(ctx_);
    // Pause returns only after every connection has stopped and given back its lease, so both can
    // be checked without waiting.
    EXPECT_EQ(m.Status(ctx_, "a", "feed").State, "closed");
    EXPECT_EQ(Record("a", "feed").LeaseOwner, "");
    resume();
    // Two pauses are counted. If this repeated call counted too, the count would fall from 2 to 0
    // and the source would start again while the second pause holds.
    resume();  // only the first call counts: the second pause still holds
    second();
    ASSERT_TRUE(WaitWakes(2));  // resumed: the source connects again
    EXPECT_EQ(Served(), 2);

    cancel_();
    runner_.join();
    // Run stops its workers before it returns, so after the join the state is final.
    EXPECT_EQ(m.Status(ctx_, "a", "feed").State, "closed");
    EXPECT_EQ(Record("a", "feed").LeaseOwner, "");
}

}  // namespace
}  // namespace qv::extension::sources

/*
 * Checks how the update checker turns a release service's answers into a status, a cache file and
 * log lines. An HTTP stub on the local machine plays the service, while a fake clock and
 * hand-driven timers let hours and deadlines pass at once. The fixture hands every checker of a
 * test the same cache path, so one checker can read what another left or what the test wrote
 * there. Tests that need overlapping calls hold the stub's reply behind a gate and wait on request
 * and timer counts before going on. The last test covers the version helpers without a server.
 */
#include "updates/checker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "base/files.hpp"
#include "base/http_stub_test_util.hpp"
#include "base/log.hpp"
#include "base/test_dir.hpp"
#include "base/test_thread.hpp"
#include "base/test_wait.hpp"

namespace qv::updates {
namespace {

using base::testing::Gate;
using base::testing::HttpStub;
using base::testing::StubReply;
using base::testing::StubRequest;
namespace fs = std::filesystem;

// The values are pasted into the JSON as they come, so a test can pass a version or date the
// checker must refuse, such as "v0.22.0" or a date without a time.
StubReply release(const std::string& version, const std::string& at = "2026-11-02T10:00:00Z") {
    return {200,
            {{"Content-Type", "application/json"}},
            R"({"version":")" + version + R"(","publishedAt":")" + at + R"(","notes":"x"})"};
}

// The service answers what the test last put in `next`.
struct Service {
    // Guards `next`, which the stub's handler reads and Answer replaces. Both are declared before
    // `stub`, so they exist before the handler can run and outlive it.
    std::mutex mu;
    // Newer than the v0.20.0 set in options(), so a test that never calls Answer gets "available".
    StubReply next = release("0.21.0");
    HttpStub stub{[this](const StubRequest&) {
        std::lock_guard lock(mu);
        return next;
    }};
    void Answer(StubReply r) {
        std::lock_guard lock(mu);
        next = std::move(r);
    }
};

// GoogleTest builds a new fixture for each test, so the clock, timers and request count start
// afresh every time.
class CheckerTest : public ::testing::Test {
protected:
    void SetUp() override { dir = base::testing::FreshTestCaseDir(); }

    // Now and Timers point into the fixture, which outlives the checkers made in a test's body.
    Options options(const std::string& base) {
        Options o;
        o.BaseURL = base;
        o.CachePath = (dir / "update-check-server.json").string();
        o.Product = "server";
        o.OS = "windows";
        o.Arch = "amd64";
        o.Current = "v0.20.0";
        o.Now = &clock;
        o.Timers = &timers;
        return o;
    }

    fs::path dir;
    base::FakeClock clock{1'790'000'000'000};
    base::ManualTimers timers;
    Service service;
};

TEST_F(CheckerTest, StateFollowsTheLatestReleaseAndANoContentAnswerClearsIt) {
    Checker c(options(service.stub.BaseURL()));
    EXPECT_EQ(c.Status().State, "never");

    auto s = c.Check(Context{});
    EXPECT_EQ(s.State, "available");
    EXPECT_EQ(s.Latest, "0.21.0");
    EXPECT_EQ(s.DownloadURL, service.stub.BaseURL() + "/downloads/0.21.0/server/windows/amd64");
    ASSERT_TRUE(s.PublishedAt.has_value());
    ASSERT_TRUE(s.CheckedAt.has_value());
    // at(0) throws if the check sent nothing, which fails the test instead of reading past the
    // end.
    auto req = service.stub.Requests().at(0);
    // The whole target is compared, so the order of the query parameters is part of what is fixed
    // here.
    EXPECT_EQ(req.target, "/api/releases/latest?arch=amd64&os=windows&product=server");
    EXPECT_EQ(req.Header("accept"), "application/json");
    EXPECT_EQ(req.Header("cache-control"), "no-cache");

    // An equal and an older release are both "up-to-date", and the download address of the earlier
    // 0.21.0 must be gone.
    for (const char* version : {"0.20.0", "0.19.0"}) {
        service.Answer(release(version));
        s = c.Check(Context{});
        EXPECT_EQ(s.State, "up-to-date") << version;
        EXPECT_EQ(s.DownloadURL, "") << version;
    }

    // Brings back a known release first, so that the 204 below has something to clear.
    service.Answer(release("0.21.0"));
    EXPECT_EQ(c.Check(Context{}).State, "available");
    service.Answer({204, {}, ""});
    s = c.Check(Context{});
    EXPECT_EQ(s.State, "up-to-date");
    EXPECT_EQ(s.Latest, "");
    EXPECT_FALSE(s.PublishedAt.has_value());

    // A restarted checker reports the last known state at once.
    service.Answer(release("0.22.0"));
    c.Check(Context{});
    // No check is made on this one: 0.22.0 can only come from the cache file the first checker
    // wrote at the same path.
    Checker again(options(service.stub.BaseURL()));
    EXPECT_EQ(again.Status().State, "available");
    EXPECT_EQ(again.Status().Latest, "0.22.0");
}

TEST_F(CheckerTest, BadAnswersAreFailuresThatKeepTheLastKnownRelease) {
    struct Case {
        const char* name;
        StubReply reply;
        const char* logged;
    };
    // Several of these carry 0.22.0 or a variant of it, so an answer taken by mistake would show
    // in Latest. The oversized body is 65537 bytes, one more than 64 * 1024.
    const Case cases[] = {
        {"version with v", release("v0.22.0"), "versión inválida en la respuesta de Ondrava"},
        {"bad date", release("0.22.0", "2026-11-02"),
         "fecha de publicación inválida en la respuesta de Ondrava"},
        {"not an object", {200, {}, "[1]"}, "JSON inválido en la respuesta de Ondrava"},
        {"over 64 KiB", {200, {}, std::string(65537, ' ')}, "no se pudo leer la respuesta de Ondrava"},
        {"server error", {500, {}, "boom"}, "consulta a Ondrava: HTTP 500"},
        {"redirect", {302, {{"Location", "/api/releases/moved"}}, ""}, "consulta a Ondrava: HTTP 302"},
    };
    Checker c(options(service.stub.BaseURL()));
    ASSERT_EQ(c.Check(Context{}).State, "available");
    // Counted after the good check, so each case below must raise it by exactly one.
    size_t requests = service.stub.Count();
    for (const auto& tc : cases) {
        service.Answer(tc.reply);
        // A new capture for each case: the comparison below wants exactly one message, with none
        // left from the case before.
        base::LogCapture log;
        auto s = c.Check(Context{});
        EXPECT_EQ(s.State, "available") << tc.name;
        EXPECT_EQ(s.Latest, "0.21.0") << tc.name;
        EXPECT_TRUE(s.LastFailed) << tc.name;
        EXPECT_EQ(log.Messages(), std::vector<std::string>{std::string("actualizaciones: ") + tc.logged})
            << tc.name;
        // One request each: the redirect was not followed.
        EXPECT_EQ(service.stub.Count(), ++requests) << tc.name;
    }
}

TEST_F(CheckerTest, AFailedFirstCheckIsRecordedAndAskedAgainWhenStale) {
    service.Answer({503, {}, ""});
    Checker c(options(service.stub.BaseURL()));
    auto s = c.Check(Context{});
    // A failure alone does not move the state from "never"; LastFailed is what tells the two
    // situations apart.
    EXPECT_EQ(s.State, "never");
    EXPECT_TRUE(s.LastFailed);
    // The raw text is searched to show that an attempt is stored apart from a success: attemptedAt
    // holds a string while checkedAt stays null.
    auto file = base::ReadFile(dir / "update-check-server.json");
    EXPECT_NE(file.find(R"("checkedAt":null)"), std::string::npos) << file;
    EXPECT_NE(file.find(R"("failed":true)"), std::string::npos) << file;
    EXPECT_NE(file.find(R"("attemptedAt":")"), std::string::npos) << file;
    // Compared for equality, so any permission for group or others fails the test.
    EXPECT_EQ(std::filesystem::status(dir / "update-check-server.json").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Only successful checks count as recent.
    service.Answer(release("0.21.0"));
    c.CheckIfStale(std::chrono::hours(24));
    service.stub.WaitForRequests(2);
    // The answer is in once the request is; its result lands a moment later.
    base::testing::Eventually([&] { return c.Status().State == "available"; });
    c.Close();
    EXPECT_EQ(c.Status().State, "available");
    c.CheckIfStale(std::chrono::hours(24));  // closed: nothing starts
    EXPECT_EQ(service.stub.Count(), 2u);
}

TEST_F(CheckerTest, CheckIfStaleLeavesARecentCheckAlone) {
    Checker c(options(service.stub.BaseURL()));
    c.Check(Context{});
    // At 23 hours the check is younger than the 24 hour limit; two more make it 25, and the next
    // call has to ask again.
    clock.Advance(std::chrono::hours(23));
    c.CheckIfStale(std::chrono::hours(24));
    clock.Advance(std::chrono::hours(2));
    c.CheckIfStale(std::chrono::hours(24));
    service.stub.WaitForRequests(2);
    c.Close();
    EXPECT_EQ(service.stub.Count(), 2u);
}

TEST_F(CheckerTest, DisabledCheckerNeitherAsksNorTouchesItsCacheFile) {
    // A release newer than the current one: if the file were loaded, Latest would show 0.30.0
    // below instead of being empty.
    base::WriteFileAtomic(dir / "update-check-server.json", R"({"v":1,"latest":"0.30.0"})");
    auto o = options(service.stub.BaseURL());
    o.Disabled = true;
    Checker c(o);
    for (const auto& s : {c.Status(), c.Check(Context{})}) {
        EXPECT_EQ(s.State, "disabled");
        EXPECT_EQ(s.Current, "v0.20.0");
        EXPECT_EQ(s.Latest, "");
    }
    c.CheckInBackground();
    c.Close();
    EXPECT_EQ(service.stub.Count(), 0u);
    EXPECT_EQ(base::ReadFile(dir / "update-check-server.json"), R"({"v":1,"latest":"0.30.0"})");
}

TEST_F(CheckerTest, InvalidBaseAddressesFailWithoutARequest) {
    std::string base = service.stub.BaseURL();
    // Refused are a query, even an empty one, a fragment, credentials, a missing host, another
    // scheme and a text with no scheme. The first three begin with the running stub's address, so
    // a request sent in spite of them would be counted at the end.
    for (const std::string& bad :
         {base + "?", base + "/x?a=1", base + "#top", std::string("http://user:pw@127.0.0.1"),
          std::string("http://"), std::string("ftp://127.0.0.1"), std::string("nada")}) {
        base::LogCapture log;
        Checker c(options(bad));
        EXPECT_TRUE(c.Check(Context{}).LastFailed) << bad;
        EXPECT_EQ(log.Messages(),
                  std::vector<std::string>{
                      "actualizaciones: URL de Ondrava inválida para consultar actualizaciones"})
            << bad;
    }
    EXPECT_EQ(service.stub.Count(), 0u);
}

TEST_F(CheckerTest, CacheFileOfAnotherFormatIsRefusedWhole) {
    // A version with a leading v, an unknown format number and broken JSON. The first two have a
    // valid checkedAt, yet the state must be "never": no field is kept from a refused file.
    for (const char* text : {R"({"v":1,"latest":"v0.21.0","checkedAt":"2026-11-02T10:00:00Z"})",
                             R"({"v":2,"latest":"0.21.0","checkedAt":"2026-11-02T10:00:00Z"})", "{"}) {
        base::WriteFileAtomic(dir / "update-check-server.json", text);
        base::LogCapture log;
        Checker c(options(service.stub.BaseURL()));
        EXPECT_EQ(c.Status().State, "never") << text;
        // An ASSERT, because the next line indexes the first message.
        ASSERT_EQ(log.Messages().size(), 1u) << text;
        EXPECT_TRUE(log.Messages()[0].starts_with("actualizaciones: cargar caché: ")) << text;
    }
}

TEST_F(CheckerTest, ConcurrentChecksShareOneRequest) {
    // Declared before the stub whose handler waits on it, so it is destroyed after the stub.
    Gate gate;
    HttpStub slow([&](const StubRequest&) {
        gate.Wait();
        return release("0.21.0");
    });
    Checker c(options(slow.BaseURL()));
    domain::UpdateStatus first, second;
    base::testing::TestThread a([&] { first = c.Check(Context{}); });
    slow.WaitForRequests(1);
    ASSERT_TRUE(timers.WaitForPending(1));  // the deadline of the check under way
    base::testing::TestThread b([&] { second = c.Check(Context{}); });
    ASSERT_TRUE(timers.WaitForPending(2));  // the second caller is waiting for it
    gate.Open();
    a.join();
    b.join();
    EXPECT_EQ(slow.Count(), 1u);
    EXPECT_EQ(first.State, "available");
    EXPECT_EQ(second.State, "available");
}

TEST_F(CheckerTest, ACancelledCheckRecordsNothingButADeadlineIsAFailure) {
    Gate gate;
    HttpStub slow([&](const StubRequest&) {
        gate.Wait();
        return release("0.21.0");
    });
    // Seeds a known release, so both halves can show that it survives; the exact bytes are
    // compared after the cancellation.
    base::WriteFileAtomic(dir / "update-check-server.json", R"({"v":1,"latest":"0.19.0"})");
    Checker c(options(slow.BaseURL()));

    {
        base::LogCapture log;
        auto [ctx, cancel] = base::WithCancel(Context{});
        domain::UpdateStatus s;
        base::testing::TestThread t([&] { s = c.Check(ctx); });
        slow.WaitForRequests(1);
        // The gate is still shut, so the check can return only through the cancellation, not
        // through an answer.
        cancel();
        t.join();
        EXPECT_FALSE(s.LastFailed);
        EXPECT_EQ(s.Latest, "0.19.0");
        EXPECT_TRUE(log.Messages().empty());
        EXPECT_EQ(base::ReadFile(dir / "update-check-server.json"), R"({"v":1,"latest":"0.19.0"})");
    }
    {
        base::LogCapture log;
        domain::UpdateStatus s;
        base::testing::TestThread t([&] { s = c.Check(Context{}); });
        // The stub counts across both halves: the cancelled request was the first, this is the
        // second.
        slow.WaitForRequests(2);
        // Time may move only once the deadline is registered; advancing earlier could leave the
        // check waiting with nothing to end it.
        ASSERT_TRUE(timers.WaitForPending(1));
        timers.Advance(std::chrono::seconds(5));
        t.join();
        EXPECT_TRUE(s.LastFailed);
        EXPECT_EQ(s.Latest, "0.19.0");
        EXPECT_EQ(log.Messages(),
                  std::vector<std::string>{"actualizaciones: tiempo agotado al consultar Ondrava"});
    }
    // Both requests are still held in the handler and have to be let go before the stub is
    // destroyed.
    gate.Open();
}

TEST(UpdateVersionsTest, ReleaseVersionsAndComparison) {
    for (const char* v : {"v0.20.0", "0.20.0", "v10.0.123"}) EXPECT_TRUE(IsReleaseVersion(v)) << v;
    // Refused are a suffix, a missing third number, a capital V and the empty text.
    for (const char* v : {"v0.20.0-dev", "dev", "v0.20", "V0.20.0", "v0.20.0+abc", ""}) {
        EXPECT_FALSE(IsReleaseVersion(v)) << v;
    }
    EXPECT_EQ(compareVersions("0.21.0", "v0.20.0"), 1);
    // Parts compare as numbers: 9 is below 10, although "9" sorts after "10" as text.
    EXPECT_EQ(compareVersions("0.9.0", "0.10.0"), -1);
    // What follows the third number does not count, nor does a leading v on one side.
    EXPECT_EQ(compareVersions("v1.2.3-rc1", "1.2.3"), 0);
    EXPECT_EQ(compareVersions("1.2", "1.2.3"), std::nullopt);
    // A number too large to hold gives no result rather than a wrong order, as does a version with
    // a part missing.
    EXPECT_EQ(compareVersions("99999999999999999999.0.0", "1.0.0"), std::nullopt);
}

}  // namespace
}  // namespace qv::updates

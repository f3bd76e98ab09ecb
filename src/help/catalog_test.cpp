/*
 * Runs Catalog against an HTTP stub whose next reply the test sets, with a fake clock and manual
 * timers, so that hours pass without waiting. video and list assemble replies as JSON text; these
 * go through the catalogue's checks and come back from Videos, mostly compared by id. Options
 * share one cache path within a test, so a second Catalog there acts as a restart. Several tests
 * depend on when a background refresh does or does not start, which the clock decides.
 */
#include "help/catalog.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/http_stub_test_util.hpp"
#include "base/log.hpp"
#include "base/test_dir.hpp"
#include "base/test_thread.hpp"

namespace qv::help {
namespace {

using base::testing::Gate;
using base::testing::HttpStub;
using base::testing::StubReply;
using base::testing::StubRequest;
namespace fs = std::filesystem;

// One video as the service sends it; `extra` replaces or adds members.
std::string video(const std::string& base, int64_t id, const std::string& extra = "") {
    std::string src = base + "/v/" + std::to_string(id) + ".webm";
    std::string fields = R"("id":)" + std::to_string(id) +
                         R"(,"title":"Vender","description":null,"category":"ventas","audience":"all",)"
                         R"("position":1,"duration_seconds":30,"updated_at":"2026-10-01T12:00:00Z",)"
                         R"("poster_url":null,"sources":[{"url":")" +
                         src + R"(","type":"video/webm","size":10}])";
    // `extra` follows the defaults, so a replaced member appears twice in the object and the tests
    // rely on the decoder keeping the last one.
    return "{" + fields + (extra.empty() ? "" : "," + extra) + "}";
}

std::string list(const std::vector<std::string>& videos) {
    std::string out = R"({"videos":[)";
    for (size_t i = 0; i < videos.size(); ++i) out += (i ? "," : "") + videos[i];
    return out + "]}";
}

std::vector<int64_t> ids(const domain::HelpVideosData& d) {
    std::vector<int64_t> out;
    for (const auto& v : d.Videos) out.push_back(v.ID);
    return out;
}

// Success is a null pointer and becomes "", so one comparison covers it and prints the failure
// text otherwise.
std::string errorText(const std::exception_ptr& err) {
    return err ? base::ErrorText(err) : "";
}

const domain::HelpAccess kEveryone{.Admin = true, .Cashier = true};

class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override { dir = base::testing::FreshTestCaseDir(); }

    // RefreshEvery and MaxAge stay at zero, which gives the catalogue's defaults of 6 hours and 1
    // hour.
    Options options(const std::string& base) {
        Options o;
        o.BaseURL = base;
        o.CachePath = (dir / "help-videos.json").string();
        o.Now = &clock;
        o.Timers = &timers;
        return o;
    }

    void Answer(StubReply r) {
        // The stub's handler can run while a background refresh is under way, so `next` is read
        // and replaced under mu.
        std::lock_guard lock(mu);
        next = std::move(r);
    }

    fs::path dir;
    base::FakeClock clock{1'790'000'000'000};
    base::ManualTimers timers;
    std::mutex mu;
    StubReply next{200, {}, list({})};
    // Declared last and so destroyed first, before the mutex and the reply its handler uses. A
    // test's own Catalog goes earlier still, while the clock and timers it points to are alive.
    HttpStub service{[this](const StubRequest&) {
        std::lock_guard lock(mu);
        return next;
    }};
};

TEST_F(CatalogTest, EntriesThatBreakARuleAreDroppedAndTheRestNormalised) {
    std::string here = service.BaseURL();
    std::string elsewhere = "http://otro.example";
    // Limits are tried on both sides: titles of 120 and 121 letters, descriptions of 300 and 301
    // with spaces around them that do not count.
    Answer(
        {200,
         {},
         list({
             video(here, 1, R"("title":"   Cobrar  ")"),
             video(here, 0),
             video(here, 2, R"("title":"   ")"),
             video(here, 3, R"("title":")" + std::string(121, 'a') + "\""),
             video(here, 4,
                   R"("title":")" + std::string(60, 'a') + std::string(60, 'a') + "\""),  // 120 is fine
             video(here, 5, R"("category":"Ventas")"),
             video(here, 6, R"("category":"ven tas")"),
             video(here, 7, R"("audience":"Admin")"),
             video(here, 8, R"("duration_seconds":-1)"),
             video(here, 9, R"("description":"  )" + std::string(301, 'd') + R"(  ")"),
             video(here, 10, R"("description":"  )" + std::string(300, 'd') + R"(  ")"),
             video(here, 11,
                   R"("sources":[{"url":")" + elsewhere + R"(/v.webm","type":"video/webm","size":1}])"),
             video(here, 12, R"("sources":[{"url":")" + here + R"(/v.ogg","type":"video/ogg","size":1}])"),
             video(here, 13, R"("sources":[{"url":")" + here + R"(/v.webm","type":"video/webm","size":-1}])"),
             video(here, 14, R"("poster_url":")" + elsewhere + R"(/p.jpg")"),
             video(here, 15,
                   R"("sources":[{"url":")" + here +
                       R"(/a.mp4","type":"video/mp4","size":1},)"
                       R"({"url":")" +
                       here +
                       R"(/b.webm","type":"video/webm","size":2},)"
                       R"({"url":"/relative.webm","type":"video/webm","size":3},)"
                       R"({"url":")" +
                       here + R"(/c.webm","type":"video/webm"},"x"])"),
             video(here, 16, R"("position":null)"),
             video(here, 17, R"("id":"17")"),
             video(here, 18, R"("updated_at":"2026-10-01")"),
             video(here, 19, R"("description":"   ")"),
         })});
    Catalog c(options(here));
    // No Refresh comes first: with nothing cached, Videos fetches the list itself and waits for
    // it.
    auto got = c.Videos(Context{}, kEveryone);
    EXPECT_TRUE(got.Online);
    // Videos 11 to 13 lose their only source and go with it, while 14 loses only its foreign
    // poster and 19 only its blank description. All share category and position, so the id decides
    // the order.
    EXPECT_EQ(ids(got), (std::vector<int64_t>{1, 4, 10, 14, 15, 19}));
    EXPECT_EQ(got.Videos[0].Title, "Cobrar");
    EXPECT_EQ(got.Videos[2].Description, std::string(300, 'd'));
    EXPECT_EQ(got.Videos[3].PosterURL, std::nullopt);
    // Of the five sources of video 15, the relative address, the one without a size and the bare
    // string are dropped.
    ASSERT_EQ(got.Videos[4].Sources.size(), 2u);
    // The webm source leads although the mp4 was sent first.
    EXPECT_EQ(got.Videos[4].Sources[0].URL, here + "/b.webm");
    EXPECT_EQ(got.Videos[4].Sources[1].URL, here + "/a.mp4");
    EXPECT_EQ(got.Videos[5].Description, std::nullopt);
}

TEST_F(CatalogTest, UnchangedListCostsA304AndKeepsWhatWasFetched) {
    std::string here = service.BaseURL();
    Answer({200, {{"ETag", "\"v1\""}}, list({video(here, 1), video(here, 2)})});
    Catalog c(options(here));
    ASSERT_EQ(errorText(c.Refresh(Context{})), "");
    // The body is empty, so the two videos seen below can only be those kept from the first reply.
    Answer({304, {{"ETag", "\"v1\""}}, ""});
    // Moves the time so that a 304 that failed to renew fetchedAt would be noticed.
    clock.Advance(std::chrono::minutes(10));
    ASSERT_EQ(errorText(c.Refresh(Context{})), "");
    auto reqs = service.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/api/v2/help/videos");
    EXPECT_EQ(reqs[0].Header("if-none-match"), "");
    EXPECT_EQ(reqs[0].Header("accept"), "application/json");
    EXPECT_EQ(reqs[1].Header("if-none-match"), "\"v1\"");
    auto got = c.Videos(Context{}, kEveryone);
    EXPECT_EQ(ids(got), (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(got.Online);
    EXPECT_EQ(got.FetchedAt->UnixMilli(), clock.Now());

    // A restarted catalogue serves its cache file and asks with its tag.
    Catalog again(options(here));
    // This reply has neither tag nor body, so both the tag sent and the videos served must come
    // from the file.
    Answer({304, {}, ""});
    ASSERT_EQ(errorText(again.Refresh(Context{})), "");
    EXPECT_EQ(service.Requests().back().Header("if-none-match"), "\"v1\"");
    EXPECT_EQ(ids(again.Videos(Context{}, kEveryone)), (std::vector<int64_t>{1, 2}));
}

TEST_F(CatalogTest, FailedRefreshesKeepTheListAndWriteNoFile) {
    std::string here = service.BaseURL();
    // An empty list is a valid answer and is saved as such, unlike the missing and null lists in
    // the cases below.
    Answer({200, {}, list({})});
    Catalog c(options(here));
    ASSERT_EQ(errorText(c.Refresh(Context{})), "");
    EXPECT_NE(base::ReadFile(dir / "help-videos.json").find(R"("videos":[])"), std::string::npos);
    // Exactly read and write for the owner; a bit for group or others would fail the comparison.
    EXPECT_EQ(fs::status(dir / "help-videos.json").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    Answer({200, {}, list({video(here, 7)})});
    ASSERT_EQ(errorText(c.Refresh(Context{})), "");
    std::string saved = base::ReadFile(dir / "help-videos.json");

    struct Case {
        StubReply reply;
        std::string error;
    };
    // Only the start of each message is compared, since some go on with the text of an inner
    // error. The last body is one byte above the 2 MiB limit and fails on its size before it is
    // decoded.
    const Case cases[] = {
        {{200, {}, "{}"}, "falta la lista de videos de Ondrava"},
        {{200, {}, R"({"videos":null})"}, "falta la lista de videos de Ondrava"},
        {{200, {}, "{"}, "decodificar lista de videos: "},
        {{302, {{"Location", "/api/v2/help/otros"}}, ""}, "consulta de videos de Ondrava: HTTP 302"},
        {{500, {}, ""}, "consulta de videos de Ondrava: HTTP 500"},
        {{200, {}, std::string(2 * 1024 * 1024 + 1, ' ')}, "leer lista de videos: "},
    };
    for (const auto& tc : cases) {
        Answer(tc.reply);
        size_t before = service.Count();
        EXPECT_TRUE(errorText(c.Refresh(Context{})).starts_with(tc.error)) << tc.error;
        EXPECT_EQ(service.Count(), before + 1) << "a redirect is not followed";
        // The clock has not moved since the last success, so the list is not stale and this call
        // starts no background refresh that would disturb the next count.
        auto got = c.Videos(Context{}, kEveryone);
        EXPECT_FALSE(got.Online) << tc.error;
        // The list, its single video and the file survive each failure; only the online mark
        // changes.
        EXPECT_EQ(ids(got), std::vector<int64_t>{7}) << tc.error;
        EXPECT_EQ(base::ReadFile(dir / "help-videos.json"), saved) << tc.error;
    }
}

TEST_F(CatalogTest, AtMostFiveHundredVideosAreKept) {
    std::string here = service.BaseURL();
    std::vector<std::string> many;
    // Sent in descending order to tell the cut from the sort: sorting before cutting would keep 1
    // to 500.
    for (int i = 600; i >= 1; --i) many.push_back(video(here, i));
    Answer({200, {}, list(many)});
    Catalog c(options(here));
    auto got = c.Videos(Context{}, kEveryone);
    ASSERT_EQ(got.Videos.size(), 500u);
    EXPECT_EQ(got.Videos.front().ID, 101);  // the first 500 of the answer (600..101), sorted by id
    EXPECT_EQ(got.Videos.back().ID, 600);
}

TEST_F(CatalogTest, EachPersonSeesTheVideosOfTheirAudience) {
    std::string here = service.BaseURL();
    Answer({200,
            {},
            list({video(here, 1, R"("audience":"all")"), video(here, 2, R"("audience":"admin")"),
                  video(here, 3, R"("audience":"cashier")")})});
    Catalog c(options(here));
    struct Case {
        domain::HelpAccess access;
        std::vector<int64_t> want;
    };
    // Someone with neither role still gets the videos for "all". The first round fetches the list;
    // the others filter the one in memory.
    for (const auto& tc :
         {Case{{.Admin = false, .Cashier = true}, {1, 3}}, Case{{.Admin = true, .Cashier = false}, {1, 2}},
          Case{{}, {1}}, Case{kEveryone, {1, 2, 3}}}) {
        EXPECT_EQ(ids(c.Videos(Context{}, tc.access)), tc.want);
    }
}

TEST_F(CatalogTest, WithoutServiceTheFirstCallWaitsOnceAndLaterOnesRefreshInTheBackground) {
    // Nothing is expected to listen on this port, so the request fails.
    Catalog c(options("http://127.0.0.1:1"));
    auto got = c.Videos(Context{}, kEveryone);
    EXPECT_TRUE(got.Videos.empty());
    EXPECT_FALSE(got.Online);
    // A failed first attempt leaves no fetch time and writes no file, but the call still returns
    // an empty list.
    EXPECT_FALSE(got.FetchedAt.has_value());
    EXPECT_FALSE(fs::exists(dir / "help-videos.json"));

    // Served at once from now on; a stale list starts a background refresh.
    std::string here = service.BaseURL();
    Answer({200, {}, list({video(here, 1)})});
    Catalog stale(options(here));
    ASSERT_EQ(errorText(stale.Refresh(Context{})), "");
    // One minute past the default MaxAge of an hour.
    clock.Advance(std::chrono::minutes(61));
    Answer({200, {}, list({video(here, 1), video(here, 2)})});
    // The old list is certain here, not a matter of timing: Videos holds its lock from starting
    // the thread until the result is filled, and the refresh needs that lock to store the new
    // list.
    EXPECT_EQ(ids(stale.Videos(Context{}, kEveryone)), std::vector<int64_t>{1});
    // The second request shows that the background refresh did start; the destructor of `stale`
    // then waits for its thread.
    service.WaitForRequests(2);
}

TEST_F(CatalogTest, ConcurrentRefreshesShareOneRequest) {
    Gate gate;
    HttpStub slow([&](const StubRequest&) {
        // Holds the first request open, so the refresh is still under way when the second caller
        // arrives.
        gate.Wait();
        return StubReply{200, {}, R"({"videos":[]})"};
    });
    Catalog c(options(slow.BaseURL()));
    std::exception_ptr first, second;
    base::testing::TestThread a([&] { first = c.Refresh(Context{}); });
    slow.WaitForRequests(1);
    // The first pending timer is the time limit of a's request, the second the limit of b's wait.
    // b sets its own only after finding the refresh in flight; opening the gate earlier could let
    // a finish first, and b would then send a second request.
    ASSERT_TRUE(timers.WaitForPending(1));
    base::testing::TestThread b([&] { second = c.Refresh(Context{}); });
    ASSERT_TRUE(timers.WaitForPending(2));
    gate.Open();
    // Both threads must end before their results are read here.
    a.join();
    b.join();
    EXPECT_EQ(slow.Count(), 1u);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
}

TEST_F(CatalogTest, CacheFilePointingElsewhereIsRefusedWhole) {
    std::string here = service.BaseURL();
    Answer({200, {}, list({video(here, 1)})});
    {
        Catalog c(options(here));
        ASSERT_EQ(errorText(c.Refresh(Context{})), "");
    }
    // Has to exist before `moved`, because the cache file is read in the constructor.
    base::LogCapture log;
    Catalog moved(options("http://127.0.0.1:9"));  // the service moved: the cached addresses are foreign
    // A single message for the whole file: the first invalid video ends the reading.
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{"ayuda: cargar caché de videos: video inválido en la caché"});
}

}  // namespace
}  // namespace qv::help

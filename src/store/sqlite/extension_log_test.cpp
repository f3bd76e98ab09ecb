/*
 * Runs the extension log repository against a real store and checks its results through its own
 * reads and, for row counts and stored columns, through plain SQL. Small helpers build records
 * with fixed defaults, so that a test states just the fields it is about. The tests cover order
 * and limits, trimming and purging, the single use of keys, the merging of repeated and counted
 * calls, and the bytes reported for quotas of keyed and other rows. Times are small made-up
 * millisecond values, where what matters is their order and the day they fall in.
 */
#include "store/sqlite/extension_log.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/errors.hpp"
#include "store/sqlite/extension_repo_test_util.hpp"

namespace qv::store::sqlite {
namespace {

using testing::FailsUnmapped;
using testing::Lines;
using testing::Throws;

// The base fixture also checks after each test that ids in both log tables follow the order of
// writing, so rows must be written through the repository.
class ExtensionLogTest : public testing::ExtensionRepoTest {
protected:
    // Leaves actor and detail empty; tests that need them call Append themselves.
    void Entry(const std::string& ext, const std::string& kind, int64_t at, const std::string& what) const {
        logs()->Append(ctx_, {ext, kind, at, "", "", what, ""});
    }

    // What of each entry, newest first.
    Lines Whats(const std::string& ext, const std::string& kind, int64_t limit) const {
        Lines out;
        for (const domain::ExtensionLogEntry& e : logs()->Entries(ctx_, ext, kind, limit))
            out.push_back(e.What);
        return out;
    }

    // A successful call of 3 ms. With a key such as "k1" it also carries the hash "h-k1" and an
    // answer; without one both stay empty, because the table refuses an answer that has no key.
    static ExtensionActionRecord Call(const std::string& ext, int64_t at, const std::string& key = "") {
        return {ext,
                "products.update",
                at,
                true,
                "",
                "",
                key,
                key.empty() ? "" : "h-" + key,
                key.empty() ? "" : R"({"ok":true})",
                "",
                3};
    }

    // Action and time of each logged call, newest first.
    Lines Calls(const std::string& ext, int64_t limit = 10) const {
        Lines out;
        for (const domain::ExtensionActionEntry& a : logs()->Actions(ctx_, ext, limit)) {
            // A call at 20 with key k1 reads "20 k1", and one without a key just "20".
            out.push_back(std::to_string(a.At) + (a.IdemKey.empty() ? "" : " " + a.IdemKey));
        }
        return out;
    }
};

// An empty kind means both kinds, and an unknown one finds nothing rather than failing. Limits of
// 0 and -1 both give an empty list.
TEST_F(ExtensionLogTest, EntriesComeNewestFirstByKind) {
    Entry("tags", "audit", 10, "installed");
    Entry("tags", "error", 20, "first");
    Entry("tags", "error", 20, "second");  // same time: the later id first
    Entry("tags", "audit", 30, "enabled");
    Entry("other", "error", 40, "elsewhere");
    logs()->Append(ctx_, {"tags", "audit", 50, "u-1", "Ana", "granted", "Permiso concedido"});

    EXPECT_EQ(Whats("tags", "", 10), (Lines{"granted", "enabled", "second", "first", "installed"}));
    EXPECT_EQ(Whats("tags", "error", 10), (Lines{"second", "first"}));
    EXPECT_EQ(Whats("tags", "", 2), (Lines{"granted", "enabled"}));
    EXPECT_EQ(Whats("tags", "", 0), Lines{});
    EXPECT_EQ(Whats("tags", "", -1), Lines{});
    EXPECT_EQ(Whats("tags", "warning", 10), Lines{});

    const domain::ExtensionLogEntry newest = logs()->Entries(ctx_, "tags", "audit", 1).at(0);
    EXPECT_EQ(newest.ExtensionId + " " + newest.Kind + " " + newest.ActorId + " " + newest.ActorName + " " +
                  newest.Detail,
              "tags audit u-1 Ana Permiso concedido");
    EXPECT_EQ(newest.At, 50);

    // Append checks none of this itself, so the refusals come from the database: an unknown kind,
    // an empty text and an empty extension id.
    EXPECT_TRUE(FailsUnmapped([&] { Entry("tags", "warning", 1, "x"); }));
    EXPECT_TRUE(FailsUnmapped([&] { Entry("tags", "audit", 1, ""); }));
    EXPECT_TRUE(FailsUnmapped([&] { Entry("", "audit", 1, "x"); }));
}

TEST_F(ExtensionLogTest, TrimmingAndPurgingTouchOnlyErrors) {
    for (int i = 1; i <= 5; ++i) Entry("tags", "error", int64_t{i} * 10, "e" + std::to_string(i));
    // Older than every error of this extension, so their survival below shows that the kind
    // decides and not the age.
    Entry("tags", "audit", 1, "a1");
    Entry("tags", "audit", 2, "a2");
    Entry("other", "error", 5, "o1");

    // Keeping 3 of 5 removes the two oldest, e1 and e2.
    EXPECT_EQ(logs()->TrimErrors(ctx_, "tags", 3), 2);
    EXPECT_EQ(Whats("tags", "", 10), (Lines{"e5", "e4", "e3", "a2", "a1"}));
    EXPECT_EQ(logs()->TrimErrors(ctx_, "tags", -1), 3) << "a negative count keeps none";
    EXPECT_EQ(Whats("tags", "", 10), (Lines{"a2", "a1"}));

    Entry("tags", "error", 100, "late");
    // The purge names no extension: o1 at 5 goes, "late" at exactly 100 stays, and so do the audit
    // entries at 1 and 2.
    EXPECT_EQ(logs()->PurgeErrors(ctx_, 100), 1) << "only the other extension's older error";
    EXPECT_EQ(Whats("other", "", 10), Lines{});
    EXPECT_EQ(Whats("tags", "", 10), (Lines{"late", "a2", "a1"})) << "an entry at the cutoff stays";
}

TEST_F(ExtensionLogTest, AKeyIsUsedOncePerExtensionUntilCleared) {
    logs()->AppendAction(ctx_, Call("tags", 10));
    // Equal to the newest row in all that is compared, so it is counted there and no second row
    // appears.
    logs()->AppendAction(ctx_, Call("tags", 10));  // no key: never a conflict
    logs()->AppendAction(ctx_, Call("tags", 20, "k1"));
    logs()->AppendAction(ctx_, Call("other", 20, "k1"));
    // The key is taken within "tags" alone; the call of "other" with the same key went through
    // just above.
    EXPECT_TRUE(Throws([&] { logs()->AppendAction(ctx_, Call("tags", 30, "k1")); }, ErrConflict));
    // Sums the calls instead of counting rows, as both calls without a key share one row.
    EXPECT_EQ(Int("SELECT SUM(calls) FROM extension_action_log WHERE idem_key IS NULL"), 2);

    const domain::ExtensionActionEntry hit = logs()->ActionByKey(ctx_, "tags", "k1");
    EXPECT_EQ(
        hit.ExtensionId + " " + hit.Action + " " + hit.IdemKey + " " + hit.ReqHash + " " + hit.Response.text,
        R"(tags products.update k1 h-k1 {"ok":true})");
    EXPECT_EQ(hit.At, 20);
    EXPECT_TRUE(hit.Ok);
    EXPECT_EQ(hit.DurationMs, 3);
    EXPECT_TRUE(hit.Summary.text.empty());
    EXPECT_TRUE(Throws([&] { logs()->ActionByKey(ctx_, "tags", ""); }, ErrNotFound));
    EXPECT_TRUE(Throws([&] { logs()->ActionByKey(ctx_, "tags", "k2"); }, ErrNotFound));

    EXPECT_EQ(logs()->ClearIdempotency(ctx_, "tags"), 1);
    EXPECT_TRUE(Throws([&] { logs()->ActionByKey(ctx_, "tags", "k1"); }, ErrNotFound));
    // Three calls show as two lines, because the two at 10 were merged.
    EXPECT_EQ(Calls("tags"), (Lines{"20", "10"})) << "the calls stay, without their keys";
    EXPECT_EQ(logs()->ActionByKey(ctx_, "other", "k1").IdemKey, "k1");
    // Succeeds where the same call failed earlier, since clearing freed the key.
    logs()->AppendAction(ctx_, Call("tags", 30, "k1"));
    EXPECT_EQ(Calls("tags", 2), (Lines{"30 k1", "20"}));
    EXPECT_EQ(Calls("tags", 0), Lines{});
    EXPECT_EQ(Calls("tags", -5), Lines{});
}

TEST_F(ExtensionLogTest, CallsArePurgedBeforeTheCutoffAndCheckedOnWrite) {
    ExtensionActionRecord failed = Call("tags", 10);
    failed.Ok = false;
    failed.Code = "not-found";
    failed.Summary = R"({"product":"p1"})";
    logs()->AppendAction(ctx_, failed);
    // Its outcome differs from the failed call before it, so it gets a row of its own.
    logs()->AppendAction(ctx_, Call("tags", 20));
    logs()->AppendAction(ctx_, Call("other", 5));
    // The list is newest first, which makes the last element the failed call at 10.
    const domain::ExtensionActionEntry first = logs()->Actions(ctx_, "tags", 10).back();
    EXPECT_EQ(first.Code + " " + first.Summary.text, R"(not-found {"product":"p1"})");
    // Removes the call at 10 and the one of "other" at 5, while the call at exactly 20 stays.
    EXPECT_EQ(logs()->PurgeActionsBefore(ctx_, 20), 2);
    EXPECT_EQ(Calls("tags"), Lines{"20"});

    // Each record breaks one rule of the table: a failure needs a code, an answer needs a key, a
    // key of 161 characters is too long, and a summary must be JSON. None of them matches the
    // newest row, which matters because a merged call would never reach the insert and its checks.
    ExtensionActionRecord noCode = Call("tags", 1);
    noCode.Ok = false;
    ExtensionActionRecord answerWithoutKey = Call("tags", 1);
    answerWithoutKey.Response = "{}";
    ExtensionActionRecord longKey = Call("tags", 1, std::string(161, 'k'));
    ExtensionActionRecord badSummary = Call("tags", 1);
    badSummary.Summary = "{";
    for (const ExtensionActionRecord* r : {&noCode, &answerWithoutKey, &longKey, &badSummary}) {
        EXPECT_TRUE(FailsUnmapped([&] { logs()->AppendAction(ctx_, *r); })) << r->IdemKey << r->Summary;
    }
}

TEST_F(ExtensionLogTest, ACallRepeatingTheNewestRowCountsIntoIt) {
    ExtensionActionRecord refused = Call("tags", 1000);
    refused.Action = "events.emit";
    refused.Ok = false;
    refused.Code = "event-not-declared";
    EXPECT_GT(logs()->AppendAction(ctx_, refused), 0);
    refused.At = 2000;
    refused.DurationMs = 9;
    // Zero means the call was counted into an existing row and the log did not grow.
    EXPECT_EQ(logs()->AppendAction(ctx_, refused), 0);
    std::vector<domain::ExtensionActionEntry> entries = logs()->Actions(ctx_, "tags", 10);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Calls, 2);
    EXPECT_EQ(entries[0].At, 2000) << "the latest call's time";
    EXPECT_EQ(entries[0].DurationMs, 9);

    // Changes that each make a call differ from `refused` in something the merge compares. The
    // last one moves it by exactly one day.
    const struct {
        const char* differs;
        std::function<void(ExtensionActionRecord&)> change;
    } others[] = {
        {"event", [](ExtensionActionRecord& r) { r.EventId = "ev-1"; }},
        {"summary", [](ExtensionActionRecord& r) { r.Summary = R"({"n":1})"; }},
        {"code", [](ExtensionActionRecord& r) { r.Code = "rate-limited"; }},
        {"result",
         [](ExtensionActionRecord& r) {
             r.Ok = true;
             r.Code.clear();
         }},
        {"action", [](ExtensionActionRecord& r) { r.Action = "storage.set"; }},
        {"UTC day", [](ExtensionActionRecord& r) { r.At += 86'400'000; }},
    };
    int64_t at = 3000;
    for (const auto& c : others) {
        // Starts from `refused` again, so changes do not pile up from case to case. The first
        // append opens a row and the second, being identical, is counted there.
        ExtensionActionRecord r = refused;
        r.At = at++;
        c.change(r);
        EXPECT_GT(logs()->AppendAction(ctx_, r), 0) << "a row of its own: another " << c.differs;
        EXPECT_EQ(logs()->AppendAction(ctx_, r), 0) << "its repeat counts into it: " << c.differs;
    }
    // The first row and six cases make 7 rows, with two calls each 14.
    EXPECT_EQ(Rows("SELECT COUNT(*), SUM(calls) FROM extension_action_log WHERE extension_id = 'tags'"),
              Lines{"7|14"});
}

TEST_F(ExtensionLogTest, CountedCallsGoIntoTheDaysRowOfTheirActionAndOutcome) {
    constexpr int64_t kDay = 86'400'000;
    // An empty code makes a success. Event and summary are filled in so that the stored rows can
    // show whether they were dropped.
    const auto counted = [](int64_t at, const std::string& code, const std::string& event) {
        ExtensionActionRecord r = Call("tags", at);
        r.Action = "products.list";
        r.Ok = code.empty();
        r.Code = code;
        r.EventId = event;
        r.Summary = R"({"background":true})";
        r.CountOnly = true;
        return r;
    };
    // `bytes` sums what the inserting appends return, to be compared with ActionBytesSince at the
    // end.
    int64_t bytes = logs()->AppendAction(ctx_, counted(kDay + 10, "", "ev-1"));
    EXPECT_GT(bytes, 0);
    // Other rows in between do not split the day's row.
    bytes += logs()->AppendAction(ctx_, Call("tags", kDay + 20));
    EXPECT_EQ(logs()->AppendAction(ctx_, counted(kDay + 30, "", "ev-2")), 0);
    EXPECT_EQ(logs()->AppendAction(ctx_, counted(kDay + 40, "", "ev-3")), 0);
    const int64_t denied = logs()->AppendAction(ctx_, counted(kDay + 50, "permission-denied", "ev-4"));
    EXPECT_GT(denied, 0) << "another outcome, another row";
    bytes += denied;
    // The first millisecond of the next day, which lies just outside the window of the day before.
    const int64_t nextDay = logs()->AppendAction(ctx_, counted(2 * kDay, "", "ev-5"));
    EXPECT_GT(nextDay, 0);
    bytes += nextDay;
    // CountOnly is still set, but the key and answer take precedence and the call is stored whole.
    ExtensionActionRecord keyed = counted(2 * kDay + 1, "", "ev-6");
    keyed.IdemKey = "k1";
    keyed.ReqHash = "h";
    keyed.Response = "{}";
    const int64_t whole = logs()->AppendAction(ctx_, keyed);
    EXPECT_GT(whole, 0);
    bytes += whole;

    // The calls at 10, 30 and 40 past the day's start became one row with count 3 and the latest
    // time. Counted rows have lost event and summary; the keyed one kept both.
    EXPECT_EQ(Rows("SELECT at, calls, code, event_id, summary FROM extension_action_log "
                   "WHERE action = 'products.list' ORDER BY at"),
              (Lines{"86400040|3|||", "86400050|1|permission-denied||", "172800000|1|||",
                     R"(172800001|1||ev-6|{"background":true})"}));
    // The rows that keep a key apart from the others.
    const auto since = [&](const std::string& ext, int64_t at) {
        const ActionLogBytes b = logs()->ActionBytesSince(ctx_, ext, at);
        return std::vector<int64_t>{b.Keyed, b.Other};
    };
    EXPECT_EQ(since("tags", 0), (std::vector<int64_t>{whole, bytes - whole}));
    // The start is inclusive: the row at exactly 2 * kDay is counted.
    EXPECT_EQ(since("tags", 2 * kDay), (std::vector<int64_t>{whole, nextDay}));
    EXPECT_EQ(since("other", 0), (std::vector<int64_t>{0, 0}));
}

TEST_F(ExtensionLogTest, AnExtensionKeepsABoundedNumberOfErrorEntriesWithShortDetails) {
    Entry("tags", "audit", 1, "installed");
    Entry("other", "error", 2, "elsewhere");
    const std::string detail(3000, 'd');
    // Five more than the bound, so e1 to e5 are trimmed on the way and e6 is the oldest left.
    for (int64_t i = 1; i <= kExtensionErrorEntries + 5; ++i) {
        logs()->Append(ctx_, {"tags", "error", 10 + i, "", "", "e" + std::to_string(i), detail});
    }
    // The limit has to be at least kExtensionErrorEntries, or the size checked next would be that
    // of the limit.
    const Lines errors = Whats("tags", "error", 1000);
    ASSERT_EQ(errors.size(), static_cast<size_t>(kExtensionErrorEntries));
    EXPECT_EQ(errors.front(), "e" + std::to_string(kExtensionErrorEntries + 5));
    EXPECT_EQ(errors.back(), "e6");
    // Both entries are older than all the trimmed errors, yet stay: trimming looks at one
    // extension and at errors alone.
    EXPECT_EQ(Whats("tags", "audit", 10), Lines{"installed"});
    EXPECT_EQ(Whats("other", "", 10), Lines{"elsewhere"});
    const std::string kept = logs()->Entries(ctx_, "tags", "error", 1).at(0).Detail;
    EXPECT_EQ(kept, std::string(kExtensionLogDetailBytes - 3, 'd') + "...");
}

}  // namespace
}  // namespace qv::store::sqlite

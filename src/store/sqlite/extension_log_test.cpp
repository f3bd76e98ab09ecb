#include "store/sqlite/extension_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/errors.hpp"
#include "store/sqlite/extension_repo_test_util.hpp"

namespace qv::store::sqlite {
namespace {

using testing::FailsUnmapped;
using testing::Lines;
using testing::Throws;

class ExtensionLogTest : public testing::ExtensionRepoTest {
protected:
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
            out.push_back(std::to_string(a.At) + (a.IdemKey.empty() ? "" : " " + a.IdemKey));
        }
        return out;
    }
};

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

    EXPECT_TRUE(FailsUnmapped([&] { Entry("tags", "warning", 1, "x"); }));
    EXPECT_TRUE(FailsUnmapped([&] { Entry("tags", "audit", 1, ""); }));
    EXPECT_TRUE(FailsUnmapped([&] { Entry("", "audit", 1, "x"); }));
}

TEST_F(ExtensionLogTest, TrimmingAndPurgingTouchOnlyErrors) {
    for (int i = 1; i <= 5; ++i) Entry("tags", "error", int64_t{i} * 10, "e" + std::to_string(i));
    Entry("tags", "audit", 1, "a1");
    Entry("tags", "audit", 2, "a2");
    Entry("other", "error", 5, "o1");

    EXPECT_EQ(logs()->TrimErrors(ctx_, "tags", 3), 2);
    EXPECT_EQ(Whats("tags", "", 10), (Lines{"e5", "e4", "e3", "a2", "a1"}));
    EXPECT_EQ(logs()->TrimErrors(ctx_, "tags", -1), 3) << "a negative count keeps none";
    EXPECT_EQ(Whats("tags", "", 10), (Lines{"a2", "a1"}));

    Entry("tags", "error", 100, "late");
    EXPECT_EQ(logs()->PurgeErrors(ctx_, 100), 1) << "only the other extension's older error";
    EXPECT_EQ(Whats("other", "", 10), Lines{});
    EXPECT_EQ(Whats("tags", "", 10), (Lines{"late", "a2", "a1"})) << "an entry at the cutoff stays";
}

TEST_F(ExtensionLogTest, AKeyIsUsedOncePerExtensionUntilCleared) {
    logs()->AppendAction(ctx_, Call("tags", 10));
    logs()->AppendAction(ctx_, Call("tags", 10));  // no key: never a conflict
    logs()->AppendAction(ctx_, Call("tags", 20, "k1"));
    logs()->AppendAction(ctx_, Call("other", 20, "k1"));
    EXPECT_TRUE(Throws([&] { logs()->AppendAction(ctx_, Call("tags", 30, "k1")); }, ErrConflict));
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_action_log WHERE idem_key IS NULL"), 2);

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
    EXPECT_EQ(Calls("tags"), (Lines{"20", "10", "10"})) << "the calls stay, without their keys";
    EXPECT_EQ(logs()->ActionByKey(ctx_, "other", "k1").IdemKey, "k1");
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
    logs()->AppendAction(ctx_, Call("tags", 20));
    logs()->AppendAction(ctx_, Call("other", 5));
    const domain::ExtensionActionEntry first = logs()->Actions(ctx_, "tags", 10).back();
    EXPECT_EQ(first.Code + " " + first.Summary.text, R"(not-found {"product":"p1"})");
    EXPECT_EQ(logs()->PurgeActionsBefore(ctx_, 20), 2);
    EXPECT_EQ(Calls("tags"), Lines{"20"});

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

}  // namespace
}  // namespace qv::store::sqlite

/*
 * Checks the statements of both extension logs, and the column rules of their tables, against the
 * database that MainDBTest provides. The helpers `call` and `entry` build valid rows for the
 * tenant "local", and tests change single fields to reach a rule or another tenant. The action log
 * tests start without rows of their own kind and insert what they need, while ExtensionLogTable
 * fills its log in SetUp, so its expected ids and counts depend on that set. The last test looks
 * at query plans instead of results.
 */
#include "store/sqlite/db/extension_log.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/sqlite/db/statement_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using testing::MainDBTest;

// Builds a successful call that the table accepts. With a key it also gets a request hash made
// from the key and a stored answer; "k-1" gives the hash "h-k-1", which the test of clearing keys
// looks for.
InsertExtensionActionLogParams call(const std::string& id, const std::string& ext, int64_t at,
                                    NullString key = std::nullopt) {
    // The list stops before the last field, so Calls keeps its default of 1.
    InsertExtensionActionLogParams p{id, "local", ext, "products.list", at, true, "", "", key, "", "", "", 0};
    // The answer is set only together with a key, because the table refuses a response that has
    // none.
    if (key) {
        p.ReqHash = "h-" + *key;
        p.Response = R"({"ok":true})";
    }
    return p;
}

class ExtensionActionLogTable : public MainDBTest {
protected:
    // Gives the ids in the order the statement returned them, which is what the order checks
    // compare.
    std::vector<std::string> ids(const std::string& ext, int64_t limit = 100) const {
        std::vector<std::string> out;
        for (const ExtensionActionLog& a : q().ListExtensionActionLog(ctx_, {"local", ext, limit})) {
            out.push_back(a.ID);
        }
        return out;
    }
};

TEST_F(ExtensionActionLogTable, AKeyIsStoredOncePerExtension) {
    // The texts that are set differ from one another, so two columns swapped between insert and
    // scan would break the comparison of the whole row below.
    const InsertExtensionActionLogParams full{"a-1",
                                              "local",
                                              "tags",
                                              "stock.adjust",
                                              10,
                                              true,
                                              "",
                                              "ev-1",
                                              "k-1",
                                              "hash",
                                              R"({"id":"m-1"})",
                                              R"({"changed":1})",
                                              35};
    q().InsertExtensionActionLog(ctx_, full);
    EXPECT_EQ(q().GetExtensionActionByKey(ctx_, {"local", "tags", "k-1"}), full);

    // a-2 is a new id, so the conflict comes from the repeated key.
    EXPECT_TRUE(
        FailsWith([&] { q().InsertExtensionActionLog(ctx_, call("a-2", "tags", 11, "k-1")); }, ErrConflict));
    // The same key under another extension is accepted: keys are unique within an extension, not
    // across them.
    q().InsertExtensionActionLog(ctx_, call("a-3", "alpha", 12, "k-1"));
    // Calls without a key never collide.
    q().InsertExtensionActionLog(ctx_, call("a-4", "tags", 13));
    q().InsertExtensionActionLog(ctx_, call("a-5", "tags", 14));

    EXPECT_EQ(q().GetExtensionActionByKey(ctx_, {"local", "alpha", "k-1"}).ID, "a-3");
    EXPECT_TRUE(FailsWith([&] { q().GetExtensionActionByKey(ctx_, {"local", "tags", "k-2"}); }, ErrNotFound));
    // The key exists under "local" only; the tenant is part of the lookup.
    EXPECT_TRUE(FailsWith([&] { q().GetExtensionActionByKey(ctx_, {"other", "tags", "k-1"}); }, ErrNotFound));
    EXPECT_TRUE(FailsWith(
        [&] {
            // a-4 and a-5 are stored without a key, and still an absent key does not find them, as
            // NULL equals nothing in SQL.
            q().GetExtensionActionByKey(ctx_, {"local", "tags", std::nullopt});
        },
        ErrNotFound));
}

TEST_F(ExtensionActionLogTable, RowsBreakingAColumnRuleFailUnmapped) {
    struct Case {
        const char* name;
        // Breaks one rule of a row that is valid before the change.
        std::function<void(InsertExtensionActionLogParams&)> spoil;
    };
    // Two cases work through what `call` has set: clearing Ok leaves the empty code behind, and
    // clearing the key leaves the response behind.
    const Case cases[] = {
        {"empty extension", [](auto& p) { p.ExtensionID = ""; }},
        {"empty action", [](auto& p) { p.Action = ""; }},
        {"failure without a code", [](auto& p) { p.Ok = false; }},
        {"empty key", [](auto& p) { p.IdemKey = ""; }},
        {"key of 161 characters", [](auto& p) { p.IdemKey = std::string(161, 'k'); }},
        {"response not JSON", [](auto& p) { p.Response = "{"; }},
        {"summary not JSON", [](auto& p) { p.Summary = "nope"; }},
        {"response without a key", [](auto& p) { p.IdemKey = std::nullopt; }},
        {"negative duration", [](auto& p) { p.DurationMs = -1; }},
    };
    for (const Case& c : cases) {
        // A fresh row each time, so one case does not carry over into the next. The id can be the
        // same throughout because none of these rows is stored.
        InsertExtensionActionLogParams p = call("a-1", "tags", 1, "k");
        c.spoil(p);
        EXPECT_TRUE(FailsUnmapped([&] { q().InsertExtensionActionLog(ctx_, p); })) << c.name;
    }
    // The counterpart that has to pass: a key of 160 characters is the longest accepted, as 161 is
    // refused above, and a failure with a code is fine. The id a-1 is still free here, which also
    // shows that no spoiled row got in.
    InsertExtensionActionLogParams failed = call("a-1", "tags", 1, std::string(160, 'k'));
    failed.Ok = false;
    failed.Code = "not-found";
    q().InsertExtensionActionLog(ctx_, failed);
}

TEST_F(ExtensionActionLogTable, ListIsNewestFirstWithinTheExtension) {
    q().InsertExtensionActionLog(ctx_, call("a-1", "tags", 10));
    q().InsertExtensionActionLog(ctx_, call("a-3", "tags", 20));
    // Written after a-3 with the same time, yet listed after it: ties go by id, descending, and
    // not by the order of writing.
    q().InsertExtensionActionLog(ctx_, call("a-2", "tags", 20));
    q().InsertExtensionActionLog(ctx_, call("a-4", "alpha", 30));
    // At 40 this row would lead the list if the tenant were not part of the condition.
    InsertExtensionActionLogParams elsewhere = call("a-5", "tags", 40);
    elsewhere.TenantID = "other";
    q().InsertExtensionActionLog(ctx_, elsewhere);

    EXPECT_EQ(ids("tags"), (std::vector<std::string>{"a-3", "a-2", "a-1"}));
    // The limit applies after sorting, so the oldest call is the one left out.
    EXPECT_EQ(ids("tags", 2), (std::vector<std::string>{"a-3", "a-2"}));
    EXPECT_TRUE(ids("absent").empty());
}

TEST_F(ExtensionActionLogTable, ClearingKeysKeepsTheHistory) {
    q().InsertExtensionActionLog(ctx_, call("a-1", "tags", 10, "k-1"));
    q().InsertExtensionActionLog(ctx_, call("a-2", "tags", 20, "k-2"));
    q().InsertExtensionActionLog(ctx_, call("a-3", "tags", 30));
    // Has the same key as a-1 but belongs to another extension, so it must survive the clearing.
    q().InsertExtensionActionLog(ctx_, call("a-4", "alpha", 40, "k-1"));

    // Three rows belong to "tags", but a-3 never had a key and is not counted. The second run
    // finds no key left.
    EXPECT_EQ(q().ClearExtensionIdempotency(ctx_, {"local", "tags"}), 2);
    EXPECT_EQ(q().ClearExtensionIdempotency(ctx_, {"local", "tags"}), 0);
    EXPECT_TRUE(FailsWith([&] { q().GetExtensionActionByKey(ctx_, {"local", "tags", "k-1"}); }, ErrNotFound));
    // Each row is printed with "|" between its columns, and the second column is 1 where the key
    // is NULL. The cleared rows lose key and response but keep their request hash; a-4 is
    // unchanged.
    EXPECT_EQ(
        Rows("SELECT id, idem_key IS NULL, response, req_hash FROM extension_action_log ORDER BY id"),
        (std::vector<std::string>{"a-1|1||h-k-1", "a-2|1||h-k-2", "a-3|1||", R"(a-4|0|{"ok":true}|h-k-1)"}));
    EXPECT_EQ(ids("tags"), (std::vector<std::string>{"a-3", "a-2", "a-1"}));

    // A forgotten key may be used again.
    q().InsertExtensionActionLog(ctx_, call("a-5", "tags", 50, "k-1"));
    // The lookup gives the new row, not a-1, which had this key before.
    EXPECT_EQ(q().GetExtensionActionByKey(ctx_, {"local", "tags", "k-1"}).ID, "a-5");
}

TEST_F(ExtensionActionLogTable, PurgeDeletesStrictlyOlderCallsOfEveryExtension) {
    q().InsertExtensionActionLog(ctx_, call("a-1", "tags", 10));
    q().InsertExtensionActionLog(ctx_, call("a-2", "alpha", 19));
    q().InsertExtensionActionLog(ctx_, call("a-3", "tags", 20));
    InsertExtensionActionLogParams elsewhere = call("a-4", "tags", 5);
    elsewhere.TenantID = "other";
    q().InsertExtensionActionLog(ctx_, elsewhere);

    // The calls at 10 and 19 go, across both extensions. a-3 lies exactly at the cut-off and
    // stays, and a-4 is older but belongs to another tenant.
    EXPECT_EQ(q().PurgeExtensionActionLogBefore(ctx_, {"local", 20}), 2);
    EXPECT_EQ(Rows("SELECT id FROM extension_action_log ORDER BY id"),
              (std::vector<std::string>{"a-3", "a-4"}));
}

// Fills `What` according to the kind, since the table refuses an entry where it is empty.
InsertExtensionLogParams entry(const std::string& id, const std::string& ext, const std::string& kind,
                               int64_t at) {
    return {id, "local", ext, kind, at, "", "", kind == "audit" ? "installed" : "function-failed", ""};
}

// "tags" with five error entries (e-1 oldest) and two audit entries,
// "alpha" with one of each.
class ExtensionLogTable : public MainDBTest {
protected:
    void SetUp() override {
        MainDBTest::SetUp();
        for (int i = 1; i <= 5; ++i) {
            // Times run from 10 for e-1 to 50 for e-5.
            q().InsertExtensionLog(ctx_, entry("e-" + std::to_string(i), "tags", "error", int64_t{10} * i));
        }
        q().InsertExtensionLog(ctx_, entry("u-1", "tags", "audit", 1));
        // 35 lies between e-3 and e-4, so a list of both kinds has to mix them by time.
        q().InsertExtensionLog(ctx_, entry("u-2", "tags", "audit", 35));
        q().InsertExtensionLog(ctx_, entry("x-1", "alpha", "error", 1));
        q().InsertExtensionLog(ctx_, entry("x-2", "alpha", "audit", 1));
    }

    // An empty kind lists errors and audit entries together.
    std::vector<std::string> ids(const std::string& ext, const std::string& kind, int64_t limit = 100) const {
        std::vector<std::string> out;
        for (const ExtensionLog& l : q().ListExtensionLog(ctx_, {"local", ext, kind, limit}))
            out.push_back(l.ID);
        return out;
    }
};

TEST_F(ExtensionLogTable, InsertStoresEveryColumnAndChecksKindAndWhat) {
    // Stored under "other", where SetUp writes nothing, so the list below holds this entry alone.
    const InsertExtensionLogParams full{
        "l-1", "other", "tags", "audit", 7, "u-9", "Ana", "permission-granted", "host api.example.com"};
    q().InsertExtensionLog(ctx_, full);
    EXPECT_EQ(q().ListExtensionLog(ctx_, {"other", "tags", "", 10}), std::vector<ExtensionLog>{full});

    // An unknown kind, an empty extension and an empty `What` are each refused by a column rule.
    // The id l-2 can be used three times because none of the three is stored.
    EXPECT_TRUE(FailsUnmapped([&] { q().InsertExtensionLog(ctx_, entry("l-2", "tags", "debug", 1)); }));
    EXPECT_TRUE(FailsUnmapped([&] { q().InsertExtensionLog(ctx_, entry("l-2", "", "audit", 1)); }));
    InsertExtensionLogParams noWhat = entry("l-2", "tags", "audit", 1);
    noWhat.What = "";
    EXPECT_TRUE(FailsUnmapped([&] { q().InsertExtensionLog(ctx_, noWhat); }));
    // Repeating an id is a conflict, unlike the broken column rules above, which fail unmapped.
    EXPECT_TRUE(FailsWith([&] { q().InsertExtensionLog(ctx_, full); }, ErrConflict));
}

TEST_F(ExtensionLogTable, ListFiltersByKindOnlyWhenOneIsGiven) {
    // By time this is 50, 40, 35, 30, 20, 10 and 1.
    EXPECT_EQ(ids("tags", ""), (std::vector<std::string>{"e-5", "e-4", "u-2", "e-3", "e-2", "e-1", "u-1"}));
    EXPECT_EQ(ids("tags", "audit"), (std::vector<std::string>{"u-2", "u-1"}));
    EXPECT_EQ(ids("tags", "error", 2), (std::vector<std::string>{"e-5", "e-4"}));
    EXPECT_TRUE(ids("absent", "").empty());

    // Entries of one millisecond come out by id, descending.
    q().InsertExtensionLog(ctx_, entry("e-0", "alpha", "error", 1));
    // All three entries are at 1. e-0 was written last and still comes last, so the id decides and
    // not the order of writing.
    EXPECT_EQ(ids("alpha", ""), (std::vector<std::string>{"x-2", "x-1", "e-0"}));
}

TEST_F(ExtensionLogTable, PurgeNeverTouchesTheAuditTrail) {
    EXPECT_EQ(q().PurgeExtensionErrorLogBefore(ctx_, {"local", 30}), 3);  // e-1, e-2 and alpha's x-1
    // The first purge left e-3, which is exactly at 30, with e-4 and e-5; these three go now.
    EXPECT_EQ(q().PurgeExtensionErrorLogBefore(ctx_, {"local", 1000}), 3);
    EXPECT_EQ(q().PurgeExtensionErrorLogBefore(ctx_, {"other", 1000}), 0);
    EXPECT_EQ(Rows("SELECT id FROM extension_log ORDER BY id"),
              (std::vector<std::string>{"u-1", "u-2", "x-2"}));
}

TEST_F(ExtensionLogTable, TrimKeepsTheNewestErrorEntriesOfOneExtension) {
    // Five error entries less the three kept makes two deleted, e-1 and e-2. The audit entries do
    // not count towards the three.
    EXPECT_EQ(q().TrimExtensionErrorLog(ctx_, {"local", "tags", 3}), 2);
    EXPECT_EQ(ids("tags", "error"), (std::vector<std::string>{"e-5", "e-4", "e-3"}));
    EXPECT_EQ(q().TrimExtensionErrorLog(ctx_, {"local", "tags", 3}), 0);
    // A negative count is no limit to SQLite: nothing goes.
    EXPECT_EQ(q().TrimExtensionErrorLog(ctx_, {"local", "tags", -1}), 0);

    // Keeping 0 removes the three error entries that are left. The audit entries of "tags" stay,
    // and so does the error entry of "alpha".
    EXPECT_EQ(q().TrimExtensionErrorLog(ctx_, {"local", "tags", 0}), 3);
    EXPECT_EQ(ids("tags", ""), (std::vector<std::string>{"u-2", "u-1"}));
    EXPECT_EQ(ids("alpha", ""), (std::vector<std::string>{"x-2", "x-1"}));
}

TEST_F(ExtensionLogTable, TrimBreaksTiesById) {
    q().InsertExtensionLog(ctx_, entry("e-6", "tags", "error", 50));  // the same millisecond as e-5
    // Six error entries, one kept. e-5 and e-6 share the time 50, and the higher id wins.
    EXPECT_EQ(q().TrimExtensionErrorLog(ctx_, {"local", "tags", 1}), 5);
    EXPECT_EQ(ids("tags", "error"), (std::vector<std::string>{"e-6"}));
}

TEST_F(ExtensionLogTable, ReadsAndPurgesUseTheLogIndexes) {
    // The lookup by key fails with ErrNotFound when there is no row, so the first case below needs
    // this one to return.
    q().InsertExtensionActionLog(ctx_, call("a-1", "tags", 1, "k"));
    struct Case {
        const char* name;
        std::function<void(const Queries&)> run;
        // The text expected in the plan. The columns in brackets are those the search is narrowed
        // by, so a change that still uses the index but with fewer columns is noticed too.
        const char* index;
    };
    const Case cases[] = {
        {"action by key",
         [&](const Queries& s) {
             s.GetExtensionActionByKey(ctx_, {"local", "tags", "k"});
         },
         "INDEX extension_action_log_idem (tenant_id=? AND extension_id=? AND idem_key=?)"},
        {"action list",
         [&](const Queries& s) {
             s.ListExtensionActionLog(ctx_, {"local", "tags", 10});
         },
         "INDEX extension_action_log_ext (tenant_id=? AND extension_id=?)"},
        {"action purge",
         [&](const Queries& s) {
             s.PurgeExtensionActionLogBefore(ctx_, {"local", 10});
         },
         "INDEX extension_action_log_at (tenant_id=? AND at<?)"},
        {"day's row of an action",
         [&](const Queries& s) {
             // The statement asks for `at >= ?`, but SQLite writes a lower bound as `at>?` in its
             // plans.
             s.FindExtensionActionTally(ctx_, {"local", "tags", 0, 10, "products.list", true, ""});
         },
         "INDEX extension_action_log_ext (tenant_id=? AND extension_id=? AND at>? AND at<?)"},
        {"action bytes of a day",
         [&](const Queries& s) {
             // RowBytes is left at 0 because only the plan matters here, not the sums.
             s.ExtensionActionBytesSince(ctx_, {"local", "tags", 0});
         },
         "INDEX extension_action_log_ext (tenant_id=? AND extension_id=? AND at>?)"},
        {"log list",
         [&](const Queries& s) {
             s.ListExtensionLog(ctx_, {"local", "tags", "", 10});
         },
         "INDEX extension_log_ext (tenant_id=? AND extension_id=?)"},
        {"error purge",
         [&](const Queries& s) {
             // The kind is a literal in this statement, and the plan shows it as `kind=?` all the
             // same.
             s.PurgeExtensionErrorLogBefore(ctx_, {"local", 10});
         },
         "INDEX extension_log_kind (tenant_id=? AND kind=? AND at<?)"},
    };
    for (const Case& c : cases) {
        std::string plan = PlanOf(c.run);
        // The whole plan is printed on failure, to show which index was chosen instead.
        EXPECT_NE(plan.find(c.index), std::string::npos) << c.name << "\n" << plan;
    }
}

}  // namespace
}  // namespace qv::store::sqlite::db

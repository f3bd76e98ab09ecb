/*
 * Runs the extension source statements against a migrated SQLite database and checks how a
 * source's row changes as it is opened, leased, fed with messages, reopened, closed and deleted.
 * The first fixture starts each test from one leased row at revision 1, and the small numbers in
 * the calls are times measured against that lease. Reopening raises the revision, while message,
 * drop, error and close writes repeat the revision they belong to, which is how reports for an old
 * configuration are told apart. The second fixture covers the count of source events that wait in
 * the event outbox beyond an extension's delivery cursor.
 */
#include "store/sqlite/db/sources.hpp"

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

// Reopening keeps the resume point only when the address is unchanged, so tests that need it kept
// pass this same constant again.
const std::string kURL = "https://feed.example.com/events";

// The source "feed" of "tags", opened at 100 (revision 1) and leased to "a"
// until 1000.
class ExtensionSourcesTable : public MainDBTest {
protected:
    // The order matters: a source needs its extension's row because of the foreign key, and a
    // claim needs the source's row.
    void SetUp() override {
        MainDBTest::SetUp();
        install("local", "tags");
        ASSERT_EQ(put("feed", kURL, 100), 1);
        // The fields are the owner, the new lease end, the source's key and the current time: "a"
        // asks at 0 for a lease until 1000.
        ASSERT_EQ(q().ClaimExtensionSource(ctx_, {"a", 1000, "local", "tags", "feed", 0}), 1);
    }

    void install(const std::string& tenant, const std::string& id) const {
        q().CreateExtension(
            ctx_, {tenant, id, "Ext", "1.0.0", 1, "", "{}", std::string(64, 'a'), true, 1, 1, "", "", false});
    }

    // Opens a source of "tags", or reopens it when the key exists, and returns the resulting
    // revision: 1 the first time, 2 after the next call. Leaving out the headers on a reopening
    // writes "{}" over the stored ones.
    int64_t put(const std::string& source, const std::string& url, int64_t at,
                const std::string& headers = "{}") const {
        // The time is passed for both timestamps, but a reopening moves only the updated one; the
        // created one stays at the first opening.
        return q().PutExtensionSource(ctx_, {"local", "tags", source, url, headers, at, at});
    }

    ExtensionSource row() const { return q().GetExtensionSource(ctx_, {"local", "tags", "feed"}); }

    // Returns the number of rows changed: 1 when owner and revision match the row, 0 when the
    // message is refused. A refusal doesn't throw.
    int64_t message(const std::string& eventID, int64_t at, const std::string& owner,
                    int64_t revision) const {
        return q().RecordExtensionSourceMessage(ctx_,
                                                {eventID, at, "local", "tags", "feed", owner, revision});
    }
};

TEST_F(ExtensionSourcesTable, OpeningTakesEveryDefault) {
    // Comparing the whole row also catches a column that is set when it should have kept its
    // default.
    EXPECT_EQ(row(), (ExtensionSource{"local", "tags", "feed", kURL, "{}", 1, "", 0, 0, 0, "", 0, "", "a",
                                      1000, 100, 100}));

    EXPECT_TRUE(FailsWith([&] { q().GetExtensionSource(ctx_, {"local", "tags", "absent"}); }, ErrNotFound));
    // The same extension and source under another tenant count as absent.
    EXPECT_TRUE(FailsWith([&] { q().GetExtensionSource(ctx_, {"other", "tags", "feed"}); }, ErrNotFound));
    EXPECT_TRUE(FailsWith(
        [&] {
            q().PutExtensionSource(ctx_, {"local", "absent", "feed", kURL, "{}", 1, 1});
        },
        ErrForeignKeyViolation));

    struct Case {
        const char* name;
        std::string source;
        std::string url;
        std::string headers;
    };
    // Each case spoils one field and keeps the others valid, so a failure can only come from the
    // field it names.
    const Case cases[] = {
        {"upper-case source", "Feed", kURL, "{}"},
        {"empty source", "", kURL, "{}"},
        {"source of 33 characters", std::string(33, 's'), kURL, "{}"},
        {"empty url", "news", "", "{}"},
        {"url of 2049 characters", "news", std::string(2049, 'u'), "{}"},
        {"headers not JSON", "news", kURL, "{"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(FailsUnmapped([&] { put(c.source, c.url, 1, c.headers); })) << c.name;
    }
    // The longest accepted values, one character below the two refused lengths above, fix the
    // limits from both sides.
    EXPECT_EQ(put(std::string(32, 's'), std::string(2048, 'u'), 1), 1);
}

// The first reopening changes only the headers and keeps "m-1"; the second changes the address and
// clears it, because an event id means nothing to another stream. Counters, last message time and
// lease survive both.
TEST_F(ExtensionSourcesTable, ReopeningKeepsTheResumePointOnlyAtTheSameAddress) {
    // The message and the drop come before any reopening, since they carry revision 1.
    ASSERT_EQ(message("m-1", 150, "a", 1), 1);
    q().RecordExtensionSourceDropped(ctx_, {"local", "tags", "feed", 1});

    EXPECT_EQ(put("feed", kURL, 200, R"({"Authorization":"Bearer x"})"), 2);
    ExtensionSource s = row();
    EXPECT_EQ(s.LastEventID, "m-1");
    EXPECT_EQ(s.Headers, R"({"Authorization":"Bearer x"})");
    EXPECT_EQ(s.UpdatedAt, 200);

    EXPECT_EQ(put("feed", "https://other.example.com/", 300), 3);
    EXPECT_EQ(row(), (ExtensionSource{"local", "tags", "feed", "https://other.example.com/", "{}", 3, "", 150,
                                      1, 1, "", 0, "", "a", 1000, 100, 300}));
}

TEST_F(ExtensionSourcesTable, ReopeningClearsAFinalCloseAndKeepsTheLease) {
    q().SetExtensionSourceError(ctx_, {"boom", 120, "local", "tags", "feed", 1});
    // "b" takes over at 1000, when the first lease ends, so the lease checked below can't be
    // mistaken for the one from SetUp.
    ASSERT_EQ(q().ClaimExtensionSource(ctx_, {"b", 2000, "local", "tags", "feed", 1000}), 1);
    // Set by plain SQL because CloseExtensionSource would also free the lease, and this test needs
    // a closed source that is still leased.
    Exec("UPDATE extension_sources SET closed_reason = 'unauthorized'");

    EXPECT_EQ(put("feed", kURL, 200), 2);
    const ExtensionSource s = row();
    EXPECT_EQ(s.ClosedReason, "");
    EXPECT_EQ(s.LastError, "");
    EXPECT_EQ(s.LastErrorAt, 0);
    EXPECT_EQ(s.LeaseOwner, "b");
    EXPECT_EQ(s.LeaseUntil, 2000);
}

TEST_F(ExtensionSourcesTable, ListAndCountsStayWithinTheTenant) {
    install("local", "alpha");
    // The other tenant gets the same extension and source names, so a statement that forgot its
    // tenant filter would show up in the list and the counts.
    install("other", "tags");
    q().PutExtensionSource(ctx_, {"local", "alpha", "zz", kURL, "{}", 1, 1});
    put("audit", kURL, 1);
    q().PutExtensionSource(ctx_, {"other", "tags", "feed", kURL, "{}", 1, 1});

    std::vector<std::string> keys;
    for (const ExtensionSource& s : q().ListExtensionSources(ctx_, "local"))
        keys.push_back(s.ExtensionID + "/" + s.Source);
    // Sorted by extension first and source second: "zz" of "alpha" precedes "audit" of "tags". The
    // rows were inserted in another order.
    EXPECT_EQ(keys, (std::vector<std::string>{"alpha/zz", "tags/audit", "tags/feed"}));
    EXPECT_TRUE(q().ListExtensionSources(ctx_, "nobody").empty());

    EXPECT_EQ(q().CountExtensionSources(ctx_, "local"), 3);
    EXPECT_EQ(q().CountExtensionSources(ctx_, "nobody"), 0);
    EXPECT_EQ(q().CountExtensionSourcesOf(ctx_, {"local", "tags"}), 2);
    EXPECT_EQ(q().CountExtensionSourcesOf(ctx_, {"local", "absent"}), 0);

    // A delete that matches nothing, through a wrong tenant or a repeat, reports 0 and isn't an
    // error.
    EXPECT_EQ(q().DeleteExtensionSource(ctx_, {"other", "alpha", "zz"}), 0);
    EXPECT_EQ(q().DeleteExtensionSource(ctx_, {"local", "alpha", "zz"}), 1);
    EXPECT_EQ(q().DeleteExtensionSource(ctx_, {"local", "alpha", "zz"}), 0);
    EXPECT_EQ(q().CountExtensionSources(ctx_, "local"), 2);
}

TEST_F(ExtensionSourcesTable, TheLeaseEndsAtItsOwnMillisecond) {
    // Another owner: refused before lease_until, taken at it.
    EXPECT_EQ(q().ClaimExtensionSource(ctx_, {"b", 2000, "local", "tags", "feed", 999}), 0);
    // The holder renews only strictly before lease_until.
    EXPECT_EQ(q().RenewExtensionSource(ctx_, {1000, "local", "tags", "feed", "b", 999}), 0);
    // The renewal at 999 asks for the end it already has and still counts as one changed row.
    EXPECT_EQ(q().RenewExtensionSource(ctx_, {1000, "local", "tags", "feed", "a", 999}), 1);
    EXPECT_EQ(q().RenewExtensionSource(ctx_, {1500, "local", "tags", "feed", "a", 1000}), 0);
    EXPECT_EQ(row().LeaseUntil, 1000);

    EXPECT_EQ(q().ClaimExtensionSource(ctx_, {"b", 2000, "local", "tags", "feed", 1000}), 1);
    ExtensionSource s = row();
    EXPECT_EQ(s.LeaseOwner, "b");
    EXPECT_EQ(s.LeaseUntil, 2000);

    // The holder may claim again, even for a shorter time.
    EXPECT_EQ(q().ClaimExtensionSource(ctx_, {"b", 1500, "local", "tags", "feed", 1200}), 1);
    EXPECT_EQ(row().LeaseUntil, 1500);
    // Under another tenant there is no such row, so even the current holder's name gets 0.
    EXPECT_EQ(q().ClaimExtensionSource(ctx_, {"b", 1500, "other", "tags", "feed", 0}), 0);
}

TEST_F(ExtensionSourcesTable, ReleaseFreesOnlyTheHoldersLease) {
    // A release by someone else passes silently, so only the row shows that nothing happened.
    q().ReleaseExtensionSource(ctx_, {"local", "tags", "feed", "b"});
    EXPECT_EQ(row().LeaseOwner, "a");
    q().ReleaseExtensionSource(ctx_, {"local", "tags", "feed", "a"});
    ExtensionSource s = row();
    EXPECT_EQ(s.LeaseOwner, "");
    EXPECT_EQ(s.LeaseUntil, 0);
    // The claim at 5 works long before 1000, the end of the lease just released.
    EXPECT_EQ(q().ClaimExtensionSource(ctx_, {"b", 10, "local", "tags", "feed", 5}), 1);
}

TEST_F(ExtensionSourcesTable, AMessageNeedsTheLeaseAndTheCurrentRevision) {
    // The lease stays with "a" while the revision becomes 2, so the next two messages fail for one
    // reason each: the first for its revision, the second for its owner.
    ASSERT_EQ(put("feed", kURL, 200), 2);
    EXPECT_EQ(message("m-1", 300, "a", 1), 0);
    EXPECT_EQ(message("m-1", 300, "b", 2), 0);
    EXPECT_EQ(row().Received, 0);

    EXPECT_EQ(message("m-1", 300, "a", 2), 1);
    EXPECT_EQ(message("m-2", 310, "a", 2), 1);
    ExtensionSource s = row();
    EXPECT_EQ(s.LastEventID, "m-2");
    EXPECT_EQ(s.LastMessageAt, 310);
    EXPECT_EQ(s.Received, 2);
}

TEST_F(ExtensionSourcesTable, DropsAndErrorsNeedOnlyTheCurrentRevision) {
    // Another worker, without the lease.
    q().RecordExtensionSourceDropped(ctx_, {"local", "tags", "feed", 1});
    q().SetExtensionSourceError(ctx_, {"stream reset", 150, "local", "tags", "feed", 1});
    ExtensionSource s = row();
    EXPECT_EQ(s.Dropped, 1);
    EXPECT_EQ(s.LastError, "stream reset");
    EXPECT_EQ(s.LastErrorAt, 150);

    // After a reopening the old configuration's reports are lost.
    ASSERT_EQ(put("feed", kURL, 200), 2);
    q().RecordExtensionSourceDropped(ctx_, {"local", "tags", "feed", 1});
    q().SetExtensionSourceError(ctx_, {"late", 250, "local", "tags", "feed", 1});
    s = row();
    // The count survives the reopening at 1 and the late drop adds nothing, while the error was
    // cleared and isn't set again.
    EXPECT_EQ(s.Dropped, 1);
    EXPECT_EQ(s.LastError, "");
    EXPECT_EQ(s.LastErrorAt, 0);
}

TEST_F(ExtensionSourcesTable, CloseStoresTheReasonAndFreesTheLease) {
    EXPECT_EQ(q().CloseExtensionSource(ctx_, {"unauthorized", "401", 400, "local", "tags", "feed", "a", 1}),
              1);
    ExtensionSource s = row();
    EXPECT_EQ(s.ClosedReason, "unauthorized");
    EXPECT_EQ(s.LastError, "401");
    EXPECT_EQ(s.LastErrorAt, 400);
    EXPECT_EQ(s.LeaseOwner, "");
    EXPECT_EQ(s.LeaseUntil, 0);
    // A closed reason doesn't block a claim; the claim only looks for a free lease here, and the
    // reason has to be read from the row.
    EXPECT_EQ(q().ClaimExtensionSource(ctx_, {"b", 2000, "local", "tags", "feed", 401}), 1);
}

// The holder's writes repeat its owner and revision: a worker that lost the
// lease, or runs a configuration since reopened, changes nothing.
TEST_F(ExtensionSourcesTable, AStaleWorkerChangesNothing) {
    // After these two steps only owner "b" with revision 2 may write, and each case below breaks
    // that pair in a different way.
    ASSERT_EQ(q().ClaimExtensionSource(ctx_, {"b", 3000, "local", "tags", "feed", 1000}), 1);
    ASSERT_EQ(put("feed", kURL, 1100), 2);
    const ExtensionSource before = row();

    struct Case {
        const char* name;
        std::string owner;
        int64_t revision;
    };
    const Case cases[] = {{"lost lease", "a", 2}, {"old revision", "b", 1}, {"both", "a", 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(message("m-9", 1200, c.owner, c.revision), 0) << c.name;
        EXPECT_EQ(q().CloseExtensionSource(
                      ctx_, {"redirect", "302", 1200, "local", "tags", "feed", c.owner, c.revision}),
                  0)
            << c.name;
        EXPECT_EQ(row(), before) << c.name;
    }
    // Renewing and releasing carry an owner but no revision, so only the lost lease can be tried
    // on them.
    EXPECT_EQ(q().RenewExtensionSource(ctx_, {5000, "local", "tags", "feed", "a", 1200}), 0);
    q().ReleaseExtensionSource(ctx_, {"local", "tags", "feed", "a"});
    EXPECT_EQ(row(), before);
}

TEST_F(ExtensionSourcesTable, UninstallingDeletesTheSources) {
    ASSERT_EQ(q().DeleteExtension(ctx_, {"local", "tags"}), 1);
    EXPECT_EQ(q().CountExtensionSources(ctx_, "local"), 0);
}

// Installs two extensions where one id is the beginning of the other, to catch a match on the
// type's prefix that runs past the id.
class PendingSourceEvents : public MainDBTest {
protected:
    void SetUp() override {
        MainDBTest::SetUp();
        for (const char* id : {"ab", "abc"}) {
            q().CreateExtension(ctx_, {"local", id, "Ext", "1.0.0", 1, "", "{}", std::string(64, 'a'), true,
                                       1, 1, "", "", false});
        }
    }

    // Appends an event and returns its sequence number.
    int64_t emit(const std::string& tenant, const std::string& type) {
        ++n_;
        return q().EmitEvent(ctx_, {"ev-" + std::to_string(n_), tenant, 1, type, "{}", n_, std::nullopt, 0});
    }

    // The closing colon belongs to the prefix: "source:ab" alone would also match
    // "source:abc:feed".
    int64_t pending(const std::string& ext) const {
        return q().CountPendingSourceEvents(ctx_, {ext, "local", "source:" + ext + ":"});
    }

    int n_ = 0;
};

TEST_F(PendingSourceEvents, CountsOnlyTheExtensionsOwnSourceEventsBeyondItsCursor) {
    const int64_t seen = emit("local", "source:ab:feed");
    emit("local", "source:ab:feed");
    emit("local", "source:ab:news");
    emit("local", "source:abc:feed");
    emit("local", "sale.created");
    emit("local", "SOURCE:ab:feed");
    emit("other", "source:ab:feed");

    // Without a cursor nothing is pending.
    EXPECT_EQ(pending("ab"), 0);

    // The cursor stands on the first event, which therefore counts as seen; of the later ones only
    // the second feed event and the news event belong to "ab". The upper-case type shows that the
    // match respects case.
    q().CreateExtensionDelivery(ctx_, {"local", "ab", seen, 1});
    q().CreateExtensionDelivery(ctx_, {"local", "abc", 0, 1});
    EXPECT_EQ(pending("ab"), 2);
    EXPECT_EQ(pending("abc"), 1);
    // The other tenant has a matching event but no cursor for "ab", so the count is 0.
    EXPECT_EQ(q().CountPendingSourceEvents(ctx_, {"ab", "other", "source:ab:"}), 0);
}

TEST_F(PendingSourceEvents, WalksTheOutboxBySequenceFromTheCursor) {
    std::string plan = PlanOf([&](const Queries& s) {
        s.CountPendingSourceEvents(ctx_, {"ab", "local", "source:ab:"});
    });
    // Both terms must be in the plan: with tenant_id alone SQLite would read the tenant's whole
    // outbox for each count.
    EXPECT_NE(plan.find("INDEX event_outbox_tenant_seq (tenant_id=? AND seq>?)"), std::string::npos) << plan;
}

}  // namespace
}  // namespace qv::store::sqlite::db

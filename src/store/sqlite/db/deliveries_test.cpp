/*
 * Runs the delivery statements against a database prepared by the fixture and checks both the row
 * count returned and the row left behind. Each test starts from the same leased row, so the times
 * and cursors in it are chosen around 1000 and 5. The boundaries matter most: equal against
 * smaller cursors, the lease's last millisecond against the next, and the holder against another
 * owner. Parameters are given as positional lists, so their order follows the fields of the
 * parameter structs.
 */
#include "store/sqlite/db/deliveries.hpp"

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

// The delivery row of "tags" at cursor 5, with the lease of "a" until 1000.
class ExtensionDeliveriesTable : public MainDBTest {
protected:
    void SetUp() override {
        MainDBTest::SetUp();
        // The extension must exist before its delivery row, which refers to it by foreign key.
        install("local", "tags");
        q().CreateExtensionDelivery(ctx_, {"local", "tags", 5, 100});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // the lease.
        ASSERT_EQ(q().ClaimExtensionLease(ctx_, {"a", 1000, "local", "tags", 0}), 1);
    }

    void install(const std::string& tenant, const std::string& id) const {
        q().CreateExtension(
            ctx_, {tenant, id, "Ext", "1.0.0", 1, "", "{}", std::string(64, 'a'), true, 1, 1, "", "", false});
    }

    ExtensionDelivery row() const { return q().GetExtensionDelivery(ctx_, {"local", "tags"}); }

    // Failures and a back-off, as a failed delivery leaves them.
    void failOnce() const {
        // The cursor stays at 5 while failures become 3 and the next attempt 900. A failed ASSERT
        // leaves only this helper; the calling test goes on.
        ASSERT_EQ(
            q().FailExtensionDelivery(ctx_, {5, 3, 900, "active", "timeout", 150, "local", "tags", "a"}), 1);
    }
};

TEST_F(ExtensionDeliveriesTable, CreateTakesEveryDefaultButTheCursor) {
    install("local", "alpha");
    q().CreateExtensionDelivery(ctx_, {"local", "alpha", 7, 50});
    // Comparing the whole row makes a change to any default show up here.
    EXPECT_EQ(q().GetExtensionDelivery(ctx_, {"local", "alpha"}),
              (ExtensionDelivery{"local", "alpha", 7, "active", 0, 0, "", 0, 0, "", 0, 50}));

    std::vector<std::string> ids;
    for (const ExtensionDelivery& d : q().ListExtensionDeliveries(ctx_, "local"))
        ids.push_back(d.ExtensionID);
    // "alpha" was created after "tags", so this order comes from the sorting and not from
    // insertion.
    EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "tags"}));
    EXPECT_TRUE(q().ListExtensionDeliveries(ctx_, "other").empty());

    EXPECT_TRUE(FailsWith([&] { q().CreateExtensionDelivery(ctx_, {"local", "alpha", 0, 1}); }, ErrConflict));
    EXPECT_TRUE(FailsWith(
        [&] {
            q().CreateExtensionDelivery(ctx_, {"local", "absent", 0, 1});
        },
        ErrForeignKeyViolation));
    EXPECT_TRUE(FailsWith([&] { q().GetExtensionDelivery(ctx_, {"other", "tags"}); }, ErrNotFound));

    // With "beta" installed and no row for it yet, the negative cursor is the only reason left for
    // the refusal.
    install("local", "beta");
    EXPECT_TRUE(FailsUnmapped([&] { q().CreateExtensionDelivery(ctx_, {"local", "beta", -1, 1}); }));
    EXPECT_TRUE(FailsUnmapped([&] {
        // Owner and cursor fit the row, so it is the state "paused" that is refused.
        q().FailExtensionDelivery(ctx_, {5, 1, 0, "paused", "x", 1, "local", "tags", "a"});
    }));
    // "a" already holds the lease, so the claim would match; the negative lease time makes it
    // fail.
    EXPECT_TRUE(FailsUnmapped([&] { q().ClaimExtensionLease(ctx_, {"a", -1, "local", "tags", 0}); }));
}

TEST_F(ExtensionDeliveriesTable, TheLeaseStillHoldsAtItsOwnMillisecond) {
    // Another owner: refused up to and including lease_until.
    EXPECT_EQ(q().ClaimExtensionLease(ctx_, {"b", 2000, "local", "tags", 999}), 0);
    // 1000 < 1000 is false, so the lease is not yet lapsed.
    EXPECT_EQ(q().ClaimExtensionLease(ctx_, {"b", 2000, "local", "tags", 1000}), 0);
    EXPECT_EQ(row().LeaseOwner, "a");

    // The holder renews up to and including lease_until.
    EXPECT_EQ(q().RenewExtensionLease(ctx_, {1000, "local", "tags", "b", 1000}), 0);
    EXPECT_EQ(q().RenewExtensionLease(ctx_, {1500, "local", "tags", "a", 1000}), 1);
    EXPECT_EQ(row().LeaseUntil, 1500);
    // One millisecond past 1500 the holder can no longer renew, and the stored time must not move
    // to 2500.
    EXPECT_EQ(q().RenewExtensionLease(ctx_, {2500, "local", "tags", "a", 1501}), 0);
    EXPECT_EQ(row().LeaseUntil, 1500);

    // At that same 1501 another owner may claim, so no moment exists at which both a renewal by
    // "a" and a claim by "b" would succeed.
    EXPECT_EQ(q().ClaimExtensionLease(ctx_, {"b", 3000, "local", "tags", 1501}), 1);
    ExtensionDelivery d = row();
    EXPECT_EQ(d.LeaseOwner, "b");
    EXPECT_EQ(d.LeaseUntil, 3000);
}

TEST_F(ExtensionDeliveriesTable, TheHolderMayClaimAgainAndShortenItsLease) {
    // The owner matches, so the old time plays no part and the lease shrinks from 1000 to 400.
    EXPECT_EQ(q().ClaimExtensionLease(ctx_, {"a", 400, "local", "tags", 300}), 1);
    EXPECT_EQ(row().LeaseUntil, 400);
    // A wrong tenant or an unknown extension matches no row and gives 0, not an error.
    EXPECT_EQ(q().ClaimExtensionLease(ctx_, {"a", 400, "other", "tags", 300}), 0);
    EXPECT_EQ(q().ClaimExtensionLease(ctx_, {"a", 400, "local", "absent", 300}), 0);
}

TEST_F(ExtensionDeliveriesTable, ReleaseFreesOnlyTheHoldersLease) {
    EXPECT_EQ(q().ReleaseExtensionLease(ctx_, {"local", "tags", "b"}), 0);
    EXPECT_EQ(row().LeaseOwner, "a");
    EXPECT_EQ(q().ReleaseExtensionLease(ctx_, {"local", "tags", "a"}), 1);
    ExtensionDelivery d = row();
    EXPECT_EQ(d.LeaseOwner, "");
    EXPECT_EQ(d.LeaseUntil, 0);
    // Free: anyone takes it, whatever the time.
    EXPECT_EQ(q().ClaimExtensionLease(ctx_, {"b", 10, "local", "tags", 5}), 1);
}

TEST_F(ExtensionDeliveriesTable, AdvanceGoesToTheSamePlaceOrForward) {
    failOnce();
    // Cursor 5 onto 5 still counts as a change: it clears the 3 failures and the wait until 900.
    EXPECT_EQ(q().AdvanceExtensionCursor(ctx_, {5, 200, "local", "tags", "a"}), 1);
    ExtensionDelivery d = row();
    EXPECT_EQ(d.CursorSeq, 5);
    EXPECT_EQ(d.Failures, 0);
    EXPECT_EQ(d.NextAttemptAt, 0);
    EXPECT_EQ(d.UpdatedAt, 200);
    // The last error stays visible after recovery.
    EXPECT_EQ(d.LastError, "timeout");
    EXPECT_EQ(d.LastErrorAt, 150);

    EXPECT_EQ(q().AdvanceExtensionCursor(ctx_, {9, 300, "local", "tags", "a"}), 1);
    // 8 is behind 9, so nothing is written, and the time below stays 300 instead of 400.
    EXPECT_EQ(q().AdvanceExtensionCursor(ctx_, {8, 400, "local", "tags", "a"}), 0);
    d = row();
    EXPECT_EQ(d.CursorSeq, 9);
    EXPECT_EQ(d.UpdatedAt, 300);
}

TEST_F(ExtensionDeliveriesTable, FailureRecordsProgressErrorAndState) {
    EXPECT_EQ(q().FailExtensionDelivery(ctx_, {5, 8, 5000, "suspended", "boom", 700, "local", "tags", "a"}),
              1);
    // 700 appears twice, as the time of the error and of the change; the lease of "a" until 1000
    // is untouched.
    EXPECT_EQ(row(),
              (ExtensionDelivery{"local", "tags", 5, "suspended", 8, 5000, "boom", 700, 0, "a", 1000, 700}));

    EXPECT_EQ(q().FailExtensionDelivery(ctx_, {7, 1, 0, "active", "later", 800, "local", "tags", "a"}), 1);
    EXPECT_EQ(row().CursorSeq, 7);
    // Cursor 6 is behind 7, so the refusal also keeps out the newer error text.
    EXPECT_EQ(q().FailExtensionDelivery(ctx_, {6, 2, 0, "active", "behind", 900, "local", "tags", "a"}), 0);
    EXPECT_EQ(row().LastError, "later");
}

TEST_F(ExtensionDeliveriesTable, EventsLostMoveTheCursorStrictlyForward) {
    failOnce();
    // From 5 to 5 is no jump, so the 4 events are not added.
    EXPECT_EQ(q().MarkExtensionEventsLost(ctx_, {4, 5, 200, "local", "tags", "a"}), 0);
    EXPECT_EQ(row().LostEvents, 0);

    // The two jumps, 5 to 9 and 9 to 11, add 4 and 2, which gives the 6 expected below.
    EXPECT_EQ(q().MarkExtensionEventsLost(ctx_, {4, 9, 200, "local", "tags", "a"}), 1);
    EXPECT_EQ(q().MarkExtensionEventsLost(ctx_, {2, 11, 300, "local", "tags", "a"}), 1);
    // The back-off and state are the failure's, not the loss's.
    EXPECT_EQ(row(),
              (ExtensionDelivery{"local", "tags", 11, "active", 3, 900, "timeout", 150, 6, "a", 1000, 300}));
}

// Every later write of the holder repeats its owner: once another owner has
// claimed the row, the former holder changes nothing.
TEST_F(ExtensionDeliveriesTable, AFormerHolderChangesNothing) {
    // The lambdas run only after "b" has claimed the row. Cursor 20 lies ahead of the stored one
    // and 1200 is within the new lease, so the owner is the only condition that can refuse them.
    const std::vector<std::pair<const char*, std::function<int64_t()>>> writes = {
        {"advance",
         [&] {
             return q().AdvanceExtensionCursor(ctx_, {20, 5000, "local", "tags", "a"});
         }},
        {"fail",
         [&] {
             return q().FailExtensionDelivery(ctx_, {20, 1, 9, "suspended", "x", 5000, "local", "tags", "a"});
         }},
        {"lost",
         [&] {
             return q().MarkExtensionEventsLost(ctx_, {3, 20, 5000, "local", "tags", "a"});
         }},
        {"release",
         [&] {
             return q().ReleaseExtensionLease(ctx_, {"local", "tags", "a"});
         }},
        {"renew",
         [&] {
             return q().RenewExtensionLease(ctx_, {9000, "local", "tags", "a", 1200});
         }},
    };

    // Lapsed but not taken over: the holder still writes.
    EXPECT_EQ(q().AdvanceExtensionCursor(ctx_, {6, 1100, "local", "tags", "a"}), 1);

    // 1200 is past the 1000 of "a", so the claim goes through.
    ASSERT_EQ(q().ClaimExtensionLease(ctx_, {"b", 8000, "local", "tags", 1200}), 1);
    const ExtensionDelivery before = row();
    for (const auto& [name, write] : writes) {
        EXPECT_EQ(write(), 0) << name;
        // A count of 0 alone would not show that the row stayed the same, hence the comparison
        // with the copy taken before.
        EXPECT_EQ(row(), before) << name;
    }
}

TEST_F(ExtensionDeliveriesTable, ResumeRestartsAnywhereWhoeverHoldsTheLease) {
    ASSERT_EQ(q().FailExtensionDelivery(ctx_, {9, 8, 5000, "suspended", "boom", 700, "local", "tags", "a"}),
              1);
    // Moves the cursor from 9 to 12 and leaves 2 lost events, so the restart at 3 goes backwards
    // on a suspended row.
    ASSERT_EQ(q().MarkExtensionEventsLost(ctx_, {2, 12, 800, "local", "tags", "a"}), 1);

    EXPECT_EQ(q().ResumeExtensionDelivery(ctx_, {3, 900, "local", "tags"}), 1);
    // State, failures and next attempt are reset, while the last error, the 2 lost events and the
    // lease of "a" survive.
    EXPECT_EQ(row(), (ExtensionDelivery{"local", "tags", 3, "active", 0, 0, "boom", 700, 2, "a", 1000, 900}));
    EXPECT_EQ(q().ResumeExtensionDelivery(ctx_, {3, 900, "local", "absent"}), 0);
    EXPECT_EQ(q().ResumeExtensionDelivery(ctx_, {3, 900, "other", "tags"}), 0);
}

TEST_F(ExtensionDeliveriesTable, UninstallingDropsTheCursor) {
    // Only the extension is deleted here; its delivery row has to disappear with it.
    ASSERT_EQ(q().DeleteExtension(ctx_, {"local", "tags"}), 1);
    EXPECT_TRUE(FailsWith([&] { row(); }, ErrNotFound));
}

}  // namespace
}  // namespace qv::store::sqlite::db

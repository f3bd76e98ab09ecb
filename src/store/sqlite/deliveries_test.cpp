/*
 * Drives the delivery cursors through claims, renewals, holder writes and restarts, and checks
 * what each leaves in the row. A test starts from a row for "tags" at cursor 10 and mostly reads
 * its state back as one line of text. Every time is a number passed by the test, so the edge of a
 * lease can be hit to the millisecond. Steps within a test build on one another: moving or
 * changing one alters the values expected after it.
 */
#include "store/sqlite/deliveries.hpp"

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

class ExtensionDeliveryTest : public testing::ExtensionRepoTest {
protected:
    // The extension has to be registered before its cursor is made, since Create answers
    // ErrNotFound for an unregistered one.
    void SetUp() override {
        ExtensionRepoTest::SetUp();
        Register("tags");
        deliveries()->Create(ctx_, "tags", 10, 1);
    }

    // Cursor, state, failures, next attempt, lost events and lease of "tags".
    std::string Cursor() const {
        // Reads the row afresh on each call. A free lease has an empty owner and ends at 0, so the
        // text then closes with " @0". The last error and the update time are not in it; tests
        // that need them call Get.
        domain::ExtensionDelivery d = deliveries()->Get(ctx_, "tags");
        return std::to_string(d.CursorSeq) + " " + d.State + " f" + std::to_string(d.Failures) + " n" +
               std::to_string(d.NextAttemptAt) + " l" + std::to_string(d.LostEvents) + " " + d.LeaseOwner +
               "@" + std::to_string(d.LeaseUntil);
    }
};

TEST_F(ExtensionDeliveryTest, CursorsAreCreatedOncePerRegisteredExtension) {
    Register("alpha");
    deliveries()->Create(ctx_, "alpha", 0, 5);
    // SetUp already made this cursor. A second Create is refused rather than sending the cursor
    // from 10 back to 0.
    EXPECT_TRUE(Throws([&] { deliveries()->Create(ctx_, "tags", 0, 1); }, ErrConflict));
    EXPECT_TRUE(Throws([&] { deliveries()->Create(ctx_, "gone", 0, 1); }, ErrNotFound));
    // A negative cursor is refused even for a registered extension. The list read below, without
    // "beta", shows that no row was left behind.
    EXPECT_TRUE(FailsUnmapped([&] {
        Register("beta");
        deliveries()->Create(ctx_, "beta", -1, 1);
    }));
    EXPECT_TRUE(Throws([&] { deliveries()->Get(ctx_, "gone"); }, ErrNotFound));

    const domain::ExtensionDelivery fresh = deliveries()->Get(ctx_, "alpha");
    // The only number that is not zero is the 5 given to Create as its time.
    EXPECT_EQ(fresh, (domain::ExtensionDelivery{"alpha", "active", 0, 0, 0, "", 0, 0, "", 0, 5}));
    Lines ids;
    for (const domain::ExtensionDelivery& d : deliveries()->List(ctx_)) ids.push_back(d.ExtensionId);
    // "tags" was created first, so the list is not in order of creation.
    EXPECT_EQ(ids, (Lines{"alpha", "tags"}));
    EXPECT_TRUE(store_->ForTenant("other")->ExtensionDeliveries()->List(ctx_).empty());
}

TEST_F(ExtensionDeliveryTest, ALeaseHoldsThroughItsLastMillisecond) {
    auto del = deliveries();
    // The last two arguments are the end of the lease and the present moment: asked at 50, A holds
    // through 100.
    EXPECT_TRUE(del->Claim(ctx_, "tags", "A", 100, 50));
    EXPECT_FALSE(del->Claim(ctx_, "tags", "B", 200, 100)) << "still A's at its end";
    EXPECT_TRUE(del->Renew(ctx_, "tags", "A", 150, 100)) << "A renews at its end";
    // The renewal moved the end to 150, so 151 is the first millisecond too late. A lease that has
    // run out can't be renewed, only claimed again.
    EXPECT_FALSE(del->Renew(ctx_, "tags", "A", 300, 151)) << "run out";
    EXPECT_TRUE(del->Claim(ctx_, "tags", "A", 300, 160)) << "its owner claims it again";
    EXPECT_EQ(Cursor(), "10 active f0 n0 l0 A@300");

    // A's lease ended at 300, which makes 301 the earliest moment B can take it.
    EXPECT_TRUE(del->Claim(ctx_, "tags", "B", 400, 301));
    // The row's lease now runs to 400, so A is refused for no longer being its owner, not for the
    // time.
    EXPECT_FALSE(del->Renew(ctx_, "tags", "A", 500, 301));
    del->Release(ctx_, "tags", "A");
    EXPECT_EQ(Cursor(), "10 active f0 n0 l0 B@400") << "A's release leaves B's lease";
    del->Release(ctx_, "tags", "B");
    EXPECT_EQ(Cursor(), "10 active f0 n0 l0 @0");

    // An extension without a cursor makes claims and renewals answer false and a release pass
    // quietly, where Get would throw.
    EXPECT_FALSE(del->Claim(ctx_, "gone", "A", 100, 1));
    EXPECT_FALSE(del->Renew(ctx_, "gone", "A", 100, 1));
    del->Release(ctx_, "gone", "A");
}

TEST_F(ExtensionDeliveryTest, AnEmptyOwnerHoldsNothing) {
    auto del = deliveries();
    // The lease is free: an empty owner would match it in every statement.
    EXPECT_FALSE(del->Claim(ctx_, "tags", "", 100, 1));
    EXPECT_FALSE(del->Renew(ctx_, "tags", "", 100, 1));
    del->Release(ctx_, "tags", "");
    EXPECT_TRUE(Throws([&] { del->Advance(ctx_, "tags", "", 11, 2); }, ErrStaleDelivery));
    EXPECT_TRUE(Throws([&] { del->Fail(ctx_, "tags", "", {11, 1, 5, "x", 2}); }, ErrStaleDelivery));
    EXPECT_TRUE(Throws([&] { del->MarkLost(ctx_, "tags", "", 3, 13, 2); }, ErrStaleDelivery));
    EXPECT_TRUE(Throws([&] { del->Postpone(ctx_, "tags", "", 11, 5, 2); }, ErrStaleDelivery));
    // A write that had landed on the free row would show here as cursor 11 or 13.
    EXPECT_EQ(Cursor(), "10 active f0 n0 l0 @0");
}

TEST_F(ExtensionDeliveryTest, OnlyTheHolderMovesTheCursorAndNeverBack) {
    auto del = deliveries();
    // A must hold the lease, or the entries that go backwards would fail for want of a holder and
    // prove nothing about the cursor.
    ASSERT_TRUE(del->Claim(ctx_, "tags", "A", 100, 1));
    // Entries under A's name break only the cursor rule, and those under B's only the owner rule.
    // MarkLost is the stricter one: staying at 10 is refused, while Advance, Fail and Postpone may
    // stay where they are, as the steps further down show.
    const struct {
        const char* name;
        std::function<void()> fn;
    } stale[] = {
        {"advance by another owner", [&] { del->Advance(ctx_, "tags", "B", 20, 2); }},
        {"advance backwards", [&] { del->Advance(ctx_, "tags", "A", 9, 2); }},
        {"fail backwards",
         [&] {
             del->Fail(ctx_, "tags", "A", {9, 1, 5, "x", 2});
         }},
        {"fail by another owner",
         [&] {
             del->Fail(ctx_, "tags", "B", {10, 1, 5, "x", 2});
         }},
        {"lost without moving", [&] { del->MarkLost(ctx_, "tags", "A", 1, 10, 2); }},
        {"lost by another owner", [&] { del->MarkLost(ctx_, "tags", "B", 1, 20, 2); }},
        {"postpone backwards", [&] { del->Postpone(ctx_, "tags", "A", 9, 5, 2); }},
        {"postpone by another owner", [&] { del->Postpone(ctx_, "tags", "B", 10, 5, 2); }},
        {"advance without a cursor", [&] { del->Advance(ctx_, "gone", "A", 20, 2); }},
    };
    for (const auto& c : stale) EXPECT_TRUE(Throws(c.fn, ErrStaleDelivery)) << c.name;
    EXPECT_EQ(Cursor(), "10 active f0 n0 l0 A@100");

    // The values are cursor, failure count, next attempt, error text and time. The count is stored
    // as given, not added up: the row goes from 0 to 7.
    del->Fail(ctx_, "tags", "A", {12, 7, 900, "tiempo agotado", 50});
    EXPECT_EQ(Cursor(), "12 active f7 n900 l0 A@100");
    // A postponement is no failure: where it stands, the count and the last
    // error stay; further on, the count starts again.
    del->Postpone(ctx_, "tags", "A", 12, 950, 55);
    EXPECT_EQ(Cursor(), "12 active f7 n950 l0 A@100");
    domain::ExtensionDelivery d = del->Get(ctx_, "tags");
    EXPECT_EQ(d.LastError, "tiempo agotado");
    EXPECT_EQ(d.LastErrorAt, 50);
    EXPECT_EQ(d.UpdatedAt, 55);
    // Moving from 12 to 13 drops the count from 7 to 0, yet the last error's text stays.
    del->Postpone(ctx_, "tags", "A", 13, 960, 56);
    EXPECT_EQ(Cursor(), "13 active f0 n960 l0 A@100");
    EXPECT_EQ(del->Get(ctx_, "tags").LastError, "tiempo agotado");

    // A count of 8 suspends the cursor, where 7 left it active.
    del->Fail(ctx_, "tags", "A", {13, 8, 1900, "tiempo agotado", 60});
    EXPECT_EQ(Cursor(), "13 suspended f8 n1900 l0 A@100");
    d = del->Get(ctx_, "tags");
    EXPECT_EQ(d.LastError, "tiempo agotado");
    EXPECT_EQ(d.LastErrorAt, 60);
    EXPECT_EQ(d.UpdatedAt, 60);

    // Advancing to where it stands clears the back-off but not the suspension.
    del->Advance(ctx_, "tags", "A", 13, 70);
    EXPECT_EQ(Cursor(), "13 suspended f0 n0 l0 A@100");
    // Lost events add up across calls, 5 + 2 = 7, while the cursor takes the value given, 17 and
    // then 19.
    del->MarkLost(ctx_, "tags", "A", 5, 17, 80);
    del->MarkLost(ctx_, "tags", "A", 2, 19, 81);
    EXPECT_EQ(Cursor(), "19 suspended f0 n0 l7 A@100");

    // A run-out lease nobody claimed still lets its owner write.
    del->Advance(ctx_, "tags", "A", 20, 500);
    // The write came at 500, long after the lease ended at 100, and did not extend it.
    EXPECT_EQ(Cursor(), "20 suspended f0 n0 l7 A@100");
}

TEST_F(ExtensionDeliveryTest, ResumeRestartsWhoeverHoldsTheLease) {
    auto del = deliveries();
    ASSERT_TRUE(del->Claim(ctx_, "tags", "A", 100, 1));
    del->Fail(ctx_, "tags", "A", {15, 9, 900, "caído", 50});
    // Resume names no owner and may go backwards, here from 15 to 3. It clears the failures and
    // the back-off but leaves A's lease as it was.
    del->Resume(ctx_, "tags", 3, 60);
    EXPECT_EQ(Cursor(), "3 active f0 n0 l0 A@100");
    const domain::ExtensionDelivery d = del->Get(ctx_, "tags");
    // The last error outlives the restart; only the update time moves, to 60.
    EXPECT_EQ(d.LastError, "caído");
    EXPECT_EQ(d.LastErrorAt, 50);
    EXPECT_EQ(d.UpdatedAt, 60);
    // With no holder involved, a missing row is ErrNotFound here and not ErrStaleDelivery.
    EXPECT_TRUE(Throws([&] { del->Resume(ctx_, "gone", 0, 1); }, ErrNotFound));
}

}  // namespace
}  // namespace qv::store::sqlite

/*
 * Drives the queue from real threads with timers the tests advance themselves, so a wait ends by a
 * release or by Advance. Each test uses up a limit, starts callers that have to wait, and goes on
 * only once Waiting() shows them queued; otherwise their arrival order would depend on scheduling.
 * Outcomes written by a thread are read after its join.
 */
#include "extension/runner/slots.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/context.hpp"
#include "base/test_thread.hpp"
#include "base/test_wait.hpp"
#include "base/timers.hpp"

namespace qv::extension::runner {
namespace {

using namespace std::chrono_literals;
using Turn = slotQueue::Outcome;
using Slot = slotQueue::Slot;
using base::testing::Eventually;
using base::testing::TestThread;

// Fixes maxWait at 15 s, the span by which the time limit test advances its timers.
slotQueue::Bounds Bounds(int slots, int perExtension, int waiting, int waitingPerExtension) {
    return {slots, perExtension, waiting, waitingPerExtension, 15s};
}

TEST(SlotQueueTest, OneExtensionHoldsAtMostItsShareAndTheOthersTakeTheRest) {
    base::ManualTimers timers;
    slotQueue q(Bounds(4, 2, 4, 2), timers);
    Slot a1, a2, b1, b2;
    ASSERT_EQ(q.Acquire(Context(), "a", a1), Turn::Granted);
    ASSERT_EQ(q.Acquire(Context(), "a", a2), Turn::Granted);
    Slot a3;
    // Starts as something other than Granted, so the check below passes only if Acquire returned
    // that.
    Turn third = Turn::Ended;
    TestThread waiter([&] { third = q.Acquire(Context(), "a", a3); });
    ASSERT_TRUE(Eventually([&] { return q.Waiting("a") == 1; }));
    // Two of the four slots are free, and the waiting "a" may not take them, so "b" gets both
    // without queueing.
    EXPECT_EQ(q.Acquire(Context(), "b", b1), Turn::Granted);
    EXPECT_EQ(q.Acquire(Context(), "b", b2), Turn::Granted);
    // "a" drops from two held to one, below its share of two, so this release grants the waiting
    // call.
    a1.Release();
    waiter.join();
    EXPECT_EQ(third, Turn::Granted);
    EXPECT_TRUE(a3);
}

TEST(SlotQueueTest, WaitersAreServedInArrivalOrderPassingOverThoseAtTheirShare) {
    base::ManualTimers timers;
    slotQueue q(Bounds(2, 1, 4, 2), timers);
    Slot a, b;
    ASSERT_EQ(q.Acquire(Context(), "a", a), Turn::Granted);
    ASSERT_EQ(q.Acquire(Context(), "b", b), Turn::Granted);
    Slot aAgain, c;
    Turn aOut = Turn::Ended;
    Turn cOut = Turn::Ended;
    TestThread first([&] { aOut = q.Acquire(Context(), "a", aAgain); });
    ASSERT_TRUE(Eventually([&] { return q.Waiting() == 1; }));
    TestThread second([&] { cOut = q.Acquire(Context(), "c", c); });
    ASSERT_TRUE(Eventually([&] { return q.Waiting() == 2; }));
    // "a" still holds its share: the slot "b" gives back goes to "c".
    b.Release();
    second.join();
    EXPECT_EQ(cOut, Turn::Granted);
    EXPECT_EQ(q.Waiting("a"), 1);
    // "c" holds one of the two slots and "a" now none, so its waiter, the oldest, may take the
    // free one.
    a.Release();
    first.join();
    EXPECT_EQ(aOut, Turn::Granted);
}

TEST(SlotQueueTest, WaitingIsBoundedInNumberAndTime) {
    base::ManualTimers timers;
    slotQueue q(Bounds(1, 1, 3, 2), timers);
    Slot held;
    ASSERT_EQ(q.Acquire(Context(), "a", held), Turn::Granted);
    auto [ctx, cancel] = base::WithCancel(Context());
    Turn outcomes[3] = {Turn::Granted, Turn::Granted, Turn::Granted};
    std::vector<TestThread> waiters;
    const char* extensions[3] = {"a", "a", "b"};
    for (int i = 0; i < 3; ++i) {
        // `i` is captured by value because the loop changes it while the threads run.
        waiters.emplace_back([&, i, ctx = ctx] {
            Slot s;
            outcomes[i] = q.Acquire(ctx, extensions[i], s);
        });
        // Queued one by one, the waiters reach the limit of two for "a" first, then three in all
        // with "b".
        ASSERT_TRUE(Eventually([&] { return q.Waiting() == i + 1; }));
    }
    Slot none;
    EXPECT_EQ(q.Acquire(Context(), "a", none), Turn::QueueFull) << "two of its calls wait already";
    EXPECT_EQ(q.Acquire(Context(), "c", none), Turn::QueueFull) << "three calls wait already";
    // The time limit ends every wait; a caller's own end ends its wait.
    timers.Advance(15s);
    for (auto& w : waiters) w.join();
    for (Turn o : outcomes) EXPECT_EQ(o, Turn::WaitedTooLong);
    cancel();
    // `held` still has the only slot; the ended context is noticed before this call could queue.
    EXPECT_EQ(q.Acquire(ctx, "b", none), Turn::Ended);
    EXPECT_EQ(q.Waiting(), 0);
}

}  // namespace
}  // namespace qv::extension::runner

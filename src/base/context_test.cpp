/*
 * Checks how cancellation, deadlines and causes travel down a tree of contexts, when AfterFunc
 * runs, how values are found and how waits and sleeps end. Most deadline tests use ManualTimers,
 * so time moves only through Advance() and a limit can be hit to the millisecond; one runs on the
 * system timer. The threaded tests join their threads before reading the final result.
 */
#include "base/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "base/errors.hpp"
#include "base/test_thread.hpp"

namespace qv::base {
namespace {

using namespace std::chrono_literals;

struct Caller {
    std::string name;
};
inline constexpr ContextKey<Caller> kCaller{"caller"};
inline constexpr ContextKey<std::string> kRequestId{"request-id"};
inline constexpr ContextKey<std::string> kTenant{"tenant"};

TEST(ContextTest, CancellingANodeEndsItsSubtreeOnly) {
    auto [root, cancelRoot] = WithCancel(Background());
    auto [child, cancelChild] = WithCancel(root);
    // The value context in between has no node of its own: it shares child's, so grandchild hooks
    // straight onto child.
    auto [grandchild, cancelGrandchild] = WithCancel(WithValue(child, kRequestId, "r1"));
    auto [sibling, cancelSibling] = WithCancel(root);
    EXPECT_FALSE(grandchild.Done());
    EXPECT_EQ(grandchild.Err(), nullptr);
    EXPECT_EQ(grandchild.Cause(), nullptr);

    auto cause = std::make_exception_ptr(Error("shutting down"));
    cancelChild(cause);
    for (const Context* c : {&child, &grandchild}) {
        EXPECT_TRUE(c->Done());
        EXPECT_TRUE(Is(c->Err(), Canceled));
        // The pointers are equal because the hook hands the same exception object down instead of
        // making a new one.
        EXPECT_EQ(c->Cause(), cause);
        EXPECT_TRUE(c->StopToken().stop_requested());
    }
    EXPECT_FALSE(root.Done());
    EXPECT_FALSE(sibling.Done());

    // A second cancel changes nothing; a child of an ended context starts ended.
    cancelChild(std::make_exception_ptr(Error("later")));
    EXPECT_EQ(grandchild.Cause(), cause);
    // Linking to an ended parent runs the hook within WithCancel, so late has ended before it is
    // returned.
    auto [late, cancelLate] = WithCancel(grandchild);
    EXPECT_TRUE(late.Done());
    EXPECT_EQ(late.Cause(), cause);

    cancelRoot();
    EXPECT_TRUE(sibling.Done());
    EXPECT_TRUE(Is(sibling.Cause(), Canceled));
    EXPECT_THROW(sibling.ThrowIfDone(), Error);
    EXPECT_NO_THROW(Background().ThrowIfDone());
}

TEST(ContextTest, DeadlineAndCancelAreToldApart) {
    ManualTimers timers;
    auto start = timers.Now();
    auto [timed, cancelTimed] = WithTimeout(Background(), 5s, timers);
    auto [child, cancelChild] = WithCancel(timed);
    // One hour is later than the 5 s inherited through child, so longer arms no timer and ends
    // through its ancestors.
    auto [longer, cancelLonger] = WithTimeout(child, 1h, timers);
    EXPECT_EQ(timed.Deadline(), start + 5s);
    EXPECT_EQ(longer.Deadline(), start + 5s);  // the parent's earlier deadline holds
    EXPECT_EQ(Background().Deadline(), std::nullopt);

    timers.Advance(4999ms);
    EXPECT_FALSE(longer.Done());
    EXPECT_EQ(longer.Remaining(), 1ms);
    timers.Advance(1ms);
    for (const Context* c : {&timed, &child, &longer}) {
        EXPECT_TRUE(Is(c->Err(), DeadlineExceeded));
        EXPECT_FALSE(Is(c->Err(), Canceled));
        EXPECT_TRUE(Is(c->Cause(), DeadlineExceeded));
    }
    EXPECT_EQ(longer.Remaining(), 0ms);

    // Cancelled first: stays Canceled and its timer is gone.
    auto [cancelled, cancel] = WithTimeout(Background(), 1s, timers);
    // The 5 s timer has fired and its descendants armed none, leaving just this one.
    EXPECT_EQ(timers.Pending(), 1u);
    cancel();
    EXPECT_EQ(timers.Pending(), 0u);
    timers.Advance(2s);
    EXPECT_TRUE(Is(cancelled.Err(), Canceled));

    // A deadline already passed ends the context at once.
    auto [past, cancelPast] = WithDeadline(Background(), timers.Now() - 1ms, timers);
    EXPECT_TRUE(Is(past.Err(), DeadlineExceeded));
}

TEST(ContextTest, DroppedContextReleasesItsTimer) {
    ManualTimers timers;
    {
        auto [ctx, cancel] = WithTimeout(Background(), 1s, timers);
        EXPECT_EQ(timers.Pending(), 1u);
    }
    // With ctx and cancel both gone the node is destroyed, and its destructor cancels the timer.
    EXPECT_EQ(timers.Pending(), 0u);
}

TEST(ContextTest, CancelOnExitEndsTheContextHoweverTheScopeEnds) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "exception" : "return");
        auto [ctx, cancel] = WithCancel(Background());
        const CancelFunc kept = cancel;  // a copy held elsewhere does not delay it
        try {
            const CancelOnExit cancelOnExit(cancel);
            EXPECT_FALSE(ctx.Done());
            if (throws) throw Error("step failed");
        } catch (const Error&) {
            // The scope was left by the exception; what it leaves is checked below.
        }
        EXPECT_TRUE(Is(ctx.Err(), Canceled));
    }
}

TEST(ContextTest, DroppedCancelFuncLeavesTheContextRunning) {
    // Threads and records keep copies past the scope that made them.
    Context kept;
    {
        auto [ctx, cancel] = WithCancel(Background());
        // kept shares the node, so the node outlives the block; dropping the last CancelFunc does
        // not end it.
        kept = ctx;
    }
    EXPECT_FALSE(kept.Done());
}

TEST(ContextTest, SystemTimerEndsADeadline) {
    auto [ctx, cancel] = WithTimeout(Background(), 1ms);
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate never holds and nobody notifies cv, so the wait ends through the context's
    // stop token.
    EXPECT_FALSE(ctx.Wait(cv, lock, [] { return false; }));
    EXPECT_TRUE(Is(ctx.Err(), DeadlineExceeded));
}

TEST(ContextTest, AfterFuncRunsOnceWhenTheContextEnds) {
    ManualTimers timers;
    auto [ctx, cancel] = WithTimeout(Background(), 1s, timers);
    int ran = 0;
    int stopped = 0;
    auto stop = AfterFunc(ctx, [&] { ++ran; });
    auto stopBefore = AfterFunc(ctx, [&] { ++stopped; });
    EXPECT_TRUE(stopBefore());
    EXPECT_FALSE(stopBefore());

    timers.Advance(1s);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(stopped, 0);
    EXPECT_FALSE(stop());
    // The deadline has already ended the context, so this cancel finds done set and runs nothing
    // again.
    cancel();
    EXPECT_EQ(ran, 1);

    // On an ended context it runs at once; on one that can never end, never.
    EXPECT_FALSE(AfterFunc(ctx, [&] { ++ran; })());
    EXPECT_EQ(ran, 2);
    // Nothing can claim this registration before the stop handle does, so stopping it reports
    // true.
    EXPECT_TRUE(AfterFunc(Background(), [&] { ++ran; })());
    EXPECT_EQ(ran, 2);
}

TEST(ContextTest, AfterFuncFiresWhenOnlyAnAncestorCanEndTheContext) {
    auto [root, cancelRoot] = WithCancel(Background());
    bool ran = false;
    {
        auto [child, cancelChild] = WithCancel(root);
        // The returned handle is dropped as well. The child's node stays alive through the entry
        // in its own map, and its hook still sits on root's stop source.
        AfterFunc(child, [&] { ran = true; });
    }
    cancelRoot();
    EXPECT_TRUE(ran);
}

TEST(ContextTest, WithoutCancelKeepsValuesOnly) {
    ManualTimers timers;
    auto [parent, cancel] = WithTimeout(WithValue(Background(), kRequestId, "r7"), 1s, timers);
    // Copies the value list and leaves cancel_ null, so the parent's end can't reach detached.
    Context detached = WithoutCancel(parent);
    cancel();
    EXPECT_TRUE(parent.Done());
    EXPECT_FALSE(detached.Done());
    EXPECT_EQ(detached.Deadline(), std::nullopt);
    EXPECT_FALSE(detached.StopToken().stop_possible());
    ASSERT_NE(detached.Value(kRequestId), nullptr);
    EXPECT_EQ(*detached.Value(kRequestId), "r7");

    // It can be given a cancellation of its own again.
    auto [again, cancelAgain] = WithCancel(detached);
    cancelAgain();
    EXPECT_TRUE(again.Done());
}

TEST(ContextTest, ValuesAreFoundByKeyNearestFirst) {
    Context ctx = WithValue(Background(), kCaller, Caller{"ext.one"});
    ctx = WithValue(ctx, kRequestId, "outer");
    // WithValue puts a node in front of the parent's list, so inner meets its own request id first
    // while ctx still starts at "outer".
    auto [inner, cancel] = WithCancel(WithValue(ctx, kRequestId, "inner"));
    EXPECT_EQ(*inner.Value(kRequestId), "inner");
    EXPECT_EQ(*ctx.Value(kRequestId), "outer");
    EXPECT_EQ(inner.Value<Caller>(kCaller)->name, "ext.one");
    EXPECT_EQ(inner.Value(kTenant), nullptr);  // same type, other key
    EXPECT_EQ(Background().Value(kCaller), nullptr);
}

TEST(ContextTest, WaitsEndWhenAnotherThreadCancels) {
    auto [ctx, cancel] = WithCancel(Background());
    std::mutex mu;
    std::condition_variable_any cv;
    bool ready = false;
    std::atomic<int> result{-1};
    base::testing::TestThread waiter([&, ctx = ctx] {
        std::unique_lock lock(mu);
        result = ctx.Wait(cv, lock, [&] { return ready; }) ? 1 : 0;
    });
    // May come before the waiter starts to wait; the stop is then already requested and Wait
    // returns false at once.
    cancel();
    waiter.join();
    EXPECT_EQ(result, 0);
}

TEST(ContextTest, SleepForFollowsTheInjectedClock) {
    ManualTimers timers;
    // -1 means still asleep; SleepFor's answer replaces it with 1 or 0.
    std::atomic<int> slept{-1};
    base::testing::TestThread sleeper([&] { slept = SleepFor(Background(), 2s, timers) ? 1 : 0; });
    // Waits until the sleeper has armed its timer. Advancing earlier could move the clock before
    // SleepFor reads it, and the wake-up point would land later than 2 s from the start.
    ASSERT_TRUE(timers.WaitForPending(1));
    timers.Advance(1999ms);
    EXPECT_EQ(slept, -1);
    timers.Advance(1ms);
    sleeper.join();
    EXPECT_EQ(slept, 1);

    auto [ctx, cancel] = WithCancel(Background());
    base::testing::TestThread cut([&, ctx = ctx] { slept = SleepFor(ctx, 1h, timers) ? 1 : 0; });
    ASSERT_TRUE(timers.WaitForPending(1));
    cancel();
    cut.join();
    EXPECT_EQ(slept, 0);

    // A parent's deadline inside the sleep ends it as the parent's failure.
    auto [timed, cancelTimed] = WithTimeout(Background(), 1s, timers);
    base::testing::TestThread capped([&, timed = timed] { slept = SleepFor(timed, 1h, timers) ? 1 : 0; });
    ASSERT_TRUE(timers.WaitForPending(1));
    // Brings on the 1 s deadline within the 1 h sleep. A sleeper that reaches SleepFor only after
    // this finds the context done and gets false too.
    timers.Advance(1s);
    capped.join();
    EXPECT_EQ(slept, 0);
    EXPECT_TRUE(Is(timed.Err(), DeadlineExceeded));
}

}  // namespace
}  // namespace qv::base

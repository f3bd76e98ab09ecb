/*
 * Checks the blocking primitives and LoopThread from real threads. Waits that must succeed use
 * Background(); waits that must fail use Ended(), so they return instead of hanging. Where arrival
 * order matters, threads are started one at a time and Waiters() is polled until each is queued.
 * Threads share locals by reference, so they are joined before their results are read.
 */
#include "base/sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.hpp"
#include "base/loop.hpp"
#include "base/test_thread.hpp"

namespace qv::base {
namespace {

// A context that has already ended.
Context Ended() {
    auto [ctx, cancel] = WithCancel(Background());
    cancel();
    return ctx;
}

TEST(SyncTest, EventWaitSeesSetOrEnd) {
    Event event;
    EXPECT_FALSE(event.Wait(Ended()));
    // The setter may run before or after the wait begins; the result has to be true either way.
    base::testing::TestThread setter([&] { event.Set(); });
    EXPECT_TRUE(event.Wait(Background()));
    setter.join();
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.Wait(Ended()));  // already set wins over an ended context
}

TEST(SyncTest, WakeSignalCoalescesNotifications) {
    WakeSignal wake;
    wake.Notify();
    wake.Notify();
    wake.Notify();
    // The three notifications left one pending wake-up: the first call takes it and the second
    // finds none.
    EXPECT_TRUE(wake.TryWait());
    EXPECT_FALSE(wake.TryWait());
    EXPECT_FALSE(wake.Wait(Ended()));

    std::atomic<bool> woke{false};
    base::testing::TestThread waiter([&] { woke = wake.Wait(Background()); });
    wake.Notify();
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_FALSE(wake.TryWait());
}

TEST(SyncTest, BoundedQueueKeepsOrderAndRefusesWhenFull) {
    BoundedQueue<std::unique_ptr<int>> queue(2);
    EXPECT_TRUE(queue.TryPut(std::make_unique<int>(1)));
    EXPECT_TRUE(queue.TryPut(std::make_unique<int>(2)));
    EXPECT_FALSE(queue.TryPut(std::make_unique<int>(3)));
    EXPECT_FALSE(queue.Put(Ended(), std::make_unique<int>(3)));
    EXPECT_EQ(queue.Size(), 2u);
    EXPECT_EQ(**queue.Take(Background()), 1);
    EXPECT_EQ(**queue.TryTake(), 2);
    EXPECT_FALSE(queue.TryTake().has_value());
    EXPECT_FALSE(queue.Take(Ended()).has_value());

    // Five items pass through two places, so the producer can't finish until the loop below has
    // made room.
    base::testing::TestThread producer([&] {
        for (int i = 10; i < 15; ++i) ASSERT_TRUE(queue.Put(Background(), std::make_unique<int>(i)));
    });
    for (int i = 10; i < 15; ++i) EXPECT_EQ(**queue.Take(Background()), i);
    producer.join();
}

TEST(SyncTest, BlockedTakeEndsWithItsContext) {
    BoundedQueue<int> queue(1);
    auto [ctx, cancel] = WithCancel(Background());
    std::atomic<int> got{0};
    base::testing::TestThread taker([&, ctx = ctx] { got = queue.Take(ctx).has_value() ? 1 : -1; });
    cancel();
    taker.join();
    EXPECT_EQ(got, -1);
}

// Starts a thread that acquires `n` units; returns once it is queued.
base::testing::TestThread QueueAcquirer(Semaphore& sem, const Context& ctx, int64_t n,
                                        std::atomic<int>& result) {
    // The units asked for must not be available: an acquisition that succeeds at once may never
    // show in the count, and the loop below would then spin forever.
    size_t before = sem.Waiters();
    base::testing::TestThread t([&sem, ctx, n, &result] { result = sem.Acquire(ctx, n) ? 1 : 0; });
    while (sem.Waiters() == before) std::this_thread::yield();
    return t;
}

TEST(SyncTest, SemaphoreServesInArrivalOrderAndSkipsCancelledWaiters) {
    Semaphore sem(2);
    EXPECT_FALSE(sem.Acquire(Ended()));  // ended context fails even with units free
    ASSERT_TRUE(sem.Acquire(Background(), 2));

    auto [bigCtx, cancelBig] = WithCancel(Background());
    std::atomic<int> big{-1};
    std::atomic<int> small{-1};
    base::testing::TestThread bigThread = QueueAcquirer(sem, bigCtx, 2, big);
    base::testing::TestThread smallThread = QueueAcquirer(sem, Background(), 1, small);

    sem.Release(1);
    // One unit is free, but the waiter in front needs two: nobody may pass it.
    EXPECT_EQ(sem.Waiters(), 2u);
    // A unit taken here by mistake is given back, or the small waiter could never get it and its
    // join below would hang.
    if (sem.TryAcquire()) {
        ADD_FAILURE() << "TryAcquire passed queued waiters";
        sem.Release();
    }

    // No Release follows, so the small waiter can only be granted because the big one leaves the
    // front of the queue.
    cancelBig();
    bigThread.join();
    smallThread.join();
    EXPECT_EQ(big, 0);
    EXPECT_EQ(small, 1);
    EXPECT_EQ(sem.Waiters(), 0u);
    // One unit is left from the first Acquire and one is held for the small waiter, which makes
    // two.
    sem.Release(2);
    EXPECT_TRUE(sem.TryAcquire(2));
}

TEST(SyncTest, FifoSlotHandsOverInArrivalOrder) {
    FifoSlot slot;
    auto held = slot.AcquirePermit(Background());
    ASSERT_TRUE(held);
    EXPECT_FALSE(slot.TryAcquire());

    std::mutex mu;
    std::vector<int> order;
    std::vector<base::testing::TestThread> threads;
    for (int i = 0; i < 3; ++i) {
        size_t before = slot.Waiters();
        threads.emplace_back([&, i] {
            // The permit is declared before the lock and so goes last: the next thread gets the
            // slot only after this one has recorded its number.
            auto permit = slot.AcquirePermit(Background());
            ASSERT_TRUE(permit);
            std::lock_guard lock(mu);
            order.push_back(i);
        });
        while (slot.Waiters() == before) std::this_thread::yield();
    }
    held.Release();
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(slot.TryAcquire());
}

class Counter {
public:
    void Start() {
        loop_.Start([this](const Context& ctx) {
            while (wake_.Wait(ctx)) ++count_;
        });
    }
    void Poke() { wake_.Notify(); }
    void Close() { loop_.Close(); }
    bool Running() const { return loop_.Running(); }

private:
    WakeSignal wake_;
    std::atomic<int> count_{0};
    LoopThread loop_;  // last: joined before the members it uses go
};

TEST(LoopThreadTest, CloseEndsTheBodyAndJoins) {
    Counter counter;
    counter.Start();
    counter.Poke();
    EXPECT_TRUE(counter.Running());
    EXPECT_THROW(counter.Start(), Error);
    counter.Close();
    EXPECT_FALSE(counter.Running());
    counter.Close();  // idempotent
    counter.Start();  // can run again after Close; the destructor closes it
}

TEST(LoopThreadTest, StopTokenBodyAndParentContext) {
    std::atomic<bool> stopped{false};
    {
        LoopThread loop;
        loop.Start([&](std::stop_token stop) {
            std::mutex mu;
            std::condition_variable_any cv;
            std::unique_lock lock(mu);
            // The predicate stays false, so only the stop request made when the loop goes out of
            // scope ends this wait.
            cv.wait(lock, stop, [] { return false; });
            stopped = true;
        });
    }
    EXPECT_TRUE(stopped);

    auto [parent, cancel] = WithCancel(Background());
    Event finished;
    LoopThread loop;
    loop.Start(parent, [&](const Context& ctx) {
        Event never;
        (void)never.Wait(ctx);
        finished.Set();
    });
    cancel();
    // Waiting before Close shows that cancelling the parent was enough to end the body.
    EXPECT_TRUE(finished.Wait(Background()));
    loop.Close();
}

}  // namespace
}  // namespace qv::base

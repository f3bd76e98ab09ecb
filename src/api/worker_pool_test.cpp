/*
 * Exercises the pool's growth, idle shutdown and stopping with real threads. Latches and promises
 * hold tasks at known points, and each test sets the delays it does not study to an hour, so that
 * only the behaviour in question can change the number of workers.
 */
#include "api/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "base/test_wait.hpp"

namespace qv::api {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

using base::testing::Eventually;
using base::testing::kPatience;

TEST(WorkerPool, WorkPastTheThreadsWaitsForAFreeOne) {
    WorkerPool pool({.threads = 2, .growAfter = hours(1), .idleFor = hours(1)});
    std::latch release(1);
    std::promise<void> thirdRan;
    // Both submissions start a worker, however the threads interleave: if the first task is still
    // queued, two tasks face one idle worker; if it was taken, one task faces none.
    for (int i = 0; i < 2; ++i) pool.Submit([&] { release.wait(); });
    pool.Submit([&] { thirdRan.set_value(); });
    EXPECT_EQ(pool.Size(), 2u);
    release.count_down();
    EXPECT_EQ(thirdRan.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(pool.Size(), 2u);
}

TEST(WorkerPool, TasksBehindBlockedWorkersGetAThreadAfterAWhile) {
    WorkerPool pool({.threads = 1, .growAfter = milliseconds(1), .idleFor = hours(1)});
    // The first task waits for the second one: with a hard bound, never.
    std::promise<void> secondRan;
    std::promise<void> firstRan;
    // Shared because the lambda below captures it by value and std::function needs a copyable
    // callable, which a plain future would not give.
    auto second = secondRan.get_future().share();
    pool.Submit([&, second] {
        second.wait();
        firstRan.set_value();
    });
    pool.Submit([&] { secondRan.set_value(); });
    EXPECT_EQ(firstRan.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(pool.Size(), 2u);
}

TEST(WorkerPool, IdleWorkersEndAndTheLastOneEndedMakesThePoolQuiet) {
    // Declared before the pool, so it outlives the watcher thread that increments it.
    std::atomic<int> quiet{0};
    WorkerPool pool(
        {.threads = 4, .growAfter = hours(1), .idleFor = milliseconds(1), .onQuiet = [&] { ++quiet; }});
    std::latch ran(4);
    std::latch release(1);
    for (int i = 0; i < 4; ++i)
        pool.Submit([&] {
            ran.count_down();
            release.wait();
        });
    // Waits until all four tasks are running at once, which takes four workers, since none can
    // finish before the release.
    ran.wait();
    EXPECT_EQ(pool.Size(), 4u);
    release.count_down();
    EXPECT_TRUE(Eventually([&] { return pool.Size() == 0; }));
    EXPECT_TRUE(Eventually([&] { return quiet == 1; })) << "once, after the last of the four";
    // A later task starts a worker again.
    std::promise<void> later;
    pool.Submit([&] { later.set_value(); });
    EXPECT_EQ(later.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(Eventually([&] { return quiet == 2; }));
}

TEST(WorkerPool, StopWaitsForRunningTasksAndDropsQueuedAndLaterOnes) {
    WorkerPool pool({.threads = 1, .growAfter = hours(1), .idleFor = hours(1)});
    std::latch started(1);
    std::latch release(1);
    std::atomic<bool> finished{false};
    std::atomic<int> dropped{0};
    pool.Submit([&] {
        started.count_down();
        release.wait();
        finished = true;
    });
    pool.Submit([&] { ++dropped; });
    // Without this wait, Stop could drop the first task before a worker took it, and `finished`
    // would stay false.
    started.wait();
    // Lets the running task end once Stop has taken the workers away.
    std::jthread releaser([&] {
        // Stop empties the thread list under the same lock that sets its stopping flag, so a size
        // of 0 shows the flag is set. Releasing earlier could let the worker go on to the queued
        // task.
        Eventually([&] { return pool.Size() == 0; });
        release.count_down();
    });
    pool.Stop();
    EXPECT_TRUE(finished);
    pool.Submit([&] { ++dropped; });
    // Stopping again finds no threads left to join, as does the destructor afterwards.
    pool.Stop();
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(pool.Size(), 0u);
}

}  // namespace
}  // namespace qv::api

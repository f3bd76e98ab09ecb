#include "api/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

namespace qv::api {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// How long a test waits for what must happen at once before it fails.
constexpr auto kWait = std::chrono::seconds(10);

// Waits, without sleeping, until `done` holds or kWait passed.
template <typename F>
bool eventually(F done) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(WorkerPool, WorkPastTheThreadsWaitsForAFreeOne) {
    WorkerPool pool({.threads = 2, .growAfter = hours(1), .idleFor = hours(1)});
    std::latch release(1);
    std::promise<void> thirdRan;
    for (int i = 0; i < 2; ++i) pool.Submit([&] { release.wait(); });
    pool.Submit([&] { thirdRan.set_value(); });
    EXPECT_EQ(pool.Size(), 2u);
    release.count_down();
    EXPECT_EQ(thirdRan.get_future().wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(pool.Size(), 2u);
}

TEST(WorkerPool, TasksBehindBlockedWorkersGetAThreadAfterAWhile) {
    WorkerPool pool({.threads = 1, .growAfter = milliseconds(1), .idleFor = hours(1)});
    // The first task waits for the second one: with a hard bound, never.
    std::promise<void> secondRan;
    std::promise<void> firstRan;
    auto second = secondRan.get_future().share();
    pool.Submit([&, second] {
        second.wait();
        firstRan.set_value();
    });
    pool.Submit([&] { secondRan.set_value(); });
    EXPECT_EQ(firstRan.get_future().wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(pool.Size(), 2u);
}

TEST(WorkerPool, IdleWorkersEndAndTheLastOneEndedMakesThePoolQuiet) {
    std::atomic<int> quiet{0};
    WorkerPool pool(
        {.threads = 4, .growAfter = hours(1), .idleFor = milliseconds(1), .onQuiet = [&] { ++quiet; }});
    std::latch ran(4);
    std::latch release(1);
    for (int i = 0; i < 4; ++i) pool.Submit([&] {
            ran.count_down();
            release.wait();
        });
    ran.wait();
    EXPECT_EQ(pool.Size(), 4u);
    release.count_down();
    EXPECT_TRUE(eventually([&] { return pool.Size() == 0; }));
    EXPECT_TRUE(eventually([&] { return quiet == 1; })) << "once, after the last of the four";
    // A later task starts a worker again.
    std::promise<void> later;
    pool.Submit([&] { later.set_value(); });
    EXPECT_EQ(later.get_future().wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(eventually([&] { return quiet == 2; }));
}

}  // namespace
}  // namespace qv::api

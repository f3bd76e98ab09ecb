/*
 * Checks the sleep against a clock moved by hand and the tick arithmetic against a table of
 * offsets from one start time.
 */
#include "base/ticks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "base/test_thread.hpp"

namespace qv::base {
namespace {

using namespace std::chrono_literals;

TEST(Ticks, SleepUntilWaitsForATimeAheadOnly) {
    ManualTimers timers;
    EXPECT_TRUE(SleepUntil(Background(), timers.Now(), timers));
    EXPECT_TRUE(SleepUntil(Background(), timers.Now() - 1s, timers));
    EXPECT_EQ(timers.Pending(), 0u);
    // An ended context outweighs a time already passed, because SleepUntil looks at the context
    // first.
    auto [ended, cancel] = WithCancel(Background());
    cancel();
    EXPECT_FALSE(SleepUntil(ended, timers.Now() - 1s, timers));

    std::atomic<int> slept{-1};
    const auto when = timers.Now() + 3s;
    base::testing::TestThread sleeper([&] { slept = SleepUntil(Background(), when, timers) ? 1 : 0; });
    // Without this wait the clock could reach `when` before the thread first reads it, and
    // SleepUntil would return at once without having set a timer.
    ASSERT_TRUE(timers.WaitForPending(1));
    timers.Advance(2s);
    // Two of the three seconds have passed; -1 means the sleeper has not returned.
    EXPECT_EQ(slept, -1);
    timers.Advance(1s);
    sleeper.join();
    EXPECT_EQ(slept, 1);
}

TEST(Ticks, NextTickMergesTheTicksPassed) {
    const TimerSource::TimePoint t0{10s};
    struct Case {
        TimerSource::Duration now;  // after t0
        TimerSource::Duration period;
        TimerSource::Duration want;  // after t0
    };
    const std::vector<Case> cases = {
        {-1s, 2s, 0s},  // still ahead
        {0s, 2s, 2s},   // reached
        {1s, 2s, 2s},   // passed: the next one
        {2s, 2s, 4s},   // on a tick: the one after
        {7s, 2s, 8s},   // three ticks passed count as one
        {3s, 0s, 3s},   // no period: at once
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextTick(t0, c.period, t0 + c.now) - t0, c.want)
            << "now " << c.now.count() << " period " << c.period.count();
    }
}

}  // namespace
}  // namespace qv::base

/*
 * Checks that FakeClock moves by exactly what it is told, also under concurrent Advance() calls,
 * and that times before 1970 round down.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/test_thread.hpp"

namespace qv::base {
namespace {

TEST(FakeClock, MovesOnlyWhenToldFromAnyThread) {
    FakeClock clock(1714564800000);
    EXPECT_EQ(clock.Now(), 1714564800000);
    clock.Advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(clock.Now(), 1714564801500);

    std::vector<base::testing::TestThread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&clock] {
            for (int i = 0; i < 1000; ++i) clock.Advance(std::chrono::microseconds(1));
        });
    }
    for (auto& th : threads) th.join();
    // Four threads of 1000 steps of 1 µs add exactly 4 ms. One lost step would leave 3.999 ms,
    // which rounds down to 3.
    EXPECT_EQ(clock.Now(), 1714564801504);

    clock.Set(-1);
    EXPECT_EQ(clock.Now(), -1);
    clock.SetTime(TimePoint(std::chrono::nanoseconds(-1)));
    EXPECT_EQ(clock.Now(), -1);  // rounded down, not toward zero
    EXPECT_EQ(UnixMilli(FromUnixMilli(-1234)), -1234);
}

}  // namespace
}  // namespace qv::base

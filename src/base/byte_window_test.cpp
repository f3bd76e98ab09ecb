#include "base/byte_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qv::base {
namespace {

constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;

TEST(ByteWindowTest, BytesLeaveTheWindowWithTheirBucket) {
    // A day in hourly buckets: bytes stay counted until all of their hour is
    // more than a day old.
    ByteWindow w(std::chrono::hours(24), 24);
    w.Add(10 * kMinute, 100);
    w.Add(kHour + 5 * kMinute, 50);
    w.Add(kHour + 50 * kMinute, 1);
    struct Case {
        int64_t now;
        int64_t total;
    };
    const std::vector<Case> cases = {
        {2 * kHour, 151},
        {25 * kHour - 1, 151},  // the first hour is not wholly past the day yet
        {25 * kHour, 51},
        {26 * kHour, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(w.Total(c.now), c.total) << c.now;
}

TEST(ByteWindowTest, RoomComesWhenEnoughOfTheOldestBucketsHaveLeft) {
    struct Case {
        std::string what;
        int64_t limit;
        int64_t want;
    };
    const std::vector<Case> cases = {
        {"already under the limit", 200, 2 * kHour},
        {"the first hour must leave", 120, 25 * kHour},
        {"both hours must leave", 40, 26 * kHour},
        {"exactly at the limit is not under it", 150, 25 * kHour},
    };
    for (const Case& c : cases) {
        ByteWindow w(std::chrono::hours(24), 24);
        w.Add(10 * kMinute, 100);
        w.Add(kHour + 5 * kMinute, 50);
        EXPECT_EQ(w.RoomAt(2 * kHour, c.limit), c.want) << c.what;
    }
}

TEST(ByteWindowTest, CountsFromThePastKeepTheirPlace) {
    // Counts read back from storage arrive oldest or newest first.
    ByteWindow w(std::chrono::hours(24), 24);
    w.Add(5 * kHour, 10);
    w.Add(3 * kHour, 20);
    w.Add(3 * kHour + 1, 5);
    w.Add(-30 * kHour, 1000);  // older than the window of the newest count
    EXPECT_EQ(w.Total(5 * kHour), 35);
    EXPECT_EQ(w.RoomAt(5 * kHour, 30), 28 * kHour);
    EXPECT_EQ(w.Total(28 * kHour), 10);
}

}  // namespace
}  // namespace qv::base

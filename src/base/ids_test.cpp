/*
 * Checks the order, timestamps, marker digits and randomness of generated ids, and the shape test
 * for UUID text. Tests that expect exact timestamps or fractions drive a generator with a fake
 * clock; the process-wide and threaded tests run on the real one and check order, distinctness or
 * a rough time. Two helpers read the fields back out of the text.
 */
#include "base/ids.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/test_thread.hpp"

namespace qv::base {
namespace {

// The 48 bits of milliseconds are the first 12 hex digits, split 8 and 4 by the hyphen at index 8.
int64_t TimestampOf(const std::string& id) {
    return std::stoll(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
}

// The shape is asserted first, so that indexes 14 and 19, the first digits of the third and fourth
// groups, exist. A failed ASSERT leaves only this helper, not the calling test.
void ExpectVersionAndVariant(const std::string& id, char version) {
    ASSERT_TRUE(IsCanonicalUUID(id)) << id;
    EXPECT_EQ(id[14], version) << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

TEST(IdsTest, ProcessIdsStrictlyIncreaseInATightLoop) {
    std::string last = NewUUIDv7();
    ExpectVersionAndVariant(last, '7');
    for (int i = 0; i < 10000; ++i) {
        std::string id = NewUUIDv7();
        ASSERT_LT(last, id);
        last = id;
    }
    ExpectVersionAndVariant(last, '7');
    EXPECT_NEAR(double(TimestampOf(last)), double(RealClock().Now()), 60'000);
}

TEST(IdsTest, GeneratorStaysIncreasingWhenTheClockStandsStillOrStepsBack) {
    FakeClock clock(1'700'000'000'000);
    UUIDv7Generator gen(clock);
    std::vector<std::string> ids;
    ids.reserve(1000);
    for (int i = 0; i < 1000; ++i) ids.push_back(gen.Next());
    clock.Set(1'699'999'000'000);  // one second back
    for (int i = 0; i < 100; ++i) ids.push_back(gen.Next());
    for (size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]) << i;
    EXPECT_EQ(TimestampOf(ids.front()), 1'700'000'000'000);
    // The 1100 ids took fractions 0 to 1099 of the same millisecond, short of the 4096 that would
    // carry into the next.
    EXPECT_EQ(TimestampOf(ids.back()), 1'700'000'000'000);  // kept the last timestamp
    for (const auto& id : {ids.front(), ids.back()}) ExpectVersionAndVariant(id, '7');

    clock.Set(1'700'000'000'005);
    std::string next = gen.Next();
    EXPECT_LT(ids.back(), next);
    EXPECT_EQ(TimestampOf(next), 1'700'000'000'005);

    // More ids than a millisecond has fractions borrow the next millisecond.
    std::string last = next;
    // Starting from fraction 0, 5000 steps of one are 4096 + 904, which ends at fraction 904 of
    // the following millisecond.
    for (int i = 0; i < 5000; ++i) {
        std::string id = gen.Next();
        ASSERT_LT(last, id);
        last = id;
    }
    EXPECT_EQ(TimestampOf(last), 1'700'000'000'006);
}

TEST(IdsTest, TheBitsAfterTheMillisecondsCarryItsFraction) {
    FakeClock clock(1'700'000'000'000);
    clock.Advance(std::chrono::microseconds(500));
    UUIDv7Generator gen(clock);
    const std::string id = gen.Next();
    EXPECT_EQ(id.substr(14, 4), "7800") << id;  // version 7, then 2048 of 4096
}

TEST(IdsTest, ThreadsDrawDistinctIdsEachInIncreasingOrder) {
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    UUIDv7Generator gen;
    std::vector<std::vector<std::string>> drawn(kThreads);
    {
        // The threads are destroyed at the end of this block, before drawn is read below; nothing
        // else here waits for them.
        std::vector<base::testing::TestThread> threads;
        threads.reserve(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            // The index is captured by value because the loop changes it; each thread appends only
            // to its own list, so no lock is needed.
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) drawn[t].push_back(gen.Next());
            });
        }
    }
    std::set<std::string> all;
    std::set<std::string> randomParts;
    for (const auto& ids : drawn) {
        for (size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]);
        for (const std::string& id : ids) {
            all.insert(id);
            // From index 19 on the text holds no time bits, so a repeat here shows up even when
            // the whole ids differ by time.
            randomParts.insert(id.substr(19));
        }
    }
    EXPECT_EQ(all.size(), size_t{kThreads} * kEach);
    EXPECT_EQ(randomParts.size(), size_t{kThreads} * kEach) << "the random bits repeat";
}

TEST(IdsTest, Version4IdsAreRandomAndMarked) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string id = NewUUIDv4();
        ExpectVersionAndVariant(id, '4');
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(IdsTest, CanonicalUUIDShape) {
    struct Case {
        const char* text;
        bool ok;
    };
    // The upper-case, misplaced-hyphen, non-hex and braced texts are all 36 characters long, so
    // they get past the length check and exercise the character loop.
    const Case cases[] = {
        {"0190a6b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b", true},
        {"00000000-0000-0000-0000-000000000000", true},    // version digits are not checked
        {"0190A6B2-7C3D-7E4F-8A1B-2C3D4E5F6A7B", false},   // upper case
        {"0190a6b27c3d7e4f8a1b2c3d4e5f6a7b", false},       // no hyphens
        {"0190a6b2-7c3d-7e4f-8a1b-2c3d4e5f6a7", false},    // short
        {"0190a6b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b0", false},  // long
        {"0190a6b2-7c3d7-e4f-8a1b-2c3d4e5f6a7b", false},   // hyphen misplaced
        {"0190a6b2-7c3d-7e4f-8a1b-2c3d4e5f6a7g", false},   // not hex
        {"{0190a6b2-7c3d-7e4f-8a1b-2c3d4e5f6a}", false},   // braces
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsCanonicalUUID(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace qv::base

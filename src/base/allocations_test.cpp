/*
 * Allocates vectors of known sizes and checks what nested counts hold, their peaks and the limit
 * callback. Bounds are ranges, not exact figures, because the allocator rounds sizes up.
 */
#include "base/allocations.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/test_thread.hpp"

namespace qv::base {
namespace {

// What is made and freed on this thread, in the count and in every count
// further out that is not paused; another thread's work is nobody's here.
TEST(AllocationCountTest, CountsThisThreadsHeapAsItIsMadeAndFreed) {
    ASSERT_TRUE(AllocationCount::Counting());
    AllocationCount outer;
    std::vector<char> kept;
    {
        AllocationCount inner;
        kept.resize(1 << 20);
        auto gone = std::make_unique<std::vector<char>>(3 << 20);
        EXPECT_GE(inner.Held(), 4 << 20);
        gone.reset();
        EXPECT_GE(inner.Held(), 1 << 20);
        EXPECT_LT(inner.Held(), 2 << 20);
        EXPECT_GE(inner.Peak(), uint64_t{4} << 20);
        {
            const NotCounted paused;
            std::vector<char> aside(8 << 20);
            testing::TestThread other([] { std::vector<char> elsewhere(16 << 20); });
            other.join();
        }
        // The peak was about 4 MiB. Had the 8 MiB made under the pause been counted on top of the
        // 1 MiB still held, it would have reached 9.
        EXPECT_LT(inner.Peak(), uint64_t{5} << 20);
    }
    EXPECT_GE(outer.Held(), 1 << 20);
    EXPECT_LT(outer.Peak(), uint64_t{5} << 20);
    kept = {};
    // Assigning {} empties the vector but may keep its storage; this gives the storage back.
    kept.shrink_to_fit();
    EXPECT_LT(outer.Held(), 64 << 10);
}

TEST(AllocationCountTest, PassingItsLimitCallsBackOnce) {
    int calls = 0;
    {
        AllocationCount bounded(
            1 << 20, [](void* n) { ++*static_cast<int*>(n); }, &calls);
        std::vector<char> small(512 << 10);
        EXPECT_EQ(calls, 0);
        // 512 KiB stayed below the limit of 1 MiB; this one brings the total to 1.5 MiB and sets
        // off the callback, and the next finds it already over.
        std::vector<char> large(1 << 20);
        std::vector<char> more(1 << 20);
        EXPECT_TRUE(bounded.Over());
    }
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qv::base

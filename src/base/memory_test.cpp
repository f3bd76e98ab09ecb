#include "base/memory.hpp"

#include <gtest/gtest.h>

#include "base/allocations.hpp"

namespace qv::base {
namespace {

// Mapped bytes grow keeping what they hold, read as zeros where never
// written, and are not the heap's.
TEST(MappedBytesTest, GrowsKeepingItsBytesOutsideTheHeap) {
    AllocationCount heap;
    MappedBytes bytes;
    ASSERT_TRUE(bytes.Reserve(4096));
    bytes.Resize(10);
    bytes.data()[9] = 7;
    ASSERT_TRUE(bytes.Reserve(64 << 20));
    EXPECT_EQ(bytes.Capacity(), uint64_t{64} << 20);
    bytes.Resize(32 << 20);
    EXPECT_EQ(bytes.data()[9], 7);
    EXPECT_EQ(bytes.data()[(32 << 20) - 1], 0);
    bytes.Resize(5);
    bytes.Resize(10);
    EXPECT_EQ(bytes.data()[9], 0) << "bytes cut off read as zeros again";
    EXPECT_LT(heap.Peak(), uint64_t{4096});
}

}  // namespace
}  // namespace qv::base

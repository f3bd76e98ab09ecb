#include "extension/runner/budget.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/context.hpp"
#include "base/test_thread.hpp"

namespace qv::extension::runner {
namespace {

TEST(MemoryBudgetTest, ReservationsAddUpAndGiveBackWhatTheyHold) {
    memoryBudget budget(1000, nullptr);
    Reservation a = budget.TryReserve(600);
    ASSERT_TRUE(a);
    EXPECT_FALSE(budget.TryReserve(401));
    EXPECT_FALSE(a.Grow(401));
    EXPECT_EQ(a.Bytes(), 600u);
    EXPECT_TRUE(a.Grow(400));
    EXPECT_EQ(budget.Used(), 1000u);
    a.Shrink(700);
    EXPECT_EQ(budget.Used(), 300u);
    {
        Reservation moved = std::move(a);
        // Memory already held is counted even past the limit.
        moved.ForceGrow(900);
        EXPECT_EQ(budget.Used(), 1200u);
        EXPECT_FALSE(budget.TakeSpare(1));
    }
    EXPECT_EQ(budget.Used(), 0u);
    EXPECT_FALSE(budget.TryReserve(1001)) << "more than the whole budget never fits";
}

// Room is made by giving back what is held for reuse, one thing at a time
// and only as much as needed; what is kept for reuse takes only free room.
TEST(MemoryBudgetTest, ReclaimsWhatIsHeldForReuseOnlyAsFarAsNeeded) {
    std::vector<Reservation> reusable;
    int asked = 0;
    memoryBudget budget(1000, [&] {
        ++asked;
        if (reusable.empty()) return false;
        reusable.pop_back();
        return true;
    });
    for (int i = 0; i < 4; ++i) reusable.push_back(budget.TryReserve(200));
    EXPECT_FALSE(budget.TakeSpare(201));
    EXPECT_EQ(asked, 0);

    Reservation big = budget.TryReserve(500);
    ASSERT_TRUE(big);
    EXPECT_EQ(reusable.size(), 2u);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(budget.TryReserve(600)) << "only 100 left once nothing more can be given back";
    EXPECT_TRUE(reusable.empty());
    EXPECT_EQ(budget.Used(), 500u);
}

TEST(MemoryBudgetTest, AWaitingReservationGetsTheRoomGivenBackOrEndsWithItsContext) {
    memoryBudget budget(1000, nullptr);
    Reservation held = budget.TryReserve(800);
    auto [ended, cancel] = base::WithCancel(Context());
    cancel();
    EXPECT_FALSE(budget.Reserve(ended, 300));
    EXPECT_FALSE(budget.Reserve(Context(), 1001));

    Reservation got;
    base::testing::TestThread waiter([&] { got = budget.Reserve(Context(), 300); });
    held.Shrink(100);  // 700 left held: still no room
    held.Release();
    waiter.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(budget.Used(), 300u);
}

}  // namespace
}  // namespace qv::extension::runner

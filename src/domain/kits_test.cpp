/*
 * Checks the rounding of exact kit costs and how a total is shared among components. The rounding
 * tests sit at the edges of int64_t, and the table takes SplitKitCost through its three kinds of
 * weight, its early returns and products too large for 64 bits.
 */
#include "domain/kits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "domain/catalog.hpp"

namespace qv::domain {
namespace {

using boost::multiprecision::cpp_int;

KitComponent Component(int64_t qtyMilli, std::optional<int64_t> cost, int64_t price) {
    KitComponent c;
    c.QuantityMilli = qtyMilli;
    c.CostCents = cost;
    c.PriceCents = price;
    return c;
}

TEST(RoundKitCost, HalfUp) {
    struct Case {
        KitCost value;
        int64_t want;
    };
    // 2^70 / 2^10 shows that a large numerator is fine when the quotient fits. The last row is
    // INT64_MAX - 1/2, which rounds up to the largest result allowed.
    const Case cases[] = {
        {KitCost(5, 2), 3},
        {KitCost(3, 2), 2},
        {KitCost(7, 3), 2},
        {KitCost(0), 0},
        {KitCost(10), 10},
        {KitCost(cpp_int(1) << 70, cpp_int(1) << 10), int64_t(1) << 60},
        {KitCost(2 * cpp_int(INT64_MAX) - 1, 2), INT64_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(RoundKitCost(c.value), c.want) << c.value;
}

TEST(RoundKitCost, RefusesWhatInt64CannotHold) {
    EXPECT_THROW(RoundKitCost(KitCost(cpp_int(INT64_MAX) + 1)), base::Error);
    // INT64_MAX + 1/2 is refused because rounding takes it to INT64_MAX + 1.
    EXPECT_THROW(RoundKitCost(KitCost(2 * cpp_int(INT64_MAX) + 1, 2)), base::Error);
}

TEST(SplitKitCost, Table) {
    using Costs = std::vector<std::optional<int64_t>>;
    const std::optional<int64_t> none;
    struct Case {
        const char* name;
        std::optional<KitCost> total;
        std::vector<KitComponent> components;
        int64_t n;
        Costs want;
    };
    // In the fractional row the weights are 300000 and 100000, so 500.5 splits into 375.375 and
    // 125.125. Over 3 kits that is 375375 / 4500 = 83.4 and 125125 / 750 = 166.8, hence 83 and
    // 167. In the 64-bit row each half of INT64_MAX, times 1000 and divided by that same quantity,
    // is 500. Three shares of 33 out of 100 show that the rounded costs need not add up to the
    // total.
    const Case cases[] = {
        {"by cost", KitCost(800), {Component(1000, 100, 500), Component(1000, 300, 1)}, 2, {100, 300}},
        {"by price when a cost is missing",
         KitCost(800),
         {Component(1000, 100, 100), Component(1000, none, 300)},
         2,
         {100, 300}},
        {"equally when every price is 0",
         KitCost(800),
         {Component(1000, none, 0), Component(2000, 5, 0)},
         2,
         {200, 100}},
        {"equally when every cost is 0",
         KitCost(900),
         {Component(1000, 0, 0), Component(1000, 0, 0), Component(1000, 0, 0)},
         1,
         {300, 300, 300}},
        {"each share rounded on its own",
         KitCost(100),
         {Component(1000, 1, 0), Component(1000, 1, 0), Component(1000, 1, 0)},
         1,
         {33, 33, 33}},
        {"fractional total and bulk quantities",
         KitCost(1001, 2),
         {Component(1500, 200, 0), Component(250, 400, 0)},
         3,
         {83, 167}},
        {"weights beyond 64 bits",
         KitCost(INT64_MAX),
         {Component(INT64_MAX, INT64_MAX, 0), Component(INT64_MAX, INT64_MAX, 0)},
         1,
         {500, 500}},
        {"absent total", std::nullopt, {Component(1000, 1, 1), Component(1000, 1, 1)}, 2, {none, none}},
        {"no components", KitCost(800), {}, 2, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitKitCost(c.total, c.components, c.n), c.want) << c.name;
}

}  // namespace
}  // namespace qv::domain

/*
 * Shares the exact cost of dismantled kits among their components and rounds exact costs to whole
 * cents. SplitKitCost picks one kind of weight for the whole list, works out each unit cost as a
 * fraction and passes it to RoundKitCost, the one place where precision is lost. Arbitrary-size
 * integers keep the products from overflowing.
 */
#include "domain/kits.hpp"

#include <limits>

#include "base/errors.hpp"
#include "domain/catalog.hpp"

namespace qv::domain {

namespace {

using boost::multiprecision::cpp_int;

}  // namespace

// Adds one half before dividing: 5/2 gives (10 + 2) / 4 = 3, and 7/3 gives (14 + 3) / 6 = 2. The
// range is checked while the value is still a cpp_int, before it is narrowed.
int64_t RoundKitCost(const KitCost& cost) {
    const cpp_int& n = boost::multiprecision::numerator(cost);
    const cpp_int& d = boost::multiprecision::denominator(cost);
    cpp_int rounded = (2 * n + d) / (2 * d);  // truncates towards zero
    if (rounded > std::numeric_limits<int64_t>::max() || rounded < std::numeric_limits<int64_t>::min()) {
        throw base::Error("kits: cost out of range");
    }
    return rounded.convert_to<int64_t>();
}

std::vector<std::optional<int64_t>> SplitKitCost(const std::optional<KitCost>& total,
                                                 const std::vector<KitComponent>& components, int64_t n) {
    std::vector<std::optional<int64_t>> out(components.size());
    // Comes before the checks, so an absent total yields absent costs even when `n` is 0.
    if (!total || components.empty()) return out;
    if (n < 1) throw base::Error("kits: the number of kits must be at least 1");
    for (const KitComponent& c : components) {
        if (c.QuantityMilli < 1) throw base::Error("kits: a component quantity must be at least 1");
    }

    std::vector<cpp_int> weights(components.size());
    cpp_int sum = 0;
    // Refills all weights and the sum on each call, so a rejected attempt leaves nothing behind.
    // False means a sum of 0, by which the shares could not be divided.
    auto choose = [&](auto weightOf) {
        sum = 0;
        for (size_t i = 0; i < components.size(); ++i) {
            weights[i] = weightOf(components[i]);
            sum += weights[i];
        }
        return sum > 0;
    };
    // One missing cost rules out costs for the whole list, and the && keeps the lambda from
    // reading an absent one.
    bool allCosted = true;
    for (const KitComponent& c : components) allCosted = allCosted && c.CostCents.has_value();
    bool chosen =
        allCosted && choose([](const KitComponent& c) { return cpp_int(*c.CostCents) * c.QuantityMilli; });
    if (!chosen)
        chosen = choose([](const KitComponent& c) { return cpp_int(c.PriceCents) * c.QuantityMilli; });
    // With at least one component this sum is positive, so the result needs no check.
    if (!chosen) choose([](const KitComponent&) { return cpp_int(1); });

    for (size_t i = 0; i < components.size(); ++i) {
        // Quantities are in thousandths, hence the 1000. A share of 200 over 2 kits of 1000 each
        // gives 200 × 1000 / 2000 = 100 per unit.
        KitCost unit = *total * KitCost(weights[i], sum) * 1000 / (cpp_int(n) * components[i].QuantityMilli);
        out[i] = RoundKitCost(unit);
    }
    return out;
}

}  // namespace qv::domain

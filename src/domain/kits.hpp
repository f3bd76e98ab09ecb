#pragma once

// Costs of assembling and taking apart stocked kits. Within one assembly or
// disassembly, costs stay exact fractions of a cent and are rounded only when
// written on a move or shown.

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv::domain {

struct KitComponent;

// An exact amount of cents: numerator and positive denominator of any size.
using KitCost = boost::multiprecision::cpp_rational;

// Half up to whole cents (the values passed are never negative).
int64_t RoundKitCost(const KitCost& cost);

// Unit cost of each component that comes back when `n` kits costing `total`
// are taken apart, in the components' order: the total is shared by cost,
// else by price, else equally, and each share rounded on its own. All absent
// when the total is absent. Every QuantityMilli and n must be at least 1.
std::vector<std::optional<int64_t>> SplitKitCost(const std::optional<KitCost>& total,
                                                 const std::vector<KitComponent>& components, int64_t n);

}  // namespace qv::domain

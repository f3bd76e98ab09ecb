#pragma once

// Money and quantities are whole numbers everywhere: cents (fields ending in
// Cents) and thousandths of the product's base unit (fields ending in Milli).
// These two functions are the only way they become text for people.

#include <cstdint>
#include <string>
#include <string_view>

#include "domain/errors.hpp"

namespace qv::domain {

// Values of a product's base unit (`Unit`).
inline constexpr std::string_view UnitPiece = "piece";
inline constexpr std::string_view UnitKg = "kg";
inline constexpr std::string_view UnitLitre = "l";

// "piece", "kg" or "l", compared exactly.
bool UnitValid(std::string_view unit);

// "kg" and "l": quantities may hold fractions of a unit. Quantities of any
// other unit must be multiples of 1,000.
bool UnitIsBulk(std::string_view unit);

// A quantity of a product sold by the piece that is not a whole number of pieces.
extern const Error ErrInvalidQuantity;

// "$1,234.56", "-$0.05".
std::string FormatMoney(int64_t cents);

// "2 pz", "1.500 kg", "0.25 l", "-3 pz"; "kg" always keeps three decimals.
std::string FormatQty(int64_t milli, std::string_view unit);

}  // namespace qv::domain

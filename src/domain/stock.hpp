#pragma once

// Stock move kinds and the weighted average that keeps unit costs current.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::domain {

// Values of `StockMoveKind`.
inline constexpr std::string_view StockMoveInitial = "initial";
inline constexpr std::string_view StockMoveSale = "sale";
inline constexpr std::string_view StockMoveVoid = "void";
inline constexpr std::string_view StockMovePurchase = "purchase";
inline constexpr std::string_view StockMoveWaste = "waste";
inline constexpr std::string_view StockMoveAdjust = "adjust";
inline constexpr std::string_view StockMoveCount = "count";
inline constexpr std::string_view StockMoveCost = "cost";
inline constexpr std::string_view StockMoveAssemble = "assemble";
inline constexpr std::string_view StockMoveDisassemble = "disassemble";

// Spanish label; a kind outside the table is its own label.
std::string StockMoveKindLabel(std::string_view kind);

// The unit cost after `qtyInMilli` comes in at `costIn` on top of `qtyOnHandMilli`
// at `costOnHand`: the weighted average rounded half up to whole cents. An
// absent cost means no cost was recorded and is never taken as 0.
std::optional<int64_t> AverageCost(int64_t qtyOnHandMilli, std::optional<int64_t> costOnHand,
                                   int64_t qtyInMilli, std::optional<int64_t> costIn);

}  // namespace qv::domain

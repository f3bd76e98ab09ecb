#pragma once

// Kinds of customer ledger entries. A positive balance is owed by the
// customer; a negative one is money in the customer's favour.

#include <string>
#include <string_view>

namespace qv::domain {

// Values of `LedgerKind`.
inline constexpr std::string_view LedgerCharge = "charge";
inline constexpr std::string_view LedgerSpend = "spend";
inline constexpr std::string_view LedgerPayment = "payment";
inline constexpr std::string_view LedgerAdjust = "adjust";
inline constexpr std::string_view LedgerRefund = "refund";
inline constexpr std::string_view LedgerVoid = "void";

// Spanish label; a kind outside the table is its own label.
std::string LedgerKindLabel(std::string_view kind);

}  // namespace qv::domain

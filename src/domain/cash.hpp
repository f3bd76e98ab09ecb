#pragma once

// Payment methods of sale payment lines and of customer payments.

#include <string_view>

namespace qv::domain {

// Values of `PaymentMethod`.
inline constexpr std::string_view PaymentCash = "cash";
inline constexpr std::string_view PaymentCard = "card";
inline constexpr std::string_view PaymentTransfer = "transfer";
inline constexpr std::string_view PaymentCredit = "credit";
inline constexpr std::string_view PaymentWallet = "wallet";
// Never stored on a payment line: shown for a sale with several lines.
inline constexpr std::string_view PaymentMixed = "mixed";

// A customer's payment towards the account: cash, card or transfer.
bool PaymentMethodValid(std::string_view method);
// The single method of a checkout without payment lines: adds credit.
bool PaymentMethodValidForSale(std::string_view method);
// One payment line of a sale: adds credit and wallet.
bool PaymentMethodValidForSalePayment(std::string_view method);

// Spanish label; any value outside the table reads "Efectivo".
std::string_view PaymentMethodLabel(std::string_view method);

}  // namespace qv::domain

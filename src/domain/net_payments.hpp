#pragma once

// How much each payment line of a sale really brought in once the sale's
// returns have given money back.

#include <optional>
#include <vector>

#include "domain/sales.hpp"

namespace qv::domain {

// The payment lines, in the same order with the same methods and tendered
// amounts, with what the returns gave back taken off their amounts. Returns
// apply oldest first (ties by folio): each takes its cash part from the cash
// lines, then its account part from the credit, wallet, cash, card and transfer
// lines, then what is left of its total from the card and then the transfer
// lines; whatever is still left is dropped. No line goes below 0, and a line
// already below 0 stays as it is. Of a return only TotalCents, CashCents,
// AccountCents, CreatedAt and Folio are read.
std::vector<SalePayment> NetPayments(const std::vector<SalePayment>& payments,
                                     const std::vector<SaleReturn>& returns);

// The same for a payment list that may be absent: absent gives absent.
std::optional<std::vector<SalePayment>> NetPayments(const std::optional<std::vector<SalePayment>>& payments,
                                                    const std::vector<SaleReturn>& returns);

}  // namespace qv::domain

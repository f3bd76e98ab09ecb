#pragma once

// What credit customers still owe, split by the age of the charges that
// created it, and the receivables report built from it.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "domain/customer_accounts.hpp"

namespace qv::domain {

// Cents still owed, by the age of the charge that created them.
struct AgingBuckets {
    int64_t Current = 0;  // 0 to 30 days
    int64_t Days31 = 0;   // 31 to 60 days
    int64_t Days61 = 0;   // 61 to 90 days
    int64_t Over90 = 0;   // more than 90 days

    // Adds `other` in, field by field.
    void Add(const AgingBuckets& other);

    bool operator==(const AgingBuckets&) const = default;
};
QV_JSON_FIELDS(AgingBuckets, (Current, "current"), (Days31, "days31"), (Days61, "days61"), (Over90, "over90"))

// One customer in the receivables report.
struct Receivable {
    domain::Customer Customer;
    AgingBuckets Aging;
    // The oldest charge still unpaid.
    std::optional<int64_t> OldestChargeAt;
};
QV_JSON_FIELDS(Receivable, (Customer, "customer"), (Aging, "aging"),
               (OldestChargeAt, "oldestChargeAt", OmitEmpty))

struct ReceivablesReport {
    // Sum of the positive balances.
    int64_t TotalCents = 0;
    // Sum of the money in the customers' favour, as a positive number.
    int64_t CreditBalanceCents = 0;
    AgingBuckets Aging;
    // Every customer whose balance is not 0, highest balance first, equal ones by name.
    std::vector<Receivable> Customers;
};
QV_JSON_FIELDS(ReceivablesReport, (TotalCents, "totalCents"), (CreditBalanceCents, "creditBalanceCents"),
               (Aging, "aging"), (Customers, "customers"))

// Ages one customer's ledger (oldest entry first) as of `nowMilli`. Charges and
// positive adjustments are debts; a void or refund naming a sale first cancels
// that sale's own debts, and every other credit pays the oldest debts first; a
// spend uses up credit gathered before it. Returns the buckets of what is
// still open and the time of the oldest open debt (absent when none). Of each
// entry only Kind, AmountCents, SaleId and CreatedAt are read.
std::pair<AgingBuckets, std::optional<int64_t>> Aging(const std::vector<LedgerEntry>& entries,
                                                      int64_t nowMilli);

}  // namespace qv::domain

/*
 * Splits what a ledger leaves unpaid into buckets by age. Positive entries other than spends
 * become debits; negative ones become credit, which voids and refunds apply to their own sale
 * first. Credit left over is pooled and pays the oldest debits, and each remainder is then
 * bucketed by its age at `nowMilli`.
 */
#include "domain/aging.hpp"

#include <algorithm>
#include <string>

#include "base/int128.hpp"
#include "domain/customers.hpp"
#include "domain/saturate.hpp"

namespace qv::domain {

namespace {

constexpr int64_t kDayMilli = int64_t{24} * 60 * 60 * 1000;

struct debit {
    int64_t at = 0;
    std::string saleId;
    int64_t remaining = 0;
};

}  // namespace

void AgingBuckets::Add(const AgingBuckets& other) {
    // Summing in 128 bits keeps two large 64-bit amounts from overflowing before SaturateInt64
    // narrows the result.
    Current = SaturateInt64(static_cast<int128>(Current) + other.Current);
    Days31 = SaturateInt64(static_cast<int128>(Days31) + other.Days31);
    Days61 = SaturateInt64(static_cast<int128>(Days61) + other.Days61);
    Over90 = SaturateInt64(static_cast<int128>(Over90) + other.Over90);
}

std::pair<AgingBuckets, std::optional<int64_t>> Aging(const std::vector<LedgerEntry>& entries,
                                                      int64_t nowMilli) {
    std::vector<debit> debits;
    for (const LedgerEntry& e : entries) {
        if (e.AmountCents > 0 && e.Kind != LedgerSpend)
            debits.push_back({e.CreatedAt, e.SaleId, e.AmountCents});
    }
    // Both paying loops and the search for `oldest` rely on this order; equal dates keep their
    // ledger order.
    std::stable_sort(debits.begin(), debits.end(),
                     [](const debit& a, const debit& b) { return a.at < b.at; });

    // Credit gathered so far; 128 bits, as a long ledger may hold more than 64 bits of credit.
    int128 pool = 0;
    for (const LedgerEntry& e : entries) {
        if (e.Kind == LedgerSpend) {
            // A spend uses up credit gathered before it; it never adds any.
            pool -= std::clamp<int128>(e.AmountCents, 0, pool);
            continue;
        }
        if (e.AmountCents >= 0) continue;
        // Widened before negating, since the lowest 64-bit value has no positive counterpart.
        int128 brings = -static_cast<int128>(e.AmountCents);
        if ((e.Kind == LedgerVoid || e.Kind == LedgerRefund) && !e.SaleId.empty()) {
            // A refund of 700 on a sale with 500 remaining clears it and sends 200 to the pool.
            for (debit& d : debits) {
                if (d.saleId != e.SaleId || d.remaining <= 0) continue;
                int64_t take = static_cast<int64_t>(std::min<int128>(d.remaining, brings));
                d.remaining -= take;
                brings -= take;
            }
        }
        pool += brings;
    }

    // A pool of 300 against debits of 200 and 250 leaves 0 and 150.
    for (debit& d : debits) {
        int64_t take = static_cast<int64_t>(std::min<int128>(pool, d.remaining));
        d.remaining -= take;
        pool -= take;
    }

    AgingBuckets out;
    std::optional<int64_t> oldest;
    for (const debit& d : debits) {
        if (d.remaining <= 0) continue;
        // Debits are in date order, so the first unpaid one is the oldest; it stays empty if all
        // are paid.
        if (!oldest) oldest = d.at;
        // Whole days, the fraction dropped; a debit dated after `nowMilli` is 0 days old or less.
        int128 days = (static_cast<int128>(nowMilli) - d.at) / kDayMilli;
        AgingBuckets one;
        if (days <= 30) {
            one.Current = d.remaining;
        } else if (days <= 60) {
            one.Days31 = d.remaining;
        } else if (days <= 90) {
            one.Days61 = d.remaining;
        } else {
            one.Over90 = d.remaining;
        }
        out.Add(one);
    }
    return {out, oldest};
}

QV_JSON_DEFINE(AgingBuckets)
QV_JSON_DEFINE(Receivable)
QV_JSON_DEFINE(ReceivablesReport)

}  // namespace qv::domain

/*
 * Holds the arithmetic behind the profit report: payment totals per method, profits and margins,
 * the value of stock moves and the period to compare with. The functions keep no state and read no
 * data; callers fill in the raw sums first, and the Complete functions then derive the remaining
 * fields in place. Sums and products are worked out in 128 bits and clamped to 64 bits when
 * stored.
 */
#include "domain/reports.hpp"

#include <array>

#include "domain/cash.hpp"
#include "domain/saturate.hpp"

namespace qv::domain {

std::vector<PaymentTotal> PaymentTotalsByMethod(const std::vector<PaymentTotal>& rows) {
    // The position here is both the output order and the index into the sums. Cash must stay
    // first, because a row that matches nothing keeps index 0.
    static constexpr std::array<std::string_view, 5> kOrder = {PaymentCash, PaymentCard, PaymentTransfer,
                                                               PaymentCredit, PaymentWallet};
    std::array<int128, 5> counts{};
    std::array<int128, 5> totals{};
    for (const PaymentTotal& row : rows) {
        size_t at = 0;
        for (size_t i = 0; i < kOrder.size(); ++i) {
            if (row.Method == kOrder[i]) at = i;
        }
        counts[at] += row.Count;
        totals[at] += row.TotalCents;
    }
    std::vector<PaymentTotal> out;
    for (size_t i = 0; i < kOrder.size(); ++i) {
        if (kOrder[i] == PaymentWallet && counts[i] <= 0) continue;
        out.push_back({std::string(kOrder[i]), SaturateInt64(counts[i]), SaturateInt64(totals[i])});
    }
    return out;
}

std::optional<int64_t> MarginBp(int64_t profitCents, int64_t baseCents) {
    if (baseCents <= 0) return std::nullopt;
    // Truncation towards zero: a loss of 0.015 % reads as 0, not -1.
    return SaturateInt64(static_cast<int128>(profitCents) * 10000 / baseCents);
}

void CompleteProfitTotals(ProfitTotals& t) {
    int128 gross = static_cast<int128>(t.NetSalesCents) - t.CostOfSalesCents;
    t.GrossProfitCents = SaturateInt64(gross);
    // Needs GrossProfitCents, so it must follow the line above.
    t.GrossMarginBp = MarginBp(t.GrossProfitCents, t.NetSalesCents);
    int128 adjustments = static_cast<int128>(t.AdjustCents) + t.CountCents;
    t.AdjustmentsCents = SaturateInt64(adjustments);
    // Starts from the unclamped gross and adjustments, so an earlier clamp can't distort the
    // result: 2999 - 60 - 253 = 2686.
    t.ProfitBeforeExpensesCents = SaturateInt64(gross + adjustments - t.WasteCents);
}

void CompleteProductProfit(ProductProfit& p) {
    p.ProfitCents = SaturateInt64(static_cast<int128>(p.CostedSalesCents) - p.CostCents);
    p.MarginBp = MarginBp(p.ProfitCents, p.CostedSalesCents);
}

std::optional<int64_t> MoveValueCents(std::optional<int64_t> unitCostCents, int64_t deltaMilli) {
    if (!unitCostCents) return std::nullopt;
    // Widened before negating, since the lowest int64 has no positive counterpart in 64 bits.
    int128 qty = deltaMilli < 0 ? -static_cast<int128>(deltaMilli) : static_cast<int128>(deltaMilli);
    // Adding 500 before the floor rounds halves up: 101 × 2500 + 500 = 253000, giving 253.
    // Rounding the magnitude gives a move and its reverse the same size.
    int128 value = FloorDiv(static_cast<int128>(*unitCostCents) * qty + 500, 1000);
    return SaturateInt64(deltaMilli < 0 ? -value : value);
}

std::pair<base::CivilDay, base::CivilDay> ComparisonPeriod(base::CivilDay from, base::CivilDay to) {
    base::CivilDay dayAfter = to + 1;
    // The day after the end must be the first of the very next month, so 1 January to 28 February
    // fails and is compared by days.
    if (from.day() == 1 && dayAfter.day() == 1 && dayAfter == base::CivilDay(absl::CivilMonth(from) + 1)) {
        return {base::CivilDay(absl::CivilMonth(from) - 1), from - 1};
    }
    // One less than the number of days, as both ends count: 10 to 16 February gives 6, so the
    // earlier period runs from 3 to 9 February.
    int64_t span = to - from;
    base::CivilDay previousTo = from - 1;
    return {previousTo - span, previousTo};
}

QV_JSON_DEFINE(PaymentTotal)
QV_JSON_DEFINE(ProfitTotals)
QV_JSON_DEFINE(ProductProfit)
QV_JSON_DEFINE(ProfitReport)

}  // namespace qv::domain

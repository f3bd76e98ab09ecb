/*
 * Works out lot expiry, merged lot warnings, margin warnings and restock quantities, as functions
 * that keep no state. Intermediate sums and products use 128 bits, and results that might not fit
 * are clamped to 64.
 */
#include "domain/inventory.hpp"

#include "domain/saturate.hpp"

namespace qv::domain {

bool LotExpired(const std::optional<int64_t>& expiresAt, int64_t now) {
    return expiresAt && *expiresAt < now;
}

void AddLotWarning(std::vector<LotWarning>& warnings, const LotWarning& draw) {
    for (LotWarning& w : warnings) {
        if (w.ProductId == draw.ProductId && w.LotCode == draw.LotCode && w.ExpiresAt == draw.ExpiresAt) {
            w.QuantityMilli = SaturateInt64(static_cast<int128>(w.QuantityMilli) + draw.QuantityMilli);
            return;
        }
    }
    warnings.push_back(draw);
}

std::optional<std::string> MarginWarningKindOf(int64_t priceCents, std::optional<int64_t> costCents,
                                               int64_t minMarginPct) {
    if (!costCents) return std::nullopt;
    int64_t cost = *costCents;
    // A price and cost of 0 also end here.
    if (cost >= priceCents) return std::string(MarginWarningCostOverPrice);
    // Multiplying out avoids rounding a percentage. With price 1000 and minimum 15, cost 850 gives
    // 15000 < 15000, no warning; cost 851 gives 14900, a warning.
    if ((static_cast<int128>(priceCents) - cost) * 100 < static_cast<int128>(minMarginPct) * priceCents) {
        return std::string(MarginWarningLowMargin);
    }
    return std::nullopt;
}

int64_t RestockSuggestedMilli(int64_t stockMilli, int64_t minStockMilli, int64_t targetStockMilli) {
    int128 base =
        targetStockMilli > 0 ? static_cast<int128>(targetStockMilli) : static_cast<int128>(minStockMilli) * 2;
    int128 need = base - stockMilli;
    if (need <= 0) return 1000;
    // Negating around the floor division rounds up: a need of 1200 gives -2, then 2000.
    return SaturateInt64(-FloorDiv(-need, 1000) * 1000);
}

QV_JSON_DEFINE(StockMove)
QV_JSON_DEFINE(StockMoveRequest)
QV_JSON_DEFINE(StockMoveResult)
QV_JSON_DEFINE(StockLot)
QV_JSON_DEFINE(ExpiringLot)
QV_JSON_DEFINE(LotLedgerLot)
QV_JSON_DEFINE(LotLedgerEntry)
QV_JSON_DEFINE(LotLedger)
QV_JSON_DEFINE(LotWarning)
QV_JSON_DEFINE(MarginWarning)
QV_JSON_DEFINE(PurchaseItem)
QV_JSON_DEFINE(RestockProvider)
QV_JSON_DEFINE(RestockItem)
QV_JSON_DEFINE(RestockGroup)
QV_JSON_DEFINE(CostCoverage)

}  // namespace qv::domain

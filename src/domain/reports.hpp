#pragma once

// The profit report of a period beside the period before it, its totals and
// per-product lines, and the per-method payment totals it shares with the
// cash reports. Margins are basis points (10000 = 100 %), truncated.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/timeutil.hpp"
#include "domain/inventory.hpp"

namespace qv::domain {

// One payment method's total.
struct PaymentTotal {
    std::string Method;
    int64_t Count = 0;       // payment lines still carrying money after returns
    int64_t TotalCents = 0;  // net of returns, never below 0
};
QV_JSON_FIELDS(PaymentTotal, (Method, "method"), (Count, "count"), (TotalCents, "totalCents"))

// Adds rows up per method into the reports' list: cash, card, transfer and
// credit always (0 when unused), then wallet only when its count is above 0. A
// method outside the five counts as cash.
std::vector<PaymentTotal> PaymentTotalsByMethod(const std::vector<PaymentTotal>& rows);

// The totals of one period; a sale counts when it lies in the period and is not voided.
struct ProfitTotals {
    int64_t SalesCount = 0;
    int64_t NetSalesCents = 0;
    int64_t CostOfSalesCents = 0;
    int64_t GrossProfitCents = 0;
    std::optional<int64_t> GrossMarginBp;  // absent when net sales are not above 0
    int64_t WasteCents = 0;                // positive
    int64_t AdjustCents = 0;               // signed, gains positive
    int64_t CountCents = 0;                // signed
    int64_t AdjustmentsCents = 0;
    int64_t ProfitBeforeExpensesCents = 0;
};
QV_JSON_FIELDS(ProfitTotals, (SalesCount, "salesCount"), (NetSalesCents, "netSalesCents"),
               (CostOfSalesCents, "costOfSalesCents"), (GrossProfitCents, "grossProfitCents"),
               (GrossMarginBp, "grossMarginBp", OmitEmpty), (WasteCents, "wasteCents"),
               (AdjustCents, "adjustCents"), (CountCents, "countCents"),
               (AdjustmentsCents, "adjustmentsCents"),
               (ProfitBeforeExpensesCents, "profitBeforeExpensesCents"))

// Works out the derived totals from the sales, cost and move values already
// in place: gross profit and margin, adjustments, profit before expenses.
void CompleteProfitTotals(ProfitTotals& totals);

// One product's results in a period, net of returns; one row per product and unit.
struct ProductProfit {
    std::string ProductId;  // '' for lines of a deleted product
    std::string Name;
    std::string Unit;
    int64_t QuantityMilli = 0;
    int64_t SalesCents = 0;
    int64_t CostedSalesCents = 0;  // the part of SalesCents with a known cost
    int64_t CostCents = 0;
    int64_t ProfitCents = 0;
    std::optional<int64_t> MarginBp;  // absent when costed sales are not above 0
    int64_t Lines = 0;
    int64_t UncostedLines = 0;
};
QV_JSON_FIELDS(ProductProfit, (ProductId, "productId"), (Name, "name"), (Unit, "unit"),
               (QuantityMilli, "quantityMilli"), (SalesCents, "salesCents"),
               (CostedSalesCents, "costedSalesCents"), (CostCents, "costCents"), (ProfitCents, "profitCents"),
               (MarginBp, "marginBp", OmitEmpty), (Lines, "lines"), (UncostedLines, "uncostedLines"))

// Profit (costed sales less cost) and margin of a product row.
void CompleteProductProfit(ProductProfit& product);

struct ProfitReport {
    std::string From;  // as asked
    std::string To;
    std::string PreviousFrom;
    std::string PreviousTo;
    ProfitTotals Totals;
    ProfitTotals Previous;
    std::vector<PaymentTotal> ByMethod;
    CostCoverage Coverage;
    std::vector<ProductProfit> TopByProfit;
    std::vector<ProductProfit> TopByMargin;
    std::vector<ProductProfit> NegativeMargin;
};
QV_JSON_FIELDS(ProfitReport, (From, "from"), (To, "to"), (PreviousFrom, "previousFrom"),
               (PreviousTo, "previousTo"), (Totals, "totals"), (Previous, "previous"), (ByMethod, "byMethod"),
               (Coverage, "coverage"), (TopByProfit, "topByProfit", NeverNull),
               (TopByMargin, "topByMargin", NeverNull), (NegativeMargin, "negativeMargin", NeverNull))

// profit × 10000 / base, truncated; absent when the base is not above 0.
std::optional<int64_t> MarginBp(int64_t profitCents, int64_t baseCents);

// The value of a stock move: unit cost × |quantity| / 1000 rounded half up,
// with the move's sign; absent without a unit cost.
std::optional<int64_t> MoveValueCents(std::optional<int64_t> unitCostCents, int64_t deltaMilli);

// The period a report is compared with, from calendar days: the month before
// when [from, to] is exactly one calendar month, else as many days ending the
// day before `from`. `from` must not be after `to`.
std::pair<base::CivilDay, base::CivilDay> ComparisonPeriod(base::CivilDay from, base::CivilDay to);

}  // namespace qv::domain

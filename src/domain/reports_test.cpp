/*
 * Checks the report arithmetic and the JSON it ends up in. The first test fills raw sums, runs the
 * Complete functions and compares the marshalled text, which covers the derived fields and the
 * omitted margins together. The remaining tests call one function each with small numbers placed
 * at the edges: unknown methods, zero or negative bases, halves, and periods that nearly make a
 * month.
 */
#include "domain/reports.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/timeutil.hpp"

namespace qv::domain {
namespace {

using base::json::Marshal;

TEST(ReportsJson, ProfitReportFamily) {
    // A period without sales: no margin, every method but wallet at 0, empty
    // product lists.
    ProfitReport empty;
    empty.From = "2026-02-01";
    empty.To = "2026-02-28";
    empty.PreviousFrom = "2026-01-01";
    empty.PreviousTo = "2026-01-31";
    // Run even on all-zero totals, to show that net sales of 0 leave the margin unset instead of
    // dividing by zero.
    CompleteProfitTotals(empty.Totals);
    CompleteProfitTotals(empty.Previous);
    empty.ByMethod = PaymentTotalsByMethod({});
    // Shared by both periods. It has no grossMarginBp key, as an absent margin is omitted rather
    // than written as null or 0.
    const std::string zeroTotals =
        R"({"salesCount":0,"netSalesCents":0,"costOfSalesCents":0,"grossProfitCents":0,"wasteCents":0,)"
        R"("adjustCents":0,"countCents":0,"adjustmentsCents":0,"profitBeforeExpensesCents":0})";
    EXPECT_EQ(
        Marshal(empty),
        R"({"from":"2026-02-01","to":"2026-02-28","previousFrom":"2026-01-01","previousTo":"2026-01-31",)"
        R"("totals":)" +
            zeroTotals + R"(,"previous":)" + zeroTotals +
            R"(,"byMethod":[{"method":"cash","count":0,"totalCents":0},)"
            R"({"method":"card","count":0,"totalCents":0},{"method":"transfer","count":0,"totalCents":0},)"
            R"({"method":"credit","count":0,"totalCents":0}],)"
            R"("coverage":{"lines":0,"uncostedLines":0,"uncostedSales":0,"uncostedSalesCents":0,)"
            R"("uncostedMoves":0},"topByProfit":[],"topByMargin":[],"negativeMargin":[]})");

    // Gross is 10000 - 7001 = 2999, which over 10000 is also 2999 basis points. Adjustments are
    // -100 + 40 = -60, and 2999 - 60 - 253 of waste leaves 2686.
    ProfitTotals t;
    t.SalesCount = 3;
    t.NetSalesCents = 10000;
    t.CostOfSalesCents = 7001;
    t.WasteCents = 253;
    t.AdjustCents = -100;
    t.CountCents = 40;
    CompleteProfitTotals(t);
    EXPECT_EQ(Marshal(t),
              R"({"salesCount":3,"netSalesCents":10000,"costOfSalesCents":7001,"grossProfitCents":2999,)"
              R"("grossMarginBp":2999,"wasteCents":253,"adjustCents":-100,"countCents":40,)"
              R"("adjustmentsCents":-60,"profitBeforeExpensesCents":2686})");

    // Profit and margin rest on the 800 of costed sales, not on the full 1000: 800 - 600 = 200,
    // and 200 × 10000 / 800 = 2500. Using all sales would count the 200 without a known cost as
    // pure profit.
    ProductProfit p;
    p.ProductId = "p1";
    p.Name = "Pan";
    p.Unit = "piece";
    p.QuantityMilli = 2000;
    p.SalesCents = 1000;
    p.CostedSalesCents = 800;
    p.CostCents = 600;
    p.Lines = 2;
    p.UncostedLines = 1;
    CompleteProductProfit(p);
    EXPECT_EQ(Marshal(p),
              R"({"productId":"p1","name":"Pan","unit":"piece","quantityMilli":2000,"salesCents":1000,)"
              R"("costedSalesCents":800,"costCents":600,"profitCents":200,"marginBp":2500,"lines":2,)"
              R"("uncostedLines":1})");

    // Sold only at price 0 with a known cost: a loss without a margin.
    ProductProfit free;
    free.CostCents = 150;
    CompleteProductProfit(free);
    EXPECT_EQ(free.ProfitCents, -150);
    EXPECT_FALSE(free.MarginBp.has_value());
    EXPECT_EQ(Marshal(free).find("marginBp"), std::string::npos);
}

// Repeated methods add up: card is 2 + 1 lines and 700 + 5 cents. The unknown cheque joins cash,
// giving 2 lines and 150 cents. The output order is fixed, whatever the order of the rows.
TEST(Reports, PaymentTotalsByMethod) {
    std::vector<PaymentTotal> rows = {
        {"card", 2, 700}, {"cheque", 1, 50}, {"cash", 1, 100}, {"wallet", 1, 30}, {"card", 1, 5}};
    EXPECT_EQ(
        Marshal(PaymentTotalsByMethod(rows)),
        R"([{"method":"cash","count":2,"totalCents":150},{"method":"card","count":3,"totalCents":705},)"
        R"({"method":"transfer","count":0,"totalCents":0},{"method":"credit","count":0,"totalCents":0},)"
        R"({"method":"wallet","count":1,"totalCents":30}])");
    // Wallet appears only with a count above 0, whatever its total.
    EXPECT_EQ(PaymentTotalsByMethod({{"wallet", 0, 0}}).size(), 4u);
}

TEST(Reports, MarginsTruncate) {
    EXPECT_EQ(MarginBp(2999, 10000), 2999);
    // 10000 / 3 is 3333.33, cut to 3333.
    EXPECT_EQ(MarginBp(1, 3), 3333);
    EXPECT_EQ(MarginBp(-1, 3), -3333);  // towards zero
    // A base of 0 or below gives no margin at all, whether the profit is a loss or a gain.
    EXPECT_EQ(MarginBp(-150, 0), std::nullopt);
    EXPECT_EQ(MarginBp(5, -10), std::nullopt);
}

TEST(Reports, MoveValueRoundsHalfUpWithSign) {
    EXPECT_EQ(MoveValueCents(101, -2500), -253);  // waste of 2.5 at 1.01: 252.5 -> 253
    EXPECT_EQ(MoveValueCents(101, 2500), 253);
    // Either side of the half: 100 × 4 + 500 = 900 floors to 0, while 100 × 5 + 500 = 1000 gives
    // 1.
    EXPECT_EQ(MoveValueCents(100, 4), 0);
    EXPECT_EQ(MoveValueCents(100, 5), 1);
    // A unit cost of 0 is a known cost and values the move at 0; a missing cost gives no value.
    EXPECT_EQ(MoveValueCents(0, 5000), 0);
    EXPECT_EQ(MoveValueCents(std::nullopt, 5000), std::nullopt);
}

// Whole months are compared with the month before, whatever its length, so 31 days of March map to
// 28 or 29 of February. Other periods keep their number of days: 1 to 27 February is 27 days, and
// counting back from 31 January gives 5 January. Two whole months also go by days, 59 of them
// here.
TEST(Reports, ComparisonPeriod) {
    struct Case {
        std::string from, to, wantFrom, wantTo;
    };
    for (const Case& c : std::vector<Case>{
             {"2026-02-01", "2026-02-28", "2026-01-01", "2026-01-31"},  // a calendar month
             {"2026-03-01", "2026-03-31", "2026-02-01", "2026-02-28"},
             {"2024-03-01", "2024-03-31", "2024-02-01", "2024-02-29"},
             {"2026-01-01", "2026-01-31", "2025-12-01", "2025-12-31"},
             {"2026-02-10", "2026-02-16", "2026-02-03", "2026-02-09"},  // seven days
             {"2026-03-05", "2026-03-05", "2026-03-04", "2026-03-04"},  // one day
             {"2026-02-01", "2026-02-27", "2026-01-05", "2026-01-31"},  // not a whole month
             {"2026-01-15", "2026-02-14", "2025-12-15", "2026-01-14"},
             {"2026-01-01", "2026-02-28", "2025-11-03", "2025-12-31"},  // two months are days
         }) {
        auto [from, to] = ComparisonPeriod(*base::ParseDay(c.from), *base::ParseDay(c.to));
        // The asked period is added to the message because the loop shares one assertion among all
        // rows.
        EXPECT_EQ(base::FormatDay(from), c.wantFrom) << c.from << ".." << c.to;
        EXPECT_EQ(base::FormatDay(to), c.wantTo) << c.from << ".." << c.to;
    }
}

}  // namespace
}  // namespace qv::domain

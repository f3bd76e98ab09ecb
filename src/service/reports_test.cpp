#include "service/reports.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "service/report_test_util.hpp"
#include "service/services.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::service {

// What the recount script compares: the report of a period with the
// instants of both of its windows.
struct ReportCheck {
    int64_t Start = 0;
    int64_t End = 0;
    int64_t PreviousStart = 0;
    int64_t PreviousEnd = 0;
    domain::ProfitReport Report;
};
QV_JSON_FIELDS(ReportCheck, (Start, "start"), (End, "end"), (PreviousStart, "previousStart"),
               (PreviousEnd, "previousEnd"), (Report, "report"))
QV_JSON_DEFINE(ReportCheck)

namespace {

using testing::ErrorOf;

class ProfitReportTest : public testing::ReportServiceTest {};

TEST_F(ProfitReportTest, PreviousPeriodIsTheMonthBeforeOrAsManyDaysBefore) {
    struct Case {
        std::string from, to, previousFrom, previousTo;
    };
    const std::vector<Case> cases = {
        {"2024-03-10", "2024-03-10", "2024-03-09", "2024-03-09"},
        {"2024-03-05", "2024-03-11", "2024-02-27", "2024-03-04"},
        {"2024-03-01", "2024-03-31", "2024-02-01", "2024-02-29"},
        {"2024-02-01", "2024-02-29", "2024-01-01", "2024-01-31"},
        {"2024-01-01", "2024-02-29", "2023-11-02", "2023-12-31"},  // two months are 60 days
        {"2024-03-01", "2024-03-30", "2024-01-31", "2024-02-29"},  // not the whole month
        {"2024-01-01", "2024-01-31", "2023-12-01", "2023-12-31"},
    };
    for (const Case& c : cases) {
        const domain::ProfitReport r = s_->Reports->Profit(c.from, c.to);
        EXPECT_EQ(r.PreviousFrom + " " + r.PreviousTo, c.previousFrom + " " + c.previousTo) << c.from;
    }
    const std::string invalid = "invalid-date 400 La fecha solicitada no es válida.";
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"2024-03-11", "2024-03-10"},
                                                          {"2024-03-10", ""},
                                                          {"", "2024-03-10"},
                                                          {"2024-3-5", "2024-03-10"},
                                                          {"2024-02-30", "2024-03-10"}}) {
        EXPECT_EQ(ErrorOf([&] { s_->Reports->Profit(from, to); }), invalid) << from << " " << to;
    }
}

TEST_F(ProfitReportTest, AnEmptyPeriodHasZerosNoMarginAndEmptyRankings) {
    EXPECT_EQ(
        base::json::Marshal(s_->Reports->Profit("2024-03-10", "2024-03-10")),
        R"({"from":"2024-03-10","to":"2024-03-10","previousFrom":"2024-03-09","previousTo":"2024-03-09",)"
        R"("totals":{"salesCount":0,"netSalesCents":0,"costOfSalesCents":0,"grossProfitCents":0,)"
        R"("wasteCents":0,"adjustCents":0,"countCents":0,"adjustmentsCents":0,"profitBeforeExpensesCents":0},)"
        R"("previous":{"salesCount":0,"netSalesCents":0,"costOfSalesCents":0,"grossProfitCents":0,)"
        R"("wasteCents":0,"adjustCents":0,"countCents":0,"adjustmentsCents":0,"profitBeforeExpensesCents":0},)"
        R"("byMethod":[{"method":"cash","count":0,"totalCents":0},{"method":"card","count":0,"totalCents":0},)"
        R"({"method":"transfer","count":0,"totalCents":0},{"method":"credit","count":0,"totalCents":0}],)"
        R"("coverage":{"lines":0,"uncostedLines":0,"uncostedSales":0,"uncostedSalesCents":0,)"
        R"("uncostedMoves":0},"topByProfit":[],"topByMargin":[],"negativeMargin":[]})");
}

// March of the scenario, worked out by hand: the voided sale and the sales of
// February and of April 1 (the first instant after March) stay out.
TEST_F(ProfitReportTest, AMonthOfSalesReturnsAndMoves) {
    Scenario();
    const domain::ProfitReport r = s_->Reports->Profit("2024-03-01", "2024-03-31");
    EXPECT_EQ(
        base::json::Marshal(r.Totals),
        R"({"salesCount":3,"netSalesCents":16700,"costOfSalesCents":10200,"grossProfitCents":6500,)"
        R"("grossMarginBp":3892,"wasteCents":50,"adjustCents":250,"countCents":-200,"adjustmentsCents":50,)"
        R"("profitBeforeExpensesCents":6500})");
    // February: one sale and a waste of 1 unit at 5.00.
    EXPECT_EQ(base::json::Marshal(r.Previous),
              R"({"salesCount":1,"netSalesCents":800,"costOfSalesCents":500,"grossProfitCents":300,)"
              R"("grossMarginBp":3750,"wasteCents":500,"adjustCents":0,"countCents":0,"adjustmentsCents":0,)"
              R"("profitBeforeExpensesCents":-200})");
    EXPECT_EQ(
        base::json::Marshal(r.ByMethod),
        R"([{"method":"cash","count":2,"totalCents":12000},{"method":"card","count":1,"totalCents":5000},)"
        R"({"method":"transfer","count":1,"totalCents":400},{"method":"credit","count":0,"totalCents":0},)"
        R"({"method":"wallet","count":1,"totalCents":300}])");
    EXPECT_EQ(
        base::json::Marshal(r.Coverage),
        R"({"lines":4,"uncostedLines":1,"uncostedSales":1,"uncostedSalesCents":700,"uncostedMoves":1})");
    // One piece of three returned takes a third of the line's cost back.
    EXPECT_EQ(
        base::json::Marshal(r.TopByProfit),
        R"([{"productId":"p1","name":"Café","unit":"piece","quantityMilli":3000,"salesCents":12000,)"
        R"("costedSalesCents":12000,"costCents":7200,"profitCents":4800,"marginBp":4000,"lines":2,)"
        R"("uncostedLines":0},{"productId":"p2","name":"Azúcar","unit":"kg","quantityMilli":2000,)"
        R"("salesCents":4000,"costedSalesCents":4000,"costCents":3000,"profitCents":1000,"marginBp":2500,)"
        R"("lines":1,"uncostedLines":0}])");
    EXPECT_EQ(base::json::Marshal(r.TopByMargin), base::json::Marshal(r.TopByProfit));
    EXPECT_TRUE(r.NegativeMargin.empty());

    // With QV_REPORT_CHECK_DIR set, the database and the report are left
    // there for scripts/check_reports.py to recount.
    if (const char* dir = std::getenv("QV_REPORT_CHECK_DIR")) {
        const std::filesystem::path out(dir);
        std::filesystem::remove(out / "service.db");
        store_->Backup(ctx_, (out / "service.db").string());
        const ReportCheck check{At("2024-03-01"), At("2024-04-01"), At("2024-02-01"), At("2024-03-01"), r};
        base::WriteFileAtomic(out / "service.json", base::json::Marshal(check));
    }
}

// The report reads in a transaction of its own that takes no write lock, so
// it runs while a checkout holds the lock (it would wait for it and fail
// otherwise).
TEST_F(ProfitReportTest, ReadsWhileAWriterHoldsTheLock) {
    Scenario();
    auto writer = store::sqlite::testing::RawConn((dir_ / "main.db").string());
    writer->ExecScript("BEGIN IMMEDIATE; DELETE FROM sale_returns;");
    EXPECT_EQ(s_->Reports->Profit("2024-03-01", "2024-03-31").Totals.NetSalesCents, 16700);
    writer->ExecScript("ROLLBACK");
}

// A product whose sales all carry a cost.
domain::ProductProfit Costed(const std::string& name, int64_t sales, int64_t cost) {
    domain::ProductProfit p;
    p.ProductId = "id-" + name;
    p.Name = name;
    p.SalesCents = sales;
    p.CostedSalesCents = sales;
    p.CostCents = cost;
    domain::CompleteProductProfit(p);
    return p;
}

std::vector<std::string> Names(const std::vector<domain::ProductProfit>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.Name);
    return out;
}

TEST(ProfitRankings, TopListsKeepTwentyInTheirOrder) {
    std::vector<domain::ProductProfit> products;
    for (int i = 0; i < 23; ++i) {
        products.push_back(
            Costed("p" + std::string(i < 10 ? "0" : "") + std::to_string(i), 1000 + i * 100, 500));
    }
    products.push_back(Costed("b-tie", 3200, 500));    // the profit and margin of p22, named first
    products.push_back(Costed("z-margin", 200, 100));  // margin 5000, profit 100
    products.push_back(Costed("a-margin", 400, 200));  // margin 5000, profit 200
    domain::ProductProfit uncosted;  // sold at 0 with a cost: a loss without a margin, in no list
    uncosted.Name = "free";
    uncosted.CostCents = 250;
    domain::CompleteProductProfit(uncosted);
    products.push_back(uncosted);

    domain::ProfitReport r;
    rankProducts(products, r);
    const std::vector<std::string> byProfit = Names(r.TopByProfit);
    ASSERT_EQ(byProfit.size(), 20u);
    EXPECT_EQ(std::vector<std::string>(byProfit.begin(), byProfit.begin() + 3),
              (std::vector<std::string>{"b-tie", "p22", "p21"}));
    const std::vector<std::string> byMargin = Names(r.TopByMargin);
    ASSERT_EQ(byMargin.size(), 20u);
    EXPECT_EQ(std::vector<std::string>(byMargin.begin(), byMargin.begin() + 4),
              (std::vector<std::string>{"b-tie", "p22", "p21", "p20"}));
    EXPECT_EQ(std::find(byMargin.begin(), byMargin.end(), "free"), byMargin.end());
    EXPECT_TRUE(r.NegativeMargin.empty());

    // Equal margins: the larger profit first, then the name.
    domain::ProfitReport few;
    rankProducts({Costed("z-margin", 200, 100), Costed("a-margin", 400, 200), Costed("m-margin", 200, 100)},
                 few);
    EXPECT_EQ(Names(few.TopByMargin), (std::vector<std::string>{"a-margin", "m-margin", "z-margin"}));
}

TEST(ProfitRankings, LossesComeFromTheLowestMarginsWorstFirst) {
    std::vector<domain::ProductProfit> products;
    // 60 losses: the higher the number, the lower the margin and the larger the loss.
    for (int i = 0; i < 60; ++i)
        products.push_back(Costed("l" + std::to_string(100 + i), 10000, 10001 + i * 100));
    // Truncates to a margin of 0 with a loss of 1: still a loss.
    products.push_back(Costed("tiny", 30000, 30001));
    products.push_back(Costed("gain", 1000, 500));

    domain::ProfitReport r;
    rankProducts(products, r);
    ASSERT_EQ(r.NegativeMargin.size(), 50u);
    EXPECT_EQ(r.NegativeMargin.front().Name, "l159");
    EXPECT_EQ(r.NegativeMargin.back().Name, "l110");
    for (size_t i = 1; i < r.NegativeMargin.size(); ++i) {
        EXPECT_LE(r.NegativeMargin[i - 1].ProfitCents, r.NegativeMargin[i].ProfitCents);
    }

    domain::ProfitReport few;
    rankProducts({Costed("tiny", 30000, 30001), Costed("gain", 1000, 500)}, few);
    EXPECT_EQ(*few.TopByMargin.back().MarginBp, 0);
    EXPECT_EQ(Names(few.NegativeMargin), (std::vector<std::string>{"tiny"}));
}

}  // namespace
}  // namespace qv::service

/*
 * Checks the report statements against a test shop database, with small sales placed inside,
 * outside and on the edges of one window. The fixture's helpers write payments, returns and voids
 * for sales a test has already added, and the tests compare whole result rows. Results that come
 * in no defined order are sorted before the comparison. The last test looks at query plans instead
 * of rows, so that a change to a statement or an index that loses the search by time is noticed.
 */
#include "store/sqlite/db/reports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "store/sqlite/db/shop_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using ::testing::HasSubstr;

// Reports over the window [1000, 2000).
class ReportStatements : public testing::ShopDBTest {
protected:
    // Sales placed at exactly kFrom must be counted and those at exactly kTo must not, which is
    // how the tests pin down both edges.
    static constexpr int64_t kFrom = 1000;
    static constexpr int64_t kTo = 2000;

    // The payment id is built from sale and method, so a test can record one payment per method
    // for a sale before the ids repeat.
    void Pay(const std::string& saleID, const std::string& method, int64_t amount) const {
        q().CreateSalePayment(ctx_, {saleID + "-" + method, "local", saleID, method, amount, std::nullopt});
    }
    // A return of one whole line's worth or part of it, as a refund of kind `kind`.
    void Return(const std::string& id, const std::string& saleID, int64_t folio, int64_t at,
                const std::string& saleItemID, int64_t milli, int64_t cents,
                const std::string& kind = "cash") const {
        // The whole refund goes to one side: 300 of kind "cash" is stored as 300 cash and 0
        // account, and any other kind as 0 cash and 300 account. The two parts thus add up to the
        // total.
        const int64_t cash = kind == "cash" ? cents : 0;
        // The return is written before its item, because the item refers to it by id.
        q().CreateSaleReturn(ctx_, {id, "local", saleID, folio, "u-ana", at, kind, std::nullopt, std::nullopt,
                                    cents, cash, cents - cash});
        // Each return gets a single item, so a test that wants two lines returned has to call this
        // twice with different return ids.
        q().CreateSaleReturnItem(ctx_, {id + "/1", "local", id, saleItemID, milli, cents, std::nullopt});
    }
    // The void is stamped kTo, outside the window, which does not matter to the reports: they only
    // ask whether voided_at is null.
    void Void(const std::string& saleID) const { q().VoidSale(ctx_, {kTo, "u-ana", "local", saleID}); }

    // Builds an item as NewItem does and then sets its unit, which lets a test sell one product
    // under two units.
    static CreateSaleItemParams Line(const std::string& saleID, int64_t line, const std::string& product,
                                     const std::string& unit, int64_t milli, int64_t cents, NullInt64 cost) {
        CreateSaleItemParams item = NewItem(saleID, line, product, milli, cents, cost);
        item.Unit = unit;
        return item;
    }
};

// One set of sales serves five statements, so each sale is there to catch a particular mistake:
// "a" sits on the lower edge, "r" has split payments and a late return, "e" lost its uncosted
// line, "v" is voided and "t" sits on the upper edge.
TEST_F(ReportStatements, TotalsCountStandingSalesOfTheWindowNetOfTheirReturns) {
    AddSale(NewSale("a", 1, kFrom));  // one uncosted line of 100
    Pay("a", "cash", 100);
    AddSale(NewSale("r", 2, 1200), {NewItem("r", 1, "p1", 1000, 1000, 10)});
    Pay("r", "cash", 600);
    Pay("r", "card", 400);
    Return("r-ret", "r", 1, 5000, "r/1", 300, 300);  // made after the window: still netted
    AddSale(NewSale("e", 3, 1300), {NewItem("e", 1, "p1", 1000, 100), NewItem("e", 2, "p1", 1000, 200, 5)});
    Return("e-ret", "e", 2, 1400, "e/1", 1000, 100, "account");  // its uncosted line went back whole
    AddSale(NewSale("v", 4, 1500));
    Pay("v", "cash", 100);
    Return("v-ret", "v", 3, 1550, "v/1", 500, 50);
    Void("v");
    AddSale(NewSale("t", 5, kTo));
    Pay("t", "card", 100);

    // "a" gives 100, "r" gives 1000 − 300 = 700 and "e" gives 300 − 100 = 200. The voided "v" and
    // the sale at kTo add neither to the count nor to the total.
    EXPECT_EQ(q().SalesTotals(ctx_, {"local", kFrom, kTo}), (SalesTotalsRow{3, 100 + 700 + 200}));
    // These are "a" and "e": the uncosted line of "e" counts although it was returned in full.
    EXPECT_EQ(q().CountUncostedSales(ctx_, {"local", kFrom, kTo}), 2);
    std::vector<SalesTotalsByMethodRow> byMethod = q().SalesTotalsByMethod(ctx_, {"local", kFrom, kTo});
    std::sort(byMethod.begin(), byMethod.end(),
              [](const auto& a, const auto& b) { return a.Method < b.Method; });
    // Cash is 100 from "a" plus 600 from "r", before the 300 refunded in cash. "e" has no payment
    // lines, so it shows up in no method.
    EXPECT_EQ(byMethod, (std::vector<SalesTotalsByMethodRow>{{"card", 1, 400}, {"cash", 2, 700}}));
    // No sort is needed here, because the statement orders by sale id, which puts "e" before "r".
    EXPECT_EQ(q().ListSaleReturnsForNetMethods(ctx_, {"local", kFrom, kTo}),
              (std::vector<ListSaleReturnsForNetMethodsRow>{{"e", "account", 100, 0, 100},
                                                            {"r", "cash", 300, 300, 0}}));

    std::vector<std::string> exported;
    for (const auto& row : SaleRows(&Queries::ListSalesForExport, {"local", kFrom, kTo})) {
        exported.push_back(row.Sale.ID + ":" + std::to_string(row.SaleItem.Line));
    }
    // The export keeps the voided "v" and follows creation time, so "r" comes before "e" despite
    // the ids. "e" appears once per line.
    EXPECT_EQ(exported, (std::vector<std::string>{"a:1", "r:1", "e:1", "e:2", "v:1"}));

    // The local tenant is asked about a window without sales, and the other tenant about the very
    // window that is full for "local". The second case fails if a statement loses its tenant test.
    for (const std::string tenant : {"local", "other"}) {
        const int64_t from = tenant == "local" ? 3000 : kFrom;
        const int64_t to = tenant == "local" ? 4000 : kTo;
        EXPECT_EQ(q().SalesTotals(ctx_, {tenant, from, to}), (SalesTotalsRow{0, 0})) << tenant;
        EXPECT_EQ(q().CountUncostedSales(ctx_, {tenant, from, to}), 0) << tenant;
        EXPECT_TRUE(q().SalesTotalsByMethod(ctx_, {tenant, from, to}).empty()) << tenant;
        EXPECT_TRUE(q().ListSaleReturnsForNetMethods(ctx_, {tenant, from, to}).empty()) << tenant;
        EXPECT_TRUE(SaleRows(&Queries::ListSalesForExport, {tenant, from, to}).empty()) << tenant;
        EXPECT_TRUE(q().SaleItemsByProduct(ctx_, {tenant, from, to}).empty()) << tenant;
        EXPECT_TRUE(q().ListValuedStockMovements(ctx_, {tenant, from, to}).empty()) << tenant;
    }
}

// The products differ in what happens to their lines: p1 is sold in two units, p2 needs its cost
// share rounded, p3 is returned whole and p4 is deleted after being sold.
TEST_F(ReportStatements, SalesByProductNetReturnsAndTheirShareOfCost) {
    AddProduct("p3", "Té");
    AddProduct("p4", "Pan");
    AddSale(NewSale("a", 1, 1100),
            {Line("a", 1, "p1", "piece", 3000, 900, 600), Line("a", 2, "p1", "kg", 500, 200, 100)});
    Return("a-ret", "a", 1, 5000, "a/1", 1000, 300);
    AddSale(NewSale("b", 2, 1200), {Line("b", 1, "p2", "kg", 3000, 900, 500)});
    Return("b-ret", "b", 2, 1250, "b/1", 1000, 300);  // a share of 166.67 rounds to 167
    // This line has no cost and a frozen name other than the product's current "Pan", so the
    // expected row shows which of the two names was used.
    CreateSaleItemParams bread = Line("c", 2, "p4", "piece", 1000, 150, std::nullopt);
    bread.ProductName = "Pan viejo";
    AddSale(NewSale("c", 3, 1300), {Line("c", 1, "p3", "piece", 1000, 100, 50), bread});
    Return("c-ret", "c", 3, 1350, "c/1", 1000, 100);  // returned whole: no row for p3
    bread = Line("d", 1, "p4", "piece", 2000, 300, 120);
    bread.ProductName = "Pan viejo";
    AddSale(NewSale("d", 4, 1400), {bread});
    Return("d-ret", "d", 4, 1450, "d/1", 500, 75);
    AddSale(NewSale("v", 5, 1500), {Line("v", 1, "p1", "piece", 1000, 100, 10)});
    Void("v");
    AddSale(NewSale("late", 6, kTo), {Line("late", 1, "p1", "piece", 1000, 100, 10)});
    Exec("DELETE FROM products WHERE id = 'p4'");  // its lines group by their frozen name

    std::vector<SaleItemsByProductRow> rows = q().SaleItemsByProduct(ctx_, {"local", kFrom, kTo});
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return std::tie(a.ProductID, a.Unit) < std::tie(b.ProductID, b.Unit);
    });
    // "Pan viejo" joins the uncosted line of "c" (1000 milli, 150) with what is left of "d" (1500
    // milli, 225). Only "d" enters the costed sales, and its cost is 120 − (120 × 500 + 1000) /
    // 2000 = 120 − 30 = 90. For p1 by the piece the share is 601500 / 3000 = 200 in integers,
    // leaving 400.
    EXPECT_EQ(rows, (std::vector<SaleItemsByProductRow>{
                        {"", "Pan viejo", "piece", 2, 2500, 375, 1, 225, 90},
                        {"p1", "Café", "kg", 1, 500, 200, 0, 200, 100},
                        {"p1", "Café", "piece", 1, 2000, 600, 0, 600, 400},
                        {"p2", "Azúcar", "kg", 1, 2000, 600, 0, 600, 333},
                    }));
}

TEST_F(ReportStatements, ValuedStockMovementsAreTheManualKindsOfTheWindow) {
    // Writes the row with plain SQL, so that kind, time, cost and tenant can be chosen freely. The
    // values are bound in the order of the question marks, with the cost before the time.
    auto move = [&](const std::string& id, const std::string& kind, int64_t at, NullInt64 cost,
                    const std::string& tenant = "local") {
        Exec(
            "INSERT INTO stock_movements (id, tenant_id, product_id, kind, delta_milli, unit_cost_cents,"
            " stock_after_milli, created_at) VALUES (?, ?, 'p1', ?, -1000, ?, 0, ?)",
            {id, tenant, kind, cost, at});
    };
    // m1 and m3 sit on the first and last instants of the window, and m6 and m7 just outside it.
    // m4 and m5 have the wrong kind and m8 the wrong tenant. The adjustment without a cost must
    // come back with a null and not be dropped.
    move("m1", "waste", kFrom, 50);
    move("m2", "adjust", 1500, std::nullopt);
    move("m3", "count", kTo - 1, 20);
    move("m4", "sale", 1500, 30);
    move("m5", "purchase", 1500, 30);
    move("m6", "waste", kTo, 40);
    move("m7", "waste", kFrom - 1, 40);
    move("m8", "waste", 1500, 40, "other");

    std::vector<ListValuedStockMovementsRow> rows = q().ListValuedStockMovements(ctx_, {"local", kFrom, kTo});
    // Sorting by kind alone is enough, since each expected kind occurs once.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.Kind < b.Kind; });
    EXPECT_EQ(rows, (std::vector<ListValuedStockMovementsRow>{
                        {"adjust", -1000, std::nullopt}, {"count", -1000, 20}, {"waste", -1000, 50}}));
}

// Matches the text of SQLite's query plans, so renaming an index or changing its columns breaks
// this test even when the results stay right.
TEST_F(ReportStatements, WindowsUseTheIndexesOfTime) {
    const SalesTotalsParams window{"local", kFrom, kTo};
    const std::string totals = PlanOf([&](const Queries& q) { q.SalesTotals(ctx_, window); });
    // SQLite writes created_at>? in a plan for >= as well, so this text does not mean that the
    // lower edge is excluded.
    EXPECT_THAT(totals, HasSubstr("sales_tenant_created (tenant_id=? AND created_at>? AND created_at<?)"));
    EXPECT_THAT(totals, HasSubstr("sale_returns_sale (sale_id=?)"));
    EXPECT_THAT(PlanOf([&](const Queries& q) { q.ListSaleReturnsForNetMethods(ctx_, window); }),
                HasSubstr("sale_returns_sale (sale_id=?)"));
    // The same window fits all these calls because their parameter types are aliases of one
    // struct.
    for (const auto& plan : {
             PlanOf([&](const Queries& q) { q.CountUncostedSales(ctx_, window); }),
             PlanOf([&](const Queries& q) { q.ListSaleReturnsForNetMethods(ctx_, window); }),
             PlanOf([&](const Queries& q) { q.ListSalesForExport(ctx_, window, [](GetSaleRow&&) {}); }),
             PlanOf([&](const Queries& q) { q.SaleItemsByProduct(ctx_, window); }),
             PlanOf([&](const Queries& q) { q.SalesTotalsByMethod(ctx_, window); }),
         }) {
        EXPECT_THAT(plan, HasSubstr("sales_tenant_created (tenant_id=? AND created_at>? AND created_at<?)"));
    }
    // The plan shows the IN list of kinds as kind=?, which SQLite searches once per listed kind,
    // each time with the time range applied.
    EXPECT_THAT(PlanOf([&](const Queries& q) { q.ListValuedStockMovements(ctx_, window); }),
                HasSubstr("stock_movements_kind (tenant_id=? AND kind=? AND created_at>? AND created_at<?)"));
}

}  // namespace
}  // namespace qv::store::sqlite::db

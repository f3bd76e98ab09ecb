/*
 * Checks the report reads, and the sale movement draws of saleRepo, against a small migrated
 * database with hand-computed results. SetUp writes sales A to E, their returns and some stock
 * moves through the fixture's helpers, timed so that each test can ask for one window and see one
 * group of cases. Answers gathers the report figures of a window into one sorted ReportAnswers,
 * which the tests compare and which can also be written out as JSON. The fixture is built anew for
 * each test, so rows a test adds do not reach the others.
 */
#include "store/sqlite/reports.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "domain/reports.hpp"
#include "store/sqlite/db/statement_test_util.hpp"
#include "store/sqlite/repo.hpp"
#include "store/sqlite/sales.hpp"
#include "store/sqlite/sqlite.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite {

// What the report reads answer for one window, as the recount script reads it.
struct ReportAnswers {
    // Tenant, Start and End must stay the first three fields, as Answers fills them by position.
    std::string Tenant;
    int64_t Start = 0;
    int64_t End = 0;
    int64_t SalesCount = 0;
    int64_t TotalCents = 0;
    std::vector<domain::PaymentTotal> ByMethod;
    std::vector<domain::ProductProfit> ByProduct;
    int64_t UncostedSales = 0;
    std::map<std::string, int64_t> MoveCents;  // kind -> summed value of the moves with a cost
};
// The quoted names become the keys of answers.json, so a change here also changes what the recount
// script has to read.
QV_JSON_FIELDS(ReportAnswers, (Tenant, "tenant"), (Start, "start"), (End, "end"), (SalesCount, "salesCount"),
               (TotalCents, "totalCents"), (ByMethod, "byMethod"), (ByProduct, "byProduct"),
               (UncostedSales, "uncostedSales"), (MoveCents, "moveCents"))
QV_JSON_DEFINE(ReportAnswers)

namespace {

// Rows are written with the statements directly, so these tests stand on no
// writing repository.
//
// Three windows of sales: [1000, 2000) a cash and a card sale, the cash one
// partly returned after the window, and a sale returned whole and voided;
// [2000, 3000) a sale of three lines paid in cash and by card with two lines
// returned one after the other; [3000, 4000) a part return of a costed line,
// a line of a product deleted since, and valued stock moves.
class ReportReads : public testing::TempDirTest {
protected:
    // The provider goes in before the products that name it, and the user before the sales that
    // carry its id.
    void SetUp() override {
        TempDirTest::SetUp();
        db::testing::CopyMigratedMainDB(Path("main.db"));
        store_ = OpenFile(Path("main.db"), "");
        Exec(
            "INSERT INTO users (id, tenant_id, user_name, full_name, hash, created_at, kind)"
            " VALUES ('u-ana', 'local', 'ana', 'Ana', 'h', 1, 'cashier')");
        Exec(
            "INSERT INTO providers (id, tenant_id, name, phone, created_at) VALUES ('prov', 'local', 'Prov', "
            "'', 1)");
        // SQLite names the columns of a bare VALUES list column1, column2 and so on. The price of
        // 100 plays no part in the sales below, whose lines bring their own amounts.
        Exec(
            "INSERT INTO products (id, tenant_id, provider_id, name, description, sku, price_cents, unit,"
            " stock_milli, min_stock_milli, created_at) SELECT column1, 'local', 'prov', column2, '', '', "
            "100,"
            " column3, 0, 0, 1 FROM (VALUES ('p1', 'Café', 'piece'), ('p2', 'Azúcar', 'kg'), ('p3', 'Pan',"
            " 'piece'))");

        // Two kilos for 1000 cents that cost 400; the return below takes back 600 of the 2000
        // thousandths for 300 cents.
        Sale("A", 1000, {Line("p2", "kg", 2000, 1000, 400)}, {{"cash", 1000}});
        Return("A", 5000, {{"A/1", 600, 300}}, 300, 300);  // after the window: still netted
        // The only sale without a cost in this window that is not voided.
        Sale("B", 1100, {Line("p1", "piece", 1000, 500, std::nullopt)}, {{"card", 500}});
        Sale("C", 1200, {Line("p1", "piece", 1000, 200, 80)}, {{"cash", 200}});
        Return("C", 1300, {{"C/1", 1000, 200}}, 200, 200);
        // Set by hand after the return, so C is both returned whole and voided.
        Exec("UPDATE sales SET voided_at = 1300, voided_by = 'u-ana' WHERE id = 'C'");

        // The first two lines have a cost and the third has none. Returning the first two leaves
        // just the uncosted one.
        Sale("D", 2000,
             {Line("p1", "piece", 1000, 500, 200), Line("p1", "piece", 1000, 500, 200),
              Line("p1", "piece", 1000, 500, std::nullopt)},
             {{"cash", 600}, {"card", 900}});
        Return("D", 2100, {{"D/1", 1000, 500}}, 500, 500);
        Return("D", 2200, {{"D/2", 1000, 500}}, 500, 100);  // 400 of it went back outside

        // The p3 line records the name "Pan dulce" while the product is called "Pan", so the
        // report shows which of the two it used once the product is gone.
        Sale(
            "E", 3000,
            {Line("p1", "piece", 3000, 1500, 900), Line("p3", "piece", 1000, 250, std::nullopt, "Pan dulce")},
            {{"cash", 1750}});
        Return("E", 3100, {{"E/1", 1000, 500}}, 500, 500);
        Exec("DELETE FROM products WHERE id = 'p3'");
        // The moves cover a costed one, one without cost, one whose value needs rounding, one of
        // kind "sale", which the valued moves leave out, and one exactly at 4000, which falls
        // outside [3000, 4000).
        Move("waste", 3200, -500, 40);
        Move("adjust", 3300, 1000, std::nullopt);
        Move("count", 3400, -1500, 3);
        Move("sale", 3500, -1000, 40, "E");
        Move("waste", 4000, -1000, 40);
    }
    void TearDown() override {
        // The database is closed before the base class takes down the directory that holds it.
        store_->Close();
        TempDirTest::TearDown();
    }

    void Exec(std::string_view sql) const { store_->runner().Exec(ctx_, sql, {}); }

    // Filled by position, so the order must follow the fields of CreateSaleItemParams. The id,
    // sale id and line number stay blank until Sale sets them. `cost` is for the whole line, not
    // per unit: 900 for three pieces means 300 each. The default name differs from every product
    // name, so a report that shows "Café" took it from the product.
    static db::CreateSaleItemParams Line(const std::string& product, const std::string& unit, int64_t milli,
                                         int64_t cents, std::optional<int64_t> cost,
                                         const std::string& name = "Recorded name") {
        return {"",    "local", "",           0,  product, name,         0,   unit,
                milli, cents,   std::nullopt, "", 0,       std::nullopt, cost};
    }

    // Lines are "<sale>/<n>"; the total is the sum of the subtotals.
    void Sale(const std::string& id, int64_t at, std::vector<db::CreateSaleItemParams> lines,
              const std::vector<std::pair<std::string, int64_t>>& payments) {
        int64_t total = 0;
        for (const auto& line : lines) total += line.SubtotalCents;
        // The sale's own method is that of the first payment, so `payments` must not be empty. D
        // is therefore stored as "cash" although 900 of its 1500 was paid by card.
        store_->q().CreateSale(ctx_, {id, "local", "u-ana", at, total, ++saleFolio_, total, std::nullopt,
                                      payments.front().first, std::nullopt});
        for (const auto& [method, cents] : payments) {
            // The id joins sale and method, so two payments of one sale by the same method would
            // get the same id.
            store_->q().CreateSalePayment(ctx_,
                                          {id + "-" + method, "local", id, method, cents, std::nullopt});
        }
        int64_t n = 0;
        for (auto& line : lines) {
            // Numbers start at 1, which is why returns name the first line of A as "A/1".
            line.Line = ++n;
            line.ID = id + "/" + std::to_string(n);
            line.SaleID = id;
            store_->q().CreateSaleItem(ctx_, line);
        }
    }

    struct ReturnLine {
        std::string SaleItemId;
        int64_t QuantityMilli = 0;
        int64_t AmountCents = 0;
    };
    // A "cash" return: `cash` paid out in the drawer, the rest outside it.
    void Return(const std::string& saleId, int64_t at, const std::vector<ReturnLine>& lines, int64_t total,
                int64_t cash) {
        // The counter runs over all sales, giving A-r1, C-r2, D-r3, D-r4 and E-r5.
        const std::string id = saleId + "-r" + std::to_string(++returnFolio_);
        // The closing 0 is the amount put to a customer's account. Total and cash are written as
        // given, without a check against the lines.
        store_->q().CreateSaleReturn(ctx_, {id, "local", saleId, returnFolio_, "u-ana", at, "cash",
                                            std::nullopt, std::nullopt, total, cash, 0});
        for (const ReturnLine& line : lines) {
            store_->q().CreateSaleReturnItem(ctx_, {id + "/" + line.SaleItemId, "local", id, line.SaleItemId,
                                                    line.QuantityMilli, line.AmountCents, std::nullopt});
        }
    }

    // Writes a move of p1 and returns its id, so that a test can attach draws to it. An empty
    // `ref` is stored as null.
    std::string Move(const std::string& kind, int64_t at, int64_t delta, std::optional<int64_t> cost,
                     const std::string& ref = "") const {
        std::string id = newID();
        store_->q().CreateStockMovement(ctx_, {id, "local", "p1", kind, delta, cost, 0, "", nullIfEmpty(ref),
                                               std::string("u-ana"), at, std::nullopt});
        return id;
    }

    ReportAnswers Answers(int64_t start, int64_t end) const {
        std::unique_ptr<ReportRepo> reports = store_->Reports();
        ReportAnswers out{"local", start, end};
        const SalesTotalsResult totals = reports->SalesTotals(ctx_, start, end);
        out.SalesCount = totals.Count;
        out.TotalCents = totals.TotalCents;
        out.ByMethod = reports->SalesByMethod(ctx_, start, end);
        // Methods and products are sorted here so that the expected values do not depend on the
        // order the statements return them in.
        std::sort(out.ByMethod.begin(), out.ByMethod.end(),
                  [](const auto& a, const auto& b) { return a.Method < b.Method; });
        out.ByProduct = reports->SalesByProduct(ctx_, start, end);
        std::sort(out.ByProduct.begin(), out.ByProduct.end(), [](const auto& a, const auto& b) {
            return std::tie(a.ProductId, a.Name, a.Unit) < std::tie(b.ProductId, b.Name, b.Unit);
        });
        out.UncostedSales = reports->UncostedSales(ctx_, start, end);
        for (const ValuedMove& m : reports->ValuedMoves(ctx_, start, end)) {
            // Moves without a cost give no value and add no entry, so a kind made up only of such
            // moves is absent from the map. Rounding happens per move, before the sum.
            if (auto cents = domain::MoveValueCents(m.UnitCostCents, m.DeltaMilli))
                out.MoveCents[m.Kind] += *cents;
        }
        return out;
    }

    // Shows each row as "method:count:total" followed by a space, so expected texts end in a space
    // too.
    static std::string Methods(const std::vector<domain::PaymentTotal>& rows) {
        std::string out;
        for (const auto& r : rows)
            out += r.Method + ":" + std::to_string(r.Count) + ":" + std::to_string(r.TotalCents) + " ";
        return out;
    }

    // Product rows as "id|name|unit|quantity|sales|costed sales|cost|lines|uncosted lines".
    static std::vector<std::string> Products(const std::vector<domain::ProductProfit>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) {
            // The store must leave profit and margin unset; this holds for every product row the
            // tests print.
            EXPECT_EQ(r.ProfitCents, 0);
            EXPECT_FALSE(r.MarginBp.has_value());
            out.push_back(r.ProductId + "|" + r.Name + "|" + r.Unit + "|" + std::to_string(r.QuantityMilli) +
                          "|" + std::to_string(r.SalesCents) + "|" + std::to_string(r.CostedSalesCents) +
                          "|" + std::to_string(r.CostCents) + "|" + std::to_string(r.Lines) + "|" +
                          std::to_string(r.UncostedLines));
        }
        return out;
    }

    std::unique_ptr<Store> store_;
    const Context ctx_;
    // Both counters start at 0 for each test, and SetUp brings them to 5.
    int64_t saleFolio_ = 0;
    int64_t returnFolio_ = 0;
};

TEST_F(ReportReads, PartReturnsNetOutAndAWhollyReturnedSaleDropsOut) {
    const ReportAnswers got = Answers(1000, 2000);
    // Cash is A's 1000 - 300 = 700 and card is B's 500; C leaves neither an amount nor a count.
    EXPECT_EQ(Methods(got.ByMethod), "card:1:500 cash:1:700 ");
    EXPECT_EQ(std::tie(got.SalesCount, got.TotalCents), std::make_tuple(2, 1200));
    EXPECT_EQ(got.UncostedSales, 1);
    // 600 of 2000 returned: cost 400 - (400 × 600 + 1000) / 2000 = 280.
    EXPECT_EQ(Products(got.ByProduct), (std::vector<std::string>{"p1|Café|piece|1000|500|0|0|1|1",
                                                                 "p2|Azúcar|kg|1400|700|700|280|1|0"}));
    EXPECT_TRUE(got.MoveCents.empty());

    // The export keeps the voided sale and reads every sale whole.
    const std::vector<domain::Sale> sales = store_->Reports()->SalesForExport(ctx_, 1000, 2000);
    // Stops the test here if a sale is missing, before the indexes below run past the end.
    ASSERT_EQ(sales.size(), 3u);
    EXPECT_EQ(sales[0].Id + sales[1].Id + sales[2].Id, "ABC");
    EXPECT_EQ(sales[0].User, "ana");
    ASSERT_EQ(sales[0].Payments.size(), 1u);
    // Payments are exported as they were taken, 1000 and not the net 700; the return shows on the
    // item instead.
    EXPECT_EQ(sales[0].Payments[0].AmountCents, 1000);
    EXPECT_EQ(std::tie(sales[0].Items.at(0).ReturnedMilli, sales[0].Items.at(0).ReturnedCents),
              std::make_tuple(600, 300));
    EXPECT_FALSE(sales[1].VoidedAt.has_value());
    EXPECT_EQ(sales[2].VoidedAt, 1300);
}

TEST_F(ReportReads, AReturnThatEmptiesAPaymentLineTakesItsCount) {
    // Net lines: cash 600 - 500 - 100 = 0, card 900 - 400 = 500.
    const ReportAnswers got = Answers(2000, 3000);
    // The cash row stays in the list at zero instead of being dropped.
    EXPECT_EQ(Methods(got.ByMethod), "card:1:500 cash:0:0 ");
    // D still counts as a sale because one of its three lines was kept: 1500 - 500 - 500 = 500.
    EXPECT_EQ(std::tie(got.SalesCount, got.TotalCents), std::make_tuple(1, 500));
    EXPECT_EQ(got.UncostedSales, 1);
    // Both costed lines went back, so costed sales and cost are 0 although 500 of sales remain.
    EXPECT_EQ(Products(got.ByProduct), (std::vector<std::string>{"p1|Café|piece|1000|500|0|0|1|1"}));
}

TEST_F(ReportReads, CostFollowsTheReturnedShareAndDeletedProductsGroupByName) {
    const ReportAnswers got = Answers(3000, 4000);
    // 1750 - 500 = 1250; the payment line is not emptied, so its count stays 1.
    EXPECT_EQ(Methods(got.ByMethod), "cash:1:1250 ");
    EXPECT_EQ(std::tie(got.SalesCount, got.TotalCents), std::make_tuple(1, 1250));
    // 1 of 3 pieces returned: 900 - (900 × 1000 + 1500) / 3000 = 600.
    EXPECT_EQ(Products(got.ByProduct), (std::vector<std::string>{"|Pan dulce|piece|1000|250|0|0|1|1",
                                                                 "p1|Café|piece|2000|1000|1000|600|1|0"}));
    EXPECT_EQ(got.UncostedSales, 1);

    std::vector<ValuedMove> moves = store_->Reports()->ValuedMoves(ctx_, 3000, 4000);
    // Each kind occurs once in this window, so sorting by kind gives a fixed order: adjust, count,
    // waste.
    std::sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.Kind < b.Kind; });
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(std::tie(moves[0].Kind, moves[0].DeltaMilli, moves[0].UnitCostCents),
              std::make_tuple("adjust", 1000, std::optional<int64_t>()));
    // Waste is -500 × 40 / 1000 = -20. Count is -1500 × 3 / 1000 = -4.5, rounded away from zero to
    // -5. The adjust move has no cost and so no entry.
    EXPECT_EQ(got.MoveCents, (std::map<std::string, int64_t>{{"count", -5}, {"waste", -20}}));
}

// The whole range adds the windows up. With QV_REPORT_CHECK_DIR set, the
// database and the answers are left there for scripts/check_reports.py.
TEST_F(ReportReads, WholeRangeAddsUpTheWindows) {
    const ReportAnswers got = Answers(0, 10000);
    // Cash is 700 + 0 + 1250 = 1950 with counts 1 + 0 + 1, and card is 500 + 500 with counts 1 +
    // 1.
    EXPECT_EQ(Methods(got.ByMethod), "card:2:1000 cash:2:1950 ");
    EXPECT_EQ(std::tie(got.SalesCount, got.TotalCents), std::make_tuple(4, 2950));
    EXPECT_EQ(got.UncostedSales, 3);
    // The waste move at 4000 is now inside the range and adds -40 to the -20.
    EXPECT_EQ(got.MoveCents, (std::map<std::string, int64_t>{{"count", -5}, {"waste", -60}}));

    // Reads through a transaction see its own rows.
    store_->WithTx(ctx_, [&](store::Store& tx) {
        // WithTx hands over the general store interface, while q() is reached through the SQLite
        // store, hence the cast.
        auto& s = static_cast<Store&>(tx);
        // F has neither lines nor payments, which is enough for SalesTotals. Folio 99 keeps clear
        // of the ones SetUp used.
        s.q().CreateSale(ctx_, {"F", "local", "u-ana", 5000, 70, 99, 70, std::nullopt, "cash", std::nullopt});
        EXPECT_EQ(s.Reports()->SalesTotals(ctx_, 0, 10000).TotalCents, 2950 + 70);
    });

    if (const char* dir = std::getenv("QV_REPORT_CHECK_DIR")) {
        const std::filesystem::path out(dir);
        // Clears the copy of an earlier run; remove just returns false when there is none.
        std::filesystem::remove(out / "main.db");
        store_->Backup(ctx_, (out / "main.db").string());
        // `got` was read before F was written, so the answers are read again to match the copied
        // database.
        base::WriteFileAtomic(out / "answers.json", base::json::Marshal(Answers(0, 10000)));
    }
}

TEST_F(ReportReads, MovementDrawsListEachSaleOnceWithinBothEnds) {
    // Moves 1000 out for E, split below into a draw of 600 with a provider, 100 of it returned,
    // and one of 400 without a provider.
    const std::string withDraws = Move("sale", 3600, -1000, 40, "E");
    const std::string drawId = newID();
    store_->q().CreateStockDraw(ctx_,
                                {drawId, "local", withDraws, std::nullopt, std::string("prov"), 600, 3600});
    store_->q().AddStockDrawReturned(ctx_, {100, "local", drawId});
    store_->q().CreateStockDraw(ctx_, {newID(), "local", withDraws, std::nullopt, std::nullopt, 400, 3600});
    // Lies exactly on the upper end and is expected in the result: this read includes both ends,
    // unlike the report windows. The moves at 4001 and 2999 fall just outside.
    const std::string atTo = Move("sale", 4000, -500, 40, "D");
    store_->q().CreateStockDraw(ctx_, {newID(), "local", atTo, std::nullopt, std::string("prov"), 500, 4000});
    Move("sale", 4001, -500, 40, "D");
    Move("sale", 2999, -500, 40, "D");
    // Names E but is not of kind "sale", so it must not be listed.
    Move("waste", 3600, -500, 40, "E");

    // Repeats in one group of 500 and across groups, and ids without moves.
    std::vector<std::string> ids(600, "");
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = "none-" + std::to_string(i);
    // With groups of 500, slots 0 and 2 repeat E within the first group and 550 repeats it in the
    // second; D sits in one slot of each.
    ids[0] = ids[2] = ids[550] = "E";
    ids[1] = ids[599] = "D";
    const auto got = saleRepo(*store_).ListMovementDraws(ctx_, ids, 3000, 4000);

    std::map<std::string, std::string> shown;
    for (const auto& [sale, moves] : got) {
        for (const SaleMovementDraws& m : moves) {
            // Text is appended per move, so a sale read twice would show its moves twice and fail
            // the comparison.
            shown[sale] += (m.MovementId == withDraws ? "drawn"
                            : m.MovementId == atTo    ? "atTo"
                                                      : "bare") +
                           std::string("/") + m.ProductId + "[";
            for (const SaleDraw& d : m.Draws) {
                shown[sale] += d.ProviderId.value_or("-") + ":" + std::to_string(d.QuantityMilli) + ":" +
                               std::to_string(d.ReturnedMilli) + " ";
            }
            shown[sale] += "] ";
        }
    }
    // E's move of SetUp carries no draws.
    EXPECT_EQ(shown,
              (std::map<std::string, std::string>{{"D", "atTo/p1[prov:500:0 ] "},
                                                  {"E", "bare/p1[] drawn/p1[prov:600:100 -:400:0 ] "}}));
}

}  // namespace
}  // namespace qv::store::sqlite

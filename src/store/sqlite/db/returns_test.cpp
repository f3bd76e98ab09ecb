/*
 * Runs the statements on the returns of sales against a test database and compares the rows that
 * come back, along with the failures the tables must raise. The fixture opens two cash sessions
 * and records sales "sa" and "sb", so that a test can make a return against one session's sale and
 * pay it out of the other. Tests write through NewReturn and AddItem, then read through q() and
 * compare whole rows or just ids in order. Reads are repeated with tenant "other" to show that the
 * rows of "local" stay out of its results. The last test looks at query plans instead of rows.
 */
#include "store/sqlite/db/returns.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "store/sqlite/db/shop_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using ::testing::HasSubstr;

// Sale "sa" (folio 100) was recorded in u-ana's session "A" with three lines:
// one unit of p1, 1.5 kg of p2, and two boxes of twelve p1. Sale "sb" (folio
// 101) was recorded in u-beto's session "B".
class ReturnsTable : public testing::ShopDBTest {
protected:
    // The sessions are opened before the sales that name them.
    void SetUp() override {
        ShopDBTest::SetUp();
        OpenSession("A", "u-ana", 10);
        OpenSession("B", "u-beto", 20);
        CreateSaleParams sa = NewSale("sa", 100, 50);
        sa.CashSessionID = "A";
        // Quantities are in thousandths: two boxes of twelve units are 24 units, hence 24000. The
        // count of boxes is kept beside that quantity, not instead of it.
        CreateSaleItemParams boxes = NewItem("sa", 3, "p1", 24000, 2000);
        boxes.PresentationName = "Caja";
        boxes.PresentationCount = 2;
        AddSale(sa, {NewItem("sa", 1), NewItem("sa", 2, "p2", 1500, 450), boxes});
        CreateSaleParams sb = NewSale("sb", 101, 60);
        sb.CashSessionID = "B";
        sb.UserID = "u-beto";
        AddSale(sb);
    }

    // The money is fixed at 100 cents, all of it in cash, whatever lines a test adds later. In one
    // test the lines of "r1" come to 275 cents under that same total, so the statements don't
    // compare the two.
    static CreateSaleReturnParams NewReturn(const std::string& id, const std::string& saleID, int64_t folio,
                                            int64_t createdAt, NullString cashSessionID = std::nullopt) {
        return {
            id,  "local", saleID, folio, "u-ana", createdAt, "cash", std::nullopt, std::move(cashSessionID),
            100, 100,     0};
    }
    // The id joins the return and the sale line, as in "r1|sa/2", so expected lists can be read
    // without a lookup. Adding the same line twice to one return therefore repeats the id too.
    void AddItem(const std::string& returnID, const std::string& saleItemID, int64_t milli, int64_t cents,
                 NullInt64 count = std::nullopt) const {
        q().CreateSaleReturnItem(
            ctx_, {returnID + "|" + saleItemID, "local", returnID, saleItemID, milli, cents, count});
    }
    // Keeps the order of the rows, so a comparison with the result checks the sorting as well as
    // the membership.
    static std::vector<std::string> Ids(const std::vector<SaleReturn>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.ID);
        return out;
    }
    static std::vector<std::string> ItemIds(const std::vector<SaleReturnItem>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.ID);
        return out;
    }
};

// The next folio is one above the highest in the tenant: 1 with no returns, 3 after folios 1 and
// 2.
TEST_F(ReturnsTable, FoliosAreASequenceOfTheirOwnPerTenant) {
    EXPECT_EQ(q().NextSaleReturnFolio(ctx_, "local"), 1);  // whatever the sales' folios
    q().CreateSaleReturn(ctx_, NewReturn("r1", "sa", 1, 200));
    q().CreateSaleReturn(ctx_, NewReturn("r2", "sa", 2, 300));
    EXPECT_EQ(q().NextSaleReturnFolio(ctx_, "local"), 3);
    // Folio 2 is taken in this tenant, and a different id and sale do not make it free again.
    EXPECT_TRUE(FailsWith([&] { q().CreateSaleReturn(ctx_, NewReturn("r3", "sb", 2, 300)); }, ErrConflict));

    CreateSaleParams other = NewSale("so", 1, 1);
    other.TenantID = "other";
    other.UserID = "u-otro";
    AddSale(other);
    EXPECT_EQ(q().NextSaleReturnFolio(ctx_, "other"), 1);
    // Folio 2 already exists in "local" but is accepted here. With this one return the next folio
    // is 3, which shows that the highest folio counts and not the number of returns.
    CreateSaleReturnParams elsewhere = NewReturn("ro", "so", 2, 1);
    elsewhere.TenantID = "other";
    elsewhere.UserID = "u-otro";
    q().CreateSaleReturn(ctx_, elsewhere);
    EXPECT_EQ(q().NextSaleReturnFolio(ctx_, "other"), 3);
}

// Starts from a valid return and spoils one field at a time, so a refusal can be due to that field
// alone. The unspoiled return goes in afterwards, which proves the starting point valid.
TEST_F(ReturnsTable, TheTablesRefuseWhatAReturnCannotHold) {
    CreateSaleReturnParams r = NewReturn("r", "sa", 1, 1);
    struct Case {
        const char* name;
        void (*change)(CreateSaleReturnParams&);
    };
    // The total is 100, so 101 in cash is one cent too many.
    for (const Case& c : std::initializer_list<Case>{
             {"cash above the total", [](CreateSaleReturnParams& p) { p.CashCents = 101; }},
             {"unknown refund kind", [](CreateSaleReturnParams& p) { p.RefundKind = "wallet"; }},
             {"folio 0", [](CreateSaleReturnParams& p) { p.Folio = 0; }},
             {"negative account part", [](CreateSaleReturnParams& p) { p.AccountCents = -1; }},
         }) {
        CreateSaleReturnParams bad = r;
        c.change(bad);
        EXPECT_TRUE(FailsUnmapped([&] { q().CreateSaleReturn(ctx_, bad); })) << c.name;
    }
    CreateSaleReturnParams missing = NewReturn("rm", "nope", 1, 1);
    EXPECT_TRUE(FailsWith([&] { q().CreateSaleReturn(ctx_, missing); }, ErrForeignKeyViolation));

    // Its id and folio 1 are still free, because the refused inserts above left no row behind.
    q().CreateSaleReturn(ctx_, r);
    AddItem("r", "sa/1", 500, 50);
    EXPECT_TRUE(FailsWith([&] { AddItem("r", "sa/1", 100, 10); }, ErrConflict));
    // A returned line must have a quantity; 0 is refused even with an amount.
    EXPECT_TRUE(FailsUnmapped([&] { AddItem("r", "sa/2", 0, 10); }));
    // A presentation count may be absent, as in the first line added, but it may not be 0.
    EXPECT_TRUE(FailsUnmapped([&] { AddItem("r", "sa/3", 12000, 1000, 0); }));
    EXPECT_TRUE(FailsWith([&] { AddItem("r", "sa/9", 100, 10); }, ErrForeignKeyViolation));
}

// The later return and the higher sale line are written first, so the expected order cannot come
// from the order of insertion. The return of "sb" must not show up among those of "sa".
TEST_F(ReturnsTable, TheReturnsOfASaleComeInTheOrderMade) {
    CreateSaleReturnParams later = NewReturn("r2", "sa", 2, 300, "B");
    later.UserID = "u-beto";
    later.RefundKind = "account";
    q().CreateSaleReturn(ctx_, later);
    q().CreateSaleReturn(ctx_, NewReturn("r1", "sa", 1, 200));
    q().CreateSaleReturn(ctx_, NewReturn("rb", "sb", 3, 250));
    AddItem("r1", "sa/2", 750, 225);
    AddItem("r1", "sa/1", 500, 50);
    AddItem("r2", "sa/1", 250, 25);

    const std::vector<ListSaleReturnsBySaleRow> want{
        {{"r1", "local", "sa", 1, "u-ana", 200, "cash", std::nullopt, std::nullopt, 100, 100, 0}, "ana"},
        {{"r2", "local", "sa", 2, "u-beto", 300, "account", std::nullopt, "B", 100, 100, 0}, "beto"},
    };
    EXPECT_EQ(q().ListSaleReturnsBySale(ctx_, {"local", "sa"}), want);
    EXPECT_EQ(q().ListSaleReturnItemsBySale(ctx_, {"local", "sa"}),
              (std::vector<SaleReturnItem>{{"r1|sa/1", "local", "r1", "sa/1", 500, 50, std::nullopt},
                                           {"r1|sa/2", "local", "r1", "sa/2", 750, 225, std::nullopt},
                                           {"r2|sa/1", "local", "r2", "sa/1", 250, 25, std::nullopt}}));
    EXPECT_TRUE(q().ListSaleReturnsBySale(ctx_, {"other", "sa"}).empty());
    EXPECT_TRUE(q().ListSaleReturnItemsBySale(ctx_, {"other", "sa"}).empty());
}

// Line sa/1 goes back in two parts: 500 + 250 = 750 thousandths and 50 + 25 = 75 cents. Its lines
// carry no presentation count, so that sum is 0, while the two boxes of sa/3 add up to 2.
TEST_F(ReturnsTable, ReturnedSumsAddUpEveryReturnOfALine) {
    q().CreateSaleReturn(ctx_, NewReturn("r1", "sa", 1, 200));
    q().CreateSaleReturn(ctx_, NewReturn("r2", "sa", 2, 300));
    q().CreateSaleReturn(ctx_, NewReturn("rb", "sb", 3, 300));
    AddItem("r1", "sa/1", 500, 50);
    AddItem("r2", "sa/1", 250, 25);
    AddItem("r1", "sa/3", 12000, 1000, 1);
    AddItem("r2", "sa/3", 12000, 1000, 1);
    AddItem("rb", "sb/1", 1000, 100);

    // The rows come in no defined order, so they are sorted before the comparison. Neither the
    // unknown sale nor the unreturned line sa/2 yields a row.
    std::vector<SumReturnedBySalesRow> sums = q().SumReturnedBySales(ctx_, {"local", {"sa", "nope"}});
    std::sort(sums.begin(), sums.end(),
              [](const auto& a, const auto& b) { return a.SaleItemID < b.SaleItemID; });
    EXPECT_EQ(sums, (std::vector<SumReturnedBySalesRow>{{"sa", "sa/1", 750, 75, 0},
                                                        {"sa", "sa/3", 24000, 2000, 2}}));
    EXPECT_EQ(q().SumReturnedBySales(ctx_, {"local", {"sb"}}),
              (std::vector<SumReturnedBySalesRow>{{"sb", "sb/1", 1000, 100, 0}}));
    EXPECT_TRUE(q().SumReturnedBySales(ctx_, {"local", {}}).empty());
    EXPECT_TRUE(q().SumReturnedBySales(ctx_, {"other", {"sa", "sb"}}).empty());
}

// "own-a" meets both conditions for session A, being paid in it and made against its sale, yet is
// listed once. It comes first because it was made at 190, although its folio is the highest.
TEST_F(ReturnsTable, ASessionListsTheReturnsPaidInItAndThoseOfItsSales) {
    q().CreateSaleReturn(ctx_, NewReturn("paid-in-b", "sa", 1, 200, "B"));  // sale of A, cash out of B
    q().CreateSaleReturn(ctx_, NewReturn("own-b", "sb", 2, 210, "B"));
    CreateSaleReturnParams toAccount = NewReturn("to-account", "sa", 3, 220);
    toAccount.RefundKind = "account";
    q().CreateSaleReturn(ctx_, toAccount);
    q().CreateSaleReturn(ctx_, NewReturn("own-a", "sa", 4, 190, "A"));
    AddItem("paid-in-b", "sa/1", 500, 50);
    AddItem("paid-in-b", "sa/2", 100, 30);
    AddItem("own-b", "sb/1", 1000, 100);
    AddItem("to-account", "sa/1", 100, 10);

    EXPECT_EQ(Ids(q().ListSaleReturnsForCashSession(ctx_, {"local", "A"})),
              (std::vector<std::string>{"own-a", "paid-in-b", "to-account"}));
    EXPECT_EQ(Ids(q().ListSaleReturnsForCashSession(ctx_, {"local", "B"})),
              (std::vector<std::string>{"paid-in-b", "own-b"}));
    // Lines follow the session of the sale, not the one that paid: those of "paid-in-b" appear
    // under A and are missing under B.
    EXPECT_EQ(ItemIds(q().ListSaleReturnItemsForCashSession(ctx_, {"local", "A"})),
              (std::vector<std::string>{"paid-in-b|sa/1", "paid-in-b|sa/2", "to-account|sa/1"}));
    EXPECT_EQ(ItemIds(q().ListSaleReturnItemsForCashSession(ctx_, {"local", "B"})),
              (std::vector<std::string>{"own-b|sb/1"}));

    // "to-account" has no session either, but an absent session asked for does not match an absent
    // one stored.
    EXPECT_TRUE(q().ListSaleReturnsForCashSession(ctx_, {"local", std::nullopt}).empty());
    EXPECT_TRUE(q().ListSaleReturnItemsForCashSession(ctx_, {"local", std::nullopt}).empty());
    EXPECT_TRUE(q().ListSaleReturnsForCashSession(ctx_, {"other", "A"}).empty());
    EXPECT_TRUE(q().ListSaleReturnItemsForCashSession(ctx_, {"other", "A"}).empty());
}

TEST_F(ReturnsTable, APageWalksReturnsByFolioWithinAHalfOpenWindow) {
    q().CreateSaleReturn(ctx_, NewReturn("r1", "sa", 1, 100));  // exactly at the start
    q().CreateSaleReturn(ctx_, NewReturn("r2", "sb", 2, 150));
    q().CreateSaleReturn(ctx_, NewReturn("r3", "sa", 3, 200));  // exactly at the end
    // Writes a row as return id and sale folio, such as "r1@100", so both parts of the joined row
    // are checked.
    auto page = [&](int64_t after, int64_t limit) {
        std::vector<std::string> out;
        for (const auto& r : q().ListSaleReturnsPage(ctx_, {"local", 100, 200, after, limit})) {
            out.push_back(r.SaleReturn.ID + "@" + std::to_string(r.SaleFolio));
        }
        return out;
    };
    EXPECT_EQ(page(0, 5), (std::vector<std::string>{"r1@100", "r2@101"}));
    EXPECT_EQ(page(0, 1), (std::vector<std::string>{"r1@100"}));
    // The last folio seen is the cursor: after folio 1 the page resumes at folio 2.
    EXPECT_EQ(page(1, 1), (std::vector<std::string>{"r2@101"}));
    // "r3" has folio 3 but was made at 200, where the window has already ended.
    EXPECT_TRUE(page(2, 5).empty());
    EXPECT_TRUE(q().ListSaleReturnsPage(ctx_, {"other", 0, 1000, 0, 5}).empty());
}

TEST_F(ReturnsTable, TheLinesOfListedReturnsNameTheirProduct) {
    q().CreateSaleReturn(ctx_, NewReturn("r2", "sa", 2, 300));
    q().CreateSaleReturn(ctx_, NewReturn("r1", "sa", 1, 200));
    AddItem("r1", "sa/3", 12000, 1000, 1);
    AddItem("r1", "sa/2", 500, 150);
    AddItem("r2", "sa/1", 1000, 100);
    // Deleting the product after the return was written leaves the sale line and the return line
    // in place; just the product id reads as ''.
    Exec("DELETE FROM products WHERE id = 'p2'");
    // The ids are asked for as r2, r1, and the rows still come by return and then by sale line.
    EXPECT_EQ(q().ListSaleReturnItemsByReturns(ctx_, {"local", {"r2", "r1"}}),
              (std::vector<ListSaleReturnItemsByReturnsRow>{{"r1", "sa/2", "", 500, 150, std::nullopt},
                                                            {"r1", "sa/3", "p1", 12000, 1000, 1},
                                                            {"r2", "sa/1", "p1", 1000, 100, std::nullopt}}));
    EXPECT_TRUE(q().ListSaleReturnItemsByReturns(ctx_, {"local", {}}).empty());
    EXPECT_TRUE(q().ListSaleReturnItemsByReturns(ctx_, {"other", {"r1"}}).empty());
}

// Guards the plans, not the results: a reworded statement could give the same rows and lose its
// index. The match is on a part of the plan, so other steps may change freely.
TEST_F(ReturnsTable, ReadsUseTheirIndexes) {
    EXPECT_THAT(PlanOf([&](const Queries& q) {
                    q.ListSaleReturnsBySale(ctx_, {"local", "sa"});
                }),
                HasSubstr("sale_returns_sale (sale_id=?)"));
    // The lines are reached through the returns of the sale, so the index expected is that of the
    // returns.
    EXPECT_THAT(PlanOf([&](const Queries& q) {
                    q.ListSaleReturnItemsBySale(ctx_, {"local", "sa"});
                }),
                HasSubstr("sale_returns_sale (sale_id=?)"));
    EXPECT_THAT(PlanOf([&](const Queries& q) {
                    q.SumReturnedBySales(ctx_, {"local", {"sa", "sb"}});
                }),
                HasSubstr("sale_return_items_item (sale_item_id=?)"));
    // The path starts at the session's sales and goes on to their returns, so both indexes must
    // appear in one plan.
    const std::string session = PlanOf([&](const Queries& q) {
        q.ListSaleReturnItemsForCashSession(ctx_, {"local", "A"});
    });
    EXPECT_THAT(session, HasSubstr("sales_cash_session (cash_session_id=?)"));
    EXPECT_THAT(session, HasSubstr("sale_returns_sale (sale_id=?)"));
}

}  // namespace
}  // namespace qv::store::sqlite::db

/*
 * Checks the sale-returns repository both through its interface and by reading its tables with
 * SQL. SetUp stores one sale of two lines and keeps the line ids, which returns must name. The
 * tests then write returns against that sale and read them back per sale, per cash session and by
 * page, or expect a refusal. Summary turns a list of returns into text, so order, names and
 * amounts are compared together.
 */
#include "store/sqlite/returns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/errors.hpp"
#include "store/sqlite/sales_test_util.hpp"

namespace qv::store::sqlite {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using testing::Lines;

// Sale 1 of shift-a: a bag of sugar sold as one pack of 2 kg (line 1) and
// 3 pieces of café (line 2).
class SaleReturnRepoTest : public testing::SalesRepoTest {
protected:
    // Create gives back just the sale's id, so the sale is read again for the ids of its lines.
    // Items come in line order: index 0 is the pack of sugar, index 1 the café.
    void SetUp() override {
        SalesRepoTest::SetUp();
        NewSaleItemRecord pack = Item("p-azucar", 2'000, "kg");
        pack.PresentationName = "Bolsa 2 kg";
        pack.PresentationCount = 1;
        sale_ = Create(Sale(1, 100, {}, {pack, Item("p-cafe", 3'000)}));
        const domain::Sale s = store_->Sales()->Get(ctx_, sale_);
        sugar_ = s.Items[0].Id;
        cafe_ = s.Items[1].Id;
    }

    std::unique_ptr<SaleReturnRepo> returns() const { return store_->SaleReturns(); }

    // Gives one text per return: folio|user|customer|session, then
    // name,unit,presentation,quantity,amount,count for each line. A return without lines ends
    // after the session, as in "1|||shift-b".
    static Lines Summary(const std::vector<domain::SaleReturn>& list) {
        Lines out;
        for (const domain::SaleReturn& r : list) {
            std::string line =
                std::to_string(r.Folio) + "|" + r.User + "|" + r.CustomerId + "|" + r.CashSessionId;
            for (const domain::SaleReturnItem& i : r.Items) {
                line += "|" + i.ProductName + "," + i.Unit + "," + i.PresentationName + "," +
                        std::to_string(i.QuantityMilli) + "," + std::to_string(i.AmountCents) + "," +
                        std::to_string(i.PresentationCount);
            }
            out.push_back(line);
        }
        return out;
    }

    std::string sale_;
    std::string sugar_;
    std::string cafe_;
};

// After returns 1 and 2 and a sale with folio 7, the next return is 3 and the next sale 8, so
// neither sequence moves the other.
TEST_F(SaleReturnRepoTest, ReturnFoliosCountApartFromSales) {
    EXPECT_EQ(returns()->NextFolio(ctx_), 1);
    CreateReturn(Return(sale_, 1, 200, {{cafe_, 1'000, 100, 0}}));
    CreateReturn(Return(sale_, 2, 300, {{cafe_, 1'000, 100, 0}}));
    Create(Sale(7, 400));
    EXPECT_EQ(returns()->NextFolio(ctx_), 3);
    EXPECT_EQ(store_->Sales()->NextFolio(ctx_), 8);
}

TEST_F(SaleReturnRepoTest, ReturnsOfASaleComeWithTheirLinesNamedFromTheSale) {
    // Made out of folio order: the earlier return comes first.
    NewSaleReturnRecord account = Return(sale_, 2, 200, {{cafe_, 1'000, 100, 0}, {sugar_, 2'000, 200, 1}});
    // The refund moves from the drawer to the customer's account: cash 0 plus account 300 still
    // make the total of 100 + 200, and no cash session is named.
    account.RefundKind = "account";
    account.CustomerId = "c-luz";
    account.CashSessionId.clear();
    account.CashCents = 0;
    account.AccountCents = 300;
    const std::string first = CreateReturn(account);
    NewSaleReturnRecord bare = Return(sale_, 1, 300, {{cafe_, 500, 50, 0}});
    bare.CashSessionId.clear();  // refunded outside the system
    bare.CashCents = 0;
    CreateReturn(bare);

    const std::vector<domain::SaleReturn> list = returns()->ListBySale(ctx_, sale_);
    // Lines in the sale's line order, whatever order they were given in.
    EXPECT_EQ(Summary(list), (Lines{"2|beto|c-luz||p-azucar vendido,kg,Bolsa 2 kg,2000,200,1|"
                                    "p-cafe vendido,piece,,1000,100,0",
                                    "1|beto|||p-cafe vendido,piece,,500,50,0"}));
    const domain::SaleReturn& r = list[0];
    EXPECT_EQ(r.Id, first);
    EXPECT_EQ(r.SaleId, sale_);
    EXPECT_EQ(r.UserId, "u-beto");
    EXPECT_EQ(r.CreatedAt, 200);
    EXPECT_EQ(r.RefundKind, "account");
    EXPECT_EQ(r.TotalCents, 300);
    EXPECT_EQ(r.CashCents, 0);
    EXPECT_EQ(r.AccountCents, 300);
    EXPECT_EQ(r.Items[0].SaleItemId, sugar_);
    EXPECT_EQ(r.SaleFolio, 0);  // left to the caller
    EXPECT_FALSE(r.BalanceAfterCents);
    // Rows shows NULL as empty text. The bare return names neither customer nor session, the
    // account return just its customer.
    EXPECT_EQ(Rows("SELECT customer_id, cash_session_id FROM sale_returns ORDER BY folio"),
              (Lines{"|", "c-luz|"}));
    // A presentation count given as 0 is stored as NULL, and the summaries above read it back as
    // 0.
    EXPECT_EQ(Rows("SELECT presentation_count FROM sale_return_items WHERE sale_item_id = ? ORDER BY rowid",
                   {cafe_}),
              (Lines{"", ""}));

    // The sale shows what went back of each line over both returns.
    const domain::Sale s = store_->Sales()->Get(ctx_, sale_);
    // Sugar went back whole, 2'000 in one pack. Café adds up over both returns: 1'000 + 500 =
    // 1'500 and 100 + 50 = 150 cents.
    EXPECT_EQ(s.Items[0].ReturnedMilli, 2'000);
    EXPECT_EQ(s.Items[0].ReturnedPresentationCount, 1);
    EXPECT_EQ(s.Items[1].ReturnedMilli, 1'500);
    EXPECT_EQ(s.Items[1].ReturnedCents, 150);
    EXPECT_EQ(s.Items[1].ReturnedPresentationCount, 0);

    // Without returns the sale is not even looked up.
    EXPECT_TRUE(returns()->ListBySale(ctx_, "no-such-sale").empty());
}

TEST_F(SaleReturnRepoTest, ACashReportSeesReturnsOfItsSalesAndOfItsDrawer) {
    // Sale 1 belongs to shift-a; one return pays out of shift-b's drawer,
    // another goes only to the customer's account.
    CreateReturn(Return(sale_, 1, 200, {{cafe_, 1'000, 100, 0}}));
    NewSaleReturnRecord account = Return(sale_, 2, 300, {{sugar_, 2'000, 200, 1}});
    account.RefundKind = "account";
    account.CustomerId = "c-luz";
    account.CashSessionId.clear();
    account.CashCents = 0;
    account.AccountCents = 200;
    CreateReturn(account);

    // Both returns are listed for shift-a with their lines because the sale is its own, even
    // though the first was paid from shift-b's drawer and the second names no session.
    const std::vector<domain::SaleReturn> a = returns()->ListByCashSession(ctx_, "shift-a");
    // No names here: the report needs only amounts.
    EXPECT_EQ(Summary(a), (Lines{"1|||shift-b|,,,1000,100,0", "2||c-luz||,,,2000,200,1"}));
    EXPECT_EQ(a[1].Items[0].SaleItemId, sugar_);
    // The drawer that paid gets the return's header alone, since the sale belongs to another
    // shift.
    EXPECT_EQ(Summary(returns()->ListByCashSession(ctx_, "shift-b")), (Lines{"1|||shift-b"}));
    EXPECT_TRUE(returns()->ListByCashSession(ctx_, "shift-nadie").empty());
    // An empty session id does not select the account return, which was stored without a session.
    EXPECT_TRUE(returns()->ListByCashSession(ctx_, "").empty());
}

TEST_F(SaleReturnRepoTest, APageCarriesOneMoreReturnWithoutLines) {
    for (int64_t folio = 1; folio <= 5; ++folio) {
        NewSaleReturnRecord r = Return(sale_, folio, 100 * folio, {{cafe_, 100, 10, 0}});
        if (folio == 1) {
            r.Items.push_back({sugar_, 2'000, 200, 1});
            r.TotalCents = 210;
            r.CashSessionId.clear();
            r.CashCents = 0;
        }
        if (folio == 2) r.CustomerId = "c-luz";
        CreateReturn(r);
    }
    Exec("DELETE FROM products WHERE id = 'p-cafe'");

    // A limit of 2 gives three rows: the third shows that more returns follow and carries no
    // lines.
    const std::vector<SaleReturnPageRow> page = returns()->ListPage(ctx_, 0, 1'000, 0, 2);
    ASSERT_EQ(page.size(), 3u);
    const SaleReturnPageRow& first = page[0];
    EXPECT_EQ(first.Folio, 1);
    EXPECT_EQ(first.SaleId, sale_);
    EXPECT_EQ(first.SaleFolio, 1);
    EXPECT_EQ(first.UserId, "u-beto");
    EXPECT_EQ(first.CreatedAt, 100);
    EXPECT_EQ(first.RefundKind, "cash");
    EXPECT_EQ(first.TotalCents, 210);
    EXPECT_FALSE(first.CustomerId);
    EXPECT_FALSE(first.CashSessionId);
    ASSERT_EQ(first.Items.size(), 2u);
    // In the sale's line order; the deleted product leaves its id empty.
    EXPECT_EQ(first.Items[0].SaleItemId, sugar_);
    EXPECT_EQ(first.Items[0].ProductId, "p-azucar");
    EXPECT_EQ(first.Items[0].PresentationCount, 1);
    EXPECT_EQ(first.Items[1].ProductId, "");
    EXPECT_FALSE(first.Items[1].PresentationCount);
    EXPECT_EQ(page[1].CustomerId, "c-luz");
    EXPECT_EQ(page[1].CashSessionId, "shift-b");
    EXPECT_EQ(page[1].Items.size(), 1u);
    EXPECT_EQ(page[2].Folio, 3);
    EXPECT_TRUE(page[2].Items.empty());

    auto folios = [&](int64_t start, int64_t end, int64_t after, int64_t limit) {
        std::vector<int64_t> out;
        for (const SaleReturnPageRow& r : returns()->ListPage(ctx_, start, end, after, limit)) {
            out.push_back(r.Folio);
            // Checked after the push, so out.size() is the row's position: with limit 2 the first
            // two must have lines and the third none.
            EXPECT_EQ(r.Items.empty(), out.size() > static_cast<size_t>(limit)) << r.Folio;
        }
        return out;
    };
    EXPECT_EQ(folios(0, 1'000, 2, 2), (std::vector<int64_t>{3, 4, 5}));
    EXPECT_EQ(folios(0, 1'000, 4, 2), (std::vector<int64_t>{5}));
    // Returns were made at 100 * folio. The start is included and the end is not, so 200 to 500
    // keeps folios 2 to 4.
    EXPECT_EQ(folios(200, 500, 0, 10), (std::vector<int64_t>{2, 3, 4}));
    // A limit of 0 still gives the extra row, without lines.
    EXPECT_EQ(folios(0, 1'000, 0, 0), (std::vector<int64_t>{1}));
    EXPECT_TRUE(folios(0, 1'000, 5, 2).empty());
}

TEST_F(SaleReturnRepoTest, RefusedReturnsReportTheContractsErrorsAndLeaveNothing) {
    CreateReturn(Return(sale_, 1, 200, {{cafe_, 1'000, 100, 0}}));
    std::vector<NewSaleReturnRecord> conflicts{
        Return(sale_, 1, 300, {{cafe_, 1'000, 100, 0}}),
        Return(sale_, 2, 300, {{cafe_, 500, 50, 0}, {cafe_, 500, 50, 0}})};
    std::vector<NewSaleReturnRecord> missing(4, Return(sale_, 2, 300, {{cafe_, 1'000, 100, 0}}));
    missing[0].SaleId = "no-such-sale";
    missing[1].Items[0].SaleItemId = "no-such-line";
    missing[2].UserId = "u-nadie";
    missing[3].CustomerId = "c-nadie";
    // Bad values fail as well, but with an error outside the contract's named ones: an unaccepted
    // refund kind, cash above the total, a zero quantity, a zero folio.
    std::vector<NewSaleReturnRecord> unmapped(4, Return(sale_, 2, 300, {{cafe_, 1'000, 100, 0}}));
    unmapped[0].RefundKind = "card";
    unmapped[1].CashCents = 101;  // more cash than the total
    unmapped[2].Items[0].QuantityMilli = 0;
    unmapped[3].Folio = 0;

    for (const auto& r : conflicts) EXPECT_TRUE(FailsWith([&] { CreateReturn(r); }, ErrConflict));
    for (const auto& r : missing) EXPECT_TRUE(FailsWith([&] { CreateReturn(r); }, ErrForeignKeyViolation));
    for (const auto& r : unmapped) EXPECT_TRUE(FailsUnmapped([&] { CreateReturn(r); }));
    // Folio 2 was tried repeatedly, so a count of 1 in both tables shows that no refused return
    // left its header or lines behind.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sale_returns"), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sale_return_items"), 1);
}

}  // namespace
}  // namespace qv::store::sqlite

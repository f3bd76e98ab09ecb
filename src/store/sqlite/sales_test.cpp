/*
 * Exercises the sales repository from writing one sale to completing a list of a thousand, plus
 * folios, marks, idempotency keys and a shift's cash. Tests build a record with the fixture's Sale
 * and Item, change the fields under test, and store it with Create or inside WithTx. Results are
 * often compared as text: Stored reads the tables directly and Shown describes the sale the
 * repository rebuilt, so a difference between the written and the shown form is visible. Times are
 * small plain numbers chosen by the tests.
 */
#include "store/sqlite/sales.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/test_thread.hpp"
#include "store/errors.hpp"
#include "store/sqlite/sales_test_util.hpp"

namespace qv::store::sqlite {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using testing::Lines;

class SaleRepoTest : public testing::SalesRepoTest {
protected:
    std::unique_ptr<SaleRepo> sales() const { return store_->Sales(); }

    // The stored method and the payment rows of a sale, as text.
    Lines Stored(const std::string& id) const {
        // The first text is the summary method, the rest the payment rows in the order written. A
        // NULL tendered amount shows as empty text, as in "card|50|".
        Lines out = Rows("SELECT payment_method FROM sales WHERE id = ?", {id});
        Lines payments = Rows(
            "SELECT method, amount_cents, tendered_cents FROM sale_payments WHERE sale_id = ? "
            "ORDER BY rowid",
            {id});
        out.insert(out.end(), payments.begin(), payments.end());
        return out;
    }

    // The counterpart of Stored for a sale read back: the shown method, then the lines in the
    // order the repository gives, with absent tendered cash as 0, as in "card|50|0".
    static Lines Shown(const domain::Sale& s) {
        Lines out{s.PaymentMethod};
        for (const domain::SalePayment& p : s.Payments) {
            out.push_back(p.Method + "|" + std::to_string(p.AmountCents) + "|" +
                          std::to_string(p.TenderedCents));
        }
        return out;
    }

    static std::vector<int64_t> Folios(const std::vector<domain::Sale>& list) {
        std::vector<int64_t> out;
        for (const domain::Sale& s : list) out.push_back(s.Folio);
        return out;
    }
};

// ---- writing and reading one sale --------------------------------------

TEST_F(SaleRepoTest, ASaleIsWrittenWholeAndReadBackWhole) {
    // Prices come to 100 cents per 1'000, so 2'000 of sugar is 200 and one café 100: a total of
    // 300, which the payment lines of 50 and 250 cover.
    NewSaleItemRecord pack = Item("p-azucar", 2'000, "kg");
    pack.PresentationName = "Bolsa 1 kg";
    pack.PresentationCount = 2;
    pack.UnitCostCents = 60;
    pack.CostCents = 120;
    NewSaleItemRecord kit = Item("p-cafe");
    // The second component names no product and no cost; both must come back empty rather than as
    // some id or 0.
    kit.Components = {{"p-azucar", "Azúcar", "kg", 500, 30},
                      {"", "Taza (borrada)", "piece", 1'000, std::nullopt}};
    NewSaleRecord rec = Sale(1, 1'000, {{"card", 50, 0}, {"cash", 250, 300}}, {pack, kit});
    rec.CustomerId = "c-luz";
    rec.PaidCents = 350;

    const std::string id = Create(rec);

    // The summary method is the largest line's; tendered cash only on the cash line.
    EXPECT_EQ(Stored(id), (Lines{"cash", "card|50|", "cash|250|300"}));
    EXPECT_EQ(Rows("SELECT line, product_id, presentation_id FROM sale_items WHERE sale_id = ? ORDER BY line",
                   {id}),
              (Lines{"1|p-azucar|", "2|p-cafe|"}));
    // Component lines are numbered within the kit, and the missing id and cost of the second are
    // stored as NULL.
    EXPECT_EQ(Rows("SELECT c.line, c.component_id, c.unit_cost_cents FROM sale_item_components c "
                   "JOIN sale_items i ON i.id = c.sale_item_id WHERE i.sale_id = ? ORDER BY c.line",
                   {id}),
              (Lines{"1|p-azucar|30", "2||"}));

    const domain::Sale s = sales()->Get(ctx_, id);
    EXPECT_EQ(s.Id, id);
    EXPECT_EQ(s.Folio, 1);
    EXPECT_EQ(s.UserId, "u-ana");
    EXPECT_EQ(s.User, "ana");
    EXPECT_EQ(s.CreatedAt, 1'000);
    EXPECT_EQ(s.TotalCents, 300);
    EXPECT_EQ(s.PaidCents, 350);
    EXPECT_EQ(s.CashSessionId, "shift-a");
    EXPECT_EQ(s.CustomerId, "c-luz");
    EXPECT_EQ(s.CustomerName, "Luz");
    EXPECT_FALSE(s.PrintedAt || s.VoidedAt || s.VoidedBy);
    // Payment lines in method order, whatever order they were given in.
    EXPECT_EQ(Shown(s), (Lines{"mixed", "cash|250|300", "card|50|0"}));
    ASSERT_EQ(s.Items.size(), 2u);
    const domain::SaleItem& a = s.Items[0];
    EXPECT_EQ(a.ProductId, "p-azucar");
    EXPECT_EQ(a.ProductName, "p-azucar vendido");
    EXPECT_EQ(a.Unit, "kg");
    EXPECT_EQ(a.QuantityMilli, 2'000);
    EXPECT_EQ(a.SubtotalCents, 200);
    EXPECT_EQ(a.PresentationId, "");
    EXPECT_EQ(a.PresentationName, "Bolsa 1 kg");
    EXPECT_EQ(a.PresentationCount, 2);
    EXPECT_EQ(a.UnitCostCents, 60);
    EXPECT_EQ(a.CostCents, 120);
    EXPECT_TRUE(a.Components.empty());
    EXPECT_EQ(a.ReturnedMilli + a.ReturnedCents + a.ReturnedPresentationCount, 0);
    const domain::SaleItem& b = s.Items[1];
    EXPECT_FALSE(b.UnitCostCents || b.CostCents);
    ASSERT_EQ(b.Components.size(), 2u);
    EXPECT_EQ(b.Components[0].ComponentId, "p-azucar");
    EXPECT_EQ(b.Components[0].Name, "Azúcar");
    EXPECT_EQ(b.Components[0].QuantityMilli, 500);
    EXPECT_EQ(b.Components[0].UnitCostCents, 30);
    EXPECT_EQ(b.Components[1].ComponentId, "");
    EXPECT_EQ(b.Components[1].Name, "Taza (borrada)");
    EXPECT_FALSE(b.Components[1].UnitCostCents);

    // Both ways of reading give the same sale, and both report a missing one as ErrNotFound.
    const domain::Sale byFolio = sales()->GetByFolio(ctx_, 1);
    EXPECT_EQ(byFolio.Id, id);
    EXPECT_EQ(Shown(byFolio), Shown(s));
    EXPECT_TRUE(FailsWith([&] { sales()->Get(ctx_, "nope"); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { sales()->GetByFolio(ctx_, 2); }, ErrNotFound));
}

// Create stores one summary method beside the payment lines, while a read shows "mixed" for a sale
// paid in two ways.
TEST_F(SaleRepoTest, TheStoredMethodIsTheLargestLineNotPaidFromTheBalance) {
    struct Case {
        std::vector<NewSalePaymentRecord> payments;
        Lines stored;  // summary method, then the rows as written
        Lines shown;   // shown method, then the lines in method order
    };
    // The first three cases are ties, given with the losing method first: cash must win over card,
    // card over transfer, transfer over credit. The wallet alone leaves no candidate, so cash is
    // stored although the wallet is shown.
    const Case cases[] = {
        {{{"card", 10'000, 0}, {"cash", 10'000, 0}},
         {"cash", "card|10000|", "cash|10000|"},
         {"mixed", "cash|10000|0", "card|10000|0"}},
        {{{"transfer", 10'000, 0}, {"card", 10'000, 0}},
         {"card", "transfer|10000|", "card|10000|"},
         {"mixed", "card|10000|0", "transfer|10000|0"}},
        {{{"credit", 5'000, 0}, {"transfer", 5'000, 0}},
         {"transfer", "credit|5000|", "transfer|5000|"},
         {"mixed", "transfer|5000|0", "credit|5000|0"}},
        {{{"cash", 1'000, 0}, {"card", 2'000, 0}},
         {"card", "cash|1000|", "card|2000|"},
         {"mixed", "cash|1000|0", "card|2000|0"}},
        // The balance in favour never becomes the stored method, however large.
        {{{"wallet", 9'000, 0}, {"card", 1'000, 0}},
         {"card", "wallet|9000|", "card|1000|"},
         {"mixed", "card|1000|0", "wallet|9000|0"}},
        {{{"wallet", 3'000, 0}}, {"cash", "wallet|3000|"}, {"wallet", "wallet|3000|0"}},
        // Tendered cash is kept only when there is some.
        {{{"cash", 3'000, 0}}, {"cash", "cash|3000|"}, {"cash", "cash|3000|0"}},
        {{{"cash", 3'000, 5'000}}, {"cash", "cash|3000|5000"}, {"cash", "cash|3000|5000"}},
    };
    int64_t folio = 0;
    for (const Case& c : cases) {
        ++folio;
        // The case number doubles as folio and time, so the sales do not clash and a failure names
        // its case.
        NewSaleRecord rec = Sale(folio, folio, c.payments);
        rec.CustomerId = "c-luz";  // credit needs one
        const std::string id = Create(rec);
        EXPECT_EQ(Stored(id), c.stored) << "case " << folio;
        EXPECT_EQ(Shown(sales()->Get(ctx_, id)), c.shown) << "case " << folio;
    }
}

TEST_F(SaleRepoTest, ASaleWithoutPaymentLinesGetsOneFromItsMethodAndTotal) {
    struct Case {
        std::string method;
        int64_t total, paid;
        Lines stored;
        Lines shown;
    };
    // Paid 50'000 for 42'000 is tendered cash; 30'000 does not cover the total and is dropped. An
    // empty method means cash, and a card line gets no tendered amount even when more was paid.
    const Case cases[] = {
        {"cash", 42'000, 50'000, {"cash", "cash|42000|50000"}, {"cash", "cash|42000|50000"}},
        {"cash", 42'000, 30'000, {"cash", "cash|42000|"}, {"cash", "cash|42000|0"}},
        {"", 42'000, 42'000, {"cash", "cash|42000|42000"}, {"cash", "cash|42000|42000"}},
        {"card", 42'000, 50'000, {"card", "card|42000|"}, {"card", "card|42000|0"}},
    };
    int64_t folio = 0;
    for (const Case& c : cases) {
        ++folio;
        NewSaleRecord rec = Sale(folio, folio);
        rec.PaymentMethod = c.method;
        rec.TotalCents = c.total;
        rec.PaidCents = c.paid;
        const std::string id = Create(rec);
        EXPECT_EQ(Stored(id), c.stored) << "case " << folio;
        EXPECT_EQ(Shown(sales()->Get(ctx_, id)), c.shown) << "case " << folio;
    }
}

// Takes the payment rows away after Create, so the read has to make the line up from the total,
// the paid amount and the stored method.
TEST_F(SaleRepoTest, ASaleWithoutPaymentRowsReadsBackWithOneMadeFromItsColumns) {
    struct Case {
        std::string method;
        int64_t total, paid;
        Lines shown;
    };
    const Case cases[] = {
        {"cash", 1'000, 1'500, {"cash", "cash|1000|1500"}},
        {"cash", 1'000, 900, {"cash", "cash|1000|0"}},
        {"cash", 0, 0, {"cash", "cash|0|0"}},
        {"transfer", 1'000, 1'500, {"transfer", "transfer|1000|0"}},
    };
    int64_t folio = 0;
    for (const Case& c : cases) {
        ++folio;
        // The line given here has no tendered amount, so a tendered 1'500 read back can come from
        // the sale's own columns alone.
        NewSaleRecord rec = Sale(folio, folio, {{c.method, c.total, 0}});
        rec.TotalCents = c.total;
        rec.PaidCents = c.paid;
        const std::string id = Create(rec);
        // Sales of older versions were stored without payment rows.
        Exec("DELETE FROM sale_payments WHERE sale_id = ?", {id});
        EXPECT_EQ(Shown(sales()->Get(ctx_, id)), c.shown) << "case " << folio;
    }
}

TEST_F(SaleRepoTest, RefusedSalesReportTheContractsErrorsAndLeaveNothing) {
    Create(Sale(1, 1));
    // Two lines of one method in a sale are refused, even with amounts that add up to the total.
    std::vector<NewSaleRecord> conflicts(2, Sale(2, 2, {{"cash", 50, 0}, {"cash", 50, 0}}));
    conflicts[1] = Sale(1, 2);  // folio taken
    std::vector<NewSaleRecord> missing(3, Sale(2, 2));
    missing[0].UserId = "u-nadie";
    missing[1].CashSessionId = "shift-nadie";
    missing[2].Items[0].ProductId = "p-nadie";
    // Refused values without a named error in the contract. In the last, the cash line is written
    // before the card line of -1 fails, so rows already stored must go too.
    std::vector<NewSaleRecord> unmapped(3, Sale(2, 2));
    unmapped[0].Payments = {{"credit", 100, 0}};  // credit without a customer
    unmapped[1].Items[0].QuantityMilli = 0;
    unmapped[2].Payments = {{"cash", 100, 0}, {"card", -1, 0}};

    for (const NewSaleRecord& rec : conflicts) EXPECT_TRUE(FailsWith([&] { Create(rec); }, ErrConflict));
    for (const NewSaleRecord& rec : missing) {
        EXPECT_TRUE(FailsWith([&] { Create(rec); }, ErrForeignKeyViolation));
    }
    for (const NewSaleRecord& rec : unmapped) EXPECT_TRUE(FailsUnmapped([&] { Create(rec); }));

    // A failed sale takes back its own rows even when the caller goes on with
    // its transaction.
    store_->WithTx(ctx_, [&](store::Store& tx) {
        // The second cash line fails after the sale row and the first line were written. The next
        // folio is still 2, so the failed sale was taken back although the outer transaction goes
        // on and commits.
        EXPECT_TRUE(FailsWith([&] { tx.Sales()->Create(ctx_, conflicts[0]); }, ErrConflict));
        EXPECT_EQ(tx.Sales()->NextFolio(ctx_), 2);
    });
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales"), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sale_items"), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sale_payments"), 1);
}

// ---- folios --------------------------------------------------------------

TEST_F(SaleRepoTest, TheNextFolioFollowsTheLargestOfTheTenant) {
    // The first folio is 1; after 1, 2 and 7 the next is 8, so gaps are not filled.
    EXPECT_EQ(sales()->NextFolio(ctx_), 1);
    for (int64_t folio : {1, 2, 7}) Create(Sale(folio, folio));
    sales()->Void(ctx_, sales()->GetByFolio(ctx_, 7).Id, "u-ana", 10);  // voided sales keep their folio
    EXPECT_EQ(sales()->NextFolio(ctx_), 8);

    // Another tenant counts on its own.
    AddUser("u-otro", "otro", "other");
    auto other = store_->ForTenant("other");
    EXPECT_EQ(other->Sales()->NextFolio(ctx_), 1);
    NewSaleRecord rec = Sale(1, 1);
    // The user is replaced and the session and product ids are cleared because the record's usual
    // ones belong to the first tenant.
    rec.UserId = "u-otro";
    rec.CashSessionId.clear();
    rec.Items[0].ProductId.clear();
    other->WithTx(ctx_, [&](store::Store& tx) { tx.Sales()->Create(ctx_, rec); });
    // Folio 1 exists in both tenants without a conflict, and neither count moves the other. Folio
    // 2 of the first tenant cannot be seen from the other.
    EXPECT_EQ(other->Sales()->NextFolio(ctx_), 2);
    EXPECT_EQ(sales()->NextFolio(ctx_), 8);
    EXPECT_TRUE(FailsWith([&] { other->Sales()->GetByFolio(ctx_, 2); }, ErrNotFound));
}

// Runs two threads that each make 12 sales. Were the folio read outside the transaction, both
// could read the same number and one Create would fail with a conflict.
TEST_F(SaleRepoTest, TwoCheckoutsAtOnceTakeConsecutiveFolios) {
    // Each checkout reads the next folio and writes its sale in one
    // transaction, which begins holding the write lock.
    constexpr int kEach = 12;
    std::latch start(2);
    std::vector<base::testing::TestThread> checkouts;
    for (const char* user : {"u-ana", "u-beto"}) {
        checkouts.emplace_back([&, user] {
            start.arrive_and_wait();
            for (int i = 0; i < kEach; ++i) {
                store_->WithTx(ctx_, [&](store::Store& tx) {
                    // The folio must be read through tx: read and write then share the lock, and
                    // the other thread waits for the commit.
                    NewSaleRecord rec = Sale(tx.Sales()->NextFolio(ctx_), i);
                    rec.UserId = user;
                    tx.Sales()->Create(ctx_, rec);
                });
            }
        });
    }
    for (auto& t : checkouts) t.join();
    // 2 * 12 = 24 sales with 24 different folios from 1 to 24: no number was given twice or
    // skipped.
    EXPECT_EQ(Rows("SELECT COUNT(*), COUNT(DISTINCT folio), MIN(folio), MAX(folio) FROM sales"),
              (Lines{"24|24|1|24"}));
    // Folio order is commit order, and so id order.
    EXPECT_EQ(Rows("SELECT folio FROM sales ORDER BY folio"), Rows("SELECT folio FROM sales ORDER BY id"));
}

// ---- marks ---------------------------------------------------------------

TEST_F(SaleRepoTest, VoidCustomerAndPrintingAreEachRecordedOnce) {
    const std::string id = Create(Sale(1, 1));

    // The order of the marks also shows that a voided sale still takes a customer and a printing
    // time.
    sales()->Void(ctx_, id, "u-beto", 50);
    sales()->SetCustomer(ctx_, id, "c-luz");
    sales()->MarkPrinted(ctx_, id, 60);
    // The second time reports not found and changes nothing, like a missing sale.
    EXPECT_TRUE(FailsWith([&] { sales()->Void(ctx_, id, "u-ana", 70); }, ErrNotFound));
    // A second customer that really exists, so the refusal below comes from the sale having one
    // already and not from an unknown id.
    Exec(
        "INSERT INTO customers (id, tenant_id, name, phone, note, created_at) VALUES ('c-max', 'local', "
        "'Max', "
        "'', '', 1)");
    EXPECT_TRUE(FailsWith([&] { sales()->SetCustomer(ctx_, id, "c-max"); }, ErrNotFound));
    sales()->MarkPrinted(ctx_, id, 80);  // a reprint

    // The first values stand: void at 50 by u-beto, customer c-luz, printed at 60. The reprint at
    // 80 succeeded without moving the time.
    const domain::Sale s = sales()->Get(ctx_, id);
    EXPECT_EQ(s.VoidedAt, 50);
    EXPECT_EQ(s.VoidedBy, "u-beto");
    EXPECT_EQ(s.CustomerId, "c-luz");
    EXPECT_EQ(s.CustomerName, "Luz");
    EXPECT_EQ(s.PrintedAt, 60);

    for (const auto& mark : std::vector<std::function<void()>>{
             [&] { sales()->Void(ctx_, "nope", "u-ana", 1); },
             [&] { sales()->SetCustomer(ctx_, "nope", "c-luz"); },
             [&] { sales()->MarkPrinted(ctx_, "nope", 1); },
         }) {
        EXPECT_TRUE(FailsWith(mark, ErrNotFound));
    }
}

// ---- idempotency keys ----------------------------------------------------

TEST_F(SaleRepoTest, AKeyIsTheUsersOwnHeldOnceAndForgottenWhenPurged) {
    const std::string first = Create(Sale(1, 1));
    NewSaleRecord second = Sale(2, 2);
    second.UserId = "u-beto";
    second.CashSessionId = "shift-b";
    const std::string other = Create(second);

    sales()->AddKey(ctx_, {"u-ana", "venta:1", "hash-a", first, 100});
    sales()->AddKey(ctx_, {"u-beto", "venta:1", "hash-b", other, 200});

    const std::optional<SaleKeyRecord> found = sales()->FindKey(ctx_, "u-ana", "venta:1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->UserId, "u-ana");
    EXPECT_EQ(found->RequestHash, "hash-a");
    EXPECT_EQ(found->SaleId, first);
    EXPECT_EQ(found->CreatedAt, 100);
    EXPECT_EQ(sales()->FindKey(ctx_, "u-beto", "venta:1")->SaleId, other);
    // A key must match exactly, case included, and is found just within its own tenant.
    EXPECT_FALSE(sales()->FindKey(ctx_, "u-ana", "venta:2"));
    EXPECT_FALSE(sales()->FindKey(ctx_, "u-ana", "VENTA:1"));
    AddUser("u-otro", "otro", "other");
    EXPECT_FALSE(store_->ForTenant("other")->Sales()->FindKey(ctx_, "u-ana", "venta:1"));

    // A held key is refused even when the hash, sale and time differ.
    EXPECT_TRUE(FailsWith(
        [&] {
            sales()->AddKey(ctx_, {"u-ana", "venta:1", "hash-c", other, 300});
        },
        ErrConflict));
    // The key itself is free here, so the refusal comes from the sale that does not exist.
    EXPECT_TRUE(FailsWith(
        [&] {
            sales()->AddKey(ctx_, {"u-ana", "venta:3", "hash-c", "nope", 300});
        },
        ErrForeignKeyViolation));
    EXPECT_TRUE(FailsWith(
        [&] {
            sales()->AddKey(ctx_, {"u-nadie", "venta:3", "hash-c", first, 300});
        },
        ErrForeignKeyViolation));

    // Kept exactly at the limit, gone before it; another tenant's purge touches none.
    EXPECT_EQ(store_->ForTenant("other")->Sales()->PurgeKeysBefore(ctx_, 1'000), 0);
    EXPECT_EQ(sales()->PurgeKeysBefore(ctx_, 200), 1);
    EXPECT_FALSE(sales()->FindKey(ctx_, "u-ana", "venta:1"));
    EXPECT_TRUE(sales()->FindKey(ctx_, "u-beto", "venta:1"));
    // Once forgotten, the key may name another sale.
    sales()->AddKey(ctx_, {"u-ana", "venta:1", "hash-d", other, 400});
    EXPECT_EQ(sales()->FindKey(ctx_, "u-ana", "venta:1")->RequestHash, "hash-d");
}

// ---- lists ---------------------------------------------------------------

TEST_F(SaleRepoTest, ListsSelectAndOrderWholeSales) {
    // Created out of folio order; folios 2 and 3 share a time.
    struct Made {
        int64_t folio, at;
        const char* user;
        const char* shift;
    };
    std::vector<std::string> ids;
    // Folio order is 1, 2, 3, 4 but time order 2, 3, 4, 1, so the lists by time and the pages by
    // folio give different results.
    for (const Made& r : {Made{1, 300, "u-ana", "shift-a"}, Made{2, 100, "u-beto", "shift-b"},
                          Made{3, 100, "u-ana", "shift-a"}, Made{4, 200, "u-ana", ""}}) {
        NewSaleRecord rec = Sale(r.folio, r.at, {}, {Item("p-cafe"), Item("p-azucar", 500, "kg")});
        rec.UserId = r.user;
        rec.CashSessionId = r.shift;
        ids.push_back(Create(rec));
    }
    // Two sales at one time come in id order, which is creation order.
    EXPECT_EQ(Folios(sales()->ListByRange(ctx_, 100, 301)), (std::vector<int64_t>{2, 3, 4, 1}));
    // The end is left out: sale 1, made at 300, is in a range to 301 but not in one to 300.
    EXPECT_EQ(Folios(sales()->ListByRange(ctx_, 100, 300)), (std::vector<int64_t>{2, 3, 4}));
    EXPECT_EQ(Folios(sales()->ListByUser(ctx_, "u-ana")), (std::vector<int64_t>{3, 4, 1}));
    EXPECT_EQ(Folios(sales()->ListBySession(ctx_, "shift-a")), (std::vector<int64_t>{3, 1}));
    // The limit counts whole sales, although each of these has two lines, and the next page starts
    // after the last folio seen.
    EXPECT_EQ(Folios(sales()->ListPage(ctx_, 0, 1'000, 0, 2)), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(Folios(sales()->ListPage(ctx_, 0, 1'000, 2, 2)), (std::vector<int64_t>{3, 4}));
    // From 150 on just sales 1 and 4 remain, and a page puts them in folio order although the time
    // of 4 is earlier.
    EXPECT_EQ(Folios(sales()->ListPage(ctx_, 150, 1'000, 0, 10)), (std::vector<int64_t>{1, 4}));
    // Sale 4 has no cash session, yet an empty session id does not find it.
    for (const auto& empty : {sales()->ListByRange(ctx_, 301, 400), sales()->ListByUser(ctx_, "u-nadie"),
                              sales()->ListBySession(ctx_, "shift-nadie"), sales()->ListBySession(ctx_, ""),
                              sales()->ListPage(ctx_, 0, 1'000, 4, 10)}) {
        EXPECT_TRUE(empty.empty());
    }

    // Every listed sale is whole: both lines in line order, and its payment line.
    for (const domain::Sale& s : sales()->ListByRange(ctx_, 0, 1'000)) {
        ASSERT_EQ(s.Items.size(), 2u);
        EXPECT_EQ(s.Items[0].ProductId, "p-cafe");
        EXPECT_EQ(s.Items[1].ProductId, "p-azucar");
        // Café at 100 plus 500 of sugar at 50 make 150, paid in full by the one line made up in
        // Create.
        EXPECT_EQ(Shown(s), (Lines{"cash", "cash|150|150"}));
    }

    // A sale outlives its product, under the name it was sold with.
    Exec("DELETE FROM products WHERE id = 'p-azucar'");
    const domain::SaleItem gone = sales()->Get(ctx_, ids[0]).Items[1];
    EXPECT_EQ(gone.ProductId, "");
    EXPECT_EQ(gone.ProductName, "p-azucar vendido");
}

TEST_F(SaleRepoTest, LongListsAreCompletedInBatches) {
    // 1,001 sales fill three batches (500, 500, 1); the sales at both ends of
    // each batch carry a kit line and a return.
    constexpr int kSales = 1'001;
    // Quantities and amounts below vary with the index, so a component or return joined to the
    // wrong sale would show.
    const std::vector<int> marked = {0, 499, 500, 999, 1'000};
    std::vector<std::string> ids;
    store_->WithTx(ctx_, [&](store::Store& tx) {
        for (int i = 0; i < kSales; ++i) {
            NewSaleRecord rec = Sale(i + 1, 1'000 + i, {{"card", 40, 0}, {"cash", 60, 100}});
            if (std::find(marked.begin(), marked.end(), i) != marked.end()) {
                rec.Items[0].Components = {{"p-azucar", "Azúcar", "kg", 250 + i, std::nullopt}};
            }
            ids.push_back(tx.Sales()->Create(ctx_, rec));
        }
    });
    int64_t returnFolio = 0;
    for (int i : marked) {
        const std::string line = sales()->Get(ctx_, ids[i]).Items[0].Id;
        CreateReturn(Return(ids[i], ++returnFolio, 5'000, {{line, 400, 40 + i, 0}}));
    }

    const std::vector<domain::Sale> list = sales()->ListByRange(ctx_, 0, 10'000);
    ASSERT_EQ(list.size(), static_cast<size_t>(kSales));
    // Times rise with the index, so sale i must be at place i. Unmarked sales must have no
    // components and zero sums, which shows that nothing spills over from a neighbour; sale 499
    // must show 40 + 499 = 539 cents returned.
    for (int i = 0; i < kSales; ++i) {
        const domain::Sale& s = list[i];
        EXPECT_EQ(s.Id, ids[i]);
        EXPECT_EQ(Shown(s), (Lines{"mixed", "cash|60|100", "card|40|0"})) << i;
        const domain::SaleItem& item = s.Items.at(0);
        const bool isMarked = std::find(marked.begin(), marked.end(), i) != marked.end();
        if (isMarked) {
            ASSERT_EQ(item.Components.size(), 1u) << i;
            EXPECT_EQ(item.Components[0].QuantityMilli, 250 + i);
        } else {
            EXPECT_TRUE(item.Components.empty()) << i;
        }
        EXPECT_EQ(item.ReturnedMilli, isMarked ? 400 : 0) << i;
        EXPECT_EQ(item.ReturnedCents, isMarked ? 40 + i : 0) << i;
    }
}

// ---- the cash a shift's sales took in --------------------------------------

TEST_F(SaleRepoTest, AShiftsCashSalesCountCashLinesAndLeaveOutPlainVoidsMadeWithinIt) {
    const auto cashSales = [&] { return store_->Cash()->CashSalesCents(ctx_, "shift-a"); };
    EXPECT_EQ(cashSales(), 0);
    // Turns an amount into a quantity: at 100 cents per 1'000, 500 cents need 5'000.
    const auto item = [](int64_t cents) { return Item("p-cafe", cents * 10); };

    // Of this sale of 500 paid in two ways, just the 300 of the cash line count.
    Create(Sale(1, 10, {{"cash", 300, 0}, {"card", 200, 0}}, {item(500)}));
    // Sales of older versions were stored without payment rows: their own method counts.
    const std::string oldCash = Create(Sale(2, 11, {}, {item(1'000)}));
    NewSaleRecord oldCardRecord = Sale(3, 12, {}, {item(400)});
    oldCardRecord.PaymentMethod = "card";
    const std::string oldCard = Create(oldCardRecord);
    // Without rows the stored method decides: the cash sale of 1'000 counts whole, the card sale
    // of 400 not at all.
    Exec("DELETE FROM sale_payments WHERE sale_id IN (?, ?)", {oldCash, oldCard});
    const std::string plainVoid = Create(Sale(4, 13, {}, {item(700)}));
    const std::string returnedVoid = Create(Sale(5, 14, {}, {item(600)}));
    const std::string voidAfterClose = Create(Sale(6, 15, {}, {item(800)}));
    NewSaleRecord elsewhere = Sale(7, 16, {}, {item(900)});
    elsewhere.CashSessionId = "shift-b";
    Create(elsewhere);
    // The sum is 3'400; the 200 and 400 by card and the 900 of shift-b are left out.
    EXPECT_EQ(cashSales(), 300 + 1'000 + 700 + 600 + 800);

    sales()->Void(ctx_, plainVoid, "u-ana", 20);
    // Voiding a sale that already has a return does not remove its 600 from the sum, unlike the
    // plain void of 700 above.
    CreateReturn(
        Return(returnedVoid, 1, 21, {{sales()->Get(ctx_, returnedVoid).Items[0].Id, 1'000, 600, 0}}));
    sales()->Void(ctx_, returnedVoid, "u-ana", 22);
    // While the shift is open this void takes its 800 out as well, leaving 1'900.
    sales()->Void(ctx_, voidAfterClose, "u-ana", 40);
    EXPECT_EQ(cashSales(), 300 + 1'000 + 600) << "open: every void so far is within the shift";

    // Closing at 30 puts the void at 40 outside the shift, so the 800 come back: 1'900 + 800 =
    // 2'700.
    store_->Cash()->Close(ctx_, "shift-a", {"u-ana", 30, 0, 0, ""});
    EXPECT_EQ(cashSales(), 300 + 1'000 + 600 + 800) << "closed at 30: the void at 40 came after it";
}

}  // namespace
}  // namespace qv::store::sqlite

/*
 * Runs the sale statements against a shop database and checks rows, counts, errors, SQL text and
 * query plans. Most tests store sales through AddSale and read them back as flattened rows, one
 * per line with the sale repeated, so comparing whole vectors checks order as well as content.
 * Reads and updates are repeated under the tenant "other" to show that a right id with the wrong
 * tenant finds nothing. Constraint tests tell mapped errors (conflict, foreign key) from refusals
 * that have no mapping. The last test pins the indexes the reads go through, which results alone
 * would not show.
 */
#include "store/sqlite/db/sales.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "store/sqlite/db/shop_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Adds short string forms of rows to the shop fixture, so an expected order fits in one vector of
// strings, and a helper that stores a payment line.
class SalesTable : public testing::ShopDBTest {
protected:
    // "<sale id>:<line>" of every row, in order.
    static std::vector<std::string> Lines(const std::vector<GetSaleRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.Sale.ID + ":" + std::to_string(r.SaleItem.Line));
        return out;
    }
    // Gives "<sale id>:<method>" for every payment line in the order read, which shows the order
    // of sales and of methods within a sale in one comparison.
    static std::vector<std::string> Methods(const std::vector<SalePayment>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.SaleID + ":" + r.Method);
        return out;
    }
    // The line's id is built from sale and method ("s1-cash"), so paying one sale twice with the
    // same method repeats the id. Without a tendered amount the column is null.
    void Pay(const std::string& saleID, const std::string& method, int64_t amount,
             NullInt64 tendered = {}) const {
        q().CreateSalePayment(ctx_, {saleID + "-" + method, "local", saleID, method, amount, tendered});
    }
};

TEST_F(SalesTable, FoliosCountVoidedSalesAndAreUniquePerTenant) {
    EXPECT_EQ(q().NextSaleFolio(ctx_, "local"), 1);
    // Stores s1 to s5 with folios 1 to 5, created at 101 to 105.
    for (int folio = 1; folio <= 5; ++folio)
        AddSale(NewSale("s" + std::to_string(folio), folio, 100 + folio));
    EXPECT_EQ(q().VoidSale(ctx_, {500, "u-beto", "local", "s3"}), 1);
    // Four of the five sales are not voided, so counting only those would give 5 and hand out a
    // used folio again; the voided sale keeps its place and the answer is 6.
    EXPECT_EQ(q().NextSaleFolio(ctx_, "local"), 6);

    // The id is new, so the conflict comes from folio 2, which s2 already holds in this tenant.
    EXPECT_TRUE(FailsWith([&] { q().CreateSale(ctx_, NewSale("dup", 2, 200)); }, ErrConflict));
    CreateSaleParams other = NewSale("o1", 2, 200);
    other.TenantID = "other";
    other.UserID = "u-otro";
    AddSale(other);
    // One sale with folio 2 gives 3: the next folio follows the highest one, not the number of
    // sales.
    EXPECT_EQ(q().NextSaleFolio(ctx_, "other"), 3);
    EXPECT_EQ(q().NextSaleFolio(ctx_, "local"), 6);
}

TEST_F(SalesTable, ASaleReadsAsOneRowPerLineWithItsNames) {
    AddCustomer("c1", "Carla");
    OpenSession("cs1", "u-beto", 10);
    Exec(
        "INSERT INTO product_presentations (id, tenant_id, product_id, name, factor_milli, price_cents,"
        " created_at) VALUES ('pr1', 'local', 'p1', 'Caja', 12000, 1000, 1)");
    // The total goes in as 0 and is expected back as 1450, the sum of the two line subtotals, 1000
    // + 450.
    CreateSaleParams sale{"s1", "local", "u-beto", 50, 0, 1, 2000, "cs1", "card", "c1"};
    // One box of 12 pieces: the price of 1000 is for the box, while the cost is per piece, 12 x 40
    // = 480.
    CreateSaleItemParams box{"s1/1", "local", "s1",  1,      "p1", "Café", 1000, "piece",
                             12000,  1000,    "pr1", "Caja", 1,    40,     480};
    // 1.5 kg at 300 cents gives 450. This line has no presentation and no known cost, so those
    // fields must come back null, not 0.
    CreateSaleItemParams sugar{"s1/2", "local", "s1",         2,  "p2", "Azúcar",     300,         "kg",
                               1500,   450,     std::nullopt, "", 0,    std::nullopt, std::nullopt};
    AddSale(sale, {sugar, box});  // stored out of line order
    q().MarkSalePrinted(ctx_, {70, "local", "s1"});

    const Sale stored{"s1", "local", "u-beto", 50,    1450,   std::nullopt, std::nullopt,
                      1,    2000,    70,       "cs1", "card", "c1"};
    const std::vector<GetSaleRow> want{
        {stored,
         "beto",
         "Carla",
         {"s1/1", "local", "s1", 1, "p1", "Café", 1000, "piece", 12000, 1000, "pr1", "Caja", 1, 40, 480}},
        {stored,
         "beto",
         "Carla",
         {"s1/2", "local", "s1", 2, "p2", "Azúcar", 300, "kg", 1500, 450, std::nullopt, "", 0, std::nullopt,
          std::nullopt}},
    };
    EXPECT_EQ(q().GetSale(ctx_, {"local", "s1"}), want);
    EXPECT_EQ(q().GetSaleByFolio(ctx_, {"local", 1}), want);

    // No lines are given here, yet the reads below find a row, so AddSale stores a line by
    // default. A sale without a customer must still be read, with an empty name and a null id.
    AddSale(NewSale("s2", 2, 60));
    EXPECT_EQ(q().GetSale(ctx_, {"local", "s2"}).at(0).CustomerName, "");
    EXPECT_EQ(q().GetSale(ctx_, {"local", "s2"}).at(0).Sale.CustomerID, std::nullopt);
    // An unknown id and another tenant's sale look the same to the caller: no rows and no error.
    EXPECT_TRUE(q().GetSale(ctx_, {"local", "nope"}).empty());
    EXPECT_TRUE(q().GetSale(ctx_, {"other", "s1"}).empty());
    EXPECT_TRUE(q().GetSaleByFolio(ctx_, {"other", 1}).empty());
}

TEST_F(SalesTable, TheTablesRefuseWhatASaleCannotHold) {
    AddCustomer("c1", "Carla");
    CreateSaleParams wallet = NewSale("w", 1, 1);
    wallet.PaymentMethod = "wallet";
    EXPECT_TRUE(FailsUnmapped([&] { q().CreateSale(ctx_, wallet); }));
    // Credit needs a customer: the same sale is refused without one and stored once c1 is set.
    CreateSaleParams credit = NewSale("cr", 1, 1);
    credit.PaymentMethod = "credit";
    EXPECT_TRUE(FailsUnmapped([&] { q().CreateSale(ctx_, credit); }));
    credit.CustomerID = "c1";
    q().CreateSale(ctx_, credit);
    CreateSaleParams stranger = NewSale("x", 2, 1);
    stranger.UserID = "u-nadie";
    EXPECT_TRUE(FailsWith([&] { q().CreateSale(ctx_, stranger); }, ErrForeignKeyViolation));

    q().CreateSaleItem(ctx_, NewItem("cr", 1));
    // A line number is taken once per sale, even when the second item is another product.
    EXPECT_TRUE(FailsWith([&] { q().CreateSaleItem(ctx_, NewItem("cr", 1, "p2")); }, ErrConflict));
    CreateSaleItemParams none = NewItem("cr", 2, "p1", 0);
    EXPECT_TRUE(FailsUnmapped([&] { q().CreateSaleItem(ctx_, none); }));

    // Only a cash line carries a tendered amount, never below its amount.
    Pay("cr", "cash", 450, 500);
    EXPECT_TRUE(FailsWith([&] { Pay("cr", "cash", 10); }, ErrConflict));
    // A fresh sale without payment lines, so the refusals below come from the amounts and the
    // method and not from the cash line stored above.
    AddSale(NewSale("s2", 2, 1));
    EXPECT_TRUE(FailsUnmapped([&] { Pay("s2", "cash", 450, 400); }));
    EXPECT_TRUE(FailsUnmapped([&] { Pay("s2", "card", 450, 500); }));
    EXPECT_TRUE(FailsUnmapped([&] { Pay("s2", "mixed", 450); }));
    // A payment line cannot exist without its sale.
    EXPECT_TRUE(FailsWith([&] { Pay("missing", "card", 450); }, ErrForeignKeyViolation));
}

TEST_F(SalesTable, PaymentLinesComeInMethodOrder) {
    AddSale(NewSale("s1", 1, 1));
    // Stored in exactly the reverse of the wanted order, which is not alphabetical either: that
    // would put card before cash and credit before transfer.
    for (const char* method : {"credit", "wallet", "transfer", "card", "cash"}) Pay("s1", method, 100);
    // s0 is the later sale with the higher folio, yet it comes first in the list of several sales,
    // which goes by sale id.
    AddSale(NewSale("s0", 2, 2));
    Pay("s0", "transfer", 100);
    EXPECT_EQ(Methods(q().ListSalePaymentsBySale(ctx_, {"local", "s1"})),
              (std::vector<std::string>{"s1:cash", "s1:card", "s1:transfer", "s1:wallet", "s1:credit"}));
    EXPECT_EQ(q().ListSalePaymentsBySale(ctx_, {"local", "s0"}),
              (std::vector<SalePayment>{{"s0-transfer", "local", "s0", "transfer", 100, std::nullopt}}));

    // The result follows neither the order of the ids asked for nor the time of sale, and an id
    // without a sale adds nothing.
    EXPECT_EQ(Methods(q().ListSalePaymentsBySales(ctx_, {"local", {"s1", "s0", "nope"}})),
              (std::vector<std::string>{"s0:transfer", "s1:cash", "s1:card", "s1:transfer", "s1:wallet",
                                        "s1:credit"}));
    EXPECT_TRUE(q().ListSalePaymentsBySales(ctx_, {"local", {}}).empty());
    EXPECT_TRUE(q().ListSalePaymentsBySales(ctx_, {"other", {"s1"}}).empty());
    EXPECT_TRUE(q().ListSalePaymentsBySale(ctx_, {"other", "s1"}).empty());
}

TEST_F(SalesTable, ListsOfManySalesRunInBatchesOf500AndKeepOneOrder) {
    // Plain SQL builds 1001 sales, s0001 to s1001, each with one item, one component and one
    // payment: one sale more than two full batches of 500 hold.
    Exec(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001)
INSERT INTO sales (id, tenant_id, user_id, created_at, total_cents, folio)
SELECT printf('s%04d', i), 'local', 'u-ana', i, 100, i FROM n)");
    Exec(
        R"(INSERT INTO sale_items (id, tenant_id, sale_id, line, product_id, product_name, unit_price_cents,
    unit, quantity_milli, subtotal_cents)
SELECT id || '/1', 'local', id, 1, 'p1', 'Café', 100, 'piece', 1000, 100 FROM sales)");
    Exec(
        R"(INSERT INTO sale_item_components (tenant_id, sale_item_id, line, component_id, component_name,
    unit, quantity_milli)
SELECT 'local', id, 1, 'p2', 'Azúcar', 'kg', 500 FROM sale_items)");
    Exec(R"(INSERT INTO sale_payments (id, tenant_id, sale_id, method, amount_cents)
SELECT 'pay-' || id, 'local', id, 'cash', 100 FROM sales)");

    std::vector<std::string> ids;
    // Ids go in from highest to lowest, so rows returned in the order asked for would fail the
    // comparison with the sorted list.
    for (int i = 1001; i >= 1; --i) {
        std::string digits = std::to_string(i);
        // Pads to four digits, 7 becoming "s0007", so that text order equals number order. The min
        // keeps the unsigned subtraction from wrapping if the digits ever outgrow the width.
        ids.push_back("s" + std::string(4 - std::min<size_t>(4, digits.size()), '0') + digits);
    }
    ids.push_back(ids.front());  // a repeated id reads once

    // Leaves out the repeated id at the end, so each sale is expected once.
    std::vector<std::string> sorted(ids.begin(), ids.end() - 1);
    std::sort(sorted.begin(), sorted.end());
    std::vector<SalePayment> payments;
    std::vector<std::string> texts = SQLOf([&](const Queries& q) {
        payments = q.ListSalePaymentsBySales(ctx_, {"local", ids});
    });
    std::vector<std::string> paid;
    for (const auto& p : payments) paid.push_back(p.SaleID);
    EXPECT_EQ(paid, sorted);
    std::vector<size_t> bound;
    // Each bound value is one '?' in the text: 1 + 500, 1 + 500 and 1 + 1. The repeated id is
    // dropped before batching, or the last statement would bind 3.
    for (const auto& text : texts) bound.push_back(std::count(text.begin(), text.end(), '?'));
    EXPECT_EQ(bound, (std::vector<size_t>{501, 501, 2}));  // the tenant and the batch's ids

    std::vector<std::string> items;
    // Components are batched over the same ids and must come back in one order across batches,
    // here by sale item id.
    for (const auto& c : q().ListSaleItemComponentsBySales(ctx_, {"local", ids}))
        items.push_back(c.SaleItemID);
    std::vector<std::string> wantItems;
    for (const auto& id : sorted) wantItems.push_back(ItemID(id, 1));
    EXPECT_EQ(items, wantItems);
}

TEST_F(SalesTable, PrintingVoidingAndAttachingACustomerHappenOnce) {
    AddCustomer("c1", "Carla");
    AddCustomer("c2", "Cruz");
    AddSale(NewSale("s1", 1, 1));

    EXPECT_EQ(q().MarkSalePrinted(ctx_, {10, "local", "s1"}), 1);
    // The count tells that the sale was found, not that the time changed, so a caller can tell a
    // reprint (1) from an unknown sale (0).
    EXPECT_EQ(q().MarkSalePrinted(ctx_, {20, "local", "s1"}), 1);  // a reprint keeps the first time
    EXPECT_EQ(q().GetSale(ctx_, {"local", "s1"}).at(0).Sale.PrintedAt, 10);
    EXPECT_EQ(q().MarkSalePrinted(ctx_, {20, "local", "nope"}), 0);
    EXPECT_EQ(q().MarkSalePrinted(ctx_, {20, "other", "s1"}), 0);

    // Tried before the customer is set, so the 0 can only come from the wrong tenant; the next
    // call then shows the sale was still free.
    EXPECT_EQ(q().SetSaleCustomer(ctx_, {"c1", "other", "s1"}), 0);
    EXPECT_EQ(q().SetSaleCustomer(ctx_, {"c1", "local", "s1"}), 1);
    EXPECT_EQ(q().SetSaleCustomer(ctx_, {"c2", "local", "s1"}), 0);
    EXPECT_EQ(q().SetSaleCustomer(ctx_, {"c2", "local", "nope"}), 0);
    EXPECT_EQ(q().GetSale(ctx_, {"local", "s1"}).at(0).Sale.CustomerID, "c1");

    EXPECT_EQ(q().VoidSale(ctx_, {30, "u-beto", "other", "s1"}), 0);
    EXPECT_EQ(q().VoidSale(ctx_, {30, "u-beto", "local", "s1"}), 1);
    EXPECT_EQ(q().VoidSale(ctx_, {40, "u-ana", "local", "s1"}), 0);
    EXPECT_EQ(q().VoidSale(ctx_, {40, "u-ana", "local", "nope"}), 0);
    // The later attempt by u-ana at 40 must leave the first time and user in place.
    const Sale voided = q().GetSale(ctx_, {"local", "s1"}).at(0).Sale;
    EXPECT_EQ(voided.VoidedAt, 30);
    EXPECT_EQ(voided.VoidedBy, "u-beto");
}

TEST_F(SalesTable, APageLimitsSalesAndKeepsTheirWholeLines) {
    // Folios 7 to 9 are created at 100 to 102, with three lines each.
    for (int folio = 7; folio <= 9; ++folio)
        AddSale(NewSale("s" + std::to_string(folio), folio, 93 + folio), 3);
    AddSale(NewSale("late", 10, 500));  // outside the window
    // The limit of 2 counts sales: six rows come back, and a limit on rows would have cut s7
    // short. Folio 8, the last one seen, is what the next page passes as its start.
    EXPECT_EQ(Lines(SaleRows(&Queries::ListSalesPage, {"local", 100, 200, 0, 2})),
              (std::vector<std::string>{"s7:1", "s7:2", "s7:3", "s8:1", "s8:2", "s8:3"}));
    EXPECT_EQ(Lines(SaleRows(&Queries::ListSalesPage, {"local", 100, 200, 8, 2})),
              (std::vector<std::string>{"s9:1", "s9:2", "s9:3"}));
    // Folio 10 exists but was created outside the window, so the page after 9 is empty.
    EXPECT_TRUE(SaleRows(&Queries::ListSalesPage, {"local", 100, 200, 9, 2}).empty());
    EXPECT_TRUE(SaleRows(&Queries::ListSalesPage, {"other", 100, 200, 0, 2}).empty());
}

TEST_F(SalesTable, RangeAndUserReadsIncludeVoidedSalesInTimeOrder) {
    AddSale(NewSale("a", 1, 100));  // exactly at the window's start
    CreateSaleParams byBeto = NewSale("b", 2, 120);
    byBeto.UserID = "u-beto";
    AddSale(byBeto);
    // Stored before y with the lower folio 3 but at the same time 130, so only the tie-break by id
    // puts it after y. Its two lines must stay together.
    AddSale(NewSale("z", 3, 130), 2);
    AddSale(NewSale("y", 4, 130));  // same time: by id
    AddSale(NewSale("v", 5, 150));
    q().VoidSale(ctx_, {160, "u-beto", "local", "v"});
    AddSale(NewSale("t", 6, 200));  // exactly at the window's end

    // The window holds its start and not its end: a at 100 is in, t at 200 is out. The voided v is
    // in too.
    EXPECT_EQ(Lines(SaleRows(&Queries::ListSalesByRange, {"local", 100, 200})),
              (std::vector<std::string>{"a:1", "b:1", "y:1", "z:1", "z:2", "v:1"}));
    // This read has no time window, so t appears. It goes by who recorded the sale: b is left out,
    // and v stays although u-beto voided it.
    EXPECT_EQ(Lines(SaleRows(&Queries::ListSalesByUser, {"local", "u-ana"})),
              (std::vector<std::string>{"a:1", "y:1", "z:1", "z:2", "v:1", "t:1"}));
    EXPECT_TRUE(SaleRows(&Queries::ListSalesByRange, {"other", 0, 1000}).empty());
    EXPECT_TRUE(SaleRows(&Queries::ListSalesByUser, {"other", "u-ana"}).empty());
}

TEST_F(SalesTable, KitLinesKeepTheirRecipeAndDeletedProductsLeaveFrozenNames) {
    Exec(
        "INSERT INTO product_presentations (id, tenant_id, product_id, name, factor_milli, price_cents,"
        " created_at) VALUES ('pr1', 'local', 'p1', 'Caja', 12000, 1000, 1)");
    AddProduct("k1", "Kit");
    CreateSaleItemParams box = NewItem("s1", 1);
    box.PresentationID = "pr1";
    box.PresentationName = "Caja";
    box.PresentationCount = 1;
    AddSale(NewSale("s1", 1, 1), {box, NewItem("s1", 2, "k1")});
    AddSale(NewSale("s0", 2, 2), {NewItem("s0", 1, "k1")});
    // Component 2 is stored before component 1, so the reads below must sort by line themselves.
    q().CreateSaleItemComponent(ctx_, {"local", "s1/2", 2, "p2", "Azúcar", "kg", 250, 30});
    q().CreateSaleItemComponent(ctx_, {"local", "s1/2", 1, "p1", "Café", "piece", 1000, std::nullopt});
    q().CreateSaleItemComponent(ctx_, {"local", "s0/1", 1, "p1", "Café", "piece", 2000, 10});
    EXPECT_TRUE(FailsUnmapped([&] {
        q().CreateSaleItemComponent(ctx_, {"local", "s0/1", 2, "p2", "A", "kg", 0, 1});
    }));

    // Ordered by sale item id, then by component line, whatever the order of the sale ids asked
    // for. Quantities are per one kit.
    const std::vector<ListSaleItemComponentsBySalesRow> recipe{
        {"s0/1", 1, "p1", "Café", "piece", 2000, 10},
        {"s1/2", 1, "p1", "Café", "piece", 1000, std::nullopt},
        {"s1/2", 2, "p2", "Azúcar", "kg", 250, 30},
    };
    EXPECT_EQ(q().ListSaleItemComponentsBySales(ctx_, {"local", {"s1", "s0"}}), recipe);
    EXPECT_TRUE(q().ListSaleItemComponentsBySales(ctx_, {"local", {}}).empty());
    EXPECT_TRUE(q().ListSaleItemComponentsBySales(ctx_, {"other", {"s1", "s0"}}).empty());

    // Deleting the products clears the links on sold lines and recipes but must not remove those
    // rows or change their names.
    Exec("DELETE FROM products WHERE id IN ('p1', 'p2')");  // takes the presentation along
    const SaleItem line = q().GetSale(ctx_, {"local", "s1"}).at(0).SaleItem;
    EXPECT_EQ(line.ProductID, std::nullopt);
    EXPECT_EQ(line.ProductName, "Café frozen");
    EXPECT_EQ(line.PresentationID, std::nullopt);
    EXPECT_EQ(line.PresentationName, "Caja");
    // The whole recipe is expected unchanged except for the product links, which are now null.
    std::vector<ListSaleItemComponentsBySalesRow> orphaned = recipe;
    for (auto& c : orphaned) c.ComponentID = std::nullopt;
    EXPECT_EQ(q().ListSaleItemComponentsBySales(ctx_, {"local", {"s0", "s1"}}), orphaned);
}

TEST_F(SalesTable, ReadsUseTheirIndexes) {
    // Plans are matched as text, so renaming an index or changing its columns breaks these checks.
    // The sinks are empty because only the plan matters.
    EXPECT_THAT(PlanOf([&](const Queries& q) {
                    q.ListSalesByRange(ctx_, {"local", 0, 10}, [](GetSaleRow&&) {});
                }),
                HasSubstr("sales_tenant_created (tenant_id=? AND created_at>? AND created_at<?)"));
    EXPECT_THAT(PlanOf([&](const Queries& q) {
                    q.GetSaleByFolio(ctx_, {"local", 1});
                }),
                HasSubstr("sales_tenant_folio (tenant_id=? AND folio=?)"));
    const std::string page = PlanOf([&](const Queries& q) {
        q.ListSalesPage(ctx_, {"local", 0, 10, 0, 5}, [](GetSaleRow&&) {});
    });
    // Paging must seek past the last folio within the tenant's index rather than read the tenant's
    // sales from the start each time.
    EXPECT_THAT(page, HasSubstr("sales_tenant_folio (tenant_id=? AND folio>?)"));
    EXPECT_THAT(page, Not(HasSubstr("sales_tenant_folio (tenant_id=?)\n")));  // the page's sales by id
    EXPECT_THAT(PlanOf([&](const Queries& q) {
                    q.ListSalesByUser(ctx_, {"local", "u-ana"}, [](GetSaleRow&&) {});
                }),
                HasSubstr("sales_user (user_id=?)"));
    EXPECT_THAT(PlanOf([&](const Queries& q) {
                    q.ListSalePaymentsBySales(ctx_, {"local", {"a", "b"}});
                }),
                HasSubstr("sale_payments_sale (sale_id=?)"));
    // Only an absence is checked: the read must not go through sale_item_components_tenant,
    // whatever it uses instead.
    EXPECT_THAT(PlanOf([&](const Queries& q) {
                    q.ListSaleItemComponentsBySales(ctx_, {"local", {"a", "b"}});
                }),
                Not(HasSubstr("sale_item_components_tenant")));
}

}  // namespace
}  // namespace qv::store::sqlite::db

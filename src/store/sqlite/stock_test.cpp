/*
 * Runs the stock repository against a real database and checks both the values it returns and the
 * rows it leaves in the tables. The fixture supplies the rows that foreign keys need and short
 * helpers for inflows, outflows and voids, and it prints query rows as text with columns joined by
 * "|" and NULL as nothing. The first tests cover writing: costs, the order of draws, returns,
 * failures, overflow, transactions and concurrent writers. Those after the "reads" divider cover
 * the queries. Quantities are in thousandths, so 1'000 is one piece or one kilogram.
 */
#include "store/sqlite/stock.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/test_thread.hpp"
#include "store/errors.hpp"
#include "store/sqlite/repo.hpp"
#include "store/sqlite/repo_test_util.hpp"

namespace qv::store::sqlite {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using testing::Lines;

// Tenant "local" has the user u1, the providers prov-a, prov-b and prov-c,
// the products "piece" (sold by the piece) and "bulk" (by the kilogram),
// and the sale s1 with folio 7.
class StockTest : public testing::RepoTest {
protected:
    // The user, providers and sale must exist because moves refer to them. Both products start
    // with no stock and no cost.
    void SetUp() override {
        RepoTest::SetUp();
        Exec(
            "INSERT INTO users (id, tenant_id, user_name, full_name, hash, created_at) "
            "VALUES ('u1', 'local', 'ana', 'Ana', 'h', 1)");
        for (const char* p : {"prov-a", "prov-b", "prov-c"}) {
            Exec(
                "INSERT INTO providers (id, tenant_id, name, phone, created_at) VALUES (?, 'local', ?, '', "
                "1)",
                {p, std::string("Proveedor ") + p});
        }
        AddProduct("piece", "Café", "piece");
        AddProduct("bulk", "Azúcar", "kg");
        Exec(
            "INSERT INTO sales (id, tenant_id, user_id, created_at, total_cents, folio) "
            "VALUES ('s1', 'local', 'u1', 1, 0, 7)");
    }

    // Names prov-a as the product's provider but adds no row to product_providers. A test that
    // needs a link with a cost inserts it itself.
    void AddProduct(const std::string& id, const std::string& name, const std::string& unit,
                    const std::string& kind = "simple", const std::string& kitMode = "virtual") const {
        Exec(
            "INSERT INTO products (id, tenant_id, provider_id, name, description, sku, price_cents, unit, "
            "stock_milli, min_stock_milli, created_at, kind, kit_mode) "
            "VALUES (?, 'local', 'prov-a', ?, '', '', 100, ?, 0, 0, 1, ?, ?)",
            {id, name, unit, kind, kitMode});
    }

    std::unique_ptr<StockRepo> repo() const { return store_->Stock(); }

    // Gives a move without a time the next tick of clock_, so moves made through the helpers have
    // distinct, rising times. A test that cares about the time passes its own.
    domain::StockMove Move(StockMoveRecord m) const {
        if (m.CreatedAt == 0) m.CreatedAt = ++clock_;
        return repo()->Move(ctx_, m);
    }

    // An inflow of `milli` at `cost` with the layer's details.
    domain::StockMove In(const std::string& product, int64_t milli, std::optional<int64_t> cost,
                         const std::string& lot = "", std::optional<int64_t> expires = std::nullopt,
                         const std::string& provider = "", const std::string& kind = "purchase") const {
        // The kind is "purchase" unless the caller says otherwise, so naming a provider and a cost
        // here also updates the cost on that provider's link, if there is one.
        return Move({.ProviderId = provider,
                     .ProductId = product,
                     .Kind = kind,
                     .DeltaMilli = milli,
                     .InCostCents = cost,
                     .LotCode = lot,
                     .ExpiresAt = expires});
    }

    // Takes a positive quantity and negates it. Naming a sale makes the move a "sale" that a later
    // Void can return to; without one it is "waste".
    domain::StockMove Out(const std::string& product, int64_t milli, const std::string& sale = "",
                          const std::string& prefer = "") const {
        return Move({.PreferProviderId = prefer,
                     .ProductId = product,
                     .Kind = sale.empty() ? "waste" : "sale",
                     .DeltaMilli = -milli,
                     .RefId = sale});
    }

    // A void finds the draws to give back through the sale in RefId, not through the id of the
    // outflow.
    domain::StockMove Void(const std::string& product, int64_t milli, const std::string& sale,
                           std::optional<int64_t> cost) const {
        return Move(
            {.ProductId = product, .Kind = "void", .DeltaMilli = milli, .InCostCents = cost, .RefId = sale});
    }

    // stock|cost of a product.
    std::string Product(const std::string& id) const {
        // A product without a cost prints nothing after the bar, as in "2000|". An unknown id
        // makes at(0) throw and fails the test.
        return Rows("SELECT stock_milli, cost_cents FROM products WHERE id = ?", {id}).at(0);
    }

    // lot|provider|qty in|remaining|cost|expiry of each layer, in creation order.
    Lines Layers(const std::string& product) const {
        // Ordering by id gives creation order because ids rise with each row made.
        return Rows(
            "SELECT lot_code, provider_id, qty_in_milli, remaining_milli, cost_cents, expires_at "
            "FROM stock_layers WHERE product_id = ? ORDER BY id",
            {product});
    }

    // lot of the layer|provider|quantity|returned of each draw of a movement, in the order taken.
    Lines Draws(const std::string& movement) const {
        // The left join keeps draws without a layer, which print "-" as the lot. A draw whose
        // layer was deleted prints the same.
        return Rows(
            "SELECT COALESCE(l.lot_code, '-'), d.provider_id, d.quantity_milli, d.returned_milli "
            "FROM stock_draws d LEFT JOIN stock_layers l ON l.id = d.layer_id "
            "WHERE d.movement_id = ? ORDER BY d.created_at, d.id",
            {movement});
    }

    int64_t Count(const std::string& table) const { return Int("SELECT COUNT(*) FROM " + table); }

    // Mutable because the helpers that advance it are const.
    mutable int64_t clock_ = 1'000;
};

// A cost move replaces the cost instead of averaging it: 500 becomes 900 with 2000 still in stock.
// The layer keeps the 500 it was bought at.
TEST_F(StockTest, CostMovesSetOrClearTheCostAndTouchNoLayer) {
    In("piece", 2'000, 500);
    domain::StockMove set = Move({.ProductId = "piece", .Kind = "cost", .InCostCents = 900, .UserId = "u1"});
    EXPECT_EQ(set.DeltaMilli, 0);
    EXPECT_EQ(set.UnitCostCents, 900);
    EXPECT_EQ(set.StockAfterMilli, 2'000);
    EXPECT_EQ(set.Unit, "piece");
    EXPECT_EQ(set.UserId, "u1");
    EXPECT_EQ(Product("piece"), "2000|900");
    EXPECT_EQ(Layers("piece"), (Lines{"||2000|2000|500|"}));

    // Without InCostCents the move clears the cost, both on the product and in the movement's own
    // row.
    Move({.ProductId = "piece", .Kind = "cost"});
    EXPECT_EQ(Product("piece"), "2000|");
    EXPECT_EQ(
        Rows("SELECT delta_milli, unit_cost_cents FROM stock_movements WHERE kind = 'cost' ORDER BY id"),
        (Lines{"0|900", "0|"}));

    // A cost move that moves stock, and a move of another kind that moves
    // none, are refused by the table and leave nothing behind.
    const int64_t moves = Count("stock_movements");
    // The product row is updated before the movement is inserted, so the unchanged product below
    // shows that the update was undone along with the refused insert.
    EXPECT_TRUE(FailsUnmapped([&] { Move({.ProductId = "piece", .Kind = "cost", .DeltaMilli = 1'000}); }));
    EXPECT_TRUE(FailsUnmapped([&] { Move({.ProductId = "piece", .Kind = "adjust", .DeltaMilli = 0}); }));
    EXPECT_EQ(Product("piece"), "2000|");
    EXPECT_EQ(Count("stock_movements"), moves);
}

TEST_F(StockTest, InflowsAverageTheCostRoundingHalfUp) {
    struct Case {
        int64_t stockMilli;
        std::optional<int64_t> cost;
        int64_t inMilli;
        std::optional<int64_t> inCost;
        std::string after;  // stock|cost
        std::optional<int64_t> unitCost;
    };
    // The weighted case is (10000 x 1000 + 5000 x 1300) / 15000 = 1100. With stock at or below
    // zero there is nothing to average against, so the incoming cost is taken whole, even where
    // the product had a cost of 800.
    const Case cases[] = {
        {0, std::nullopt, 10'000, 1'250, "10000|1250", 1'250},  // first purchase
        {10'000, 1'000, 5'000, 1'300, "15000|1100", 1'300},     // weighted
        {2'000, 100, 1'000, 101, "3000|100", 101},              // 100.33 rounds down
        {1'000, 100, 1'000, 101, "2000|101", 101},              // 100.5 rounds up
        {3'000, 700, 1'000, std::nullopt, "4000|700", 700},     // no cost in: kept
        {0, std::nullopt, 1'000, std::nullopt, "1000|", std::nullopt},
        {-500, 800, 1'000, 300, "500|300", 300},  // nothing on hand: the cost in
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        // Sets the starting state directly, without a movement. Layers of earlier cases stay in
        // the table, which is why the check below looks up the layer by movement id.
        Exec("UPDATE products SET stock_milli = ?, cost_cents = ? WHERE id = 'bulk'", {c.stockMilli, c.cost});
        domain::StockMove m = In("bulk", c.inMilli, c.inCost, "L-9", 77'000);
        EXPECT_EQ(Product("bulk"), c.after);
        EXPECT_EQ(m.UnitCostCents, c.unitCost);
        // The layer carries the move's unit cost, lot code and expiry.
        EXPECT_EQ(
            Rows("SELECT qty_in_milli, remaining_milli, cost_cents, lot_code, expires_at FROM stock_layers "
                 "WHERE movement_id = ?",
                 {m.Id}),
            Lines{std::to_string(c.inMilli) + "|" + std::to_string(c.inMilli) + "|" +
                  (c.unitCost ? std::to_string(*c.unitCost) : "") + "|L-9|77000"});
    }
}

// Checks the order of the draws: by expiry, with layers that never expire last, and with a
// preferred provider's layers moved ahead of the rest.
TEST_F(StockTest, OutflowsDrawEarliestExpiryFirstThenPreferredProvider) {
    // B is older but never expires, so A goes first; with B's provider
    // preferred, B goes first.
    In("piece", 5'000, 200, "B", std::nullopt, "prov-b");
    In("piece", 5'000, 100, "A", 90'000, "prov-a");
    // Takes all 5000 of A and the missing 2000 from B. The unit cost is the product's average,
    // (5000 x 200 + 5000 x 100) / 10000 = 150, although the draws themselves cost 100 and 200.
    domain::StockMove first = Out("piece", 7'000);
    EXPECT_EQ(Draws(first.Id), (Lines{"A|prov-a|5000|0", "B|prov-b|2000|0"}));
    EXPECT_EQ(first.UnitCostCents, 150);  // the average, not what the draws cost
    EXPECT_EQ(first.StockAfterMilli, 3'000);

    In("piece", 5'000, 100, "A2", 80'000, "prov-a");
    // The preference outranks the expiry: B gives its last 3000 although it never expires, and A2
    // supplies the other 1000.
    domain::StockMove second = Out("piece", 4'000, "", "prov-b");
    EXPECT_EQ(Draws(second.Id), (Lines{"B|prov-b|3000|0", "A2|prov-a|1000|0"}));
    EXPECT_EQ(Layers("piece"),
              (Lines{"B|prov-b|5000|0|200|", "A|prov-a|5000|0|100|90000", "A2|prov-a|5000|4000|100|80000"}));

    // Among layers of the same expiry the older goes first; layers without
    // a provider follow the preferred ones.
    In("bulk", 1'000, 10, "N1", 50'000);
    In("bulk", 1'000, 10, "N2", 50'000);
    In("bulk", 1'000, 10, "P", 60'000, "prov-c");
    // P goes first for its provider although it expires last. The other 1500 come from N1 and then
    // N2, which share an expiry and so follow their age.
    EXPECT_EQ(Draws(Out("bulk", 2'500, "", "prov-c").Id),
              (Lines{"P|prov-c|1000|0", "N1||1000|0", "N2||500|0"}));
}

// Draws 12000 from a layer of 10000. The missing 2000 become a draw without layer, provider or
// cost, and the stock goes to -2000, which is allowed because "bulk" is sold by weight.
TEST_F(StockTest, WhatNoLayerCoversIsDrawnWithoutALayer) {
    In("bulk", 10'000, 300, "A", 90'000, "prov-a");
    domain::StockMove out = Out("bulk", 12'000);
    EXPECT_EQ(Draws(out.Id), (Lines{"A|prov-a|10000|0", "-||2000|0"}));
    // Going below zero does not touch the average cost.
    EXPECT_EQ(Product("bulk"), "-2000|300");
    std::vector<MovementDraw> draws = repo()->MovementDraws(ctx_, out.Id);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].QuantityMilli, 10'000);
    EXPECT_EQ(draws[0].CostCents, 300);
    EXPECT_EQ(draws[0].ExpiresAt, 90'000);
    EXPECT_TRUE(draws[0].HasLayer);
    EXPECT_EQ(draws[1].QuantityMilli, 2'000);
    EXPECT_EQ(draws[1].CostCents, std::nullopt);
    EXPECT_FALSE(draws[1].HasLayer);
    // Only the covered part has a lot.
    std::vector<LotDraw> lots = repo()->MovementLotDraws(ctx_, out.Id);
    ASSERT_EQ(lots.size(), 1u);
    EXPECT_EQ(lots[0].LotCode, "A");
    EXPECT_EQ(lots[0].QuantityMilli, 10'000);
    EXPECT_TRUE(repo()->MovementDraws(ctx_, "missing").empty());
}

// Returns one sale in three voids and checks that each continues where the one before stopped.
TEST_F(StockTest, AVoidPutsStockBackIntoTheSalesDrawsNewestFirst) {
    In("piece", 2'000, 100, "A", 90'000, "prov-a");
    In("piece", 5'000, 200, "B", std::nullopt, "prov-b");
    domain::StockMove sale = Out("piece", 4'000, "s1");
    EXPECT_EQ(Draws(sale.Id), (Lines{"A|prov-a|2000|0", "B|prov-b|2000|0"}));
    EXPECT_EQ(Layers("piece"), (Lines{"A|prov-a|2000|0|100|90000", "B|prov-b|5000|3000|200|"}));

    // B was drawn last, so it gets its 2000 back first and A gets the other 1000. The stock goes
    // from 3000 to 6000.
    domain::StockMove back = Void("piece", 3'000, "s1", 150);
    EXPECT_EQ(Draws(sale.Id), (Lines{"A|prov-a|2000|1000", "B|prov-b|2000|2000"}));
    // A reopens with its own lot, expiry and cost, and draws first again.
    EXPECT_EQ(Layers("piece"), (Lines{"A|prov-a|2000|1000|100|90000", "B|prov-b|5000|5000|200|"}));
    EXPECT_EQ(back.StockAfterMilli, 6'000);
    // A void returns quantity on the sale's draws and makes none of its own.
    EXPECT_TRUE(Draws(back.Id).empty());

    // Just 1000 of A's draw is still returnable, and this void uses it up.
    Void("piece", 1'000, "s1", 150);
    EXPECT_EQ(Draws(sale.Id), (Lines{"A|prov-a|2000|2000", "B|prov-b|2000|2000"}));
    EXPECT_EQ(Layers("piece"), (Lines{"A|prov-a|2000|2000|100|90000", "B|prov-b|5000|5000|200|"}));

    // More than the sale drew comes back as a new layer without provider, at
    // the void's cost.
    Void("piece", 500, "s1", 150);
    EXPECT_EQ(Layers("piece").back(), "||500|500|150|");
    // The voids are averaged in at 150. The stock left after the sale cost 171; the three voids
    // make it 161, then 159, then (7000 x 159 + 500 x 150) / 7500 = 158.4, which rounds to 158.
    EXPECT_EQ(Product("piece"), "7500|158");
}

// Covers the two ways a returned draw can lack a layer to go back to. Both open a new one, which
// has no lot code or expiry and costs what the void says.
TEST_F(StockTest, AVoidOpensNewLayersWhereTheDrawHasNone) {
    // An uncovered draw, and a draw whose layer was deleted afterwards.
    In("bulk", 1'000, 100, "GONE", std::nullopt, "prov-b");
    domain::StockMove sale = Out("bulk", 3'000, "s1");
    EXPECT_EQ(Draws(sale.Id), (Lines{"GONE|prov-b|1000|0", "-||2000|0"}));
    // Deletes the layer behind the repository's back, so the later update of its remaining
    // quantity finds no row.
    Exec("DELETE FROM stock_layers WHERE lot_code = 'GONE'");

    // Of the 2500, the uncovered draw takes 2000 and the draw that lost its layer takes 500,
    // leaving 500 of its 1000 still returnable.
    Void("bulk", 2'500, "s1", 40);
    // Newest first: the uncovered draw, then the one that lost its layer,
    // which keeps its provider.
    EXPECT_EQ(Layers("bulk"), (Lines{"||2000|2000|40|", "|prov-b|500|500|40|"}));
    EXPECT_EQ(Rows("SELECT quantity_milli, returned_milli FROM stock_draws WHERE movement_id = ? ORDER BY id",
                   {sale.Id}),
              (Lines{"1000|500", "2000|2000"}));

    // Without a sale nothing is returnable: one layer for the whole quantity.
    Void("bulk", 700, "", std::nullopt);
    // The cost of 40 comes from the product. The earlier void found the stock below zero and so
    // set the product's cost to its own 40, and this void, having none, records that.
    EXPECT_EQ(Layers("bulk").back(), "||700|700|40|");
}

// Keeps the two averages apart: the product's, over its whole stock, and the link's, over what
// that provider's layers still hold.
TEST_F(StockTest, APurchaseAveragesTheLinkedProvidersCost) {
    // The two links start at 300 and at no cost, and prov-c is left unlinked on purpose.
    Exec(
        "INSERT INTO product_providers (tenant_id, product_id, provider_id, created_at, cost_cents) "
        "VALUES ('local', 'piece', 'prov-a', 1, 300), ('local', 'piece', 'prov-b', 1, NULL)");
    // The link's cost stays, but the layer opened here belongs to prov-a and counts as held stock
    // in the next purchase.
    In("piece", 2'000, 300, "", std::nullopt, "prov-a", "initial");  // not a purchase: link untouched
    EXPECT_EQ(Int("SELECT cost_cents FROM product_providers WHERE provider_id = 'prov-a'"), 300);

    In("piece", 4'000, 600, "", std::nullopt, "prov-a");
    // prov-a's layers held 2000 at the link's 300, so (2000 x 300 + 4000 x 600) / 6000 = 500. The
    // product gets the same value because all its stock comes from prov-a so far.
    EXPECT_EQ(Int("SELECT cost_cents FROM product_providers WHERE provider_id = 'prov-a'"), 500);
    EXPECT_EQ(Product("piece"), "6000|500");

    // A link without a cost takes the purchase's.
    In("piece", 1'000, 800, "", std::nullopt, "prov-b");
    EXPECT_EQ(Int("SELECT cost_cents FROM product_providers WHERE provider_id = 'prov-b'"), 800);

    // A provider without a link changes the product's cost and nothing else.
    In("piece", 1'000, 1'000, "", std::nullopt, "prov-c");
    // The purchase from prov-b made the product's cost 543, and now (7000 x 543 + 1000 x 1000) /
    // 8000 = 600.125 rounds to 600.
    EXPECT_EQ(Product("piece"), "8000|600");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM product_providers WHERE provider_id = 'prov-c'"), 0);
}

// Makes moves fail at different steps and compares the ids in all three tables before and after,
// so a partly written move would show.
TEST_F(StockTest, FailuresLeaveNothingBehind) {
    In("piece", 1'000, 100);
    const Lines before = Rows(
        "SELECT id FROM stock_movements UNION ALL SELECT id FROM stock_layers "
        "UNION ALL SELECT id FROM stock_draws");

    EXPECT_TRUE(FailsWith([&] { Out("missing", 1'000); }, ErrNotFound));
    EXPECT_TRUE(FailsWith(
        [&] { Move({.ProductId = "piece", .Kind = "waste", .DeltaMilli = -1, .UserId = "nobody"}); },
        ErrForeignKeyViolation));
    // The provider goes into the layer and not into the movement, so this failure comes after the
    // product and the movement have been written, and both must be undone.
    EXPECT_TRUE(
        FailsWith([&] { In("piece", 1'000, 100, "", std::nullopt, "no-provider"); }, ErrForeignKeyViolation));
    // Below 0 by the piece; a lot code over 40 characters; a non-positive expiry.
    EXPECT_TRUE(FailsUnmapped([&] { Out("piece", 1'001); }));
    EXPECT_TRUE(FailsUnmapped([&] { In("piece", 1'000, 100, std::string(41, 'x')); }));
    EXPECT_TRUE(FailsUnmapped([&] { In("piece", 1'000, 100, "", 0); }));
    EXPECT_EQ(Product("piece"), "1000|100");
    EXPECT_EQ(Rows("SELECT id FROM stock_movements UNION ALL SELECT id FROM stock_layers "
                   "UNION ALL SELECT id FROM stock_draws"),
              before);

    // By weight the stock may go below 0; what no layer held is uncovered.
    domain::StockMove out = Out("bulk", 1'500);
    EXPECT_EQ(out.StockAfterMilli, -1'500);
    EXPECT_EQ(Draws(out.Id), (Lines{"-||1500|0"}));
}

// Uses values near the limits of int64_t: an average whose intermediate products are far too
// large, and two quantities that cannot be represented.
TEST_F(StockTest, QuantitiesAndCostsNeverWrap) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // 4e18 thousandths at 3e18 cents plus 4e18 at 1e18: the products pass
    // 2^63 by far, the average does not.
    Exec(
        "UPDATE products SET stock_milli = 4000000000000000000, cost_cents = 3000000000000000000 "
        "WHERE id = 'bulk'");
    // (4e18 x 3e18 + 4e18 x 1e18) / 8e18 = 2e18. The sum above the line is 1.6e37, which fits in
    // 128 bits but not in 64.
    In("bulk", 4'000'000'000'000'000'000, 1'000'000'000'000'000'000);
    EXPECT_EQ(Product("bulk"), "8000000000000000000|2000000000000000000");

    const int64_t moves = Count("stock_movements");
    // The stock would become 2^63, one more than the largest int64_t.
    EXPECT_THROW(In("bulk", kMax - 8'000'000'000'000'000'000 + 1, 1), base::Error);
    Exec("UPDATE products SET stock_milli = 0 WHERE id = 'bulk'");
    // From a stock of 0 the stock after the move still fits, but the quantity to draw is the
    // negated delta, 2^63, and that does not.
    EXPECT_THROW(
        Move({.ProductId = "bulk", .Kind = "waste", .DeltaMilli = std::numeric_limits<int64_t>::min()}),
        base::Error);
    EXPECT_EQ(Count("stock_movements"), moves);
    EXPECT_EQ(Product("bulk"), "0|2000000000000000000");
}

// A move made through a transactional store shares the fate of that transaction, while a failure
// inside the move stays contained in it.
TEST_F(StockTest, AMoveJoinsTheCallersTransaction) {
    // Undone with the caller's transaction.
    EXPECT_THROW(store_->WithTx(
                     ctx_,
                     [&](store::Store& tx) {
                         tx.Stock()->Move(
                             ctx_,
                             {.ProductId = "piece", .Kind = "purchase", .DeltaMilli = 1'000, .CreatedAt = 5});
                         // Another connection sees nothing until the commit.
                         EXPECT_TRUE(repo()->List(ctx_, "piece", 0, 100).empty());
                         // The same query through the transaction's own store does see the
                         // uncommitted move.
                         EXPECT_EQ(tx.Stock()->List(ctx_, "piece", 0, 100).size(), 1u);
                         throw base::Error("después del movimiento");
                     }),
                 base::Error);
    EXPECT_EQ(Count("stock_movements"), 0);
    EXPECT_EQ(Product("piece"), "0|");

    // A failed move undoes its own part; the caller may carry on.
    store_->WithTx(ctx_, [&](store::Store& tx) {
        tx.Stock()->Move(ctx_,
                         {.ProductId = "piece", .Kind = "purchase", .DeltaMilli = 1'000, .CreatedAt = 5});
        // Selling 3000 of the 1000 in stock is refused. The exception is caught inside the
        // callback, so the outer transaction still commits the purchase made before it.
        EXPECT_TRUE(FailsUnmapped([&] {
            tx.Stock()->Move(ctx_,
                             {.ProductId = "piece", .Kind = "sale", .DeltaMilli = -3'000, .CreatedAt = 6});
        }));
    });
    EXPECT_EQ(Product("piece"), "1000|");
    EXPECT_EQ(Count("stock_movements"), 1);
    EXPECT_EQ(Count("stock_draws"), 0);
}

TEST_F(StockTest, ConcurrentMovesCommitInIdOrder) {
    // Each move draws its ids under the write lock, so ids sort the way the
    // rows were committed even with writers racing; the invariants check it.
    std::vector<base::testing::TestThread> writers;
    // Each writer makes 15 moves, alternating from a purchase, so 8 purchases and 7 wastes per
    // writer and 60 moves in all.
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 15; ++i) {
                store_->Stock()->Move(ctx_, {.ProductId = "bulk",
                                             .Kind = i % 2 ? "waste" : "purchase",
                                             .DeltaMilli = i % 2 ? -700 : 1'000,
                                             .InCostCents = 10 + w,
                                             .CreatedAt = 1'000 + i});
            }
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(Count("stock_movements"), 60);
    // 4 writers x (8 x 1 kg in - 7 x 0.7 kg out)
    EXPECT_EQ(Product("bulk").substr(0, 6), "12400|");
}

// ---- reads -------------------------------------------------------------

TEST_F(StockTest, TheStockCardShowsEveryMoveWithNamesAndFolio) {
    domain::StockMove in = Move({.ProductId = "piece",
                                 .Kind = "purchase",
                                 .DeltaMilli = 3'000,
                                 .InCostCents = 100,
                                 .Reason = "compra",
                                 .UserId = "u1",
                                 .CreatedAt = 10});
    Move({.ExtensionId = "ext.one",
          .ProductId = "piece",
          .Kind = "sale",
          .DeltaMilli = -1'000,
          .RefId = "s1",
          .CreatedAt = 20});
    Move({.ProductId = "piece", .Kind = "cost", .InCostCents = 120, .CreatedAt = 30});
    Move({.ProductId = "bulk", .Kind = "adjust", .DeltaMilli = 500, .CreatedAt = 25});

    // The purchase at 10 is on the start and counts; the cost move at 30 is on the end and does
    // not.
    std::vector<domain::StockMove> card = repo()->List(ctx_, "piece", 10, 30);
    ASSERT_EQ(card.size(), 2u);  // the end is excluded
    EXPECT_EQ(card[0].Id, in.Id);
    EXPECT_EQ(card[0].ProductName, "Café");
    EXPECT_EQ(card[0].Unit, "piece");
    EXPECT_EQ(card[0].User, "ana");
    EXPECT_EQ(card[0].Reason, "compra");
    EXPECT_EQ(card[0].SaleFolio, std::nullopt);
    EXPECT_EQ(card[1].SaleFolio, 7);
    EXPECT_EQ(card[1].ExtensionId, "ext.one");
    EXPECT_EQ(card[1].RefId, "s1");
    EXPECT_EQ(card[1].User, "");

    // Every product, cost moves included.
    std::vector<std::string> kinds;
    for (const domain::StockMove& m : repo()->List(ctx_, "", 0, 1'000))
        kinds.push_back(m.ProductId + ":" + m.Kind);
    // The order is by time and not by id: the adjustment of "bulk" was made last, but its time of
    // 25 puts it before the cost move at 30.
    EXPECT_EQ(kinds, (Lines{"piece:purchase", "piece:sale", "bulk:adjust", "piece:cost"}));
}

// Compares the two paged lists. ListAfter leaves out cost moves and both sorts of kit, while
// ListCostsAfter leaves out cost moves and virtual kits but keeps the stocked kit.
TEST_F(StockTest, KeysetPagesOfMovesSkipCostMovesAndKits) {
    AddProduct("kit-v", "Kit virtual", "piece", "kit", "virtual");
    AddProduct("kit-s", "Kit armado", "piece", "kit", "stocked");
    Exec("UPDATE products SET external_id = 'EXT-1' WHERE id = 'piece'");
    const std::string a = In("piece", 1'000, 10).Id;
    Move({.ProductId = "piece", .Kind = "cost", .InCostCents = 20});
    const std::string b = In("bulk", 1'000, 10).Id;
    In("kit-v", 1'000, 10);
    const std::string ks = In("kit-s", 1'000, 10).Id;
    const std::string c = Move({.ProductId = "piece", .Kind = "sale", .DeltaMilli = -500, .UserId = "u1"}).Id;

    auto ids = [](const std::vector<StockMoveEntry>& page) {
        Lines out;
        for (const StockMoveEntry& e : page) out.push_back(e.Move.Id);
        return out;
    };
    std::vector<StockMoveEntry> all = repo()->ListAfter(ctx_, "", "", 10);
    EXPECT_EQ(ids(all), (Lines{a, b, c}));
    EXPECT_EQ(all[0].ExternalId, "EXT-1");
    // ListAfter does not fill in product names; the external id is what it adds to the movement.
    EXPECT_EQ(all[0].Move.ProductName, "");
    EXPECT_EQ(all[1].ExternalId, "");
    // The cursor itself is not repeated: the page after `a` starts at `b`.
    EXPECT_EQ(ids(repo()->ListAfter(ctx_, "", a, 1)), (Lines{b}));
    EXPECT_EQ(ids(repo()->ListAfter(ctx_, "piece", a, 10)), (Lines{c}));
    EXPECT_TRUE(repo()->ListAfter(ctx_, "", "", 0).empty());

    // The window is wide enough for all moves here, whose times start just above 1000.
    StockMoveCostsQuery q{.StartAt = 0, .EndAt = 1'000'000};
    std::vector<StockMoveEntry> costs = repo()->ListCostsAfter(ctx_, q, "", 10);
    EXPECT_EQ(ids(costs), (Lines{a, b, ks, c}));
    EXPECT_EQ(costs.back().Move.User, "ana");
    q.Descending = true;
    // Descending with an empty cursor starts at the newest movement, so a page of two holds `c`
    // and `ks`.
    EXPECT_EQ(ids(repo()->ListCostsAfter(ctx_, q, "", 2)), (Lines{c, ks}));
    // Descending from `ks` continues with smaller ids and again leaves out the cursor.
    EXPECT_EQ(ids(repo()->ListCostsAfter(ctx_, q, ks, 10)), (Lines{b, a}));
    EXPECT_TRUE(repo()->ListCostsAfter(ctx_, q, "", 0).empty());
    // Kinds is matched as a text list, with a comma before and after each item.
    q.Kinds = ",sale,";
    EXPECT_EQ(ids(repo()->ListCostsAfter(ctx_, q, "", 10)), (Lines{c}));
}

// One id is the beginning of the other, so a plain text search for "ab" would find "abc" as well.
// The commas around each item in the list prevent that.
TEST_F(StockTest, AnIdListMatchesWholeIdsOnly) {
    AddProduct("ab", "Uno", "piece");
    AddProduct("abc", "Dos", "piece");
    const std::string first = In("ab", 1'000, 1).Id;
    In("abc", 1'000, 1);
    StockMoveCostsQuery q{.ProductIds = commaList({"ab"}), .StartAt = 0, .EndAt = 1'000'000};
    std::vector<StockMoveEntry> page = repo()->ListCostsAfter(ctx_, q, "", 10);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].Move.Id, first);
    q.ProductIds = commaList({"abc", "ab"});
    EXPECT_EQ(repo()->ListCostsAfter(ctx_, q, "", 10).size(), 2u);
}

TEST_F(StockTest, LayerPagesFilterByProductProviderAndOpenness) {
    // Finds the layer through the purchase that opened it, as Move returns the movement's id and
    // not the layer's.
    const std::string l1 = Rows("SELECT id FROM stock_layers WHERE movement_id = ?",
                                {In("piece", 1'000, 5, "X", 9'000, "prov-a").Id})
                               .at(0);
    In("piece", 1'000, 6, "", std::nullopt, "prov-b");
    In("bulk", 2'000, std::nullopt);
    Out("piece", 1'000);  // X is used up

    auto lots = [](const std::vector<StockLayerRow>& rows) {
        Lines out;
        for (const StockLayerRow& r : rows) {
            out.push_back(r.ProductId + "|" + r.ProviderId.value_or("-") + "|" +
                          std::to_string(r.RemainingMilli));
        }
        return out;
    };
    std::vector<StockLayerRow> all = repo()->ListLayersPage(ctx_, {}, "", 10);
    // Without filters the used-up layer is listed too, with nothing remaining, in order of id.
    EXPECT_EQ(lots(all), (Lines{"piece|prov-a|0", "piece|prov-b|1000", "bulk|-|2000"}));
    EXPECT_EQ(all[0].LayerId, l1);
    EXPECT_EQ(all[0].LotCode, "X");
    EXPECT_EQ(all[0].ExpiresAt, 9'000);
    EXPECT_EQ(all[0].CostCents, 5);
    EXPECT_TRUE(all[0].MovementId.has_value());
    // A layer opened by an inflow of a product without any cost has no cost either.
    EXPECT_EQ(all[2].CostCents, std::nullopt);
    EXPECT_EQ(lots(repo()->ListLayersPage(ctx_, {.OpenOnly = true}, "", 10)),
              (Lines{"piece|prov-b|1000", "bulk|-|2000"}));
    EXPECT_EQ(lots(repo()->ListLayersPage(ctx_, {.ProductId = "piece", .ProviderId = "prov-a"}, "", 10)),
              (Lines{"piece|prov-a|0"}));
    // The layer's id serves as the cursor, so the page begins with the layer made after it.
    EXPECT_EQ(lots(repo()->ListLayersPage(ctx_, {}, l1, 1)), (Lines{"piece|prov-b|1000"}));
    EXPECT_TRUE(repo()->ListLayersPage(ctx_, {}, "", 0).empty());
}

// Sets up one lot for each reason to be listed or left out: no expiry, late, on the limit, used
// up, already past, and of an archived product.
TEST_F(StockTest, LotsAndExpiringLots) {
    In("piece", 1'000, 5, "NOEXP", std::nullopt, "prov-b");
    In("piece", 1'000, 5, "LATE", 9'000, "prov-a");
    In("piece", 1'000, 5, "SOON", 3'000);
    In("piece", 1'000, 5, "USED", 1'000);
    In("bulk", 1'000, 5, "PAST", 500);
    AddProduct("old", "Archivado", "piece");
    In("old", 1'000, 5, "ARCH", 600);
    Exec("UPDATE products SET archived_at = 1 WHERE id = 'old'");
    Out("piece", 1'000);  // USED, the earliest expiry, is used up

    Lines lots;
    for (const domain::StockLot& l : repo()->ListLots(ctx_, "piece")) {
        lots.push_back(l.LotCode + "|" + l.ProviderId + "|" + l.ProviderName + "|" +
                       std::to_string(l.RemainingMilli) + (l.Expired ? "|expired" : ""));
    }
    // USED is missing because nothing remains of it. The others follow their expiry, with NOEXP at
    // the end although it was bought first.
    EXPECT_EQ(lots, (Lines{"SOON|||1000", "LATE|prov-a|Proveedor prov-a|1000",
                           "NOEXP|prov-b|Proveedor prov-b|1000"}));

    Lines expiring;
    // The limit of 3000 is included, so SOON counts. ARCH is left out for its archived product
    // although it expires earlier than SOON.
    for (const domain::ExpiringLot& l : repo()->ListExpiring(ctx_, 3'000)) {
        expiring.push_back(l.LotCode + "|" + l.ProductName + "|" + l.Unit + "|" +
                           std::to_string(l.ExpiresAt));
    }
    EXPECT_EQ(expiring, (Lines{"PAST|Azúcar|kg|500", "SOON|Café|piece|3000"}));
}

// Follows one lot through a sale, a partial void and a waste, and then looks at lots with an
// unusual origin.
TEST_F(StockTest, TheHistoryOfALot) {
    In("piece", 3'000, 100, "A", 9'000, "prov-a");
    const std::string layer = Rows("SELECT id FROM stock_layers").at(0);
    domain::StockMove sale = Out("piece", 2'000, "s1");
    Void("piece", 1'000, "s1", 100);
    Out("piece", 500);

    domain::LotLedger ledger = repo()->LotLedger(ctx_, layer);
    EXPECT_EQ(ledger.Lot.Id, layer);
    EXPECT_EQ(ledger.Lot.ProductName, "Café");
    EXPECT_EQ(ledger.Lot.Unit, "piece");
    EXPECT_EQ(ledger.Lot.ProviderName, "Proveedor prov-a");
    EXPECT_EQ(ledger.Lot.QtyInMilli, 3'000);
    // 3000 came in, the sale took 2000 and got 1000 back, and the waste took 500, which leaves
    // 1500.
    EXPECT_EQ(ledger.Lot.RemainingMilli, 1'500);
    EXPECT_EQ(ledger.Lot.ExpiresAt, 9'000);
    Lines entries;
    for (const domain::LotLedgerEntry& e : ledger.Entries) {
        entries.push_back(e.Type + "|" + e.Kind + "|" + std::to_string(e.QuantityMilli) + "|" +
                          std::to_string(e.ReturnedMilli) + "|" +
                          (e.SaleFolio ? std::to_string(*e.SaleFolio) : ""));
    }
    // The void has no line of its own; it appears as the 1000 returned on the sale's line. Only
    // the sale has a folio.
    EXPECT_EQ(entries, (Lines{"in|purchase|3000|0|", "out|sale|2000|1000|7", "out|waste|500|0|"}));
    EXPECT_EQ(ledger.Entries[1].MovementId, sale.Id);

    // A layer a void opened, and one no movement made.
    Void("bulk", 400, "", 3);
    const std::string voided = Rows("SELECT id FROM stock_layers WHERE product_id = 'bulk'").at(0);
    EXPECT_EQ(repo()->LotLedger(ctx_, voided).Entries.at(0).Kind, "void");
    const std::string bare = newID();
    Exec(
        "INSERT INTO stock_layers (id, tenant_id, product_id, qty_in_milli, remaining_milli, created_at) "
        "VALUES (?, 'local', 'bulk', 100, 100, 1)",
        {bare});
    // With no movement behind the layer, the "in" entry is still present but has an empty movement
    // id and kind.
    domain::LotLedger none = repo()->LotLedger(ctx_, bare);
    ASSERT_EQ(none.Entries.size(), 1u);
    EXPECT_EQ(none.Entries[0].Type, "in");
    EXPECT_EQ(none.Entries[0].MovementId, "");
    EXPECT_EQ(none.Entries[0].Kind, "");

    EXPECT_TRUE(FailsWith([&] { repo()->LotLedger(ctx_, "missing"); }, ErrNotFound));
    // The layer exists, but the lookup is limited to the store's tenant, so another tenant gets
    // the same error as for an unknown id.
    EXPECT_TRUE(FailsWith([&] { store_->ForTenant("other")->Stock()->LotLedger(ctx_, layer); }, ErrNotFound));
}

TEST_F(StockTest, MovesAreCountedPerProduct) {
    In("piece", 1'000, 1);
    Move({.ProductId = "piece", .Kind = "cost", .InCostCents = 3});
    In("bulk", 1'000, 1);
    // The cost move counts as a movement, though it changed no quantity; the purchase of "bulk"
    // does not count here.
    EXPECT_EQ(repo()->CountProductMovements(ctx_, "piece"), 2);
    EXPECT_EQ(repo()->CountProductMovements(ctx_, "none"), 0);
}

}  // namespace
}  // namespace qv::store::sqlite

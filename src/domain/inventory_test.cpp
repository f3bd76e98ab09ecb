/*
 * Pins the JSON form of the inventory records and the results of the expiry, warning, margin and
 * restock rules. The JSON tests fill a record in steps and compare the marshalled text, so a
 * renamed key, a changed key order or a different rule for leaving keys out fails them. An absent
 * optional leaves its key out, while a 0 that was set is written. The rule tests pass plain
 * numbers, with rows on both sides of each boundary, and share no state with one another.
 */
#include "domain/inventory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace qv::domain {
namespace {

using base::json::Decode;
using base::json::Marshal;

TEST(InventoryJson, StockMoveFamily) {
    StockMove m;
    m.Id = "m1";
    m.ProductId = "p1";
    m.ProductName = "Arroz";
    m.Unit = "kg";
    m.Kind = "waste";
    m.DeltaMilli = -500;
    m.StockAfterMilli = 1500;
    m.Reason = "Se mojó";
    m.CreatedAt = 42;
    // extensionId, unitCostCents, refId and saleFolio were not set and have no key, whereas the
    // unset userId and user are written as empty strings.
    EXPECT_EQ(Marshal(m),
              R"({"id":"m1","productId":"p1","productName":"Arroz","unit":"kg","kind":"waste",)"
              R"("deltaMilli":-500,"stockAfterMilli":1500,"reason":"Se mojó","userId":"","user":"",)"
              R"("createdAt":42})");

    // The same record is reused, so the fields set above carry over and the newly set ones appear
    // at their fixed places, extensionId first. A unit cost of 0 is a known cost and must not
    // vanish like an absent one.
    m.ExtensionId = "acme";
    m.Kind = "sale";
    m.UnitCostCents = 0;
    m.RefId = "s1";
    m.SaleFolio = 7;
    m.UserId = "u1";
    m.User = "ana";
    EXPECT_EQ(
        Marshal(m),
        R"({"extensionId":"acme","id":"m1","productId":"p1","productName":"Arroz","unit":"kg",)"
        R"("kind":"sale","deltaMilli":-500,"unitCostCents":0,"stockAfterMilli":1500,"reason":"Se mojó",)"
        R"("refId":"s1","saleFolio":7,"userId":"u1","user":"ana","createdAt":42})");

    // A count that found nothing to change answers without a move.
    EXPECT_EQ(Marshal(StockMoveResult{}), "{}");
    // The nine characters compared are the opening of the object, enough to show that a present
    // move is nested under "move".
    EXPECT_EQ(Marshal(StockMoveResult{m}).substr(0, 9), R"({"move":{)");

    // Counting 0 is a real result, an empty shelf, so countedMilli must be written. The empty
    // reason is written too, but the unset deltaMilli is not.
    StockMoveRequest count;
    count.ProductId = "p1";
    count.Kind = "count";
    count.CountedMilli = 0;
    EXPECT_EQ(Marshal(count), R"({"productId":"p1","kind":"count","countedMilli":0,"reason":""})");
    StockMoveRequest adjust;
    adjust.LotCode = "L-9";
    adjust.ExpiresAt = 99;
    adjust.ProductId = "p1";
    adjust.Kind = "adjust";
    adjust.DeltaMilli = -3;
    adjust.Reason = "x";
    adjust.ProviderId = "v1";
    EXPECT_EQ(Marshal(adjust),
              R"({"lotCode":"L-9","expiresAt":99,"productId":"p1","kind":"adjust","deltaMilli":-3,)"
              R"("reason":"x","providerId":"v1"})");
    // A delta given as 0 is still given.
    EXPECT_TRUE(Decode<StockMoveRequest>(R"({"kind":"count","deltaMilli":0})").DeltaMilli.has_value());
}

TEST(InventoryJson, LotFamily) {
    // An empty providerName or lotCode keeps its key here, and so does a false expired. The unset
    // providerId, expiresAt and costCents have none.
    StockLot lot;
    lot.Id = "l1";
    lot.ProviderName = "";
    lot.LotCode = "";
    lot.QtyInMilli = 1000;
    lot.RemainingMilli = 400;
    lot.CreatedAt = 3;
    EXPECT_EQ(Marshal(lot),
              R"({"id":"l1","providerName":"","lotCode":"","qtyInMilli":1000,"remainingMilli":400,)"
              R"("createdAt":3,"expired":false})");
    lot.ProviderId = "v1";
    lot.ProviderName = "Granos";
    lot.ExpiresAt = 100;
    // A cost of 0 differs from an unknown cost: it comes out as "costCents":0.
    lot.CostCents = 0;
    lot.Expired = true;
    EXPECT_EQ(Marshal(lot),
              R"({"id":"l1","providerId":"v1","providerName":"Granos","lotCode":"","expiresAt":100,)"
              R"("qtyInMilli":1000,"remainingMilli":400,"costCents":0,"createdAt":3,"expired":true})");

    ExpiringLot ex;
    ex.LotId = "l1";
    ex.ProductId = "p1";
    ex.ProductName = "Leche";
    ex.Unit = "l";
    ex.LotCode = "A";
    // An expiry of 0 is still written, as is the providerName left empty.
    ex.ExpiresAt = 0;
    ex.RemainingMilli = 10;
    EXPECT_EQ(Marshal(ex),
              R"({"lotId":"l1","productId":"p1","productName":"Leche","unit":"l","providerName":"",)"
              R"("lotCode":"A","expiresAt":0,"remainingMilli":10,"expired":false})");

    // An exhausted lot still has its history.
    LotLedger ledger;
    ledger.Lot.Id = "l1";
    ledger.Lot.ProductId = "p1";
    ledger.Lot.ProductName = "Leche";
    ledger.Lot.Unit = "l";
    ledger.Lot.LotCode = "A";
    ledger.Lot.QtyInMilli = 2000;
    ledger.Lot.RemainingMilli = 0;
    ledger.Lot.CreatedAt = 1;
    // The values go by position: type, movement id, kind, quantity, returned quantity, sale folio,
    // creation time. The first entry has no folio and so no saleFolio key, but its empty
    // movementId and kind stay.
    ledger.Entries = {{"in", "", "", 2000, 0, std::nullopt, 1}, {"out", "m2", "sale", 2000, 500, 12, 2}};
    EXPECT_EQ(Marshal(ledger),
              R"({"lot":{"id":"l1","productId":"p1","productName":"Leche","unit":"l","providerName":"",)"
              R"("lotCode":"A","qtyInMilli":2000,"remainingMilli":0,"createdAt":1,"expired":false},)"
              R"("entries":[{"type":"in","movementId":"","kind":"","quantityMilli":2000,"returnedMilli":0,)"
              R"("createdAt":1},{"type":"out","movementId":"m2","kind":"sale","quantityMilli":2000,)"
              R"("returnedMilli":500,"saleFolio":12,"createdAt":2}]})");
}

TEST(InventoryJson, WarningsReceivingAndRestock) {
    // Positional initialisers tie these checks to the order in which the members are declared. The
    // kind comes first in LotWarning but fourth in MarginWarning.
    EXPECT_EQ(Marshal(LotWarning{"expired-lot", "p1", "Leche", "A", 50, 1500}),
              R"({"kind":"expired-lot","productId":"p1","productName":"Leche","lotCode":"A","expiresAt":50,)"
              R"("quantityMilli":1500})");
    EXPECT_EQ(Marshal(MarginWarning{"p1", "Leche", "l", "low-margin", 1000, 950}),
              R"({"productId":"p1","productName":"Leche","unit":"l","kind":"low-margin","priceCents":1000,)"
              R"("costCents":950})");

    // An empty LotCode leaves its key out here, unlike in StockLot, where it is written as "". The
    // empty productId is written.
    PurchaseItem pi{"", "Borrado", 1000, 250, "", std::nullopt};
    EXPECT_EQ(Marshal(pi),
              R"({"productId":"","productName":"Borrado","quantityMilli":1000,"unitCostCents":250})");
    pi.LotCode = "L";
    // Presence decides, not the value: an expiry of 0 is written once it is set.
    pi.ExpiresAt = 0;
    EXPECT_EQ(Marshal(pi),
              R"({"productId":"","productName":"Borrado","quantityMilli":1000,"unitCostCents":250,)"
              R"("lotCode":"L","expiresAt":0})");

    // A group without items must give an empty array, not null or a missing key.
    RestockGroup g;
    g.Provider = {"v1", "Granos", "555", "a@b.mx"};
    EXPECT_EQ(Marshal(g),
              R"({"provider":{"id":"v1","name":"Granos","phone":"555","email":"a@b.mx"},"items":[]})");
    RestockItem item{"p1", "Arroz", "A1", "kg", 500, 2000, "low", 4000, std::nullopt};
    // The list holds its own copy of the item, so the presentation added to `item` next shows up
    // in the second element and not in this one.
    g.Items = {item};
    item.SuggestedPresentation = SuggestedPresentation{"pr", "Costal", 3000, 2};
    g.Items.push_back(item);
    EXPECT_EQ(Marshal(g),
              R"({"provider":{"id":"v1","name":"Granos","phone":"555","email":"a@b.mx"},"items":[)"
              R"({"id":"p1","name":"Arroz","sku":"A1","unit":"kg","stockMilli":500,"minStockMilli":2000,)"
              R"("status":"low","suggestedMilli":4000},)"
              R"({"id":"p1","name":"Arroz","sku":"A1","unit":"kg","stockMilli":500,"minStockMilli":2000,)"
              R"("status":"low","suggestedMilli":4000,)"
              R"("suggestedPresentation":{"id":"pr","name":"Costal","factorMilli":3000,"count":2}}]})");

    // Five bare numbers in a row are easy to swap; the expected text shows which position feeds
    // which key. Zero counts are written.
    EXPECT_EQ(
        Marshal(CostCoverage{4, 1, 1, 250, 0}),
        R"({"lines":4,"uncostedLines":1,"uncostedSales":1,"uncostedSalesCents":250,"uncostedMoves":0})");
}

TEST(Lots, ExpiredOnlyAfterTheExpiry) {
    // The first argument is the expiry and the second the present moment. The comparison is
    // strict: a lot that expires at 1000 is still good at 1000 and expired at 1001. Without an
    // expiry it does not expire at any time.
    EXPECT_FALSE(LotExpired(1000, 1000));
    EXPECT_TRUE(LotExpired(1000, 1001));
    EXPECT_FALSE(LotExpired(1000, 999));
    EXPECT_FALSE(LotExpired(std::nullopt, 1'000'000));
}

TEST(Lots, WarningsMergePerProductLotAndExpiry) {
    std::vector<LotWarning> w;
    // The first two warnings agree in product, lot and expiry, so they become one of 300 + 200 =
    // 500. Each later one differs from the first in a single field and stays apart.
    AddLotWarning(w, {"expired-lot", "p1", "Leche", "A", 50, 300});
    AddLotWarning(w, {"expired-lot", "p1", "Leche", "A", 50, 200});
    AddLotWarning(w, {"expired-lot", "p1", "Leche", "A", 60, 100});  // other expiry
    AddLotWarning(w, {"expired-lot", "p1", "Leche", "B", 50, 100});  // other lot
    AddLotWarning(w, {"expired-lot", "p2", "Yogur", "A", 50, 100});  // other product
    // An ASSERT, because the indexing below would read past the end of a shorter vector. The
    // indexes also fix the order: entries stay in the order in which they were first added.
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].QuantityMilli, 500);
    EXPECT_EQ(w[1].ExpiresAt, 60);
    EXPECT_EQ(w[3].ProductId, "p2");
}

TEST(Receiving, MarginWarningKind) {
    struct Case {
        int64_t price;
        std::optional<int64_t> cost;
        int64_t pct;
        std::optional<std::string> want;
    };
    // A cost at or above the price is "cost-over-price", even when both are 0. Below that, the
    // margin is low when (price - cost) × 100 < pct × price, whole numbers throughout. With cost
    // 500 and 99 percent, 50000 < 99000 is low; with cost 999 and 0 percent, 100 < 0 is false. An
    // absent cost gives no warning.
    std::vector<Case> cases = {
        {1000, std::nullopt, 10, std::nullopt}, {1000, 1000, 10, "cost-over-price"},
        {1000, 1200, 10, "cost-over-price"},    {0, 0, 10, "cost-over-price"},
        {1000, 901, 10, "low-margin"},  // 99 × 100 < 10 × 1000
        {1000, 900, 10, std::nullopt},  // exactly the minimum margin
        {1000, 899, 10, std::nullopt},          {1000, 999, 0, std::nullopt},
        {1000, 500, 99, "low-margin"},
    };
    for (const Case& c : cases) {
        // An absent cost is printed as -1 in the failure message.
        EXPECT_EQ(MarginWarningKindOf(c.price, c.cost, c.pct), c.want)
            << c.price << " " << c.cost.value_or(-1) << " " << c.pct;
    }
}

TEST(Restock, SuggestedQuantity) {
    struct Case {
        int64_t stock, min, target, want;
    };
    // The quantity needed is the target less the stock, or twice the minimum less the stock in the
    // rows whose target is 0: 2 × 2000 - 500 = 3500. It is then rounded up to a multiple of 1000,
    // and 1000 is the least suggested.
    for (const Case& c : std::vector<Case>{
             {500, 2000, 0, 4000},       // 3500 rounded up
             {2500, 3000, 10000, 8000},  // 7500 rounded up
             {0, 0, 0, 1000},            // nothing to aim at: one unit
             {-1, 1000, 0, 3000},        // 2001 rounded up
             {5000, 1000, 2000, 1000},   // need below 0: one unit
             {1000, 0, 4000, 3000},      // exact multiple stays
         }) {
        EXPECT_EQ(RestockSuggestedMilli(c.stock, c.min, c.target), c.want)
            << c.stock << " " << c.min << " " << c.target;
    }
    // The suggestion of 4000 does not fit in one pack of 3000, so the number of packs is rounded
    // up to 2.
    EXPECT_EQ(PacksToOrder(RestockSuggestedMilli(500, 2000, 0), 3000), 2);
}

}  // namespace
}  // namespace qv::domain

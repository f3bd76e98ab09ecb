/*
 * Exercises the stock statements on a database seeded with one small tenant, and so records the
 * rules the schema and the SQL keep. The fixture's Move, Layer and Draw helpers write single rows
 * without touching related ones, which lets a test build states directly, such as an exhausted
 * layer with no draws. Tests then compare ids for order and filtering, and whole rows for column
 * mapping. Some also read the query plan or the statement texts, so that a change which loses an
 * index or the batching fails here although its results stay right.
 */
#include "store/sqlite/db/stock.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

#include "store/sqlite/db/catalog_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::CatalogDBTest;
using testing::FailsUnmapped;
using testing::FailsWith;
using testing::IDList;

// One day in milliseconds, 24 * 60 * 60 * 1000. Expiry times are written as multiples of it, so 5
// * kDay plainly comes before 10 * kDay.
constexpr int64_t kDay = 86'400'000;

// Tenant "local": user ana, providers Acme and Beta, a product sold by the
// piece (p1), one by the kilogram (bulk), a virtual and a stocked kit, and
// sale s1 with folio 7.
class StockTables : public CatalogDBTest {
protected:
    // The base class is set up first because the inserts below need its database. The user goes in
    // before the sale and the movements that name it, as a movement with an unknown user is
    // refused.
    void SetUp() override {
        CatalogDBTest::SetUp();
        Exec(
            "INSERT INTO users (id, tenant_id, user_name, full_name, hash, created_at, kind) "
            "VALUES ('u1', 'local', 'ana', 'Ana', 'h', 1, 'admin')");
        AddProvider("pv-a", "Acme");
        AddProvider("pv-b", "Beta");
        AddProduct("p1", "Leche", "pv-a");
        AddProduct("bulk", "Queso", "pv-a", 1, "kg");
        // The two kits behave differently in the listings: the costed pages show the stocked one
        // and leave out the virtual one, while the plain pages show neither.
        AddKit("kit-v", "Kit virtual", "pv-a", "virtual");
        AddKit("kit-s", "Kit armado", "pv-a", "stocked");
        Exec(
            "INSERT INTO sales (id, tenant_id, user_id, created_at, total_cents, folio) "
            "VALUES ('s1', 'local', 'u1', 1, 0, 7)");
    }

    // Writes only the movement, with a null unit cost, a stock after of 0 and an empty reason. The
    // caller chooses the sign of delta. The parameters are filled by position, so the order here
    // must follow the fields of CreateStockMovementParams.
    void Move(const std::string& id, const std::string& product, const std::string& kind, int64_t delta,
              int64_t createdAt, NullString refID = std::nullopt, NullString userID = std::nullopt) const {
        q().CreateStockMovement(ctx_, {id, "local", product, kind, delta, std::nullopt, 0, "",
                                       std::move(refID), std::move(userID), createdAt, std::nullopt});
    }

    // Takes the remainder apart from the quantity so that a partly or fully drawn layer can be
    // made without draws. The lot code is derived from the id, "L-l1" for "l1", which lets
    // expected rows be written without a lookup.
    void Layer(const std::string& id, const std::string& product, int64_t qty, int64_t remaining,
               int64_t createdAt, NullInt64 expiresAt = std::nullopt, NullString provider = std::nullopt,
               NullString movement = std::nullopt) const {
        q().CreateStockLayer(ctx_, {id, "local", product, std::move(provider), std::move(movement), qty,
                                    remaining, createdAt, "L-" + id, expiresAt, std::nullopt});
    }

    // Records the draw alone. The layer keeps the remainder it was created with, so tests choose
    // that figure themselves when they need the two to agree.
    void Draw(const std::string& id, const std::string& movement, NullString layer, int64_t qty,
              int64_t createdAt, NullString provider = std::nullopt) const {
        q().CreateStockDraw(ctx_,
                            {id, "local", movement, std::move(layer), std::move(provider), qty, createdAt});
    }

    // For rows that embed a whole StockMovement; RowIDs does the same for rows with an ID of their
    // own. Both keep the result order, so comparing their lists checks sorting as well as
    // filtering.
    template <class R>
    static IDList MovementIDs(const std::vector<R>& rows) {
        IDList out;
        for (const R& r : rows) out.push_back(r.StockMovement.ID);
        return out;
    }
    template <class R>
    static IDList RowIDs(const std::vector<R>& rows) {
        IDList out;
        for (const R& r : rows) out.push_back(r.ID);
        return out;
    }
};

TEST_F(StockTables, ProductStockAndCostAreReadAndSetTogether) {
    // A new product starts with stock 0 and no cost, which is null and not 0.
    EXPECT_EQ(q().GetProductStock(ctx_, {"local", "bulk"}), (GetProductStockRow{0, std::nullopt, "kg"}));
    // The product sold by the kilogram may go below zero: -250 is a quarter of a kilogram owed.
    EXPECT_EQ(q().SetProductStock(ctx_, {-250, 1200, "local", "bulk"}), 1);
    EXPECT_EQ(q().GetProductStock(ctx_, {"local", "bulk"}), (GetProductStockRow{-250, 1200, "kg"}));
    EXPECT_EQ(q().SetProductStock(ctx_, {100, std::nullopt, "local", "bulk"}), 1);  // a null cost clears it
    EXPECT_EQ(q().GetProductStock(ctx_, {"local", "bulk"}).CostCents, std::nullopt);
    // The right id under the wrong tenant changes no row and reports 0; the read below raises
    // ErrNotFound for the same pair.
    EXPECT_EQ(q().SetProductStock(ctx_, {1, 1, "other", "bulk"}), 0);
    EXPECT_TRUE(FailsWith([&] { q().GetProductStock(ctx_, {"other", "bulk"}); }, ErrNotFound));
    // For the product sold by the piece, a stock of -1 is refused, although the kilogram product
    // took -250 above.
    EXPECT_TRUE(FailsUnmapped([&] { q().SetProductStock(ctx_, {-1, std::nullopt, "local", "p1"}); }));
}

TEST_F(StockTables, ChecksGuardMovementsLayersAndDraws) {
    // Each entry is expected to break a single rule of its table. The ids "m" and "l" can be used
    // again and again because a refused insert leaves no row behind.
    for (const auto& bad : std::vector<std::function<void()>>{
             [&] { Move("m", "p1", "adjust", 0, 1); },   // only 'cost' has delta 0
             [&] { Move("m", "p1", "cost", 1000, 1); },  // and 'cost' has no other
             [&] { Move("m", "p1", "gift", 1000, 1); },  // unknown kind
             [&] {
                 q().CreateStockMovement(ctx_, {"m", "local", "p1", "adjust", 1, std::nullopt, 0, "",
                                                std::nullopt, std::nullopt, 1, ""});  // empty extension id
             },
             [&] {
                 // Built without the Layer helper, which would put its own short lot code in place
                 // of the 41 characters under test.
                 q().CreateStockLayer(ctx_, {"l", "local", "p1", std::nullopt, std::nullopt, 1, 1, 1,
                                             std::string(41, 'x'), std::nullopt, std::nullopt});
             },
             [&] { Layer("l", "p1", 1000, 1000, 1, 0); },  // expiry 0
             [&] { Layer("l", "p1", 1000, 1001, 1); },     // more left than came in
             [&] { Layer("l", "p1", 0, 0, 1); },           // nothing came in
         }) {
        EXPECT_TRUE(FailsUnmapped(bad));
    }
    // Kind and delta are valid here, so the unknown user is the only thing left to fail. It
    // surfaces as ErrForeignKeyViolation, which callers can tell apart from a failed check.
    EXPECT_TRUE(FailsWith([&] { Move("m", "p1", "adjust", 1, 1, std::nullopt, "u-missing"); },
                          ErrForeignKeyViolation));
    EXPECT_TRUE(
        FailsWith([&] { Layer("l", "p1", 1, 1, 1, std::nullopt, "pv-missing"); }, ErrForeignKeyViolation));
    // The accepted counterparts of the refusals above: a cost change with delta 0, and a movement
    // whose extension id is not empty.
    Move("m1", "p1", "cost", 0, 1);  // a cost change has delta 0
    q().CreateStockMovement(ctx_, {"m2", "local", "p1", "adjust", 1, std::nullopt, 0, "", std::nullopt,
                                   std::nullopt, 1, "ext-a"});
}

TEST_F(StockTables, LayerRemainingAndDrawReturnedMoveWithinTheirBounds) {
    Move("m1", "p1", "sale", -1000, 5, "s1");
    Layer("l1", "p1", 1000, 1000, 1);
    Draw("d1", "m1", "l1", 1000, 5);
    // Leaves 1000 - 600 = 400. The full draw recorded above took nothing from the layer, otherwise
    // this decrease would already fail.
    EXPECT_EQ(q().AddStockLayerRemaining(ctx_, {-600, "local", "l1"}), 1);
    EXPECT_EQ(q().AddStockLayerRemaining(ctx_, {-600, "other", "l1"}), 0);
    // One more than the 400 left would give -1. The next line tries the other end, where 400 + 601
    // = 1001 exceeds the 1000 that came in. Both refusals leave the remainder at 400.
    EXPECT_TRUE(FailsUnmapped([&] { q().AddStockLayerRemaining(ctx_, {-401, "local", "l1"}); }));
    EXPECT_TRUE(FailsUnmapped([&] { q().AddStockLayerRemaining(ctx_, {601, "local", "l1"}); }));
    // Exactly the rest: reaching 0 is allowed.
    EXPECT_EQ(q().AddStockLayerRemaining(ctx_, {-400, "local", "l1"}), 1);

    EXPECT_EQ(q().AddStockDrawReturned(ctx_, {300, "local", "d1"}), 1);
    EXPECT_EQ(q().AddStockDrawReturned(ctx_, {300, "other", "d1"}), 0);
    // 300 + 701 = 1001 would return more than the 1000 drawn.
    EXPECT_TRUE(FailsUnmapped([&] { q().AddStockDrawReturned(ctx_, {701, "local", "d1"}); }));
    // The layer still has 0 left although 300 was returned on the draw: giving stock back to the
    // layer takes its own AddStockLayerRemaining call.
    EXPECT_EQ(
        Rows("SELECT remaining_milli FROM stock_layers UNION ALL SELECT returned_milli FROM stock_draws"),
        (IDList{"0", "300"}));
}

TEST_F(StockTables, OpenLayersComeInDrawingOrder) {
    Layer("l-none", "p1", 1000, 1000, 1);
    Layer("l-day10", "p1", 1000, 1000, 2, 10 * kDay, "pv-b");
    Layer("l-day5", "p1", 1000, 400, 3, 5 * kDay);
    Layer("l-none2", "p1", 1000, 1000, 4);
    Layer("l-day5b", "p1", 1000, 1000, 3, 5 * kDay);  // same expiry and time as l-day5: by id
    // Has the earliest expiry and the earliest creation time, so it would come first if exhausted
    // layers were not filtered out.
    Layer("l-empty", "p1", 1000, 0, 0, 1 * kDay);
    Layer("l-bulk", "bulk", 1000, 1000, 0);

    // Expiry decides before age: l-none is the oldest open layer but has no expiry, so it follows
    // the dated ones. Among the undated, creation time decides, 1 before 4.
    const IDList order{"l-day5", "l-day5b", "l-day10", "l-none", "l-none2"};
    std::vector<ListOpenStockLayersRow> open = q().ListOpenStockLayers(ctx_, {"local", "p1"});
    EXPECT_EQ(RowIDs(open), order);
    EXPECT_EQ(open[0],
              (ListOpenStockLayersRow{"l-day5", std::nullopt, 400, "L-l-day5", 5 * kDay, std::nullopt}));
    std::vector<ListProductLotsRow> lots = q().ListProductLots(ctx_, {"local", "p1"});
    EXPECT_EQ(RowIDs(lots), order);
    EXPECT_EQ(lots[2], (ListProductLotsRow{"l-day10", "pv-b", "Beta", "L-l-day10", 10 * kDay, 1000, 1000,
                                           std::nullopt, 2}));
    // A layer without a provider still appears, with an empty name; the join must not drop it.
    EXPECT_EQ(lots[0].ProviderName, "");
    EXPECT_TRUE(q().ListOpenStockLayers(ctx_, {"other", "p1"}).empty());

    // Both listings must search by tenant and product on the index of open layers. The plan text
    // is compared literally, so renaming the index or changing its leading columns means updating
    // this string.
    for (const std::string& plan : {PlanOf([&](const Queries& s) {
                                        s.ListOpenStockLayers(ctx_, {"local", "p1"});
                                    }),
                                    PlanOf([&](const Queries& s) {
                                        s.ListProductLots(ctx_, {"local", "p1"});
                                    })}) {
        EXPECT_NE(plan.find("USING INDEX stock_layers_open (tenant_id=? AND product_id=?)"),
                  std::string::npos)
            << plan;
    }
}

TEST_F(StockTables, TheStockCardListsAWindowOfEveryKind) {
    Move("m1", "p1", "purchase", 2000, 100, "s1", "u1");  // a ref id on a purchase is no sale
    Move("m2", "p1", "sale", -1000, 200, "s1", "u1");
    Move("m3", "p1", "cost", 0, 200);
    Move("m4", "bulk", "void", 500, 150, "s1");
    Move("m5", "kit-s", "assemble", 1000, 250);
    Move("m6", "p1", "adjust", 1, 300);  // at the end: left out
    Move("m0", "p1", "initial", 1, 99);  // before the start
    AddProvider("pv-o", "Otro", "other");

    // By time, then by id: 100, 150, 200, 200, 250. m2 and m3 share the time 200, so their ids
    // settle the order. Cost changes and kits belong on the stock card, unlike in the plain pages.
    std::vector<ListStockMovementsRow> all = q().ListStockMovements(ctx_, {"local", "", 100, 300});
    EXPECT_EQ(MovementIDs(all), (IDList{"m1", "m4", "m2", "m3", "m5"}));
    EXPECT_EQ(all[0],
              (ListStockMovementsRow{StockMovement{"m1", "local", "p1", "purchase", 2000, std::nullopt, 0, "",
                                                   "s1", "u1", 100, std::nullopt},
                                     "Leche", "piece", "ana", std::nullopt}));
    // A void carries the folio of its sale just as a sale movement does, while m1 above has the
    // same ref id and gets none.
    EXPECT_EQ(all[1].SaleFolio, 7);
    EXPECT_EQ(all[1].ProductUnit, "kg");
    // m4 was written without a user; it is kept and its user name is empty.
    EXPECT_EQ(all[1].UserName, "");
    EXPECT_EQ(all[2].SaleFolio, 7);

    EXPECT_EQ(MovementIDs(q().ListStockMovements(ctx_, {"local", "p1", 0, 1000})),
              (IDList{"m0", "m1", "m2", "m3", "m6"}));
    EXPECT_TRUE(q().ListStockMovements(ctx_, {"other", "", 0, 1000}).empty());

    // One product's card is a search on its index, not a walk over the tenant's movements.
    std::string plan = PlanOf([&](const Queries& s) { s.ListStockMovements(ctx_, {"local", "p1", 0, 1}); });
    EXPECT_NE(
        plan.find("USING INDEX stock_movements_product (tenant_id=? AND product_id=? AND created_at>? AND "
                  "created_at<?)"),
        std::string::npos)
        << plan;
}

TEST_F(StockTables, MovementPagesAfterAnIdSkipCostChangesAndKits) {
    Move("m1", "p1", "initial", 1000, 1);
    Move("m2", "p1", "cost", 0, 2);
    Move("m3", "kit-s", "assemble", 1000, 3);
    Move("m4", "bulk", "purchase", 500, 4);
    Move("m5", "p1", "sale", -1, 5);
    CreateProductParams ext = NewProduct("p-ext", "Ext", "pv-a");
    ext.ExternalID = "erp-9";
    q().CreateProduct(ctx_, ext);
    Move("m6", "p-ext", "initial", 1, 6);

    // m2 is missing as a cost change and m3 as a movement of a kit.
    std::vector<ListStockMovementsAfterRow> rows = q().ListStockMovementsAfter(ctx_, {"local", "", "", 10});
    EXPECT_EQ(MovementIDs(rows), (IDList{"m1", "m4", "m5", "m6"}));
    EXPECT_EQ(rows[0].ProductExternalID, "");
    EXPECT_EQ(rows[3].ProductExternalID, "erp-9");
    // The limit counts rows after filtering: m2 and m3 lie between m1 and m4 but use up none of
    // the two places.
    EXPECT_EQ(MovementIDs(q().ListStockMovementsAfter(ctx_, {"local", "m1", "", 2})), (IDList{"m4", "m5"}));
    EXPECT_EQ(MovementIDs(q().ListStockMovementsAfter(ctx_, {"local", "", "p1", 10})), (IDList{"m1", "m5"}));
    // Paging past the last id gives an empty page, not an error, which is how a reader knows it
    // has reached the end.
    EXPECT_TRUE(q().ListStockMovementsAfter(ctx_, {"local", "m6", "", 10}).empty());
}

TEST_F(StockTables, CostedMovementPagesRunBothWaysWithTheSameFilters) {
    Move("m1", "p1", "initial", 1000, 10, std::nullopt, "u1");
    Move("m2", "p1", "cost", 0, 20);
    Move("m3", "kit-s", "assemble", 1000, 30);
    Move("m4", "kit-v", "adjust", 1000, 40);  // a virtual kit never appears
    Move("m5", "bulk", "purchase", 500, 50);
    Move("m6", "p1", "sale", -1, 60);

    // Starts from parameters that filter nothing and lets the test change just the field it is
    // about. The change is taken as auto because the two directions use different parameter types,
    // and the same kind of lambda must serve both.
    auto after = [&](const std::string& id, auto change) {
        ListStockMovementsCostsAfterParams p{"local", id, "", "", 0, 1000, "", 10};
        change(p);
        return MovementIDs(q().ListStockMovementsCostsAfter(ctx_, p));
    };
    auto before = [&](const std::string& id, auto change) {
        ListStockMovementsCostsBeforeParams p{"local", id, "", "", 0, 1000, "", 10};
        change(p);
        return MovementIDs(q().ListStockMovementsCostsBefore(ctx_, p));
    };
    auto none = [](auto&) {};
    // The stocked kit m3 is listed here, while the cost change m2 and the virtual kit m4 are not.
    EXPECT_EQ(after("", none), (IDList{"m1", "m3", "m5", "m6"}));
    EXPECT_EQ(after("m3", none), (IDList{"m5", "m6"}));
    EXPECT_EQ(after("", [](auto& p) { p.RowLimit = 2; }), (IDList{"m1", "m3"}));
    EXPECT_EQ(after("", [](auto& p) { p.ProductID = "p1"; }), (IDList{"m1", "m6"}));
    // The order inside the list does not matter; the rows still come by movement id.
    EXPECT_EQ(after("", [](auto& p) { p.ProductIds = ",bulk,kit-s,"; }), (IDList{"m3", "m5"}));
    EXPECT_EQ(after("", [](auto& p) { p.ProductIds = ",bul,"; }), IDList{});
    EXPECT_EQ(after("", [](auto& p) { p.Kinds = ",sale,initial,"; }), (IDList{"m1", "m6"}));
    // m3 at 30 is on the included start and m6 at 60 on the excluded end.
    EXPECT_EQ(after("", [](auto& p) { p.StartAt = 30, p.EndAt = 60; }), (IDList{"m3", "m5"}));

    EXPECT_EQ(before("", none), (IDList{"m6", "m5", "m3", "m1"}));
    // m5 itself is not repeated, so the oldest id of one page can be passed straight on as the
    // next BeforeID.
    EXPECT_EQ(before("m5", none), (IDList{"m3", "m1"}));
    // Walking back from the newest, m1 is the last candidate. It is found with a limit of 1
    // because the kind filter applies before the limit.
    EXPECT_EQ(before("", [](auto& p) { p.RowLimit = 1, p.Kinds = ",initial,"; }), (IDList{"m1"}));
    EXPECT_EQ(before("", [](auto& p) { p.StartAt = 30, p.EndAt = 60; }), (IDList{"m5", "m3"}));

    // Checks the joined columns: the user's name is found through the movement, and a product
    // without an external id gives the empty text.
    std::vector<ListStockMovementsCostsAfterRow> rows =
        q().ListStockMovementsCostsAfter(ctx_, {"local", "", "p1", "", 0, 1000, "", 1});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].UserName, "ana");
    EXPECT_EQ(rows[0].ProductExternalID, "");
}

TEST_F(StockTables, LayerPagesFilterByProductProviderAndOpenness) {
    Layer("l1", "p1", 1000, 1000, 1, std::nullopt, "pv-a");
    Layer("l2", "p1", 1000, 0, 2, std::nullopt, "pv-b");
    Layer("l3", "bulk", 1000, 10, 3, std::nullopt, "pv-a");
    Layer("l4", "p1", 1000, 10, 4);

    auto page = [&](const ListStockLayersPageParams& p) { return RowIDs(q().ListStockLayersPage(ctx_, p)); };
    EXPECT_EQ(page({"local", "", "", "", 0, 10}), (IDList{"l1", "l2", "l3", "l4"}));
    EXPECT_EQ(page({"local", "l1", "", "", 0, 2}), (IDList{"l2", "l3"}));
    EXPECT_EQ(page({"local", "", "p1", "", 0, 10}), (IDList{"l1", "l2", "l4"}));
    // l4 has no provider, so asking for one leaves it out; the empty ProviderID above includes it.
    EXPECT_EQ(page({"local", "", "", "pv-a", 0, 10}), (IDList{"l1", "l3"}));
    // Passes 2, not 1, to show that any value other than 0 asks for open layers. l2, with nothing
    // remaining, is dropped.
    EXPECT_EQ(page({"local", "", "", "", 2, 10}), (IDList{"l1", "l3", "l4"}));
    EXPECT_EQ(page({"other", "", "", "", 0, 10}), IDList{});
    EXPECT_EQ(q().ListStockLayersPage(ctx_, {"local", "l3", "", "", 0, 1}),
              (std::vector<StockLayer>{{"l4", "local", "p1", std::nullopt, std::nullopt, 1000, 10, 4, "L-l4",
                                        std::nullopt, std::nullopt}}));
}

TEST_F(StockTables, ReturnableDrawsOfASaleComeNewestFirst) {
    Move("m1", "p1", "sale", -3000, 10, "s1");
    Move("m2", "bulk", "sale", -1000, 10, "s1");  // another product of the sale
    Move("m3", "p1", "waste", -1000, 10, "s1");   // not a sale movement
    Layer("l1", "p1", 5000, 5000, 1, std::nullopt, "pv-a");
    Draw("d1", "m1", "l1", 1000, 20, "pv-a");
    Draw("d2", "m1", std::nullopt, 1000, 21);
    Draw("d3", "m1", "l1", 500, 21, "pv-a");
    Draw("d4", "m1", "l1", 500, 19);
    // d5 and d6 are the newest draws and would head the list if the product or the movement kind
    // were ignored.
    Draw("d5", "m2", std::nullopt, 1000, 22);
    Draw("d6", "m3", "l1", 1000, 22);
    EXPECT_EQ(q().AddStockDrawReturned(ctx_, {200, "local", "d3"}), 1);  // partly returned
    EXPECT_EQ(q().AddStockDrawReturned(ctx_, {500, "local", "d4"}), 1);  // fully returned

    // Newest first, with equal times by descending id: d3 and d2 at 21, then d1 at 20. d3 offers
    // 500 - 200 = 300, and d4 is gone because all of its 500 was returned. d2 stays although no
    // layer stands behind it.
    EXPECT_EQ(q().ListReturnableSaleDraws(ctx_, {"local", "s1", "p1"}),
              (std::vector<ListReturnableSaleDrawsRow>{
                  {"d3", "l1", "pv-a", 300},
                  {"d2", std::nullopt, std::nullopt, 1000},
                  {"d1", "l1", "pv-a", 1000},
              }));
    EXPECT_TRUE(q().ListReturnableSaleDraws(ctx_, {"local", std::nullopt, "p1"}).empty());
    EXPECT_TRUE(q().ListReturnableSaleDraws(ctx_, {"other", "s1", "p1"}).empty());

    // The search starts from the product's movements, so both tenant and product must remain in
    // the conditions for this index to be used.
    std::string plan = PlanOf([&](const Queries& s) {
        s.ListReturnableSaleDraws(ctx_, {"local", "s1", "p1"});
    });
    EXPECT_NE(plan.find("USING INDEX stock_movements_product (tenant_id=? AND product_id=?)"),
              std::string::npos)
        << plan;
}

TEST_F(StockTables, MovementDrawsShowWhatNoLayerCovered) {
    // A bulk sale of 1200 that found only 1000 in layers.
    Move("m1", "bulk", "sale", -1200, 10, "s1");
    Layer("l1", "bulk", 1000, 0, 1, 9 * kDay);
    Draw("d1", "m1", "l1", 1000, 10);
    Draw("d2", "m1", std::nullopt, 200, 10);
    // 1000 from the layer plus 200 uncovered gives the 1200 sold. The layer's own cost is null
    // here as well, so a null cost alone does not mark an uncovered draw; a null LayerID does.
    EXPECT_EQ(q().ListMovementDraws(ctx_, {"local", "m1"}),
              (std::vector<ListMovementDrawsRow>{{1000, "l1", std::nullopt, 9 * kDay},
                                                 {200, std::nullopt, std::nullopt, std::nullopt}}));
    // The uncovered 200 has no lot to name and is left out, so this list adds up to 1000 and not
    // to 1200.
    EXPECT_EQ(q().ListMovementLotDraws(ctx_, {"local", "m1"}),
              (std::vector<ListMovementLotDrawsRow>{{"L-l1", 9 * kDay, 1000}}));
    EXPECT_TRUE(q().ListMovementDraws(ctx_, {"other", "m1"}).empty());
}

TEST_F(StockTables, ExpiringLotsLeaveOutExhaustedUndatedAndArchived) {
    AddProduct("p-arch", "Archivado", "pv-a");
    EXPECT_EQ(q().SetProductArchived(ctx_, {1, "local", "p-arch"}), 1);
    Layer("l1", "p1", 1000, 1000, 1, 5 * kDay, "pv-b");
    Layer("l2", "bulk", 1000, 1000, 1, 5 * kDay);  // same day: product name orders (Leche < Queso)
    Layer("l0", "p1", 1000, 1000, 1, 5 * kDay);    // same day and product: by id
    Layer("l3", "p1", 1000, 0, 1, 1 * kDay);       // exhausted
    Layer("l4", "p1", 1000, 1000, 1);              // no expiry
    Layer("l5", "p-arch", 1000, 1000, 1, 1 * kDay);
    Layer("l6", "p1", 1000, 1000, 1, 3 * kDay);
    Layer("l7", "p1", 1000, 1000, 1, 6 * kDay);  // after the bound

    std::vector<ListExpiringLotsRow> rows = q().ListExpiringLots(ctx_, {"local", 5 * kDay});
    // Day 3 first, then the three lots of day 5, the bound itself, which is included. Among those,
    // Leche comes before Queso, and l0 before l1 by id.
    EXPECT_EQ(RowIDs(rows), (IDList{"l6", "l0", "l1", "l2"}));
    EXPECT_EQ(rows[2], (ListExpiringLotsRow{"l1", "p1", "Leche", "piece", "pv-b", "Beta", "L-l1", 5 * kDay,
                                            1000, std::nullopt}));
    // No bound compares with nothing and lists no lots; it does not mean "all dated lots".
    EXPECT_TRUE(q().ListExpiringLots(ctx_, {"local", std::nullopt}).empty());

    std::string plan = PlanOf([&](const Queries& s) { s.ListExpiringLots(ctx_, {"local", 1}); });
    // SQLite prints "<?" in a plan for "<=" as well, so this text agrees with the included bound
    // checked above. The lower limit on expires_at keeps undated lots out of the range searched.
    EXPECT_NE(plan.find("USING INDEX stock_layers_expiring (tenant_id=? AND expires_at>? AND expires_at<?)"),
              std::string::npos)
        << plan;
}

TEST_F(StockTables, ALotLedgerShowsItsEntryAndEveryDraw) {
    Move("m-in", "p1", "purchase", 3000, 5);
    Layer("l1", "p1", 3000, 1000, 5, 9 * kDay, "pv-a", "m-in");
    Layer("l-old", "p1", 500, 500, 1);  // written by a backfill: no movement
    Move("m-sale", "p1", "sale", -1500, 10, "s1");
    Move("m-waste", "p1", "waste", -500, 11, "s1");
    // Written before d1 although it happened later, so the expected order cannot come from the
    // order of insertion.
    Draw("d2", "m-waste", "l1", 500, 11);
    Draw("d1", "m-sale", "l1", 1500, 10);
    EXPECT_EQ(q().AddStockDrawReturned(ctx_, {100, "local", "d1"}), 1);

    // The remainder was set by hand to fit the draws: 3000 - 1500 - 500 = 1000. The entry movement
    // gives the id and kind in the last two columns.
    EXPECT_EQ(q().GetLotLedgerHeader(ctx_, {"local", "l1"}),
              (GetLotLedgerHeaderRow{"l1", "p1", "Leche", "piece", "pv-a", "Acme", "L-l1", 9 * kDay, 3000,
                                     1000, std::nullopt, 5, "m-in", "purchase"}));
    // Without an entry movement or a provider the header must still be found, with empty texts in
    // place of the joined values.
    GetLotLedgerHeaderRow old = q().GetLotLedgerHeader(ctx_, {"local", "l-old"});
    EXPECT_EQ(old.EntryMovementID, "");
    EXPECT_EQ(old.EntryKind, "");
    EXPECT_EQ(old.ProviderName, "");
    EXPECT_TRUE(FailsWith([&] { q().GetLotLedgerHeader(ctx_, {"other", "l1"}); }, ErrNotFound));

    // The quantity stays at the 1500 drawn, with the 100 returned beside it and not subtracted.
    // The waste movement names sale s1 too but shows no folio, since that is given for sales.
    EXPECT_EQ(q().ListLotLedgerDraws(ctx_, {"local", "l1"}),
              (std::vector<ListLotLedgerDrawsRow>{{"m-sale", "sale", 1500, 100, 7, 10},
                                                  {"m-waste", "waste", 500, 0, std::nullopt, 11}}));
    EXPECT_TRUE(q().ListLotLedgerDraws(ctx_, {"local", std::nullopt}).empty());
}

TEST_F(StockTables, SaleMovementDrawsCoverAClosedWindowOfListedSales) {
    Exec(
        "INSERT INTO sales (id, tenant_id, user_id, created_at, total_cents, folio) "
        "VALUES ('s2', 'local', 'u1', 1, 0, 8)");
    Move("m1", "p1", "sale", -1000, 100, "s2");
    Move("m2", "bulk", "sale", -1000, 200, "s1");  // exactly at the end: kept
    Move("m3", "p1", "sale", -1000, 201, "s1");    // after the end
    Move("m4", "p1", "void", 1000, 150, "s1");     // not a sale movement
    Move("m5", "p1", "sale", -1000, 150, "s1");
    Layer("l1", "p1", 5000, 5000, 1);
    // The provider shown later is the one stored on the draw: the layer l1 was created without
    // any. d2 is also written before d1 to test the sorting.
    Draw("d2", "m5", "l1", 600, 150, "pv-a");
    Draw("d1", "m5", std::nullopt, 400, 150);
    EXPECT_EQ(q().AddStockDrawReturned(ctx_, {100, "local", "d2"}), 1);

    // Ordered by sale, then movement, then draw, whatever the order of the ids passed in. m5
    // yields two rows, d1 with 400 before d2 with 600, while m2 and m1 have no draws and yield one
    // row each with null draw columns. m1 at 100 and m2 at 200 sit on the two included ends; the
    // null id adds nothing.
    EXPECT_EQ(q().ListSaleMovementDraws(ctx_, {"local", 100, 200, {"s2", "s1", std::nullopt}}),
              (std::vector<ListSaleMovementDrawsRow>{
                  {"m2", "s1", "bulk", std::nullopt, std::nullopt, std::nullopt},
                  {"m5", "s1", "p1", std::nullopt, 400, 0},
                  {"m5", "s1", "p1", "pv-a", 600, 100},
                  {"m1", "s2", "p1", std::nullopt, std::nullopt, std::nullopt},
              }));
    // An empty list means no sales, not every sale, even with a window that covers all the
    // movements.
    EXPECT_TRUE(q().ListSaleMovementDraws(ctx_, {"local", 0, 1000, {}}).empty());
    EXPECT_TRUE(q().ListSaleMovementDraws(ctx_, {"other", 0, 1000, {"s1"}}).empty());
}

TEST_F(StockTables, SaleMovementDrawsRunInBatchesOfAtMostFiveHundredSales) {
    std::vector<NullString> ids;
    for (int i = 0; i < 1001; ++i) {
        char id[16];
        // Padding to four digits makes byte order agree with numeric order, from s0000 to s1000.
        // The longest id takes five characters and the terminator, well within the buffer.
        std::snprintf(id, sizeof id, "s%04d", i);
        ids.emplace_back(id);
    }
    // Added last although it sorts before s1000, so the ids have to be sorted before they are
    // split. There are now 1002 of them, which takes batches of 500, 500 and 2.
    ids.emplace_back("s1");
    // In byte order: s0000 ... s0999, s1, s1000; three batches, rows still in sale id order.
    Move("m1", "p1", "sale", -1, 10, "s1000");
    Move("m2", "p1", "sale", -1, 10, "s0999");
    Move("m3", "p1", "sale", -1, 10, "s1");

    std::vector<ListSaleMovementDrawsRow> rows;
    // Collects the statements that run inside the callback. The rows are assigned to the outer
    // variable so that the same run can be checked for both its batches and its results.
    std::vector<std::string> texts = SQLOf([&](const Queries& s) {
        rows = s.ListSaleMovementDraws(ctx_, {"local", 0, 100, ids});
    });
    EXPECT_EQ(texts.size(), 3u);
    IDList sales;
    for (const auto& r : rows) sales.push_back(r.SaleID);
    // s0999 closes the second batch, and s1 and s1000 form the third. Joining the batches in turn
    // therefore gives the overall order without sorting the rows again.
    EXPECT_EQ(sales, (IDList{"s0999", "s1", "s1000"}));
}

}  // namespace
}  // namespace qv::store::sqlite::db

/*
 * Tests kits against a real store: what a kit derives from its components, what an update keeps or
 * resets, and that a refused write leaves no trace. The fixture's two products are chosen so that
 * the derived figures can be worked out by hand. Quantities and stock are in thousandths and money
 * is in cents. Most tests write through the repository and read back through it, and some also
 * query the tables to see what was really stored.
 */
#include "store/sqlite/kits.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/errors.hpp"
#include "store/sqlite/catalog_repo_test_util.hpp"
#include "store/sqlite/custom_fields.hpp"
#include "store/sqlite/providers.hpp"

namespace qv::store::sqlite {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using testing::Lines;

// "Arroz" (pieces: stock 5, cost 10.00, price 15.00) and "Bolsa de frijol"
// (kilograms: stock 1.2, cost 3.33, price 8.00).
class KitRepoTest : public testing::CatalogRepoTest {
protected:
    void SetUp() override {
        // The base fixture comes first: the products below need its store.
        CatalogRepoTest::SetUp();
        a_ = Product("Arroz");
        b_ = Product("Bolsa de frijol", "kg");
        SetStock(a_, 5000, 0, 1000);
        SetStock(b_, 1200, 0, 333);
        // Prices are set directly in SQL, apart from the stock and cost set above.
        Exec("UPDATE products SET price_cents = 1500 WHERE id = ?", {a_});
        Exec("UPDATE products SET price_cents = 800 WHERE id = ?", {b_});
    }

    // A fresh repository for each call, on the fixture's own clock, so a kit's creation time can
    // be compared with that clock.
    kitRepo kits() { return kitRepo(*store_, clock_); }

    static ProductRecord KitRecord(const std::string& name, const std::string& mode = "") {
        ProductRecord r = Record(name);
        r.KitMode = mode;
        r.Unit = "kg";  // kits are always sold by the piece
        // Like the unit, this must not reach the stored kit: the tests expect a minimum of 0.
        r.MinStockMilli = 4000;
        r.PriceCents = 3000;
        return r;
    }

    // Two of Arroz and half a kilogram of Bolsa de frijol, listed in that order reversed.
    std::vector<KitComponentRecord> Recipe() const { return {{b_, 500}, {a_, 2000}}; }

    std::string a_;
    std::string b_;
};

TEST_F(KitRepoTest, VirtualKitIsWhatItsComponentsAllow) {
    const std::string id = kits().Create(ctx_, KitRecord("Despensa"), Recipe());
    domain::Kit k = kits().Get(ctx_, id);

    EXPECT_EQ(k.Id, id);
    EXPECT_EQ(k.Kind, "kit");
    EXPECT_EQ(k.Mode, "virtual");
    EXPECT_EQ(k.Unit, "piece");
    EXPECT_EQ(k.CreatedAt, clock_.Now());
    EXPECT_EQ(k.PriceCents, 3000);
    EXPECT_EQ(k.Provider.Id, "prov-a");
    ASSERT_EQ(k.Components.size(), 2u);
    EXPECT_EQ(k.Components[0].ComponentId, a_);  // by name
    EXPECT_EQ(k.Components[0].QuantityMilli, 2000);
    EXPECT_EQ(k.Components[0].StockMilli, 5000);
    EXPECT_EQ(k.Components[0].CostCents, 1000);
    EXPECT_EQ(k.Components[0].PriceCents, 1500);
    EXPECT_EQ(k.Components[1].Name, "Bolsa de frijol");
    EXPECT_EQ(k.Components[1].Unit, "kg");
    // Both allow two kits: the first in name order limits.
    EXPECT_EQ(k.AssemblableMilli, 2000);
    // Arroz allows 5000 / 2000 = 2.5 kits and the beans 1200 / 500 = 2.4. Only whole kits count,
    // so both give 2, or 2000 in thousandths.
    EXPECT_EQ(k.LimitingComponentId, a_);
    // 2 x 1000 plus 0.5 x 333 is 2166.5 cents, rounded up to 2167.
    EXPECT_EQ(k.RecipeCostCents, 2167);
    // 2 x 1500 plus 0.5 x 800. It is only a suggestion: the kit's own price stays 3000.
    EXPECT_EQ(k.SuggestedPriceCents, 3400);
    // A virtual kit holds no stock, so what is available is what can be assembled, and its cost is
    // that of the recipe.
    EXPECT_EQ(k.StockMilli, 0);
    EXPECT_EQ(k.AvailableMilli, 2000);
    EXPECT_EQ(k.CostCents, 2167);
    EXPECT_TRUE(k.Fields.empty());
    EXPECT_TRUE(k.Providers.empty());

    // Stored as a kit: by the piece, no minimum, no stock and no cost of its own.
    EXPECT_EQ(
        Rows("SELECT kind, unit, kit_mode, stock_milli, min_stock_milli, cost_cents IS NULL FROM products "
             "WHERE id = ?",
             {id}),
        Lines{"kit|piece|virtual|0|0|1"});
}

TEST_F(KitRepoTest, ComponentsWithoutStockOrCostShowInTheKit) {
    const std::string id = kits().Create(ctx_, KitRecord("Despensa"), Recipe());
    // Negative stock must count as no kits, not as a negative number of them.
    SetStock(b_, -300, 0, std::nullopt);
    domain::Kit k = kits().Get(ctx_, id);
    EXPECT_EQ(k.AssemblableMilli, 0);
    EXPECT_EQ(k.LimitingComponentId, b_);
    // One component without a cost leaves the whole cost unknown. A partial sum of 2000 would pass
    // for the real one.
    EXPECT_FALSE(k.RecipeCostCents.has_value());
    EXPECT_FALSE(k.CostCents.has_value());

    // The beans now suffice for 10 kits and Arroz still has stock for 2, so only the archiving can
    // bring the result down to 0.
    SetStock(b_, 5000, 0, 333);
    Exec("UPDATE products SET archived_at = 1 WHERE id = ?", {a_});
    k = kits().Get(ctx_, id);
    EXPECT_TRUE(k.Components[0].Archived);
    EXPECT_EQ(k.AssemblableMilli, 0);
    EXPECT_EQ(k.LimitingComponentId, a_);
}

TEST_F(KitRepoTest, StockedKitReportsItsOwnStockAndCost) {
    const std::string id = kits().Create(ctx_, KitRecord("Despensa", "stocked"), Recipe());
    // Create takes no stock or cost, so the kit's own are set afterwards. Both differ from the
    // recipe's figures, which shows which source each field uses.
    SetStock(id, 3000, 0, 2100);
    domain::Kit k = kits().Get(ctx_, id);
    EXPECT_EQ(k.Mode, "stocked");
    EXPECT_EQ(k.StockMilli, 3000);
    EXPECT_EQ(k.AvailableMilli, 3000);
    EXPECT_EQ(k.CostCents, 2100);
    // The recipe's figures are still reported beside the kit's own: 2 more could be assembled, at
    // 2167 each.
    EXPECT_EQ(k.AssemblableMilli, 2000);
    EXPECT_EQ(k.RecipeCostCents, 2167);
}

TEST_F(KitRepoTest, GetCarriesCustomValuesAndProviders) {
    const std::string id = kits().Create(ctx_, KitRecord("Despensa"), Recipe());
    const std::string field =
        customFieldRepo(*store_).Create(ctx_, {"product", "marca", "Marca", "text", {}, ""}, 0);
    store_->WithTx(ctx_, [&](store::Store& tx) {
        tx.CustomFields()->SetValues(ctx_, "product", id, {{field, "Propia"}});
    });
    // prov-b is passed on its own ahead of the list, and is expected first although the list has
    // it second.
    productProviderRepo(*store_).SetProviders(ctx_, id, "prov-b", {"prov-a", "prov-b"}, 1);

    domain::Kit k = kits().Get(ctx_, id);
    ASSERT_EQ(k.Fields.size(), 1u);
    EXPECT_EQ(k.Fields[0].Value, "Propia");
    ASSERT_EQ(k.Providers.size(), 2u);
    EXPECT_EQ(k.Providers[0].Id, "prov-b");
    EXPECT_EQ(k.Providers[1].Id, "prov-a");
}

TEST_F(KitRepoTest, UpdateRewritesFieldsModeAndRecipe) {
    const std::string id = kits().Create(ctx_, KitRecord("Despensa", "stocked"), Recipe());
    // Stock, minimum and cost all start nonzero, so the check after the update can tell what was
    // kept from what was reset.
    SetStock(id, 3000, 2000, 2100);
    Exec("UPDATE products SET target_stock_milli = 9000 WHERE id = ?", {id});

    ProductRecord r = KitRecord("Despensa chica");
    r.ExternalId = "k-7";
    r.IdProvider = "prov-b";
    kits().Update(ctx_, id, r, {{a_, 1000}});
    // An empty mode keeps the stored one; stock and cost stay, minimum and target go to 0.
    EXPECT_EQ(
        Rows("SELECT name, kit_mode, unit, stock_milli, cost_cents, min_stock_milli, target_stock_milli, "
             "external_id, provider_id FROM products WHERE id = ?",
             {id}),
        Lines{"Despensa chica|stocked|piece|3000|2100|0|0|k-7|prov-b"});
    // The beans' row is gone and the Arroz quantity went from 2000 to 1000: the recipe was
    // replaced, not merged.
    EXPECT_EQ(Rows("SELECT component_id, quantity_milli FROM kit_components WHERE kit_id = ?", {id}),
              Lines{a_ + "|1000"});

    r.KitMode = "virtual";
    kits().Update(ctx_, id, r, {});
    domain::Kit k = kits().Get(ctx_, id);
    EXPECT_EQ(k.Mode, "virtual");
    EXPECT_TRUE(k.Components.empty());
    // With no components nothing limits the kit, yet the result is 0 and not an unbounded number.
    EXPECT_EQ(k.AssemblableMilli, 0);
    EXPECT_EQ(k.LimitingComponentId, "");

    // An ordinary product is as unknown to this repository as an id that does not exist.
    EXPECT_TRUE(FailsWith([&] { kits().Update(ctx_, a_, r, {}); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { kits().Get(ctx_, a_); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { kits().Update(ctx_, "nope", r, {}); }, ErrNotFound));
}

TEST_F(KitRepoTest, AFailedWriteLeavesNothingOfIt) {
    const int64_t before = Int("SELECT COUNT(*) FROM products");
    EXPECT_TRUE(FailsWith(
        [&] {
            // The first component is valid, so the kit and one recipe row are already written when
            // the second fails.
            kits().Create(ctx_, KitRecord("K"), {{a_, 1000}, {"missing", 1000}});
        },
        ErrForeignKeyViolation));
    EXPECT_TRUE(FailsWith(
        [&] {
            // A component listed twice is refused. Its quantities are neither added up nor
            // overwritten.
            kits().Create(ctx_, KitRecord("K"), {{a_, 1000}, {a_, 2000}});
        },
        ErrConflict));
    // A component with quantity 0 is refused as well.
    EXPECT_TRUE(FailsUnmapped([&] { kits().Create(ctx_, KitRecord("K"), {{a_, 0}}); }));
    EXPECT_EQ(Int("SELECT COUNT(*) FROM products"), before);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM kit_components"), 0);

    const std::string id = kits().Create(ctx_, KitRecord("K"), Recipe());
    // A kit cannot contain itself. The new name is written and the old recipe deleted before the
    // insert fails, so finding the old name and both components proves the rollback.
    EXPECT_TRUE(FailsUnmapped([&] { kits().Update(ctx_, id, KitRecord("Otro"), {{id, 1000}}); }));
    EXPECT_EQ(kits().Get(ctx_, id).Name, "K");
    EXPECT_EQ(kits().Get(ctx_, id).Components.size(), 2u);
}

TEST_F(KitRepoTest, ListsLeaveArchivedKitsOutUnlessAsked) {
    // Created out of name order, so the order of the lists cannot come from insertion.
    const std::string b = kits().Create(ctx_, KitRecord("B kit"), Recipe());
    const std::string a = kits().Create(ctx_, KitRecord("A kit", "stocked"), {{a_, 1000}});
    const std::string z = kits().Create(ctx_, KitRecord("Z kit"), {});
    Exec("UPDATE products SET archived_at = 1 WHERE id = ?", {z});
    SetStock(a, 0);

    std::vector<domain::Kit> list = kits().List(ctx_, false);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Id, a);
    EXPECT_EQ(list[1].Id, b);
    EXPECT_EQ(list[1].AvailableMilli, 2000);
    EXPECT_EQ(kits().List(ctx_, true).size(), 3u);

    std::vector<domain::Product> products = kits().ListProducts(ctx_, true);
    ASSERT_EQ(products.size(), 3u);
    EXPECT_EQ(products[0].Kind, "kit");
    // "A kit" is stocked and its stock was set to 0.
    EXPECT_EQ(products[0].StockStatus, "out");
    EXPECT_TRUE(products[0].Presentations.empty());
    EXPECT_EQ(Names(products), (Lines{"A kit", "B kit", "Z kit"}));
    EXPECT_EQ(kits().ListProducts(ctx_, false).size(), 2u);
}

}  // namespace
}  // namespace qv::store::sqlite

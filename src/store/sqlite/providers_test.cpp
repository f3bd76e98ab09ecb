/*
 * Exercises the provider and product-link repositories against a real store and checks both what
 * they return and what they leave in the tables. Each test sets up products, providers and stock
 * through the fixture, calls a repository, then compares the raw link rows or the returned lists.
 * Refused writes are checked twice: by the store error they raise, and by the rows staying as they
 * were.
 */
#include "store/sqlite/providers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "store/errors.hpp"
#include "store/sqlite/catalog_repo_test_util.hpp"

namespace qv::store::sqlite {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using testing::Lines;

class ProviderRepoTest : public testing::CatalogRepoTest {
protected:
    // Built anew for each call. The repository holds only a pointer to the store and a reference
    // to the clock, so whatever a later call sees has come from the database.
    providerRepo providers() { return providerRepo(*store_, clock_); }
    productProviderRepo links() { return productProviderRepo(*store_); }

    static domain::NewProvider NewProvider(const std::string& name, const std::string& rfc = "") {
        domain::NewProvider p;
        p.Name = name;
        p.Phone = "555";
        p.Email = "ventas@example.com";
        p.Rfc = rfc;
        p.LegalName = name + " SA";
        p.Note = "nota";
        p.CreditDays = 30;
        return p;
    }

    // The product's links as "provider|primary|cost|created" by provider id.
    Lines Links(const std::string& product) const {
        // COALESCE gives a missing cost the text 'null', so an unset cost can't be taken for a
        // cost of 0.
        return Rows(
            "SELECT provider_id, is_primary, COALESCE(cost_cents, 'null'), created_at FROM product_providers "
            "WHERE product_id = ? ORDER BY provider_id",
            {product});
    }
};

TEST_F(ProviderRepoTest, ProvidersAreCreatedListedByNameUpdatedAndDeleted) {
    const std::string id = providers().Create(ctx_, NewProvider("Abarrotes"));
    EXPECT_EQ(Rows("SELECT created_at FROM providers WHERE id = ?", {id}),
              Lines{std::to_string(clock_.Now())});

    std::vector<domain::Provider> list = providers().List(ctx_);
    // The new provider joins two that are already there, and its name sorts ahead of "Proveedor
    // A", so it comes first.
    ASSERT_EQ(list.size(), 3u);
    const domain::Provider& p = list[0];
    EXPECT_EQ(p.Id, id);
    EXPECT_EQ(p.Name, "Abarrotes");
    EXPECT_EQ(p.Phone, "555");
    EXPECT_EQ(p.Email, "ventas@example.com");
    EXPECT_EQ(p.LegalName, "Abarrotes SA");
    EXPECT_EQ(p.Note, "nota");
    EXPECT_EQ(p.CreditDays, 30);
    EXPECT_FALSE(p.Fields.has_value());
    EXPECT_EQ(list[1].Name, "Proveedor A");

    // A copy, because `p` refers into `list`. The new name moves the provider from first place to
    // last, which is why it is read back with back().
    domain::Provider changed = p;
    changed.Name = "Zeta";
    changed.Rfc = "ABC010101AB1";
    changed.CreditDays = 0;
    providers().Update(ctx_, changed);
    EXPECT_EQ(providers().List(ctx_).back().Name, "Zeta");
    EXPECT_EQ(providers().List(ctx_).back().Rfc, "ABC010101AB1");

    // The same values under an unknown id: an update that matches no row is an error, as is the
    // second delete below.
    changed.Id = "nope";
    EXPECT_TRUE(FailsWith([&] { providers().Update(ctx_, changed); }, ErrNotFound));
    providers().Delete(ctx_, id);
    EXPECT_TRUE(FailsWith([&] { providers().Delete(ctx_, id); }, ErrNotFound));
    // This tenant still has its other providers, so an empty list shows that List filters by the
    // store's tenant.
    EXPECT_TRUE(store_->ForTenant("other")->Providers()->List(ctx_).empty());
}

TEST_F(ProviderRepoTest, TaxIdsAreUniqueExceptEmptyAndGeneric) {
    providers().Create(ctx_, NewProvider("Uno", "ABC010101AB1"));
    EXPECT_TRUE(
        FailsWith([&] { providers().Create(ctx_, NewProvider("Dos", "ABC010101AB1")); }, ErrConflict));
    // Two providers may carry this generic tax id, and one without a tax id is accepted as well.
    providers().Create(ctx_, NewProvider("Tres", "XAXX010101000"));
    providers().Create(ctx_, NewProvider("Cuatro", "XAXX010101000"));
    providers().Create(ctx_, NewProvider("Cinco"));
    // 366 credit days are refused, whereas 30 and 0 pass in the test above. The provider has no
    // tax id, so the refusal isn't about a duplicate, and the error matches none of the store's
    // own.
    domain::NewProvider late = NewProvider("Seis");
    late.CreditDays = 366;
    EXPECT_TRUE(FailsUnmapped([&] { providers().Create(ctx_, late); }));
}

TEST_F(ProviderRepoTest, ProvidersInUseCannotBeDeleted) {
    Product("Café", "piece", "prov-a");
    EXPECT_TRUE(FailsWith([&] { providers().Delete(ctx_, "prov-a"); }, ErrForeignKeyViolation));
    const std::string p = Product("Té", "piece", "prov-b");
    // Plain SQL changes this one column and nothing else, so the product no longer holds prov-b
    // through it.
    Exec("UPDATE products SET provider_id = 'prov-a' WHERE id = ?", {p});
    // prov-b is no primary provider now, but a stock layer names it.
    Move(p, 1000, "prov-b", 10);
    EXPECT_TRUE(FailsWith([&] { providers().Delete(ctx_, "prov-b"); }, ErrForeignKeyViolation));
}

TEST_F(ProviderRepoTest, SetProvidersReplacesLinksAndKeepsCostsOfThoseThatStay) {
    AddProvider("prov-c", "Proveedor C");
    const std::string p = Product("Café");
    links().SetProviders(ctx_, p, "prov-a", {"prov-a", "prov-c"}, 10);
    links().SetCosts(ctx_, p, {{"prov-a", 700}, {"prov-c", 650}});

    // prov-a stays: it keeps its cost of 700, loses the primary flag and takes the new time 20.
    // prov-b is new and has no cost, prov-c is dropped, and the repeated prov-a counts once.
    links().SetProviders(ctx_, p, "prov-b", {"prov-a", "prov-b", "prov-a"}, 20);
    EXPECT_EQ(Links(p), (Lines{"prov-a|0|700|20", "prov-b|1|null|20"}));

    // A failing replacement leaves the old links as they were.
    const Lines before = Links(p);
    // This provider does exist, but under another tenant, so a check on the id alone would let it
    // through.
    AddProvider("foreign", "Ajeno", "other");
    // Each case breaks one condition, and all of them raise the same error. The name is printed
    // when a case fails, to tell which one it was.
    struct Case {
        const char* name;
        std::string primary;
        std::vector<std::string> ids;
    } cases[] = {
        {"primary not listed", "prov-c", {"prov-a", "prov-b"}},
        {"no primary", "", {"prov-a"}},
        {"missing provider", "prov-a", {"prov-a", "missing"}},
        {"provider of another tenant", "prov-a", {"prov-a", "foreign"}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(
            FailsWith([&] { links().SetProviders(ctx_, p, c.primary, c.ids, 30); }, ErrForeignKeyViolation))
            << c.name;
        // The attempts use time 30, so even a link rewritten with the same provider and flag would
        // show up here.
        EXPECT_EQ(Links(p), before) << c.name;
    }
    EXPECT_TRUE(FailsWith([&] { links().SetProviders(ctx_, "missing", "prov-a", {"prov-a"}, 30); },
                          ErrForeignKeyViolation));

    // Inside the caller's transaction a failure undoes only the replacement.
    store_->WithTx(ctx_, [&](store::Store& tx) {
        // A write made before the failing call, in the same transaction. It has to survive, so
        // undoing the whole transaction would be wrong.
        tx.Products()->SetArchived(ctx_, p, 5);
        EXPECT_TRUE(FailsWith(
            [&] {
                // The error is caught inside the body, so the body returns normally and the outer
                // transaction commits.
                tx.ProductProviders()->SetProviders(ctx_, p, "prov-a", {"prov-a", "missing"}, 40);
            },
            ErrForeignKeyViolation));
    });
    EXPECT_EQ(Links(p), before);
    EXPECT_EQ(Int("SELECT archived_at FROM products WHERE id = ?", {p}), 5);
}

TEST_F(ProviderRepoTest, SetCostsChangesListedLinksOrNothing) {
    const std::string p = Product("Café");
    links().SetProviders(ctx_, p, "prov-a", {"prov-a", "prov-b"}, 10);
    // An empty map is accepted and changes nothing.
    links().SetCosts(ctx_, p, {});
    links().SetCosts(ctx_, p, {{"prov-b", 300}});
    EXPECT_EQ(Links(p), (Lines{"prov-a|1|null|10", "prov-b|0|300|10"}));

    AddProvider("prov-c", "Proveedor C");
    EXPECT_TRUE(FailsWith(
        [&] {
            // prov-c exists but isn't linked to the product. The map is ordered by key, so prov-a
            // and prov-b come before it; costs of 1 or 2 left behind would mean a partial write.
            links().SetCosts(ctx_, p, {{"prov-a", 1}, {"prov-b", 2}, {"prov-c", 3}});
        },
        ErrForeignKeyViolation));
    EXPECT_EQ(Links(p), (Lines{"prov-a|1|null|10", "prov-b|0|300|10"}));
}

TEST_F(ProviderRepoTest, LinkAddsAMissingLinkAndLeavesAnExistingOne) {
    const std::string p = Product("Café");
    links().SetProviders(ctx_, p, "prov-a", {"prov-a"}, 10);
    links().SetCosts(ctx_, p, {{"prov-a", 500}});

    // The link exists already, so its cost of 500, its primary flag and its time 10 stay; a 99 in
    // the row would mean it was overwritten.
    links().Link(ctx_, p, "prov-a", 99);
    links().Link(ctx_, p, "prov-b", 20);
    EXPECT_EQ(Links(p), (Lines{"prov-a|1|500|10", "prov-b|0|null|20"}));

    AddProvider("foreign", "Ajeno", "other");
    EXPECT_TRUE(FailsWith([&] { links().Link(ctx_, "missing", "prov-a", 1); }, ErrForeignKeyViolation));
    EXPECT_TRUE(FailsWith([&] { links().Link(ctx_, p, "missing", 1); }, ErrForeignKeyViolation));
    EXPECT_TRUE(FailsWith([&] { links().Link(ctx_, p, "foreign", 1); }, ErrForeignKeyViolation));
    EXPECT_EQ(Links(p).size(), 2u);
}

TEST_F(ProviderRepoTest, ListByProductsGivesPrimaryFirstThenByNameAcrossBatches) {
    // The name sorts first although the id sorts last, so ordering by name and ordering by id give
    // different results.
    AddProvider("prov-c", "Aaa proveedor");
    const std::string p = Product("Café");
    const std::string q = Product("Té");
    const std::string unlinked = Product("Sal");
    // Among the three names the primary's sorts last, so only its flag can put it first.
    links().SetProviders(ctx_, p, "prov-b", {"prov-a", "prov-b", "prov-c"}, 10);
    links().SetCosts(ctx_, p, {{"prov-a", 700}});
    links().SetProviders(ctx_, q, "prov-a", {"prov-a"}, 10);

    // 1,200 ids take three statements; unknown and repeated ids change nothing.
    std::vector<std::string> ids;
    for (int i = 0; i < 1200; ++i) ids.push_back("zz-" + std::to_string(i));
    ids[3] = q;
    // `p` is listed again at the last position, which falls in a later statement. Its links must
    // not be added to the result a second time.
    ids[700] = p;
    ids[1100] = unlinked;
    ids[1199] = p;
    std::map<std::string, std::vector<domain::ProviderRef>> got = links().ListByProducts(ctx_, ids);
    // Only `p` and `q` get an entry: an id without links is absent from the map, not present with
    // an empty list. The size is checked before got[p], since operator[] would add a missing key.
    ASSERT_EQ(got.size(), 2u);
    std::vector<std::string> ofP;
    for (const domain::ProviderRef& r : got[p]) {
        ofP.push_back(r.Id + "|" + r.Name + "|" + (r.CostCents ? std::to_string(*r.CostCents) : "-"));
    }
    EXPECT_EQ(ofP, (Lines{"prov-b|Proveedor B|-", "prov-c|Aaa proveedor|-", "prov-a|Proveedor A|700"}));
    ASSERT_EQ(got[q].size(), 1u);
    EXPECT_EQ(got[q][0].Id, "prov-a");
    EXPECT_TRUE(links().ListByProducts(ctx_, {}).empty());
}

TEST_F(ProviderRepoTest, StockByProviderFollowsLayersAfterTheLinkIsGone) {
    const std::string p = Product("Café");
    const std::string kit = Product("Otro");
    links().SetProviders(ctx_, p, "prov-a", {"prov-a", "prov-b"}, 10);
    // Two layers from different providers, 3000 and 2000, make up the product's stock of 5000.
    Move(p, 3000, "prov-b", 100);
    Move(p, 2000, "prov-a", 100);
    links().SetProviders(ctx_, kit, "prov-b", {"prov-b"}, 10);

    auto stock = [&] {
        Lines out;
        for (const domain::ProductProviderStock& s : links().ListStock(ctx_, p)) {
            out.push_back(s.ProviderId + "|" + s.ProviderName + "|" + (s.IsPrimary ? "1" : "0") + "|" +
                          std::to_string(s.RemainingMilli));
        }
        return out;
    };
    EXPECT_EQ(stock(), (Lines{"prov-a|Proveedor A|1|2000", "prov-b|Proveedor B|0|3000"}));

    std::vector<domain::ProviderProduct> ofB = links().ListProducts(ctx_, "prov-b");
    ASSERT_EQ(ofB.size(), 2u);
    EXPECT_EQ(ofB[0].Name, "Café");
    // The product's whole stock, 3000 + 2000, while ProviderStockMilli below counts only the
    // layers that came from prov-b.
    EXPECT_EQ(ofB[0].StockMilli, 5000);
    EXPECT_FALSE(ofB[0].IsPrimary);
    EXPECT_EQ(ofB[0].ProviderStockMilli, 3000);
    EXPECT_EQ(ofB[1].Name, "Otro");
    EXPECT_TRUE(ofB[1].IsPrimary);
    // A link without any layer still gives a row, with 0 stock.
    EXPECT_EQ(ofB[1].ProviderStockMilli, 0);

    // Unlinked, prov-b is still listed while its layers hold stock.
    links().SetProviders(ctx_, p, "prov-a", {"prov-a"}, 20);
    EXPECT_EQ(stock(), (Lines{"prov-a|Proveedor A|1|2000", "prov-b|Proveedor B|0|3000"}));
    // Taking out all 5000 empties both layers. prov-a stays listed with 0 because it is linked;
    // prov-b has neither link nor stock left and disappears.
    Move(p, -5000);
    EXPECT_EQ(stock(), (Lines{"prov-a|Proveedor A|1|0"}));
}

}  // namespace
}  // namespace qv::store::sqlite

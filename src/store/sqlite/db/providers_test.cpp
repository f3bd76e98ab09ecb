/*
 * Exercises the provider statements against a catalog database that the fixture fills with three
 * providers, two products and three links. Each test starts from those rows, adds what it needs
 * through the query methods or helpers, then checks row counts, errors and listed rows. Many cases
 * repeat a call with tenant "other" to show that it neither sees nor changes the rows of "local".
 * Parameter structs are filled by position, so their field order matters when reading the calls.
 */
#include "store/sqlite/db/providers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "store/sqlite/db/catalog_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::CatalogDBTest;
using testing::FailsUnmapped;
using testing::FailsWith;
using testing::IDList;

// Providers Acme and Beta of tenant "local"; p1 bought from Beta (primary,
// cost 120) and Acme (no cost); p2 from Acme only.
class ProvidersTables : public CatalogDBTest {
protected:
    // The base set-up has to run before any row is added. Links come last because
    // InsertProductProvider selects from both products and providers and would write 0 rows if
    // either were absent.
    void SetUp() override {
        CatalogDBTest::SetUp();
        AddProvider("pv-b", "Beta");
        AddProvider("pv-a", "Acme");
        // Zeta starts without a product or link, so tests can freely change, delete or link it.
        AddProvider("pv-z", "Zeta");
        AddProduct("p1", "Uno", "pv-b");
        AddProduct("p2", "Dos", "pv-a", 1, "kg");
        // AddProduct leaves no link behind: the insert returns 1 here, where an existing link
        // would raise a conflict. ASSERT stops the set-up at once, since later checks depend on
        // these links.
        ASSERT_EQ(q().InsertProductProvider(ctx_, {true, 1, 120, "local", "p1", "pv-b"}), 1);
        ASSERT_EQ(q().InsertProductProvider(ctx_, {false, 1, std::nullopt, "local", "p1", "pv-a"}), 1);
        ASSERT_EQ(q().InsertProductProvider(ctx_, {true, 1, std::nullopt, "local", "p2", "pv-a"}), 1);
    }

    // The received quantity precedes what is left of it; remaining 0 makes an exhausted layer. The
    // provider may be empty, for stock that belongs to no provider.
    void AddLayer(const std::string& id, const std::string& product, NullString provider, int64_t qty,
                  int64_t remaining) const {
        q().CreateStockLayer(ctx_, {id, "local", product, std::move(provider), std::nullopt, qty, remaining,
                                    1, "", std::nullopt, std::nullopt});
    }

    // Keeps the order of the query, so comparing the result also checks the sorting.
    IDList ProviderNames(const std::string& tenant) const {
        IDList out;
        for (const Provider& v : q().ListProviders(ctx_, tenant)) out.push_back(v.Name);
        return out;
    }
};

TEST_F(ProvidersTables, ProvidersAreListedByNameAndChangedWithinTheTenant) {
    EXPECT_EQ(ProviderNames("local"), (IDList{"Acme", "Beta", "Zeta"}));
    // Right id, wrong tenant: no row is changed. The same values under "local" then update one.
    EXPECT_EQ(q().UpdateProvider(ctx_, {"Zeta SA", "Zeta SA de CV", "1", "z@x.mx", "ZET010101AB1", "n", 30,
                                        "other", "pv-z"}),
              0);
    EXPECT_EQ(q().UpdateProvider(ctx_, {"Zeta SA", "Zeta SA de CV", "1", "z@x.mx", "ZET010101AB1", "n", 30,
                                        "local", "pv-z"}),
              1);
    // The renamed provider is still last by name, so back() finds it. The creation time is still
    // 1, as the update leaves it alone.
    EXPECT_EQ(q().ListProviders(ctx_, "local").back(), (Provider{"pv-z", "local", "Zeta SA", "1", 1, "z@x.mx",
                                                                 "ZET010101AB1", "n", "Zeta SA de CV", 30}));
    // 366 credit days are refused although 30 passed above. The exact limit between the two is not
    // pinned here.
    EXPECT_TRUE(FailsUnmapped([&] {
        q().UpdateProvider(ctx_, {"Z", "", "", "", "", "", 366, "local", "pv-z"});
    }));
    EXPECT_EQ(q().DeleteProvider(ctx_, {"other", "pv-z"}), 0);
    EXPECT_EQ(q().DeleteProvider(ctx_, {"local", "pv-z"}), 1);
    // Deleting again is not an error, it just matches nothing.
    EXPECT_EQ(q().DeleteProvider(ctx_, {"local", "pv-z"}), 0);
}

TEST_F(ProvidersTables, RfcIsUniquePerTenantExceptEmptyAndGeneric) {
    // Two providers of one tenant may share this generic RFC, as they may share an empty one.
    AddProvider("g1", "Informal 1", "local", "XAXX010101000");
    AddProvider("g2", "Informal 2", "local", "XAXX010101000");
    AddProvider("e1", "Sin RFC", "local", "");
    AddProvider("r1", "Real", "local", "REA010101AB1");
    // The same RFC is accepted under another tenant; only the repeat within "local" below
    // conflicts.
    AddProvider("r-o", "Real", "other", "REA010101AB1");
    EXPECT_TRUE(FailsWith([&] { AddProvider("r2", "Copia", "local", "REA010101AB1"); }, ErrConflict));
}

TEST_F(ProvidersTables, DeletingAProviderIsRefusedWhileItIsPrimaryOrHoldsLayers) {
    // pv-b is the primary provider of p1, which blocks the delete even though it holds no layers.
    EXPECT_TRUE(FailsWith([&] { q().DeleteProvider(ctx_, {"local", "pv-b"}); }, ErrForeignKeyViolation));
    // The layer has nothing remaining, yet it still refers to pv-z and so blocks the delete.
    AddLayer("l1", "p1", "pv-z", 1000, 0);
    EXPECT_TRUE(FailsWith([&] { q().DeleteProvider(ctx_, {"local", "pv-z"}); }, ErrForeignKeyViolation));

    // Acme is p2's primary provider; once p2 is gone its link to p1 goes with it.
    EXPECT_EQ(q().DeleteProduct(ctx_, {"local", "p2"}), 1);
    // pv-a still has its secondary link to p1 at this point, and that does not stop the delete.
    // The cost list below then holds pv-b alone.
    EXPECT_EQ(q().DeleteProvider(ctx_, {"local", "pv-a"}), 1);
    EXPECT_EQ(q().ListProductProviderCosts(ctx_, {"local", "p1"}),
              (std::vector<ListProductProviderCostsRow>{{"pv-b", 120}}));
}

TEST_F(ProvidersTables, LinkingKeepsAnExistingLinkAsItIs) {
    q().LinkProductProvider(ctx_,
                            {"local", "p1", "pv-b", 99});  // the primary link stays primary with its cost
    // No link exists for this pair, so one is created as secondary with creation time 5.
    q().LinkProductProvider(ctx_, {"local", "p2", "pv-z", 5});
    std::vector<ListProductProviderCostsRow> costs = q().ListProductProviderCosts(ctx_, {"local", "p1"});
    // The cost query has no ORDER BY, so the rows are sorted before being compared.
    std::sort(costs.begin(), costs.end(), [](auto& a, auto& b) { return a.ProviderID < b.ProviderID; });
    EXPECT_EQ(costs, (std::vector<ListProductProviderCostsRow>{{"pv-a", std::nullopt}, {"pv-b", 120}}));
    // Reads the table directly because the cost rows carry neither the primary flag nor the
    // creation time. Columns are joined with a bar: pv-z|0|5 is a secondary link created at 5.
    EXPECT_EQ(
        Rows("SELECT provider_id, is_primary, created_at FROM product_providers WHERE product_id = 'p2' "
             "ORDER BY provider_id"),
        (IDList{"pv-a|1|1", "pv-z|0|5"}));
}

TEST_F(ProvidersTables, InsertWritesOnlyWhenBothSidesAreTheTenants) {
    AddProvider("pv-o", "Otro", "other");
    // The three calls fail on different sides: a provider of another tenant, a product of another
    // tenant, and a product that does not exist. Each writes 0 rows instead of raising an error.
    EXPECT_EQ(q().InsertProductProvider(ctx_, {false, 2, std::nullopt, "local", "p2", "pv-o"}), 0);
    EXPECT_EQ(q().InsertProductProvider(ctx_, {false, 2, std::nullopt, "other", "p2", "pv-o"}), 0);
    EXPECT_EQ(q().InsertProductProvider(ctx_, {false, 2, std::nullopt, "local", "nope", "pv-z"}), 0);
    // pv-a is already linked to p1, and this statement has no DO NOTHING clause, so the duplicate
    // is an error.
    EXPECT_TRUE(FailsWith(
        [&] {
            q().InsertProductProvider(ctx_, {false, 2, std::nullopt, "local", "p1", "pv-a"});
        },
        ErrConflict));
    EXPECT_TRUE(FailsWith(
        [&] {
            q().InsertProductProvider(ctx_, {true, 2, std::nullopt, "local", "p1", "pv-z"});
        },
        ErrConflict));  // a second primary
    // The pair is valid and not yet linked, so the cost of -1 is what gets refused.
    EXPECT_TRUE(FailsUnmapped([&] {
        q().InsertProductProvider(ctx_, {false, 2, -1, "local", "p1", "pv-z"});
    }));

    // Replacing the links: delete them all, then insert again.
    q().DeleteProductProviders(ctx_, {"other", "p1"});
    // Both links of p1 survive a delete issued for the other tenant.
    EXPECT_EQ(q().ListProductProviderCosts(ctx_, {"local", "p1"}).size(), 2u);
    q().DeleteProductProviders(ctx_, {"local", "p1"});
    EXPECT_TRUE(q().ListProductProviderCosts(ctx_, {"local", "p1"}).empty());
    // pv-z was refused as a second primary above; it is accepted now because the old primary link
    // is gone.
    EXPECT_EQ(q().InsertProductProvider(ctx_, {true, 3, 80, "local", "p1", "pv-z"}), 1);
}

TEST_F(ProvidersTables, LinkCostsAreSetPerLink) {
    EXPECT_EQ(q().SetProductProviderCost(ctx_, {55, "local", "p1", "pv-a"}), 1);
    // Setting an empty cost erases the 120 from the set-up.
    EXPECT_EQ(q().SetProductProviderCost(ctx_, {std::nullopt, "local", "p1", "pv-b"}), 1);
    // Setting a cost does not create a link: pv-z is not linked to p1, so nothing is written.
    EXPECT_EQ(q().SetProductProviderCost(ctx_, {55, "local", "p1", "pv-z"}), 0);
    EXPECT_EQ(q().SetProductProviderCost(ctx_, {55, "other", "p1", "pv-a"}), 0);
    std::vector<ListProductProviderCostsRow> costs = q().ListProductProviderCosts(ctx_, {"local", "p1"});
    std::sort(costs.begin(), costs.end(), [](auto& a, auto& b) { return a.ProviderID < b.ProviderID; });
    EXPECT_EQ(costs, (std::vector<ListProductProviderCostsRow>{{"pv-a", 55}, {"pv-b", std::nullopt}}));
}

TEST_F(ProvidersTables, ListProductProvidersGroupsByProductPrimaryFirst) {
    // A second secondary link on p1 makes the name order among the non-primary ones visible.
    q().LinkProductProvider(ctx_, {"local", "p1", "pv-z", 1});
    // The ids are given as p2, p1, but the rows come back sorted by product id.
    std::vector<ListProductProvidersRow> rows = q().ListProductProviders(ctx_, {"local", {"p2", "p1"}});
    IDList got;
    for (const auto& r : rows) got.push_back(r.ProductID + "/" + r.Provider.ID + (r.IsPrimary ? "*" : ""));
    // The star marks the primary link. Beta precedes Acme for p1 because the primary flag sorts
    // ahead of the name.
    EXPECT_EQ(got, (IDList{"p1/pv-b*", "p1/pv-a", "p1/pv-z", "p2/pv-a*"}));
    EXPECT_EQ(rows[0], (ListProductProvidersRow{
                           "p1", true, 120, Provider{"pv-b", "local", "Beta", "555", 1, "", "", "", "", 0}}));
    // An empty id list must give an empty result and not a malformed IN clause.
    EXPECT_TRUE(q().ListProductProviders(ctx_, {"local", {}}).empty());
    EXPECT_TRUE(q().ListProductProviders(ctx_, {"other", {"p1"}}).empty());
}

TEST_F(ProvidersTables, ProviderProductsSumEveryLayerOfTheProvider) {
    AddLayer("l1", "p1", "pv-a", 5000, 2000);
    AddLayer("l2", "p1", "pv-a", 1000, 0);     // exhausted
    AddLayer("l3", "p1", "pv-b", 9000, 9000);  // another provider
    // The kit shows that a linked product without layers is still listed, with 0 from this
    // provider.
    AddKit("k1", "Kit", "pv-a");
    q().LinkProductProvider(ctx_, {"local", "k1", "pv-a", 1});
    EXPECT_EQ(q().SetProductArchived(ctx_, {5, "local", "p2"}), 1);  // archived ones too

    // Rows are sorted by product name: Dos, Kit, Uno. For p1 the provider's layers add up to 2000
    // + 0 = 2000, leaving out Beta's 9000. The product's own stock stays 0, because adding a layer
    // does not update that column.
    EXPECT_EQ(q().ListProviderProducts(ctx_, {"local", "pv-a"}),
              (std::vector<ListProviderProductsRow>{
                  {"p2", "Dos", "SKU-p2", "kg", 0, true, 0},
                  {"k1", "Kit", "KIT-k1", "piece", 0, false, 0},
                  {"p1", "Uno", "SKU-p1", "piece", 0, false, 2000},
              }));
    EXPECT_TRUE(q().ListProviderProducts(ctx_, {"other", "pv-a"}).empty());
}

TEST_F(ProvidersTables, ProductProviderStockListsLinkedProvidersAndThoseHoldingOpenLayers) {
    AddLayer("l1", "p1", "pv-a", 5000, 2000);
    AddLayer("l2", "p1", "pv-z", 3000, 3000);  // not linked, but still holds stock
    AddLayer("l3", "p2", "pv-b", 3000, 0);     // exhausted: Beta is not p2's
    // Stock without a provider is credited to nobody, so these 3000 appear in no row.
    AddLayer("l4", "p1", std::nullopt, 3000, 3000);

    // Beta comes first as the primary despite having nothing left; the others follow by name. Zeta
    // is listed only because its layer is still open.
    EXPECT_EQ(q().ListProductProviderStock(ctx_, {"p1", "local"}), (std::vector<ListProductProviderStockRow>{
                                                                       {"pv-b", "Beta", 1, 0},
                                                                       {"pv-a", "Acme", 0, 2000},
                                                                       {"pv-z", "Zeta", 0, 3000},
                                                                   }));
    // Beta's layer of p2 has 0 remaining and there is no link, so neither condition lets it in.
    // Acme is listed through its link alone.
    EXPECT_EQ(q().ListProductProviderStock(ctx_, {"p2", "local"}),
              (std::vector<ListProductProviderStockRow>{{"pv-a", "Acme", 1, 0}}));
    EXPECT_TRUE(q().ListProductProviderStock(ctx_, {"p1", "other"}).empty());
}

TEST_F(ProvidersTables, SumProviderLayerRemainingCountsOneProvidersLayers) {
    AddLayer("l1", "p1", "pv-a", 5000, 2000);
    AddLayer("l2", "p1", "pv-a", 1000, 500);
    AddLayer("l3", "p1", std::nullopt, 1000, 1000);
    // Both layers of pv-a count: 2000 + 500 = 2500. The 1000 without a provider are left out.
    EXPECT_EQ(q().SumProviderLayerRemaining(ctx_, {"local", "p1", "pv-a"}), 2500);
    EXPECT_EQ(q().SumProviderLayerRemaining(ctx_, {"local", "p1", "pv-b"}), 0);
    // An empty provider does not select the layers without one: the result is 0 although l3 has
    // 1000 left.
    EXPECT_EQ(q().SumProviderLayerRemaining(ctx_, {"local", "p1", std::nullopt}), 0);
    EXPECT_EQ(q().SumProviderLayerRemaining(ctx_, {"other", "p1", "pv-a"}), 0);
}

}  // namespace
}  // namespace qv::store::sqlite::db

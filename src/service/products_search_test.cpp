/*
 * Checks the read side of the product service: text search, paging, code scanning and restock
 * lists. Rows are written straight to the store, which allows states such as a SKU equal to
 * another product's bar code, and the answers are then read through the service. Where matching
 * and order matter, the same question is put to the database in plain SQL and the two lists are
 * compared. Kits join the answers once their module is switched on, so the tests assert on both
 * sides of that switch.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/json.hpp"
#include "service/catalog_test_util.hpp"
#include "service/products.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

// Each stored product and kit gets a cost, so CarriesCost has something to find if a search answer
// lets costs through.
class SearchTest : public testing::CatalogTest {
protected:
    // A product written straight to the store: searches only read.
    std::string Stored(const std::string& name, const std::string& sku, int64_t stock = 0, int64_t min = 0,
                       int64_t target = 0, const std::string& provider = "", store::Store* st = nullptr) {
        // A caller inside WithTx passes the transaction's store here. Move is not handed that
        // store, so the caller that does this leaves the stock at 0.
        store::Store& to = st != nullptr ? *st : *store_;
        store::ProductRecord p;
        p.IdProvider = provider.empty() ? provider_ : provider;
        p.Name = name;
        p.Description = name;
        p.Sku = sku;
        p.PriceCents = 100;
        p.Unit = "kg";
        p.MinStockMilli = min;
        p.TargetStockMilli = target;
        p.CostCents = 40;
        std::string id = to.Products()->Create(ctx_, p);
        to.ProductProviders()->SetProviders(ctx_, id, p.IdProvider, {p.IdProvider}, 0);
        to.ProductProviders()->SetCosts(ctx_, id, {{p.IdProvider, 40}});
        if (stock != 0) Move(id, "adjust", stock);
        return id;
    }

    std::string StoredKit(const std::string& name, const std::string& sku, const std::string& component,
                          const std::string& mode = "virtual") {
        store::ProductRecord k;
        k.IdProvider = provider_;
        k.Name = name;
        k.Description = name;
        k.Sku = sku;
        k.PriceCents = 100;
        k.KitMode = mode;
        // One kit uses 1000 thousandths, one whole unit, of its component, so 3000 of the
        // component makes 3000 of a virtual kit.
        std::string id = store_->Kits()->Create(ctx_, k, {{component, 1000}});
        store_->ProductProviders()->SetProviders(ctx_, id, provider_, {provider_}, 0);
        store_->ProductProviders()->SetCosts(ctx_, id, {{provider_, 40}});
        return id;
    }

    // The time itself does not matter: a product counts as archived as soon as archived_at is not
    // null.
    void Archive(const std::string& id) { store_->Products()->SetArchived(ctx_, id, 1); }

    static std::vector<std::string> Names(const std::vector<domain::Product>& products) {
        std::vector<std::string> out;
        for (const domain::Product& p : products) out.push_back(p.Name);
        return out;
    }

    // The active simple products whose name or SKU is LIKE the text between two wildcards.
    std::vector<std::string> LikeNames(const std::string& text) {
        // The text is bound unescaped, so "%" and "_" inside it act as wildcards too. SQLite's
        // LIKE ignores case for ASCII letters only: "ARR" finds "arroz", but "PIÑA" does not find
        // "piña".
        return Rows(
            "SELECT name FROM products WHERE kind = 'simple' AND archived_at IS NULL "
            "AND (name LIKE '%' || ?1 || '%' OR sku LIKE '%' || ?1 || '%') ORDER BY name",
            {text});
    }

    template <class T>
    static bool CarriesCost(const T& answer) {
        return base::json::Marshal(answer).find("costCents") != std::string::npos;
    }
};

// With kits off, Find has to agree with LikeNames for each text. With kits on, they are merged
// into the same name order, where capitals sort before lower case: "Piña colada" comes before
// "Zeta", and both before "arroz kit".
TEST_F(SearchTest, FindMatchesLikeTheStoreAndKitsAfterFullLowerCasing) {
    const std::string rice = Stored("Arroz blanco", "ARZ-1");
    // The SKUs count as much as the names: "a_z" matches ARZ-1, a_z and A1Z, since "_" stands for
    // one character.
    Stored("arroz integral", "a_z");
    Stored("Azúcar", "A1Z");
    Stored("piña en almíbar", "PN1");
    Stored("Zeta", "Z1");
    Archive(Stored("Arroz viejo", "ARZ-0"));
    store_->Presentations()->Create(ctx_, {rice, "Bolsa", 500, 90, "B-1", false});
    StoredKit("arroz kit", "KAR", rice);
    StoredKit("Piña colada", "K_P", rice);
    Archive(StoredKit("arroz archivado", "KAA", rice));

    // Kits off: the store's LIKE, its own "%" and "_" acting as wildcards.
    for (const std::string text : {"arroz", "ARR", "a_z", "%", "piña", "PIÑA", "", "zz"}) {
        EXPECT_EQ(Names(s_->Products->Find(text)), LikeNames(text)) << text;
    }

    SetModule("kits", true);
    struct Case {
        std::string text;
        std::vector<std::string> want;
    } cases[] = {
        {"arroz", {"Arroz blanco", "arroz integral", "arroz kit"}},
        {"PIÑA", {"Piña colada"}},  // the store folds ASCII letters only; kits fold every letter
        {"_",
         {"Piña colada",
          "arroz integral"}},  // a kit's SKU holds "_" itself; the store's "_" is any character
        {"",
         {"Arroz blanco", "Azúcar", "Piña colada", "Zeta", "arroz integral", "arroz kit", "piña en almíbar"}},
    };
    for (const Case& c : cases) {
        std::vector<domain::Product> got = s_->Products->Find(c.text);
        if (c.text == "_") {
            // Every simple product matches "_"; keep the two this case is about.
            std::erase_if(got, [](const domain::Product& p) {
                return p.Name != "Piña colada" && p.Name != "arroz integral";
            });
        }
        EXPECT_EQ(Names(got), c.want) << c.text;
        EXPECT_FALSE(CarriesCost(got)) << c.text;
    }

    const std::vector<domain::Product> rices = s_->Products->Find("blanco");
    ASSERT_EQ(rices.size(), 1u);
    ASSERT_EQ(rices[0].Presentations.size(), 1u);
    EXPECT_EQ(rices[0].Presentations[0].Barcode, "B-1");
}

// Builds 101 products, P1000 to P1100. Those at index 0, 10 and so on up to 100 belong to the
// other provider, eleven in total, and the last of them is archived, which leaves 100 active.
TEST_F(SearchTest, PageFiltersOrdersAndCountsLikeItsQuery) {
    const std::string other = Provider("Otro");
    std::vector<std::string> withOther;
    store_->WithTx(ctx_, [&](store::Store& tx) {
        for (int i = 0; i < 101; ++i) {
            const std::string id = Stored("P" + std::to_string(1000 + i), "S" + std::to_string(i), 0, 0, 0,
                                          i % 10 == 0 ? other : "", &tx);
            if (i % 10 == 0) withOther.push_back(id);
        }
    });
    Archive(withOther.back());

    ProductPageParams params;
    EXPECT_EQ(s_->Products->Page(params).Items.size(), 25u);
    params.Limit = 500;
    domain::ProductPage all = s_->Products->Page(params);
    EXPECT_EQ(all.Items.size(), 100u);
    EXPECT_EQ(all.Total, 100);
    EXPECT_FALSE(all.Items[0].Providers.empty());

    // The padding, the repeat, the empty entry and the one with a comma must not change the
    // filter: the answer equals a query for the one provider.
    params.ProviderIds = {"  " + other + " ", other, "", "a," + other};
    // Trimmed to "P10", this matches P1000 to P1099, ten of which belong to the other provider.
    // P1100 does not contain it.
    params.Query = " P10 ";
    params.Order = "newest";
    params.IncludeArchived = true;
    const domain::ProductPage page = s_->Products->Page(params);
    EXPECT_EQ(Names(page.Items),
              Rows("SELECT p.name FROM products p JOIN product_providers l ON l.product_id = p.id "
                   "WHERE l.provider_id = ?1 AND (p.name LIKE '%P10%' OR p.sku LIKE '%P10%') "
                   "ORDER BY p.created_at DESC, p.name, p.id",
                   {other}));
    EXPECT_EQ(page.Total, static_cast<int64_t>(page.Items.size()));

    // Each change puts one fault into default parameters. The provider list is one over its limit
    // of 50.
    struct Case {
        std::function<void(ProductPageParams&)> change;
        std::string want;
    } cases[] = {
        {[](ProductPageParams& p) {
             for (int i = 0; i < 51; ++i) p.ProviderIds.push_back("pv" + std::to_string(i));
         },
         "invalid-provider-filter 400 Elige 50 proveedores o menos."},
        {[](ProductPageParams& p) { p.Order = "Name"; }, "invalid-order 400 El orden no es válido."},
        {[](ProductPageParams& p) { p.Limit = -1; }, "invalid-page 400 La paginación no es válida."},
        {[](ProductPageParams& p) { p.Offset = -1; }, "invalid-page 400 La paginación no es válida."},
    };
    for (const Case& c : cases) {
        ProductPageParams bad;
        c.change(bad);
        EXPECT_EQ(ErrorOf([&] { s_->Products->Page(bad); }), c.want);
    }
}

// A code is tried as a presentation's bar code, then as a simple product's SKU, then, with kits
// on, as a kit's SKU. The first kind that matches settles the answer.
TEST_F(SearchTest, ScanTriesBarcodeThenSkuThenKitSku) {
    const std::string salt = Stored("Sal", "SAL");
    // Two products now share this SKU. The scan must return "Sal", which is first both by creation
    // and by name.
    Stored("Sal de mar", "SAL");
    const std::string sugar = Stored("Azúcar", "AZ");
    store_->Presentations()->Create(ctx_, {sugar, "Costal", 25'000, 900, "777", false});
    // This empty bar code must not answer a blank scan.
    store_->Presentations()->Create(ctx_, {sugar, "Bolsa", 1'000, 50, "", false});
    const std::string old = Stored("Viejo", "VJ");
    store_->Presentations()->Create(ctx_, {old, "Caja", 1'000, 50, "888", false});
    Stored("Nuevo", "888");  // written around the rules: the bar code wins and is not tried as a SKU
    Archive(old);
    StoredKit("Combo", "K-1", salt);

    domain::ScanResult r = s_->Products->Scan(" 777\t");
    EXPECT_EQ(r.Product.Name, "Azúcar");
    ASSERT_TRUE(r.Presentation);
    EXPECT_EQ(r.Presentation->Name, "Costal");
    EXPECT_EQ(r.Product.Presentations.size(), 2u);
    EXPECT_FALSE(CarriesCost(r));

    r = s_->Products->Scan("SAL");
    EXPECT_EQ(r.Product.Name, "Sal");
    EXPECT_FALSE(r.Presentation);

    // The bar code 888 belongs to an archived product, which ends the lookup with a 404 even
    // though the active "Nuevo" has 888 as its SKU.
    EXPECT_EQ(ErrorOf([&] { s_->Products->Scan("888"); }),
              "code-not-found 404 Ningún producto tiene el código \"888\".");
    EXPECT_EQ(ErrorOf([&] { s_->Products->Scan("  "); }),
              "code-not-found 404 Ningún producto tiene el código \"\".");
    EXPECT_EQ(ErrorOf([&] { s_->Products->Scan("a\"b"); }),
              "code-not-found 404 Ningún producto tiene el código \"a\\\"b\".");
    EXPECT_EQ(ErrorOf([&] { s_->Products->Scan("K-1"); }),
              "code-not-found 404 Ningún producto tiene el código \"K-1\".");

    SetModule("kits", true);
    r = s_->Products->Scan("K-1");
    EXPECT_EQ(r.Product.Kind, "kit");
    EXPECT_EQ(r.Product.StockMilli, 0);
    EXPECT_EQ(r.Product.StockStatus, "out");
    EXPECT_FALSE(CarriesCost(r));
    // A virtual kit's stock follows its component: 3000 of salt at 1000 per kit gives 3000, and
    // the status goes from "out" to "ok".
    Move(salt, "adjust", 3000);
    EXPECT_EQ(s_->Products->Scan("K-1").Product.StockMilli, 3000);
    EXPECT_EQ(s_->Products->Scan("K-1").Product.StockStatus, "ok");
}

// A suggestion is the target, or twice the minimum when the target is 0, less the stock, rounded
// up to a whole 1000. A product exactly at its minimum already counts as low, as Maíz does at
// 3000.
TEST_F(SearchTest, RestockGroupsLowProductsByPrimaryProvider) {
    EXPECT_TRUE(s_->Products->Restock().empty());

    const std::string bulk = Provider("Abarrotes Mayoreo");
    const std::string zeta = Provider("Zeta");
    const std::string a = Stored("Aceite", "A", 0, 2000, 0, bulk);  // out: 2 × 2,000
    Stored("Frijol", "F", 2500, 3000, 10'000, bulk);                // low: 10,000 − 2,500 → 8,000
    Stored("Maíz", "M", 3000, 3000, 0, zeta);                       // low: 6,000 − 3,000
    Stored("Sal", "S", 1500, 2000, 0, zeta);                        // low: 4,000 − 1,500 → 3,000
    Stored("Trigo", "T", 500, 1000, 0, zeta);                       // low: 2,000 − 500 → 2,000
    // Minimum and target are both 0, so the subtraction gives 0, yet the suggestion is 1000.
    Stored("Café", "C", 0, 0, 0);                                   // out, the fixture's provider
    Archive(Stored("Viejo", "V", 0, 5000, 0, zeta));
    // The 4000 suggested for Aceite, in boxes of 6000, rounds up to one box: the "x1" below.
    store_->Presentations()->Create(ctx_, {a, "Caja", 6000, 500, "", true});

    const std::vector<domain::RestockGroup> groups = s_->Products->Restock();
    std::vector<std::string> got;
    for (const domain::RestockGroup& g : groups) {
        std::string line = g.Provider.Name + ":";
        for (const domain::RestockItem& i : g.Items) {
            line += " " + i.Name + "/" + i.Status + "/" + std::to_string(i.SuggestedMilli);
            if (i.SuggestedPresentation) line += "x" + std::to_string(i.SuggestedPresentation->Count);
        }
        got.push_back(line);
    }
    // Groups sort by provider name. Inside a group "out" comes before "low", and the low ones
    // start with the emptiest: Trigo has 500 of 1000, Sal 1500 of 2000, Maíz 3000 of 3000.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "Abarrotes Mayoreo: Aceite/out/4000x1 Frijol/low/8000",
                       "Proveedor: Café/out/1000",
                       "Zeta: Trigo/low/2000 Sal/low/3000 Maíz/low/3000",
                   }));
    EXPECT_EQ(groups[0].Provider.Phone, "5512345678");
    EXPECT_EQ(Names(s_->Products->LowStock()),
              (std::vector<std::string>{"Aceite", "Café", "Trigo", "Sal", "Frijol", "Maíz"}));
}

}  // namespace
}  // namespace qv::service

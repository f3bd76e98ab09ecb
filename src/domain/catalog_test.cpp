/*
 * Checks the catalogue records in two ways: by comparing their JSON text in full, and by running
 * the stock, kit and pack rules on small worked figures. The JSON tests fix key order, escaping
 * and the difference between a missing key, null, 0 and an empty list. The kit tests build a
 * product row with KitRow and recipe lines with Component, pass both to KitFromProduct and inspect
 * the result. FullProduct, KitRow and Component return fresh values, so the tests share no state.
 */
#include "domain/catalog.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace qv::domain {
namespace {

using base::json::Decode;
using base::json::Marshal;

// A product with its optional parts filled in, so that the optional keys show up in the JSON. Some
// values are zero or negative on purpose, to show that they are still written.
Product FullProduct() {
    Product p;
    p.KitMode = "virtual";
    p.Kind = "simple";
    p.ArchivedAt = 0;  // present even at 0
    p.CreatedAt = 1700000000000;
    p.Id = "p1";
    // The angle brackets and the ampersand exercise JSON escaping, while the accented letters must
    // come through unchanged.
    p.Name = "Café <molido> & más";
    p.Description = "";
    p.Sku = "CAF-1";
    p.PriceCents = 4550;
    p.Unit = "kg";
    p.StockMilli = -250;
    p.MinStockMilli = 1000;
    p.TargetStockMilli = 5000;
    // A present cost of 0 must be written, unlike the absent cost of the bare product in the test
    // below.
    p.CostCents = 0;
    p.StockStatus = "out";
    p.Provider = {"v1", "Granos del Sur", 3000};
    // The second provider has no cost, so its costCents key must disappear while the first one
    // keeps it.
    p.Providers = {{"v1", "Granos del Sur", 3000}, {"v2", "Otro", std::nullopt}};
    p.ExternalId = "ext-9";
    p.ImageVersion = 17;
    // The leading 0 is the image version, a plain number marked OmitEmpty, so the expected JSON
    // has no imageVersion inside the presentation.
    p.Presentations = {{0, "pr1", "p1", "Bolsa", 500, 2300, "750100", true}};
    p.Fields = {{"f1", "rojo"}};
    return p;
}

// Covers the product, its page and the image result. The comparison is on the whole text, so
// reordering, renaming or adding a key in the field lists breaks it.
TEST(CatalogJson, ProductFamily) {
    EXPECT_EQ(
        Marshal(FullProduct()),
        R"({"kitMode":"virtual","kind":"simple","archivedAt":0,"createdAt":1700000000000,"id":"p1",)"
        R"("name":"Café \u003cmolido\u003e \u0026 más","description":"","sku":"CAF-1","priceCents":4550,)"
        R"("unit":"kg","stockMilli":-250,"minStockMilli":1000,"targetStockMilli":5000,"costCents":0,)"
        R"("stockStatus":"out","provider":{"id":"v1","name":"Granos del Sur","costCents":3000},)"
        R"("providers":[{"id":"v1","name":"Granos del Sur","costCents":3000},{"id":"v2","name":"Otro"}],)"
        R"("externalId":"ext-9","imageVersion":17,)"
        R"("presentations":[{"id":"pr1","productId":"p1","name":"Bolsa","factorMilli":500,)"
        R"("priceCents":2300,"barcode":"750100","forPurchase":true}],)"
        R"("fields":[{"fieldId":"f1","value":"rojo"}]})");

    // Without kit mode, archive, cost, providers, external id, image,
    // presentations or fields those keys are left out.
    Product bare;
    bare.Kind = "simple";
    bare.Unit = "piece";
    bare.StockStatus = "ok";
    bare.Provider = {"v1", "Granos", std::nullopt};
    // Plain zeros such as stockMilli and empty strings such as sku stay, because those fields are
    // not marked OmitEmpty.
    EXPECT_EQ(Marshal(bare),
              R"({"kind":"simple","createdAt":0,"id":"","name":"","description":"","sku":"","priceCents":0,)"
              R"("unit":"piece","stockMilli":0,"minStockMilli":0,"targetStockMilli":0,"stockStatus":"ok",)"
              R"("provider":{"id":"v1","name":"Granos"}})");

    ProductPage empty;
    // NeverNull makes an empty page carry [] for its items.
    EXPECT_EQ(Marshal(empty), R"({"items":[],"total":0})");
    EXPECT_EQ(Marshal(ProductImageResult{12}), R"({"imageVersion":12})");

    // Reading back gives the same record.
    EXPECT_EQ(Marshal(Decode<Product>(Marshal(FullProduct()))), Marshal(FullProduct()));
}

// Goes through the bodies that create and update products: first with the optional parts missing,
// then with them set, then read back from JSON.
TEST(CatalogJson, ProductRequests) {
    NewProduct np;
    np.Name = "Arroz";
    np.Unit = "kg";
    np.StockMilli = 2000;
    np.IdProvider = "v1";
    np.ProviderIds = {"v1"};
    EXPECT_EQ(
        Marshal(np),
        R"({"name":"Arroz","description":"","sku":"","priceCents":0,"unit":"kg","stockMilli":2000,)"
        R"("minStockMilli":0,"targetStockMilli":0,"idProvider":"v1","providerIds":["v1"],"externalId":""})");
    np.InitialLotCode = "L1";
    np.InitialExpiresAt = 1800000000000;
    // Setting the cost to 0 makes the key appear, although the marshal above left it out: presence
    // decides, not the value.
    np.CostCents = 0;
    np.ProviderCosts = {{"v1", 1500}};
    np.Fields = std::vector<CustomFieldValue>{{"f", "x"}};
    EXPECT_EQ(Marshal(np),
              R"({"initialLotCode":"L1","initialExpiresAt":1800000000000,"name":"Arroz","description":"",)"
              R"("sku":"","priceCents":0,"unit":"kg","stockMilli":2000,"costCents":0,"minStockMilli":0,)"
              R"("targetStockMilli":0,"idProvider":"v1","providerIds":["v1"],)"
              R"("providerCosts":[{"providerId":"v1","costCents":1500}],"externalId":"",)"
              R"("fields":[{"fieldId":"f","value":"x"}]})");

    DataProduct dp;
    dp.Id = "p1";
    dp.Unit = "piece";
    // An empty plain list such as providerIds is written as [], while providerCosts, marked
    // OmitEmpty, drops out.
    EXPECT_EQ(Marshal(dp),
              R"({"id":"p1","name":"","description":"","sku":"","priceCents":0,"unit":"piece",)"
              R"("minStockMilli":0,"targetStockMilli":0,"idProvider":"","providerIds":[],"externalId":""})");

    // Custom values: an absent list leaves the stored values alone, a present
    // empty one clears them, so reading must keep the two apart.
    EXPECT_FALSE(Decode<DataProduct>(R"({"id":"p1"})").Fields.has_value());
    // The optional wraps a vector, so two checks are needed: that the list is present, and that it
    // holds nothing.
    auto cleared = Decode<DataProduct>(R"({"id":"p1","fields":[]})").Fields;
    ASSERT_TRUE(cleared.has_value());
    EXPECT_TRUE(cleared->empty());
    EXPECT_TRUE(Decode<KitInput>(R"({"fields":[]})").Fields.has_value());
    EXPECT_FALSE(Decode<NewProduct>(R"({"name":"x"})").Fields.has_value());

    // The values are matched to members by position, so changing the member order in the struct
    // changes what this line means.
    EXPECT_EQ(Marshal(NewPresentation{"p1", "Caja", 24000, 9000, "", false}),
              R"({"productId":"p1","name":"Caja","factorMilli":24000,"priceCents":9000,"barcode":"",)"
              R"("forPurchase":false})");
}

// Provider and NewProvider both leave Fields absent here but write it differently: NeverNull turns
// it into [] for Provider, while NewProvider has no such mark and writes null.
TEST(CatalogJson, ProviderFamily) {
    Provider v;
    v.Id = "v1";
    v.Name = "Granos";
    v.CreditDays = 30;
    EXPECT_EQ(Marshal(v),
              R"({"id":"v1","name":"Granos","phone":"","email":"","rfc":"","legalName":"","note":"",)"
              R"("creditDays":30,"fields":[]})");
    // An update that leaves the custom values out keeps them.
    EXPECT_FALSE(Decode<Provider>(R"({"id":"v1"})").Fields.has_value());
    // Reading tells a present empty list from a missing key, even though writing a Provider gives
    // [] for both.
    EXPECT_TRUE(Decode<Provider>(R"({"id":"v1","fields":[]})").Fields.has_value());

    NewProvider nv;
    nv.Name = "Granos";
    EXPECT_EQ(Marshal(nv),
              R"({"name":"Granos","phone":"","email":"","rfc":"","legalName":"","note":"","creditDays":0,)"
              R"("fields":null})");

    EXPECT_EQ(Marshal(ProviderHistory{}), R"({"products":[]})");
    ProviderHistory h;
    // Of the two stock figures, 3000 is the product's stock and 1200 the part attributed to this
    // provider.
    h.Products = {{"p1", "Arroz", "A1", "kg", 3000, true, 1200}};
    EXPECT_EQ(Marshal(h),
              R"({"products":[{"id":"p1","name":"Arroz","sku":"A1","unit":"kg","stockMilli":3000,)"
              R"("isPrimary":true,"providerStockMilli":1200}]})");
    EXPECT_EQ(Marshal(ProductProviderStock{"v2", "Otro", false, 0}),
              R"({"providerId":"v2","providerName":"Otro","isPrimary":false,"remainingMilli":0})");
    EXPECT_EQ(Marshal(SuggestedPresentation{"pr1", "Caja", 3000, 2}),
              R"({"id":"pr1","name":"Caja","factorMilli":3000,"count":2})");
}

TEST(CatalogJson, ScanResultHasPresentationOnlyForBarcodes) {
    ScanResult bySku;
    bySku.Product.Kind = "simple";
    bySku.Product.Id = "p1";
    std::string json = Marshal(bySku);
    EXPECT_NE(json.find(R"("product":{)"), std::string::npos);
    // The closing quote in the search text matters: without it, a "presentations" key inside the
    // product would match as well.
    EXPECT_EQ(json.find("presentation\""), std::string::npos);

    ScanResult byBarcode = bySku;
    byBarcode.Presentation = Presentation{5, "pr1", "p1", "Caja", 24000, 9000, "750", false};
    // Both results hold the same product, so their texts agree up to the final brace of the
    // shorter one. Cutting there leaves just the added presentation. Its image version of 5 is
    // written because it is not 0.
    EXPECT_EQ(Marshal(byBarcode).substr(json.size() - 1),
              R"(,"presentation":{"imageVersion":5,"id":"pr1","productId":"p1","name":"Caja",)"
              R"("factorMilli":24000,"priceCents":9000,"barcode":"750","forPurchase":false}})");
}

// The product row behind a kit, in the given mode. Its stock of 3000 and cost of 4100 must survive
// in a stocked kit and be ignored in a virtual one.
Product KitRow(std::string mode) {
    Product p;
    p.KitMode = std::move(mode);
    p.Kind = "kit";
    p.Id = "k1";
    p.CreatedAt = 5;
    p.Name = "Combo";
    p.Sku = "CMB";
    p.PriceCents = 9900;
    p.Unit = "piece";
    p.StockMilli = 3000;
    p.CostCents = 4100;
    p.StockStatus = "ok";
    p.Provider = {"v1", "Granos", std::nullopt};
    p.ImageVersion = 0;
    return p;
}

// Builds one recipe line. The numbers are, in order, the quantity in one kit, the stock, the cost
// and the price; quantities are in thousandths and money in cents.
KitComponent Component(std::string id, int64_t qty, int64_t stock, std::optional<int64_t> cost, int64_t price,
                       bool archived = false) {
    KitComponent c;
    c.ComponentId = std::move(id);
    // Reads the member and not the parameter, which has just been moved from.
    c.Name = "n-" + c.ComponentId;
    c.Unit = "piece";
    c.QuantityMilli = qty;
    c.StockMilli = stock;
    c.Archived = archived;
    c.CostCents = cost;
    c.PriceCents = price;
    return c;
}

TEST(CatalogJson, KitFamily) {
    // One component without cost: the recipe cost and, for a virtual kit, the
    // kit's cost are null but keep their keys; component cost and price are
    // never written.
    Kit kit = KitFromProduct(KitRow("virtual"), {Component("a", 2000, 5000, 1000, 1500),
                                                 Component("b", 500, 1200, std::nullopt, 300)});
    // Component a allows 5000 / 2000 = 2 kits and b allows 1200 / 500 = 2, so the tie names a and
    // 2000 is assemblable. The price is 2 × 1500 + 0.5 × 300 = 3150.
    EXPECT_EQ(Marshal(kit),
              R"({"mode":"virtual","stockMilli":0,"assemblableMilli":2000,"recipeCostCents":null,)"
              R"("kind":"kit","id":"k1","createdAt":5,"name":"Combo","description":"","sku":"CMB",)"
              R"("priceCents":9900,"unit":"piece","provider":{"id":"v1","name":"Granos"},)"
              R"("components":[{"componentId":"a","name":"n-a","unit":"piece","quantityMilli":2000,)"
              R"("stockMilli":5000,"archived":false},{"componentId":"b","name":"n-b","unit":"piece",)"
              R"("quantityMilli":500,"stockMilli":1200,"archived":false}],"availableMilli":2000,)"
              R"("limitingComponentId":"a","costCents":null,"suggestedPriceCents":3150})");

    // With no components nothing can be assembled and no limit is named, yet both costs are 0 and
    // not null, since no component lacks one.
    Kit empty = KitFromProduct(KitRow("virtual"), {});
    EXPECT_EQ(Marshal(empty),
              R"({"mode":"virtual","stockMilli":0,"assemblableMilli":0,"recipeCostCents":0,"kind":"kit",)"
              R"("id":"k1","createdAt":5,"name":"Combo","description":"","sku":"CMB","priceCents":9900,)"
              R"("unit":"piece","provider":{"id":"v1","name":"Granos"},"components":[],"availableMilli":0,)"
              R"("limitingComponentId":"","costCents":0,"suggestedPriceCents":0})");

    KitInput in;
    in.Name = "Combo";
    in.Components = {{"a", 2000}};
    // The empty mode and the absent fields leave no key, while the other empty strings do.
    EXPECT_EQ(Marshal(in),
              R"({"name":"Combo","description":"","sku":"","priceCents":0,"idProvider":"","externalId":"",)"
              R"("components":[{"componentId":"a","quantityMilli":2000}]})");

    KitAssembly as;
    as.KitId = "k1";
    as.Quantity = 2;
    as.RefId = "r";
    as.StockAfterMilli = 2000;
    // Two kits use 2 × 2000 of a and 2 × 500 of b, shown as negative quantities. The missing unit
    // cost must be written as null, because the field has no OmitEmpty.
    as.Components = {{"a", "n-a", -4000, 1000, std::nullopt}, {"b", "n-b", -1000, 200, 37}};
    EXPECT_EQ(Marshal(as),
              R"({"kitId":"k1","quantity":2,"refId":"r","unitCostCents":null,"stockAfterMilli":2000,)"
              R"("components":[{"componentId":"a","name":"n-a","quantityMilli":-4000,"stockAfterMilli":1000,)"
              R"("unitCostCents":null},{"componentId":"b","name":"n-b","quantityMilli":-1000,)"
              R"("stockAfterMilli":200,"unitCostCents":37}]})");
}

TEST(StockStatus, FollowsStockAndMinimum) {
    struct Case {
        int64_t stock, min;
        std::string want;
    };
    // The rows sit on the boundaries: stock equal to the minimum is "low" and one thousandth more
    // is "ok". Stock 0 is "out" even with a minimum set, and a negative minimum counts as none.
    for (const Case& c : std::vector<Case>{{1, 0, "ok"},
                                           {0, 0, "out"},
                                           {-5, 0, "out"},
                                           {0, 5000, "out"},
                                           {5000, 5000, "low"},
                                           {1, 5000, "low"},
                                           {5001, 5000, "ok"},
                                           {5, -10, "ok"}}) {
        EXPECT_EQ(StockStatusOf(c.stock, c.min), c.want) << c.stock << " / " << c.min;
    }
}

TEST(KitRule, AvailabilityNamesFirstLimitingComponent) {
    struct Case {
        std::string name;
        std::vector<KitComponent> components;
        int64_t wantAssemblable;
        std::string wantLimit;
    };
    // In the second row b allows 900 / 500 = 1 kit against 2 for a. With a archived, both allow 0
    // and the tie stays with a. In the fractions row, 4400 / 1500 gives 2 whole kits, so 2000.
    std::vector<Case> cases = {
        {"tie keeps the first",
         {Component("a", 2000, 5000, 1, 1), Component("b", 500, 1200, 1, 1)},
         2000,
         "a"},
        {"second allows fewer",
         {Component("a", 2000, 5000, 1, 1), Component("b", 500, 900, 1, 1)},
         1000,
         "b"},
        {"archived first allows none",
         {Component("a", 2000, 5000, 1, 1, true), Component("b", 500, 0, 1, 1)},
         0,
         "a"},
        {"negative stock counts as 0", {Component("a", 1000, -3000, 1, 1)}, 0, "a"},
        {"quantity below 1 allows none",
         {Component("a", 1000, 9000, 1, 1), Component("b", 0, 9000, 1, 1)},
         0,
         "b"},
        {"fractions dropped", {Component("a", 1500, 4400, 1, 1)}, 2000, "a"},
        {"empty recipe", {}, 0, ""},
    };
    for (const Case& c : cases) {
        Kit k = KitFromProduct(KitRow("virtual"), c.components);
        EXPECT_EQ(k.AssemblableMilli, c.wantAssemblable) << c.name;
        // Holds because the kits here are virtual; a stocked kit would report the row's own stock.
        EXPECT_EQ(k.AvailableMilli, c.wantAssemblable) << c.name;
        EXPECT_EQ(k.LimitingComponentId, c.wantLimit) << c.name;
    }
}

TEST(KitRule, CostsPriceAndModes) {
    // 2.5 units at 333 = 832.5 -> 833; 0.333 units at 100 = 33.3 -> 33.
    std::vector<KitComponent> recipe = {Component("a", 2500, 9000, 333, 101),
                                        Component("b", 333, 9000, 100, 1500)};
    Kit virt = KitFromProduct(KitRow("virtual"), recipe);
    EXPECT_EQ(virt.RecipeCostCents, 866);
    EXPECT_EQ(virt.CostCents, 866);
    // Each line is rounded before adding, which gives 753; rounding the sum of 252.5 and 499.5
    // once would give 752.
    EXPECT_EQ(virt.SuggestedPriceCents, 253 + 500);  // 252.5 -> 253, 499.5 -> 500
    EXPECT_EQ(virt.StockMilli, 0);

    // A stocked kit keeps its own stock and average cost.
    Kit stocked = KitFromProduct(KitRow("stocked"), recipe);
    EXPECT_EQ(stocked.StockMilli, 3000);
    EXPECT_EQ(stocked.AvailableMilli, 3000);
    EXPECT_EQ(stocked.CostCents, 4100);
    EXPECT_EQ(stocked.RecipeCostCents, 866);
    // Worked out from the components in stocked mode too: 9000 / 2500 allows 3 kits, and b allows
    // 27. It equals the row's stock of 3000 by coincidence.
    EXPECT_EQ(stocked.AssemblableMilli, 3000);
    EXPECT_EQ(stocked.Unit, "piece");

    Product withoutCost = KitRow("stocked");
    withoutCost.CostCents.reset();
    // A stocked kit without an average cost stays without one and does not fall back to the recipe
    // cost of 866.
    EXPECT_FALSE(KitFromProduct(withoutCost, recipe).CostCents.has_value());

    // Huge figures stop at the 64-bit limit instead of wrapping.
    EXPECT_EQ(ComponentAmountCents(std::numeric_limits<int64_t>::max(), 1000000000),
              std::numeric_limits<int64_t>::max());
    // The half cent goes up: 2 × 101 = 202, plus (50500 + 500) / 1000 = 51, makes 253.
    EXPECT_EQ(ComponentAmountCents(101, 2500), 253);
    EXPECT_EQ(ComponentAmountCents(0, 2500), 0);
}

TEST(KitRule, KitListedAsProduct) {
    // One component with 2000 in stock and 1000 in each kit allows 2 kits, hence the stock of 2000
    // expected below.
    Kit k = KitFromProduct(KitRow("virtual"), {Component("a", 1000, 2000, 50, 80)});
    k.Providers = {{"v1", "Granos", 10}};
    k.ArchivedAt = 9;
    Product p = ProductFromKit(k);
    EXPECT_EQ(p.Kind, "kit");
    EXPECT_EQ(p.KitMode, "virtual");
    EXPECT_EQ(p.Unit, "piece");
    EXPECT_EQ(p.StockMilli, 2000);
    EXPECT_EQ(p.StockStatus, "ok");
    // The kit does have a cost, 50 from its one component, so this shows that the conversion
    // leaves it behind.
    EXPECT_FALSE(p.CostCents.has_value());
    // The archive time set on the kit above is not carried over either.
    EXPECT_FALSE(p.ArchivedAt.has_value());
    EXPECT_EQ(p.MinStockMilli, 0);
    EXPECT_EQ(p.Providers.size(), 1u);

    // Never "low": a kit with nothing available is out.
    k.AvailableMilli = 0;
    EXPECT_EQ(ProductFromKit(k).StockStatus, "out");
}

TEST(Catalog, PacksToOrderRoundsUp) {
    // 4000 needs a second, partly used pack, while 6000 is an exact multiple and must not gain
    // one. A need smaller than a pack still gives 1, as does a factor of 0 or less.
    EXPECT_EQ(PacksToOrder(4000, 3000), 2);
    EXPECT_EQ(PacksToOrder(6000, 3000), 2);
    EXPECT_EQ(PacksToOrder(1000, 24000), 1);
    EXPECT_EQ(PacksToOrder(4000, 0), 1);
    EXPECT_EQ(PacksToOrder(4000, -5), 1);
}

TEST(Catalog, ImageSizeAndKitModeInput) {
    EXPECT_NO_THROW(CheckProductImageSize("thumb"));
    EXPECT_NO_THROW(CheckProductImageSize("full"));
    // Near misses: a capital letter, an empty text, an unknown word and a trailing space, since
    // matching is exact.
    for (std::string bad : {"Thumb", "", "large", "full "}) {
        try {
            CheckProductImageSize(bad);
            // Reached when the check did not throw; it records the failure and lets the loop go on
            // to the next value.
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.Code, "invalid-image-size");
            EXPECT_EQ(e.Status, 400);
        }
    }
    EXPECT_TRUE(KitModeInputValid(""));
    EXPECT_TRUE(KitModeInputValid("virtual"));
    EXPECT_TRUE(KitModeInputValid("stocked"));
    try {
        // Differs from an accepted mode just by its capital letter. The empty mode passes above,
        // unlike the empty image size.
        CheckKitModeInput("Stocked");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.Code, "kit-mode-invalid");
        EXPECT_EQ(e.Message, "El modo del kit no es válido.");
    }
}

}  // namespace
}  // namespace qv::domain

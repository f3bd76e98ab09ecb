/*
 * Runs the product statements against a test database: reads by key, text search, low stock, pages
 * with their count, changes, constraints and deletion. The fixture adds two providers, and each
 * test builds the products it needs, mostly through helpers that fill in plain defaults. Stock is
 * set in a step of its own, because creating a product leaves it at 0. Expected ids are compared
 * in order, so most of the lists check the sorting as well as the filter. Calls under the tenant
 * "other" show that one tenant's products can't be reached from another.
 */
#include "store/sqlite/db/products.hpp"

#include <gtest/gtest.h>

#include "store/sqlite/db/catalog_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::CatalogDBTest;
using testing::FailsUnmapped;
using testing::FailsWith;
using testing::IDList;

class ProductsTable : public CatalogDBTest {
protected:
    void SetUp() override {
        CatalogDBTest::SetUp();
        AddProvider("pv-a", "Acme");
        AddProvider("pv-b", "Beta");
    }

    // A page of tenant "local" without filters. The default size of 50 is more than any test here
    // creates, so such a page holds all matches.
    ListProductsPageByNameParams Page(int64_t offset = 0, int64_t size = 50) const {
        return {"local", "", 0, 0, "", offset, size};
    }
};

TEST_F(ProductsTable, ReadsReturnEveryProductColumnWithThePrimaryProvider) {
    // The 42 is the creation time.
    CreateProductParams p = NewProduct("p1", "Arroz", "pv-b", 42, "kg");
    p.Description = "grano largo";
    p.Sku = "ARZ";
    p.PriceCents = 2500;
    p.CostCents = 1800;
    p.MinStockMilli = 3000;
    p.TargetStockMilli = 9000;
    p.ExternalID = "ext-1";
    q().CreateProduct(ctx_, p);

    // These fields were not passed to CreateProduct: the stock is 0 from the statement, while
    // image version 0, the null archive time, "simple" and "virtual" come from the table. The
    // provider has to be pv-b, the one the product names, and not the first one added.
    const GetProductRow want{Product{"p1", "local", "pv-b", "Arroz", "grano largo", "ARZ", 2500, "kg", 0,
                                     3000, 9000, 42, 1800, "ext-1", 0, std::nullopt, "simple", "virtual"},
                             Provider{"pv-b", "local", "Beta", "555", 1, "", "", "", "", 0}};
    EXPECT_EQ(q().GetProduct(ctx_, {"local", "p1"}), want);
    EXPECT_EQ(q().FindProductByExternalID(ctx_, {"local", "ext-1"}), want);
    EXPECT_EQ(q().ListProducts(ctx_, "local"), std::vector<ListProductsRow>{want});

    // External ids match byte for byte, a null one matches nothing, and a
    // product is never read through another tenant.
    EXPECT_TRUE(FailsWith([&] { q().FindProductByExternalID(ctx_, {"local", "EXT-1"}); }, ErrNotFound));
    // A null id raises the same error as an unknown one; it doesn't fall back to products without
    // an external id.
    EXPECT_TRUE(FailsWith([&] { q().FindProductByExternalID(ctx_, {"local", std::nullopt}); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { q().GetProduct(ctx_, {"other", "p1"}); }, ErrNotFound));
    EXPECT_TRUE(q().ListProducts(ctx_, "other").empty());
}

TEST_F(ProductsTable, TextSearchIgnoresCaseOfAsciiLettersOnlyAndTakesWildcards) {
    // The order expected below is by bytes: capitals sort before small letters, and "a_b" before
    // "axb" because "_" comes before "x". So the ids run p1 to p4.
    AddProduct("p1", "ARROZ BLANCO", "pv-a");
    AddProduct("p2", "PIÑA", "pv-a");
    AddProduct("p3", "a_b 50%", "pv-a");
    AddProduct("p4", "axb", "pv-a");
    AddKit("k1", "arroz en kit", "pv-a");
    struct Case {
        std::string query;
        IDList want;
    };
    // "a%b" finds p1 too, from the A of ARROZ to the B of BLANCO.
    for (const Case& c : std::vector<Case>{
             {"arroz", {"p1"}},            // ASCII letters in any case; the kit is left out
             {"piña", {}},                 // ñ and Ñ are different letters to LIKE
             {"PIÑA", {"p2"}},             //
             {"a_b", {"p3", "p4"}},        // "_" matches any one character
             {"a%b", {"p1", "p3", "p4"}},  // "%" any run of characters
             {"sku-p2", {"p2"}},           // the SKU is searched too
             {"", {"p1", "p2", "p3", "p4"}},
         }) {
        EXPECT_EQ(IDs(q().FindProducts(ctx_, {"local", c.query})), c.want) << c.query;
    }
}

TEST_F(ProductsTable, SkuLookupIsExactAndListsEveryMatchByName) {
    // Zeta is created before Alfa, so the expected p2, p1 can only come from sorting by name.
    CreateProductParams a = NewProduct("p1", "Zeta", "pv-a");
    a.Sku = "ABC";
    CreateProductParams b = NewProduct("p2", "Alfa", "pv-a");
    b.Sku = "ABC";
    CreateProductParams c = NewProduct("p3", "Beta", "pv-a");
    c.Sku = "abc";
    for (const auto& p : {a, b, c}) q().CreateProduct(ctx_, p);
    EXPECT_EQ(IDs(q().FindProductsBySku(ctx_, {"local", "ABC"})), (IDList{"p2", "p1"}));
    EXPECT_EQ(IDs(q().FindProductsBySku(ctx_, {"local", "abc"})), (IDList{"p3"}));
    EXPECT_TRUE(q().FindProductsBySku(ctx_, {"local", "AB"}).empty());
}

TEST_F(ProductsTable, LowStockListsOutOfStockFirstThenLowestStockThenName) {
    struct Stocked {
        std::string id;
        std::string unit;
        int64_t stock;
        int64_t min;
    };
    // Stock and minimum are in thousandths. Together the rows cover both sides of each limit:
    // below zero, at zero, at the minimum, just above it, and above zero without a minimum.
    for (const Stocked& s : std::vector<Stocked>{
             {"zero-b", "piece", 0, 0},
             {"bulk", "kg", -500, 0},
             {"zero-a", "piece", 0, 5000},
             {"low", "piece", 2000, 2000},  // at the minimum
             {"lower", "piece", 1000, 2000},
             {"ok", "piece", 2001, 2000},
             {"nomin", "piece", 1, 0},  // no minimum: never low
         }) {
        // The id is also the name, so the tie between zero-a and zero-b, both at 0, is settled by
        // name in favour of zero-a although zero-b was created first.
        CreateProductParams p = NewProduct(s.id, s.id, "pv-a", 1, s.unit);
        p.MinStockMilli = s.min;
        q().CreateProduct(ctx_, p);
        // The stock needs this second step because CreateProductParams has no field for it.
        SetStock(s.id, s.stock);
    }
    AddKit("kit", "kit", "pv-a");                                         // stock 0, but not a simple product
    EXPECT_EQ(q().SetProductArchived(ctx_, {99, "local", "zero-b"}), 1);  // archived ones count

    // The stocks run -500, 0, 0, 1000, 2000.
    EXPECT_EQ(IDs(q().ListLowStockProducts(ctx_, "local")),
              (IDList{"bulk", "zero-a", "zero-b", "lower", "low"}));
}

TEST_F(ProductsTable, PagesFilterAndOrderLikeTheirCount) {
    // created_at: p-old 10, then b and a together at 20, then p-new 30.
    AddProduct("p-old", "Mango", "pv-a", 10);
    AddProduct("p-b", "Limon", "pv-a", 20);
    AddProduct("p-a", "Limon", "pv-b", 20);
    AddProduct("p-new", "Kiwi", "pv-b", 30);
    AddKit("kit", "Kit", "pv-a");
    // The stock stays at 0; the point is the cost of 500, which takes this product out of the
    // NoCostOnly results.
    SetStock("p-old", 0, 500);  // the only one with a cost
    // The provider filter reads the link rows, so p-a needs one for pv-b. p-new has pv-b as its
    // primary provider but no link, and the filter would not find it.
    EXPECT_EQ(q().InsertProductProvider(ctx_, {true, 1, std::nullopt, "local", "p-a", "pv-b"}), 1);
    EXPECT_EQ(q().SetProductArchived(ctx_, {40, "local", "p-new"}), 1);

    ListProductsPageByNameParams all = Page();
    all.IncludeArchived = 1;
    // By name: Kiwi, the two Limon, Mango. The Limon tie is settled by id, p-a before p-b.
    EXPECT_EQ(IDs(q().ListProductsPageByName(ctx_, all)), (IDList{"p-new", "p-a", "p-b", "p-old"}));
    // The same ids as by name, but here from the times 30, 20, 20, 10.
    EXPECT_EQ(IDs(q().ListProductsPageNewest(ctx_, all)), (IDList{"p-new", "p-a", "p-b", "p-old"}));
    // Not the reverse of the list above: the two products created at 20 are still in ascending
    // order of id.
    EXPECT_EQ(IDs(q().ListProductsPageOldest(ctx_, all)), (IDList{"p-old", "p-a", "p-b", "p-new"}));

    struct Case {
        std::string name;
        ListProductsPageByNameParams params;
        IDList want;
    };
    // Starts from the default page and applies one change, so each case shows just the filter it
    // is about.
    auto with = [&](auto change) {
        ListProductsPageByNameParams p = Page();
        change(p);
        return p;
    };
    // Without filters the page is p-a, p-b, p-old: p-new is archived and the kit is not a simple
    // product. The second page, offset 1 and size 1, is therefore p-b alone.
    for (const Case& c : std::vector<Case>{
             {"archived left out by default", Page(), {"p-a", "p-b", "p-old"}},
             {"only 1 includes archived",
              with([](auto& p) { p.IncludeArchived = 2; }),
              {"p-a", "p-b", "p-old"}},
             {"any NoCostOnly but 0 filters", with([](auto& p) { p.NoCostOnly = 2; }), {"p-a", "p-b"}},
             {"name search", with([](auto& p) { p.Query = "LIM"; }), {"p-a", "p-b"}},
             {"provider list", with([](auto& p) { p.ProviderIds = ",pv-b,"; }), {"p-a"}},
             {"framed ids match whole ids only", with([](auto& p) { p.ProviderIds = ",pv-,"; }), {}},
             {"second page", with([](auto& p) { p.PageOffset = 1, p.PageSize = 1; }), {"p-b"}},
             {"past the end", with([](auto& p) { p.PageOffset = 3; }), {}},
         }) {
        EXPECT_EQ(IDs(q().ListProductsPageByName(ctx_, c.params)), c.want) << c.name;
        const auto& p = c.params;
        int64_t total = q().CountProductsPage(
            ctx_, {p.TenantID, p.Query, p.NoCostOnly, p.IncludeArchived, p.ProviderIds});
        // From offset 0 the page holds every match, so its length has to equal the total. The
        // cases with an offset have no other filter, so their total is the 3 unarchived products.
        if (p.PageOffset == 0) {
            EXPECT_EQ(total, static_cast<int64_t>(c.want.size())) << c.name;
        } else {
            EXPECT_EQ(total, 3) << c.name;  // the count ignores the page
        }
    }
}

TEST_F(ProductsTable, ProviderFilterLooksAtEveryLinkedProvider) {
    // Both products have pv-b as primary provider, and only p1 also gets a link, to pv-a. Finding
    // p1 through pv-a shows that the filter reads the links and not provider_id.
    AddProduct("p1", "Uno", "pv-b");
    AddProduct("p2", "Dos", "pv-b");
    q().LinkProductProvider(ctx_, {"local", "p1", "pv-a", 5});
    ListProductsPageByNameParams p = Page();
    p.ProviderIds = ",pv-a,";
    EXPECT_EQ(IDs(q().ListProductsPageByName(ctx_, p)), (IDList{"p1"}));
    EXPECT_EQ(q().CountProductsPage(ctx_, {"local", "", 0, 0, ",pv-a,"}), 1);
    // A list of two ids, of which pv-x doesn't exist. An unknown id is no error; it just matches
    // nothing.
    p.ProviderIds = ",pv-x,pv-b,";
    EXPECT_EQ(q().CountProductsPage(ctx_, {"local", "", 0, 0, p.ProviderIds}), 0);  // no link rows for pv-b
}

TEST_F(ProductsTable, ChangesReachBothKindsOfTheTenantOnly) {
    AddProduct("p1", "Uno", "pv-a");
    AddKit("k1", "Kit", "pv-a");
    // Gives p1 a stock and a cost so that the check after the update can show that both are left
    // alone.
    SetStock("p1", 7000, 300);
    const UpdateProductParams change{"pv-b", "Uno bis", "d",   "S2",    900, "kg",
                                     1000,   5000,      "x-1", "local", "p1"};

    // The same change with just the tenant altered, so the 0 rows can only be due to the tenant.
    UpdateProductParams otherTenant = change;
    otherTenant.TenantID = "other";
    EXPECT_EQ(q().UpdateProduct(ctx_, otherTenant), 0);
    EXPECT_EQ(q().SetProductArchived(ctx_, {5, "other", "p1"}), 0);
    EXPECT_EQ(q().DeleteProduct(ctx_, {"other", "p1"}), 0);
    EXPECT_EQ(q().UpdateProduct(ctx_, {"pv-b", "x", "", "", 0, "piece", 0, 0, std::nullopt, "local", "nope"}),
              0);

    EXPECT_EQ(q().UpdateProduct(ctx_, change), 1);
    EXPECT_EQ(q().SetProductArchived(ctx_, {77, "local", "p1"}), 1);
    // The changed values together with those the update doesn't touch: stock 7000, creation time
    // 1, cost 300. The 77 comes from archiving.
    EXPECT_EQ(q().GetProduct(ctx_, {"local", "p1"}).Product,
              (Product{"p1", "local", "pv-b", "Uno bis", "d", "S2", 900, "kg", 7000, 1000, 5000, 1, 300,
                       "x-1", 0, 77, "simple", "virtual"}));
    EXPECT_EQ(q().SetProductArchived(ctx_, {std::nullopt, "local", "p1"}), 1);
    EXPECT_EQ(q().GetProduct(ctx_, {"local", "p1"}).Product.ArchivedAt, std::nullopt);

    // Kits are reached by the same reads by key and changes.
    EXPECT_EQ(q().GetProduct(ctx_, {"local", "k1"}).Product.Kind, "kit");
    EXPECT_EQ(q().SetProductArchived(ctx_, {5, "local", "k1"}), 1);
    EXPECT_EQ(q().UpdateProduct(ctx_, {"pv-a", "Kit 2", "", "", 0, "piece", 0, 0, "x-kit", "local", "k1"}),
              1);
    // The kit was archived above and is still found: the lookup filters neither by kind nor by
    // archive time.
    EXPECT_EQ(q().FindProductByExternalID(ctx_, {"local", "x-kit"}).Product.ID, "k1");
    EXPECT_EQ(q().DeleteProduct(ctx_, {"local", "k1"}), 1);
    // Deleting again is no error and reports 0 rows.
    EXPECT_EQ(q().DeleteProduct(ctx_, {"local", "k1"}), 0);
}

TEST_F(ProductsTable, ConstraintsRefuseBadRows) {
    CreateProductParams p = NewProduct("p1", "Uno", "pv-a");
    p.ExternalID = "ext";
    q().CreateProduct(ctx_, p);

    // p2 differs from p1 in everything but the external id. The refused insert leaves nothing
    // behind, so the same id p2 can be used again below.
    CreateProductParams dup = NewProduct("p2", "Dos", "pv-a");
    dup.ExternalID = "ext";
    EXPECT_TRUE(FailsWith([&] { q().CreateProduct(ctx_, dup); }, ErrConflict));
    dup.ExternalID = "EXT";  // a different id
    q().CreateProduct(ctx_, dup);
    AddProvider("pv-o", "Otro", "other");
    CreateProductParams otherTenant = NewProduct("p3", "Tres", "pv-o");
    otherTenant.TenantID = "other";
    otherTenant.ExternalID = "ext";
    // The same external id is accepted here, since it has to be unique only within a tenant.
    q().CreateProduct(ctx_, otherTenant);

    // A product can't be created for a provider that doesn't exist.
    EXPECT_TRUE(FailsWith([&] { q().CreateProduct(ctx_, NewProduct("p4", "x", "pv-missing")); },
                          ErrForeignKeyViolation));
    CreateProductParams bad = NewProduct("p5", "x", "pv-a");
    // A product without an external id has to hold null; the empty string is refused.
    bad.ExternalID = "";
    EXPECT_TRUE(FailsUnmapped([&] { q().CreateProduct(ctx_, bad); }));
    bad = NewProduct("p5", "x", "pv-a");
    bad.PriceCents = -1;
    EXPECT_TRUE(FailsUnmapped([&] { q().CreateProduct(ctx_, bad); }));
    // "box" is not among the units the table accepts, though a presentation may well be named that
    // way.
    EXPECT_TRUE(FailsUnmapped([&] { q().CreateProduct(ctx_, NewProduct("p5", "x", "pv-a", 1, "box")); }));

    // Stock counted in pieces never goes below zero; bulk stock may.
    AddProduct("bulk", "Granel", "pv-a", 1, "kg");
    // One thousandth below zero, the smallest step that breaks the rule.
    EXPECT_TRUE(FailsUnmapped([&] { q().SetProductStock(ctx_, {-1, std::nullopt, "local", "p1"}); }));
    EXPECT_EQ(q().SetProductStock(ctx_, {-1, std::nullopt, "local", "bulk"}), 1);
}

TEST_F(ProductsTable, DeletingAProductTakesWhatHangsOffIt) {
    AddProduct("p1", "Uno", "pv-a");
    AddProduct("p2", "Dos", "pv-a");
    // From here p1 gets rows in each of the tables counted at the end. Order matters: the
    // presentation comes before its image, and the movement m1 before the stock layer that names
    // it.
    q().CreatePresentation(ctx_, {"pr1", "local", "p1", "Caja", 12000, 1000, "750", 0, 1});
    q().UpsertPresentationImage(ctx_, {"local", "pr1", Bytes(std::string("f")), Bytes(std::string("t")), 3});
    q().UpsertProductImage(ctx_, {"local", "p1", Bytes(std::string("f")), Bytes(std::string("t")), 3});
    q().LinkProductProvider(ctx_, {"local", "p1", "pv-b", 1});
    q().CreateStockMovement(ctx_, {"m1", "local", "p1", "initial", 1000, std::nullopt, 1000, "", std::nullopt,
                                   std::nullopt, 1, std::nullopt});
    q().CreateStockLayer(ctx_,
                         {"l1", "local", "p1", "pv-a", "m1", 1000, 1000, 1, "", std::nullopt, std::nullopt});

    AddKit("k1", "Kit", "pv-a");
    q().InsertKitComponent(ctx_, {"local", "k1", "p2", 1000});
    // A product used in a kit can't be deleted: the component row blocks it instead of going with
    // it.
    EXPECT_TRUE(FailsWith([&] { q().DeleteProduct(ctx_, {"local", "p2"}); }, ErrForeignKeyViolation));

    EXPECT_EQ(q().DeleteProduct(ctx_, {"local", "p1"}), 1);
    for (const char* table : {"product_presentations", "presentation_images", "product_images",
                              "product_providers", "stock_movements", "stock_layers"}) {
        // Counts the whole table, not just p1's rows. That works because no other product in this
        // test is given rows there.
        EXPECT_EQ(Int(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
}

}  // namespace
}  // namespace qv::store::sqlite::db

/*
 * Checks the product and presentation repositories by writing through one path and reading back
 * through another. Tests seed rows with Product, Kit or Pack, put stock in place with SetStock
 * because the repositories leave it alone, then read through the repository or with raw SQL.
 * Failures are told apart by store error, such as ErrNotFound or ErrConflict, or as unmapped when
 * the store has no kind for them. The later tests add a second tenant, an open transaction and
 * racing threads, and the last group covers presentations and their purchase mark.
 */
#include "store/sqlite/products.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/test_thread.hpp"
#include "store/errors.hpp"
#include "store/fields_repos.hpp"
#include "store/sqlite/catalog_repo_test_util.hpp"
#include "store/sqlite/kits.hpp"

namespace qv::store::sqlite {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using testing::Lines;

// Helpers here build on the fixture's store, clock and context, so a creation time can be compared
// with clock_.Now() and rows written through one repository are seen by the next.
class ProductRepoTest : public testing::CatalogRepoTest {
protected:
    // Returned by value for a single call: the repository only refers to store_ and clock_, which
    // the fixture keeps alive, so the rows are the only state shared between calls.
    productRepo products() { return productRepo(*store_, clock_); }
    presentationRepo presentations() { return presentationRepo(*store_, clock_); }

    // A kit with no components, enough for tests that need a row whose kind is not simple. It goes
    // through kitRepo because productRepo creates simple products.
    std::string Kit(const std::string& name) {
        ProductRecord r = Record(name);
        return kitRepo(*store_, clock_).Create(ctx_, r, {});
    }

    // The factor is in thousandths, so 12000 is a pack of 12 units. Every pack is priced at 500,
    // which the round trip test reads back.
    domain::NewPresentation Pack(const std::string& product, const std::string& name, int64_t factor,
                                 const std::string& barcode = "", bool forPurchase = false) const {
        return {product, name, factor, 500, barcode, forPurchase};
    }
};

TEST_F(ProductRepoTest, CreateStoresTheRecordWithNoStockAndReadsItBack) {
    ProductRecord r = Record("Café", "kg", "prov-b");
    r.Description = "Molido";
    r.MinStockMilli = 2000;
    r.TargetStockMilli = 9000;
    r.CostCents = 1250;
    r.ExternalId = "ext-1";
    // Fields other repositories keep are not stored here.
    r.KitMode = "stocked";
    r.ProviderIds = {"prov-a"};
    const std::string id = products().Create(ctx_, r);

    domain::Product p = products().Get(ctx_, id);
    EXPECT_EQ(p.Id, id);
    EXPECT_EQ(p.Kind, "simple");
    // The "stocked" set above was dropped: a simple product reads back with the mode "virtual".
    EXPECT_EQ(p.KitMode, "virtual");
    EXPECT_EQ(p.Name, "Café");
    EXPECT_EQ(p.Description, "Molido");
    EXPECT_EQ(p.Sku, "SKU-Café");
    EXPECT_EQ(p.Unit, "kg");
    EXPECT_EQ(p.StockMilli, 0);
    EXPECT_EQ(p.MinStockMilli, 2000);
    EXPECT_EQ(p.TargetStockMilli, 9000);
    EXPECT_EQ(p.CostCents, 1250);
    EXPECT_EQ(p.ExternalId, "ext-1");
    EXPECT_EQ(p.CreatedAt, clock_.Now());
    // The minimum is 2000, yet a stock of 0 reads as out and not low: the out case wins.
    EXPECT_EQ(p.StockStatus, "out");
    EXPECT_EQ(p.Provider.Id, "prov-b");
    EXPECT_EQ(p.Provider.Name, "Proveedor B");
    // The product's own cost of 1250 is not passed off as the provider's; that one belongs to the
    // link between the two, and none exists here.
    EXPECT_FALSE(p.Provider.CostCents.has_value());
    EXPECT_FALSE(p.ArchivedAt.has_value());
    EXPECT_TRUE(p.Providers.empty());
    // The empty Providers above proves little alone, since product reads leave it empty. The count
    // shows that neither the primary provider nor ProviderIds became a link row.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM product_providers"), 0);

    // No cost and no external id are NULL, not 0 and not empty text.
    const std::string bare = products().Create(ctx_, Record("Té"));
    EXPECT_EQ(Rows("SELECT cost_cents IS NULL, external_id IS NULL FROM products WHERE id = ?", {bare}),
              Lines{"1|1"});
    EXPECT_FALSE(products().Get(ctx_, bare).CostCents.has_value());
    // Ids sort as text in the order they were drawn, so the product created later has the greater
    // id.
    EXPECT_LT(id, bare);
}

TEST_F(ProductRepoTest, StockStatusFollowsStockAndMinimum) {
    // Stock at or below zero is out whatever the minimum, hence -500 against 0. Above zero, stock
    // equal to the minimum is already low: 5000 against 5000 is low and 6000 is ok. A minimum of 0
    // leaves no low band, so 1000 is ok.
    struct Case {
        const char* unit;
        int64_t stock;
        int64_t minimum;
        const char* status;
    } cases[] = {
        {"piece", 0, 5000, "out"}, {"piece", 5000, 5000, "low"}, {"piece", 6000, 5000, "ok"},
        {"piece", 1000, 0, "ok"},  {"kg", -500, 0, "out"},
    };
    for (const Case& c : cases) {
        // The stock goes into the name because the five rows live side by side in one store, and
        // each needs a name of its own.
        const std::string id = Product(std::string("p") + std::to_string(c.stock), c.unit);
        SetStock(id, c.stock, c.minimum);
        EXPECT_EQ(products().Get(ctx_, id).StockStatus, c.status) << c.stock << "/" << c.minimum;
    }
}

TEST_F(ProductRepoTest, ListsReturnSimpleProductsOnlyWhileKeyReadsReturnKitsToo) {
    const std::string a = Product("Arroz");
    Product("Frijol");
    const std::string kit = Kit("Combo");
    Exec("UPDATE products SET external_id = 'k-1' WHERE id = ?", {kit});
    // Archiving does not hide Arroz from List, Find or FindBySku below, unlike ListPage, which
    // leaves archived products out unless asked for them.
    products().SetArchived(ctx_, a, 99);

    EXPECT_EQ(Names(products().List(ctx_)), (Lines{"Arroz", "Frijol"}));
    // The letter occurs in Combo as well, so the kit is missing because of its kind and not
    // because of the text.
    EXPECT_EQ(Names(products().Find(ctx_, "o")), (Lines{"Arroz", "Frijol"}));
    EXPECT_EQ(Names(products().FindBySku(ctx_, "SKU-Combo")), Lines{});
    EXPECT_EQ(Names(products().FindBySku(ctx_, "SKU-Arroz")), Lines{"Arroz"});
    EXPECT_EQ(products().Get(ctx_, kit).Kind, "kit");
    EXPECT_EQ(products().FindByExternalID(ctx_, "k-1").Id, kit);
    EXPECT_TRUE(FailsWith([&] { products().FindByExternalID(ctx_, ""); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { products().FindByExternalID(ctx_, "nope"); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { products().Get(ctx_, "nope"); }, ErrNotFound));
}

// Find matches the text anywhere in the name and without regard to case for plain letters, with
// wildcards left active. So "ab_" needs one more character after "ab" and finds both abc and ABX.
TEST_F(ProductRepoTest, FindTakesPercentAndUnderscoreAsWildcards) {
    Product("abc");
    Product("ABX");
    Product("zz");
    // Names sort byte by byte: capitals first.
    EXPECT_EQ(Names(products().Find(ctx_, "ab_")), (Lines{"ABX", "abc"}));
    // ABX has no c after its a, so only abc fits.
    EXPECT_EQ(Names(products().Find(ctx_, "a%c")), Lines{"abc"});
    // The SKU is searched too.
    EXPECT_EQ(Names(products().Find(ctx_, "sku-zz")), Lines{"zz"});
}

TEST_F(ProductRepoTest, LowStockListsOutOfStockFirstThenByStockThenName) {
    const std::string ok = Product("Ok");
    const std::string low2 = Product("Bajo B");
    const std::string low1 = Product("Bajo A");
    const std::string out2 = Product("Agotado B");
    const std::string out1 = Product("Agotado A");
    const std::string neg = Product("Negativo", "kg");
    // Minimums are chosen so that one product is above its own, three are below and three are out.
    // The two at 0 have a minimum of 0, which shows that running out is enough to be listed.
    SetStock(ok, 9000, 5000);
    SetStock(low2, 3000, 5000);
    SetStock(low1, 3000, 5000);
    SetStock(out2, 0, 0);
    SetStock(out1, 0, 0);
    SetStock(neg, -1500, 0);
    const std::string lower = Product("Menos");
    SetStock(lower, 1000, 5000);
    // A kit has no stock either, but it must stay off the list.
    Kit("Kit sin stock");

    // By stock the rows run -1500, 0, 0, 1000, 3000, 3000. The ties go by name, so each A comes
    // before its B although the B was created first.
    EXPECT_EQ(Names(products().ListLowStock(ctx_)),
              (Lines{"Negativo", "Agotado A", "Agotado B", "Menos", "Bajo A", "Bajo B"}));
}

TEST_F(ProductRepoTest, PagesCountTheWholeFilteredSet) {
    std::vector<std::string> ids;
    // Zero padding makes name order agree with number order: P00 to P29. Without it P10 would sort
    // before P2 and the expected pages would not hold.
    for (int i = 0; i < 30; ++i) {
        ids.push_back(Product((i < 10 ? "P0" : "P") + std::to_string(i)));
    }
    // Matches the naming pattern but is a kit; if it were counted the total would be 31.
    Kit("P-kit");
    // The first by name is also the newest, so each order starts elsewhere.
    Exec("UPDATE products SET created_at = ? WHERE id = ?", {clock_.Now() + 1, ids[0]});

    // Skipping 25 of 30 leaves five rows on a page with room for 25, while Total still reports all
    // 30.
    domain::ProductPage page = products().ListPage(ctx_, {.Limit = 25, .Offset = 25});
    EXPECT_EQ(page.Total, 30);
    EXPECT_EQ(Names(page.Items), (Lines{"P25", "P26", "P27", "P28", "P29"}));

    // Only the exact lower-case words choose by creation time.
    for (const char* order : {"", "NEWEST", "Oldest", "price"}) {
        EXPECT_EQ(Names(products().ListPage(ctx_, {.Order = order, .Limit = 2}).Items), (Lines{"P00", "P01"}))
            << order;
    }
    // P00 was stamped one past the clock, so it leads here, followed by P29, the last created.
    // Oldest first pushes P00 back, and P01 leads instead.
    EXPECT_EQ(Names(products().ListPage(ctx_, {.Order = "newest", .Limit = 2}).Items), (Lines{"P00", "P29"}));
    EXPECT_EQ(Names(products().ListPage(ctx_, {.Order = "oldest", .Limit = 2}).Items), (Lines{"P01", "P02"}));
}

TEST_F(ProductRepoTest, PageFiltersApplyToItemsAndTotalAlike) {
    const std::string a = Product("Azúcar");
    const std::string b = Product("Arroz");
    const std::string c = Product("Café");
    const std::string d = Product("Avena");
    // The last argument gives Arroz a cost of 900, which is what takes it out of the NoCostOnly
    // case.
    SetStock(b, 0, 0, 900);
    // Avena now appears only in the case that includes archived products, though its name also
    // matches "a".
    products().SetArchived(ctx_, d, 5);
    // Azúcar gets links to both providers and Café to prov-b alone; Arroz has none.
    Exec(
        "INSERT INTO product_providers (tenant_id, product_id, provider_id, created_at) VALUES "
        "('local', ?, 'prov-a', 1), ('local', ?, 'prov-b', 1), ('local', ?, 'prov-b', 1)",
        {a, a, c});

    // Names compare by bytes, so Arroz, Avena and Azúcar come in that order. The text may match
    // anywhere: "ar" finds Azúcar by its last two letters.
    struct Case {
        ProductPageQuery query;
        Lines names;
    } cases[] = {
        {{.Limit = 10}, {"Arroz", "Azúcar", "Café"}},
        {{.IncludeArchived = true, .Limit = 10}, {"Arroz", "Avena", "Azúcar", "Café"}},
        {{.Query = "a", .Limit = 10}, {"Arroz", "Azúcar", "Café"}},
        {{.Query = "ar", .Limit = 10}, {"Arroz", "Azúcar"}},
        {{.NoCostOnly = true, .Limit = 10}, {"Azúcar", "Café"}},
        // Linked to both listed providers, listed once.
        {{.ProviderIds = {"prov-a", "prov-b"}, .Limit = 10}, {"Azúcar", "Café"}},
        {{.ProviderIds = {"prov-a"}, .Limit = 10}, {"Azúcar"}},
    };
    for (const Case& c : cases) {
        domain::ProductPage page = products().ListPage(ctx_, c.query);
        EXPECT_EQ(Names(page.Items), c.names) << c.query.Query;
        // The limit of 10 is larger than any result here, so the total must equal the number of
        // names. For the two providers, counting links in place of products would give 3 where 2
        // is right.
        EXPECT_EQ(page.Total, static_cast<int64_t>(c.names.size())) << c.query.Query;
    }
}

TEST_F(ProductRepoTest, UpdateWritesTheCatalogueFieldsOnly) {
    ProductRecord r = Record("Café");
    r.CostCents = 700;
    const std::string id = products().Create(ctx_, r);
    // Stock 4000 and cost 700 must survive the update, while the minimum of 0 gives way to 1000.
    SetStock(id, 4000, 0, 700);

    ProductRecord changed = Record("Café molido", "kg", "prov-b");
    changed.Description = "Nuevo";
    changed.PriceCents = 350;
    changed.MinStockMilli = 1000;
    changed.TargetStockMilli = 8000;
    changed.CostCents = 1;  // ignored: costs change through stock moves
    changed.ExternalId = "e-9";
    products().Update(ctx_, id, changed);

    domain::Product p = products().Get(ctx_, id);
    EXPECT_EQ(p.Name, "Café molido");
    EXPECT_EQ(p.Description, "Nuevo");
    EXPECT_EQ(p.Unit, "kg");
    EXPECT_EQ(p.PriceCents, 350);
    EXPECT_EQ(p.MinStockMilli, 1000);
    EXPECT_EQ(p.TargetStockMilli, 8000);
    EXPECT_EQ(p.Provider.Id, "prov-b");
    EXPECT_EQ(p.ExternalId, "e-9");
    EXPECT_EQ(p.StockMilli, 4000);
    EXPECT_EQ(p.CostCents, 700);

    // An external id cleared in the record is written as NULL, the same as on creation, so the old
    // one does not linger.
    changed.ExternalId.clear();
    products().Update(ctx_, id, changed);
    EXPECT_EQ(Int("SELECT external_id IS NULL FROM products WHERE id = ?", {id}), 1);

    // An update that matches no row is an error, so a caller learns that nothing was written.
    EXPECT_TRUE(FailsWith([&] { products().Update(ctx_, "nope", changed); }, ErrNotFound));
}

TEST_F(ProductRepoTest, ArchiveMarkIsSetAndCleared) {
    const std::string id = Product("Café");
    products().SetArchived(ctx_, id, 1234);
    EXPECT_EQ(products().Get(ctx_, id).ArchivedAt, 1234);
    // No time means not archived: passing nullopt takes the mark off again.
    products().SetArchived(ctx_, id, std::nullopt);
    EXPECT_FALSE(products().Get(ctx_, id).ArchivedAt.has_value());
    EXPECT_TRUE(FailsWith([&] { products().SetArchived(ctx_, "nope", 1); }, ErrNotFound));
}

TEST_F(ProductRepoTest, ConstraintsComeBackAsStoreErrors) {
    ProductRecord r = Record("Uno");
    r.ExternalId = "same";
    const std::string one = products().Create(ctx_, r);
    r.Name = "Dos";
    // A new name is not enough, as the record still carries the external id that the first product
    // holds.
    EXPECT_TRUE(FailsWith([&] { products().Create(ctx_, r); }, ErrConflict));
    EXPECT_TRUE(FailsWith([&] { products().Create(ctx_, Record("Tres", "piece", "missing")); },
                          ErrForeignKeyViolation));
    // The negative price is refused too, but the error is none of the store's own kinds, so
    // callers cannot tell it apart as they can a conflict.
    ProductRecord negative = Record("Cuatro");
    negative.PriceCents = -1;
    EXPECT_TRUE(FailsUnmapped([&] { products().Create(ctx_, negative); }));

    // A product that is a kit's component cannot go.
    ProductRecord kit = Record("Kit");
    kitRepo(*store_, clock_).Create(ctx_, kit, {{one, 1000}});
    EXPECT_TRUE(FailsWith([&] { products().Delete(ctx_, one); }, ErrForeignKeyViolation));
    EXPECT_TRUE(FailsWith([&] { products().Delete(ctx_, "nope"); }, ErrNotFound));
    // Nothing refers to this product, so its delete goes through and a later read finds no row.
    const std::string other = Product("Cinco");
    products().Delete(ctx_, other);
    EXPECT_TRUE(FailsWith([&] { products().Get(ctx_, other); }, ErrNotFound));
}

TEST_F(ProductRepoTest, RepositoriesSeeTheStoreValueTheyCameFrom) {
    const std::string mine = Product("Café");
    // The same data seen for another tenant: the id exists, but a read for the wrong tenant
    // answers as if it did not.
    std::unique_ptr<Store> other = store_->ForTenant("other");
    EXPECT_TRUE(other->Products()->List(ctx_).empty());
    EXPECT_TRUE(FailsWith([&] { other->Products()->Get(ctx_, mine); }, ErrNotFound));

    // Repositories taken from tx work inside the transaction and see its uncommitted row. Those
    // taken from store_ do not, and their read finishes while the write is still open.
    store_->WithTx(ctx_, [&](store::Store& tx) {
        const std::string id = tx.Products()->Create(ctx_, Record("Té"));
        EXPECT_EQ(tx.Products()->Get(ctx_, id).Name, "Té");
        // Outside the transaction the row is not there until the commit.
        EXPECT_TRUE(FailsWith([&] { store_->Products()->Get(ctx_, id); }, ErrNotFound));
    });
    EXPECT_EQ(Names(store_->Products()->List(ctx_)), (Lines{"Café", "Té"}));
}

TEST_F(ProductRepoTest, RacingWritersCommitCatalogueRowsInIdOrder) {
    // Each insert draws its id under the write lock, so rows commit in id
    // order even with writers racing; the fixture checks the order after the test.
    std::vector<base::testing::TestThread> writers;
    // Four writers with eight rounds each. Every create call is a write of its own, so threads can
    // interleave between the product, its pack, the kit, the provider and the field.
    for (int w = 0; w < 4; ++w) {
        // The writer number is captured by value because the loop moves on while the thread runs.
        // The rest is captured by reference, which holds as the threads are joined before the test
        // ends.
        writers.emplace_back([&, w] {
            for (int i = 0; i < 8; ++i) {
                // Names such as w2_5 are unique across writers, so a failure points to the racing
                // and not to a clash of keys.
                const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
                const std::string p = store_->Products()->Create(ctx_, Record(name));
                store_->Presentations()->Create(ctx_, Pack(p, "Caja", 1000));
                store_->Kits()->Create(ctx_, Record("kit " + name), {{p, 1000}});
                domain::NewProvider provider;
                provider.Name = name;
                store_->Providers()->Create(ctx_, provider);
                store_->CustomFields()->Create(ctx_, {"product", name, name, "text", {}, ""}, 0);
            }
        });
    }
    // Counting must wait until all writers are done.
    for (auto& t : writers) t.join();
    // Each of the 32 rounds adds a product and a kit, and both live in the products table: 64
    // rows.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM products"), 64);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM custom_field_defs"), 32);
}

// ---- presentations

TEST_F(ProductRepoTest, PresentationsRoundTripAndListByProductThenFactorThenName) {
    const std::string a = Product("A");
    const std::string b = Product("B");
    // Rows go in against the expected order, B before A and Paquete before Caja, so a listing in
    // creation order would fail.
    const std::string boxB = presentations().Create(ctx_, Pack(b, "Caja", 12000, "750100"));
    const std::string packA = presentations().Create(ctx_, Pack(a, "Paquete", 6000, "", true));
    presentations().Create(ctx_, Pack(a, "Caja", 6000));
    presentations().Create(ctx_, Pack(a, "Bulto", 24000));

    domain::Presentation p = presentations().Get(ctx_, packA);
    EXPECT_EQ(p.ProductId, a);
    EXPECT_EQ(p.Name, "Paquete");
    EXPECT_EQ(p.FactorMilli, 6000);
    EXPECT_EQ(p.PriceCents, 500);
    EXPECT_TRUE(p.ForPurchase);
    EXPECT_EQ(p.ImageVersion, 0);
    EXPECT_EQ(presentations().GetByBarcode(ctx_, "750100").Id, boxB);
    EXPECT_TRUE(FailsWith([&] { presentations().GetByBarcode(ctx_, ""); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { presentations().Get(ctx_, "nope"); }, ErrNotFound));

    std::vector<std::string> names;
    // The ids are passed out of order and with b twice: neither changes the result, and b's pack
    // is listed once.
    for (const domain::Presentation& x : presentations().ListByProducts(ctx_, {b, a, b})) {
        names.push_back(x.ProductId == a ? "a:" + x.Name : "b:" + x.Name);
    }
    // Product a comes first because its id was drawn first. Within it Caja and Paquete tie at 6000
    // and go by name, then Bulto follows at 24000.
    EXPECT_EQ(names, (Lines{"a:Caja", "a:Paquete", "a:Bulto", "b:Caja"}));
    EXPECT_TRUE(presentations().ListByProducts(ctx_, {}).empty());

    std::vector<domain::Presentation> purchase = presentations().ListForPurchase(ctx_);
    ASSERT_EQ(purchase.size(), 1u);
    EXPECT_EQ(purchase[0].Id, packA);
}

TEST_F(ProductRepoTest, PurchaseMarkMovesOnlyAfterClearingTheOthers) {
    const std::string a = Product("A");
    const std::string first = presentations().Create(ctx_, Pack(a, "Caja", 12000, "", true));
    const std::string second = presentations().Create(ctx_, Pack(a, "Paquete", 6000));

    domain::Presentation p = presentations().Get(ctx_, second);
    p.ForPurchase = true;
    // A product can have one presentation marked for purchase at a time, and first still holds the
    // mark, so this update conflicts.
    EXPECT_TRUE(FailsWith([&] { presentations().Update(ctx_, p); }, ErrConflict));

    // The second id is the one to spare, so only the other marks of this product are cleared. This
    // has to come before the update, which fails while another mark stands.
    presentations().ClearForPurchase(ctx_, a, second);
    presentations().Update(ctx_, p);
    EXPECT_FALSE(presentations().Get(ctx_, first).ForPurchase);
    EXPECT_TRUE(presentations().Get(ctx_, second).ForPurchase);
    // Nothing left to clear is no error.
    presentations().ClearForPurchase(ctx_, a, second);
    // With no presentation spared, the mark on second goes as well.
    presentations().ClearForPurchase(ctx_, a, "");
    EXPECT_FALSE(presentations().Get(ctx_, second).ForPurchase);
}

TEST_F(ProductRepoTest, PresentationUpdateAndDeleteReportMissingRows) {
    const std::string a = Product("A");
    const std::string id = presentations().Create(ctx_, Pack(a, "Caja", 12000, "111"));
    // The image version is set with SQL because a presentation update does not write it.
    Exec("UPDATE product_presentations SET image_version = 77 WHERE id = ?", {id});

    domain::Presentation p = presentations().Get(ctx_, id);
    p.Name = "Caja grande";
    p.FactorMilli = 24000;
    p.PriceCents = 900;
    p.Barcode = "222";
    // Both this product id and the image version of 0 must be ignored: the row stays with product
    // a and keeps version 77.
    p.ProductId = "ignored";
    p.ImageVersion = 0;
    presentations().Update(ctx_, p);
    domain::Presentation read = presentations().Get(ctx_, id);
    EXPECT_EQ(read.Name, "Caja grande");
    EXPECT_EQ(read.FactorMilli, 24000);
    EXPECT_EQ(read.PriceCents, 900);
    EXPECT_EQ(read.Barcode, "222");
    EXPECT_EQ(read.ProductId, a);
    EXPECT_EQ(read.ImageVersion, 77);

    // Bar codes are unique, the empty one aside.
    presentations().Create(ctx_, Pack(a, "Sin código", 1000));
    presentations().Create(ctx_, Pack(a, "Sin código 2", 2000));
    EXPECT_TRUE(FailsWith([&] { presentations().Create(ctx_, Pack(a, "Otra", 3000, "222")); }, ErrConflict));
    EXPECT_TRUE(
        FailsWith([&] { presentations().Create(ctx_, Pack("nope", "X", 1000)); }, ErrForeignKeyViolation));
    // A factor of 0 is refused, but like a negative price it has no store error of its own.
    EXPECT_TRUE(FailsUnmapped([&] { presentations().Create(ctx_, Pack(a, "Cero", 0)); }));

    p.Id = "nope";
    EXPECT_TRUE(FailsWith([&] { presentations().Update(ctx_, p); }, ErrNotFound));
    presentations().Delete(ctx_, id);
    EXPECT_TRUE(FailsWith([&] { presentations().Delete(ctx_, id); }, ErrNotFound));
}

}  // namespace
}  // namespace qv::store::sqlite

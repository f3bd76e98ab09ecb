/*
 * Exercises the picture statements against the database that CatalogDBTest sets up. The fixture
 * adds a provider, a product and a presentation, and the tests then check replacement, isolation
 * between tenants, row counts and where the versions are kept. Most calls use the tenant "local",
 * with "other" to show that a matching id is not enough.
 */
#include "store/sqlite/db/images.hpp"

#include <gtest/gtest.h>

#include "store/sqlite/db/catalog_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::CatalogDBTest;
using testing::FailsWith;

// Goes through std::string, so the bytes stop at the first NUL. Short text is enough here because
// the statements store whatever bytes they get.
Bytes B(const char* s) {
    return Bytes(std::string(s));
}

// Owners are created before anything that points at them: the provider, then its product p1, then
// presentation pr1 of p1. The base SetUp has to run first, as the helpers work on what it
// prepares.
class ImagesTables : public CatalogDBTest {
protected:
    void SetUp() override {
        CatalogDBTest::SetUp();
        AddProvider("pv-a", "Acme");
        AddProduct("p1", "Refresco", "pv-a");
        q().CreatePresentation(ctx_, {"pr1", "local", "p1", "Caja", 24000, 30000, "", 0, 1});
    }
};

TEST_F(ImagesTables, AnUpsertReplacesTheBlobsAndVersionOfItsOwner) {
    q().UpsertProductImage(ctx_, {"local", "p1", B("full-1"), B("thumb-1"), 10});
    // Same key as the line before, so the row is replaced: the count below stays 1 and both reads
    // return the second blobs with stamp 20.
    q().UpsertProductImage(ctx_, {"local", "p1", B("full-2"), B("thumb-2"), 20});
    q().UpsertPresentationImage(ctx_, {"local", "pr1", B("pfull"), B("pthumb"), 30});
    EXPECT_EQ(Int("SELECT COUNT(*) FROM product_images"), 1);
    EXPECT_EQ(q().GetProductImageFull(ctx_, {"local", "p1"}), (GetProductImageFullRow{B("full-2"), 20}));
    EXPECT_EQ(q().GetProductImageThumb(ctx_, {"local", "p1"}), (GetProductImageThumbRow{B("thumb-2"), 20}));
    EXPECT_EQ(q().GetPresentationImageFull(ctx_, {"local", "pr1"}),
              (GetPresentationImageFullRow{B("pfull"), 30}));
    EXPECT_EQ(q().GetPresentationImageThumb(ctx_, {"local", "pr1"}),
              (GetPresentationImageThumbRow{B("pthumb"), 30}));

    // Each read misses by one part of its key: the wrong tenant, or an id that belongs to the
    // other kind of owner.
    for (const auto& read : std::vector<std::function<void()>>{
             [&] {
                 q().GetProductImageFull(ctx_, {"other", "p1"});
             },
             [&] {
                 // pr1 exists, but as a presentation, so the product table has nothing under it.
                 q().GetProductImageThumb(ctx_, {"local", "pr1"});
             },
             [&] {
                 q().GetPresentationImageFull(ctx_, {"other", "pr1"});
             },
             [&] {
                 q().GetPresentationImageThumb(ctx_, {"local", "p1"});
             },
         }) {
        EXPECT_TRUE(FailsWith(read, ErrNotFound));
    }
    // The blob is stored only for an owner that exists.
    EXPECT_TRUE(FailsWith(
        [&] {
            q().UpsertProductImage(ctx_, {"local", "nope", B("f"), B("t"), 1});
        },
        ErrForeignKeyViolation));
}

TEST_F(ImagesTables, DeletesAndVersionsReportWhetherARowWasThere) {
    q().UpsertProductImage(ctx_, {"local", "p1", B("f"), B("t"), 10});
    q().UpsertPresentationImage(ctx_, {"local", "pr1", B("f"), B("t"), 10});
    // Runs before the real delete, so the 1 on the next line also proves that the other tenant's
    // call left the row alone.
    EXPECT_EQ(q().DeleteProductImage(ctx_, {"other", "p1"}), 0);
    EXPECT_EQ(q().DeleteProductImage(ctx_, {"local", "p1"}), 1);
    EXPECT_EQ(q().DeleteProductImage(ctx_, {"local", "p1"}), 0);
    EXPECT_EQ(q().DeletePresentationImage(ctx_, {"local", "pr1"}), 1);
    EXPECT_EQ(q().DeletePresentationImage(ctx_, {"local", "pr1"}), 0);

    EXPECT_EQ(q().SetProductImageVersion(ctx_, {10, "other", "p1"}), 0);
    EXPECT_EQ(q().SetProductImageVersion(ctx_, {10, "local", "nope"}), 0);
    // The picture of p1 was deleted above, yet the version can still be set: the update depends on
    // the product row alone.
    EXPECT_EQ(q().SetProductImageVersion(ctx_, {10, "local", "p1"}), 1);
    EXPECT_EQ(q().GetProduct(ctx_, {"local", "p1"}).Product.ImageVersion, 10);
    AddKit("k1", "Kit", "pv-a");
    // A kit lives in products, so its version is set through the same call.
    EXPECT_EQ(q().SetProductImageVersion(ctx_, {11, "local", "k1"}), 1);
}

TEST_F(ImagesTables, TheLogoIsOnePerTenantAndItsVersionLivesInSettings) {
    EXPECT_TRUE(FailsWith([&] { q().GetStoreLogo(ctx_, "local"); }, ErrNotFound));
    q().UpsertStoreLogo(ctx_, {"local", B("png-1"), 10});
    q().UpsertStoreLogo(ctx_, {"local", B("png-2"), 20});
    // A second tenant's logo, there to show below that deleting the one of "local" leaves it in
    // place.
    q().UpsertStoreLogo(ctx_, {"other", B("png-o"), 30});
    EXPECT_EQ(q().GetStoreLogo(ctx_, "local"), (GetStoreLogoRow{B("png-2"), 20}));
    EXPECT_EQ(q().DeleteStoreLogo(ctx_, "local"), 1);
    EXPECT_EQ(q().DeleteStoreLogo(ctx_, "local"), 0);
    EXPECT_EQ(q().GetStoreLogo(ctx_, "other").UpdatedAt, 30);

    EXPECT_EQ(q().SetLogoVersion(ctx_, {20, "local"}), 0);  // no settings row yet
    Exec(
        "INSERT INTO settings (tenant_id, store_name, timezone) VALUES ('local', 'Tienda', "
        "'America/Mexico_City')");
    // The same call that gave 0 above gives 1 once the settings row exists.
    EXPECT_EQ(q().SetLogoVersion(ctx_, {20, "local"}), 1);
    EXPECT_EQ(Int("SELECT logo_version FROM settings WHERE tenant_id = 'local'"), 20);
}

}  // namespace
}  // namespace qv::store::sqlite::db

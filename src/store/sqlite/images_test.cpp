/*
 * Checks product, presentation and logo pictures from three sides: what Get returns, the version
 * copied to the owner row, and the rows left in the picture tables. Successful writes go through
 * InTx because Put refuses to run without a transaction, while reads and deletes are called on the
 * store directly. Failures are matched by store error: ErrNotFound for a missing owner or picture,
 * ErrRequiresTx for a Put outside a transaction.
 */
#include "store/sqlite/images.hpp"

#include <gtest/gtest.h>

#include <string>

#include "store/errors.hpp"
#include "store/sqlite/catalog_repo_test_util.hpp"

namespace qv::store::sqlite {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using testing::Lines;

// Bytes that are no valid text: the pictures must come back byte for byte.
const std::string kFull = std::string("\xff\xd8\0", 3) + "full" + std::string("\0\xd9", 2);
// The explicit length 3 keeps the zero byte, at which a plain literal would end. The whole value
// is 8 bytes long.
const std::string kThumb = std::string("\xff\xd8\0", 3) + "thumb";

class ImageRepoTest : public testing::CatalogRepoTest {
protected:
    // Runs `fn` with the repositories of a transaction, as the services do.
    template <class F>
    void InTx(F&& fn) {
        // An exception from `fn` leaves through WithTx and undoes the writes, which the
        // presentation test relies on.
        store_->WithTx(ctx_, [&](store::Store& tx) { fn(tx); });
    }
};

TEST_F(ImageRepoTest, ProductPicturePutReplaceAndDelete) {
    const std::string p = Product("Café");
    InTx([&](store::Store& tx) { tx.ProductImages()->Put(ctx_, p, kFull, kThumb, 111); });

    StoredImage full = store_->ProductImages()->Get(ctx_, p, "full");
    EXPECT_EQ(full.Bytes, kFull);
    EXPECT_EQ(full.Version, 111);
    // Whatever is not exactly "full" yields the thumbnail, including an empty size and upper case.
    for (const char* size : {"thumb", "", "FULL"}) {
        StoredImage thumb = store_->ProductImages()->Get(ctx_, p, size);
        EXPECT_EQ(thumb.Bytes, kThumb) << size;
        EXPECT_EQ(thumb.Version, 111) << size;
    }
    EXPECT_EQ(Int("SELECT image_version FROM products WHERE id = ?", {p}), 111);

    // A second Put replaces both sizes and moves the version from 111 to 222 in the picture row
    // and the owner row alike.
    InTx([&](store::Store& tx) { tx.ProductImages()->Put(ctx_, p, "new-full", "new-thumb", 222); });
    EXPECT_EQ(store_->ProductImages()->Get(ctx_, p, "full").Bytes, "new-full");
    EXPECT_EQ(store_->ProductImages()->Get(ctx_, p, "thumb").Version, 222);
    EXPECT_EQ(Int("SELECT image_version FROM products WHERE id = ?", {p}), 222);

    EXPECT_TRUE(store_->ProductImages()->Delete(ctx_, p));
    EXPECT_EQ(Int("SELECT image_version FROM products WHERE id = ?", {p}), 0);
    EXPECT_TRUE(FailsWith([&] { store_->ProductImages()->Get(ctx_, p, "full"); }, ErrNotFound));
    // The product is still there but has no picture left, which gives false; an unknown product is
    // an error.
    EXPECT_FALSE(store_->ProductImages()->Delete(ctx_, p));
    EXPECT_TRUE(FailsWith([&] { store_->ProductImages()->Delete(ctx_, "nope"); }, ErrNotFound));
}

TEST_F(ImageRepoTest, PutNeedsATransactionAndAnOwner) {
    const std::string p = Product("Café");
    EXPECT_TRUE(FailsWith([&] { store_->ProductImages()->Put(ctx_, p, kFull, kThumb, 1); }, ErrRequiresTx));
    // `p` is no presentation either, yet the missing transaction is what gets reported, because it
    // is checked first.
    EXPECT_TRUE(
        FailsWith([&] { store_->PresentationImages()->Put(ctx_, p, kFull, kThumb, 1); }, ErrRequiresTx));
    EXPECT_TRUE(FailsWith([&] { store_->StoreLogos()->Put(ctx_, kFull, 1); }, ErrRequiresTx));
    EXPECT_EQ(Int("SELECT image_version FROM products WHERE id = ?", {p}), 0);

    InTx([&](store::Store& tx) {
        // The errors are caught inside the transaction, so it carries on and commits. The zero
        // counts below therefore show that the failed Puts wrote no picture, not that a rollback
        // removed one.
        EXPECT_TRUE(FailsWith([&] { tx.ProductImages()->Put(ctx_, "nope", kFull, kThumb, 1); }, ErrNotFound));
        EXPECT_TRUE(
            FailsWith([&] { tx.PresentationImages()->Put(ctx_, "nope", kFull, kThumb, 1); }, ErrNotFound));
        // A product's id names no presentation.
        EXPECT_TRUE(FailsWith([&] { tx.PresentationImages()->Put(ctx_, p, kFull, kThumb, 1); }, ErrNotFound));
    });
    EXPECT_EQ(Int("SELECT COUNT(*) FROM product_images"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM presentation_images"), 0);
    // The product exists, but not for this tenant, so its owner check fails.
    EXPECT_TRUE(
        FailsWith([&] { store_->ForTenant("other")->ProductImages()->Delete(ctx_, p); }, ErrNotFound));
}

TEST_F(ImageRepoTest, PresentationPictureFollowsTheSameRulesAndGoesWithItsOwner) {
    const std::string p = Product("Café");
    const std::string pack = store_->Presentations()->Create(ctx_, {p, "Caja", 12000, 900, "", false});
    InTx([&](store::Store& tx) {
        // Different versions, 50 and 60, show that each owner row gets its own.
        tx.PresentationImages()->Put(ctx_, pack, kFull, kThumb, 50);
        tx.ProductImages()->Put(ctx_, p, kFull, kThumb, 60);
    });
    EXPECT_EQ(store_->PresentationImages()->Get(ctx_, pack, "full").Bytes, kFull);
    EXPECT_EQ(store_->PresentationImages()->Get(ctx_, pack, "thumb").Version, 50);
    EXPECT_EQ(store_->Presentations()->Get(ctx_, pack).ImageVersion, 50);
    EXPECT_EQ(store_->Products()->Get(ctx_, p).ImageVersion, 60);

    // A failure after Put rolls the version back with the picture.
    EXPECT_THROW(InTx([&](store::Store& tx) {
                     tx.PresentationImages()->Put(ctx_, pack, "x", "y", 70);
                     throw base::Error("falla");
                 }),
                 base::Error);
    // Both copies of the version must be back at 50, not 70.
    EXPECT_EQ(store_->PresentationImages()->Get(ctx_, pack, "full").Version, 50);
    EXPECT_EQ(store_->Presentations()->Get(ctx_, pack).ImageVersion, 50);

    // Deleting the product alone empties both picture tables: its presentation's picture goes too,
    // without a call to either image repository.
    store_->Products()->Delete(ctx_, p);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM product_images"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM presentation_images"), 0);
}

TEST_F(ImageRepoTest, LogoNeedsSettingsToBeStoredButNotToBeDeleted) {
    InTx([&](store::Store& tx) {
        // No settings row exists yet, so there is no logo_version to update and Put fails.
        EXPECT_TRUE(FailsWith([&] { tx.StoreLogos()->Put(ctx_, "png", 5); }, ErrNotFound));
    });
    EXPECT_FALSE(store_->StoreLogos()->Delete(ctx_));
    EXPECT_TRUE(FailsWith([&] { store_->StoreLogos()->Get(ctx_); }, ErrNotFound));

    // The row must belong to 'local', the tenant this store runs as, or the Puts below would still
    // find no settings.
    Exec(
        "INSERT INTO settings (tenant_id, store_name, timezone) VALUES ('local', 'Tienda', "
        "'America/Mexico_City')");
    InTx([&](store::Store& tx) { tx.StoreLogos()->Put(ctx_, kFull, 5); });
    // Replaces the first logo, so version 6 is the one left in both places.
    InTx([&](store::Store& tx) { tx.StoreLogos()->Put(ctx_, kThumb, 6); });
    StoredImage logo = store_->StoreLogos()->Get(ctx_);
    EXPECT_EQ(logo.Bytes, kThumb);
    EXPECT_EQ(logo.Version, 6);
    EXPECT_EQ(Int("SELECT logo_version FROM settings"), 6);

    EXPECT_TRUE(store_->StoreLogos()->Delete(ctx_));
    EXPECT_EQ(Int("SELECT logo_version FROM settings"), 0);
    // The settings row is still there, but without a logo the answer is false, just as it was
    // before the settings existed.
    EXPECT_FALSE(store_->StoreLogos()->Delete(ctx_));
}

}  // namespace
}  // namespace qv::store::sqlite

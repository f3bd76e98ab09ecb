/*
 * Stores, reads and deletes pictures together with the version number on their owner row. Put runs
 * in the caller's transaction and writes the version before the bytes; Delete goes through
 * writeTx, sets the version to 0 and then removes the picture. The version update doubles as the
 * check that the owner exists, since requireRow rejects an update that matched no row. Products
 * and presentations work alike, while the logo has one size and may be deleted without an owner
 * row.
 */
#include "store/sqlite/images.hpp"

#include <string>
#include <utility>

#include "domain/catalog.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace {

// The column comes as a pointer to member because each query returns its own row type with its own
// name for the bytes. UpdatedAt becomes the version callers see: Put stores the version there.
template <class Row>
StoredImage toImage(Row row, Bytes Row::*bytes) {
    return StoredImage{std::move(row.*bytes), row.UpdatedAt};
}

}  // namespace

// ---- products

bool productImageRepo::Delete(const Context& ctx, std::string_view productId) {
    const std::string id(productId);
    return writeTx(ctx, *s_, [&](Store& tx) {
        // Updating the owner proves it exists.
        requireRow(withMapErr([&] { return tx.q().SetProductImageVersion(ctx, {0, tx.tenant(), id}); }));
        // False means the product exists but had no picture; an unknown product has already failed
        // above.
        return withMapErr([&] { return tx.q().DeleteProductImage(ctx, {tx.tenant(), id}); }) > 0;
    });
}

StoredImage productImageRepo::Get(const Context& ctx, std::string_view productId, std::string_view size) {
    const db::GetProductImageFullParams params{s_->tenant(), std::string(productId)};
    // Sizes must match exactly: "" or "FULL" falls through to the thumbnail.
    if (size == domain::ProductImageFull) {
        return toImage(withMapErr([&] { return s_->q().GetProductImageFull(ctx, params); }),
                       &db::GetProductImageFullRow::FullJpeg);
    }
    return toImage(withMapErr([&] { return s_->q().GetProductImageThumb(ctx, params); }),
                   &db::GetProductImageThumbRow::ThumbJpeg);
}

void productImageRepo::Put(const Context& ctx, std::string_view productId, std::string_view full,
                           std::string_view thumbnail, int64_t version) {
    // The version and the picture must change together: the caller's
    // transaction makes them one.
    requireTx(*s_);
    const std::string id(productId);
    // An unknown product fails here, before any bytes are written.
    requireRow(withMapErr([&] { return s_->q().SetProductImageVersion(ctx, {version, s_->tenant(), id}); }));
    withMapErr([&] {
        // An upsert, so a first picture and a replacement take the same path. Both sizes are
        // replaced together and cannot drift apart.
        s_->q().UpsertProductImage(ctx, {s_->tenant(), id, Bytes(full), Bytes(thumbnail), version});
    });
}

// ---- presentations

bool presentationImageRepo::Delete(const Context& ctx, std::string_view presentationId) {
    const std::string id(presentationId);
    return writeTx(ctx, *s_, [&](Store& tx) {
        // Fails for an unknown presentation, so the false below can mean just "no picture".
        requireRow(withMapErr([&] { return tx.q().SetPresentationImageVersion(ctx, {0, tx.tenant(), id}); }));
        return withMapErr([&] { return tx.q().DeletePresentationImage(ctx, {tx.tenant(), id}); }) > 0;
    });
}

StoredImage presentationImageRepo::Get(const Context& ctx, std::string_view presentationId,
                                       std::string_view size) {
    const db::GetPresentationImageFullParams params{s_->tenant(), std::string(presentationId)};
    // Presentations use the product's size name, with the thumbnail again as the fallback.
    if (size == domain::ProductImageFull) {
        return toImage(withMapErr([&] { return s_->q().GetPresentationImageFull(ctx, params); }),
                       &db::GetPresentationImageFullRow::FullJpeg);
    }
    return toImage(withMapErr([&] { return s_->q().GetPresentationImageThumb(ctx, params); }),
                   &db::GetPresentationImageThumbRow::ThumbJpeg);
}

void presentationImageRepo::Put(const Context& ctx, std::string_view presentationId, std::string_view full,
                                std::string_view thumbnail, int64_t version) {
    // Outside a transaction the version could be committed without its picture, so the call is
    // refused before the first write.
    requireTx(*s_);
    const std::string id(presentationId);
    requireRow(withMapErr([&] {
        return s_->q().SetPresentationImageVersion(ctx, {version, s_->tenant(), id});
    }));
    withMapErr([&] {
        s_->q().UpsertPresentationImage(ctx, {s_->tenant(), id, Bytes(full), Bytes(thumbnail), version});
    });
}

// ---- the store's logo

bool storeLogoRepo::Delete(const Context& ctx) {
    return writeTx(ctx, *s_, [&](Store& tx) {
        // A store without settings has no version to clear: not an error.
        withMapErr([&] { return tx.q().SetLogoVersion(ctx, {0, tx.tenant()}); });
        // Tells whether a logo row was there; a store without settings and logo gets false.
        return withMapErr([&] { return tx.q().DeleteStoreLogo(ctx, tx.tenant()); }) > 0;
    });
}

StoredImage storeLogoRepo::Get(const Context& ctx) {
    // The tenant is the whole key, as a store has one logo.
    return toImage(withMapErr([&] { return s_->q().GetStoreLogo(ctx, s_->tenant()); }),
                   &db::GetStoreLogoRow::Png);
}

void storeLogoRepo::Put(const Context& ctx, std::string_view image, int64_t version) {
    requireTx(*s_);
    // No settings row: the logo would have no version to be found by.
    requireRow(withMapErr([&] { return s_->q().SetLogoVersion(ctx, {version, s_->tenant()}); }));
    withMapErr([&] { s_->q().UpsertStoreLogo(ctx, {s_->tenant(), Bytes(image), version}); });
}

}  // namespace qv::store::sqlite

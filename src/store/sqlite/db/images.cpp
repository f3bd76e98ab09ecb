/*
 * Runs the SQL that reads, replaces and deletes product pictures, presentation pictures and store
 * logos. Each method binds its arguments to the question marks of one constant statement, in the
 * order the statement lists them, and hands it to a helper: exec for a write with no result,
 * execRows for a write that returns a row count, queryOne for a read. Rows become structs through
 * scan code whose targets follow the SELECT column order. Writing a blob and setting the owner's
 * version are separate statements, so a caller that needs them to agree must issue both.
 */
#include "store/sqlite/db/images.hpp"

#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// The conflict target needs a unique key on (tenant_id, product_id). excluded is the row the
// insert tried to add, so writes stamped 10 and then 20 for one product leave a single row holding
// the second pair of blobs and 20. The clause handles only that conflict; an unknown product still
// fails the foreign key.
constexpr std::string_view kUpsertProductImage =
    R"(INSERT INTO product_images (tenant_id, product_id, full_jpeg, thumb_jpeg, updated_at)
VALUES (?, ?, ?, ?, ?)
ON CONFLICT (tenant_id, product_id) DO UPDATE SET
    full_jpeg = excluded.full_jpeg,
    thumb_jpeg = excluded.thumb_jpeg,
    updated_at = excluded.updated_at)";

// Full picture and thumbnail have a statement each, so a thumbnail read doesn't load the large
// blob.
constexpr std::string_view kGetProductImageFull =
    R"(SELECT full_jpeg, updated_at FROM product_images WHERE tenant_id = ? AND product_id = ?)";

constexpr std::string_view kGetProductImageThumb =
    R"(SELECT thumb_jpeg, updated_at FROM product_images WHERE tenant_id = ? AND product_id = ?)";

constexpr std::string_view kDeleteProductImage =
    R"(DELETE FROM product_images WHERE tenant_id = ? AND product_id = ?)";

// The version sits on the products row, not beside the blob. There is no filter on kind, so kits,
// which are products too, are versioned by the same statement.
constexpr std::string_view kSetProductImageVersion =
    R"(UPDATE products SET image_version = ? WHERE tenant_id = ? AND id = ?)";

constexpr std::string_view kUpsertPresentationImage =
    R"(INSERT INTO presentation_images (tenant_id, presentation_id, full_jpeg, thumb_jpeg, updated_at)
VALUES (?, ?, ?, ?, ?)
ON CONFLICT (tenant_id, presentation_id) DO UPDATE SET
    full_jpeg = excluded.full_jpeg,
    thumb_jpeg = excluded.thumb_jpeg,
    updated_at = excluded.updated_at)";

// Selects the same two columns in the same order as the product query; scanFull reads both results
// and depends on that.
constexpr std::string_view kGetPresentationImageFull =
    R"(SELECT full_jpeg, updated_at FROM presentation_images WHERE tenant_id = ? AND presentation_id = ?)";

constexpr std::string_view kGetPresentationImageThumb =
    R"(SELECT thumb_jpeg, updated_at FROM presentation_images WHERE tenant_id = ? AND presentation_id = ?)";

constexpr std::string_view kDeletePresentationImage =
    R"(DELETE FROM presentation_images WHERE tenant_id = ? AND presentation_id = ?)";

// The tenant alone is the key, so a second upsert replaces the logo instead of adding one.
constexpr std::string_view kUpsertStoreLogo = R"(INSERT INTO store_logo (tenant_id, png, updated_at)
VALUES (?, ?, ?)
ON CONFLICT (tenant_id) DO UPDATE SET
    png = excluded.png,
    updated_at = excluded.updated_at)";

constexpr std::string_view kGetStoreLogo = R"(SELECT png, updated_at FROM store_logo WHERE tenant_id = ?)";

constexpr std::string_view kDeleteStoreLogo = R"(DELETE FROM store_logo WHERE tenant_id = ?)";

// This is a plain UPDATE: a tenant with no settings row gets a count of 0 and no row is created.
constexpr std::string_view kSetLogoVersion = R"(UPDATE settings SET logo_version = ? WHERE tenant_id = ?)";

// Scan fills its targets by position, so a column added to or moved in either full-picture SELECT
// has to change here too.
GetProductImageFullRow scanFull(const Row& row) {
    GetProductImageFullRow out;
    row.Scan(out.FullJpeg, out.UpdatedAt);
    return out;
}

GetProductImageThumbRow scanThumb(const Row& row) {
    GetProductImageThumbRow out;
    row.Scan(out.ThumbJpeg, out.UpdatedAt);
    return out;
}

}  // namespace

// Returns 1 when a picture was removed and 0 when the tenant has none for that product. The
// statement leaves products.image_version as it was.
int64_t ImagesQueries::DeleteProductImage(const Context& ctx, const DeleteProductImageParams& arg) const {
    return execRows(*db_, ctx, kDeleteProductImage, {arg.TenantID, arg.ProductID});
}

// A missing picture surfaces as ErrNotFound, not as an empty row.
GetProductImageFullRow ImagesQueries::GetProductImageFull(const Context& ctx,
                                                          const GetProductImageFullParams& arg) const {
    return queryOne<GetProductImageFullRow>(*db_, ctx, kGetProductImageFull, {arg.TenantID, arg.ProductID},
                                            scanFull);
}

GetProductImageThumbRow ImagesQueries::GetProductImageThumb(const Context& ctx,
                                                            const GetProductImageThumbParams& arg) const {
    return queryOne<GetProductImageThumbRow>(*db_, ctx, kGetProductImageThumb, {arg.TenantID, arg.ProductID},
                                             scanThumb);
}

int64_t ImagesQueries::SetProductImageVersion(const Context& ctx,
                                              const SetProductImageVersionParams& arg) const {
    // The new version is bound first because SET comes before WHERE. TenantID and ID are both
    // strings, so swapping them would still compile but match the wrong columns.
    return execRows(*db_, ctx, kSetProductImageVersion, {arg.ImageVersion, arg.TenantID, arg.ID});
}

void ImagesQueries::UpsertProductImage(const Context& ctx, const UpsertProductImageParams& arg) const {
    exec(*db_, ctx, kUpsertProductImage,
         {arg.TenantID, arg.ProductID, arg.FullJpeg, arg.ThumbJpeg, arg.UpdatedAt});
}

int64_t ImagesQueries::DeletePresentationImage(const Context& ctx,
                                               const DeletePresentationImageParams& arg) const {
    return execRows(*db_, ctx, kDeletePresentationImage, {arg.TenantID, arg.PresentationID});
}

GetPresentationImageFullRow ImagesQueries::GetPresentationImageFull(
    const Context& ctx, const GetPresentationImageFullParams& arg) const {
    return queryOne<GetPresentationImageFullRow>(*db_, ctx, kGetPresentationImageFull,
                                                 {arg.TenantID, arg.PresentationID}, scanFull);
}

GetPresentationImageThumbRow ImagesQueries::GetPresentationImageThumb(
    const Context& ctx, const GetPresentationImageThumbParams& arg) const {
    return queryOne<GetPresentationImageThumbRow>(*db_, ctx, kGetPresentationImageThumb,
                                                  {arg.TenantID, arg.PresentationID}, scanThumb);
}

void ImagesQueries::UpsertPresentationImage(const Context& ctx,
                                            const UpsertPresentationImageParams& arg) const {
    // The blobs are adjacent and of one type; their order here decides which column each lands in.
    exec(*db_, ctx, kUpsertPresentationImage,
         {arg.TenantID, arg.PresentationID, arg.FullJpeg, arg.ThumbJpeg, arg.UpdatedAt});
}

int64_t ImagesQueries::DeleteStoreLogo(const Context& ctx, std::string_view tenantID) const {
    return execRows(*db_, ctx, kDeleteStoreLogo, {tenantID});
}

GetStoreLogoRow ImagesQueries::GetStoreLogo(const Context& ctx, std::string_view tenantID) const {
    return queryOne<GetStoreLogoRow>(*db_, ctx, kGetStoreLogo, {tenantID}, [](const Row& row) {
        GetStoreLogoRow out;
        // png comes first, then updated_at, as in the SELECT.
        row.Scan(out.Png, out.UpdatedAt);
        return out;
    });
}

int64_t ImagesQueries::SetLogoVersion(const Context& ctx, const SetLogoVersionParams& arg) const {
    return execRows(*db_, ctx, kSetLogoVersion, {arg.LogoVersion, arg.TenantID});
}

void ImagesQueries::UpsertStoreLogo(const Context& ctx, const UpsertStoreLogoParams& arg) const {
    exec(*db_, ctx, kUpsertStoreLogo, {arg.TenantID, arg.Png, arg.UpdatedAt});
}

}  // namespace qv::store::sqlite::db

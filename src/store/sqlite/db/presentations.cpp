/*
 * Runs the SQL for product presentations, the named pack sizes of a product with their own factor,
 * price and barcode. The four SELECTs return the same ten columns in one order, and
 * scanPresentation reads them all. Lookups and changes are limited to a tenant, so an id from
 * another tenant matches nothing. Marking a presentation for purchase takes two calls: one clears
 * the flag on the product's other presentations, another writes it on the chosen one.
 */
#include "store/sqlite/db/presentations.hpp"

#include "store/sqlite/db/id_batches.hpp"
#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// image_version is not among the columns, so a new presentation starts with the table's default;
// SetPresentationImageVersion changes it later.
constexpr std::string_view kCreatePresentation = R"(INSERT INTO product_presentations (
    id, tenant_id, product_id, name, factor_milli, price_cents, barcode, for_purchase, created_at
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?))";

// A column added here has to be added to the other three SELECTs and to scanPresentation, at the
// same position.
constexpr std::string_view kGetPresentation =
    R"(SELECT id, tenant_id, product_id, name, factor_milli, price_cents,
    barcode, for_purchase, created_at, image_version
FROM product_presentations
WHERE tenant_id = ? AND id = ?)";

// The last test makes an empty barcode match nothing. Without it, a search for '' would return
// some presentation that has no barcode.
constexpr std::string_view kGetPresentationByBarcode =
    R"(SELECT id, tenant_id, product_id, name, factor_milli,
    price_cents, barcode, for_purchase, created_at, image_version
FROM product_presentations
WHERE tenant_id = ? AND barcode = ? AND barcode <> '')";

// The name in the marker is the one ListPresentationsByProducts passes to queryManyByIDs, so the
// two must stay the same. The tenant is ?1, bound ahead of the ids. Rows of one product come
// together, smallest factor first and then by name.
constexpr std::string_view kListPresentationsByProducts =
    R"(SELECT id, tenant_id, product_id, name, factor_milli,
    price_cents, barcode, for_purchase, created_at, image_version
FROM product_presentations
WHERE tenant_id = ?1 AND product_id IN (/*SLICE:product_ids*/?)
ORDER BY product_id, factor_milli, name)";

// There is no ORDER BY, so callers must not rely on the order of the rows.
constexpr std::string_view kListPurchasePresentations =
    R"(SELECT id, tenant_id, product_id, name, factor_milli,
    price_cents, barcode, for_purchase, created_at, image_version
FROM product_presentations
WHERE tenant_id = ? AND for_purchase = 1)";

// The owning product, the creation stamp and the image version are not touched: a presentation
// cannot be moved to another product this way.
constexpr std::string_view kUpdatePresentation = R"(UPDATE product_presentations SET
    name = ?, factor_milli = ?, price_cents = ?, barcode = ?, for_purchase = ?
WHERE tenant_id = ? AND id = ?)";

// Clears the flag on every flagged presentation of the product except ?3, whose own flag is left
// as it is. If A is flagged and B is the exception, A becomes 0 and B stays unflagged until
// another call sets it. An exception id that matches no row clears them all.
constexpr std::string_view kClearPurchasePresentation = R"(UPDATE product_presentations SET for_purchase = 0
WHERE tenant_id = ?1 AND product_id = ?2 AND id <> ?3 AND for_purchase = 1)";

constexpr std::string_view kDeletePresentation =
    R"(DELETE FROM product_presentations WHERE tenant_id = ? AND id = ?)";

constexpr std::string_view kSetPresentationImageVersion =
    R"(UPDATE product_presentations SET image_version = ? WHERE tenant_id = ? AND id = ?)";

// Targets are filled by position. FactorMilli and PriceCents are neighbours and both numeric, so a
// swap in the SELECT would go unnoticed by the compiler.
ProductPresentation scanPresentation(const Row& row) {
    ProductPresentation p;
    row.Scan(p.ID, p.TenantID, p.ProductID, p.Name, p.FactorMilli, p.PriceCents, p.Barcode, p.ForPurchase,
             p.CreatedAt, p.ImageVersion);
    return p;
}

}  // namespace

void PresentationsQueries::ClearPurchasePresentation(const Context& ctx,
                                                     const ClearPurchasePresentationParams& arg) const {
    // No count is returned: a product with nothing flagged is a normal case.
    exec(*db_, ctx, kClearPurchasePresentation, {arg.TenantID, arg.ProductID, arg.ExceptID});
}

void PresentationsQueries::CreatePresentation(const Context& ctx, const CreatePresentationParams& arg) const {
    exec(*db_, ctx, kCreatePresentation,
         {arg.ID, arg.TenantID, arg.ProductID, arg.Name, arg.FactorMilli, arg.PriceCents, arg.Barcode,
          arg.ForPurchase, arg.CreatedAt});
}

int64_t PresentationsQueries::DeletePresentation(const Context& ctx,
                                                 const DeletePresentationParams& arg) const {
    // A count of 0 means the tenant has no presentation with that id.
    return execRows(*db_, ctx, kDeletePresentation, {arg.TenantID, arg.ID});
}

ProductPresentation PresentationsQueries::GetPresentation(const Context& ctx,
                                                          const GetPresentationParams& arg) const {
    return queryOne<ProductPresentation>(*db_, ctx, kGetPresentation, {arg.TenantID, arg.ID},
                                         scanPresentation);
}

ProductPresentation PresentationsQueries::GetPresentationByBarcode(
    const Context& ctx, const GetPresentationByBarcodeParams& arg) const {
    // Expects one row, so an unknown barcode is reported like an unknown id and not as an empty
    // result.
    return queryOne<ProductPresentation>(*db_, ctx, kGetPresentationByBarcode, {arg.TenantID, arg.Barcode},
                                         scanPresentation);
}

std::vector<ProductPresentation> PresentationsQueries::ListPresentationsByProducts(
    const Context& ctx, const ListPresentationsByProductsParams& arg) const {
    // The tenant goes in the fixed arguments and the product ids in a list of their own, because
    // their number varies from call to call.
    return queryManyByIDs<ProductPresentation>(*db_, ctx, kListPresentationsByProducts, "product_ids",
                                               {arg.TenantID}, arg.ProductIds, scanPresentation);
}

std::vector<ProductPresentation> PresentationsQueries::ListPurchasePresentations(
    const Context& ctx, std::string_view tenantID) const {
    return queryMany<ProductPresentation>(*db_, ctx, kListPurchasePresentations, {tenantID},
                                          scanPresentation);
}

int64_t PresentationsQueries::SetPresentationImageVersion(
    const Context& ctx, const SetPresentationImageVersionParams& arg) const {
    // Returns 0 if the presentation doesn't exist for this tenant; whether a picture is stored is
    // not checked.
    return execRows(*db_, ctx, kSetPresentationImageVersion, {arg.ImageVersion, arg.TenantID, arg.ID});
}

int64_t PresentationsQueries::UpdatePresentation(const Context& ctx,
                                                 const UpdatePresentationParams& arg) const {
    return execRows(
        *db_, ctx, kUpdatePresentation,
        {arg.Name, arg.FactorMilli, arg.PriceCents, arg.Barcode, arg.ForPurchase, arg.TenantID, arg.ID});
}

}  // namespace qv::store::sqlite::db

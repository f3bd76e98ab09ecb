/*
 * Keeps kits as products rows of kind 'kit' and their recipes as kit_components rows. Creating a
 * kit writes only its product row; the caller then inserts each recipe line, and replaces a recipe
 * by deleting its lines and inserting the new ones. Kit reads reuse the column list and scanner of
 * products joined with their provider, while recipe reads join each line to its component's
 * product row and share scanComponent.
 */
#include "store/sqlite/db/kits.hpp"

#include "store/sqlite/db/product_rows.hpp"
#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// Ten values are bound and the last five columns are fixed: a new kit is sold by the piece, has
// zero stock and zero stock limits, and is of kind 'kit'. Columns not named, such as the archive
// stamp, take the table's defaults.
constexpr std::string_view kCreateKit = R"(INSERT INTO products (
    id, tenant_id, provider_id, name, description, sku, price_cents, external_id, kit_mode, created_at,
    unit, stock_milli, min_stock_milli, target_stock_milli, kind
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'piece', 0, 0, 0, 'kit'))";

// The macro and the raw string are joined into one literal, so the macro's text must end in white
// space before WHERE. The test on kind makes an ordinary product's id count as not found.
constexpr std::string_view kGetKit = QV_DB_PRODUCT_WITH_PROVIDER
    R"(WHERE products.tenant_id = ? AND products.id = ? AND products.kind = 'kit')";

// Only the value 1 opens the first branch of the OR. With 0 or 2 the row must have no archived_at,
// so archived kits drop out. The id settles the order of kits with the same name.
constexpr std::string_view kListKits = QV_DB_PRODUCT_WITH_PROVIDER
    R"(WHERE products.tenant_id = ?1
  AND products.kind = 'kit'
  AND (CAST(?2 AS INTEGER) = 1 OR products.archived_at IS NULL)
ORDER BY products.name, products.id)";

// Without the test on kind this would also change the mode of ordinary products.
constexpr std::string_view kSetKitMode =
    R"(UPDATE products SET kit_mode = ? WHERE tenant_id = ? AND id = ? AND kind = 'kit')";

// There is no conflict clause, so a component already in the recipe is refused with ErrConflict
// and its quantity is not overwritten.
constexpr std::string_view kInsertKitComponent =
    R"(INSERT INTO kit_components (tenant_id, kit_id, component_id, quantity_milli) VALUES (?, ?, ?, ?))";

constexpr std::string_view kDeleteKitComponents =
    R"(DELETE FROM kit_components WHERE tenant_id = ? AND kit_id = ?)";

// The component is found by its id alone: the tenant is matched on the recipe line.
#define QV_DB_KIT_COMPONENT_ROWS                                                                         \
    "SELECT kit_components.kit_id, kit_components.component_id, kit_components.quantity_milli,\n"        \
    "    products.name AS component_name, products.unit AS component_unit,\n"                            \
    "    products.stock_milli AS component_stock_milli, products.cost_cents AS component_cost_cents,\n"  \
    "    products.price_cents AS component_price_cents, products.archived_at AS component_archived_at\n" \
    "FROM kit_components\n"                                                                              \
    "JOIN products ON products.id = kit_components.component_id\n"

// Lines come in order of component name, not of insertion; the product id breaks ties.
constexpr std::string_view kListKitComponentsByKit = QV_DB_KIT_COMPONENT_ROWS
    R"(WHERE kit_components.tenant_id = ? AND kit_components.kit_id = ?
ORDER BY products.name, products.id)";

// Sorting by kit first keeps each kit's lines together, so a caller can group them in one pass.
constexpr std::string_view kListKitComponents = QV_DB_KIT_COMPONENT_ROWS
    R"(WHERE kit_components.tenant_id = ?
ORDER BY kit_components.kit_id, products.name, products.id)";

#undef QV_DB_KIT_COMPONENT_ROWS

// COUNT yields a row even when nothing matches, so queryOne gets a 0 here and not a missing row.
// The kind of movement is not filtered.
constexpr std::string_view kCountProductStockMovements =
    R"(SELECT CAST(COUNT(*) AS INTEGER) AS movements FROM stock_movements WHERE tenant_id = ? AND product_id = ?)";

// The nine targets follow the nine selected columns. Cost comes before price, and both are amounts
// in cents, so keep that order when adding columns. Cost and archive stamp may be null.
ListKitComponentsByKitRow scanComponent(const Row& row) {
    ListKitComponentsByKitRow c;
    row.Scan(c.KitID, c.ComponentID, c.QuantityMilli, c.ComponentName, c.ComponentUnit, c.ComponentStockMilli,
             c.ComponentCostCents, c.ComponentPriceCents, c.ComponentArchivedAt);
    return c;
}

}  // namespace

int64_t KitsQueries::CountProductStockMovements(const Context& ctx,
                                                const CountProductStockMovementsParams& arg) const {
    return queryOne<int64_t>(*db_, ctx, kCountProductStockMovements, {arg.TenantID, arg.ProductID},
                             scanOne<int64_t>);
}

void KitsQueries::CreateKit(const Context& ctx, const CreateKitParams& arg) const {
    exec(*db_, ctx, kCreateKit,
         {arg.ID, arg.TenantID, arg.ProviderID, arg.Name, arg.Description, arg.Sku, arg.PriceCents,
          arg.ExternalID, arg.KitMode, arg.CreatedAt});
}

// Returns no count, so a kit without lines, or one of another tenant, looks the same as a cleared
// recipe.
void KitsQueries::DeleteKitComponents(const Context& ctx, const DeleteKitComponentsParams& arg) const {
    exec(*db_, ctx, kDeleteKitComponents, {arg.TenantID, arg.KitID});
}

GetKitRow KitsQueries::GetKit(const Context& ctx, const GetKitParams& arg) const {
    return queryOne<GetKitRow>(*db_, ctx, kGetKit, {arg.TenantID, arg.ID}, scanProductWithProvider);
}

void KitsQueries::InsertKitComponent(const Context& ctx, const InsertKitComponentParams& arg) const {
    exec(*db_, ctx, kInsertKitComponent, {arg.TenantID, arg.KitID, arg.ComponentID, arg.QuantityMilli});
}

std::vector<ListKitComponentsRow> KitsQueries::ListKitComponents(const Context& ctx,
                                                                 std::string_view tenantID) const {
    return queryMany<ListKitComponentsRow>(*db_, ctx, kListKitComponents, {tenantID}, scanComponent);
}

std::vector<ListKitComponentsByKitRow> KitsQueries::ListKitComponentsByKit(
    const Context& ctx, const ListKitComponentsByKitParams& arg) const {
    return queryMany<ListKitComponentsByKitRow>(*db_, ctx, kListKitComponentsByKit, {arg.TenantID, arg.KitID},
                                                scanComponent);
}

std::vector<ListKitsRow> KitsQueries::ListKits(const Context& ctx, const ListKitsParams& arg) const {
    // Bound in this order because the statement refers to the tenant as ?1 and the archive switch
    // as ?2.
    return queryMany<ListKitsRow>(*db_, ctx, kListKits, {arg.TenantID, arg.IncludeArchived},
                                  scanProductWithProvider);
}

// A count of 0 means the id is not a kit of this tenant, whether it is unknown, another tenant's
// or an ordinary product.
int64_t KitsQueries::SetKitMode(const Context& ctx, const SetKitModeParams& arg) const {
    return execRows(*db_, ctx, kSetKitMode, {arg.KitMode, arg.TenantID, arg.ID});
}

}  // namespace qv::store::sqlite::db

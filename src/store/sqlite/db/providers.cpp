/*
 * Runs the SQL that creates, changes, lists and deletes providers and the links between products
 * and providers. A constant holds each statement's text, and one method binds its parameter struct
 * in placeholder order, then returns nothing, a row count, or rows scanned in SELECT column order.
 * Reordering a column or placeholder therefore means changing the matching bind list or scan as
 * well. Every statement is bound to a tenant id, so an id belonging to another tenant matches no
 * row in the reads, updates and deletes.
 */
#include "store/sqlite/db/providers.hpp"

#include "store/sqlite/db/id_batches.hpp"
#include "store/sqlite/db/product_rows.hpp"
#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// Ten columns and ten positional placeholders. The order is that of CreateProviderParams, which is
// not the field order of Provider.
constexpr std::string_view kCreateProvider = R"(INSERT INTO providers (
    id, tenant_id, name, legal_name, phone, email, rfc, note, credit_days, created_at
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// The column macro has to list the columns in the order scanProvider reads them, starting at 0.
// Providers that share a name come back in no fixed order.
constexpr std::string_view kListProviders = "SELECT " QV_DB_PROVIDER_COLUMNS R"(
FROM providers
WHERE providers.tenant_id = ?
ORDER BY providers.name)";

// Every editable column is overwritten, so the caller must pass the full set of values and not
// only the changed ones. The id, tenant and creation time stay as they were.
constexpr std::string_view kUpdateProvider = R"(UPDATE providers SET
    name = ?, legal_name = ?, phone = ?, email = ?, rfc = ?, note = ?, credit_days = ?
WHERE tenant_id = ? AND id = ?)";

// Foreign keys can refuse this: a provider that is a product's primary, or that still has stock
// layers, makes the statement fail. A secondary link does not block it and is removed along with
// the provider.
constexpr std::string_view kDeleteProvider = R"(DELETE FROM providers WHERE tenant_id = ? AND id = ?)";

// DO NOTHING leaves an existing link untouched, including its primary flag, cost and creation
// time. A new link is secondary and its cost column is not set. The conflict target needs a unique
// index on (product_id, provider_id); violations of other constraints still raise an error.
constexpr std::string_view kLinkProductProvider =
    R"(INSERT INTO product_providers (tenant_id, product_id, provider_id, is_primary, created_at)
VALUES (?, ?, ?, FALSE, ?)
ON CONFLICT (product_id, provider_id) DO NOTHING)";

// Written only when both the product and the provider are the tenant's, so
// 0 rows tells the caller that one of them is missing.
constexpr std::string_view kInsertProductProvider =
    R"(INSERT INTO product_providers (tenant_id, product_id, provider_id, is_primary, created_at, cost_cents)
SELECT p.tenant_id, p.id, v.id, ?1, ?2, ?3
FROM products p
JOIN providers v ON v.tenant_id = p.tenant_id
WHERE p.tenant_id = ?4 AND p.id = ?5 AND v.id = ?6)";

// Removes the primary link together with the secondary ones, which clears the way for inserting a
// new set.
constexpr std::string_view kDeleteProductProviders =
    R"(DELETE FROM product_providers WHERE tenant_id = ? AND product_id = ?)";

// Binding NULL clears a known cost. Only an existing link is updated, so a pair that is not linked
// gives 0 rows.
constexpr std::string_view kSetProductProviderCost = R"(UPDATE product_providers SET cost_cents = ?1
WHERE tenant_id = ?2 AND product_id = ?3 AND provider_id = ?4)";

// There is no ORDER BY, so callers that compare or display the rows have to sort them.
constexpr std::string_view kListProductProviderCosts =
    R"(SELECT provider_id, cost_cents FROM product_providers WHERE tenant_id = ? AND product_id = ?)";

// The three link columns come before the provider columns, so the provider part starts at index 3.
// The marked placeholder is the one the id list expands into. SQLite numbers a plain ? one above
// the highest number used so far, so the ids bind after the tenant in ?1.
constexpr std::string_view kListProductProviders =
    "SELECT product_providers.product_id, product_providers.is_primary, product_providers.cost_cents,\n"
    "    " QV_DB_PROVIDER_COLUMNS R"(
FROM product_providers
JOIN providers ON providers.tenant_id = product_providers.tenant_id
    AND providers.id = product_providers.provider_id
WHERE product_providers.tenant_id = ?1
  AND product_providers.product_id IN (/*SLICE:product_ids*/?)
ORDER BY product_providers.product_id, product_providers.is_primary DESC, providers.name)";

// products.stock_milli is the product's own total, while the subquery adds up only what remains in
// this provider's layers. SUM over no rows is NULL, which COALESCE turns into 0. Layers with 2000
// and 0 remaining give 2000. Archived products are not filtered out.
constexpr std::string_view kListProviderProducts = R"(SELECT products.id, products.name, products.sku,
    products.unit, products.stock_milli, product_providers.is_primary,
    CAST(COALESCE((
        SELECT SUM(stock_layers.remaining_milli) FROM stock_layers
        WHERE stock_layers.tenant_id = product_providers.tenant_id
          AND stock_layers.product_id = product_providers.product_id
          AND stock_layers.provider_id = product_providers.provider_id
    ), 0) AS INTEGER) AS provider_stock_milli
FROM product_providers
JOIN products ON products.tenant_id = product_providers.tenant_id AND products.id = product_providers.product_id
WHERE product_providers.tenant_id = ? AND product_providers.provider_id = ?
ORDER BY products.name)";

// Note the order: ?1 is the product, ?2 the tenant.
constexpr std::string_view kListProductProviderStock = R"(SELECT providers.id AS provider_id,
    providers.name AS provider_name,
    CAST(COALESCE((
        SELECT product_providers.is_primary FROM product_providers
        WHERE product_providers.tenant_id = ?2
          AND product_providers.product_id = ?1
          AND product_providers.provider_id = providers.id
    ), 0) AS INTEGER) AS is_primary,
    CAST(COALESCE((
        SELECT SUM(stock_layers.remaining_milli) FROM stock_layers
        WHERE stock_layers.tenant_id = ?2
          AND stock_layers.product_id = ?1
          AND stock_layers.provider_id = providers.id
    ), 0) AS INTEGER) AS remaining_milli
FROM providers
WHERE providers.tenant_id = ?2
  AND (EXISTS (
          SELECT 1 FROM product_providers
          WHERE product_providers.tenant_id = ?2
            AND product_providers.product_id = ?1
            AND product_providers.provider_id = providers.id)
       OR EXISTS (
          SELECT 1 FROM stock_layers
          WHERE stock_layers.tenant_id = ?2
            AND stock_layers.product_id = ?1
            AND stock_layers.provider_id = providers.id
            AND stock_layers.remaining_milli > 0))
ORDER BY is_primary DESC, providers.name, providers.id)";

// Adapts scanProvider, which fills an existing object from a start column, to the row-to-value
// function that queryMany takes.
Provider scanWholeProvider(const Row& row) {
    Provider v;
    scanProvider(row, 0, v);
    return v;
}

}  // namespace

// No count is returned; a duplicate id or RFC surfaces as an error from exec.
void ProvidersQueries::CreateProvider(const Context& ctx, const CreateProviderParams& arg) const {
    exec(*db_, ctx, kCreateProvider,
         {arg.ID, arg.TenantID, arg.Name, arg.LegalName, arg.Phone, arg.Email, arg.Rfc, arg.Note,
          arg.CreditDays, arg.CreatedAt});
}

// Returns 0 when the id is unknown, already deleted or owned by another tenant; the caller cannot
// tell these apart.
int64_t ProvidersQueries::DeleteProvider(const Context& ctx, const DeleteProviderParams& arg) const {
    return execRows(*db_, ctx, kDeleteProvider, {arg.TenantID, arg.ID});
}

std::vector<Provider> ProvidersQueries::ListProviders(const Context& ctx, std::string_view tenantID) const {
    return queryMany<Provider>(*db_, ctx, kListProviders, {tenantID}, scanWholeProvider);
}

// The seven new values bind before the two key values because SET precedes WHERE in the statement.
int64_t ProvidersQueries::UpdateProvider(const Context& ctx, const UpdateProviderParams& arg) const {
    return execRows(*db_, ctx, kUpdateProvider,
                    {arg.Name, arg.LegalName, arg.Phone, arg.Email, arg.Rfc, arg.Note, arg.CreditDays,
                     arg.TenantID, arg.ID});
}

// Having no links to delete is not an error, and the caller is not told how many were removed.
void ProvidersQueries::DeleteProductProviders(const Context& ctx,
                                              const DeleteProductProvidersParams& arg) const {
    exec(*db_, ctx, kDeleteProductProviders, {arg.TenantID, arg.ProductID});
}

// Returns 1 when the link is written. Unlike LinkProductProvider, an existing link or a second
// primary for the product raises a conflict instead of being skipped, so replacing links means
// calling DeleteProductProviders beforehand.
int64_t ProvidersQueries::InsertProductProvider(const Context& ctx,
                                                const InsertProductProviderParams& arg) const {
    return execRows(
        *db_, ctx, kInsertProductProvider,
        {arg.IsPrimary, arg.CreatedAt, arg.CostCents, arg.TenantID, arg.ProductID, arg.ProviderID});
}

// Can be repeated without changing anything. Since nothing is returned, the caller cannot tell a
// new link from one that was already there.
void ProvidersQueries::LinkProductProvider(const Context& ctx, const LinkProductProviderParams& arg) const {
    exec(*db_, ctx, kLinkProductProvider, {arg.TenantID, arg.ProductID, arg.ProviderID, arg.CreatedAt});
}

std::vector<ListProductProviderCostsRow> ProvidersQueries::ListProductProviderCosts(
    const Context& ctx, const ListProductProviderCostsParams& arg) const {
    return queryMany<ListProductProviderCostsRow>(*db_, ctx, kListProductProviderCosts,
                                                  {arg.TenantID, arg.ProductID}, [](const Row& row) {
                                                      ListProductProviderCostsRow r;
                                                      row.Scan(r.ProviderID, r.CostCents);
                                                      return r;
                                                  });
}

// Lists providers that are linked to the product or still hold an open layer of it, so stock stays
// visible when its provider has no link. Such a provider has no link row, and COALESCE reports its
// primary flag as 0. A linked provider without stock appears with 0 remaining.
std::vector<ListProductProviderStockRow> ProvidersQueries::ListProductProviderStock(
    const Context& ctx, const ListProductProviderStockParams& arg) const {
    return queryMany<ListProductProviderStockRow>(
        *db_, ctx, kListProductProviderStock, {arg.ProductID, arg.TenantID}, [](const Row& row) {
            ListProductProviderStockRow r;
            row.Scan(r.ProviderID, r.ProviderName, r.IsPrimary, r.RemainingMilli);
            return r;
        });
}

std::vector<ListProductProvidersRow> ProvidersQueries::ListProductProviders(
    const Context& ctx, const ListProductProvidersParams& arg) const {
    // The ids are passed apart from the fixed arguments because their number varies and the helper
    // has to expand the placeholder named product_ids. An empty id list gives no rows.
    return queryManyByIDs<ListProductProvidersRow>(
        *db_, ctx, kListProductProviders, "product_ids", {arg.TenantID}, arg.ProductIds, [](const Row& row) {
            ListProductProvidersRow r;
            // ScanAt reads the three link columns and returns the index of the next one, which is
            // where scanProvider begins. A link column added to the SELECT must also be added
            // here, or the provider fields shift.
            scanProvider(row, row.ScanAt(0, r.ProductID, r.IsPrimary, r.CostCents), r.Provider);
            return r;
        });
}

std::vector<ListProviderProductsRow> ProvidersQueries::ListProviderProducts(
    const Context& ctx, const ListProviderProductsParams& arg) const {
    return queryMany<ListProviderProductsRow>(
        *db_, ctx, kListProviderProducts, {arg.TenantID, arg.ProviderID}, [](const Row& row) {
            ListProviderProductsRow r;
            // The two stock figures are both integers, so swapping them would compile and go
            // unnoticed: the product's total comes first, the provider's share last.
            row.Scan(r.ID, r.Name, r.Sku, r.Unit, r.StockMilli, r.IsPrimary, r.ProviderStockMilli);
            return r;
        });
}

// Returns 1 for an existing link even if the cost is the same as before, because SQLite counts
// matched rows, not changed values.
int64_t ProvidersQueries::SetProductProviderCost(const Context& ctx,
                                                 const SetProductProviderCostParams& arg) const {
    return execRows(*db_, ctx, kSetProductProviderCost,
                    {arg.CostCents, arg.TenantID, arg.ProductID, arg.ProviderID});
}

}  // namespace qv::store::sqlite::db

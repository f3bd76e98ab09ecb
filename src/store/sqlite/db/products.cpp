/*
 * Holds the SQL of the product statements and the methods that run it. A method passes its values
 * in the order of the statement's placeholders to a helper that executes the statement and returns
 * nothing, a row count, one row or many. Reads of products begin with a shared SELECT head, and
 * scanProductWithProvider takes the columns from it by position, so the head's columns and the
 * scan functions have to change together. The head joins the provider within the same tenant, so a
 * product without such a provider would not be returned.
 */
#include "store/sqlite/db/products.hpp"

#include "store/sqlite/db/product_rows.hpp"
#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// Thirteen values for fourteen columns: the stock is the literal 0, so a new product starts empty.
// Kind, kit mode, image version and archive time are not named and take the table's defaults.
constexpr std::string_view kCreateProduct = R"(INSERT INTO products (
    id, tenant_id, provider_id, name, description, sku, price_cents, unit, cost_cents,
    min_stock_milli, target_stock_milli, external_id, created_at, stock_milli
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0))";

// Has no condition on kind or archive time, so it also finds kits and archived products.
constexpr std::string_view kGetProduct =
    QV_DB_PRODUCT_WITH_PROVIDER R"(WHERE products.tenant_id = ? AND products.id = ?)";

// Leaves out kits but keeps archived products.
constexpr std::string_view kListProducts = QV_DB_PRODUCT_WITH_PROVIDER
    R"(WHERE products.tenant_id = ? AND products.kind = 'simple'
ORDER BY products.name)";

// The unary + keeps SQLite walking the primary key in id order instead of
// sorting every product of the tenant's index.
constexpr std::string_view kListProductsAfter = QV_DB_PRODUCT_WITH_PROVIDER
    R"(WHERE +products.tenant_id = ?1
  AND products.id > ?2
  AND ((?3 = 1 AND products.kind = 'simple') OR (?4 = 1 AND products.kind = 'kit' AND products.kit_mode = 'stocked'))
  AND (?5 = 1 OR products.archived_at IS NULL)
ORDER BY products.id
LIMIT ?6)";

// An empty query makes the first alternative true and lists every simple product of the tenant.
// Otherwise the text may stand anywhere in the name or the SKU. Its own % and _ are not escaped
// and act as wildcards, so "a_b" also finds "axb".
constexpr std::string_view kFindProducts = QV_DB_PRODUCT_WITH_PROVIDER
    R"(WHERE products.tenant_id = ?1
  AND products.kind = 'simple'
  AND (CAST(?2 AS TEXT) = ''
       OR products.name LIKE '%' || CAST(?2 AS TEXT) || '%'
       OR products.sku LIKE '%' || CAST(?2 AS TEXT) || '%')
ORDER BY products.name)";

// Plain equality, unlike the LIKE above: "ABC" doesn't find "abc". Several products may share a
// SKU, so they are sorted by name.
constexpr std::string_view kFindProductsBySku = QV_DB_PRODUCT_WITH_PROVIDER
    R"(WHERE products.tenant_id = ? AND products.kind = 'simple' AND products.sku = ?
ORDER BY products.name)";

// A null external id finds nothing, because `= NULL` is never true in SQL. Kits are found too.
constexpr std::string_view kFindProductByExternalID =
    QV_DB_PRODUCT_WITH_PROVIDER R"(WHERE products.tenant_id = ? AND products.external_id = ?)";

// A product is low when its stock is zero or less, or when it has a minimum and is at or below it.
// With a minimum of 2000, a stock of 2000 is listed and 2001 is not; with a minimum of 0, a stock
// of 1 is not. Archived products are listed too.
constexpr std::string_view kListLowStockProducts = QV_DB_PRODUCT_WITH_PROVIDER
    R"(WHERE products.tenant_id = ?
  AND products.kind = 'simple'
  AND (products.stock_milli <= 0
       OR (products.min_stock_milli > 0 AND products.stock_milli <= products.min_stock_milli))
ORDER BY CASE WHEN products.stock_milli <= 0 THEN 0 ELSE 1 END, products.stock_milli, products.name)";

// The page filters, ?1 to ?5, shared by the count and the three pages.
#define QV_DB_PRODUCT_PAGE_FILTERS                                      \
    "WHERE products.tenant_id = ?1\n"                                   \
    "  AND products.kind = 'simple'\n"                                  \
    "  AND (CAST(?2 AS TEXT) = ''\n"                                    \
    "       OR products.name LIKE '%' || CAST(?2 AS TEXT) || '%'\n"     \
    "       OR products.sku LIKE '%' || CAST(?2 AS TEXT) || '%')\n"     \
    "  AND (CAST(?3 AS INTEGER) = 0 OR products.cost_cents IS NULL)\n"  \
    "  AND (CAST(?4 AS INTEGER) = 1 OR products.archived_at IS NULL)\n" \
    "  AND (CAST(?5 AS TEXT) = '' OR EXISTS (\n"                        \
    "      SELECT 1 FROM product_providers\n"                           \
    "      WHERE product_providers.tenant_id = products.tenant_id\n"    \
    "        AND product_providers.product_id = products.id\n"          \
    "        AND instr(CAST(?5 AS TEXT), ',' || product_providers.provider_id || ',') > 0))\n"

// Uses the same filters as the pages but no limit, so it gives the total across pages. The
// provider filter looks for each linked id with a comma on both sides: ",pv-a," is found in
// ",pv-a,pv-b,", while ",pv-," finds neither.
constexpr std::string_view kCountProductsPage =
    "SELECT CAST(COUNT(*) AS INTEGER) AS total\nFROM products\n" QV_DB_PRODUCT_PAGE_FILTERS;

// Ending the sort with the id gives products of the same name a fixed order. Without it a row
// could show up on two pages or on none.
constexpr std::string_view kListProductsPageByName = QV_DB_PRODUCT_WITH_PROVIDER QV_DB_PRODUCT_PAGE_FILTERS
    R"(ORDER BY products.name, products.id
LIMIT ?7 OFFSET ?6)";

constexpr std::string_view kListProductsPageNewest = QV_DB_PRODUCT_WITH_PROVIDER QV_DB_PRODUCT_PAGE_FILTERS
    R"(ORDER BY products.created_at DESC, products.name, products.id
LIMIT ?7 OFFSET ?6)";

// Only the time is reversed against the newest-first page; products created at the same time are
// in both sorted by name and id, ascending.
constexpr std::string_view kListProductsPageOldest = QV_DB_PRODUCT_WITH_PROVIDER QV_DB_PRODUCT_PAGE_FILTERS
    R"(ORDER BY products.created_at, products.name, products.id
LIMIT ?7 OFFSET ?6)";

#undef QV_DB_PRODUCT_PAGE_FILTERS

// Replaces all nine values at once. Stock, cost, kind, archive time and image version keep what
// they have.
constexpr std::string_view kUpdateProduct = R"(UPDATE products SET
    provider_id = ?, name = ?, description = ?, sku = ?, price_cents = ?, unit = ?,
    min_stock_milli = ?, target_stock_milli = ?, external_id = ?
WHERE tenant_id = ? AND id = ?)";

// A null time brings an archived product back.
constexpr std::string_view kSetProductArchived =
    R"(UPDATE products SET archived_at = ? WHERE tenant_id = ? AND id = ?)";

constexpr std::string_view kDeleteProduct = R"(DELETE FROM products WHERE tenant_id = ? AND id = ?)";

// The values stand in the order of ?1 to ?7, with the offset before the size although the SQL
// reads LIMIT ?7 OFFSET ?6. An offset of 50 and a size of 25 give the third page. The three page
// orders share one parameter type, so this serves them all.
Args pageArgs(const ListProductsPageByNameParams& arg) {
    return {arg.TenantID,    arg.Query,      arg.NoCostOnly, arg.IncludeArchived,
            arg.ProviderIds, arg.PageOffset, arg.PageSize};
}

}  // namespace

// A COUNT without GROUP BY yields exactly one row even when nothing matches, so an empty result is
// 0 and not ErrNotFound.
int64_t ProductsQueries::CountProductsPage(const Context& ctx, const CountProductsPageParams& arg) const {
    return queryOne<int64_t>(*db_, ctx, kCountProductsPage,
                             {arg.TenantID, arg.Query, arg.NoCostOnly, arg.IncludeArchived, arg.ProviderIds},
                             scanOne<int64_t>);
}

void ProductsQueries::CreateProduct(const Context& ctx, const CreateProductParams& arg) const {
    // The cost comes right after the unit, as in the statement's column list, and the creation
    // time is last.
    exec(*db_, ctx, kCreateProduct,
         {arg.ID, arg.TenantID, arg.ProviderID, arg.Name, arg.Description, arg.Sku, arg.PriceCents, arg.Unit,
          arg.CostCents, arg.MinStockMilli, arg.TargetStockMilli, arg.ExternalID, arg.CreatedAt});
}

int64_t ProductsQueries::DeleteProduct(const Context& ctx, const DeleteProductParams& arg) const {
    return execRows(*db_, ctx, kDeleteProduct, {arg.TenantID, arg.ID});
}

// Fails with ErrNotFound when there is no match, as GetProduct does.
FindProductByExternalIDRow ProductsQueries::FindProductByExternalID(
    const Context& ctx, const FindProductByExternalIDParams& arg) const {
    return queryOne<FindProductByExternalIDRow>(*db_, ctx, kFindProductByExternalID,
                                                {arg.TenantID, arg.ExternalID}, scanProductWithProvider);
}

std::vector<FindProductsRow> ProductsQueries::FindProducts(const Context& ctx,
                                                           const FindProductsParams& arg) const {
    return queryMany<FindProductsRow>(*db_, ctx, kFindProducts, {arg.TenantID, arg.Query},
                                      scanProductWithProvider);
}

std::vector<FindProductsBySkuRow> ProductsQueries::FindProductsBySku(
    const Context& ctx, const FindProductsBySkuParams& arg) const {
    return queryMany<FindProductsBySkuRow>(*db_, ctx, kFindProductsBySku, {arg.TenantID, arg.Sku},
                                           scanProductWithProvider);
}

GetProductRow ProductsQueries::GetProduct(const Context& ctx, const GetProductParams& arg) const {
    return queryOne<GetProductRow>(*db_, ctx, kGetProduct, {arg.TenantID, arg.ID}, scanProductWithProvider);
}

std::vector<ListLowStockProductsRow> ProductsQueries::ListLowStockProducts(const Context& ctx,
                                                                           std::string_view tenantID) const {
    return queryMany<ListLowStockProductsRow>(*db_, ctx, kListLowStockProducts, {tenantID},
                                              scanProductWithProvider);
}

std::vector<ListProductsRow> ProductsQueries::ListProducts(const Context& ctx,
                                                           std::string_view tenantID) const {
    return queryMany<ListProductsRow>(*db_, ctx, kListProducts, {tenantID}, scanProductWithProvider);
}

// Pages by key: the caller passes the last id it got as AfterID and receives up to RowLimit
// products with greater ids. Rows added or removed before that id don't shift the next page, as
// they would with an offset. Simple and Stocked each admit one group when they are 1, so with both
// at 0 the result is empty. Kits whose mode is not 'stocked' are never returned.
std::vector<ListProductsAfterRow> ProductsQueries::ListProductsAfter(
    const Context& ctx, const ListProductsAfterParams& arg) const {
    return queryMany<ListProductsAfterRow>(
        *db_, ctx, kListProductsAfter,
        {arg.TenantID, arg.AfterID, arg.Simple, arg.Stocked, arg.IncludeArchived, arg.RowLimit},
        scanProductWithProvider);
}

std::vector<ListProductsPageByNameRow> ProductsQueries::ListProductsPageByName(
    const Context& ctx, const ListProductsPageByNameParams& arg) const {
    return queryMany<ListProductsPageByNameRow>(*db_, ctx, kListProductsPageByName, pageArgs(arg),
                                                scanProductWithProvider);
}

std::vector<ListProductsPageNewestRow> ProductsQueries::ListProductsPageNewest(
    const Context& ctx, const ListProductsPageNewestParams& arg) const {
    return queryMany<ListProductsPageNewestRow>(*db_, ctx, kListProductsPageNewest, pageArgs(arg),
                                                scanProductWithProvider);
}

std::vector<ListProductsPageOldestRow> ProductsQueries::ListProductsPageOldest(
    const Context& ctx, const ListProductsPageOldestParams& arg) const {
    return queryMany<ListProductsPageOldestRow>(*db_, ctx, kListProductsPageOldest, pageArgs(arg),
                                                scanProductWithProvider);
}

int64_t ProductsQueries::SetProductArchived(const Context& ctx, const SetProductArchivedParams& arg) const {
    return execRows(*db_, ctx, kSetProductArchived, {arg.ArchivedAt, arg.TenantID, arg.ID});
}

int64_t ProductsQueries::UpdateProduct(const Context& ctx, const UpdateProductParams& arg) const {
    // Nine new values, then the tenant and the id for the WHERE.
    return execRows(*db_, ctx, kUpdateProduct,
                    {arg.ProviderID, arg.Name, arg.Description, arg.Sku, arg.PriceCents, arg.Unit,
                     arg.MinStockMilli, arg.TargetStockMilli, arg.ExternalID, arg.TenantID, arg.ID});
}

}  // namespace qv::store::sqlite::db

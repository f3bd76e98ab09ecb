/*
 * Declares the product row, the parameter structs and the class that runs the product statements.
 * Reads return a product together with its primary provider, and the row types of the various
 * lists are all aliases of GetProductRow, so callers can treat their results alike. A read of one
 * product fails with ErrNotFound when nothing matches, a list comes back empty, and a change
 * reports how many rows it reached. Each parameter struct names the tenant, which limits the
 * statement to that tenant's products.
 */
#pragma once

// Statements over the catalogue's products: simple products and, as rows of
// the same table, kits. A product's stock and average cost are written only
// by the stock statements.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/db/providers.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A row of `products`.
struct Product {
    std::string ID;
    std::string TenantID;
    std::string ProviderID;
    std::string Name;
    std::string Description;
    std::string Sku;
    int64_t PriceCents = 0;
    std::string Unit;
    // Thousandths of the unit, so 2000 is two pieces or 2 kg. It can't go below zero for products
    // counted in pieces, but can for those sold by the kg.
    int64_t StockMilli = 0;
    // At 0 there is no minimum, and the product counts as low only when its stock is zero or less.
    int64_t MinStockMilli = 0;
    int64_t TargetStockMilli = 0;
    int64_t CreatedAt = 0;
    // Null while no cost is known. The NoCostOnly filter looks for null, so a cost of 0 counts as
    // a cost.
    NullInt64 CostCents;
    // Null when there is none; the empty string is refused. Unique within a tenant and compared
    // byte for byte, so "ext" and "EXT" are two ids.
    NullString ExternalID;
    int64_t ImageVersion = 0;
    // Null while the product is not archived.
    NullInt64 ArchivedAt;
    std::string Kind;
    // Look at Kind first: a simple product also has a value here, "virtual".
    std::string KitMode;
    bool operator==(const Product&) const = default;
};

// A product with its primary provider.
struct GetProductRow {
    // The type is qualified because the member has the same name, which hides the type inside this
    // struct.
    db::Product Product;
    db::Provider Provider;
    bool operator==(const GetProductRow&) const = default;
};
using ListProductsRow = GetProductRow;
using FindProductsRow = GetProductRow;
using FindProductsBySkuRow = GetProductRow;
using FindProductByExternalIDRow = GetProductRow;
using ListLowStockProductsRow = GetProductRow;
using ListProductsPageByNameRow = GetProductRow;
using ListProductsPageNewestRow = GetProductRow;
using ListProductsPageOldestRow = GetProductRow;
using ListProductsAfterRow = GetProductRow;

// For a walk in id order: AfterID is the last id already seen. The three flags count as set only
// when they are 1, and at least one of Simple and Stocked has to be, or nothing is returned.
struct ListProductsAfterParams {
    std::string TenantID;
    std::string AfterID;
    int64_t Simple = 0;
    int64_t Stocked = 0;
    int64_t IncludeArchived = 0;
    int64_t RowLimit = 0;
};

// Has no stock, since a new product starts at 0, and no kind, since a product created this way is
// a simple one.
struct CreateProductParams {
    std::string ID;
    std::string TenantID;
    std::string ProviderID;
    std::string Name;
    std::string Description;
    std::string Sku;
    int64_t PriceCents = 0;
    std::string Unit;
    NullInt64 CostCents;
    int64_t MinStockMilli = 0;
    int64_t TargetStockMilli = 0;
    NullString ExternalID;
    int64_t CreatedAt = 0;
};

struct GetProductParams {
    std::string TenantID;
    std::string ID;
};
using DeleteProductParams = GetProductParams;

struct FindProductsParams {
    std::string TenantID;
    std::string Query;
};

struct FindProductsBySkuParams {
    std::string TenantID;
    std::string Sku;
};

// A null ExternalID is accepted but matches no product.
struct FindProductByExternalIDParams {
    std::string TenantID;
    NullString ExternalID;
};

// The filters of a product page: the empty Query and ProviderIds (",id,id,")
// filter nothing, NoCostOnly other than 0 keeps products without cost, and
// only IncludeArchived 1 keeps archived ones.
struct CountProductsPageParams {
    std::string TenantID;
    std::string Query;
    int64_t NoCostOnly = 0;
    int64_t IncludeArchived = 0;
    std::string ProviderIds;
};

// The first five fields are those of CountProductsPageParams and have to hold the same values for
// the total to fit the pages. PageOffset counts rows, not pages: with a PageSize of 25 the third
// page starts at 50.
struct ListProductsPageByNameParams {
    std::string TenantID;
    std::string Query;
    int64_t NoCostOnly = 0;
    int64_t IncludeArchived = 0;
    std::string ProviderIds;
    int64_t PageOffset = 0;
    int64_t PageSize = 0;
};
using ListProductsPageNewestParams = ListProductsPageByNameParams;
using ListProductsPageOldestParams = ListProductsPageByNameParams;

// Every value is written, so a caller that changes one field has to fill in the others with their
// current values. The key comes last.
struct UpdateProductParams {
    std::string ProviderID;
    std::string Name;
    std::string Description;
    std::string Sku;
    int64_t PriceCents = 0;
    std::string Unit;
    int64_t MinStockMilli = 0;
    int64_t TargetStockMilli = 0;
    NullString ExternalID;
    std::string TenantID;
    std::string ID;
};

// A null ArchivedAt makes the product active again.
struct SetProductArchivedParams {
    NullInt64 ArchivedAt;
    std::string TenantID;
    std::string ID;
};

class ProductsQueries {
public:
    explicit ProductsQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    int64_t CountProductsPage(const Context& ctx, const CountProductsPageParams& arg) const;
    void CreateProduct(const Context& ctx, const CreateProductParams& arg) const;
    int64_t DeleteProduct(const Context& ctx, const DeleteProductParams& arg) const;
    FindProductByExternalIDRow FindProductByExternalID(const Context& ctx,
                                                       const FindProductByExternalIDParams& arg) const;
    std::vector<FindProductsRow> FindProducts(const Context& ctx, const FindProductsParams& arg) const;
    std::vector<FindProductsBySkuRow> FindProductsBySku(const Context& ctx,
                                                        const FindProductsBySkuParams& arg) const;
    GetProductRow GetProduct(const Context& ctx, const GetProductParams& arg) const;
    std::vector<ListLowStockProductsRow> ListLowStockProducts(const Context& ctx,
                                                              std::string_view tenantID) const;
    std::vector<ListProductsRow> ListProducts(const Context& ctx, std::string_view tenantID) const;
    std::vector<ListProductsAfterRow> ListProductsAfter(const Context& ctx,
                                                        const ListProductsAfterParams& arg) const;
    std::vector<ListProductsPageByNameRow> ListProductsPageByName(
        const Context& ctx, const ListProductsPageByNameParams& arg) const;
    std::vector<ListProductsPageNewestRow> ListProductsPageNewest(
        const Context& ctx, const ListProductsPageNewestParams& arg) const;
    std::vector<ListProductsPageOldestRow> ListProductsPageOldest(
        const Context& ctx, const ListProductsPageOldestParams& arg) const;
    int64_t SetProductArchived(const Context& ctx, const SetProductArchivedParams& arg) const;
    int64_t UpdateProduct(const Context& ctx, const UpdateProductParams& arg) const;

private:
    // Every method dereferences this, so it must not be null. Sharing it keeps the handle alive as
    // long as the query object.
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db

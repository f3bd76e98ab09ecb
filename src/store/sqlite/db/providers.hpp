/*
 * Declares the parameter and row structs of the provider statements and the class that runs them
 * over a shared database handle. Callers fill a parameter struct, often by position in braces, and
 * get back row structs, a count of affected rows, or nothing. The fields of each parameter struct
 * follow the order in which its statement binds them, so moving a field silently changes the
 * meaning of positional initialisers, above all between neighbouring strings.
 */
#pragma once

// Statements over the suppliers and their links to products: which providers
// supply a product, which one is its primary provider, and the cost of each
// link.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A row of `providers`.
struct Provider {
    // Positional initialisers must follow this order, which differs from CreateProviderParams:
    // Phone and CreatedAt come before Email, and LegalName is next to last.
    std::string ID;
    std::string TenantID;
    std::string Name;
    std::string Phone;
    int64_t CreatedAt = 0;
    std::string Email;
    std::string Rfc;
    std::string Note;
    std::string LegalName;
    // The table limits the range: 30 is accepted and 366 is refused.
    int64_t CreditDays = 0;
    // Compares every field, CreatedAt included, so two providers with equal names and ids can
    // still differ.
    bool operator==(const Provider&) const = default;
};

struct CreateProviderParams {
    std::string ID;
    std::string TenantID;
    std::string Name;
    std::string LegalName;
    std::string Phone;
    std::string Email;
    std::string Rfc;
    std::string Note;
    int64_t CreditDays = 0;
    int64_t CreatedAt = 0;
};

// New values come first and the key last. An empty string is stored as an empty string; it does
// not mean "leave unchanged".
struct UpdateProviderParams {
    std::string Name;
    std::string LegalName;
    std::string Phone;
    std::string Email;
    std::string Rfc;
    std::string Note;
    int64_t CreditDays = 0;
    std::string TenantID;
    std::string ID;
};

struct DeleteProviderParams {
    std::string TenantID;
    std::string ID;
};

// Carries neither a primary flag nor a cost, because linking this way creates secondary links
// only.
struct LinkProductProviderParams {
    std::string TenantID;
    std::string ProductID;
    std::string ProviderID;
    int64_t CreatedAt = 0;
};

// At most one link of a product may have IsPrimary set; a second one is refused as a conflict.
struct InsertProductProviderParams {
    bool IsPrimary = false;
    int64_t CreatedAt = 0;
    // Empty means that no cost is known, which is different from a cost of 0. Negative values are
    // refused.
    NullInt64 CostCents;
    std::string TenantID;
    std::string ProductID;
    std::string ProviderID;
};

// Also serves as the parameter type for listing a product's costs, so a field added here shows up
// in both calls.
struct DeleteProductProvidersParams {
    std::string TenantID;
    std::string ProductID;
};
using ListProductProviderCostsParams = DeleteProductProvidersParams;

struct SetProductProviderCostParams {
    // An empty value erases the stored cost.
    NullInt64 CostCents;
    std::string TenantID;
    std::string ProductID;
    std::string ProviderID;
};

struct ListProductProvidersParams {
    std::string TenantID;
    // The order of the ids does not affect the result, which is sorted by product id. An empty
    // vector gives an empty result.
    std::vector<std::string> ProductIds;
};

struct ListProviderProductsParams {
    std::string TenantID;
    std::string ProviderID;
};

// The product id comes before the tenant here.
struct ListProductProviderStockParams {
    std::string ProductID;
    std::string TenantID;
};

struct ListProductProviderCostsRow {
    std::string ProviderID;
    NullInt64 CostCents;
    bool operator==(const ListProductProviderCostsRow&) const = default;
};

struct ListProductProvidersRow {
    std::string ProductID;
    bool IsPrimary = false;
    NullInt64 CostCents;
    // The type is qualified because the member has the same name and would otherwise hide it
    // inside this struct.
    db::Provider Provider;
    bool operator==(const ListProductProvidersRow&) const = default;
};

// StockMilli is the product's total and ProviderStockMilli the part left in this provider's
// layers. They come from different tables and need not agree.
struct ListProviderProductsRow {
    std::string ID;
    std::string Name;
    std::string Sku;
    std::string Unit;
    int64_t StockMilli = 0;
    bool IsPrimary = false;
    int64_t ProviderStockMilli = 0;
    bool operator==(const ListProviderProductsRow&) const = default;
};

struct ListProductProviderStockRow {
    std::string ProviderID;
    std::string ProviderName;
    // An integer, unlike the bool in the other rows, because the query casts the flag to INTEGER
    // and uses 0 for a provider without a link.
    int64_t IsPrimary = 0;
    int64_t RemainingMilli = 0;
    bool operator==(const ListProductProviderStockRow&) const = default;
};

// Holds no state besides the handle. Methods returning int64_t report affected rows, so 0 means
// that nothing matched; failures such as broken constraints arrive as errors.
class ProvidersQueries {
public:
    explicit ProvidersQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    // providers
    void CreateProvider(const Context& ctx, const CreateProviderParams& arg) const;
    int64_t DeleteProvider(const Context& ctx, const DeleteProviderParams& arg) const;
    std::vector<Provider> ListProviders(const Context& ctx, std::string_view tenantID) const;
    int64_t UpdateProvider(const Context& ctx, const UpdateProviderParams& arg) const;

    // product_providers
    void DeleteProductProviders(const Context& ctx, const DeleteProductProvidersParams& arg) const;
    int64_t InsertProductProvider(const Context& ctx, const InsertProductProviderParams& arg) const;
    void LinkProductProvider(const Context& ctx, const LinkProductProviderParams& arg) const;
    std::vector<ListProductProviderCostsRow> ListProductProviderCosts(
        const Context& ctx, const ListProductProviderCostsParams& arg) const;
    std::vector<ListProductProviderStockRow> ListProductProviderStock(
        const Context& ctx, const ListProductProviderStockParams& arg) const;
    std::vector<ListProductProvidersRow> ListProductProviders(const Context& ctx,
                                                              const ListProductProvidersParams& arg) const;
    std::vector<ListProviderProductsRow> ListProviderProducts(const Context& ctx,
                                                              const ListProviderProductsParams& arg) const;
    int64_t SetProductProviderCost(const Context& ctx, const SetProductProviderCostParams& arg) const;

private:
    // Shared ownership keeps the handle alive for as long as this object exists. Methods that
    // write can still be const, since constness does not reach through the pointer.
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db

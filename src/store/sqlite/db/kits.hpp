/*
 * Declares the arguments, rows and query class for kits and their recipes. A kit reads back as a
 * product row with its provider, through aliases of GetProductRow, while recipe lines have a row
 * type of their own. Callers build a kit in steps: CreateKit first, then InsertKitComponent for
 * each component, since a line refers to products that must already exist.
 */
#pragma once

// Statements over kits: products of kind 'kit' and their recipes, one line
// per component with the quantity one kit holds.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/db/products.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

using GetKitRow = GetProductRow;
using ListKitsRow = GetProductRow;

// Has no unit, stock or kind, as the insert fixes those. The fields follow the order of the bound
// values.
struct CreateKitParams {
    std::string ID;
    std::string TenantID;
    std::string ProviderID;
    std::string Name;
    std::string Description;
    std::string Sku;
    int64_t PriceCents = 0;
    NullString ExternalID;
    // The schema limits the values: the tests store "virtual" and "stocked", and "assembled" is
    // refused.
    std::string KitMode;
    int64_t CreatedAt = 0;
};

struct GetKitParams {
    std::string TenantID;
    std::string ID;
};

struct ListKitsParams {
    std::string TenantID;
    // Only 1 keeps archived kits.
    int64_t IncludeArchived = 0;
};

struct SetKitModeParams {
    std::string KitMode;
    std::string TenantID;
    std::string ID;
};

struct InsertKitComponentParams {
    std::string TenantID;
    std::string KitID;
    std::string ComponentID;
    // Thousandths of the component's unit: 1500 of a component measured in kg is 1.5 kg for one
    // kit. The default 0 is refused by the schema, so it has to be set.
    int64_t QuantityMilli = 0;
};

// Also the key for listing one kit's recipe, through the alias below.
struct DeleteKitComponentsParams {
    std::string TenantID;
    std::string KitID;
};
using ListKitComponentsByKitParams = DeleteKitComponentsParams;

struct CountProductStockMovementsParams {
    std::string TenantID;
    std::string ProductID;
};

// A recipe line with the component's product columns.
struct ListKitComponentsByKitRow {
    std::string KitID;
    std::string ComponentID;
    int64_t QuantityMilli = 0;
    std::string ComponentName;
    std::string ComponentUnit;
    int64_t ComponentStockMilli = 0;
    // Null when the component has no cost recorded, which differs from a cost of 0.
    NullInt64 ComponentCostCents;
    int64_t ComponentPriceCents = 0;
    // Null while the component is in use. Archived components stay in the recipe, so a caller that
    // cares must check this.
    NullInt64 ComponentArchivedAt;
    bool operator==(const ListKitComponentsByKitRow&) const = default;
};
using ListKitComponentsRow = ListKitComponentsByKitRow;

// Holds nothing but the shared handle, which must not be null because each method dereferences it.
class KitsQueries {
public:
    explicit KitsQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    int64_t CountProductStockMovements(const Context& ctx, const CountProductStockMovementsParams& arg) const;
    void CreateKit(const Context& ctx, const CreateKitParams& arg) const;
    void DeleteKitComponents(const Context& ctx, const DeleteKitComponentsParams& arg) const;
    GetKitRow GetKit(const Context& ctx, const GetKitParams& arg) const;
    void InsertKitComponent(const Context& ctx, const InsertKitComponentParams& arg) const;
    // Covers the recipes of all the tenant's kits, archived ones included.
    std::vector<ListKitComponentsRow> ListKitComponents(const Context& ctx, std::string_view tenantID) const;
    std::vector<ListKitComponentsByKitRow> ListKitComponentsByKit(
        const Context& ctx, const ListKitComponentsByKitParams& arg) const;
    std::vector<ListKitsRow> ListKits(const Context& ctx, const ListKitsParams& arg) const;
    int64_t SetKitMode(const Context& ctx, const SetKitModeParams& arg) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db

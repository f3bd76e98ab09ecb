#pragma once

// Read-only statements that total the sales of a window, with their payment
// lines, their returns and the manual stock movements, for the profit report
// and the sales export. A sale counts by its own creation time, and so do its
// returns, whenever they were made; voided sales count only in the export.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/db/sales.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A window from StartAt (included) to EndAt (excluded).
struct CountUncostedSalesParams {
    std::string TenantID;
    int64_t StartAt = 0;
    int64_t EndAt = 0;
};
using ListSaleReturnsForNetMethodsParams = CountUncostedSalesParams;
using ListSalesForExportParams = CountUncostedSalesParams;
using ListValuedStockMovementsParams = CountUncostedSalesParams;
using SaleItemsByProductParams = CountUncostedSalesParams;
using SalesTotalsParams = CountUncostedSalesParams;
using SalesTotalsByMethodParams = CountUncostedSalesParams;

struct ListSaleReturnsForNetMethodsRow {
    std::string SaleID;
    std::string RefundKind;
    int64_t TotalCents = 0;
    int64_t CashCents = 0;
    int64_t AccountCents = 0;
    bool operator==(const ListSaleReturnsForNetMethodsRow&) const = default;
};

using ListSalesForExportRow = GetSaleRow;

struct ListValuedStockMovementsRow {
    std::string Kind;
    int64_t DeltaMilli = 0;
    NullInt64 UnitCostCents;
    bool operator==(const ListValuedStockMovementsRow&) const = default;
};

// The lines of one product (or, once the product is deleted, of one frozen
// name) and unit, net of what was returned of them.
struct SaleItemsByProductRow {
    // '' for lines whose product was deleted.
    std::string ProductID;
    // The product's current name, or the lines' frozen one.
    std::string ProductName;
    std::string Unit;
    int64_t Lines = 0;
    int64_t QuantityMilli = 0;
    int64_t SalesCents = 0;
    int64_t UncostedLines = 0;
    int64_t CostedSalesCents = 0;
    int64_t CostCents = 0;
    bool operator==(const SaleItemsByProductRow&) const = default;
};

struct SalesTotalsRow {
    int64_t Sales = 0;
    int64_t TotalCents = 0;
    bool operator==(const SalesTotalsRow&) const = default;
};

struct SalesTotalsByMethodRow {
    std::string Method;
    int64_t Lines = 0;
    int64_t TotalCents = 0;
    bool operator==(const SalesTotalsByMethodRow&) const = default;
};

class ReportsQueries {
public:
    explicit ReportsQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    // Standing sales with at least one line of unknown cost, each once.
    int64_t CountUncostedSales(const Context& ctx, const CountUncostedSalesParams& arg) const;
    // The returns of the window's standing sales, by sale and in the order made.
    std::vector<ListSaleReturnsForNetMethodsRow> ListSaleReturnsForNetMethods(
        const Context& ctx, const ListSaleReturnsForNetMethodsParams& arg) const;
    // Voided sales included; rows handed over one by one, as the other lists of whole sales.
    void ListSalesForExport(const Context& ctx, const ListSalesForExportParams& arg,
                            const RowSink<ListSalesForExportRow>& each) const;
    // Waste, adjustments and counts made in the window, in no defined order.
    std::vector<ListValuedStockMovementsRow> ListValuedStockMovements(
        const Context& ctx, const ListValuedStockMovementsParams& arg) const;
    // In no defined order; lines returned in full are left out.
    std::vector<SaleItemsByProductRow> SaleItemsByProduct(const Context& ctx,
                                                          const SaleItemsByProductParams& arg) const;
    // Standing sales and their totals net of every return made on them.
    SalesTotalsRow SalesTotals(const Context& ctx, const SalesTotalsParams& arg) const;
    // Payment lines of standing sales per method, before returns; in no defined order.
    std::vector<SalesTotalsByMethodRow> SalesTotalsByMethod(const Context& ctx,
                                                            const SalesTotalsByMethodParams& arg) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db

#pragma once

// Statements over the returns of sales: each return has its own consecutive
// folio per tenant (apart from the sales' folios), says how its money went
// back, and lists what it took back per sale line. Returns are written once
// and never changed.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A row of `sale_returns`.
struct SaleReturn {
    std::string ID;
    std::string TenantID;
    std::string SaleID;
    int64_t Folio = 0;
    std::string UserID;
    int64_t CreatedAt = 0;
    std::string RefundKind;
    NullString CustomerID;
    NullString CashSessionID;
    int64_t TotalCents = 0;
    int64_t CashCents = 0;
    int64_t AccountCents = 0;
    bool operator==(const SaleReturn&) const = default;
};

// A row of `sale_return_items`.
struct SaleReturnItem {
    std::string ID;
    std::string TenantID;
    std::string ReturnID;
    std::string SaleItemID;
    int64_t QuantityMilli = 0;
    int64_t AmountCents = 0;
    NullInt64 PresentationCount;
    bool operator==(const SaleReturnItem&) const = default;
};

struct CreateSaleReturnParams {
    std::string ID;
    std::string TenantID;
    std::string SaleID;
    int64_t Folio = 0;
    std::string UserID;
    int64_t CreatedAt = 0;
    std::string RefundKind;
    NullString CustomerID;
    NullString CashSessionID;
    int64_t TotalCents = 0;
    int64_t CashCents = 0;
    int64_t AccountCents = 0;
};

struct CreateSaleReturnItemParams {
    std::string ID;
    std::string TenantID;
    std::string ReturnID;
    std::string SaleItemID;
    int64_t QuantityMilli = 0;
    int64_t AmountCents = 0;
    NullInt64 PresentationCount;
};

struct ListSaleReturnItemsByReturnsParams {
    std::string TenantID;
    std::vector<std::string> ReturnIds;
};

struct ListSaleReturnItemsByReturnsRow {
    std::string ReturnID;
    std::string SaleItemID;
    // '' when the product was deleted.
    std::string ProductID;
    int64_t QuantityMilli = 0;
    int64_t AmountCents = 0;
    NullInt64 PresentationCount;
    bool operator==(const ListSaleReturnItemsByReturnsRow&) const = default;
};

struct ListSaleReturnItemsBySaleParams {
    std::string TenantID;
    std::string SaleID;
};
using ListSaleReturnsBySaleParams = ListSaleReturnItemsBySaleParams;

// An absent session matches nothing.
struct ListSaleReturnItemsForCashSessionParams {
    std::string TenantID;
    NullString CashSessionID;
};
using ListSaleReturnsForCashSessionParams = ListSaleReturnItemsForCashSessionParams;

struct ListSaleReturnsBySaleRow {
    db::SaleReturn SaleReturn;
    std::string UserName;
    bool operator==(const ListSaleReturnsBySaleRow&) const = default;
};

// At most RowLimit returns after AfterFolio (0 for the first page) among
// those created from StartAt (included) to EndAt (excluded).
struct ListSaleReturnsPageParams {
    std::string TenantID;
    int64_t StartAt = 0;
    int64_t EndAt = 0;
    int64_t AfterFolio = 0;
    int64_t RowLimit = 0;
};

struct ListSaleReturnsPageRow {
    db::SaleReturn SaleReturn;
    int64_t SaleFolio = 0;
    bool operator==(const ListSaleReturnsPageRow&) const = default;
};

struct SumReturnedBySalesParams {
    std::string TenantID;
    std::vector<std::string> SaleIds;
};

// What went back of one sale line over all its returns.
struct SumReturnedBySalesRow {
    std::string SaleID;
    std::string SaleItemID;
    int64_t ReturnedMilli = 0;
    int64_t ReturnedCents = 0;
    // 0 when no return line carries a presentation count.
    int64_t ReturnedCount = 0;
    bool operator==(const SumReturnedBySalesRow&) const = default;
};

// The statements that take a list of ids run once per batch of at most
// kMaxListIDs of them (id_batches.hpp) and give the rows one statement over
// the whole list would.
class ReturnsQueries {
public:
    explicit ReturnsQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    void CreateSaleReturn(const Context& ctx, const CreateSaleReturnParams& arg) const;
    void CreateSaleReturnItem(const Context& ctx, const CreateSaleReturnItemParams& arg) const;
    std::vector<ListSaleReturnItemsByReturnsRow> ListSaleReturnItemsByReturns(
        const Context& ctx, const ListSaleReturnItemsByReturnsParams& arg) const;
    std::vector<SaleReturnItem> ListSaleReturnItemsBySale(const Context& ctx,
                                                          const ListSaleReturnItemsBySaleParams& arg) const;
    // The lines of the returns made against the session's own sales.
    std::vector<SaleReturnItem> ListSaleReturnItemsForCashSession(
        const Context& ctx, const ListSaleReturnItemsForCashSessionParams& arg) const;
    std::vector<ListSaleReturnsBySaleRow> ListSaleReturnsBySale(const Context& ctx,
                                                                const ListSaleReturnsBySaleParams& arg) const;
    // The returns paid out in the session or made against its sales, each once.
    std::vector<SaleReturn> ListSaleReturnsForCashSession(
        const Context& ctx, const ListSaleReturnsForCashSessionParams& arg) const;
    std::vector<ListSaleReturnsPageRow> ListSaleReturnsPage(const Context& ctx,
                                                            const ListSaleReturnsPageParams& arg) const;
    int64_t NextSaleReturnFolio(const Context& ctx, std::string_view tenantID) const;
    // In no defined order; a line never returned has no row.
    std::vector<SumReturnedBySalesRow> SumReturnedBySales(const Context& ctx,
                                                          const SumReturnedBySalesParams& arg) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db

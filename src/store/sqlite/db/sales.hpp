#pragma once

// Statements over the sales of the checkout: the sale with its consecutive
// folio, its lines (name, price and cost frozen when sold), the recipe frozen
// for each kit line, and one payment line per method. A sale is written once;
// afterwards only its first printing, a customer it had none of, and its
// void are recorded, each at most once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"
#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

// A row of `sales`.
struct Sale {
    std::string ID;
    std::string TenantID;
    std::string UserID;
    int64_t CreatedAt = 0;
    int64_t TotalCents = 0;
    NullInt64 VoidedAt;
    NullString VoidedBy;
    int64_t Folio = 0;
    int64_t PaidCents = 0;
    NullInt64 PrintedAt;
    NullString CashSessionID;
    std::string PaymentMethod;
    NullString CustomerID;
    bool operator==(const Sale&) const = default;
};

// A row of `sale_items`.
struct SaleItem {
    std::string ID;
    std::string TenantID;
    std::string SaleID;
    int64_t Line = 0;
    NullString ProductID;
    std::string ProductName;
    int64_t UnitPriceCents = 0;
    std::string Unit;
    int64_t QuantityMilli = 0;
    int64_t SubtotalCents = 0;
    NullString PresentationID;
    std::string PresentationName;
    int64_t PresentationCount = 0;
    NullInt64 UnitCostCents;
    NullInt64 CostCents;
    bool operator==(const SaleItem&) const = default;
};

// A row of `sale_payments`.
struct SalePayment {
    std::string ID;
    std::string TenantID;
    std::string SaleID;
    std::string Method;
    int64_t AmountCents = 0;
    NullInt64 TenderedCents;
    bool operator==(const SalePayment&) const = default;
};

// One line of a sale with its sale, the recording user's name and the
// customer's name ('' when the sale has none): the rows of every read of
// whole sales. Rows of one sale are adjacent, in line order; a sale without
// lines is never read.
struct GetSaleRow {
    db::Sale Sale;
    std::string UserName;
    std::string CustomerName;
    db::SaleItem SaleItem;
    bool operator==(const GetSaleRow&) const = default;
};
using GetSaleByFolioRow = GetSaleRow;
using ListSalesByRangeRow = GetSaleRow;
using ListSalesByUserRow = GetSaleRow;
using ListSalesPageRow = GetSaleRow;

struct CreateSaleParams {
    std::string ID;
    std::string TenantID;
    std::string UserID;
    int64_t CreatedAt = 0;
    int64_t TotalCents = 0;
    int64_t Folio = 0;
    int64_t PaidCents = 0;
    NullString CashSessionID;
    std::string PaymentMethod;
    NullString CustomerID;
};

struct CreateSaleItemParams {
    std::string ID;
    std::string TenantID;
    std::string SaleID;
    int64_t Line = 0;
    NullString ProductID;
    std::string ProductName;
    int64_t UnitPriceCents = 0;
    std::string Unit;
    int64_t QuantityMilli = 0;
    int64_t SubtotalCents = 0;
    NullString PresentationID;
    std::string PresentationName;
    int64_t PresentationCount = 0;
    NullInt64 UnitCostCents;
    NullInt64 CostCents;
};

struct CreateSaleItemComponentParams {
    std::string TenantID;
    std::string SaleItemID;
    int64_t Line = 0;
    NullString ComponentID;
    std::string ComponentName;
    std::string Unit;
    // Per one kit; the sale line carries the number of kits.
    int64_t QuantityMilli = 0;
    NullInt64 UnitCostCents;
};

struct GetSaleParams {
    std::string TenantID;
    std::string ID;
};

struct GetSaleByFolioParams {
    std::string TenantID;
    int64_t Folio = 0;
};

struct ListSaleItemComponentsBySalesParams {
    std::string TenantID;
    std::vector<std::string> SaleIds;
};

struct ListSaleItemComponentsBySalesRow {
    std::string SaleItemID;
    int64_t Line = 0;
    NullString ComponentID;
    std::string ComponentName;
    std::string Unit;
    int64_t QuantityMilli = 0;
    NullInt64 UnitCostCents;
    bool operator==(const ListSaleItemComponentsBySalesRow&) const = default;
};

// A window from StartAt (included) to EndAt (excluded) on `created_at`.
struct ListSalesByRangeParams {
    std::string TenantID;
    int64_t StartAt = 0;
    int64_t EndAt = 0;
};

struct ListSalesByUserParams {
    std::string TenantID;
    std::string UserID;
};

// The first PageLimit sales (not lines) after AfterFolio (0 for the first
// page) among those created in the window.
struct ListSalesPageParams {
    std::string TenantID;
    int64_t StartAt = 0;
    int64_t EndAt = 0;
    int64_t AfterFolio = 0;
    int64_t PageLimit = 0;
};

struct MarkSalePrintedParams {
    int64_t PrintedAt = 0;
    std::string TenantID;
    std::string ID;
};

struct SetSaleCustomerParams {
    std::string CustomerID;
    std::string TenantID;
    std::string ID;
};

struct VoidSaleParams {
    int64_t VoidedAt = 0;
    std::string VoidedBy;
    std::string TenantID;
    std::string ID;
};

struct CreateSalePaymentParams {
    std::string ID;
    std::string TenantID;
    std::string SaleID;
    std::string Method;
    int64_t AmountCents = 0;
    NullInt64 TenderedCents;
};

struct ListSalePaymentsBySaleParams {
    std::string TenantID;
    std::string SaleID;
};

struct ListSalePaymentsBySalesParams {
    std::string TenantID;
    std::vector<std::string> SaleIds;
};

// A row of `sale_idempotency_keys`.
struct SaleIdempotencyKey {
    std::string TenantID;
    std::string UserID;
    std::string IdemKey;
    std::string ReqHash;
    std::string SaleID;
    int64_t CreatedAt = 0;
    bool operator==(const SaleIdempotencyKey&) const = default;
};

struct GetSaleIdempotencyKeyParams {
    std::string TenantID;
    std::string UserID;
    std::string IdemKey;
};

// The statements that take a list of sale ids run once per batch of at most
// kMaxListIDs of them (id_batches.hpp) and give the rows one statement over
// the whole list would. Payment lines come in method order: cash, card,
// transfer, wallet, then any other.
class SalesQueries {
public:
    explicit SalesQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    // sales, sale_items, sale_item_components
    void CreateSale(const Context& ctx, const CreateSaleParams& arg) const;
    void CreateSaleItem(const Context& ctx, const CreateSaleItemParams& arg) const;
    void CreateSaleItemComponent(const Context& ctx, const CreateSaleItemComponentParams& arg) const;
    std::vector<GetSaleRow> GetSale(const Context& ctx, const GetSaleParams& arg) const;
    std::vector<GetSaleByFolioRow> GetSaleByFolio(const Context& ctx, const GetSaleByFolioParams& arg) const;
    std::vector<ListSaleItemComponentsBySalesRow> ListSaleItemComponentsBySales(
        const Context& ctx, const ListSaleItemComponentsBySalesParams& arg) const;
    // The lists of whole sales hand their rows over one by one: a long list
    // is never held as rows.
    void ListSalesByRange(const Context& ctx, const ListSalesByRangeParams& arg,
                          const RowSink<ListSalesByRangeRow>& each) const;
    void ListSalesByUser(const Context& ctx, const ListSalesByUserParams& arg,
                         const RowSink<ListSalesByUserRow>& each) const;
    void ListSalesPage(const Context& ctx, const ListSalesPageParams& arg,
                       const RowSink<ListSalesPageRow>& each) const;
    // Keeps the first printing time; a sale printed before still counts as one row.
    int64_t MarkSalePrinted(const Context& ctx, const MarkSalePrintedParams& arg) const;
    int64_t NextSaleFolio(const Context& ctx, std::string_view tenantID) const;
    // 0 rows when the sale already has a customer or does not exist.
    int64_t SetSaleCustomer(const Context& ctx, const SetSaleCustomerParams& arg) const;
    // 0 rows when the sale is already voided or does not exist.
    int64_t VoidSale(const Context& ctx, const VoidSaleParams& arg) const;

    // sale_payments
    void CreateSalePayment(const Context& ctx, const CreateSalePaymentParams& arg) const;
    std::vector<SalePayment> ListSalePaymentsBySale(const Context& ctx,
                                                    const ListSalePaymentsBySaleParams& arg) const;
    std::vector<SalePayment> ListSalePaymentsBySales(const Context& ctx,
                                                     const ListSalePaymentsBySalesParams& arg) const;

    // sale_idempotency_keys
    void CreateSaleIdempotencyKey(const Context& ctx, const SaleIdempotencyKey& arg) const;
    // Nothing when the user holds no such key, the usual answer.
    std::optional<SaleIdempotencyKey> GetSaleIdempotencyKey(const Context& ctx,
                                                            const GetSaleIdempotencyKeyParams& arg) const;
    // Deletes the keys created before `before`.
    int64_t PurgeSaleIdempotencyKeys(const Context& ctx, std::string_view tenantID, int64_t before) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db

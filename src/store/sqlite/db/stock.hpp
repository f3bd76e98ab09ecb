/*
 * Turns typed parameters into statements on the stock tables and typed rows, counts or sums back
 * out. A caller fills a Params struct, passes it with a Context to a StockQueries method and gets
 * the result by value. The writes do not follow one another up: recording a draw leaves the
 * layer's remainder as it was, and recording a return on a draw does not refill the layer. The
 * caller therefore books an outflow as separate calls for movement, draws, layer remainders and
 * product stock, and has to keep the figures in step.
 */
#pragma once

// Statements over the inventory history and its costing: the stock card
// (stock_movements), the cost layers every inflow creates (stock_layers, each
// one a lot) and the draws of outflows from them (stock_draws), with the
// product's own stock and average cost.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A row of `stock_movements`.
struct StockMovement {
    std::string ID;
    std::string TenantID;
    std::string ProductID;
    std::string Kind;
    // Signed: 2000 for a purchase of two units, -1200 for a sale of 1.2 kg. The table accepts 0
    // for the kind 'cost' and for no other kind, and 'cost' accepts nothing but 0.
    int64_t DeltaMilli = 0;
    NullInt64 UnitCostCents;
    // Stored as the caller gives it, not worked out from DeltaMilli, so the caller must have
    // computed the new stock beforehand.
    int64_t StockAfterMilli = 0;
    std::string Reason;
    // Holds the sale id on sale and void movements. Other kinds may carry an id too, so the kind
    // must be checked before reading it as a sale.
    NullString RefID;
    NullString UserID;
    int64_t CreatedAt = 0;
    // Either null or a non-empty text; the table refuses the empty text.
    NullString ExtensionID;
    bool operator==(const StockMovement&) const = default;
};

// A row of `stock_layers`.
struct StockLayer {
    std::string ID;
    std::string TenantID;
    std::string ProductID;
    NullString ProviderID;
    // Null for a layer written without an entry movement; the lot ledger header then gives empty
    // texts for the movement and its kind.
    NullString MovementID;
    // Must be above 0, as a layer into which nothing came is refused.
    int64_t QtyInMilli = 0;
    // Stays between 0 and QtyInMilli. At 0 the layer remains as history but drops out of the open
    // listings.
    int64_t RemainingMilli = 0;
    int64_t CreatedAt = 0;
    std::string LotCode;
    // Milliseconds. Null means the lot does not expire, which puts it last in drawing order; 0 is
    // refused and is not a way to say "none".
    NullInt64 ExpiresAt;
    NullInt64 CostCents;
    bool operator==(const StockLayer&) const = default;
};

struct GetProductStockParams {
    std::string TenantID;
    std::string ID;
};

// Overwrites stock and cost together. A null CostCents clears the stored cost, so a caller that
// changes the stock alone must pass the current cost back in.
struct SetProductStockParams {
    int64_t StockMilli = 0;
    NullInt64 CostCents;
    std::string TenantID;
    std::string ID;
};

struct CreateStockMovementParams {
    std::string ID;
    std::string TenantID;
    std::string ProductID;
    std::string Kind;
    int64_t DeltaMilli = 0;
    NullInt64 UnitCostCents;
    int64_t StockAfterMilli = 0;
    std::string Reason;
    NullString RefID;
    NullString UserID;
    int64_t CreatedAt = 0;
    NullString ExtensionID;
};

// A window from StartAt (included) to EndAt (excluded); the empty ProductID
// lists every product.
struct ListStockMovementsParams {
    std::string TenantID;
    std::string ProductID;
    int64_t StartAt = 0;
    int64_t EndAt = 0;
};

// Pages by movement id, ascending: pass the last id received as AfterID, or the empty text for the
// first page. Cost changes and kits are left out before RowLimit is applied, so a page is not
// shortened by skipped rows.
struct ListStockMovementsAfterParams {
    std::string TenantID;
    std::string AfterID;
    std::string ProductID;
    int64_t RowLimit = 0;
};

// ProductIds and Kinds are lists framed with commas (",a,b,"); empty texts
// filter nothing.
struct ListStockMovementsCostsAfterParams {
    std::string TenantID;
    std::string AfterID;
    std::string ProductID;
    // The framing commas make the match cover whole ids: ",bul," does not find the product "bulk".
    std::string ProductIds;
    // The start is included and the end excluded: 30 to 60 keeps a movement at 30 and drops one at
    // 60.
    int64_t StartAt = 0;
    int64_t EndAt = 0;
    std::string Kinds;
    int64_t RowLimit = 0;
};

// The same filters as the After variant, walked from newest id to oldest; the movement named by
// BeforeID is not repeated.
struct ListStockMovementsCostsBeforeParams {
    std::string TenantID;
    // The empty text starts from the newest movement.
    std::string BeforeID;
    std::string ProductID;
    std::string ProductIds;
    int64_t StartAt = 0;
    int64_t EndAt = 0;
    std::string Kinds;
    int64_t RowLimit = 0;
};

struct ListStockLayersPageParams {
    std::string TenantID;
    std::string AfterID;
    std::string ProductID;
    std::string ProviderID;
    // Other than 0: open layers only.
    int64_t OpenOnly = 0;
    int64_t RowLimit = 0;
};

struct CreateStockLayerParams {
    std::string ID;
    std::string TenantID;
    std::string ProductID;
    NullString ProviderID;
    NullString MovementID;
    int64_t QtyInMilli = 0;
    int64_t RemainingMilli = 0;
    int64_t CreatedAt = 0;
    std::string LotCode;
    NullInt64 ExpiresAt;
    NullInt64 CostCents;
};

// DeltaMilli is added to the remainder: negative to draw, positive to put back. A result below 0
// or above the quantity that came in makes the statement fail; it is not clamped.
struct AddStockLayerRemainingParams {
    int64_t DeltaMilli = 0;
    std::string TenantID;
    std::string ID;
};

struct CreateStockDrawParams {
    std::string ID;
    std::string TenantID;
    std::string MovementID;
    // Null records the part of an outflow that no layer covered.
    NullString LayerID;
    NullString ProviderID;
    int64_t QuantityMilli = 0;
    int64_t CreatedAt = 0;
};

// ReturnedMilli is an increment, not the new total. With 300 of 1000 already returned, adding 701
// fails because the total would pass the quantity drawn.
struct AddStockDrawReturnedParams {
    int64_t ReturnedMilli = 0;
    std::string TenantID;
    std::string ID;
};

struct ListOpenStockLayersParams {
    std::string TenantID;
    std::string ProductID;
};
using ListProductLotsParams = ListOpenStockLayersParams;

struct ListReturnableSaleDrawsParams {
    std::string TenantID;
    // Null matches no sale, so the result is empty.
    NullString SaleID;
    std::string ProductID;
};

struct SumProviderLayerRemainingParams {
    std::string TenantID;
    std::string ProductID;
    NullString ProviderID;
};

struct ListMovementDrawsParams {
    std::string TenantID;
    std::string MovementID;
};
using ListMovementLotDrawsParams = ListMovementDrawsParams;

struct ListExpiringLotsParams {
    std::string TenantID;
    // Included in spite of the name: a lot that expires exactly at BeforeAt is listed. Null lists
    // nothing.
    NullInt64 BeforeAt;
};

struct GetLotLedgerHeaderParams {
    std::string TenantID;
    std::string LayerID;
};

struct ListLotLedgerDrawsParams {
    std::string TenantID;
    NullString LayerID;
};

// Both ends of the window included.
struct ListSaleMovementDrawsParams {
    std::string TenantID;
    int64_t StartAt = 0;
    int64_t EndAt = 0;
    // An empty list gives no rows, and a null entry matches no sale.
    std::vector<NullString> SaleIds;
};

struct GetProductStockRow {
    int64_t StockMilli = 0;
    NullInt64 CostCents;
    std::string Unit;
    bool operator==(const GetProductStockRow&) const = default;
};

struct ListStockMovementsRow {
    db::StockMovement StockMovement;
    std::string ProductName;
    std::string ProductUnit;
    std::string UserName;
    // Set for sale and void movements that name a sale; null for other kinds, even when their
    // RefID holds a sale id.
    NullInt64 SaleFolio;
    bool operator==(const ListStockMovementsRow&) const = default;
};

struct ListStockMovementsAfterRow {
    db::StockMovement StockMovement;
    std::string ProductExternalID;
    bool operator==(const ListStockMovementsAfterRow&) const = default;
};

struct ListStockMovementsCostsAfterRow {
    db::StockMovement StockMovement;
    std::string ProductExternalID;
    std::string UserName;
    bool operator==(const ListStockMovementsCostsAfterRow&) const = default;
};
using ListStockMovementsCostsBeforeRow = ListStockMovementsCostsAfterRow;

// Rows come in the order they should be drawn: earliest expiry first, undated layers last, ties by
// creation time and then by id.
struct ListOpenStockLayersRow {
    std::string ID;
    NullString ProviderID;
    int64_t RemainingMilli = 0;
    std::string LotCode;
    NullInt64 ExpiresAt;
    NullInt64 CostCents;
    bool operator==(const ListOpenStockLayersRow&) const = default;
};

struct ListReturnableSaleDrawsRow {
    std::string ID;
    NullString LayerID;
    NullString ProviderID;
    // Quantity drawn less what was already returned: 500 with 200 returned gives 300. Draws with
    // nothing left to return are not listed.
    int64_t ReturnableMilli = 0;
    bool operator==(const ListReturnableSaleDrawsRow&) const = default;
};

// A draw without a layer keeps its quantity here with the three layer columns null, so the
// quantities still add up to what was recorded for the movement.
struct ListMovementDrawsRow {
    int64_t QuantityMilli = 0;
    NullString LayerID;
    NullInt64 LayerCostCents;
    NullInt64 LayerExpiresAt;
    bool operator==(const ListMovementDrawsRow&) const = default;
};

// Unlike ListMovementDrawsRow, this leaves out draws without a layer, so the sum can fall short of
// the movement's quantity.
struct ListMovementLotDrawsRow {
    std::string LotCode;
    NullInt64 ExpiresAt;
    int64_t QuantityMilli = 0;
    bool operator==(const ListMovementLotDrawsRow&) const = default;
};

struct ListProductLotsRow {
    std::string ID;
    NullString ProviderID;
    std::string ProviderName;
    std::string LotCode;
    NullInt64 ExpiresAt;
    int64_t QtyInMilli = 0;
    int64_t RemainingMilli = 0;
    NullInt64 CostCents;
    int64_t CreatedAt = 0;
    bool operator==(const ListProductLotsRow&) const = default;
};

struct ListExpiringLotsRow {
    std::string ID;
    std::string ProductID;
    std::string ProductName;
    std::string ProductUnit;
    NullString ProviderID;
    std::string ProviderName;
    std::string LotCode;
    NullInt64 ExpiresAt;
    int64_t RemainingMilli = 0;
    NullInt64 CostCents;
    bool operator==(const ListExpiringLotsRow&) const = default;
};

struct GetLotLedgerHeaderRow {
    std::string ID;
    std::string ProductID;
    std::string ProductName;
    std::string ProductUnit;
    NullString ProviderID;
    std::string ProviderName;
    std::string LotCode;
    NullInt64 ExpiresAt;
    int64_t QtyInMilli = 0;
    int64_t RemainingMilli = 0;
    NullInt64 CostCents;
    int64_t CreatedAt = 0;
    std::string EntryMovementID;
    std::string EntryKind;
    bool operator==(const GetLotLedgerHeaderRow&) const = default;
};

struct ListLotLedgerDrawsRow {
    std::string MovementID;
    std::string MovementKind;
    int64_t QuantityMilli = 0;
    int64_t ReturnedMilli = 0;
    NullInt64 SaleFolio;
    int64_t CreatedAt = 0;
    bool operator==(const ListLotLedgerDrawsRow&) const = default;
};

// A sale movement with one of its draws, or with none (draw columns absent).
struct ListSaleMovementDrawsRow {
    std::string MovementID;
    std::string SaleID;
    std::string ProductID;
    NullString DrawProviderID;
    NullInt64 DrawQuantityMilli;
    NullInt64 DrawReturnedMilli;
    bool operator==(const ListSaleMovementDrawsRow&) const = default;
};

// Holds nothing but a shared handle, so copies run on the same DBTX and every method can be const,
// the writing ones included.
class StockQueries {
public:
    explicit StockQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    // stock
    void CreateStockMovement(const Context& ctx, const CreateStockMovementParams& arg) const;
    // Throws ErrNotFound when the product does not exist under that tenant.
    GetProductStockRow GetProductStock(const Context& ctx, const GetProductStockParams& arg) const;
    std::vector<StockLayer> ListStockLayersPage(const Context& ctx,
                                                const ListStockLayersPageParams& arg) const;
    std::vector<ListStockMovementsRow> ListStockMovements(const Context& ctx,
                                                          const ListStockMovementsParams& arg) const;
    std::vector<ListStockMovementsAfterRow> ListStockMovementsAfter(
        const Context& ctx, const ListStockMovementsAfterParams& arg) const;
    std::vector<ListStockMovementsCostsAfterRow> ListStockMovementsCostsAfter(
        const Context& ctx, const ListStockMovementsCostsAfterParams& arg) const;
    std::vector<ListStockMovementsCostsBeforeRow> ListStockMovementsCostsBefore(
        const Context& ctx, const ListStockMovementsCostsBeforeParams& arg) const;
    // Returns the number of rows changed: 0 means no such product under the tenant, which is not
    // raised as an error, so the caller must look at it.
    int64_t SetProductStock(const Context& ctx, const SetProductStockParams& arg) const;

    // layers and draws
    int64_t AddStockDrawReturned(const Context& ctx, const AddStockDrawReturnedParams& arg) const;
    int64_t AddStockLayerRemaining(const Context& ctx, const AddStockLayerRemainingParams& arg) const;
    void CreateStockDraw(const Context& ctx, const CreateStockDrawParams& arg) const;
    void CreateStockLayer(const Context& ctx, const CreateStockLayerParams& arg) const;
    GetLotLedgerHeaderRow GetLotLedgerHeader(const Context& ctx, const GetLotLedgerHeaderParams& arg) const;
    std::vector<ListExpiringLotsRow> ListExpiringLots(const Context& ctx,
                                                      const ListExpiringLotsParams& arg) const;
    std::vector<ListLotLedgerDrawsRow> ListLotLedgerDraws(const Context& ctx,
                                                          const ListLotLedgerDrawsParams& arg) const;
    std::vector<ListMovementDrawsRow> ListMovementDraws(const Context& ctx,
                                                        const ListMovementDrawsParams& arg) const;
    std::vector<ListMovementLotDrawsRow> ListMovementLotDraws(const Context& ctx,
                                                              const ListMovementLotDrawsParams& arg) const;
    std::vector<ListOpenStockLayersRow> ListOpenStockLayers(const Context& ctx,
                                                            const ListOpenStockLayersParams& arg) const;
    std::vector<ListProductLotsRow> ListProductLots(const Context& ctx,
                                                    const ListProductLotsParams& arg) const;
    std::vector<ListReturnableSaleDrawsRow> ListReturnableSaleDraws(
        const Context& ctx, const ListReturnableSaleDrawsParams& arg) const;
    // Runs one statement for at most 500 sale ids at a time, yet returns the rows in sale id order
    // across the batches.
    std::vector<ListSaleMovementDrawsRow> ListSaleMovementDraws(const Context& ctx,
                                                                const ListSaleMovementDrawsParams& arg) const;
    int64_t SumProviderLayerRemaining(const Context& ctx, const SumProviderLayerRemainingParams& arg) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db

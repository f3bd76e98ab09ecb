#pragma once

// The inventory: stock moves and the manual move request, lots (cost layers
// seen as lots) and their history, the warnings of sales and receipts,
// receiving lines, restock suggestions and the cost coverage of the profit
// report. Stock statuses live with the product in catalog.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "domain/catalog.hpp"
#include "domain/settings.hpp"

namespace qv::domain {

// Values of `LotWarningKind`.
inline constexpr std::string_view LotWarningExpiredLot = "expired-lot";

// Values of `MarginWarningKind`.
inline constexpr std::string_view MarginWarningLowMargin = "low-margin";
inline constexpr std::string_view MarginWarningCostOverPrice = "cost-over-price";

// Values of `LotLedgerEntry`.`Type`.
inline constexpr std::string_view LotEntryIn = "in";
inline constexpr std::string_view LotEntryOut = "out";

// One line of a product's stock card.
struct StockMove {
    std::string ExtensionId;  // empty = a person
    std::string Id;
    std::string ProductId;
    std::string ProductName;
    std::string Unit;
    std::string Kind;
    int64_t DeltaMilli = 0;  // 0 only for "cost"
    std::optional<int64_t> UnitCostCents;
    int64_t StockAfterMilli = 0;
    std::string Reason;
    std::string RefId;
    std::optional<int64_t> SaleFolio;  // for "sale" and "void" on the stock card
    std::string UserId;
    std::string User;
    int64_t CreatedAt = 0;
};
QV_JSON_FIELDS(StockMove, (ExtensionId, "extensionId", OmitEmpty), (Id, "id"), (ProductId, "productId"),
               (ProductName, "productName"), (Unit, "unit"), (Kind, "kind"), (DeltaMilli, "deltaMilli"),
               (UnitCostCents, "unitCostCents", OmitEmpty), (StockAfterMilli, "stockAfterMilli"),
               (Reason, "reason"), (RefId, "refId", OmitEmpty), (SaleFolio, "saleFolio", OmitEmpty),
               (UserId, "userId"), (User, "user"), (CreatedAt, "createdAt"))

// A manual move: waste, adjustment or physical count.
struct StockMoveRequest {
    std::string LotCode;               // of the stock an upward adjust brings in; lots on only
    std::optional<int64_t> ExpiresAt;  // same condition
    std::string ProductId;
    std::string Kind;
    // Waste: the quantity lost, positive. Adjust: the signed change. Count: absent.
    std::optional<int64_t> DeltaMilli;
    std::optional<int64_t> CountedMilli;  // count only: the stock counted
    std::string Reason;
    std::string ProviderId;
};
QV_JSON_FIELDS(StockMoveRequest, (LotCode, "lotCode", OmitEmpty), (ExpiresAt, "expiresAt", OmitEmpty),
               (ProductId, "productId"), (Kind, "kind"), (DeltaMilli, "deltaMilli", OmitEmpty),
               (CountedMilli, "countedMilli", OmitEmpty), (Reason, "reason"),
               (ProviderId, "providerId", OmitEmpty))

// Absent Move: a count found the stock already equal to what was counted.
struct StockMoveResult {
    std::optional<StockMove> Move;
};
QV_JSON_FIELDS(StockMoveResult, (Move, "move", OmitEmpty))

// Whether a lot is past its expiry at `now`: strictly earlier only, so a lot
// expiring at this very millisecond is still good. No expiry never expires.
bool LotExpired(const std::optional<int64_t>& expiresAt, int64_t now);

// An open cost layer of a product seen as a lot.
struct StockLot {
    std::string Id;
    std::string ProviderId;
    std::string ProviderName;
    std::string LotCode;
    std::optional<int64_t> ExpiresAt;  // absent = does not expire
    int64_t QtyInMilli = 0;
    int64_t RemainingMilli = 0;
    std::optional<int64_t> CostCents;
    int64_t CreatedAt = 0;
    bool Expired = false;  // set by the lots service, never by the store
};
QV_JSON_FIELDS(StockLot, (Id, "id"), (ProviderId, "providerId", OmitEmpty), (ProviderName, "providerName"),
               (LotCode, "lotCode"), (ExpiresAt, "expiresAt", OmitEmpty), (QtyInMilli, "qtyInMilli"),
               (RemainingMilli, "remainingMilli"), (CostCents, "costCents", OmitEmpty),
               (CreatedAt, "createdAt"), (Expired, "expired"))

// An open lot whose expiry falls within a horizon (expired ones included).
struct ExpiringLot {
    std::string LotId;
    std::string ProductId;
    std::string ProductName;
    std::string Unit;
    std::string ProviderId;
    std::string ProviderName;
    std::string LotCode;
    int64_t ExpiresAt = 0;
    int64_t RemainingMilli = 0;
    std::optional<int64_t> CostCents;
    bool Expired = false;
};
QV_JSON_FIELDS(ExpiringLot, (LotId, "lotId"), (ProductId, "productId"), (ProductName, "productName"),
               (Unit, "unit"), (ProviderId, "providerId", OmitEmpty), (ProviderName, "providerName"),
               (LotCode, "lotCode"), (ExpiresAt, "expiresAt"), (RemainingMilli, "remainingMilli"),
               (CostCents, "costCents", OmitEmpty), (Expired, "expired"))

struct LotLedgerLot {
    std::string Id;
    std::string ProductId;
    std::string ProductName;
    std::string Unit;
    std::string ProviderId;
    std::string ProviderName;
    std::string LotCode;
    std::optional<int64_t> ExpiresAt;
    int64_t QtyInMilli = 0;
    int64_t RemainingMilli = 0;  // 0 for an exhausted lot
    std::optional<int64_t> CostCents;
    int64_t CreatedAt = 0;
    bool Expired = false;
};
QV_JSON_FIELDS(LotLedgerLot, (Id, "id"), (ProductId, "productId"), (ProductName, "productName"),
               (Unit, "unit"), (ProviderId, "providerId", OmitEmpty), (ProviderName, "providerName"),
               (LotCode, "lotCode"), (ExpiresAt, "expiresAt", OmitEmpty), (QtyInMilli, "qtyInMilli"),
               (RemainingMilli, "remainingMilli"), (CostCents, "costCents", OmitEmpty),
               (CreatedAt, "createdAt"), (Expired, "expired"))

struct LotLedgerEntry {
    std::string Type;        // "in" or "out"
    std::string MovementId;  // empty for the "in" entry of a lot written without a move
    std::string Kind;        // the move's kind; empty without a move
    int64_t QuantityMilli = 0;
    int64_t ReturnedMilli = 0;  // "out": given back by a voided sale
    std::optional<int64_t> SaleFolio;
    int64_t CreatedAt = 0;
};
QV_JSON_FIELDS(LotLedgerEntry, (Type, "type"), (MovementId, "movementId"), (Kind, "kind"),
               (QuantityMilli, "quantityMilli"), (ReturnedMilli, "returnedMilli"),
               (SaleFolio, "saleFolio", OmitEmpty), (CreatedAt, "createdAt"))

// The history of one lot: its "in" entry, then one "out" per draw, oldest first.
struct LotLedger {
    LotLedgerLot Lot;
    std::vector<LotLedgerEntry> Entries;
};
QV_JSON_FIELDS(LotLedger, (Lot, "lot"), (Entries, "entries"))

// A lot with a problem that a sale drew from.
struct LotWarning {
    std::string Kind;
    std::string ProductId;
    std::string ProductName;
    std::string LotCode;
    int64_t ExpiresAt = 0;
    int64_t QuantityMilli = 0;  // drawn by the sale from that lot
};
QV_JSON_FIELDS(LotWarning, (Kind, "kind"), (ProductId, "productId"), (ProductName, "productName"),
               (LotCode, "lotCode"), (ExpiresAt, "expiresAt"), (QuantityMilli, "quantityMilli"))

// Adds a draw's warning to a sale's list: one warning per product, lot code
// and expiry, further draws adding their quantity to it.
void AddLotWarning(std::vector<LotWarning>& warnings, const LotWarning& draw);

// A product whose cost after a receipt reaches its price or leaves too little margin.
struct MarginWarning {
    std::string ProductId;
    std::string ProductName;
    std::string Unit;
    std::string Kind;
    int64_t PriceCents = 0;
    int64_t CostCents = 0;  // the average after the receipt
};
QV_JSON_FIELDS(MarginWarning, (ProductId, "productId"), (ProductName, "productName"), (Unit, "unit"),
               (Kind, "kind"), (PriceCents, "priceCents"), (CostCents, "costCents"))

// The warning a product's price and cost call for: "cost-over-price" when the
// cost reaches the price, "low-margin" when (price - cost) × 100 is below
// `minMarginPct` × price, nothing otherwise or without a cost.
std::optional<std::string> MarginWarningKindOf(int64_t priceCents, std::optional<int64_t> costCents,
                                               int64_t minMarginPct);

// One line of a receipt of stock.
struct PurchaseItem {
    std::string ProductId;  // empty when the product was deleted
    std::string ProductName;
    int64_t QuantityMilli = 0;
    int64_t UnitCostCents = 0;
    std::string LotCode;
    std::optional<int64_t> ExpiresAt;
};
QV_JSON_FIELDS(PurchaseItem, (ProductId, "productId"), (ProductName, "productName"),
               (QuantityMilli, "quantityMilli"), (UnitCostCents, "unitCostCents"),
               (LotCode, "lotCode", OmitEmpty), (ExpiresAt, "expiresAt", OmitEmpty))

// A provider's contact data on a restock list.
struct RestockProvider {
    std::string Id;
    std::string Name;
    std::string Phone;
    std::string Email;
};
QV_JSON_FIELDS(RestockProvider, (Id, "id"), (Name, "name"), (Phone, "phone"), (Email, "email"))

struct RestockItem {
    std::string Id;
    std::string Name;
    std::string Sku;
    std::string Unit;
    int64_t StockMilli = 0;
    int64_t MinStockMilli = 0;
    std::string Status;  // "low" or "out"
    int64_t SuggestedMilli = 0;
    std::optional<domain::SuggestedPresentation> SuggestedPresentation;  // absent without a purchase pack
};
QV_JSON_FIELDS(RestockItem, (Id, "id"), (Name, "name"), (Sku, "sku"), (Unit, "unit"),
               (StockMilli, "stockMilli"), (MinStockMilli, "minStockMilli"), (Status, "status"),
               (SuggestedMilli, "suggestedMilli"),
               (SuggestedPresentation, "suggestedPresentation", OmitEmpty))

struct RestockGroup {
    RestockProvider Provider;
    std::vector<RestockItem> Items;
};
QV_JSON_FIELDS(RestockGroup, (Provider, "provider"), (Items, "items", NeverNull))

// Quantity to order: the target when set, else twice the minimum, less the
// stock, rounded up to a whole unit; one unit when that is 0 or less.
int64_t RestockSuggestedMilli(int64_t stockMilli, int64_t minStockMilli, int64_t targetStockMilli);

// How much of a period of the profit report lacks costs.
struct CostCoverage {
    int64_t Lines = 0;
    int64_t UncostedLines = 0;
    int64_t UncostedSales = 0;
    int64_t UncostedSalesCents = 0;
    int64_t UncostedMoves = 0;
};
QV_JSON_FIELDS(CostCoverage, (Lines, "lines"), (UncostedLines, "uncostedLines"),
               (UncostedSales, "uncostedSales"), (UncostedSalesCents, "uncostedSalesCents"),
               (UncostedMoves, "uncostedMoves"))

}  // namespace qv::domain

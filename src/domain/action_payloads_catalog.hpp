#pragma once

// The JSON extensions exchange with the actions over products, prices,
// providers, product costs, stock moves, stock adjustment, receiving and
// stock layers. Every key is part of the contract with extensions' code.
// Requests are read with DecodeActionPayload (action_payloads.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "domain/action_payloads.hpp"
#include "domain/errors.hpp"
#include "domain/events.hpp"
#include "domain/inventory.hpp"

namespace qv::domain {

// Product kinds the lists of products select by.
inline constexpr std::string_view ActionKindSimple = "simple";
inline constexpr std::string_view ActionKindStocked = "stocked";

// ---- providers and products ----------------------------------------------------

struct ActionProvider {
    std::string Id;
    std::string Name;
    int64_t CreditDays = 0;
    std::string Rfc;
    std::string LegalName;

    bool operator==(const ActionProvider&) const = default;
};
QV_JSON_FIELDS(ActionProvider, (Id, "id"), (Name, "name"), (CreditDays, "creditDays"), (Rfc, "rfc"),
               (LegalName, "legalName"))

struct ActionPresentation {
    std::string Id;
    std::string Name;
    int64_t FactorMilli = 0;
    // The pack used when buying from providers.
    bool ForPurchase = false;

    bool operator==(const ActionPresentation&) const = default;
};
QV_JSON_FIELDS(ActionPresentation, (Id, "id"), (Name, "name"), (FactorMilli, "factorMilli"),
               (ForPurchase, "forPurchase"))

struct ActionProduct {
    bool Archived = false;
    std::string ProductId;
    int64_t CreatedAt = 0;
    // "simple", or the kit mode "virtual" or "stocked".
    std::string Kind;
    std::string ExternalId;
    std::string Name;
    std::string Description;
    std::string Sku;
    int64_t PriceCents = 0;
    std::string Unit;
    int64_t StockMilli = 0;
    int64_t MinStockMilli = 0;
    int64_t TargetStockMilli = 0;
    // Primary provider; empty when none.
    std::string ProviderId;
    std::string StockStatus;
    // Filled in lists of products.
    std::vector<ActionPresentation> Presentations;

    bool operator==(const ActionProduct&) const = default;
};
QV_JSON_FIELDS(ActionProduct, (Archived, "archived"), (ProductId, "productId"), (CreatedAt, "createdAt"),
               (Kind, "kind"), (ExternalId, "externalId"), (Name, "name"), (Description, "description"),
               (Sku, "sku"), (PriceCents, "priceCents"), (Unit, "unit"), (StockMilli, "stockMilli"),
               (MinStockMilli, "minStockMilli"), (TargetStockMilli, "targetStockMilli"),
               (ProviderId, "providerId"), (StockStatus, "stockStatus"),
               (Presentations, "presentations", OmitEmpty))

// The selection of "products.list", filled from its request.
struct ActionProductFilter {
    bool IncludeArchived = false;
    std::string ExternalId;
    std::string Sku;
    std::vector<std::string> Ids;
    // Absent: simple products only; otherwise a checked list of "simple" / "stocked".
    std::optional<std::vector<std::string>> Kinds;
    std::string After;
    int64_t Limit = 0;

    bool operator==(const ActionProductFilter&) const = default;
};

// The request of "products.list". `kinds` is kept raw: absent means no
// filter, and anything but a non-empty list of known kinds is refused with
// one message (DecodeActionProductKinds).
struct ActionProductsListRequest {
    bool IncludeArchived = false;
    std::string ExternalId;
    std::string Sku;
    std::vector<std::string> Ids;
    base::json::Tri<base::json::Value> Kinds;
    std::string After;
    int64_t Limit = 0;

    bool operator==(const ActionProductsListRequest&) const = default;
};
QV_JSON_FIELDS(ActionProductsListRequest, (IncludeArchived, "includeArchived"), (ExternalId, "externalId"),
               (Sku, "sku"), (Ids, "ids"), (Kinds, "kinds"), (After, "after"), (Limit, "limit"))

extern const Error ErrActionInvalidKinds;

// A raw `kinds` as the lists of products take it: absent gives no filter;
// otherwise a non-empty list of "simple" and "stocked" (null and [] refused
// with ErrActionInvalidKinds).
std::optional<std::vector<std::string>> DecodeActionProductKinds(
    const base::json::Tri<base::json::Value>& kinds);

using ActionProductsPage = ActionPage<ActionProduct>;

// The keys a product write may set; absent or null leaves a value unchanged.
struct ActionProductInput {
    std::optional<std::string> Name;
    std::optional<std::string> Description;
    std::optional<std::string> Sku;
    std::optional<int64_t> PriceCents;
    std::optional<std::string> Unit;
    std::optional<int64_t> MinStockMilli;
    std::optional<int64_t> TargetStockMilli;
    std::optional<std::string> ProviderId;
    // Only when the write creates the product.
    std::optional<int64_t> StockMilli;
    // Required when the write creates the product; not used otherwise.
    std::optional<int64_t> CostCents;

    bool operator==(const ActionProductInput&) const = default;
};
QV_JSON_FIELDS(ActionProductInput, (Name, "name"), (Description, "description"), (Sku, "sku"),
               (PriceCents, "priceCents"), (Unit, "unit"), (MinStockMilli, "minStockMilli"),
               (TargetStockMilli, "targetStockMilli"), (ProviderId, "providerId"), (StockMilli, "stockMilli"),
               (CostCents, "costCents"))

// The request of "products.upsert", read as ActionWrite<ActionUpsertRequest>.
struct ActionUpsertRequest {
    std::string ExternalId;
    ActionProductInput Input;

    bool operator==(const ActionUpsertRequest&) const = default;
};
QV_JSON_FIELDS(ActionUpsertRequest, (ExternalId, "externalId"), (Input, Lifted))

struct ActionUpsertResult {
    bool Created = false;
    bool Changed = false;
    ActionProduct Product;
    ActionSummary Summary;

    bool operator==(const ActionUpsertResult&) const = default;
};
QV_JSON_FIELDS(ActionUpsertResult, (Created, "created"), (Changed, "changed"), (Product, "product"))

// The request of "prices.update", read as ActionWrite<ActionPriceRequest>.
struct ActionPriceRequest {
    std::string ExternalId;
    // Required (missing-price); absent is told apart from 0.
    std::optional<int64_t> PriceCents;

    bool operator==(const ActionPriceRequest&) const = default;
};
QV_JSON_FIELDS(ActionPriceRequest, (ExternalId, "externalId"), (PriceCents, "priceCents"))

extern const Error ErrActionMissingPrice;

struct ActionPriceResult {
    bool Changed = false;
    int64_t PreviousPriceCents = 0;
    ActionProduct Product;
    ActionSummary Summary;

    bool operator==(const ActionPriceResult&) const = default;
};
QV_JSON_FIELDS(ActionPriceResult, (Changed, "changed"), (PreviousPriceCents, "previousPriceCents"),
               (Product, "product"))

// The request of "products.archive" (never keyed).
struct ActionArchiveRequest {
    std::string ExternalId;
    // True when absent; false unarchives.
    std::optional<bool> Archived;

    bool operator==(const ActionArchiveRequest&) const = default;
};
QV_JSON_FIELDS(ActionArchiveRequest, (ExternalId, "externalId"), (Archived, "archived"))

struct ActionArchiveResult {
    std::string ProductId;
    std::string ExternalId;
    bool Archived = false;
    bool Changed = false;

    bool operator==(const ActionArchiveResult&) const = default;
};
QV_JSON_FIELDS(ActionArchiveResult, (ProductId, "productId"), (ExternalId, "externalId"),
               (Archived, "archived"), (Changed, "changed"))

// ---- product costs ---------------------------------------------------------------

// The selection of "products.costs.list".
struct ActionProductCostsFilter {
    std::string ProviderId;
    std::vector<std::string> ProductIds;
    // Empty: simple products only.
    std::vector<std::string> Kinds;
    // A product id.
    std::string After;
    int64_t Limit = 0;

    bool operator==(const ActionProductCostsFilter&) const = default;
};
QV_JSON_FIELDS(ActionProductCostsFilter, (ProviderId, "providerId", OmitEmpty),
               (ProductIds, "productIds", OmitEmpty), (Kinds, "kinds", OmitEmpty),
               (After, "after", OmitEmpty), (Limit, "limit", OmitEmpty))

// The request of "products.costs.list" as received, `kinds` kept raw as for
// "products.list".
struct ActionProductCostsRequest {
    std::string ProviderId;
    std::vector<std::string> ProductIds;
    base::json::Tri<base::json::Value> Kinds;
    std::string After;
    int64_t Limit = 0;

    bool operator==(const ActionProductCostsRequest&) const = default;
};
QV_JSON_FIELDS(ActionProductCostsRequest, (ProviderId, "providerId"), (ProductIds, "productIds"),
               (Kinds, "kinds"), (After, "after"), (Limit, "limit"))

extern const Error ErrActionCostsNegativeLimit;

struct ActionProductCost {
    std::string ProductId;
    std::string ProviderId;
    // This provider's unit cost; null when none.
    std::optional<int64_t> CostCents;
    // The product's average cost; null when none.
    std::optional<int64_t> ProductCostCents;

    bool operator==(const ActionProductCost&) const = default;
};
QV_JSON_FIELDS(ActionProductCost, (ProductId, "productId"), (ProviderId, "providerId"),
               (CostCents, "costCents"), (ProductCostCents, "productCostCents"))

// `next`: the product id to continue after.
using ActionProductCostsPage = ActionPage<ActionProductCost>;

// ---- stock moves -------------------------------------------------------------------

// A stock move as extensions see it: the stock-moved event's keys, then who made it.
struct ActionStockMove {
    domain::StockMovedEventData StockMovedEventData;
    EventSource Source;

    bool operator==(const ActionStockMove&) const = default;
};
QV_JSON_FIELDS(ActionStockMove, (StockMovedEventData, Lifted), (Source, "source"))

// The request of "stock.moves.list".
struct ActionStockMovesListRequest {
    // A move id.
    std::string After;
    std::string ProductId;
    int64_t Limit = 0;

    bool operator==(const ActionStockMovesListRequest&) const = default;
};
QV_JSON_FIELDS(ActionStockMovesListRequest, (After, "after"), (ProductId, "productId"), (Limit, "limit"))

using ActionStockMovesPage = ActionPage<ActionStockMove>;

struct ActionStockMoveCost {
    domain::ActionStockMove ActionStockMove;
    // Null when the move has none.
    std::optional<int64_t> UnitCostCents;
    std::string UserId;
    std::string User;
    std::string Reason;

    bool operator==(const ActionStockMoveCost&) const = default;
};
QV_JSON_FIELDS(ActionStockMoveCost, (ActionStockMove, Lifted), (UnitCostCents, "unitCostCents"),
               (UserId, "userId"), (User, "user"), (Reason, "reason"))

// The selection of "stock.moves.costs.list", filled from its request.
struct ActionStockMoveFilter {
    std::string ProductId;
    std::vector<std::string> ProductIds;
    // "asc" (the default) or "desc", by time.
    std::string Order;
    // A move id.
    std::string After;
    int64_t Limit = 0;
    int64_t From = 0;
    int64_t To = 0;
    std::vector<std::string> Kinds;

    bool operator==(const ActionStockMoveFilter&) const = default;
};

// The request of "stock.moves.costs.list" as received: which keys came
// matters (productId with productIds, from without to), and `productIds` and
// `order` are judged by the read's own messages, so they are kept raw.
struct ActionStockMovesCostsRequest {
    std::optional<std::string> ProductId;
    std::optional<base::json::Value> ProductIds;
    std::optional<base::json::Value> Order;
    std::vector<std::string> Kinds;
    std::optional<int64_t> From;
    std::optional<int64_t> To;
    std::string After;
    int64_t Limit = 0;

    bool operator==(const ActionStockMovesCostsRequest&) const = default;
};
QV_JSON_FIELDS(ActionStockMovesCostsRequest, (ProductId, "productId"), (ProductIds, "productIds"),
               (Order, "order"), (Kinds, "kinds"), (From, "from"), (To, "to"), (After, "after"),
               (Limit, "limit"))

using ActionStockMovesCostsPage = ActionPage<ActionStockMoveCost>;

// ---- stock layers --------------------------------------------------------------

// The request of "stock.layers.list" (read with refuseNulls).
struct ActionStockLayerFilter {
    std::string ProductId;
    std::string ProviderId;
    bool OpenOnly = false;
    // A layer id.
    std::string After;
    int64_t Limit = 0;

    bool operator==(const ActionStockLayerFilter&) const = default;
};
QV_JSON_FIELDS(ActionStockLayerFilter, (ProductId, "productId", OmitEmpty),
               (ProviderId, "providerId", OmitEmpty), (OpenOnly, "openOnly", OmitEmpty),
               (After, "after", OmitEmpty), (Limit, "limit", OmitEmpty))

struct ActionStockLayerLot {
    std::string LotCode;
    // Null when the lot has none.
    std::optional<int64_t> ExpiresAt;

    bool operator==(const ActionStockLayerLot&) const = default;
};
QV_JSON_FIELDS(ActionStockLayerLot, (LotCode, "lotCode"), (ExpiresAt, "expiresAt"))

// One cost layer: a receipt of stock with its cost.
struct ActionStockLayer {
    std::string LayerId;
    std::string ProductId;
    std::optional<std::string> ProviderId;
    std::optional<std::string> MovementId;
    int64_t QtyInMilli = 0;
    int64_t RemainingMilli = 0;
    std::optional<int64_t> CostCents;
    int64_t CreatedAt = 0;
    // Present only while the lots feature is on; its keys are left out otherwise.
    std::optional<domain::ActionStockLayerLot> ActionStockLayerLot;

    bool operator==(const ActionStockLayer&) const = default;
};
QV_JSON_FIELDS(ActionStockLayer, (LayerId, "layerId"), (ProductId, "productId"), (ProviderId, "providerId"),
               (MovementId, "movementId"), (QtyInMilli, "qtyInMilli"), (RemainingMilli, "remainingMilli"),
               (CostCents, "costCents"), (CreatedAt, "createdAt"), (ActionStockLayerLot, Lifted))

using ActionStockLayersPage = ActionPage<ActionStockLayer>;

// ---- stock adjustment and receiving --------------------------------------------------

// The request of "stock.adjust", read as ActionWrite<ActionStockRequest>.
struct ActionStockRequest {
    std::string ExternalId;
    // Exactly one of DeltaMilli ("adjust") and SetMilli ("count").
    std::optional<int64_t> DeltaMilli;
    std::optional<int64_t> SetMilli;
    std::string Reason;
    std::string ProviderId;

    bool operator==(const ActionStockRequest&) const = default;
};
QV_JSON_FIELDS(ActionStockRequest, (ExternalId, "externalId"), (DeltaMilli, "deltaMilli"),
               (SetMilli, "setMilli"), (Reason, "reason"), (ProviderId, "providerId", OmitEmpty))

struct ActionStockResult {
    bool Changed = false;
    // "adjust" for a delta, "count" for a set.
    std::string Kind;
    int64_t DeltaMilli = 0;
    int64_t StockBeforeMilli = 0;
    int64_t StockAfterMilli = 0;
    // Empty when nothing changed.
    std::string MoveId;
    ActionProduct Product;
    ActionSummary Summary;

    bool operator==(const ActionStockResult&) const = default;
};
QV_JSON_FIELDS(ActionStockResult, (Changed, "changed"), (Kind, "kind"), (DeltaMilli, "deltaMilli"),
               (StockBeforeMilli, "stockBeforeMilli"), (StockAfterMilli, "stockAfterMilli"),
               (MoveId, "moveId"), (Product, "product"))

struct ActionStockReceiveLine {
    std::string ProductId;
    int64_t QuantityMilli = 0;
    int64_t UnitCostCents = 0;
    std::string LotCode;
    std::optional<int64_t> ExpiresAt;

    bool operator==(const ActionStockReceiveLine&) const = default;
};
QV_JSON_FIELDS(ActionStockReceiveLine, (ProductId, "productId"), (QuantityMilli, "quantityMilli"),
               (UnitCostCents, "unitCostCents"), (LotCode, "lotCode", OmitEmpty),
               (ExpiresAt, "expiresAt", OmitEmpty))

// The request of "stock.receive", read as ActionWrite<ActionStockReceiveRequest>
// (the key is required).
struct ActionStockReceiveRequest {
    std::string ProviderId;
    // The caller's reference of the receipt.
    std::string RefId;
    std::string Reason;
    std::vector<ActionStockReceiveLine> Lines;

    bool operator==(const ActionStockReceiveRequest&) const = default;
};
QV_JSON_FIELDS(ActionStockReceiveRequest, (ProviderId, "providerId"), (RefId, "refId"), (Reason, "reason"),
               (Lines, "lines"))

struct ActionStockReceiveMove {
    std::string ProductId;
    std::string MoveId;

    bool operator==(const ActionStockReceiveMove&) const = default;
};
QV_JSON_FIELDS(ActionStockReceiveMove, (ProductId, "productId"), (MoveId, "moveId"))

struct ActionStockReceiveResult {
    // One per line.
    std::vector<ActionStockReceiveMove> Moves;
    std::vector<MarginWarning> Warnings;
};
QV_JSON_FIELDS(ActionStockReceiveResult, (Moves, "moves"), (Warnings, "warnings"))

}  // namespace qv::domain

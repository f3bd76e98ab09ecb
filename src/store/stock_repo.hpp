#pragma once

// The stock repository: the only way stock and cost change. Each change is one
// stock move; inflows create cost layers, outflows draw from them (earliest
// expiry first, layers without expiry last, then oldest), and what no layer
// covers is drawn without a layer and so without a cost. Lots are layers with
// a lot code or an expiry.
//
// Keyset pages take the id of the last row received (ids are version-7
// UUIDs, so id order is creation order; empty starts at the beginning).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/inventory.hpp"

namespace qv::store {

// One move to apply.
struct StockMoveRecord {
    std::string ExtensionId;       // extension that caused it; empty for none
    std::string ProviderId;        // inflow: the new layer's provider; empty for none
    std::string PreferProviderId;  // outflow: this provider's layers are drawn first
    std::string ProductId;
    std::string Kind;
    // Signed thousandths of the base unit; 0 exactly for "cost".
    int64_t DeltaMilli = 0;
    // Unit cost of what comes in; for "cost" the new cost (absent clears it).
    std::optional<int64_t> InCostCents;
    std::string LotCode;               // inflow layer's lot code; empty for none
    std::optional<int64_t> ExpiresAt;  // inflow layer's expiry; above 0 when present
    std::string Reason;
    std::string RefId;  // for "sale" and "void": the sale's id
    std::string UserId;
    int64_t CreatedAt = 0;  // time of the move, its layer and its draws
};

// Filters of ListCostsAfter. The list filters are comma-framed: ",a,b,".
struct StockMoveCostsQuery {
    std::string ProductId;   // empty keeps all
    std::string ProductIds;  // empty keeps all
    bool Descending = false;
    int64_t StartAt = 0;  // included
    int64_t EndAt = 0;    // excluded
    std::string Kinds;    // empty keeps all
};

// Filters of ListLayersPage.
struct StockLayerQuery {
    std::string ProductId;   // empty keeps all
    std::string ProviderId;  // empty keeps all
    bool OpenOnly = false;   // only layers with quantity remaining
};

// A move as the extension reads return it.
struct StockMoveEntry {
    // Product name, unit and sale folio empty; User only from ListCostsAfter.
    domain::StockMove Move;
    std::string ExternalId;  // the product's; empty for none
};

// One cost layer.
struct StockLayerRow {
    std::string LayerId;
    std::string ProductId;
    std::optional<std::string> ProviderId;
    std::optional<std::string> MovementId;  // absent when the inflow move is gone
    int64_t QtyInMilli = 0;
    int64_t RemainingMilli = 0;
    std::optional<int64_t> CostCents;
    int64_t CreatedAt = 0;
    std::string LotCode;
    std::optional<int64_t> ExpiresAt;
};

// One draw of an outflow.
struct MovementDraw {
    int64_t QuantityMilli = 0;
    std::optional<int64_t> CostCents;  // the layer's unit cost
    std::optional<int64_t> ExpiresAt;  // the layer's expiry
    // False for the part no layer covered, or when the layer is gone.
    bool HasLayer = false;
};

// The part of an outflow drawn from one layer.
struct LotDraw {
    std::string LotCode;
    std::optional<int64_t> ExpiresAt;
    int64_t QuantityMilli = 0;
};

class StockRepo {
public:
    virtual ~StockRepo() = default;

    // Stored moves of the product, of every kind.
    virtual int64_t CountProductMovements(const Context& ctx, std::string_view productId) = 0;
    // Moves in [start, end) of the product (empty: all, kits included), oldest
    // first, with product name and unit, user name and the sale folio of
    // "sale" and "void" moves; "cost" moves included.
    virtual std::vector<domain::StockMove> List(const Context& ctx, std::string_view productId, int64_t start,
                                                int64_t end) = 0;
    // Keyset page of moves of the product (empty: all), without quantity-0
    // moves and moves of kits, in id order.
    virtual std::vector<StockMoveEntry> ListAfter(const Context& ctx, std::string_view productId,
                                                  std::string_view afterId, int64_t limit) = 0;
    // Keyset page of the query's moves, without quantity-0 moves and moves of
    // virtual kits; descending pages run below the cursor (empty: from the newest).
    virtual std::vector<StockMoveEntry> ListCostsAfter(const Context& ctx, const StockMoveCostsQuery& query,
                                                       std::string_view cursorId, int64_t limit) = 0;
    // Open layers expiring at or before `until`, of products not archived; by
    // expiry, product name, layer id. Expired is left for the caller.
    virtual std::vector<domain::ExpiringLot> ListExpiring(const Context& ctx, int64_t until) = 0;
    // Keyset page of layers, in id order.
    virtual std::vector<StockLayerRow> ListLayersPage(const Context& ctx, const StockLayerQuery& query,
                                                      std::string_view afterId, int64_t limit) = 0;
    // The product's open layers: by expiry (none last), then creation time and
    // id. Expired is left for the caller.
    virtual std::vector<domain::StockLot> ListLots(const Context& ctx, std::string_view productId) = 0;
    // The layer with its "in" entry and one "out" entry per draw. ErrNotFound.
    virtual domain::LotLedger LotLedger(const Context& ctx, std::string_view layerId) = 0;
    // Applies one move: stock, average cost, the move, the provider's cost on
    // a purchase, layers and draws, all or nothing (atomic by itself). Returns
    // the stored move without product name, user name and sale folio.
    // ErrNotFound for a missing product; ErrForeignKeyViolation for a missing
    // user or provider; negative stock of a product sold by the piece and other
    // table checks are plain errors.
    virtual domain::StockMove Move(const Context& ctx, const StockMoveRecord& move) = 0;
    // The move's draws, oldest first; empty for an inflow or a missing move.
    virtual std::vector<MovementDraw> MovementDraws(const Context& ctx, std::string_view moveId) = 0;
    // The move's draws from layers that still exist, oldest first.
    virtual std::vector<LotDraw> MovementLotDraws(const Context& ctx, std::string_view moveId) = 0;
};

}  // namespace qv::store

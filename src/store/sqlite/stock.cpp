/*
 * Turns a stock move into database rows and reads those rows back. Move opens a write transaction
 * in which mover reads the product, works out its new stock and cost, updates it and inserts the
 * movement. The quantity then goes through the layers: an outflow is drawn from them, a void
 * returns to the layers its sale drew on, and another inflow opens a layer. The movement's id and
 * unit cost stay in the mover because the layer and draw rows written later need them. The read
 * methods query by the store's tenant and copy rows into domain or store types.
 */
#include "store/sqlite/stock.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/format.hpp"
#include "base/int128.hpp"
#include "domain/stock.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace {

// A quantity or amount that must fit in a column: refused, never wrapped.
int64_t inRange(int128 v, std::string_view productId) {
    // The check works on 128 bits, so callers must widen before they add or negate. An int64_t sum
    // would already have overflowed on its way in.
    if (v < std::numeric_limits<int64_t>::min() || v > std::numeric_limits<int64_t>::max()) {
        throw base::Errorf("sqlite: el movimiento de %s deja una cantidad fuera de rango", productId);
    }
    return static_cast<int64_t>(v);
}

// The product's cost after the move and the move's unit cost.
struct MoveCost {
    std::optional<int64_t> after;
    std::optional<int64_t> unit;
};

// Chooses the rule by kind and sign. A cost move sets the given cost as it stands, without
// averaging, and clears the cost when none is given.
MoveCost costRule(const StockMoveRecord& m, int64_t stockBefore, std::optional<int64_t> costBefore) {
    if (m.Kind == domain::StockMoveCost) return {m.InCostCents, m.InCostCents};
    // A void with a cost passes here too, so returned stock is averaged in like a purchase. With
    // 10000 in stock at 1000, an inflow of 5000 at 1300 leaves the product at 1100, while the move
    // itself records 1300.
    if (m.DeltaMilli > 0 && m.InCostCents) {
        return {domain::AverageCost(stockBefore, costBefore, m.DeltaMilli, m.InCostCents), m.InCostCents};
    }
    // Outflows, and inflows without a cost, leave the product's cost alone and record it as their
    // own unit cost. An InCostCents given with an outflow is ignored.
    return {costBefore, costBefore};
}

// Carries out one move inside the transaction `tx_`. It holds references to the context, the store
// and the record, so it must not outlive them, and one object serves one run because moveId_ and
// unitCost_ belong to a single movement.
class mover {
public:
    mover(const Context& ctx, Store& tx, const StockMoveRecord& m) : ctx_(ctx), tx_(tx), m_(m) {}

    domain::StockMove run() {
        // A product that the tenant does not have ends the move here with ErrNotFound, before
        // anything is written.
        db::GetProductStockRow product = withMapErr([&] {
            return tx_.q().GetProductStock(ctx_, {tx_.tenant(), m_.ProductId});
        });
        MoveCost cost = costRule(m_, product.StockMilli, product.CostCents);
        // Widened before the addition so that the sum cannot wrap. A negative result is not
        // refused here: the database rejects it for a product sold by the piece and accepts it for
        // one sold by weight.
        const int64_t stockAfter =
            inRange(static_cast<int128>(product.StockMilli) + m_.DeltaMilli, m_.ProductId);
        // The cost is written on each move, so an outflow stores the same cost again.
        requireRow(withMapErr([&] {
            return tx_.q().SetProductStock(ctx_, {stockAfter, cost.after, tx_.tenant(), m_.ProductId});
        }));

        domain::StockMove move;
        move.ExtensionId = m_.ExtensionId;
        // The id is drawn inside the write transaction, so ids sort in the order the movements
        // commit. Paging by id relies on this.
        move.Id = newID();
        move.ProductId = m_.ProductId;
        move.Unit = product.Unit;
        move.Kind = m_.Kind;
        move.DeltaMilli = m_.DeltaMilli;
        move.UnitCostCents = cost.unit;
        move.StockAfterMilli = stockAfter;
        move.Reason = m_.Reason;
        move.RefId = m_.RefId;
        move.UserId = m_.UserId;
        move.CreatedAt = m_.CreatedAt;
        // The movement goes in before any layer or draw, since those rows carry its id. Empty
        // optional ids become NULL; an empty user id, for one, would fail its foreign key.
        withMapErr([&] {
            tx_.q().CreateStockMovement(
                ctx_, {move.Id, tx_.tenant(), move.ProductId, move.Kind, move.DeltaMilli, move.UnitCostCents,
                       move.StockAfterMilli, move.Reason, nullIfEmpty(move.RefId), nullIfEmpty(move.UserId),
                       move.CreatedAt, nullIfEmpty(move.ExtensionId)});
        });
        moveId_ = move.Id;
        unitCost_ = cost.unit;

        // This must come before moveLayers: the sum over the provider's layers has to be what they
        // held before the purchase, and the layer opened below would count the purchased quantity
        // twice.
        if (m_.Kind == domain::StockMovePurchase && m_.DeltaMilli > 0 && !m_.ProviderId.empty() &&
            m_.InCostCents) {
            averageProviderCost();
        }
        moveLayers();
        return move;
    }

private:
    // The provider's cost on the link becomes the average of what its layers
    // of the product held before this purchase and what the purchase brings.
    void averageProviderCost() {
        std::vector<db::ListProductProviderCostsRow> links = withMapErr([&] {
            return tx_.q().ListProductProviderCosts(ctx_, {tx_.tenant(), m_.ProductId});
        });
        auto link = std::find_if(links.begin(), links.end(), [&](const db::ListProductProviderCostsRow& l) {
            return l.ProviderID == m_.ProviderId;
        });
        // A provider not linked to the product has no cost to keep.
        if (link == links.end()) return;
        int64_t held = withMapErr([&] {
            return tx_.q().SumProviderLayerRemaining(ctx_, {tx_.tenant(), m_.ProductId, m_.ProviderId});
        });
        // With 2000 held at a link cost of 300, a purchase of 4000 at 600 gives (2000 x 300 + 4000
        // x 600) / 6000 = 500. A link without a cost takes the purchase's cost.
        std::optional<int64_t> after =
            domain::AverageCost(held, link->CostCents, m_.DeltaMilli, m_.InCostCents);
        withMapErr([&] {
            return tx_.q().SetProductProviderCost(ctx_, {after, tx_.tenant(), m_.ProductId, m_.ProviderId});
        });
    }

    // Sends the quantity to the layers by sign first and kind second, so a void counts as a return
    // only when it brings stock in. Cost moves change no quantity and stop at once.
    void moveLayers() {
        if (m_.Kind == domain::StockMoveCost || m_.DeltaMilli == 0) return;
        if (m_.DeltaMilli < 0) {
            // The negation of the smallest int64_t is 2^63, which does not fit, so it is computed
            // in 128 bits and refused by inRange.
            drawOut(inRange(-static_cast<int128>(m_.DeltaMilli), m_.ProductId));
        } else if (m_.Kind == domain::StockMoveVoid) {
            giveBack(m_.DeltaMilli);
        } else {
            // The remaining inflows, such as a purchase or an upward adjustment, open one layer of
            // their own with the lot code and expiry of the record.
            openLayer(nullIfEmpty(m_.ProviderId), m_.DeltaMilli, m_.LotCode, m_.ExpiresAt);
        }
    }

    // Empties the open layers one after the other until `need` is met and writes one draw per
    // layer touched. The statement gives the earliest expiry first, layers without an expiry last.
    // Needing 7000 from layers of 5000 and 5000 takes 5000 from the first and 2000 from the
    // second.
    void drawOut(int64_t need) {
        std::vector<db::ListOpenStockLayersRow> layers = withMapErr([&] {
            return tx_.q().ListOpenStockLayers(ctx_, {tx_.tenant(), m_.ProductId});
        });
        if (!m_.PreferProviderId.empty()) {
            // The partition must be stable: it moves the preferred provider's layers to the front
            // but keeps the expiry order inside both groups. It is a preference and not a filter,
            // so the other layers still supply what is missing.
            std::stable_partition(layers.begin(), layers.end(), [&](const db::ListOpenStockLayersRow& l) {
                return l.ProviderID == m_.PreferProviderId;
            });
        }
        for (const db::ListOpenStockLayersRow& layer : layers) {
            if (need <= 0) break;
            // The smaller of the two keeps the layer from going below zero. The same part is taken
            // from the layer and recorded in the draw, which lets giveBack restore exactly that
            // quantity.
            const int64_t part = std::min(layer.RemainingMilli, need);
            withMapErr([&] { return tx_.q().AddStockLayerRemaining(ctx_, {-part, tx_.tenant(), layer.ID}); });
            draw(layer.ID, layer.ProviderID, part);
            need -= part;
        }
        // What no layer covered is still drawn, without a layer and so without a cost.
        if (need > 0) draw(std::nullopt, std::nullopt, need);
    }

    // The provider is stored on the draw itself and not just reached through the layer, so it is
    // still known after the layer's row has been deleted.
    void draw(const NullString& layerId, const NullString& providerId, int64_t quantity) {
        withMapErr([&] {
            tx_.q().CreateStockDraw(
                ctx_, {newID(), tx_.tenant(), moveId_, layerId, providerId, quantity, m_.CreatedAt});
        });
    }

    // Stock a sale took comes back into the layers it was drawn from, the
    // newest draw first, so a used-up layer reopens with its own lot, expiry
    // and cost.
    void giveBack(int64_t need) {
        std::vector<db::ListReturnableSaleDrawsRow> draws = withMapErr([&] {
            // ReturnableMilli shrinks by what AddStockDrawReturned has recorded, so several
            // partial voids of one sale do not return the same stock twice. If the sale drew 2000
            // from A and then 2000 from B, a void of 3000 returns 2000 to B and 1000 to A.
            return tx_.q().ListReturnableSaleDraws(ctx_, {tx_.tenant(), nullIfEmpty(m_.RefId), m_.ProductId});
        });
        for (const db::ListReturnableSaleDrawsRow& d : draws) {
            if (need <= 0) break;
            const int64_t part = std::min(d.ReturnableMilli, need);
            withMapErr([&] { return tx_.q().AddStockDrawReturned(ctx_, {part, tx_.tenant(), d.ID}); });
            // Stays 0 for a draw made without a layer, and also when the layer's row no longer
            // exists and the update finds nothing to change.
            int64_t reopened = 0;
            if (d.LayerID) {
                reopened = withMapErr([&] {
                    return tx_.q().AddStockLayerRemaining(ctx_, {part, tx_.tenant(), *d.LayerID});
                });
            }
            // The replacement layer keeps the draw's provider, but the lot code and expiry are
            // lost with the old layer, and its cost is the void's unit cost.
            if (reopened == 0) openLayer(d.ProviderID, part, "", std::nullopt);
            need -= part;
        }
        // A void without a sale, or for more than the sale's draws can take back, ends up here as
        // one layer without a provider.
        if (need > 0) openLayer(std::nullopt, need, "", std::nullopt);
    }

    // The quantity is passed twice because a new layer starts with its remaining quantity equal to
    // what came in. Its cost is unitCost_, which is null when neither the move nor the product has
    // a cost.
    void openLayer(const NullString& providerId, int64_t quantity, const std::string& lotCode,
                   std::optional<int64_t> expiresAt) {
        withMapErr([&] {
            tx_.q().CreateStockLayer(ctx_, {newID(), tx_.tenant(), m_.ProductId, providerId, moveId_,
                                            quantity, quantity, m_.CreatedAt, lotCode, expiresAt, unitCost_});
        });
    }

    const Context& ctx_;
    Store& tx_;
    const StockMoveRecord& m_;
    // Set by run once the movement is inserted; draw and openLayer must not be called before that.
    std::string moveId_;
    std::optional<int64_t> unitCost_;
};

// Fills what the movement row itself holds. Product name, unit, user name and sale folio come from
// joined columns, so callers that have them add them afterwards.
domain::StockMove fromMovement(const db::StockMovement& row) {
    domain::StockMove m;
    m.ExtensionId = orEmpty(row.ExtensionID);
    m.Id = row.ID;
    m.ProductId = row.ProductID;
    m.Kind = row.Kind;
    m.DeltaMilli = row.DeltaMilli;
    m.UnitCostCents = row.UnitCostCents;
    m.StockAfterMilli = row.StockAfterMilli;
    m.Reason = row.Reason;
    m.RefId = orEmpty(row.RefID);
    m.UserId = orEmpty(row.UserID);
    m.CreatedAt = row.CreatedAt;
    return m;
}

}  // namespace

// All writes of a move succeed or fail together. Inside a caller's transaction a failed move
// undoes just its own part, and the caller may go on.
domain::StockMove stockRepo::Move(const Context& ctx, const StockMoveRecord& move) {
    return writeTx(ctx, *s_, [&](Store& tx) { return mover(ctx, tx, move).run(); });
}

// Counts movements of each kind, cost moves included, and gives 0 for an unknown product.
int64_t stockRepo::CountProductMovements(const Context& ctx, std::string_view productId) {
    return withMapErr([&] {
        return s_->q().CountProductStockMovements(ctx, {s_->tenant(), std::string(productId)});
    });
}

std::vector<MovementDraw> stockRepo::MovementDraws(const Context& ctx, std::string_view moveId) {
    std::vector<db::ListMovementDrawsRow> rows = withMapErr([&] {
        return s_->q().ListMovementDraws(ctx, {s_->tenant(), std::string(moveId)});
    });
    std::vector<MovementDraw> out;
    out.reserve(rows.size());
    for (const db::ListMovementDrawsRow& r : rows) {
        // HasLayer tells apart two draws without a cost: one that no layer covered, and one from a
        // layer whose cost is unknown.
        out.push_back(
            MovementDraw{r.QuantityMilli, r.LayerCostCents, r.LayerExpiresAt, r.LayerID.has_value()});
    }
    return out;
}

// Covers the times from `start` up to but not including `end`. An empty product id stands for all
// products of the tenant.
std::vector<domain::StockMove> stockRepo::List(const Context& ctx, std::string_view productId, int64_t start,
                                               int64_t end) {
    std::vector<db::ListStockMovementsRow> rows = withMapErr([&] {
        return s_->q().ListStockMovements(ctx, {s_->tenant(), std::string(productId), start, end});
    });
    std::vector<domain::StockMove> out;
    out.reserve(rows.size());
    for (const db::ListStockMovementsRow& r : rows) {
        domain::StockMove m = fromMovement(r.StockMovement);
        m.ProductName = r.ProductName;
        m.Unit = r.ProductUnit;
        m.User = r.UserName;
        m.SaleFolio = r.SaleFolio;
        out.push_back(std::move(m));
    }
    return out;
}

// Pages by id: the caller passes the last id it received, or an empty one for the first page. Cost
// moves and kits are left out, and the entries carry no product name.
std::vector<StockMoveEntry> stockRepo::ListAfter(const Context& ctx, std::string_view productId,
                                                 std::string_view afterId, int64_t limit) {
    // SQLite reads a negative limit as none.
    if (limit <= 0) return {};
    std::vector<db::ListStockMovementsAfterRow> rows = withMapErr([&] {
        // The statement takes the cursor before the product, the reverse of this method's own
        // parameters. Both are strings, so a swap would still compile.
        return s_->q().ListStockMovementsAfter(
            ctx, {s_->tenant(), std::string(afterId), std::string(productId), limit});
    });
    std::vector<StockMoveEntry> out;
    out.reserve(rows.size());
    for (const db::ListStockMovementsAfterRow& r : rows) {
        out.push_back(StockMoveEntry{fromMovement(r.StockMovement), r.ProductExternalID});
    }
    return out;
}

// Pages like ListAfter, but in either direction and with more filters. Movements of stocked kits
// are included here, those of virtual kits are not. ProductIds and Kinds are lists in text form
// with a comma on both sides of each item, such as ",sale,".
std::vector<StockMoveEntry> stockRepo::ListCostsAfter(const Context& ctx, const StockMoveCostsQuery& query,
                                                      std::string_view cursorId, int64_t limit) {
    if (limit <= 0) return {};
    std::vector<db::ListStockMovementsCostsAfterRow> rows = withMapErr([&] {
        // Going down, the cursor is an upper bound, and an empty one starts at the newest
        // movement. Both statements must return the same row type, because the lambda has a single
        // deduced return type.
        if (query.Descending) {
            return s_->q().ListStockMovementsCostsBefore(
                ctx, {s_->tenant(), std::string(cursorId), query.ProductId, query.ProductIds, query.StartAt,
                      query.EndAt, query.Kinds, limit});
        }
        return s_->q().ListStockMovementsCostsAfter(
            ctx, {s_->tenant(), std::string(cursorId), query.ProductId, query.ProductIds, query.StartAt,
                  query.EndAt, query.Kinds, limit});
    });
    std::vector<StockMoveEntry> out;
    out.reserve(rows.size());
    for (const db::ListStockMovementsCostsAfterRow& r : rows) {
        StockMoveEntry e{fromMovement(r.StockMovement), r.ProductExternalID};
        e.Move.User = r.UserName;
        out.push_back(std::move(e));
    }
    return out;
}

// Pages through layers by id. Used-up layers are part of the result unless OpenOnly is set, and
// empty product or provider ids do not filter.
std::vector<StockLayerRow> stockRepo::ListLayersPage(const Context& ctx, const StockLayerQuery& query,
                                                     std::string_view afterId, int64_t limit) {
    if (limit <= 0) return {};
    std::vector<db::StockLayer> rows = withMapErr([&] {
        return s_->q().ListStockLayersPage(ctx, {s_->tenant(), std::string(afterId), query.ProductId,
                                                 query.ProviderId, query.OpenOnly ? 1 : 0, limit});
    });
    std::vector<StockLayerRow> out;
    out.reserve(rows.size());
    for (db::StockLayer& r : rows) {
        // The values are matched to StockLayerRow by position, so a change in the order of its
        // fields must be repeated here.
        out.push_back(StockLayerRow{std::move(r.ID), std::move(r.ProductID), std::move(r.ProviderID),
                                    std::move(r.MovementID), r.QtyInMilli, r.RemainingMilli, r.CostCents,
                                    r.CreatedAt, std::move(r.LotCode), r.ExpiresAt});
    }
    return out;
}

// Lists the product's layers that still hold stock, in the order an outflow without a preferred
// provider would draw them. Expired is not set here.
std::vector<domain::StockLot> stockRepo::ListLots(const Context& ctx, std::string_view productId) {
    std::vector<db::ListProductLotsRow> rows = withMapErr([&] {
        return s_->q().ListProductLots(ctx, {s_->tenant(), std::string(productId)});
    });
    std::vector<domain::StockLot> out;
    out.reserve(rows.size());
    for (db::ListProductLotsRow& r : rows) {
        domain::StockLot lot;
        lot.Id = std::move(r.ID);
        lot.ProviderId = orEmpty(r.ProviderID);
        lot.ProviderName = std::move(r.ProviderName);
        lot.LotCode = std::move(r.LotCode);
        lot.ExpiresAt = r.ExpiresAt;
        lot.QtyInMilli = r.QtyInMilli;
        lot.RemainingMilli = r.RemainingMilli;
        lot.CostCents = r.CostCents;
        lot.CreatedAt = r.CreatedAt;
        out.push_back(std::move(lot));
    }
    return out;
}

// Looks across the products that are not archived for layers with stock left and an expiry up to
// and including `until`. Lots already past their expiry are part of the result.
std::vector<domain::ExpiringLot> stockRepo::ListExpiring(const Context& ctx, int64_t until) {
    std::vector<db::ListExpiringLotsRow> rows = withMapErr([&] {
        return s_->q().ListExpiringLots(ctx, {s_->tenant(), until});
    });
    std::vector<domain::ExpiringLot> out;
    out.reserve(rows.size());
    for (db::ListExpiringLotsRow& r : rows) {
        domain::ExpiringLot lot;
        lot.LotId = std::move(r.ID);
        lot.ProductId = std::move(r.ProductID);
        lot.ProductName = std::move(r.ProductName);
        lot.Unit = std::move(r.ProductUnit);
        lot.ProviderId = orEmpty(r.ProviderID);
        lot.ProviderName = std::move(r.ProviderName);
        lot.LotCode = std::move(r.LotCode);
        // The statement keeps only layers with an expiry.
        lot.ExpiresAt = r.ExpiresAt.value_or(0);
        lot.RemainingMilli = r.RemainingMilli;
        lot.CostCents = r.CostCents;
        out.push_back(std::move(lot));
    }
    return out;
}

// Returns only the parts of a movement that came from a layer. The quantities can therefore add up
// to less than the movement when some of it was uncovered.
std::vector<LotDraw> stockRepo::MovementLotDraws(const Context& ctx, std::string_view moveId) {
    std::vector<db::ListMovementLotDrawsRow> rows = withMapErr([&] {
        return s_->q().ListMovementLotDraws(ctx, {s_->tenant(), std::string(moveId)});
    });
    std::vector<LotDraw> out;
    out.reserve(rows.size());
    for (db::ListMovementLotDrawsRow& r : rows) {
        out.push_back(LotDraw{std::move(r.LotCode), r.ExpiresAt, r.QuantityMilli});
    }
    return out;
}

domain::LotLedger stockRepo::LotLedger(const Context& ctx, std::string_view layerId) {
    // Throws ErrNotFound when the layer does not exist or belongs to another tenant, so the draws
    // are not queried for such an id.
    db::GetLotLedgerHeaderRow h = withMapErr([&] {
        return s_->q().GetLotLedgerHeader(ctx, {s_->tenant(), std::string(layerId)});
    });
    std::vector<db::ListLotLedgerDrawsRow> draws = withMapErr([&] {
        return s_->q().ListLotLedgerDraws(ctx, {s_->tenant(), h.ID});
    });

    domain::LotLedger out;
    domain::LotLedgerLot& lot = out.Lot;
    lot.Id = h.ID;
    lot.ProductId = h.ProductID;
    lot.ProductName = h.ProductName;
    lot.Unit = h.ProductUnit;
    lot.ProviderId = orEmpty(h.ProviderID);
    lot.ProviderName = h.ProviderName;
    lot.LotCode = h.LotCode;
    lot.ExpiresAt = h.ExpiresAt;
    lot.QtyInMilli = h.QtyInMilli;
    lot.RemainingMilli = h.RemainingMilli;
    lot.CostCents = h.CostCents;
    lot.CreatedAt = h.CreatedAt;

    // One extra place for the entry that opened the lot. It goes first, with nothing returned and
    // no folio, and the draws follow it. A void adds no entry of its own; it shows as the returned
    // quantity of the draw it went back to.
    out.Entries.reserve(draws.size() + 1);
    out.Entries.push_back(domain::LotLedgerEntry{std::string(domain::LotEntryIn), h.EntryMovementID,
                                                 h.EntryKind, h.QtyInMilli, 0, std::nullopt, h.CreatedAt});
    for (db::ListLotLedgerDrawsRow& d : draws) {
        out.Entries.push_back(domain::LotLedgerEntry{
            std::string(domain::LotEntryOut), std::move(d.MovementID), std::move(d.MovementKind),
            d.QuantityMilli, d.ReturnedMilli, d.SaleFolio, d.CreatedAt});
    }
    return out;
}

}  // namespace qv::store::sqlite

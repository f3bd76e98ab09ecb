// The stock history as extensions read it: moves, moves with their costs,
// and cost layers, each page cut by keyset.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "domain/action_payloads.hpp"
#include "domain/stock.hpp"
#include "flags/flags.hpp"
#include "service/errors.hpp"
#include "service/products.hpp"
#include "service/stock.hpp"

namespace qv::service {

namespace {

constexpr std::string_view kMovesFailed = "No se pudo obtener el historial de movimientos de existencias.";
constexpr std::string_view kCostsFailed =
    "No se pudo obtener el historial de movimientos de existencias con costos.";
constexpr std::string_view kLayersFailed = "No se pudieron obtener las capas de existencias.";

// The kinds that the Kinds filter of ActionCostsList accepts. A kind added to the domain but not
// here is refused there as invalid, and the array's size has to grow along with the list.
constexpr std::array<std::string_view, 10> kMoveKinds = {
    domain::StockMoveInitial,  domain::StockMoveSale,       domain::StockMoveVoid,  domain::StockMovePurchase,
    domain::StockMoveWaste,    domain::StockMoveAdjust,     domain::StockMoveCount, domain::StockMoveCost,
    domain::StockMoveAssemble, domain::StockMoveDisassemble};

const domain::Error ErrProductIdWithIds =
    domain::BadRequest("invalid-request", "productId no se combina con productIds.");
// The check compares with domain::ActionMaxIds, while the 200 in this text is written by hand, so
// both have to change together.
const domain::Error ErrTooManyProductIds =
    domain::BadRequest("too-many-ids", "productIds admite hasta 200 productos.");
const domain::Error ErrInvalidMoveOrder = domain::BadRequest("invalid-request", "order debe ser asc o desc.");

domain::ActionStockMove actionMove(const store::StockMoveEntry& e) {
    const domain::StockMove& m = e.Move;
    domain::ActionStockMove out;
    // Filled by position: swapping two neighbours of the same type, such as the two quantities,
    // would still compile and put each value under the wrong name.
    out.StockMovedEventData = {m.Id,         m.ProductId,       e.ExternalId, m.Kind,
                               m.DeltaMilli, m.StockAfterMilli, m.RefId,      m.CreatedAt};
    // The extension id alone decides the source: empty gives the user source without an id, any
    // other value the extension source with that id.
    if (m.ExtensionId.empty()) {
        out.Source.Type = std::string(domain::EventSourceUser);
    } else {
        out.Source.Type = std::string(domain::EventSourceExtension);
        out.Source.ExtensionId = m.ExtensionId;
    }
    return out;
}

// ",a,b," for the store's list filters; empty for none.
std::string framed(const std::vector<std::string>& values) {
    if (values.empty()) return "";
    std::string out = ",";
    // Each value gets a comma on both sides, so {"a", "b"} grows from ",a," to ",a,b,", and a
    // search for ",a," cannot hit a longer value that merely contains it. Nothing is escaped, so
    // values have to be checked before they come here.
    for (const std::string& v : values) out += v + ",";
    return out;
}

// Keeps the first occurrence of each value in its original order: sale, void, sale gives sale,
// void. The scan is quadratic but short, as productIds is capped and valid kinds number at most
// ten.
std::vector<std::string> distinct(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const std::string& v : values) {
        if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    }
    return out;
}

}  // namespace

domain::ActionStockMovesPage StockModule::ActionList(const Context& ctx,
                                                     const domain::ActionStockMoveFilter& f) {
    domain::CheckActionUUID("after", f.After);
    domain::CheckActionUUID("productId", f.ProductId);
    const int64_t limit = domain::ActionPageLimit(f.Limit);
    // Asks for one row more than the page holds, 51 for a limit of 50, so that MakeActionPage can
    // tell whether another page follows without a separate count.
    std::vector<store::StockMoveEntry> rows =
        guarded(kMovesFailed, [&] { return st_.Stock()->ListAfter(ctx, f.ProductId, f.After, limit + 1); });
    std::vector<domain::ActionStockMove> out;
    out.reserve(rows.size());
    for (const store::StockMoveEntry& e : rows) out.push_back(actionMove(e));
    return domain::MakeActionPage(
        std::move(out), limit, [](const domain::ActionStockMove& m) { return m.StockMovedEventData.MoveId; });
}

// The first failing check decides the error, and no moves are read until the last one, on the
// kinds, has passed.
domain::ActionStockMovesCostsPage StockModule::ActionCostsList(const Context& ctx,
                                                               const domain::ActionStockMoveFilter& f) {
    if (!f.ProductId.empty() && !f.ProductIds.empty()) throw ErrProductIdWithIds;
    // Counted before distinct runs, so repeats of one id use up the allowance too.
    if (f.ProductIds.size() > domain::ActionMaxIds) throw ErrTooManyProductIds;
    domain::CheckActionUUID("after", f.After);
    domain::CheckActionUUID("productId", f.ProductId);
    for (const std::string& id : f.ProductIds) {
        // An empty single productId counts as not given, but inside the list it is an error;
        // framed would turn it into ",,".
        if (id.empty()) throw domain::ActionUUIDError("productId");
        domain::CheckActionUUID("productId", id);
    }
    // An empty order passes and means ascending, since Descending is set only for an exact desc.
    if (!f.Order.empty() && f.Order != "asc" && f.Order != "desc") throw ErrInvalidMoveOrder;
    if (f.Limit < 0) throw domain::ErrActionNegativeLimit;
    const int64_t limit = domain::ActionPageLimit(f.Limit);

    store::StockMoveCostsQuery q;
    q.ProductId = f.ProductId;
    q.ProductIds = framed(distinct(f.ProductIds));
    q.Descending = f.Order == "desc";
    q.StartAt = f.From;
    q.EndAt = f.To;
    // With neither bound given, the end opens to the largest int64, so that the 0 of an absent end
    // is not passed on as a real one.
    if (f.From == 0 && f.To == 0) q.EndAt = std::numeric_limits<int64_t>::max();
    for (const std::string& kind : f.Kinds) {
        // Compared exactly, case included; an unknown kind is an error rather than an empty page.
        if (std::find(kMoveKinds.begin(), kMoveKinds.end(), kind) == kMoveKinds.end()) {
            throw domain::BadRequest("invalid-request",
                                     base::Format("El tipo de movimiento «%s» no es válido.", kind));
        }
    }
    q.Kinds = framed(distinct(f.Kinds));

    std::vector<store::StockMoveEntry> rows =
        guarded(kCostsFailed, [&] { return st_.Stock()->ListCostsAfter(ctx, q, f.After, limit + 1); });
    std::vector<domain::ActionStockMoveCost> out;
    out.reserve(rows.size());
    for (const store::StockMoveEntry& e : rows) {
        out.push_back({actionMove(e), e.Move.UnitCostCents, e.Move.UserId, e.Move.User, e.Move.Reason});
    }
    return domain::MakeActionPage(std::move(out), limit, [](const domain::ActionStockMoveCost& m) {
        return m.ActionStockMove.StockMovedEventData.MoveId;
    });
}

domain::ActionStockLayersPage StockModule::ActionLayersList(const Context& ctx,
                                                            const domain::ActionStockLayerFilter& f) {
    domain::CheckActionUUID("after", f.After);
    domain::CheckActionUUID("productId", f.ProductId);
    domain::CheckActionUUID("providerId", f.ProviderId);
    if (f.Limit < 0) throw domain::ErrActionNegativeLimit;
    const int64_t limit = domain::ActionPageLimit(f.Limit);
    // Read once per page, so that its layers agree on whether they show a lot.
    const bool lots = loadModules(ctx, st_).at(std::string(flags::FlagLots));
    const std::vector<store::StockLayerRow> rows = guarded(kLayersFailed, [&] {
        return st_.Stock()->ListLayersPage(ctx, {f.ProductId, f.ProviderId, f.OpenOnly}, f.After, limit + 1);
    });
    std::vector<domain::ActionStockLayer> out;
    out.reserve(rows.size());
    for (const store::StockLayerRow& r : rows) {
        domain::ActionStockLayer l{r.LayerId,        r.ProductId, r.ProviderId, r.MovementId, r.QtyInMilli,
                                   r.RemainingMilli, r.CostCents, r.CreatedAt,  std::nullopt};
        // With the module off the lot stays nullopt even if the stored row has a code, which keeps
        // "not shown" apart from an empty lot.
        if (lots) l.ActionStockLayerLot = domain::ActionStockLayerLot{r.LotCode, r.ExpiresAt};
        out.push_back(std::move(l));
    }
    return domain::MakeActionPage(std::move(out), limit,
                                  [](const domain::ActionStockLayer& l) { return l.LayerId; });
}

}  // namespace qv::service

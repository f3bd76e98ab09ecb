// Assembling stocked kits from their components and taking them apart again.

#include <optional>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/ids.hpp"
#include "domain/kits.hpp"
#include "domain/stock.hpp"
#include "flags/flags.hpp"
#include "service/config.hpp"
#include "service/errors.hpp"
#include "service/kits.hpp"
#include "service/lot_rule.hpp"
#include "service/products.hpp"
#include "service/store_calls.hpp"

namespace qv::service {

namespace {

constexpr std::string_view kAssemblyFailed = "No se pudo armar o desarmar el kit.";

// What an outgoing move took, as the layers it drew valued it.
struct ConsumedCost {
    // Exact cents; absent when some of the stock had no cost.
    std::optional<domain::KitCost> Total;
    // The earliest expiry of the layers drawn; absent when none expires.
    std::optional<int64_t> EarliestExpiry;
};

void keepEarliest(std::optional<int64_t>& earliest, const std::optional<int64_t>& expiry) {
    // A missing expiry stands for stock that does not expire, so it never replaces a known date.
    // The order of the calls does not matter.
    if (expiry && (!earliest || *expiry < *earliest)) earliest = expiry;
}

// Each draw is valued at its layer's cost, or at `fallback` when no layer
// covered it or the layer had no cost.
ConsumedCost consumedKitCost(const Context& ctx, store::Store& st, const domain::StockMove& move,
                             const std::optional<int64_t>& fallback) {
    ConsumedCost out;
    domain::KitCost total = 0;
    bool costed = true;
    for (const store::MovementDraw& draw : st.Stock()->MovementDraws(ctx, move.Id)) {
        const std::optional<int64_t> cost = draw.HasLayer && draw.CostCents ? draw.CostCents : fallback;
        if (cost) {
            // Quantities are thousandths, hence the 1000 below the fraction: 1500 at 333 cents is
            // exactly 999/2 cents. The arbitrary-precision product cannot overflow, and nothing is
            // rounded until a caller does so.
            total += domain::KitCost(boost::multiprecision::cpp_int(draw.QuantityMilli) * *cost, 1000);
        } else {
            // The loop goes on after an unknown cost, because later draws may still bring an
            // earlier expiry.
            costed = false;
        }
        if (draw.HasLayer) keepEarliest(out.EarliestExpiry, draw.ExpiresAt);
    }
    // A move without any draws ends up with a total of 0, which is a known cost, not an absent
    // one.
    if (costed) out.Total = total;
    return out;
}

}  // namespace

domain::KitAssembly KitsModule::Assemble(const domain::User* user, std::string_view kitId, int64_t quantity) {
    return assembly(user, kitId, quantity, false);
}

domain::KitAssembly KitsModule::Disassemble(const domain::User* user, std::string_view kitId,
                                            int64_t quantity) {
    return assembly(user, kitId, quantity, true);
}

// Both directions share the checks and then part. Assembling draws the components first and adds
// the kits last, since the kits' cost and expiry come from those draws; taking apart removes the
// kits first and then spreads their cost. One transaction spans all the moves, so an error at the
// last component does not leave the earlier ones drawn.
domain::KitAssembly KitsModule::assembly(const domain::User* user, std::string_view kitId, int64_t n,
                                         bool disassemble) {
    const Context ctx;
    kitsEnabled(ctx, st_);
    const domain::User& actor = requireUser(user);
    if (n < 1 || n > MaxKitsPerAssembly) throw ErrKitQuantityInvalid;

    domain::KitAssembly result;
    guarded(kAssemblyFailed, [&] {
        ev_.withTx(ctx, st_, [&](store::Store& tx) {
            const domain::Kit kit = storeCall(kAssemblyFailed, {{store::ErrNotFound, ErrKitNotFound}},
                                              [&] { return tx.Kits()->Get(ctx, kitId); });
            if (kit.Mode != domain::KitModeStocked) throw ErrKitNotStocked;
            // Only assembling is refused for an archived kit; its remaining stock can still be
            // taken apart.
            if (!disassemble && kit.ArchivedAt) {
                throw domain::NewError(409, "product-archived",
                                       base::Format("%s está archivado: no se puede armar.", kit.Name));
            }
            if (kit.Components.empty()) throw ErrKitNothingToAssemble;
            for (const domain::KitComponent& c : kit.Components) {
                // Dividing the limit by `n` ensures that each `c.QuantityMilli * n` below stays in
                // range. The lower bound matters too: it keeps `drawn`, later a divisor, above
                // zero.
                if (c.QuantityMilli < 1 || c.QuantityMilli > MaxQuantityMilli / n)
                    throw ErrKitQuantityInvalid;
            }
            const int64_t kitMilli = n * 1000;
            if (disassemble) {
                if (kit.StockMilli < kitMilli) {
                    throw insufficientStock(
                        base::Format("No hay suficiente stock de %s para desarmar.", kit.Name));
                }
            } else {
                // Looks at all components before the first move, so a shortfall is reported by
                // name before anything is drawn.
                for (const domain::KitComponent& c : kit.Components) {
                    requireComponentStock(kit, c, c.StockMilli, c.QuantityMilli * n);
                }
            }

            result.KitId = kit.Id;
            result.Quantity = n;
            result.RefId = base::NewUUIDv4();
            // Read once, so the moves carry the same time and the expiry check is made against it.
            const int64_t now = now_.Now();
            const flags::Values modules = loadModules(ctx, tx);
            const bool lots = modules.at(std::string(flags::FlagLots));
            const bool blockExpired = modules.at(std::string(flags::FlagBlockExpiredLots));
            // Reads `result.RefId` by reference when called, so the reference must be set before
            // the first move is built.
            auto moveOf = [&](const std::string& productId, std::string_view kind, int64_t delta) {
                store::StockMoveRecord m;
                m.ProductId = productId;
                m.Kind = std::string(kind);
                m.DeltaMilli = delta;
                m.RefId = result.RefId;
                m.UserId = actor.Id;
                m.CreatedAt = now;
                return m;
            };

            if (!disassemble) {
                // Doubles as the switch for the expiry check in the loop: without a zone, no lots
                // are examined.
                const std::optional<base::Zone> zone =
                    blockExpired ? std::optional<base::Zone>(location(ctx, tx)) : std::nullopt;
                domain::KitCost total = 0;
                bool costed = true;
                std::optional<int64_t> earliest;
                for (const domain::KitComponent& c : kit.Components) {
                    const int64_t drawn = c.QuantityMilli * n;
                    const domain::StockMove moved =
                        ev_.moveStock(ctx, tx, moveOf(c.ComponentId, domain::StockMoveAssemble, -drawn));
                    // Which lots were drawn is known only after the move, so the check follows it.
                    // A refusal relies on the transaction to take the move back.
                    if (zone)
                        refuseExpiredLots(c.Name, tx.Stock()->MovementLotDraws(ctx, moved.Id), now, *zone);
                    const ConsumedCost consumed = consumedKitCost(ctx, tx, moved, c.CostCents);
                    keepEarliest(earliest, consumed.EarliestExpiry);
                    std::optional<int64_t> unitCost;
                    if (consumed.Total) {
                        total += *consumed.Total;
                        // Back to cents per whole unit: 1500 drawn for 999/2 cents gives 333. Only
                        // this reported figure is rounded; `total` keeps the exact value.
                        unitCost = domain::RoundKitCost(*consumed.Total * 1000 / drawn);
                    } else {
                        costed = false;
                    }
                    result.Components.push_back(
                        {c.ComponentId, c.Name, -drawn, moved.StockAfterMilli, unitCost});
                }
                // The sum is divided before the single rounding, so the components' rounding
                // errors do not add up. If any component lacks a cost, the kits enter without one.
                if (costed) result.UnitCostCents = domain::RoundKitCost(total / n);
                store::StockMoveRecord in = moveOf(kit.Id, domain::StockMoveAssemble, kitMilli);
                in.InCostCents = result.UnitCostCents;
                in.ProviderId = kit.Provider.Id;
                if (lots) in.ExpiresAt = earliest;
                result.StockAfterMilli = ev_.moveStock(ctx, tx, in).StockAfterMilli;
                // Ends the assembling branch; what follows handles only taking apart.
                return;
            }

            const domain::StockMove out =
                ev_.moveStock(ctx, tx, moveOf(kit.Id, domain::StockMoveDisassemble, -kitMilli));
            result.StockAfterMilli = out.StockAfterMilli;
            // The kit's own cost stands in for draws whose layer has none.
            const ConsumedCost consumed = consumedKitCost(ctx, tx, out, kit.CostCents);
            if (consumed.Total) result.UnitCostCents = domain::RoundKitCost(*consumed.Total / n);
            // Splits the exact total rather than the rounded unit cost, so the rounding above does
            // not reach the components. The result is read by position and must keep the order of
            // `kit.Components`.
            const std::vector<std::optional<int64_t>> split =
                domain::SplitKitCost(consumed.Total, kit.Components, n);
            for (size_t i = 0; i < kit.Components.size(); ++i) {
                const domain::KitComponent& c = kit.Components[i];
                // Read only for its provider, which the returned stock is recorded under; the
                // kit's own provider is not used here.
                const domain::Product component = tx.Products()->Get(ctx, c.ComponentId);
                const int64_t returned = c.QuantityMilli * n;
                store::StockMoveRecord in = moveOf(c.ComponentId, domain::StockMoveDisassemble, returned);
                in.InCostCents = split[i];
                in.ProviderId = component.Provider.Id;
                // The components all get the same date, the earliest among the kit layers drawn,
                // even if those layers expire at different times.
                if (lots) in.ExpiresAt = consumed.EarliestExpiry;
                const domain::StockMove moved = ev_.moveStock(ctx, tx, in);
                result.Components.push_back(
                    {c.ComponentId, c.Name, returned, moved.StockAfterMilli, split[i]});
            }
        });
    });
    return result;
}

}  // namespace qv::service

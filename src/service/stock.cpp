/*
 * Turns manual corrections, extension corrections and deliveries into stock moves, and lists the
 * moves of a period. Each writing path checks the request by itself first, then opens a
 * transaction through ev_.withTx, reads product and provider inside it and hands a StockMoveRecord
 * to ev_.moveStock. An extension's correction is translated into a manual one and run by the same
 * move method, so both obey the same stock rules. Quantities are in thousandths of a unit, and
 * products not sold in bulk accept only multiples of 1000.
 */
#include "service/stock.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/format.hpp"
#include "base/text.hpp"
#include "domain/catalog.hpp"
#include "domain/names.hpp"
#include "domain/saturate.hpp"
#include "domain/stock.hpp"
#include "domain/units.hpp"
#include "flags/flags.hpp"
#include "service/action_rules.hpp"
#include "service/cash.hpp"
#include "service/config.hpp"
#include "service/date_range.hpp"
#include "service/errors.hpp"
#include "service/kits.hpp"
#include "service/lot_rule.hpp"
#include "service/presentations.hpp"
#include "service/products.hpp"
#include "service/providers.hpp"
#include "service/store_calls.hpp"

namespace qv::service {

// The limits in these messages are written out as text: 200 here, 128 for refId and 500 for the
// lines must be kept equal to MaxStockReasonChars, kMaxRefIdChars and MaxReceiveLines.
const domain::Error ErrReasonTooLong =
    domain::BadRequest("reason-too-long", "El motivo admite hasta 200 caracteres.");
const domain::Error ErrInvalidMoveKind =
    domain::BadRequest("invalid-move-kind", "El movimiento debe ser merma, ajuste o conteo.");
// Several errors from here on share the code "invalid-quantity" and differ only in their message,
// so a caller that looks at the code alone cannot tell them apart.
const domain::Error ErrMissingCounted = domain::BadRequest("invalid-quantity", "Falta la cantidad contada.");
const domain::Error ErrMissingDelta =
    domain::BadRequest("invalid-quantity", "Falta la cantidad del movimiento.");
const domain::Error ErrNegativeCount =
    domain::BadRequest("invalid-quantity", "La cantidad contada no puede ser negativa.");
const domain::Error ErrZeroDelta =
    domain::BadRequest("invalid-quantity", "La cantidad del movimiento no puede ser 0.");
const domain::Error ErrNegativeWaste =
    domain::BadRequest("invalid-quantity", "La cantidad de una merma debe ser positiva.");
const domain::Error ErrUnlinkedMoveProvider =
    domain::BadRequest("invalid-provider", "El proveedor no está vinculado al producto.");
const domain::Error ErrDeltaOrSet =
    domain::BadRequest("invalid-request", "Manda exactamente uno de delta_milli y set_milli.");
const domain::Error ErrReceiveNotAllowed =
    domain::NewError(403, "admin-required", "Solo quien tiene la sección Almacén puede recibir mercancía.");
const domain::Error ErrMissingReceiveProvider = domain::BadRequest("missing-provider", "Falta el proveedor.");
const domain::Error ErrInvalidReceiveRef =
    domain::BadRequest("invalid-request", "refId admite de 1 a 128 caracteres de referencia.");
const domain::Error ErrEmptyLines = domain::BadRequest("empty-lines", "Faltan los renglones.");
const domain::Error ErrTooManyLines = domain::BadRequest("too-many-lines", "Se admiten hasta 500 renglones.");
const domain::Error ErrReceiveQuantity =
    domain::BadRequest("invalid-quantity", "La cantidad está fuera del intervalo permitido.");
const domain::Error ErrReceiveCost =
    domain::BadRequest("invalid-cost", "El costo está fuera del intervalo permitido.");

namespace {

// Each of these messages goes to guarded or storeCall along with the step it describes. Where
// calls nest, the inner step has its own message, so a failed product read is not described as a
// failed move.
constexpr std::string_view kMoveFailed = "No se pudo registrar el movimiento.";
constexpr std::string_view kProductFailed = "No se pudo obtener el producto.";
constexpr std::string_view kProvidersFailed = "No se pudieron obtener los proveedores.";
constexpr std::string_view kProviderStockFailed = "No se pudo obtener la existencia por proveedor.";
constexpr std::string_view kKardexFailed = "No se pudo obtener el kárdex.";
constexpr std::string_view kAdjustFailed = "No se pudo ajustar la existencia.";
constexpr std::string_view kReceiveFailed = "No se pudo recibir la mercancía.";
constexpr std::string_view kProviderFailed = "No se pudo obtener el proveedor.";
constexpr std::string_view kDefaultReceiveReason = "Compra";
constexpr size_t kMaxRefIdChars = 128;

// The provider whose stock a manual move means.
struct MoveProvider {
    std::string Id;  // empty: no provider
    std::string Name;
    std::optional<int64_t> CostCents;  // its cost for the product
    int64_t RemainingMilli = 0;        // its stock of the product still in layers
    // Stays false when the product's only linked provider is taken by default. The stock limits
    // and the baseline of a count then use the product's total, not the provider's share.
    bool Scoped = false;               // the request named it
};

// The provider named in the request, which must be linked to the product;
// else the product's only linked provider; else none. Two or more linked
// providers and none named cannot tell whose stock is meant.
MoveProvider resolveMoveProvider(const Context& ctx, store::Store& st, const domain::Product& product,
                                 std::string_view providerId) {
    const std::string_view wanted = base::TrimSpace(providerId);
    const auto links =
        guarded(kProvidersFailed, [&] { return st.ProductProviders()->ListByProducts(ctx, {product.Id}); });
    const auto found = links.find(product.Id);
    const std::vector<domain::ProviderRef> none;
    // Both choices are const lvalues, so the reference binds without a copy. It stays valid only
    // as long as `links` and `none`, which is why `none` is a named local.
    const std::vector<domain::ProviderRef>& linked = found != links.end() ? found->second : none;

    MoveProvider out;
    const domain::ProviderRef* taken = nullptr;
    // A provider id of blanks alone counts as not named. With one link that provider is taken
    // without Scoped; with none the move goes on without a provider; with two or more the request
    // is refused, even for a waste or a count.
    if (!wanted.empty()) {
        auto it = std::find_if(linked.begin(), linked.end(),
                               [&](const domain::ProviderRef& p) { return p.Id == wanted; });
        if (it == linked.end()) throw ErrUnlinkedMoveProvider;
        taken = &*it;
        out.Scoped = true;
    } else if (linked.size() == 1) {
        taken = &linked.front();
    } else if (linked.size() > 1) {
        throw domain::BadRequest("missing-provider",
                                 base::Format("%s tiene varios proveedores: elige uno.", product.Name));
    }
    if (taken == nullptr) return out;
    out.Id = taken->Id;
    out.Name = taken->Name;
    out.CostCents = taken->CostCents;
    const auto stock =
        guarded(kProviderStockFailed, [&] { return st.ProductProviders()->ListStock(ctx, product.Id); });
    // A provider without a row here keeps a remaining stock of 0, so a scoped exit from it is
    // refused later and a scoped count starts from 0.
    for (const domain::ProductProviderStock& row : stock) {
        if (row.ProviderId == out.Id) out.RemainingMilli = row.RemainingMilli;
    }
    return out;
}

// Comparing against both bounds avoids taking an absolute value, which would overflow for the
// smallest int64. The bound also makes it harmless to negate an accepted quantity, as a waste
// does.
bool quantityInRange(int64_t milli) {
    return milli >= -MaxQuantityMilli && milli <= MaxQuantityMilli;
}

void checkReason(const std::string& reason) {
    domain::CheckText(reason, "El motivo");
    // The limit is in code points, not bytes, so an accented letter counts as one character.
    if (base::CountRunes(reason) > MaxStockReasonChars) throw ErrReasonTooLong;
}

// The checks of a manual move that need no store, in the order they answer.
void checkMoveRequest(const domain::StockMoveRequest& r, const std::string& reason) {
    if (r.ProductId.empty()) throw ErrMissingProduct;
    checkReason(reason);
    // Exactly one quantity may be present, and it must be the one that fits the kind. A count of 0
    // is valid and means that nothing is left. The range is tested before the sign, so -5 gives
    // ErrNegativeCount while a value below the range gives ErrQuantityTooLarge.
    if (r.Kind == domain::StockMoveCount) {
        if (!r.CountedMilli || r.DeltaMilli) throw ErrMissingCounted;
        if (!quantityInRange(*r.CountedMilli)) throw ErrQuantityTooLarge;
        if (*r.CountedMilli < 0) throw ErrNegativeCount;
    } else if (r.Kind == domain::StockMoveWaste || r.Kind == domain::StockMoveAdjust) {
        // Waste is sent as a positive amount and gets its minus sign in move, while an adjustment
        // carries its own sign. Both need a reason; a count may come without one.
        if (!r.DeltaMilli || r.CountedMilli) throw ErrMissingDelta;
        if (!quantityInRange(*r.DeltaMilli)) throw ErrQuantityTooLarge;
        if (*r.DeltaMilli == 0) throw ErrZeroDelta;
        if (r.Kind == domain::StockMoveWaste && *r.DeltaMilli < 0) throw ErrNegativeWaste;
        if (reason.empty()) throw ErrMissingReason;
    } else {
        throw ErrInvalidMoveKind;
    }
}

// Explicit ASCII ranges keep the answer independent of the locale and refuse every byte of a
// multibyte character. A refId that passes therefore has as many characters as bytes, and its
// length can be tested with size().
bool refIdChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == ':' || c == '/' || c == '-';
}

}  // namespace

domain::StockMoveResult StockModule::Move(const domain::User* user, const domain::StockMoveRequest& request) {
    return move(Context(), st_, user, request);
}

// Takes the store as a parameter so that Adjust can run it on the handle of its own transaction;
// Move passes the module's store.
domain::StockMoveResult StockModule::move(const Context& ctx, store::Store& st, const domain::User* user,
                                          const domain::StockMoveRequest& request) {
    const domain::User& actor = requireUser(user);
    requireExtension(ctx, actor);
    const std::string reason = cleanText(request.Reason);
    checkMoveRequest(request, reason);

    // Lives outside the lambdas because a count that matches returns from them early. Move then
    // stays unset, and Adjust reads that as "nothing changed".
    domain::StockMoveResult result;
    guarded(kMoveFailed, [&] {
        // Product and provider stock are read inside the transaction that also writes the move, so
        // the limits are judged on the figures the move is applied to.
        ev_.withTx(ctx, st, [&](store::Store& tx) {
            const domain::Product product =
                storeCall(kProductFailed, {{store::ErrNotFound, ErrProductNotFound}},
                          [&] { return tx.Products()->Get(ctx, request.ProductId); });
            // Only a kit whose mode is stocked has stock of its own to correct here. Adjust and
            // receiveRequest are stricter and refuse every kit.
            if (product.Kind == domain::ProductKindKit && product.KitMode != domain::KitModeStocked) {
                throw ErrKitNoStock;
            }
            const MoveProvider provider = resolveMoveProvider(ctx, tx, product, request.ProviderId);
            const bool wholePieces = !domain::UnitIsBulk(product.Unit);

            int64_t delta = 0;
            if (request.Kind == domain::StockMoveWaste) {
                delta = -*request.DeltaMilli;
            } else if (request.Kind == domain::StockMoveAdjust) {
                delta = *request.DeltaMilli;
            } else {
                const int64_t counted = *request.CountedMilli;
                // The counted figure is tested by itself because the difference can hide a
                // fraction: against a baseline of 1500, a count of 2500 gives a delta of 1000,
                // which would pass the test on delta below.
                if (wholePieces && counted % 1000 != 0) throw domain::ErrInvalidQuantity;
                // Naming the provider changes what the count means. With 10000 in total and 4000
                // of it from the provider, a count of 6000 gives +2000 when the provider is named
                // and -4000 when it is not.
                const int64_t baseline = provider.Scoped ? provider.RemainingMilli : product.StockMilli;
                if (counted == baseline) return;
                // The baseline comes from the store and is not bounded by quantityInRange, so the
                // subtraction is done in 128 bits. SaturateInt64 alters the value only when it
                // does not fit in 64 bits, and such a count is refused instead of being clipped.
                const int128 diff = static_cast<int128>(counted) - baseline;
                if (diff != domain::SaturateInt64(diff)) throw ErrQuantityTooLarge;
                delta = static_cast<int64_t>(diff);
            }
            // For a count this also catches a fraction in the baseline: from 1500 to a count of
            // 2000 the delta is 500, which is refused for whole pieces.
            if (wholePieces && delta % 1000 != 0) throw domain::ErrInvalidQuantity;
            if (delta < 0) {
                // A scoped exit must fit the provider's own layers first and then the product's
                // total. A count passes the test on its own baseline, because baseline plus delta
                // is the counted figure, which is not negative. A scoped count can still fail the
                // second test if the product's total is lower than the provider's layers.
                if (provider.Scoped && static_cast<int128>(provider.RemainingMilli) + delta < 0) {
                    throw insufficientStock(base::Format(
                        "La existencia de %s con %s (%s) no alcanza para esa salida; elige otro proveedor o "
                        "haz un conteo físico.",
                        product.Name, provider.Name,
                        domain::FormatQty(provider.RemainingMilli, product.Unit)));
                }
                if (static_cast<int128>(product.StockMilli) + delta < 0) {
                    throw insufficientStock(base::Format(
                        "La existencia de %s (%s) no alcanza para esa salida; si el inventario está mal, haz "
                        "un conteo físico.",
                        product.Name, domain::FormatQty(product.StockMilli, product.Unit)));
                }
            }

            store::StockMoveRecord record;
            // Delta is not 0 here: checkMoveRequest refuses it for waste and adjustments, and an
            // equal count has already returned. Stock coming in belongs to the provider and takes
            // its cost, if known. Stock going out only names a preferred provider and carries no
            // cost.
            if (delta > 0) {
                record.ProviderId = provider.Id;
                record.InCostCents = provider.CostCents;
            } else {
                record.PreferProviderId = provider.Id;
            }
            record.ProductId = product.Id;
            record.Kind = request.Kind;
            record.DeltaMilli = delta;
            // Lot data is used only for an upward adjustment while the lots flag is on. In the
            // other cases the request's lot fields are ignored, also for a count that raises the
            // stock.
            if (request.Kind == domain::StockMoveAdjust && delta > 0 &&
                flags::Load(ctx, tx).at(std::string(flags::FlagLots))) {
                LotInput lot = normalizeLot(request.LotCode, request.ExpiresAt);
                record.LotCode = std::move(lot.LotCode);
                record.ExpiresAt = lot.ExpiresAt;
            }
            record.Reason = reason;
            record.UserId = actor.Id;
            record.CreatedAt = now_.Now();

            // The product's and the user's names are not part of the record handed over, so they
            // are added to the returned move from the values already at hand.
            domain::StockMove written = ev_.moveStock(ctx, tx, record);
            written.ProductName = product.Name;
            written.User = actor.UserName;
            result.Move = std::move(written);
        });
    });
    return result;
}

std::vector<domain::StockMove> StockModule::Moves(std::string_view productId, std::string_view from,
                                                  std::string_view to) {
    const Context ctx;
    // The days are turned into a window by the shop's calendar before the query, which itself
    // works only with the two resulting instants.
    const base::Window window = dateRange(ctx, st_, from, to);
    return guarded(kKardexFailed,
                   [&] { return st_.Stock()->List(ctx, productId, window.start, window.end); });
}

domain::ActionStockResult StockModule::Adjust(const Context& ctx, const domain::User* user,
                                              const domain::ActionStockRequest& request) {
    return Adjust(ctx, st_, user, request);
}

// Runs a whole correction on the store it is given; the shorter overload supplies the module's own
// store.
domain::ActionStockResult StockModule::Adjust(const Context& ctx, store::Store& st, const domain::User* user,
                                              const domain::ActionStockRequest& request) {
    const domain::User& actor = requireUser(user);
    requireExtension(ctx, actor);
    const std::string externalId = actionExternalID(request.ExternalId);
    // The two has_value results are equal when both quantities are present or both are missing, so
    // one comparison refuses both cases.
    if (request.DeltaMilli.has_value() == request.SetMilli.has_value()) throw ErrDeltaOrSet;
    const std::string reason = cleanText(request.Reason);
    // Every extension correction needs a reason, also a set, although checkMoveRequest lets a
    // manual count go without one.
    if (reason.empty()) throw ErrMissingReason;
    checkReason(reason);

    domain::ActionStockResult result;
    // Decided from the request before any work, so the kind is reported even when the count
    // matches and no move is written.
    result.Kind = std::string(request.SetMilli ? domain::StockMoveCount : domain::StockMoveAdjust);
    guarded(kAdjustFailed, [&] {
        ev_.withTx(ctx, st, [&](store::Store& tx) {
            const domain::Product product =
                storeCall(kProductFailed, {{store::ErrNotFound, ErrProductNotFound}},
                          [&] { return tx.Products()->FindByExternalID(ctx, externalId); });
            // Must come before the call to move, which would let a stocked kit through.
            if (product.Kind == domain::ProductKindKit) throw ErrKitNoStock;
            result.StockBeforeMilli = product.StockMilli;

            domain::StockMoveRequest correction;
            correction.ProductId = product.Id;
            correction.Kind = result.Kind;
            // Both optionals are copied as they are. Exactly one of them is set, and it is the one
            // that checkMoveRequest expects for the chosen kind: a set of 5000 becomes a count
            // with CountedMilli 5000 and no delta.
            correction.DeltaMilli = request.DeltaMilli;
            correction.CountedMilli = request.SetMilli;
            correction.Reason = reason;
            correction.ProviderId = request.ProviderId;
            // Passing tx instead of st keeps the correction within the transaction opened above,
            // together with the figures read before and after it.
            const domain::StockMoveResult moved = move(ctx, tx, &actor, correction);
            if (moved.Move) {
                result.Changed = true;
                result.MoveId = moved.Move->Id;
                result.DeltaMilli = moved.Move->DeltaMilli;
            }

            // `product` still holds the state before the move, so the row is read again. The
            // resulting stock cannot be taken from SetMilli, because with a named provider that
            // figure covers only the provider's share.
            const domain::Product after =
                guarded(kProductFailed, [&] { return tx.Products()->Get(ctx, product.Id); });
            result.Product = actionProduct(after);
            result.StockAfterMilli = after.StockMilli;
            result.Summary.Stock = domain::ActionStockSummary{
                result.Kind, result.DeltaMilli, result.StockBeforeMilli, result.StockAfterMilli, reason};
        });
    });
    return result;
}

domain::ActionStockReceiveResult StockModule::Receive(const domain::User* user,
                                                      const domain::ActionStockReceiveRequest& request) {
    const domain::User& actor = requireUser(user);
    // The section is checked only here. receiveRequest does not test it, so whoever calls that
    // method directly must have settled beforehand that `user` may receive goods.
    if (!actor.Has(domain::SectionProducts)) throw ErrReceiveNotAllowed;
    return receiveRequest(Context(), st_, actor, now_.Now(), request);
}

// All checks that need no store come first, so a malformed delivery is refused before a
// transaction is opened.
domain::ActionStockReceiveResult StockModule::receiveRequest(
    const Context& ctx, store::Store& st, const domain::User& user, int64_t at,
    const domain::ActionStockReceiveRequest& request) {
    if (base::TrimSpace(request.ProviderId).empty()) throw ErrMissingReceiveProvider;
    if (request.RefId.empty() || request.RefId.size() > kMaxRefIdChars ||
        !std::all_of(request.RefId.begin(), request.RefId.end(), refIdChar)) {
        throw ErrInvalidReceiveRef;
    }
    std::string reason = cleanText(request.Reason);
    // A missing reason is not an error for a delivery, unlike for waste or an adjustment.
    if (reason.empty()) reason = kDefaultReceiveReason;
    checkReason(reason);
    if (request.Lines.empty()) throw ErrEmptyLines;
    if (request.Lines.size() > MaxReceiveLines) throw ErrTooManyLines;
    // Every line is checked before any is processed, and the first bad one decides the error. A
    // quantity must be at least 1, while a unit cost of 0 is accepted, as for free goods.
    for (const domain::ActionStockReceiveLine& line : request.Lines) {
        if (base::TrimSpace(line.ProductId).empty()) throw ErrMissingProduct;
        if (line.QuantityMilli < 1 || line.QuantityMilli > MaxQuantityMilli) throw ErrReceiveQuantity;
        if (line.UnitCostCents < 0 || line.UnitCostCents > MaxCostCents) throw ErrReceiveCost;
    }

    domain::ActionStockReceiveResult result;
    guarded(kReceiveFailed, [&] {
        ev_.withTx(ctx, st, [&](store::Store& tx) {
            const bool lots = loadModules(ctx, tx).at(std::string(flags::FlagLots));
            std::vector<domain::PurchaseItem> items;
            items.reserve(request.Lines.size());
            for (const domain::ActionStockReceiveLine& line : request.Lines) {
                domain::PurchaseItem item;
                item.ProductId = line.ProductId;
                item.QuantityMilli = line.QuantityMilli;
                item.UnitCostCents = line.UnitCostCents;
                // With the lots module off, lot codes and expiry dates are left out of the items
                // without being checked, so a request that carries them still goes through.
                if (lots) {
                    LotInput lot = normalizeLot(line.LotCode, line.ExpiresAt);
                    item.LotCode = std::move(lot.LotCode);
                    item.ExpiresAt = lot.ExpiresAt;
                }
                items.push_back(std::move(item));
            }
            guarded(kProviderFailed, [&] { requireProvider(ctx, tx, request.ProviderId); });
            // A separate pass over all items, so that an unknown product, a kit or a fraction of a
            // piece on the last line is found before receiveStock writes the first one. A quantity
            // of 1500 passes for a bulk unit and is refused for whole pieces.
            for (const domain::PurchaseItem& item : items) {
                const domain::Product product =
                    storeCall(kProductFailed, {{store::ErrNotFound, ErrProductNotFound}},
                              [&] { return tx.Products()->Get(ctx, item.ProductId); });
                if (product.Kind == domain::ProductKindKit) throw ErrKitNoStock;
                if (!domain::UnitIsBulk(product.Unit) && item.QuantityMilli % 1000 != 0) {
                    throw domain::ErrInvalidQuantity;
                }
            }
            result = receiveStock(ctx, tx, user, request.ProviderId, at, request.RefId, reason, items);
        });
    });
    return result;
}

// Expects items already checked by receiveRequest and a store handle inside its transaction, since
// it writes line by line and a failure midway must undo the earlier lines.
domain::ActionStockReceiveResult StockModule::receiveStock(
    const Context& ctx, store::Store& st, const domain::User& user, const std::string& providerId, int64_t at,
    const std::string& refId, const std::string& reason, const std::vector<domain::PurchaseItem>& items) {
    const domain::ConfigData config = loadConfig(ctx, st);
    domain::ActionStockReceiveResult result;
    std::vector<std::string> received;  // product ids, once each, in order of first line
    for (const domain::PurchaseItem& item : items) {
        // The provider is linked to the product before the move that brings in its stock. This
        // runs for each line, so a product on two lines is linked twice with the same instant.
        st.ProductProviders()->Link(ctx, item.ProductId, providerId, at);
        store::StockMoveRecord record;
        record.ProviderId = providerId;
        record.ProductId = item.ProductId;
        record.Kind = std::string(domain::StockMovePurchase);
        record.DeltaMilli = item.QuantityMilli;
        record.InCostCents = item.UnitCostCents;
        record.LotCode = item.LotCode;
        record.ExpiresAt = item.ExpiresAt;
        record.Reason = reason;
        record.RefId = refId;
        record.UserId = user.Id;
        record.CreatedAt = at;
        // Each line becomes its own move, even when a product repeats, so different costs and lots
        // stay apart. The shared refId and instant tie the moves of a delivery together.
        const domain::StockMove written = ev_.moveStock(ctx, st, record);
        result.Moves.push_back({item.ProductId, written.Id});
        // A linear search is enough for at most MaxReceiveLines entries, and it keeps the warnings
        // in the order of the delivery.
        if (std::find(received.begin(), received.end(), item.ProductId) == received.end()) {
            received.push_back(item.ProductId);
        }
    }
    // Costs are read back after the whole delivery, so a product on several
    // lines is judged on its final average.
    for (const std::string& id : received) {
        const domain::Product product = st.Products()->Get(ctx, id);
        const std::optional<std::string> kind =
            domain::MarginWarningKindOf(product.PriceCents, product.CostCents, config.MinMarginPct);
        if (!kind) continue;
        // Dereferencing CostCents relies on MarginWarningKindOf giving no kind for a product
        // without a cost; a change there must keep to that.
        result.Warnings.push_back(
            {product.Id, product.Name, product.Unit, *kind, product.PriceCents, *product.CostCents});
    }
    return result;
}

}  // namespace qv::service

#pragma once

// Stock corrected by hand (waste, adjustment, physical count), the stock card
// of a product between two days of the shop, the same correction asked by an
// extension, and merchandise received from a provider. Every change is one
// move handed to the emitter's moveStock.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/action_payloads_catalog.hpp"
#include "domain/errors.hpp"
#include "domain/inventory.hpp"
#include "domain/users.hpp"
#include "service/events.hpp"
#include "service/module.hpp"
#include "store/repos.hpp"

namespace qv::service {

// Longest reason of a stock move, in code points.
inline constexpr size_t MaxStockReasonChars = 200;
// Most lines of one delivery.
inline constexpr size_t MaxReceiveLines = 500;

inline const domain::Error ErrReasonTooLong =
    domain::BadRequest("reason-too-long", "El motivo admite hasta 200 caracteres.");
inline const domain::Error ErrInvalidMoveKind =
    domain::BadRequest("invalid-move-kind", "El movimiento debe ser merma, ajuste o conteo.");
inline const domain::Error ErrMissingCounted =
    domain::BadRequest("invalid-quantity", "Falta la cantidad contada.");
inline const domain::Error ErrMissingDelta =
    domain::BadRequest("invalid-quantity", "Falta la cantidad del movimiento.");
inline const domain::Error ErrNegativeCount =
    domain::BadRequest("invalid-quantity", "La cantidad contada no puede ser negativa.");
inline const domain::Error ErrZeroDelta =
    domain::BadRequest("invalid-quantity", "La cantidad del movimiento no puede ser 0.");
inline const domain::Error ErrNegativeWaste =
    domain::BadRequest("invalid-quantity", "La cantidad de una merma debe ser positiva.");
inline const domain::Error ErrUnlinkedMoveProvider =
    domain::BadRequest("invalid-provider", "El proveedor no está vinculado al producto.");
inline const domain::Error ErrDeltaOrSet =
    domain::BadRequest("invalid-request", "Manda exactamente uno de delta_milli y set_milli.");

inline const domain::Error ErrReceiveNotAllowed =
    domain::NewError(403, "admin-required", "Solo quien tiene la sección Almacén puede recibir mercancía.");
inline const domain::Error ErrMissingReceiveProvider =
    domain::BadRequest("missing-provider", "Falta el proveedor.");
inline const domain::Error ErrInvalidReceiveRef =
    domain::BadRequest("invalid-request", "refId admite de 1 a 128 caracteres de referencia.");
inline const domain::Error ErrEmptyLines = domain::BadRequest("empty-lines", "Faltan los renglones.");
inline const domain::Error ErrTooManyLines =
    domain::BadRequest("too-many-lines", "Se admiten hasta 500 renglones.");
inline const domain::Error ErrReceiveQuantity =
    domain::BadRequest("invalid-quantity", "La cantidad está fuera del intervalo permitido.");
inline const domain::Error ErrReceiveCost =
    domain::BadRequest("invalid-cost", "El costo está fuera del intervalo permitido.");

class StockModule final {
public:
    explicit StockModule(const Deps& deps) : now_(*deps.clock), st_(*deps.st), ev_(*deps.ev) {}

    // A manual move: one move, or none when a count finds the stock right.
    domain::StockMoveResult Move(const domain::User* user, const domain::StockMoveRequest& request);
    domain::StockMoveResult move(const Context& ctx, store::Store& st, const domain::User* user,
                                 const domain::StockMoveRequest& request);

    // The stock card: the moves of the product (every product when empty)
    // between two days of the shop ("YYYY-MM-DD", either may be empty), by
    // time then id.
    std::vector<domain::StockMove> Moves(std::string_view productId, std::string_view from,
                                         std::string_view to);

    // An extension's correction of a product addressed by external id: an
    // adjustment for a delta, a count for a set. Kits are refused.
    domain::ActionStockResult Adjust(const Context& ctx, const domain::User* user,
                                     const domain::ActionStockRequest& request);
    domain::ActionStockResult Adjust(const Context& ctx, store::Store& st, const domain::User* user,
                                     const domain::ActionStockRequest& request);

    // A delivery from one provider, for a person holding the section "products".
    domain::ActionStockReceiveResult Receive(const domain::User* user,
                                             const domain::ActionStockReceiveRequest& request);
    // The checks and work of a delivery at instant `at` (Unix ms), acting as `user`.
    domain::ActionStockReceiveResult receiveRequest(const Context& ctx, store::Store& st,
                                                    const domain::User& user, int64_t at,
                                                    const domain::ActionStockReceiveRequest& request);

    // The reads of the stock history extensions make, by keyset.
    domain::ActionStockMovesPage ActionList(const domain::ActionStockMoveFilter& filter);
    domain::ActionStockMovesCostsPage ActionCostsList(const domain::ActionStockMoveFilter& filter);
    domain::ActionStockLayersPage ActionLayersList(const domain::ActionStockLayerFilter& filter);

private:
    // Links, moves and margin warnings of checked items.
    domain::ActionStockReceiveResult receiveStock(const Context& ctx, store::Store& st,
                                                  const domain::User& user, const std::string& providerId,
                                                  int64_t at, const std::string& refId,
                                                  const std::string& reason,
                                                  const std::vector<domain::PurchaseItem>& items);

    const base::Clock& now_;
    store::Store& st_;
    eventEmitter& ev_;
};

}  // namespace qv::service

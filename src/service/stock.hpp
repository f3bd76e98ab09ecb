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

extern const domain::Error ErrReasonTooLong;
extern const domain::Error ErrInvalidMoveKind;
extern const domain::Error ErrMissingCounted;
extern const domain::Error ErrMissingDelta;
extern const domain::Error ErrNegativeCount;
extern const domain::Error ErrZeroDelta;
extern const domain::Error ErrNegativeWaste;
extern const domain::Error ErrUnlinkedMoveProvider;
extern const domain::Error ErrDeltaOrSet;

extern const domain::Error ErrReceiveNotAllowed;
extern const domain::Error ErrMissingReceiveProvider;
extern const domain::Error ErrInvalidReceiveRef;
extern const domain::Error ErrEmptyLines;
extern const domain::Error ErrTooManyLines;
extern const domain::Error ErrReceiveQuantity;
extern const domain::Error ErrReceiveCost;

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
    domain::ActionStockMovesPage ActionList(const Context& ctx, const domain::ActionStockMoveFilter& filter);
    domain::ActionStockMovesCostsPage ActionCostsList(const Context& ctx,
                                                      const domain::ActionStockMoveFilter& filter);
    domain::ActionStockLayersPage ActionLayersList(const Context& ctx,
                                                   const domain::ActionStockLayerFilter& filter);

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

#pragma once

// Events are recorded in the outbox inside the transaction of the change that
// causes them, so an event exists exactly when its change was committed.
// eventEmitter is the one way modules record them and the one way any module
// changes stock: `emit` writes into the caller's transaction at once;
// `queueOrEmit` under `withTx` holds an event back until the end of the
// body, so the event of a whole operation (a sale) comes before the stock
// events of its lines. Nothing is recorded while the global extension switch
// is off.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "domain/cash_sessions.hpp"
#include "domain/errors.hpp"
#include "domain/events.hpp"
#include "domain/inventory.hpp"
#include "domain/sales.hpp"
#include "service/module.hpp"
#include "store/repos.hpp"

namespace qv::service {

// Where the extension action host puts the id of the extension a call runs
// for; moves and events made under such a context are recorded as that
// extension's.
inline constexpr base::ContextKey<std::string> ExtensionIdKey{"extension"};

// The acting extension's id in `ctx`; empty for none.
std::string actingExtension(const Context& ctx);

// "kit-no-stock": a manual move on a kit whose stock is its components'.
extern const domain::Error ErrKitNoStock;

// The payload of "core.sale.completed". `externalIds` maps product ids to
// their external ids; products missing from it get an empty one.
domain::SaleCompletedData saleCompletedData(const domain::Sale& sale,
                                            const std::map<std::string, std::string>& externalIds);

// The payload of "core.cash.closed", from the report of the closed session.
domain::CashClosedData cashClosedData(const domain::CashReport& report);

class eventEmitter {
public:
    // Whether events are recorded: the global extension switch (on until set).
    // A transaction run by withTx reads it once: holding the write lock, it
    // sees no other writer change it.
    bool active(const Context& ctx, store::Store& st);

    // Records one event in the caller's transaction now (when active), as the
    // context's acting extension.
    template <class T>
    void emit(const Context& ctx, store::Store& st, std::string_view type, const T& payload, int64_t at) {
        emitJSON(ctx, st, type, base::json::Marshal(payload), at);
    }
    void emitJSON(const Context& ctx, store::Store& st, std::string_view type, std::string data, int64_t at);

    // Writes the event through the outbox at once, with depth 0; not looking at the switch.
    void emitEvent(const Context& ctx, store::Store& st, std::string_view type, std::string data, int64_t at,
                   std::string_view extensionId);

    // Queues the event when `st` is a transaction run by withTx, else writes it at once.
    template <class T>
    void queueOrEmit(const Context& ctx, store::Store& st, std::string_view type, const T& payload,
                     int64_t at, std::string_view extensionId) {
        queueOrEmitJSON(ctx, st, type, base::json::Marshal(payload), at, extensionId);
    }
    void queueOrEmitJSON(const Context& ctx, store::Store& st, std::string_view type, std::string data,
                         int64_t at, std::string_view extensionId);

    // Runs `body` in a transaction of `st` and writes the events it queued at
    // its end, in order, inside the same transaction. Called inside another
    // withTx of the same transaction, the body joins it and the outer call
    // writes the queue; when the nested body fails, what it queued goes with
    // its savepoint.
    void withTx(const Context& ctx, store::Store& st, const store::Store::TxFunc& body);

    // Writes a stock move and records "core.stock.moved", then "core.stock.low"
    // or "core.stock.out" when the move took the product there. Refuses manual
    // moves on kits without stock of their own (ErrKitNoStock).
    domain::StockMove moveStock(const Context& ctx, store::Store& st, store::StockMoveRecord move);

    // External ids of the products; empty when recording is off.
    std::map<std::string, std::string> externalIDs(const Context& ctx, store::Store& st,
                                                   const std::vector<std::string>& productIds);

private:
    struct pendingEvent {
        std::string typ;
        std::string data;  // the payload, encoded
        int64_t at = 0;
        std::string ext;
    };

    struct txState {
        std::vector<pendingEvent> queued;
        std::optional<bool> active;  // the switch, once read
    };

    std::mutex mu_;
    // By transactional store; an entry exists only while its withTx body runs.
    std::unordered_map<const store::Store*, txState> pending_;
};

// Lists and purges the stored events.
class EventsModule {
public:
    explicit EventsModule(const Deps& deps) : st_(*deps.st) {}

    // Events after the sequence number, at most `limit` (none for 0 or less).
    std::vector<domain::StoredEvent> List(int64_t afterSeq, int64_t limit);
    // Deletes the events older than seven days before `now` (Unix ms), keeping
    // the newest; returns how many went.
    int64_t Purge(int64_t now);

private:
    store::Store& st_;
};

}  // namespace qv::service

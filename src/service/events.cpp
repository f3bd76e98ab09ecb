/*
 * Records events next to the data changes that cause them, and moves stock. withTx registers an
 * entry in pending_ under the transaction's address; while the body runs, stock events from
 * moveStock collect there, emit writes past the queue, and the queue is written last. The same
 * entry caches the extension switch for the transaction. mu_ guards pending_ alone and is released
 * around bodies and store calls. Separate helpers build payloads, and EventsModule lists and
 * purges what was stored.
 */
#include "service/events.hpp"

#include <array>
#include <utility>

#include "domain/cash.hpp"
#include "domain/catalog.hpp"
#include "domain/stock.hpp"
#include "service/errors.hpp"

namespace qv::service {

const domain::Error ErrKitNoStock =
    domain::NewError(409, "kit-no-stock", "Un kit no tiene existencia propia.");

namespace {

// How long stored events are kept.
constexpr int64_t kEventRetentionMillis = 604'800'000;

// Payment methods listed in a sale's event, in order; others are left out.
constexpr std::array<std::string_view, 5> kEventPaymentOrder = {
    domain::PaymentCash,   domain::PaymentCard,   domain::PaymentTransfer,
    domain::PaymentWallet, domain::PaymentCredit,
};

domain::StockEventData stockEventData(const domain::Product& product) {
    return {product.Id,   product.ExternalId, product.Name,
            product.Unit, product.StockMilli, product.MinStockMilli};
}

}  // namespace

std::string actingExtension(const Context& ctx) {
    const std::string* id = ctx.Value(ExtensionIdKey);
    return id != nullptr ? *id : std::string();
}

domain::SaleCompletedData saleCompletedData(const domain::Sale& sale,
                                            const std::map<std::string, std::string>& externalIds) {
    domain::SaleCompletedData d;
    d.SaleId = sale.Id;
    d.Folio = sale.Folio;
    d.CreatedAt = sale.CreatedAt;
    d.UserId = sale.UserId;
    d.User = sale.User;
    d.CashSessionId = sale.CashSessionId;
    d.CustomerId = sale.CustomerId;
    d.CustomerName = sale.CustomerName;
    d.PaymentMethod = sale.PaymentMethod;
    // Going by method first gives the payments their fixed order: wallet 300, cash 700, voucher 5
    // becomes cash 700, wallet 300. Two payments of one method both stay, in the sale's order.
    for (std::string_view method : kEventPaymentOrder) {
        for (const domain::SalePayment& p : sale.Payments) {
            if (p.Method == method) d.Payments.push_back({p.Method, p.AmountCents, p.TenderedCents});
        }
    }
    d.TotalCents = sale.TotalCents;
    d.PaidCents = sale.PaidCents;
    for (const domain::SaleItem& item : sale.Items) {
        auto ext = externalIds.find(item.ProductId);
        d.Items.push_back({item.ProductId, ext != externalIds.end() ? ext->second : std::string(),
                           item.ProductName, item.Unit, item.QuantityMilli, item.UnitPriceCents,
                           item.SubtotalCents, item.PresentationName, item.PresentationCount});
    }
    return d;
}

domain::CashClosedData cashClosedData(const domain::CashReport& report) {
    const domain::CashSession& s = report.Session;
    domain::CashClosedData d;
    d.SessionId = s.Id;
    d.UserId = s.UserId;
    d.User = s.User;
    d.OpenedAt = s.OpenedAt;
    d.ClosedAt = s.ClosedAt.value_or(0);
    d.ClosedBy = s.ClosedBy;
    d.ClosedByName = s.ClosedByName;
    d.OpeningCents = s.OpeningCents;
    d.CountedCents = report.CountedCents;
    d.ExpectedCents = report.ExpectedCents;
    d.DifferenceCents = report.DifferenceCents;
    d.SalesCount = report.SalesCount;
    d.VoidedCount = report.VoidedCount;
    d.VoidedCents = report.VoidedCents;
    d.InCents = report.InCents;
    d.OutCents = report.OutCents;
    d.CashSalesCents = report.CashSalesCents;
    for (const domain::PaymentTotal& t : report.ByMethod)
        d.ByMethod.push_back({t.Method, t.Count, t.TotalCents});
    return d;
}

bool eventEmitter::active(const Context& ctx, store::Store& st) {
    {
        std::lock_guard lock(mu_);
        auto it = pending_.find(&st);
        // Within withTx the first answer is reused; outside it there is no entry and the switch is
        // read on each call.
        if (it != pending_.end() && it->second.active) return *it->second.active;
    }
    // The store is read without the mutex, so a slow read does not hold up other threads. The
    // entry is then looked up again, because their inserts can rehash the map and invalidate the
    // earlier iterator.
    const bool on = st.ExtensionSwitch()->Get(ctx).Enabled;
    std::lock_guard lock(mu_);
    auto it = pending_.find(&st);
    if (it != pending_.end()) it->second.active = on;
    return on;
}

void eventEmitter::emitJSON(const Context& ctx, store::Store& st, std::string_view type, std::string data,
                            int64_t at) {
    if (!active(ctx, st)) return;
    emitEvent(ctx, st, type, std::move(data), at, actingExtension(ctx));
}

void eventEmitter::emitEvent(const Context& ctx, store::Store& st, std::string_view type, std::string data,
                             int64_t at, std::string_view extensionId) {
    st.Events()->Emit(
        ctx, store::EventRecord{std::string(type), std::move(data), at, std::string(extensionId), 0});
}

void eventEmitter::queueOrEmitJSON(const Context& ctx, store::Store& st, std::string_view type,
                                   std::string data, int64_t at, std::string_view extensionId) {
    {
        std::lock_guard lock(mu_);
        auto it = pending_.find(&st);
        if (it != pending_.end()) {
            it->second.queued.push_back({std::string(type), std::move(data), at, std::string(extensionId)});
            return;
        }
    }
    emitEvent(ctx, st, type, std::move(data), at, extensionId);
}

void eventEmitter::withTx(const Context& ctx, store::Store& st, const store::Store::TxFunc& body) {
    st.WithTx(ctx, [&](store::Store& tx) {
        std::unique_lock lock(mu_);
        auto it = pending_.find(&tx);
        if (it != pending_.end()) {
            // Nested: the outer call writes the queue. A failed body is rolled
            // back to its savepoint, so what it queued must go too.
            size_t mark = it->second.queued.size();
            // The body calls back into active and queueOrEmitJSON, which lock mu_; std::mutex is
            // not recursive, so holding it here would deadlock.
            lock.unlock();
            try {
                body(tx);
            } catch (...) {
                std::lock_guard relock(mu_);
                auto again = pending_.find(&tx);
                // Cutting back to mark keeps what the outer body queued earlier: with 1 event
                // before and 1 from the failed body, 2 shrinks to 1.
                if (again != pending_.end() && again->second.queued.size() > mark)
                    again->second.queued.resize(mark);
                throw;
            }
            return;
        }
        pending_.emplace(&tx, txState{});
        lock.unlock();

        // The destructor removes the entry on success and on a throw alike. If it stayed, a later
        // transaction at the same address would be taken for a nested call and its queued events
        // would never be written.
        struct dropQueue {
            eventEmitter& e;
            const store::Store* key;
            ~dropQueue() {
                std::lock_guard l(e.mu_);
                e.pending_.erase(key);
            }
        } drop{*this, &tx};

        body(tx);
        std::vector<pendingEvent> queued;
        {
            std::lock_guard relock(mu_);
            queued = std::move(pending_[&tx].queued);
        }
        // Written with emitEvent because the entry still exists and queueOrEmitJSON would queue
        // the events again. A failure here leaves through WithTx just as a failure of the body
        // would, so changes and events go together.
        for (const pendingEvent& e : queued) emitEvent(ctx, tx, e.typ, e.data, e.at, e.ext);
    });
}

domain::StockMove eventEmitter::moveStock(const Context& ctx, store::Store& st, store::StockMoveRecord move) {
    if (move.Kind != domain::StockMoveSale && move.Kind != domain::StockMoveVoid) {
        domain::Product product = st.Products()->Get(ctx, move.ProductId);
        if (product.Kind == domain::ProductKindKit && product.KitMode != domain::KitModeStocked)
            throw ErrKitNoStock;
    }
    // An id already set on the move wins over the one in the context; the events below reuse it.
    if (move.ExtensionId.empty()) move.ExtensionId = actingExtension(ctx);

    domain::StockMove written = st.Stock()->Move(ctx, move);
    // A move of 0 is written to the stock history but causes no event.
    if (move.DeltaMilli == 0) return written;
    if (!active(ctx, st)) return written;

    // Read after the move, so StockMilli is the resulting stock that the events report.
    domain::Product product = st.Products()->Get(ctx, move.ProductId);
    if (product.Kind == domain::ProductKindKit) return written;

    queueOrEmit(
        ctx, st, domain::EventStockMoved,
        domain::StockMovedEventData{written.Id, written.ProductId, product.ExternalId, written.Kind,
                                    written.DeltaMilli, product.StockMilli, written.RefId, written.CreatedAt},
        move.CreatedAt, move.ExtensionId);
    // The change and the resulting stock together tell whether a limit was crossed: with a minimum
    // of 5000, -6000 ending at 4000 gives the low alert, while -1000 ending at 3000 gives none.
    std::string_view alert = domain::StockAlert(move.DeltaMilli, product.StockMilli, product.MinStockMilli);
    if (!alert.empty())
        queueOrEmit(ctx, st, alert, stockEventData(product), move.CreatedAt, move.ExtensionId);
    return written;
}

std::map<std::string, std::string> eventEmitter::externalIDs(const Context& ctx, store::Store& st,
                                                             const std::vector<std::string>& productIds) {
    std::map<std::string, std::string> ids;
    if (!active(ctx, st)) return ids;
    for (const std::string& id : productIds) {
        if (id.empty() || ids.contains(id)) continue;
        try {
            ids[id] = st.Products()->Get(ctx, id).ExternalId;
        } catch (const base::Error& e) {
            // Only a missing product becomes an empty id; other failures go on to the caller.
            if (!base::Is(e, store::ErrNotFound)) throw;
            ids[id] = "";
        }
    }
    return ids;
}

std::vector<domain::StoredEvent> EventsModule::List(int64_t afterSeq, int64_t limit) {
    if (limit <= 0) return {};
    return guarded("No se pudieron consultar los eventos.",
                   [&] { return st_.Events()->List(Context(), afterSeq, limit); });
}

int64_t EventsModule::Purge(int64_t now) {
    // For a now of 1,700,000,000,000 the cutoff is 1,699,395,200,000.
    return guarded("No se pudieron purgar los eventos.",
                   [&] { return st_.Events()->PurgeBefore(Context(), now - kEventRetentionMillis); });
}

}  // namespace qv::service

/*
 * Turns stored outbox events into the envelope extensions receive, and decides which stock alert a
 * move calls for. Both work only on their arguments and the event itself, without shared state.
 */
#include "domain/events.hpp"

#include <algorithm>

#include "base/timeutil.hpp"
#include "domain/catalog.hpp"
#include "domain/saturate.hpp"

namespace qv::domain {

bool IsCoreEventType(std::string_view type) {
    return std::find(CoreEventTypes.begin(), CoreEventTypes.end(), type) != CoreEventTypes.end();
}

std::string_view StockAlert(int64_t deltaMilli, int64_t stockAfterMilli, int64_t minStockMilli) {
    if (deltaMilli >= 0) return {};
    // Stock before the move is recovered by undoing the delta: 2000 left after -3000 means 5000
    // before. The subtraction runs in 128 bits because removing a negative delta can exceed
    // int64_t.
    int64_t before = SaturateInt64(static_cast<int128>(stockAfterMilli) - deltaMilli);
    std::string from = StockStatusOf(before, minStockMilli);
    std::string to = StockStatusOf(stockAfterMilli, minStockMilli);
    if (from == StockOk && to == StockLow) return EventStockLow;
    // A fall straight from ok to out gives this alert alone, and a product already out gives none
    // again.
    if (from != StockOut && to == StockOut) return EventStockOut;
    return {};
}

EventEnvelope StoredEvent::Envelope(std::string_view machineId) const {
    EventEnvelope env;
    env.V = V;
    env.Id = Id;
    env.Seq = Seq;
    env.Type = Type;
    env.OccurredAt = base::FormatRFC3339UTC(OccurredAt);
    env.MachineId = machineId;
    // The source is derived from ExtensionId; for a user it stays empty and its key is omitted.
    if (ExtensionId.empty()) {
        env.Source.Type = EventSourceUser;
    } else {
        env.Source.Type = EventSourceExtension;
        env.Source.ExtensionId = ExtensionId;
    }
    env.Data = Data;
    return env;
}

QV_JSON_DEFINE(EventSource)
QV_JSON_DEFINE(EventEnvelope)
QV_JSON_DEFINE(SaleEventItem)
QV_JSON_DEFINE(SaleEventPayment)
QV_JSON_DEFINE(SaleCompletedData)
QV_JSON_DEFINE(SaleReturnedItem)
QV_JSON_DEFINE(SaleReturnedData)
QV_JSON_DEFINE(SaleVoidedData)
QV_JSON_DEFINE(StockMovedEventData)
QV_JSON_DEFINE(StockEventData)
QV_JSON_DEFINE(ProductEventData)
QV_JSON_DEFINE(ProviderEventData)
QV_JSON_DEFINE(CashOpenedData)
QV_JSON_DEFINE(CashClosedData)
QV_JSON_DEFINE(CustomerPaymentData)

}  // namespace qv::domain

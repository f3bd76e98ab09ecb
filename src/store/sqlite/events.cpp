/*
 * Appends, reads, measures and purges outbox events for the tenant of the store it was made from.
 * Each query is given that tenant and runs inside withMapErr, so its failures reach callers as
 * storage contract errors. Emit alone demands a transaction.
 */
#include "store/sqlite/events.hpp"

#include "base/json_token.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

EventBounds eventRepo::Bounds(const Context& ctx) {
    db::EventBoundsRow row = withMapErr([&] { return s_->q().EventBounds(ctx, s_->tenant()); });
    return EventBounds{row.MinSeq, row.MaxSeq};
}

int64_t eventRepo::Emit(const Context& ctx, const EventRecord& event) {
    // An event written outside the change it reports could outlive a rollback
    // of that change.
    requireTx(*s_);
    // The checks run from type to depth to data, so an event wrong in all three reports its type.
    if (event.Type.empty()) throw base::Error("sqlite: el tipo del evento está vacío");
    if (event.Depth < 0) throw base::Error("sqlite: la profundidad del evento no puede ser negativa");
    // List hands this text back without parsing it, so malformed JSON has to be stopped here.
    if (event.Data.empty() || !base::json::Valid(event.Data)) {
        throw base::Error("sqlite: data del evento debe ser JSON válido no vacío");
    }
    // Already inside the caller's write transaction, so the id is drawn with
    // the write lock held.
    return withMapErr([&] {
        // The literal 1 is what List later returns as V. An empty extension id is stored as NULL,
        // and List turns it back into empty text with orEmpty.
        return s_->q().EmitEvent(ctx, {newID(), s_->tenant(), 1, event.Type, event.Data, event.OccurredAt,
                                       nullIfEmpty(event.ExtensionId), event.Depth});
    });
}

std::vector<domain::StoredEvent> eventRepo::List(const Context& ctx, int64_t afterSeq, int64_t limit) {
    // A limit of zero or less gives an empty list without running the query.
    if (limit <= 0) return {};
    std::vector<db::EventOutbox> rows = withMapErr([&] {
        return s_->q().ListEvents(ctx, {s_->tenant(), afterSeq, limit});
    });
    std::vector<domain::StoredEvent> out;
    out.reserve(rows.size());
    for (db::EventOutbox& row : rows) {
        domain::StoredEvent e;
        e.Seq = row.Seq;
        e.Id = std::move(row.ID);
        e.V = row.V;
        e.Type = std::move(row.Type);
        e.Data.text = std::move(row.Data);
        e.OccurredAt = row.OccurredAt;
        e.ExtensionId = orEmpty(row.ExtensionID);
        e.Depth = row.Depth;
        out.push_back(std::move(e));
    }
    return out;
}

// Returns how many events went. The tenant's newest event stays even when it is older than the
// cutoff, so Bounds still has a number to report.
int64_t eventRepo::PurgeBefore(const Context& ctx, int64_t at) {
    return withMapErr([&] { return s_->q().PurgeEventsBefore(ctx, {s_->tenant(), at}); });
}

std::vector<EventBytes> eventRepo::BytesSince(const Context& ctx, int64_t since, int64_t bucketMs,
                                              const EventBytesFilter& which) {
    // Time cannot be cut into intervals of zero or negative width, so this is refused before the
    // query runs.
    if (bucketMs <= 0) throw base::Error("sqlite: el ancho de los intervalos debe ser mayor que cero");
    std::vector<db::EventBytesRow> rows = withMapErr([&] {
        return s_->q().EventBytesSince(ctx, {s_->tenant(), since, bucketMs, which.Type, which.TypePrefix,
                                             nullIfEmpty(which.ExtensionId), kEventRowBytes});
    });
    std::vector<EventBytes> out;
    out.reserve(rows.size());
    for (const db::EventBytesRow& row : rows) out.push_back({row.BucketStart, row.Bytes});
    return out;
}

}  // namespace qv::store::sqlite

#include "store/sqlite/db/events.hpp"

#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

constexpr std::string_view kEmitEvent =
    R"(INSERT INTO event_outbox (id, tenant_id, v, type, data, occurred_at, extension_id, depth)
VALUES (?, ?, ?, ?, ?, ?, ?, ?)
RETURNING seq)";

constexpr std::string_view kListEvents =
    R"(SELECT seq, id, tenant_id, v, type, data, occurred_at, extension_id, depth
FROM event_outbox
WHERE tenant_id = ? AND seq > ?
ORDER BY seq
LIMIT ?)";

// One subquery per end: SQLite reads a lone MIN or MAX from the end of the
// index, but both in one query walk every event of the tenant.
constexpr std::string_view kEventBounds = R"(SELECT
    CAST(COALESCE((SELECT MIN(seq) FROM event_outbox WHERE tenant_id = ?1), 0) AS INTEGER) AS min_seq,
    CAST(COALESCE((SELECT MAX(seq) FROM event_outbox WHERE tenant_id = ?1), 0) AS INTEGER) AS max_seq)";

// The tenant's newest event stays, so the bounds still report the last
// number handed out; without events the maximum is null and nothing goes.
// INDEXED BY: without statistics the planner prefers the tenant's
// sequence index, which walks every event of a one-tenant store.
constexpr std::string_view kPurgeEventsBefore = R"(DELETE FROM event_outbox INDEXED BY event_outbox_occurred
WHERE tenant_id = ?1
  AND occurred_at < ?2
  AND seq <> (SELECT MAX(seq) FROM event_outbox WHERE tenant_id = ?1))";

constexpr std::string_view kEventBytesSince = R"(SELECT (occurred_at / ?3) * ?3 AS bucket,
    CAST(SUM(?7 + length(CAST(id AS BLOB)) + length(CAST(type AS BLOB)) + length(CAST(data AS BLOB))
        + COALESCE(length(CAST(extension_id AS BLOB)), 0)) AS INTEGER)
FROM event_outbox INDEXED BY event_outbox_occurred
WHERE tenant_id = ?1
  AND occurred_at >= ?2
  AND (?4 = '' OR type = ?4)
  AND substr(type, 1, length(?5)) = ?5
  AND (?6 IS NULL OR extension_id = ?6)
GROUP BY bucket
ORDER BY bucket)";

}  // namespace

int64_t EventsQueries::EmitEvent(const Context& ctx, const EmitEventParams& arg) const {
    return queryOne<int64_t>(
        *db_, ctx, kEmitEvent,
        {arg.ID, arg.TenantID, arg.V, arg.Type, arg.Data, arg.OccurredAt, arg.ExtensionID, arg.Depth},
        scanOne<int64_t>);
}

std::vector<EventOutbox> EventsQueries::ListEvents(const Context& ctx, const ListEventsParams& arg) const {
    return queryMany<EventOutbox>(
        *db_, ctx, kListEvents, {arg.TenantID, arg.AfterSeq, arg.RowLimit}, [](const Row& row) {
            EventOutbox e;
            row.Scan(e.Seq, e.ID, e.TenantID, e.V, e.Type, e.Data, e.OccurredAt, e.ExtensionID, e.Depth);
            return e;
        });
}

EventBoundsRow EventsQueries::EventBounds(const Context& ctx, std::string_view tenantID) const {
    return queryOne<EventBoundsRow>(*db_, ctx, kEventBounds, {tenantID}, [](const Row& row) {
        EventBoundsRow b;
        row.Scan(b.MinSeq, b.MaxSeq);
        return b;
    });
}

int64_t EventsQueries::PurgeEventsBefore(const Context& ctx, const PurgeEventsBeforeParams& arg) const {
    return execRows(*db_, ctx, kPurgeEventsBefore, {arg.TenantID, arg.Before});
}

std::vector<EventBytesRow> EventsQueries::EventBytesSince(const Context& ctx,
                                                          const EventBytesSinceParams& arg) const {
    return queryMany<EventBytesRow>(
        *db_, ctx, kEventBytesSince,
        {arg.TenantID, arg.Since, arg.Bucket, arg.Type, arg.TypePrefix, arg.ExtensionID, arg.RowBytes},
        [](const Row& row) {
            EventBytesRow r;
            row.Scan(r.BucketStart, r.Bytes);
            return r;
        });
}

}  // namespace qv::store::sqlite::db

#pragma once

// Statements over the event outbox: the ordered log of domain events, read
// by sequence number. Sequence numbers are never reused, so a purge keeps
// the tenant's newest event to carry the last number handed out.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A row of `event_outbox`.
struct EventOutbox {
    int64_t Seq = 0;
    std::string ID;
    std::string TenantID;
    int64_t V = 0;
    std::string Type;
    std::string Data;
    int64_t OccurredAt = 0;
    // The extension whose action caused the event; absent when a person did.
    NullString ExtensionID;
    int64_t Depth = 0;
    bool operator==(const EventOutbox&) const = default;
};

struct EmitEventParams {
    std::string ID;
    std::string TenantID;
    int64_t V = 0;
    std::string Type;
    std::string Data;
    int64_t OccurredAt = 0;
    NullString ExtensionID;
    int64_t Depth = 0;
};

struct ListEventsParams {
    std::string TenantID;
    // The last sequence number already seen (0 from the start).
    int64_t AfterSeq = 0;
    // Must be above 0: SQLite reads a negative limit as none.
    int64_t RowLimit = 0;
};

struct EventBoundsRow {
    int64_t MinSeq = 0;
    int64_t MaxSeq = 0;
    bool operator==(const EventBoundsRow&) const = default;
};

struct PurgeEventsBeforeParams {
    std::string TenantID;
    // Events that occurred before this time (Unix milliseconds) go.
    int64_t Before = 0;
};

struct EventBytesSinceParams {
    std::string TenantID;
    // Events that occurred at or after this time (Unix milliseconds).
    int64_t Since = 0;
    // The width of the buckets, in milliseconds (above 0).
    int64_t Bucket = 0;
    // Events of this type; every type when empty.
    std::string Type;
    // Events whose type begins with this; every type when empty.
    std::string TypePrefix;
    // Events the extension caused; every event when null.
    NullString ExtensionID;
    // Counted for each event besides its texts.
    int64_t RowBytes = 0;
};

struct EventBytesRow {
    // A multiple of the bucket width: the bucket's first millisecond.
    int64_t BucketStart = 0;
    // The bytes of the types and data of its events.
    int64_t Bytes = 0;

    bool operator==(const EventBytesRow&) const = default;
};

class EventsQueries {
public:
    explicit EventsQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    // Appends one event; its sequence number.
    int64_t EmitEvent(const Context& ctx, const EmitEventParams& arg) const;
    std::vector<EventOutbox> ListEvents(const Context& ctx, const ListEventsParams& arg) const;
    // Both 0 when the tenant has no events.
    EventBoundsRow EventBounds(const Context& ctx, std::string_view tenantID) const;
    int64_t PurgeEventsBefore(const Context& ctx, const PurgeEventsBeforeParams& arg) const;
    // The bytes of the matching events in buckets of time, oldest first.
    std::vector<EventBytesRow> EventBytesSince(const Context& ctx, const EventBytesSinceParams& arg) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db

#pragma once

// Statements over the outside event sources that extensions open: the
// configuration to reopen each one, its resume point and counters, and a
// lease that lets one worker hold its connection. A lease ends at the
// millisecond `lease_until`. The revision tells the configuration in force
// from earlier ones: the holder's writes repeat the owner and the revision,
// so a worker left behind by a lost lease or a reopening changes nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A row of `extension_sources`.
struct ExtensionSource {
    std::string TenantID;
    std::string ExtensionID;
    std::string Source;
    std::string Url;
    // A JSON object of header name to text value.
    std::string Headers;
    int64_t Revision = 0;
    std::string LastEventID;
    int64_t LastMessageAt = 0;
    int64_t Received = 0;
    int64_t Dropped = 0;
    std::string LastError;
    int64_t LastErrorAt = 0;
    // Non-empty once the source was closed for good.
    std::string ClosedReason;
    // Empty when nobody holds the lease.
    std::string LeaseOwner;
    int64_t LeaseUntil = 0;
    int64_t CreatedAt = 0;
    int64_t UpdatedAt = 0;
    bool operator==(const ExtensionSource&) const = default;
};

struct PutExtensionSourceParams {
    std::string TenantID;
    std::string ExtensionID;
    std::string Source;
    std::string Url;
    std::string Headers;
    int64_t CreatedAt = 0;
    int64_t UpdatedAt = 0;
};

struct GetExtensionSourceParams {
    std::string TenantID;
    std::string ExtensionID;
    std::string Source;
};
using DeleteExtensionSourceParams = GetExtensionSourceParams;

struct CountExtensionSourcesOfParams {
    std::string TenantID;
    std::string ExtensionID;
};

struct ClaimExtensionSourceParams {
    std::string LeaseOwner;
    int64_t LeaseUntil = 0;
    std::string TenantID;
    std::string ExtensionID;
    std::string Source;
    int64_t Now = 0;
};

struct RenewExtensionSourceParams {
    int64_t LeaseUntil = 0;
    std::string TenantID;
    std::string ExtensionID;
    std::string Source;
    std::string LeaseOwner;
    int64_t Now = 0;
};

struct ReleaseExtensionSourceParams {
    std::string TenantID;
    std::string ExtensionID;
    std::string Source;
    std::string LeaseOwner;
};

struct RecordExtensionSourceMessageParams {
    std::string LastEventID;
    int64_t At = 0;
    std::string TenantID;
    std::string ExtensionID;
    std::string Source;
    std::string LeaseOwner;
    int64_t Revision = 0;
};

struct RecordExtensionSourceDroppedParams {
    std::string TenantID;
    std::string ExtensionID;
    std::string Source;
    int64_t Revision = 0;
};

struct SetExtensionSourceErrorParams {
    std::string LastError;
    int64_t At = 0;
    std::string TenantID;
    std::string ExtensionID;
    std::string Source;
    int64_t Revision = 0;
};

struct CloseExtensionSourceParams {
    std::string ClosedReason;
    std::string LastError;
    int64_t At = 0;
    std::string TenantID;
    std::string ExtensionID;
    std::string Source;
    std::string LeaseOwner;
    int64_t Revision = 0;
};

struct CountPendingSourceEventsParams {
    std::string ExtensionID;
    std::string TenantID;
    // Compared byte by byte with the start of the event type; always bound
    // as text.
    std::string TypePrefix;
};

class SourcesQueries {
public:
    explicit SourcesQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    // Opens the source, or reopens it under a new revision; the revision in force.
    int64_t PutExtensionSource(const Context& ctx, const PutExtensionSourceParams& arg) const;
    ExtensionSource GetExtensionSource(const Context& ctx, const GetExtensionSourceParams& arg) const;
    std::vector<ExtensionSource> ListExtensionSources(const Context& ctx, std::string_view tenantID) const;
    int64_t CountExtensionSources(const Context& ctx, std::string_view tenantID) const;
    int64_t CountExtensionSourcesOf(const Context& ctx, const CountExtensionSourcesOfParams& arg) const;
    int64_t DeleteExtensionSource(const Context& ctx, const DeleteExtensionSourceParams& arg) const;

    // Takes the lease when it is free, ended (its time now or earlier) or
    // already the caller's; 1 when taken.
    int64_t ClaimExtensionSource(const Context& ctx, const ClaimExtensionSourceParams& arg) const;
    // Extends the caller's lease while its time is strictly after now.
    int64_t RenewExtensionSource(const Context& ctx, const RenewExtensionSourceParams& arg) const;
    void ReleaseExtensionSource(const Context& ctx, const ReleaseExtensionSourceParams& arg) const;

    // Needs the lease and the current revision.
    int64_t RecordExtensionSourceMessage(const Context& ctx,
                                         const RecordExtensionSourceMessageParams& arg) const;
    // Need only the current revision: a worker reports these without the lease.
    void RecordExtensionSourceDropped(const Context& ctx,
                                      const RecordExtensionSourceDroppedParams& arg) const;
    void SetExtensionSourceError(const Context& ctx, const SetExtensionSourceErrorParams& arg) const;
    // Closes the source for good and frees its lease; needs the lease and
    // the current revision.
    int64_t CloseExtensionSource(const Context& ctx, const CloseExtensionSourceParams& arg) const;

    // Outbox events beyond the extension's delivery cursor whose type starts
    // with the prefix; 0 for an extension without a cursor.
    int64_t CountPendingSourceEvents(const Context& ctx, const CountPendingSourceEventsParams& arg) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db

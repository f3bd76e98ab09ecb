/*
 * Stores the configuration, progress and lease of each extension's event sources, with one SQL
 * text per operation and a thin method that binds its arguments. Opening a source yields a
 * revision; a worker then claims the lease, renews it in time, and records messages under its
 * owner name and that revision. Those guards sit in the WHERE clauses, so a stale write matches no
 * row instead of raising an error, and the methods that return a row count let the caller notice.
 * Reads of whole rows share one scan function, which ties their column lists to its order.
 */
#include "store/sqlite/db/sources.hpp"

#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// A reopening keeps the resume point only at the same address (the CASE
// reads the stored url before it is replaced) and clears a final close; the
// lease, the counters and the first opening's time stay.
constexpr std::string_view kPutExtensionSource = R"(INSERT INTO extension_sources (
    tenant_id, extension_id, source, url, headers, created_at, updated_at
) VALUES (?, ?, ?, ?, ?, ?, ?)
ON CONFLICT (tenant_id, extension_id, source) DO UPDATE SET
    last_event_id = CASE WHEN extension_sources.url = excluded.url THEN extension_sources.last_event_id ELSE '' END,
    url = excluded.url,
    headers = excluded.headers,
    revision = extension_sources.revision + 1,
    closed_reason = '',
    last_error = '',
    last_error_at = 0,
    updated_at = excluded.updated_at
RETURNING revision)";

// Lists its columns in the order scanExtensionSource reads them; a change here has to be made
// there and in kListExtensionSources as well.
constexpr std::string_view kGetExtensionSource =
    R"(SELECT tenant_id, extension_id, source, url, headers, revision,
    last_event_id, last_message_at, received, dropped, last_error, last_error_at, closed_reason, lease_owner,
    lease_until, created_at, updated_at
FROM extension_sources
WHERE tenant_id = ? AND extension_id = ? AND source = ?)";

// Within a tenant, extension and source identify a row, so this sort leaves no ties and the list
// order is stable.
constexpr std::string_view kListExtensionSources = R"(SELECT tenant_id, extension_id, source, url, headers,
    revision, last_event_id, last_message_at, received, dropped, last_error, last_error_at, closed_reason,
    lease_owner, lease_until, created_at, updated_at
FROM extension_sources
WHERE tenant_id = ?
ORDER BY extension_id, source)";

// An aggregate without GROUP BY gives one row even when nothing matches, so the single-row read
// below gets 0 for a tenant without sources.
constexpr std::string_view kCountExtensionSources =
    R"(SELECT CAST(COUNT(*) AS INTEGER) FROM extension_sources WHERE tenant_id = ?)";

constexpr std::string_view kCountExtensionSourcesOf =
    R"(SELECT CAST(COUNT(*) AS INTEGER) FROM extension_sources WHERE tenant_id = ? AND extension_id = ?)";

constexpr std::string_view kDeleteExtensionSource =
    R"(DELETE FROM extension_sources WHERE tenant_id = ? AND extension_id = ? AND source = ?)";

// The lease has ended at its own millisecond: another owner takes it once
// lease_until is now or earlier.
constexpr std::string_view kClaimExtensionSource = R"(UPDATE extension_sources
SET lease_owner = ?1, lease_until = ?2
WHERE tenant_id = ?3
  AND extension_id = ?4
  AND source = ?5
  AND (lease_owner = '' OR lease_until <= ?6 OR lease_owner = ?1))";

// Strictly after now, the exact opposite of the claim's test. With lease_until 5000 the owner can
// renew at 4999; at 5000 renewal fails and another worker may claim, so no moment allows both.
constexpr std::string_view kRenewExtensionSource = R"(UPDATE extension_sources
SET lease_until = ?1
WHERE tenant_id = ?2
  AND extension_id = ?3
  AND source = ?4
  AND lease_owner = ?5
  AND lease_until > ?6)";

// The owner condition keeps a late release from wiping a lease that another worker has taken
// since.
constexpr std::string_view kReleaseExtensionSource = R"(UPDATE extension_sources
SET lease_owner = '', lease_until = 0
WHERE tenant_id = ? AND extension_id = ? AND source = ? AND lease_owner = ?)";

// Moves the resume point and the message count in one statement, so they cannot drift apart. The
// lease time is not compared: an owner whose time has passed can still record until another worker
// takes the row.
constexpr std::string_view kRecordExtensionSourceMessage = R"(UPDATE extension_sources
SET last_event_id = ?1, last_message_at = ?2, received = received + 1
WHERE tenant_id = ?3
  AND extension_id = ?4
  AND source = ?5
  AND lease_owner = ?6
  AND revision = ?7)";

// Checks the revision but no owner, so a drop seen by a worker without the lease still counts,
// while one from an earlier configuration does not.
constexpr std::string_view kRecordExtensionSourceDropped = R"(UPDATE extension_sources
SET dropped = dropped + 1
WHERE tenant_id = ? AND extension_id = ? AND source = ? AND revision = ?)";

// Keeps just the latest error: each report replaces the text and time before it, and a reopening
// clears both.
constexpr std::string_view kSetExtensionSourceError = R"(UPDATE extension_sources
SET last_error = ?1, last_error_at = ?2
WHERE tenant_id = ?3
  AND extension_id = ?4
  AND source = ?5
  AND revision = ?6)";

// Stores the reason and frees the lease together, so no row is left closed but still held. As the
// owner is blanked, the same worker closing again matches nothing.
constexpr std::string_view kCloseExtensionSource = R"(UPDATE extension_sources
SET closed_reason = ?1, last_error = ?2, last_error_at = ?3, lease_owner = '', lease_until = 0
WHERE tenant_id = ?4
  AND extension_id = ?5
  AND source = ?6
  AND lease_owner = ?7
  AND revision = ?8)";

// substr rather than LIKE: the prefix holds the extension's id, whose
// hyphens and any other character must match literally.
constexpr std::string_view kCountPendingSourceEvents = R"(SELECT CAST(COUNT(*) AS INTEGER)
FROM extension_deliveries d
JOIN event_outbox o ON o.tenant_id = d.tenant_id AND o.seq > d.cursor_seq
WHERE d.tenant_id = ?2
  AND d.extension_id = ?1
  AND substr(o.type, 1, length(?3)) = ?3)";

// Fills the members by position from the seventeen columns of the get and list statements. Many
// neighbours are text, so two swapped names would still scan without a type error and land in the
// wrong members.
ExtensionSource scanExtensionSource(const Row& row) {
    ExtensionSource s;
    row.Scan(s.TenantID, s.ExtensionID, s.Source, s.Url, s.Headers, s.Revision, s.LastEventID,
             s.LastMessageAt, s.Received, s.Dropped, s.LastError, s.LastErrorAt, s.ClosedReason, s.LeaseOwner,
             s.LeaseUntil, s.CreatedAt, s.UpdatedAt);
    return s;
}

}  // namespace

// The revision comes back from the same statement that wrote it, so no other reopening can slip in
// between write and read. Reopening a source at revision 4 returns 5, and writes that still carry
// 4 then match no row. The lease survives, so its holder must pick up the new revision before it
// can record again.
int64_t SourcesQueries::PutExtensionSource(const Context& ctx, const PutExtensionSourceParams& arg) const {
    // The placeholders are unnumbered, so these values must follow the column list of the INSERT;
    // CreatedAt is used only when the row is new.
    return queryOne<int64_t>(
        *db_, ctx, kPutExtensionSource,
        {arg.TenantID, arg.ExtensionID, arg.Source, arg.Url, arg.Headers, arg.CreatedAt, arg.UpdatedAt},
        scanOne<int64_t>);
}

ExtensionSource SourcesQueries::GetExtensionSource(const Context& ctx,
                                                   const GetExtensionSourceParams& arg) const {
    return queryOne<ExtensionSource>(*db_, ctx, kGetExtensionSource,
                                     {arg.TenantID, arg.ExtensionID, arg.Source}, scanExtensionSource);
}

std::vector<ExtensionSource> SourcesQueries::ListExtensionSources(const Context& ctx,
                                                                  std::string_view tenantID) const {
    return queryMany<ExtensionSource>(*db_, ctx, kListExtensionSources, {tenantID}, scanExtensionSource);
}

int64_t SourcesQueries::CountExtensionSources(const Context& ctx, std::string_view tenantID) const {
    return queryOne<int64_t>(*db_, ctx, kCountExtensionSources, {tenantID}, scanOne<int64_t>);
}

int64_t SourcesQueries::CountExtensionSourcesOf(const Context& ctx,
                                                const CountExtensionSourcesOfParams& arg) const {
    return queryOne<int64_t>(*db_, ctx, kCountExtensionSourcesOf, {arg.TenantID, arg.ExtensionID},
                             scanOne<int64_t>);
}

// Returns 1 when the row existed and 0 otherwise. It asks for neither lease nor revision, so a
// source goes even while a worker holds it.
int64_t SourcesQueries::DeleteExtensionSource(const Context& ctx,
                                              const DeleteExtensionSourceParams& arg) const {
    return execRows(*db_, ctx, kDeleteExtensionSource, {arg.TenantID, arg.ExtensionID, arg.Source});
}

// Test and take happen in one UPDATE, so two workers cannot both win. If A claims at 1000 until
// 6000, B gets 0 at 1000 and 1 at 6000. A itself may claim again at any time, even after its lease
// has ended, which a renewal does not allow.
int64_t SourcesQueries::ClaimExtensionSource(const Context& ctx,
                                             const ClaimExtensionSourceParams& arg) const {
    // The owner is bound once as ?1 but used twice, as the new holder and in the comparison with
    // the current one.
    return execRows(*db_, ctx, kClaimExtensionSource,
                    {arg.LeaseOwner, arg.LeaseUntil, arg.TenantID, arg.ExtensionID, arg.Source, arg.Now});
}

// Returning 0 means the lease ended or passed to another owner; the worker has to claim again
// before it goes on.
int64_t SourcesQueries::RenewExtensionSource(const Context& ctx,
                                             const RenewExtensionSourceParams& arg) const {
    return execRows(*db_, ctx, kRenewExtensionSource,
                    {arg.LeaseUntil, arg.TenantID, arg.ExtensionID, arg.Source, arg.LeaseOwner, arg.Now});
}

// Returns nothing, so the caller cannot tell a released lease from one it had already lost.
void SourcesQueries::ReleaseExtensionSource(const Context& ctx,
                                            const ReleaseExtensionSourceParams& arg) const {
    exec(*db_, ctx, kReleaseExtensionSource, {arg.TenantID, arg.ExtensionID, arg.Source, arg.LeaseOwner});
}

// Returns 0 when the owner or the revision no longer matches; neither the resume point nor the
// count has moved then.
int64_t SourcesQueries::RecordExtensionSourceMessage(const Context& ctx,
                                                     const RecordExtensionSourceMessageParams& arg) const {
    return execRows(
        *db_, ctx, kRecordExtensionSourceMessage,
        {arg.LastEventID, arg.At, arg.TenantID, arg.ExtensionID, arg.Source, arg.LeaseOwner, arg.Revision});
}

void SourcesQueries::RecordExtensionSourceDropped(const Context& ctx,
                                                  const RecordExtensionSourceDroppedParams& arg) const {
    exec(*db_, ctx, kRecordExtensionSourceDropped, {arg.TenantID, arg.ExtensionID, arg.Source, arg.Revision});
}

void SourcesQueries::SetExtensionSourceError(const Context& ctx,
                                             const SetExtensionSourceErrorParams& arg) const {
    exec(*db_, ctx, kSetExtensionSourceError,
         {arg.LastError, arg.At, arg.TenantID, arg.ExtensionID, arg.Source, arg.Revision});
}

// Returns 1 when this call closed the source and 0 when the caller's lease or revision was out of
// date, in which case the row is untouched.
int64_t SourcesQueries::CloseExtensionSource(const Context& ctx,
                                             const CloseExtensionSourceParams& arg) const {
    return execRows(*db_, ctx, kCloseExtensionSource,
                    {arg.ClosedReason, arg.LastError, arg.At, arg.TenantID, arg.ExtensionID, arg.Source,
                     arg.LeaseOwner, arg.Revision});
}

// Counts events with a sequence strictly above the cursor: at cursor 7, event 8 counts and event 7
// does not. An empty prefix has length 0 and equals the empty substring, so it matches events of
// every type.
int64_t SourcesQueries::CountPendingSourceEvents(const Context& ctx,
                                                 const CountPendingSourceEventsParams& arg) const {
    // The extension comes first because it is ?1 in the SQL, although the WHERE clause names the
    // tenant, ?2, before it.
    return queryOne<int64_t>(*db_, ctx, kCountPendingSourceEvents,
                             {arg.ExtensionID, arg.TenantID, arg.TypePrefix}, scanOne<int64_t>);
}

}  // namespace qv::store::sqlite::db

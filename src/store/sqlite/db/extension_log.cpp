/*
 * Keeps the SQL of both extension logs as constants and runs it over the shared connection `db_`.
 * Each method binds its parameters by position, so an argument list has to follow the placeholders
 * of its statement; reads turn rows into structs through the two scan functions, which depend on
 * the column order of the SELECTs in the same way. Unkeyed calls can be gathered in one row:
 * FindExtensionActionTally gives the id of that row and AddExtensionActionCalls counts into it.
 * The methods that change or delete existing rows return how many they touched.
 */
#include "store/sqlite/db/extension_log.hpp"

#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// ---- extension_action_log

constexpr std::string_view kInsertExtensionActionLog = R"(INSERT INTO extension_action_log (
    id, tenant_id, extension_id, action, at, ok, code, event_id, idem_key, req_hash, response, summary,
    duration_ms, calls
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// `idem_key = ?` is not true for NULL on either side, so an absent key finds no row, not even one
// stored without a key.
constexpr std::string_view kGetExtensionActionByKey =
    R"(SELECT id, tenant_id, extension_id, action, at, ok, code,
    event_id, idem_key, req_hash, response, summary, duration_ms, calls
FROM extension_action_log
WHERE tenant_id = ? AND extension_id = ? AND idem_key = ?)";

// Ending in id keeps the calls of one millisecond in a fixed order.
constexpr std::string_view kListExtensionActionLog =
    R"(SELECT id, tenant_id, extension_id, action, at, ok, code,
    event_id, idem_key, req_hash, response, summary, duration_ms, calls
FROM extension_action_log
WHERE tenant_id = ? AND extension_id = ?
ORDER BY at DESC, id DESC
LIMIT ?)";

// The calls are added, the duration is replaced, and the time only moves forward. A row with 3
// calls at 20 that is given 2 calls at 15 ends with 5 calls, still at 20. Numbered placeholders
// let the tenant and id be bound first although they come last in the text.
constexpr std::string_view kAddExtensionActionCalls = R"(UPDATE extension_action_log
SET calls = calls + ?3, at = max(at, ?4), duration_ms = ?5
WHERE tenant_id = ?1 AND id = ?2)";

// The span includes its start and excludes its end: from 0 until 10 takes a row at 9 but not one
// at 10. The conditions on key, event and summary keep out rows that carry details of a particular
// call, which must not absorb others.
constexpr std::string_view kFindExtensionActionTally = R"(SELECT id
FROM extension_action_log
WHERE tenant_id = ?1 AND extension_id = ?2 AND at >= ?3 AND at < ?4
  AND action = ?5 AND ok = ?6 AND code = ?7
  AND idem_key IS NULL AND event_id = '' AND summary = ''
ORDER BY at DESC, id DESC
LIMIT 1)";

// Each row: its texts in bytes, and ?4 for the rest of it; the rows with a
// key, then the others.
constexpr std::string_view kExtensionActionBytesSince = R"(SELECT
    CAST(COALESCE(SUM(CASE WHEN idem_key IS NOT NULL THEN bytes END), 0) AS INTEGER),
    CAST(COALESCE(SUM(CASE WHEN idem_key IS NULL THEN bytes END), 0) AS INTEGER)
FROM (SELECT idem_key,
        ?4 + length(CAST(action AS BLOB)) + length(CAST(code AS BLOB)) + length(CAST(event_id AS BLOB))
            + COALESCE(length(CAST(idem_key AS BLOB)), 0) + length(CAST(req_hash AS BLOB))
            + length(CAST(response AS BLOB)) + length(CAST(summary AS BLOB)) AS bytes
    FROM extension_action_log
    WHERE tenant_id = ?1 AND extension_id = ?2 AND at >= ?3))";

// The response goes with its key: a stored answer always has one.
constexpr std::string_view kClearExtensionIdempotency = R"(UPDATE extension_action_log
SET idem_key = NULL, response = ''
WHERE tenant_id = ?1 AND extension_id = ?2 AND idem_key IS NOT NULL)";

// Rows with a key go too, and with them the answer a repeated call would have received.
constexpr std::string_view kPurgeExtensionActionLogBefore =
    R"(DELETE FROM extension_action_log WHERE tenant_id = ? AND at < ?)";

// ---- extension_log

constexpr std::string_view kInsertExtensionLog = R"(INSERT INTO extension_log (
    id, tenant_id, extension_id, kind, at, actor_id, actor_name, what, detail
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?))";

// ?3 is bound once and read twice: when it is empty the first half of the condition holds for each
// row, otherwise `kind` has to match.
constexpr std::string_view kListExtensionLog = R"(SELECT id, tenant_id, extension_id, kind, at, actor_id,
    actor_name, what, detail
FROM extension_log
WHERE tenant_id = ?1
  AND extension_id = ?2
  AND (CAST(?3 AS TEXT) = '' OR kind = ?3)
ORDER BY at DESC, id DESC
LIMIT ?4)";

// The kind is fixed in the text, so only tenant and time are bound, and the parameters can share
// the struct of the action log purge.
constexpr std::string_view kPurgeExtensionErrorLogBefore =
    R"(DELETE FROM extension_log WHERE tenant_id = ? AND kind = 'error' AND at < ?)";

// The inner query picks the entries to keep and needs its own kind filter, or audit entries would
// use up places. With errors at 30, 40 and 50, an audit entry at 35 and ?3 = 3, the error at 30
// would be lost. A limit of 0 makes the inner list empty, and all error entries of the extension
// go.
constexpr std::string_view kTrimExtensionErrorLog = R"(DELETE FROM extension_log
WHERE tenant_id = ?1
  AND extension_id = ?2
  AND kind = 'error'
  AND id NOT IN (
    SELECT id
    FROM extension_log
    WHERE tenant_id = ?1 AND extension_id = ?2 AND kind = 'error'
    ORDER BY at DESC, id DESC
    LIMIT ?3
  ))";

// Fills the fields by position, so this order has to equal the column list of both SELECTs over
// the action log. Many columns are text, and two of them swapped would still compile.
ExtensionActionLog scanExtensionActionLog(const Row& row) {
    ExtensionActionLog a;
    row.Scan(a.ID, a.TenantID, a.ExtensionID, a.Action, a.At, a.Ok, a.Code, a.EventID, a.IdemKey, a.ReqHash,
             a.Response, a.Summary, a.DurationMs, a.Calls);
    return a;
}

// Bound to the column order of kListExtensionLog in the same way.
ExtensionLog scanExtensionLog(const Row& row) {
    ExtensionLog l;
    row.Scan(l.ID, l.TenantID, l.ExtensionID, l.Kind, l.At, l.ActorID, l.ActorName, l.What, l.Detail);
    return l;
}

}  // namespace

// ---- extension_action_log

void ExtensionLogQueries::InsertExtensionActionLog(const Context& ctx,
                                                   const InsertExtensionActionLogParams& arg) const {
    // An absent IdemKey is stored as NULL, and the tally search, the byte sums and the clearing of
    // keys all tell keyed rows from the others by that.
    exec(*db_, ctx, kInsertExtensionActionLog,
         {arg.ID, arg.TenantID, arg.ExtensionID, arg.Action, arg.At, arg.Ok, arg.Code, arg.EventID,
          arg.IdemKey, arg.ReqHash, arg.Response, arg.Summary, arg.DurationMs, arg.Calls});
}

ExtensionActionLog ExtensionLogQueries::GetExtensionActionByKey(
    const Context& ctx, const GetExtensionActionByKeyParams& arg) const {
    // Without a matching row this fails with ErrNotFound, so a caller learns that way that a key
    // is new.
    return queryOne<ExtensionActionLog>(*db_, ctx, kGetExtensionActionByKey,
                                        {arg.TenantID, arg.ExtensionID, arg.IdemKey}, scanExtensionActionLog);
}

std::vector<ExtensionActionLog> ExtensionLogQueries::ListExtensionActionLog(
    const Context& ctx, const ListExtensionActionLogParams& arg) const {
    return queryMany<ExtensionActionLog>(*db_, ctx, kListExtensionActionLog,
                                         {arg.TenantID, arg.ExtensionID, arg.RowLimit},
                                         scanExtensionActionLog);
}

int64_t ExtensionLogQueries::AddExtensionActionCalls(const Context& ctx,
                                                     const AddExtensionActionCallsParams& arg) const {
    // Returns the number of rows changed, not the new count of calls; 0 means the tenant has no
    // row with that id.
    return execRows(*db_, ctx, kAddExtensionActionCalls,
                    {arg.TenantID, arg.ID, arg.Calls, arg.At, arg.DurationMs});
}

std::optional<std::string> ExtensionLogQueries::FindExtensionActionTally(
    const Context& ctx, const FindExtensionActionTallyParams& arg) const {
    // Uses queryMany because finding no row is an ordinary outcome here, where queryOne would
    // fail. LIMIT 1 in the statement keeps the list to one id at most.
    std::vector<std::string> ids = queryMany<std::string>(
        *db_, ctx, kFindExtensionActionTally,
        {arg.TenantID, arg.ExtensionID, arg.Since, arg.Until, arg.Action, arg.Ok, arg.Code},
        [](const Row& row) { return row.Text(0); });
    if (ids.empty()) return std::nullopt;
    return std::move(ids.front());
}

ExtensionActionBytesSinceRow ExtensionLogQueries::ExtensionActionBytesSince(
    const Context& ctx, const ExtensionActionBytesSinceParams& arg) const {
    // The casts to BLOB make length() count bytes and not characters. With RowBytes 100, an
    // unkeyed row whose only text is the action "products.list" adds 113 to Other. The aggregate
    // gives one row even when nothing matches, and COALESCE turns its NULL sums into 0, so
    // queryOne has a row to read.
    return queryOne<ExtensionActionBytesSinceRow>(
        *db_, ctx, kExtensionActionBytesSince, {arg.TenantID, arg.ExtensionID, arg.Since, arg.RowBytes},
        [](const Row& row) {
            return ExtensionActionBytesSinceRow{row.Int64(0), row.Int64(1)};
        });
}

int64_t ExtensionLogQueries::ClearExtensionIdempotency(const Context& ctx,
                                                       const ClearExtensionIdempotencyParams& arg) const {
    // Key and response are emptied in one UPDATE, since the table refuses a response without a
    // key. Only rows that still have a key are touched, so a second run returns 0; the request
    // hash stays.
    return execRows(*db_, ctx, kClearExtensionIdempotency, {arg.TenantID, arg.ExtensionID});
}

int64_t ExtensionLogQueries::PurgeExtensionActionLogBefore(
    const Context& ctx, const PurgeExtensionActionLogBeforeParams& arg) const {
    return execRows(*db_, ctx, kPurgeExtensionActionLogBefore, {arg.TenantID, arg.Before});
}

// ---- extension_log

void ExtensionLogQueries::InsertExtensionLog(const Context& ctx, const InsertExtensionLogParams& arg) const {
    exec(*db_, ctx, kInsertExtensionLog,
         {arg.ID, arg.TenantID, arg.ExtensionID, arg.Kind, arg.At, arg.ActorID, arg.ActorName, arg.What,
          arg.Detail});
}

std::vector<ExtensionLog> ExtensionLogQueries::ListExtensionLog(const Context& ctx,
                                                                const ListExtensionLogParams& arg) const {
    return queryMany<ExtensionLog>(*db_, ctx, kListExtensionLog,
                                   {arg.TenantID, arg.ExtensionID, arg.Kind, arg.RowLimit}, scanExtensionLog);
}

int64_t ExtensionLogQueries::PurgeExtensionErrorLogBefore(
    const Context& ctx, const PurgeExtensionErrorLogBeforeParams& arg) const {
    return execRows(*db_, ctx, kPurgeExtensionErrorLogBefore, {arg.TenantID, arg.Before});
}

int64_t ExtensionLogQueries::TrimExtensionErrorLog(const Context& ctx,
                                                   const TrimExtensionErrorLogParams& arg) const {
    // Counts only the entries deleted, so 0 comes back when no more than Keep were there.
    return execRows(*db_, ctx, kTrimExtensionErrorLog, {arg.TenantID, arg.ExtensionID, arg.Keep});
}

}  // namespace qv::store::sqlite::db

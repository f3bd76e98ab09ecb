/*
 * Keeps two logs per tenant and extension in SQLite: audit and error entries, and the calls an
 * extension made. Reads move database rows into domain entries, while writes build a row from the
 * caller's record under a fresh id. The error log is bounded as it is written, by trimming in the
 * transaction that inserts. The action log is kept short by counting a call into an existing row
 * where it can, so an append first looks for such a row and inserts when there is none. Database
 * work runs inside withMapErr, and the two appends add a write transaction.
 */
#include "store/sqlite/extension_log.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace {

// Empties the strings of `row` by moving them, so the caller must not read them afterwards. A call
// without a key has NULL in the column and an empty IdemKey here.
domain::ExtensionActionEntry actionOf(db::ExtensionActionLog& row) {
    domain::ExtensionActionEntry a;
    a.Id = std::move(row.ID);
    a.ExtensionId = std::move(row.ExtensionID);
    a.Action = std::move(row.Action);
    a.At = row.At;
    a.Ok = row.Ok;
    a.Code = std::move(row.Code);
    a.EventId = std::move(row.EventID);
    a.IdemKey = orEmpty(row.IdemKey);
    a.ReqHash = std::move(row.ReqHash);
    a.Response.text = std::move(row.Response);
    a.Summary.text = std::move(row.Summary);
    a.DurationMs = row.DurationMs;
    a.Calls = row.Calls;
    return a;
}

domain::ExtensionLogEntry entryOf(db::ExtensionLog& row) {
    domain::ExtensionLogEntry e;
    e.Id = std::move(row.ID);
    e.ExtensionId = std::move(row.ExtensionID);
    e.Kind = std::move(row.Kind);
    e.At = row.At;
    e.ActorId = std::move(row.ActorID);
    e.ActorName = std::move(row.ActorName);
    e.What = std::move(row.What);
    e.Detail = std::move(row.Detail);
    return e;
}

// The extension's newest row when `row` repeats it on the same day.
std::optional<std::string> repeatedBy(const Context& ctx, Store& tx, const db::ExtensionActionLog& row) {
    // Limit 1 gives the newest row, so another call in between ends a run of repeats.
    std::vector<db::ExtensionActionLog> newest =
        tx.q().ListExtensionActionLog(ctx, {row.TenantID, row.ExtensionID, 1});
    if (newest.empty()) return std::nullopt;
    const db::ExtensionActionLog& n = newest.front();
    // A row with a key never takes in another call, as its stored answer belongs to one request.
    // The duration is not compared: a 9 ms call at 2000 still repeats a 3 ms one at 1000.
    if (n.IdemKey || n.Action != row.Action || n.Ok != row.Ok || n.Code != row.Code ||
        n.EventID != row.EventID || n.Summary != row.Summary || ActionLogDay(n.At) != ActionLogDay(row.At)) {
        return std::nullopt;
    }
    return n.ID;
}

// The day's row of the action and outcome that a counted call goes into.
std::optional<std::string> tallyOf(const Context& ctx, Store& tx, const db::ExtensionActionLog& row) {
    // Rounds the time down to the start of its day. With days of 86,400,000 ms, a call at
    // 86,400,030 is in day 1 and searches from 86,400,000 up to 172,800,000, where the next day
    // begins.
    const int64_t since = ActionLogDay(row.At) * kActionLogDayMs;
    return tx.q().FindExtensionActionTally(
        ctx, {row.TenantID, row.ExtensionID, since, since + kActionLogDayMs, row.Action, row.Ok, row.Code});
}

}  // namespace

void extensionLogRepo::Append(const Context& ctx, const ExtensionLogRecord& e) {
    std::string detail = e.Detail;
    if (detail.size() > kExtensionLogDetailBytes) {
        // The three bytes taken off make room for the dots, so the stored text stays within
        // kExtensionLogDetailBytes.
        detail = std::string(base::CutBytes(detail, kExtensionLogDetailBytes - 3)) + "...";
    }
    withMapErr([&] {
        // Insert and trim share a transaction, so no reader sees the error log above its bound.
        writeTx(ctx, *s_, [&](Store& tx) {
            tx.q().InsertExtensionLog(ctx, {newID(), tx.tenant(), e.ExtensionId, e.Kind, e.At, e.ActorId,
                                            e.ActorName, e.What, detail});
            if (e.Kind == domain::ExtensionLogError) {
                tx.q().TrimExtensionErrorLog(ctx, {tx.tenant(), e.ExtensionId, kExtensionErrorEntries});
            }
        });
    });
}

// Entries come newest first, the later id leading at equal times, and an empty kind lists both
// audit and error entries.
std::vector<domain::ExtensionLogEntry> extensionLogRepo::Entries(const Context& ctx,
                                                                 std::string_view extensionId,
                                                                 std::string_view kind, int64_t limit) {
    // SQLite reads a negative limit as none.
    if (limit <= 0) return {};
    std::vector<db::ExtensionLog> rows = withMapErr([&] {
        return s_->q().ListExtensionLog(ctx,
                                        {s_->tenant(), std::string(extensionId), std::string(kind), limit});
    });
    std::vector<domain::ExtensionLogEntry> out;
    out.reserve(rows.size());
    for (db::ExtensionLog& row : rows) out.push_back(entryOf(row));
    return out;
}

// Covers the tenant's extensions together and deletes errors strictly older than `before`; one at
// exactly that time stays.
int64_t extensionLogRepo::PurgeErrors(const Context& ctx, int64_t before) {
    return withMapErr([&] { return s_->q().PurgeExtensionErrorLogBefore(ctx, {s_->tenant(), before}); });
}

int64_t extensionLogRepo::TrimErrors(const Context& ctx, std::string_view extensionId, int64_t keep) {
    // The statement reads a negative count as "keep all".
    return withMapErr([&] {
        // A keep of -1 becomes 0 here and deletes all errors of the extension.
        return s_->q().TrimExtensionErrorLog(
            ctx, {s_->tenant(), std::string(extensionId), std::max<int64_t>(keep, 0)});
    });
}

int64_t extensionLogRepo::AppendAction(const Context& ctx, const ExtensionActionRecord& record) {
    // A kept answer goes with a key: such a record is stored as it is, and
    // the table checks it.
    const bool plain = record.IdemKey.empty() && record.Response.empty();
    // A record with a key or an answer is stored whole even when it asks to be counted only, since
    // a later lookup by key needs its contents.
    const bool countOnly = record.CountOnly && plain;
    // A copy, because the event and summary may be cleared below. The row and the byte count at
    // the end both come from it, so the size returned is that of what was stored.
    ExtensionActionRecord a = record;
    if (countOnly) {
        a.EventId.clear();
        a.Summary.clear();
    }
    db::ExtensionActionLog row;
    row.ExtensionID = a.ExtensionId;
    row.Action = a.Action;
    row.At = a.At;
    row.Ok = a.Ok;
    row.Code = a.Code;
    row.EventID = a.EventId;
    row.IdemKey = nullIfEmpty(a.IdemKey);
    row.ReqHash = a.ReqHash;
    row.Response = a.Response;
    row.Summary = a.Summary;
    row.DurationMs = a.DurationMs;
    // A row stands for at least one call, so a count of zero or less is raised to 1.
    row.Calls = std::max<int64_t>(a.Calls, 1);
    return withMapErr([&] {
        int64_t added = 0;
        // The lookup and the write that depends on it share one write transaction. Otherwise two
        // callers could both find no row and insert one each.
        writeTx(ctx, *s_, [&](Store& tx) {
            // Must be set before the lookups, which read the tenant from `row`.
            row.TenantID = tx.tenant();
            if (plain) {
                // For calls A, B, A on one day, counted calls end in two rows because the whole
                // day is searched, while the others end in three because just the newest row is
                // compared.
                std::optional<std::string> into =
                    countOnly ? tallyOf(ctx, tx, row) : repeatedBy(ctx, tx, row);
                if (into) {
                    // The existing row gains the calls and takes this call's time and duration.
                    // `added` stays 0, as no row was added.
                    tx.q().AddExtensionActionCalls(ctx,
                                                   {row.TenantID, *into, row.Calls, row.At, row.DurationMs});
                    return;
                }
            }
            row.ID = newID();
            tx.q().InsertExtensionActionLog(ctx, row);
            added = ActionRecordBytes(a);
        });
        return added;
    });
}

ActionLogBytes extensionLogRepo::ActionBytesSince(const Context& ctx, std::string_view extensionId,
                                                  int64_t since) {
    const db::ExtensionActionBytesSinceRow row = withMapErr([&] {
        return s_->q().ExtensionActionBytesSince(
            ctx, {s_->tenant(), std::string(extensionId), since, kActionRowBytes});
    });
    return {row.Keyed, row.Other};
}

domain::ExtensionActionEntry extensionLogRepo::ActionByKey(const Context& ctx, std::string_view extensionId,
                                                           std::string_view key) {
    // An empty key is bound as NULL, which equals nothing in SQL, so it ends as not found instead
    // of hitting a call without a key.
    db::ExtensionActionLog row = withMapErr([&] {
        return s_->q().GetExtensionActionByKey(ctx,
                                               {s_->tenant(), std::string(extensionId), nullIfEmpty(key)});
    });
    return actionOf(row);
}

std::vector<domain::ExtensionActionEntry> extensionLogRepo::Actions(const Context& ctx,
                                                                    std::string_view extensionId,
                                                                    int64_t limit) {
    // As in Entries, a negative limit must not reach SQLite, which would return the whole log.
    if (limit <= 0) return {};
    std::vector<db::ExtensionActionLog> rows = withMapErr([&] {
        return s_->q().ListExtensionActionLog(ctx, {s_->tenant(), std::string(extensionId), limit});
    });
    std::vector<domain::ExtensionActionEntry> out;
    out.reserve(rows.size());
    for (db::ExtensionActionLog& row : rows) out.push_back(actionOf(row));
    return out;
}

// Takes the keys off the extension's calls but leaves the calls in the log, and returns how many
// rows had one. A cleared key can be used again.
int64_t extensionLogRepo::ClearIdempotency(const Context& ctx, std::string_view extensionId) {
    return withMapErr([&] {
        return s_->q().ClearExtensionIdempotency(ctx, {s_->tenant(), std::string(extensionId)});
    });
}

int64_t extensionLogRepo::PurgeActionsBefore(const Context& ctx, int64_t at) {
    return withMapErr([&] { return s_->q().PurgeExtensionActionLogBefore(ctx, {s_->tenant(), at}); });
}

}  // namespace qv::store::sqlite

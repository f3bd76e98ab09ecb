#include "store/sqlite/extension_log.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "store/sqlite/errors.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace {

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

}  // namespace

void extensionLogRepo::Append(const Context& ctx, const ExtensionLogRecord& e) {
    withMapErr([&] {
        writeTx(ctx, *s_, [&](Store& tx) {
            tx.q().InsertExtensionLog(ctx, {newID(), tx.tenant(), e.ExtensionId, e.Kind, e.At, e.ActorId,
                                            e.ActorName, e.What, e.Detail});
        });
    });
}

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

int64_t extensionLogRepo::PurgeErrors(const Context& ctx, int64_t before) {
    return withMapErr([&] { return s_->q().PurgeExtensionErrorLogBefore(ctx, {s_->tenant(), before}); });
}

int64_t extensionLogRepo::TrimErrors(const Context& ctx, std::string_view extensionId, int64_t keep) {
    // The statement reads a negative count as "keep all".
    return withMapErr([&] {
        return s_->q().TrimExtensionErrorLog(
            ctx, {s_->tenant(), std::string(extensionId), std::max<int64_t>(keep, 0)});
    });
}

void extensionLogRepo::AppendAction(const Context& ctx, const ExtensionActionRecord& a) {
    withMapErr([&] {
        writeTx(ctx, *s_, [&](Store& tx) {
            tx.q().InsertExtensionActionLog(
                ctx, {newID(), tx.tenant(), a.ExtensionId, a.Action, a.At, a.Ok, a.Code, a.EventId,
                      nullIfEmpty(a.IdemKey), a.ReqHash, a.Response, a.Summary, a.DurationMs});
        });
    });
}

domain::ExtensionActionEntry extensionLogRepo::ActionByKey(const Context& ctx, std::string_view extensionId,
                                                           std::string_view key) {
    db::ExtensionActionLog row = withMapErr([&] {
        return s_->q().GetExtensionActionByKey(ctx,
                                               {s_->tenant(), std::string(extensionId), nullIfEmpty(key)});
    });
    return actionOf(row);
}

std::vector<domain::ExtensionActionEntry> extensionLogRepo::Actions(const Context& ctx,
                                                                    std::string_view extensionId,
                                                                    int64_t limit) {
    if (limit <= 0) return {};
    std::vector<db::ExtensionActionLog> rows = withMapErr([&] {
        return s_->q().ListExtensionActionLog(ctx, {s_->tenant(), std::string(extensionId), limit});
    });
    std::vector<domain::ExtensionActionEntry> out;
    out.reserve(rows.size());
    for (db::ExtensionActionLog& row : rows) out.push_back(actionOf(row));
    return out;
}

int64_t extensionLogRepo::ClearIdempotency(const Context& ctx, std::string_view extensionId) {
    return withMapErr([&] {
        return s_->q().ClearExtensionIdempotency(ctx, {s_->tenant(), std::string(extensionId)});
    });
}

int64_t extensionLogRepo::PurgeActionsBefore(const Context& ctx, int64_t at) {
    return withMapErr([&] { return s_->q().PurgeExtensionActionLogBefore(ctx, {s_->tenant(), at}); });
}

}  // namespace qv::store::sqlite

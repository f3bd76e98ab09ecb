/*
 * Keeps the event sources of extensions in SQLite, with every query bound to the tenant of the
 * store it was built on. Put configures a source and returns its revision, Claim takes the lease,
 * and Renew extends it while it still runs. RecordMessage and Close need both the lease owner and
 * the current revision, while RecordDropped and SetError need the revision alone. The conditions
 * are part of the statements themselves, so the number of rows changed tells whether the caller
 * still held its claim, without a separate read beforehand.
 */
#include "store/sqlite/sources.hpp"

#include <utility>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "store/errors.hpp"
#include "store/sqlite/deliveries.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/extensions.hpp"

namespace qv::store::sqlite {

namespace {

using Headers = std::map<std::string, std::string>;

// Turns a database row into the public record, emptying the row's texts as it goes, so the row
// must not be used afterwards. The headers are the one field that can fail, since they are stored
// as JSON text.
ExtensionSource sourceOf(db::ExtensionSource& row) {
    ExtensionSource s;
    s.ExtensionId = std::move(row.ExtensionID);
    s.Source = std::move(row.Source);
    s.Url = std::move(row.Url);
    try {
        s.Headers = base::json::Decode<Headers>(row.Headers);
    } catch (const base::Error&) {
        // The message names the source through s, because the row's own id and name have already
        // been moved out. The decoding error is wrapped inside, so the cause stays reachable.
        throw base::Errorf(
            "sqlite: las cabeceras guardadas de la fuente %q de %q no son un objeto JSON de textos: %w",
            s.Source, s.ExtensionId, std::current_exception());
    }
    s.Revision = row.Revision;
    s.LastEventId = std::move(row.LastEventID);
    s.LastMessageAt = row.LastMessageAt;
    s.Received = row.Received;
    s.Dropped = row.Dropped;
    s.LastError = std::move(row.LastError);
    s.LastErrorAt = row.LastErrorAt;
    s.ClosedReason = std::move(row.ClosedReason);
    s.LeaseOwner = std::move(row.LeaseOwner);
    s.LeaseUntil = row.LeaseUntil;
    s.CreatedAt = row.CreatedAt;
    s.UpdatedAt = row.UpdatedAt;
    return s;
}

}  // namespace

int64_t extensionSourceRepo::Put(const Context& ctx, std::string_view extensionId, std::string_view source,
                                 std::string_view url, const Headers& headers, int64_t at) {
    // No headers are stored as the text {}, which sourceOf decodes back to an empty map.
    std::string encoded = base::json::Marshal(headers);
    // withExtension stands in for withMapErr here because a source needs its extension: a put for
    // an unknown one ends in ErrNotFound.
    return withExtension([&] {
        // The same time is passed twice, for creation and for update. On a source that already
        // exists only the update time moves: puts at 100 and 300 leave it created at 100 and
        // updated at 300.
        return s_->q().PutExtensionSource(ctx, {s_->tenant(), std::string(extensionId), std::string(source),
                                                std::string(url), std::move(encoded), at, at});
    });
}

ExtensionSource extensionSourceRepo::Get(const Context& ctx, std::string_view extensionId,
                                         std::string_view source) {
    // Only the query runs under the error mapping. A failure to decode the headers happens
    // afterwards and keeps its own message.
    db::ExtensionSource row = withMapErr([&] {
        return s_->q().GetExtensionSource(ctx, {s_->tenant(), std::string(extensionId), std::string(source)});
    });
    return sourceOf(row);
}

std::vector<ExtensionSource> extensionSourceRepo::List(const Context& ctx) {
    std::vector<db::ExtensionSource> rows =
        withMapErr([&] { return s_->q().ListExtensionSources(ctx, s_->tenant()); });
    std::vector<ExtensionSource> out;
    out.reserve(rows.size());
    // One row with unreadable headers makes the whole listing throw; no partial list is returned.
    for (db::ExtensionSource& row : rows) out.push_back(sourceOf(row));
    return out;
}

int64_t extensionSourceRepo::Count(const Context& ctx) {
    return withMapErr([&] { return s_->q().CountExtensionSources(ctx, s_->tenant()); });
}

int64_t extensionSourceRepo::CountOf(const Context& ctx, std::string_view extensionId) {
    return withMapErr([&] {
        return s_->q().CountExtensionSourcesOf(ctx, {s_->tenant(), std::string(extensionId)});
    });
}

// Tells whether a row was there to delete, so a second call for the same source returns false
// instead of failing.
bool extensionSourceRepo::Delete(const Context& ctx, std::string_view extensionId, std::string_view source) {
    return withMapErr([&] {
               return s_->q().DeleteExtensionSource(
                   ctx, {s_->tenant(), std::string(extensionId), std::string(source)});
           }) > 0;
}

// Takes the lease if it is free or has ended by now, and reports whether it did. With a lease
// until 100, a claim by another owner at 99 fails; with one until 150, a claim at 150 succeeds. A
// missing source also gives false, not an error.
bool extensionSourceRepo::Claim(const Context& ctx, std::string_view extensionId, std::string_view source,
                                std::string_view owner, int64_t until, int64_t now) {
    // A free lease reads back with an empty owner, so a claim under that name could not be told
    // from no lease at all.
    if (owner.empty()) return false;
    return withMapErr([&] {
               return s_->q().ClaimExtensionSource(ctx, {std::string(owner), until, s_->tenant(),
                                                         std::string(extensionId), std::string(source), now});
           }) > 0;
}

// Extends a lease only while this owner holds it and it has not ended. A lease until 150 can be
// renewed at 99 but not at 150, after which the worker has to claim again.
bool extensionSourceRepo::Renew(const Context& ctx, std::string_view extensionId, std::string_view source,
                                std::string_view owner, int64_t until, int64_t now) {
    if (owner.empty()) return false;
    return withMapErr([&] {
               return s_->q().RenewExtensionSource(ctx, {until, s_->tenant(), std::string(extensionId),
                                                         std::string(source), std::string(owner), now});
           }) > 0;
}

// Gives the lease back only if this owner is the one named on it, so a late release from a former
// holder does not free the lease of its successor.
void extensionSourceRepo::Release(const Context& ctx, std::string_view extensionId, std::string_view source,
                                  std::string_view owner) {
    if (owner.empty()) return;
    withMapErr([&] {
        s_->q().ReleaseExtensionSource(
            ctx, {s_->tenant(), std::string(extensionId), std::string(source), std::string(owner)});
    });
}

void extensionSourceRepo::RecordMessage(const Context& ctx, std::string_view extensionId,
                                        std::string_view source, std::string_view owner, int64_t revision,
                                        std::string_view lastEventId, int64_t at) {
    // Refused before any query, with the same error a lost lease gives, so callers have one case
    // to handle.
    if (owner.empty()) throw base::Error(ErrStaleDelivery);
    // The statement returns the rows it changed, and requireHolder turns none into
    // ErrStaleDelivery. An old revision, another owner and a missing source all end there. The
    // resume point and the received counter change in one statement, so they cannot drift apart.
    requireHolder(withMapErr([&] {
        return s_->q().RecordExtensionSourceMessage(
            ctx, {std::string(lastEventId), at, s_->tenant(), std::string(extensionId), std::string(source),
                  std::string(owner), revision});
    }));
}

// Needs no lease, only the revision. The result is not looked at, so a count for an older revision
// is quietly ignored instead of raising an error.
void extensionSourceRepo::RecordDropped(const Context& ctx, std::string_view extensionId,
                                        std::string_view source, int64_t revision) {
    withMapErr([&] {
        s_->q().RecordExtensionSourceDropped(
            ctx, {s_->tenant(), std::string(extensionId), std::string(source), revision});
    });
}

// Notes a problem without closing the source or touching its lease. As with dropped messages, an
// outdated revision changes nothing and reports nothing.
void extensionSourceRepo::SetError(const Context& ctx, std::string_view extensionId, std::string_view source,
                                   int64_t revision, std::string_view message, int64_t at) {
    withMapErr([&] {
        s_->q().SetExtensionSourceError(ctx, {std::string(message), at, s_->tenant(),
                                              std::string(extensionId), std::string(source), revision});
    });
}

// Ends the source for good under this revision: stores the reason, records the message as the last
// error and frees the lease. A later Put clears the reason and the error. The caller must still be
// the holder, or ErrStaleDelivery is thrown and nothing changes.
void extensionSourceRepo::Close(const Context& ctx, std::string_view extensionId, std::string_view source,
                                std::string_view owner, int64_t revision, std::string_view reason,
                                std::string_view message, int64_t at) {
    if (owner.empty()) throw base::Error(ErrStaleDelivery);
    requireHolder(withMapErr([&] {
        return s_->q().CloseExtensionSource(
            ctx, {std::string(reason), std::string(message), at, s_->tenant(), std::string(extensionId),
                  std::string(source), std::string(owner), revision});
    }));
}

// Counts the events this extension's own sources have emitted after its delivery cursor. An
// extension without a cursor gets 0.
int64_t extensionSourceRepo::PendingEvents(const Context& ctx, std::string_view extensionId) {
    // The prefix ends with the colon after the id, so "acme" does not count
    // the events of "acme-2".
    std::string prefix = "source:" + std::string(extensionId) + ":";
    return withMapErr([&] {
        return s_->q().CountPendingSourceEvents(ctx,
                                                {std::string(extensionId), s_->tenant(), std::move(prefix)});
    });
}

}  // namespace qv::store::sqlite

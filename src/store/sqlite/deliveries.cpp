/*
 * Stores, for each extension of the tenant, how far its event delivery has come, its failures and
 * who holds the lease on it. A worker claims the lease, may renew it, reports progress or trouble
 * under the same owner name, and releases it at the end. Progress reports that change no row throw
 * ErrStaleDelivery, so a worker that lost its lease finds out at its next write. Creating and
 * resuming a delivery need no owner.
 */
#include "store/sqlite/deliveries.hpp"

#include <string>
#include <utility>

#include "store/errors.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/extensions.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace {

// Moves the text fields out of the row, so the row must not be read afterwards.
domain::ExtensionDelivery deliveryOf(db::ExtensionDelivery& row) {
    domain::ExtensionDelivery d;
    d.ExtensionId = std::move(row.ExtensionID);
    d.State = std::move(row.State);
    d.CursorSeq = row.CursorSeq;
    d.Failures = row.Failures;
    d.NextAttemptAt = row.NextAttemptAt;
    d.LastError = std::move(row.LastError);
    d.LastErrorAt = row.LastErrorAt;
    d.LostEvents = row.LostEvents;
    d.LeaseOwner = std::move(row.LeaseOwner);
    d.LeaseUntil = row.LeaseUntil;
    d.UpdatedAt = row.UpdatedAt;
    return d;
}

}  // namespace

// Turns a change count of 0 into ErrStaleDelivery. The updates it follows name both extension and
// owner, so a missing delivery row looks the same as a lost lease.
void requireHolder(int64_t rows) {
    if (rows == 0) throw base::Error(ErrStaleDelivery);
}

void extensionDeliveryRepo::Create(const Context& ctx, std::string_view extensionId, int64_t cursor,
                                   int64_t at) {
    withExtension([&] {
        s_->q().CreateExtensionDelivery(ctx, {s_->tenant(), std::string(extensionId), cursor, at});
    });
}

domain::ExtensionDelivery extensionDeliveryRepo::Get(const Context& ctx, std::string_view extensionId) {
    // The row needs a name of its own because deliveryOf takes a non-const reference, which can't
    // bind to a temporary.
    db::ExtensionDelivery row = withMapErr([&] {
        return s_->q().GetExtensionDelivery(ctx, {s_->tenant(), std::string(extensionId)});
    });
    return deliveryOf(row);
}

std::vector<domain::ExtensionDelivery> extensionDeliveryRepo::List(const Context& ctx) {
    std::vector<db::ExtensionDelivery> rows =
        withMapErr([&] { return s_->q().ListExtensionDeliveries(ctx, s_->tenant()); });
    std::vector<domain::ExtensionDelivery> out;
    out.reserve(rows.size());
    for (db::ExtensionDelivery& row : rows) out.push_back(deliveryOf(row));
    return out;
}

// The change count of a single statement decides who gets the lease, with no read beforehand that
// another worker could slip behind. Losing is an ordinary false, not an error. The time comes from
// the caller, as no clock is read here.
bool extensionDeliveryRepo::Claim(const Context& ctx, std::string_view extensionId, std::string_view owner,
                                  int64_t until, int64_t now) {
    if (owner.empty()) return false;
    return withMapErr([&] {
               return s_->q().ClaimExtensionLease(
                   ctx, {std::string(owner), until, s_->tenant(), std::string(extensionId), now});
           }) > 0;
}

// Returns false when no row changed, where Advance and Fail would throw. The values are positional
// and differ from Claim: the owner comes after the extension id here but first there.
bool extensionDeliveryRepo::Renew(const Context& ctx, std::string_view extensionId, std::string_view owner,
                                  int64_t until, int64_t now) {
    if (owner.empty()) return false;
    return withMapErr([&] {
               return s_->q().RenewExtensionLease(
                   ctx, {until, s_->tenant(), std::string(extensionId), std::string(owner), now});
           }) > 0;
}

// The change count is not looked at, so releasing a lease that is no longer held passes quietly.
void extensionDeliveryRepo::Release(const Context& ctx, std::string_view extensionId,
                                    std::string_view owner) {
    if (owner.empty()) return;
    withMapErr([&] {
        s_->q().ReleaseExtensionLease(ctx, {s_->tenant(), std::string(extensionId), std::string(owner)});
    });
}

void extensionDeliveryRepo::Advance(const Context& ctx, std::string_view extensionId, std::string_view owner,
                                    int64_t cursor, int64_t at) {
    // An empty owner can't hold a lease, so it gets the same error as a lost one without reaching
    // the database.
    if (owner.empty()) throw base::Error(ErrStaleDelivery);
    requireHolder(withMapErr([&] {
        return s_->q().AdvanceExtensionCursor(
            ctx, {cursor, at, s_->tenant(), std::string(extensionId), std::string(owner)});
    }));
}

void extensionDeliveryRepo::Fail(const Context& ctx, std::string_view extensionId, std::string_view owner,
                                 const domain::DeliveryFailure& f) {
    if (owner.empty()) throw base::Error(ErrStaleDelivery);
    // The dispatcher counts the failures; the store only derives the state.
    const std::string_view state = f.Failures >= domain::kDeliverySuspendFailures
                                       ? domain::ExtensionDeliverySuspended
                                       : domain::ExtensionDeliveryActive;
    // Cursor, failure count, next attempt and state go into one statement, so no reader sees a new
    // count beside an old state.
    requireHolder(withMapErr([&] {
        return s_->q().FailExtensionDelivery(
            ctx, {f.Cursor, f.Failures, f.NextAttemptAt, std::string(state), f.Error, f.At, s_->tenant(),
                  std::string(extensionId), std::string(owner)});
    }));
}

// Moves the cursor and the next attempt without passing a failure count, state or error, so
// waiting is not recorded as a failure.
void extensionDeliveryRepo::Postpone(const Context& ctx, std::string_view extensionId, std::string_view owner,
                                     int64_t cursor, int64_t nextAttemptAt, int64_t at) {
    if (owner.empty()) throw base::Error(ErrStaleDelivery);
    requireHolder(withMapErr([&] {
        return s_->q().PostponeExtensionDelivery(
            ctx, {cursor, nextAttemptAt, at, s_->tenant(), std::string(extensionId), std::string(owner)});
    }));
}

// The number of lost events and the new cursor are written together, so events can't be skipped
// without being recorded.
void extensionDeliveryRepo::MarkLost(const Context& ctx, std::string_view extensionId, std::string_view owner,
                                     int64_t lost, int64_t cursor, int64_t at) {
    if (owner.empty()) throw base::Error(ErrStaleDelivery);
    requireHolder(withMapErr([&] {
        return s_->q().MarkExtensionEventsLost(
            ctx, {lost, cursor, at, s_->tenant(), std::string(extensionId), std::string(owner)});
    }));
}

// Takes no owner, so it can be called without holding the lease. An unchanged row therefore goes
// to requireRow and is not reported as a stale delivery.
void extensionDeliveryRepo::Resume(const Context& ctx, std::string_view extensionId, int64_t cursor,
                                   int64_t at) {
    requireRow(withMapErr([&] {
        return s_->q().ResumeExtensionDelivery(ctx, {cursor, at, s_->tenant(), std::string(extensionId)});
    }));
}

}  // namespace qv::store::sqlite

/*
 * Binds the parameter structs to SQL over `extension_deliveries` and turns rows back into
 * ExtensionDelivery. A row is created once, then claimed, and its holder moves the cursor, records
 * failures or postpones until it releases the lease. These updates carry their conditions in the
 * WHERE clause, so check and write are one statement, and the caller learns from the row count
 * whether it took effect. Values are bound by position, so each argument list must follow its
 * statement's placeholders.
 */
#include "store/sqlite/db/deliveries.hpp"

#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// The columns not named take the schema's defaults: the row starts active, without failures and
// without a lease.
constexpr std::string_view kCreateExtensionDelivery =
    R"(INSERT INTO extension_deliveries (tenant_id, extension_id, cursor_seq, updated_at)
VALUES (?, ?, ?, ?))";

constexpr std::string_view kGetExtensionDelivery =
    R"(SELECT tenant_id, extension_id, cursor_seq, state, failures,
    next_attempt_at, last_error, last_error_at, lost_events, lease_owner, lease_until, updated_at
FROM extension_deliveries
WHERE tenant_id = ? AND extension_id = ?)";

// Same columns in the same order as the single read, because both go through
// scanExtensionDelivery.
constexpr std::string_view kListExtensionDeliveries = R"(SELECT tenant_id, extension_id, cursor_seq, state,
    failures, next_attempt_at, last_error, last_error_at, lost_events, lease_owner, lease_until, updated_at
FROM extension_deliveries
WHERE tenant_id = ?
ORDER BY extension_id)";

// The lease still holds at its own millisecond: another owner takes it only
// once lease_until is strictly before now.
constexpr std::string_view kClaimExtensionLease = R"(UPDATE extension_deliveries
SET lease_owner = ?1, lease_until = ?2
WHERE tenant_id = ?3
  AND extension_id = ?4
  AND (lease_owner = '' OR lease_until < ?5 OR lease_owner = ?1))";

// Stricter than a claim: once the time has passed, even the owner gets 0 rows and has to claim
// again. With lease_until 1000, a renewal at 1000 works and one at 1001 does not.
constexpr std::string_view kRenewExtensionLease = R"(UPDATE extension_deliveries
SET lease_until = ?1
WHERE tenant_id = ?2
  AND extension_id = ?3
  AND lease_owner = ?4
  AND lease_until >= ?5)";

// The empty owner is what a claim reads as free. Cursor, failures and next attempt stay, so the
// next owner finds the back-off as it was left.
constexpr std::string_view kReleaseExtensionLease = R"(UPDATE extension_deliveries
SET lease_owner = '', lease_until = 0
WHERE tenant_id = ? AND extension_id = ? AND lease_owner = ?)";

// An equal cursor is accepted so that a holder can clear the back-off without moving. The state is
// not touched: a suspended row stays suspended.
constexpr std::string_view kAdvanceExtensionCursor = R"(UPDATE extension_deliveries
SET cursor_seq = ?1, failures = 0, next_attempt_at = 0, updated_at = ?2
WHERE tenant_id = ?3
  AND extension_id = ?4
  AND lease_owner = ?5
  AND cursor_seq <= ?1)";

// The failure count is stored as given, not incremented, so the caller works out the new value. A
// cursor behind the stored one rejects the whole write, error text included.
constexpr std::string_view kFailExtensionDelivery = R"(UPDATE extension_deliveries
SET cursor_seq = ?1,
    failures = ?2,
    next_attempt_at = ?3,
    state = ?4,
    last_error = ?5,
    last_error_at = ?6,
    updated_at = ?6
WHERE tenant_id = ?7
  AND extension_id = ?8
  AND lease_owner = ?9
  AND cursor_seq <= ?1)";

// No failure: the state and the last error stay. The failures in a row
// stay too, unless the cursor moves forward, which is progress.
constexpr std::string_view kPostponeExtensionDelivery = R"(UPDATE extension_deliveries
SET failures = CASE WHEN cursor_seq < ?1 THEN 0 ELSE failures END,
    cursor_seq = ?1,
    next_attempt_at = ?2,
    updated_at = ?3
WHERE tenant_id = ?4
  AND extension_id = ?5
  AND lease_owner = ?6
  AND cursor_seq <= ?1)";

// Strictly forward: a jump that does not move the cursor lost nothing.
constexpr std::string_view kMarkExtensionEventsLost = R"(UPDATE extension_deliveries
SET lost_events = lost_events + ?1, cursor_seq = ?2, updated_at = ?3
WHERE tenant_id = ?4
  AND extension_id = ?5
  AND lease_owner = ?6
  AND cursor_seq < ?2)";

// With neither an owner nor a cursor condition, this is the one update here that can move the
// cursor back. The last error, the count of lost events and the lease are kept.
constexpr std::string_view kResumeExtensionDelivery = R"(UPDATE extension_deliveries
SET cursor_seq = ?, state = 'active', failures = 0, next_attempt_at = 0, updated_at = ?
WHERE tenant_id = ? AND extension_id = ?)";

ExtensionDelivery scanExtensionDelivery(const Row& row) {
    ExtensionDelivery d;
    // Filled by position: a new column must be added to both SELECT lists and here at the same
    // place. Many neighbours are integers, so a swapped pair could go unnoticed.
    row.Scan(d.TenantID, d.ExtensionID, d.CursorSeq, d.State, d.Failures, d.NextAttemptAt, d.LastError,
             d.LastErrorAt, d.LostEvents, d.LeaseOwner, d.LeaseUntil, d.UpdatedAt);
    return d;
}

}  // namespace

void DeliveriesQueries::CreateExtensionDelivery(const Context& ctx,
                                                const CreateExtensionDeliveryParams& arg) const {
    // Fails with ErrConflict when the pair already has a row, and with ErrForeignKeyViolation when
    // the extension is not installed.
    exec(*db_, ctx, kCreateExtensionDelivery, {arg.TenantID, arg.ExtensionID, arg.CursorSeq, arg.UpdatedAt});
}

ExtensionDelivery DeliveriesQueries::GetExtensionDelivery(const Context& ctx,
                                                          const GetExtensionDeliveryParams& arg) const {
    // No matching row is an error, ErrNotFound, not an empty result.
    return queryOne<ExtensionDelivery>(*db_, ctx, kGetExtensionDelivery, {arg.TenantID, arg.ExtensionID},
                                       scanExtensionDelivery);
}

std::vector<ExtensionDelivery> DeliveriesQueries::ListExtensionDeliveries(const Context& ctx,
                                                                          std::string_view tenantID) const {
    return queryMany<ExtensionDelivery>(*db_, ctx, kListExtensionDeliveries, {tenantID},
                                        scanExtensionDelivery);
}

int64_t DeliveriesQueries::ClaimExtensionLease(const Context& ctx,
                                               const ClaimExtensionLeaseParams& arg) const {
    // ?1 is both the new owner and the one compared, hence five values for six uses. Neither state
    // nor next_attempt_at is looked at, so a suspended or waiting row can be claimed too.
    return execRows(*db_, ctx, kClaimExtensionLease,
                    {arg.LeaseOwner, arg.LeaseUntil, arg.TenantID, arg.ExtensionID, arg.Now});
}

int64_t DeliveriesQueries::RenewExtensionLease(const Context& ctx,
                                               const RenewExtensionLeaseParams& arg) const {
    return execRows(*db_, ctx, kRenewExtensionLease,
                    {arg.LeaseUntil, arg.TenantID, arg.ExtensionID, arg.LeaseOwner, arg.Now});
}

int64_t DeliveriesQueries::ReleaseExtensionLease(const Context& ctx,
                                                 const ReleaseExtensionLeaseParams& arg) const {
    return execRows(*db_, ctx, kReleaseExtensionLease, {arg.TenantID, arg.ExtensionID, arg.LeaseOwner});
}

int64_t DeliveriesQueries::AdvanceExtensionCursor(const Context& ctx,
                                                  const AdvanceExtensionCursorParams& arg) const {
    return execRows(*db_, ctx, kAdvanceExtensionCursor,
                    {arg.CursorSeq, arg.UpdatedAt, arg.TenantID, arg.ExtensionID, arg.LeaseOwner});
}

int64_t DeliveriesQueries::FailExtensionDelivery(const Context& ctx,
                                                 const FailExtensionDeliveryParams& arg) const {
    // At is bound once, as ?6, and fills both last_error_at and updated_at.
    return execRows(*db_, ctx, kFailExtensionDelivery,
                    {arg.CursorSeq, arg.Failures, arg.NextAttemptAt, arg.State, arg.LastError, arg.At,
                     arg.TenantID, arg.ExtensionID, arg.LeaseOwner});
}

int64_t DeliveriesQueries::PostponeExtensionDelivery(const Context& ctx,
                                                     const PostponeExtensionDeliveryParams& arg) const {
    // SQLite evaluates the right-hand sides before assigning, so the CASE compares with the old
    // cursor. From cursor 5 with 3 failures, postponing at 5 keeps the 3, and postponing at 7
    // stores 0.
    return execRows(
        *db_, ctx, kPostponeExtensionDelivery,
        {arg.CursorSeq, arg.NextAttemptAt, arg.UpdatedAt, arg.TenantID, arg.ExtensionID, arg.LeaseOwner});
}

int64_t DeliveriesQueries::MarkExtensionEventsLost(const Context& ctx,
                                                   const MarkExtensionEventsLostParams& arg) const {
    // LostEvents is added to the stored total. Repeating the same jump matches no row, so the same
    // loss is not counted twice.
    return execRows(
        *db_, ctx, kMarkExtensionEventsLost,
        {arg.LostEvents, arg.CursorSeq, arg.UpdatedAt, arg.TenantID, arg.ExtensionID, arg.LeaseOwner});
}

int64_t DeliveriesQueries::ResumeExtensionDelivery(const Context& ctx,
                                                   const ResumeExtensionDeliveryParams& arg) const {
    return execRows(*db_, ctx, kResumeExtensionDelivery,
                    {arg.CursorSeq, arg.UpdatedAt, arg.TenantID, arg.ExtensionID});
}

}  // namespace qv::store::sqlite::db

#pragma once

// Statements over the extensions' delivery cursors into the event outbox.
// Each row is leased to one dispatcher at a time; a lease holds up to and
// including the millisecond `lease_until`. Every write of the holder repeats
// its owner, so a holder that lost the row changes nothing and reads 0 rows.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A row of `extension_deliveries`.
struct ExtensionDelivery {
    std::string TenantID;
    std::string ExtensionID;
    int64_t CursorSeq = 0;
    std::string State;
    int64_t Failures = 0;
    int64_t NextAttemptAt = 0;
    std::string LastError;
    int64_t LastErrorAt = 0;
    int64_t LostEvents = 0;
    // Empty when nobody holds the lease.
    std::string LeaseOwner;
    int64_t LeaseUntil = 0;
    int64_t UpdatedAt = 0;
    bool operator==(const ExtensionDelivery&) const = default;
};

struct CreateExtensionDeliveryParams {
    std::string TenantID;
    std::string ExtensionID;
    int64_t CursorSeq = 0;
    int64_t UpdatedAt = 0;
};

struct GetExtensionDeliveryParams {
    std::string TenantID;
    std::string ExtensionID;
};

struct ClaimExtensionLeaseParams {
    std::string LeaseOwner;
    int64_t LeaseUntil = 0;
    std::string TenantID;
    std::string ExtensionID;
    int64_t Now = 0;
};

struct RenewExtensionLeaseParams {
    int64_t LeaseUntil = 0;
    std::string TenantID;
    std::string ExtensionID;
    std::string LeaseOwner;
    int64_t Now = 0;
};

struct ReleaseExtensionLeaseParams {
    std::string TenantID;
    std::string ExtensionID;
    std::string LeaseOwner;
};

struct AdvanceExtensionCursorParams {
    int64_t CursorSeq = 0;
    int64_t UpdatedAt = 0;
    std::string TenantID;
    std::string ExtensionID;
    std::string LeaseOwner;
};

struct FailExtensionDeliveryParams {
    int64_t CursorSeq = 0;
    int64_t Failures = 0;
    int64_t NextAttemptAt = 0;
    std::string State;
    std::string LastError;
    // Stored as the time of the error and of the row's change.
    int64_t At = 0;
    std::string TenantID;
    std::string ExtensionID;
    std::string LeaseOwner;
};

struct PostponeExtensionDeliveryParams {
    int64_t CursorSeq = 0;
    int64_t NextAttemptAt = 0;
    int64_t UpdatedAt = 0;
    std::string TenantID;
    std::string ExtensionID;
    std::string LeaseOwner;
};

struct MarkExtensionEventsLostParams {
    int64_t LostEvents = 0;
    int64_t CursorSeq = 0;
    int64_t UpdatedAt = 0;
    std::string TenantID;
    std::string ExtensionID;
    std::string LeaseOwner;
};

struct ResumeExtensionDeliveryParams {
    int64_t CursorSeq = 0;
    int64_t UpdatedAt = 0;
    std::string TenantID;
    std::string ExtensionID;
};

class DeliveriesQueries {
public:
    explicit DeliveriesQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    void CreateExtensionDelivery(const Context& ctx, const CreateExtensionDeliveryParams& arg) const;
    ExtensionDelivery GetExtensionDelivery(const Context& ctx, const GetExtensionDeliveryParams& arg) const;
    std::vector<ExtensionDelivery> ListExtensionDeliveries(const Context& ctx,
                                                           std::string_view tenantID) const;

    // Takes the lease when it is free, lapsed (its time strictly before now)
    // or already the caller's; 1 when taken.
    int64_t ClaimExtensionLease(const Context& ctx, const ClaimExtensionLeaseParams& arg) const;
    // Extends the caller's lease while its time is now or later.
    int64_t RenewExtensionLease(const Context& ctx, const RenewExtensionLeaseParams& arg) const;
    int64_t ReleaseExtensionLease(const Context& ctx, const ReleaseExtensionLeaseParams& arg) const;

    // The holder's writes. They check the owner, not the lease time: a lapsed
    // holder writes on until another owner claims the row.
    // Moves the cursor to the same place or forward and clears the back-off.
    int64_t AdvanceExtensionCursor(const Context& ctx, const AdvanceExtensionCursorParams& arg) const;
    // Records a failure together with the progress made before it.
    int64_t FailExtensionDelivery(const Context& ctx, const FailExtensionDeliveryParams& arg) const;
    // Sets the next attempt's time, with the progress made before it, and
    // records no failure.
    int64_t PostponeExtensionDelivery(const Context& ctx, const PostponeExtensionDeliveryParams& arg) const;
    // Jumps the cursor strictly forward over purged events, counting them.
    int64_t MarkExtensionEventsLost(const Context& ctx, const MarkExtensionEventsLostParams& arg) const;

    // The administrator's restart: any cursor, also backwards, whoever holds
    // the lease.
    int64_t ResumeExtensionDelivery(const Context& ctx, const ResumeExtensionDeliveryParams& arg) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db

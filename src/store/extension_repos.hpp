#pragma once

// Repositories of what the main database knows about installed extensions:
// the registry with permissions, the global switch, the delivery cursor of
// each extension over the event outbox, the audit, error and action logs, and
// the outbound event sources. Package bytes live in the extension store.
//
// Deleting an extension's registry row takes its permissions, delivery
// cursor, event sources and role assignments with it; its logs stay.
//
// Leases: a delivery cursor and an event source are each worked by one owner
// at a time. Changes are accepted only from the owner holding the lease (and,
// for sources, only under the revision it started with); anything else throws
// ErrStaleDelivery, telling the caller that another worker or a newer
// configuration took over. A delivery lease whose end equals now still holds;
// a source lease whose end equals now has ended.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/extension_registry.hpp"
#include "domain/extension_runtime.hpp"

namespace qv::store {

// An extension to register.
struct ExtensionRecord {
    std::string Id;
    std::string Name;
    std::string Version;
    std::string Description;
    int64_t Sdk = 0;
    std::string Manifest;  // JSON text
    std::string PackageSha256;
    bool Enabled = false;
    int64_t InstalledAt = 0;
    int64_t UpdatedAt = 0;
    std::string InstalledById;
    std::string InstalledByName;
    std::vector<domain::ExtensionPermission> Permissions;
    bool ReviewPending = false;
};

// What an update of an installed extension replaces.
struct ExtensionUpdate {
    std::string Name;
    std::string Version;
    std::string Description;
    int64_t Sdk = 0;
    std::string Manifest;  // JSON text
    std::string PackageSha256;
    int64_t UpdatedAt = 0;
};

// The error entries an extension keeps: each new one drops the oldest past these.
inline constexpr int64_t kExtensionErrorEntries = 200;
// The longest detail an entry keeps: a longer one is cut to end in "..." at this length.
inline constexpr size_t kExtensionLogDetailBytes = 2048;

// An audit or error entry.
struct ExtensionLogRecord {
    std::string ExtensionId;
    std::string Kind;
    int64_t At = 0;
    std::string ActorId;    // empty for none
    std::string ActorName;  // empty for none
    std::string What;
    std::string Detail;
};

// The length of the days the action log counts by, in milliseconds.
inline constexpr int64_t kActionLogDayMs = 86'400'000;

// The UTC day, counted from the Unix epoch, of a time in Unix milliseconds.
constexpr int64_t ActionLogDay(int64_t at) {
    return at >= 0 ? at / kActionLogDayMs : (at - kActionLogDayMs + 1) / kActionLogDayMs;
}

// One call of an action by an extension.
struct ExtensionActionRecord {
    std::string ExtensionId;
    std::string Action;
    int64_t At = 0;
    bool Ok = false;
    std::string Code;     // required when Ok is false
    std::string EventId;  // event being handled; empty for none
    std::string IdemKey;  // empty for none; unique per extension
    std::string ReqHash;
    std::string Response;  // JSON kept for replay; empty without a key
    std::string Summary;   // JSON; may be empty
    int64_t DurationMs = 0;
    int64_t Calls = 1;  // how many calls the record stands for
    // Counted only: the record's event and summary are dropped and its calls
    // count into the extension's newest row of the same UTC day without key,
    // event or summary, of the same action, result and code, or into a new
    // such row. Never with a key or an answer.
    bool CountOnly = false;
};

// The part of an action-log row that is not its texts (its id, numbers and
// index entries), in bytes as ActionRecordBytes counts it.
inline constexpr int64_t kActionRowBytes = 128;

// What the row of a record takes, in bytes: its texts and the fixed part.
inline int64_t ActionRecordBytes(const ExtensionActionRecord& r) {
    return kActionRowBytes +
           static_cast<int64_t>(r.Action.size() + r.Code.size() + r.EventId.size() + r.IdemKey.size() +
                                r.ReqHash.size() + r.Response.size() + r.Summary.size());
}

// What an extension's action-log rows take, in bytes: those that keep a
// key (and cannot be only counted) apart from the others.
struct ActionLogBytes {
    int64_t Keyed = 0;
    int64_t Other = 0;
};

// An outbound event source as stored.
struct ExtensionSource {
    std::string ExtensionId;
    std::string Source;
    std::string Url;
    std::map<std::string, std::string> Headers;
    int64_t Revision = 0;     // 1 when first stored, one more at each Put
    std::string LastEventId;  // to resume; empty for none
    int64_t LastMessageAt = 0;
    int64_t Received = 0;
    int64_t Dropped = 0;
    std::string LastError;
    int64_t LastErrorAt = 0;
    std::string ClosedReason;  // empty while it is meant to run
    std::string LeaseOwner;    // empty for none
    int64_t LeaseUntil = 0;
    int64_t CreatedAt = 0;
    int64_t UpdatedAt = 0;
};

// The registry of installed extensions.
class ExtensionRepo {
public:
    virtual ~ExtensionRepo() = default;

    // ErrNotFound for an extension not registered; ErrConflict for a
    // permission of that kind and name already there.
    virtual void AddPermission(const Context& ctx, std::string_view extensionId,
                               const domain::ExtensionPermission& permission) = 0;
    // Registers the extension with its permissions, atomic by itself.
    // ErrConflict for a registered id.
    virtual void Create(const Context& ctx, const ExtensionRecord& extension) = 0;
    // ErrNotFound.
    virtual void Delete(const Context& ctx, std::string_view id) = 0;
    // With permissions by kind, then name. ErrNotFound.
    virtual domain::Extension Get(const Context& ctx, std::string_view id) = 0;
    // By name, then id.
    virtual std::vector<domain::Extension> List(const Context& ctx) = 0;
    // ErrNotFound.
    virtual void RemovePermission(const Context& ctx, std::string_view extensionId, std::string_view kind,
                                  std::string_view name) = 0;
    // Also stamps the update time. ErrNotFound.
    virtual void SetEnabled(const Context& ctx, std::string_view id, bool enabled, int64_t at) = 0;
    // Grants or refuses the permission and clears its pending mark. ErrNotFound.
    virtual void SetPermission(const Context& ctx, std::string_view extensionId, std::string_view kind,
                               std::string_view name, bool granted) = 0;
    // ErrNotFound.
    virtual void SetReviewPending(const Context& ctx, std::string_view id, bool pending) = 0;
    // Enabled state, installer and permissions stay. ErrNotFound.
    virtual void Update(const Context& ctx, std::string_view id, const ExtensionUpdate& update) = 0;
};

// The global on/off switch of extensions.
class ExtensionSwitchRepo {
public:
    virtual ~ExtensionSwitchRepo() = default;

    // A switch never set reads as on, with time 0 and empty names.
    virtual domain::ExtensionSwitch Get(const Context& ctx) = 0;
    // Returns false, writing nothing, when the switch already has that value.
    virtual bool Set(const Context& ctx, bool enabled, int64_t at, std::string_view byId,
                     std::string_view byName) = 0;
};

// One delivery cursor per extension over the event outbox's sequence numbers.
class ExtensionDeliveryRepo {
public:
    virtual ~ExtensionDeliveryRepo() = default;

    // By the lease owner only: moves the cursor forward (never back), clears
    // the failures and the next attempt time. ErrStaleDelivery otherwise.
    virtual void Advance(const Context& ctx, std::string_view extensionId, std::string_view owner,
                         int64_t cursor, int64_t at) = 0;
    // Takes the lease until `until` when it is free, expired (its end before
    // now) or already this owner's; false otherwise or without a cursor.
    virtual bool Claim(const Context& ctx, std::string_view extensionId, std::string_view owner,
                       int64_t until, int64_t now) = 0;
    // Creates the cursor, state "active". ErrNotFound for an extension not
    // registered; ErrConflict for an existing cursor.
    virtual void Create(const Context& ctx, std::string_view extensionId, int64_t cursor, int64_t at) = 0;
    // By the lease owner only, never moving the cursor back: stores the
    // failure; suspended from the eighth consecutive failure on, else active.
    // ErrStaleDelivery otherwise.
    virtual void Fail(const Context& ctx, std::string_view extensionId, std::string_view owner,
                      const domain::DeliveryFailure& failure) = 0;
    // ErrNotFound when the extension has no cursor.
    virtual domain::ExtensionDelivery Get(const Context& ctx, std::string_view extensionId) = 0;
    // By extension id.
    virtual std::vector<domain::ExtensionDelivery> List(const Context& ctx) = 0;
    // By the lease owner only, and only forward: counts `lost` events purged
    // before delivery and moves the cursor to `cursor`. ErrStaleDelivery otherwise.
    virtual void MarkLost(const Context& ctx, std::string_view extensionId, std::string_view owner,
                          int64_t lost, int64_t cursor, int64_t at) = 0;
    // By the lease owner only, never moving the cursor back: no attempt
    // before `nextAttemptAt`. No failure is recorded: the state and the last
    // error stay, and so do the failures in a row unless the cursor moves
    // forward. ErrStaleDelivery otherwise.
    virtual void Postpone(const Context& ctx, std::string_view extensionId, std::string_view owner,
                          int64_t cursor, int64_t nextAttemptAt, int64_t at) = 0;
    // Gives the lease up if this owner holds it; nothing otherwise.
    virtual void Release(const Context& ctx, std::string_view extensionId, std::string_view owner) = 0;
    // Extends this owner's lease while it has not run out (end at or after now).
    virtual bool Renew(const Context& ctx, std::string_view extensionId, std::string_view owner,
                       int64_t until, int64_t now) = 0;
    // Sets the cursor, makes it active and clears failures, whoever holds the
    // lease. ErrNotFound when the extension has no cursor.
    virtual void Resume(const Context& ctx, std::string_view extensionId, int64_t cursor, int64_t at) = 0;
};

// The audit and error log, and the action log with its idempotency keys.
class ExtensionLogRepo {
public:
    virtual ~ExtensionLogRepo() = default;

    // The logged call with that key, with request hash and kept response. ErrNotFound.
    virtual domain::ExtensionActionEntry ActionByKey(const Context& ctx, std::string_view extensionId,
                                                     std::string_view key) = 0;
    // Newest first (time, then id); none for a limit of 0 or less.
    virtual std::vector<domain::ExtensionActionEntry> Actions(const Context& ctx,
                                                              std::string_view extensionId,
                                                              int64_t limit) = 0;
    // The detail is cut to kExtensionLogDetailBytes; after an error entry the
    // extension's oldest error entries past kExtensionErrorEntries go, so that
    // what an extension's failures write stays bounded.
    virtual void Append(const Context& ctx, const ExtensionLogRecord& entry) = 0;
    // ErrConflict for a key already logged for the extension (a racing caller
    // then finds it with ActionByKey). A record without a key or answer that repeats
    // the extension's newest row (same action, result, code, event and
    // summary, without key, on the same UTC day) counts into that row, which
    // takes the record's time and duration. Returns the bytes a new row takes
    // (ActionRecordBytes of the row stored); 0 when the record counted into a row.
    virtual int64_t AppendAction(const Context& ctx, const ExtensionActionRecord& action) = 0;
    // What the extension's rows from `since` on take, in bytes, each as
    // ActionRecordBytes counts it.
    virtual ActionLogBytes ActionBytesSince(const Context& ctx, std::string_view extensionId,
                                            int64_t since) = 0;
    // Forgets the extension's keys and kept responses; returns how many.
    virtual int64_t ClearIdempotency(const Context& ctx, std::string_view extensionId) = 0;
    // Newest first; kind "audit", "error" or empty for both; none for a limit
    // of 0 or less.
    virtual std::vector<domain::ExtensionLogEntry> Entries(const Context& ctx, std::string_view extensionId,
                                                           std::string_view kind, int64_t limit) = 0;
    // Deletes the calls made before `at`; returns how many.
    virtual int64_t PurgeActionsBefore(const Context& ctx, int64_t at) = 0;
    // Deletes the "error" entries made before `before`; returns how many.
    virtual int64_t PurgeErrors(const Context& ctx, int64_t before) = 0;
    // Deletes the extension's "error" entries but the newest `keep` (negative
    // counts as 0); returns how many.
    virtual int64_t TrimErrors(const Context& ctx, std::string_view extensionId, int64_t keep) = 0;
};

// Outbound event sources opened by extensions.
class ExtensionSourceRepo {
public:
    virtual ~ExtensionSourceRepo() = default;

    // Takes the lease until `until` when it is free, ended (its end at or
    // before now) or already this owner's.
    virtual bool Claim(const Context& ctx, std::string_view extensionId, std::string_view source,
                       std::string_view owner, int64_t until, int64_t now) = 0;
    // By the lease owner under the current revision only: records why it
    // closed, the message as last error, and frees the lease. ErrStaleDelivery otherwise.
    virtual void Close(const Context& ctx, std::string_view extensionId, std::string_view source,
                       std::string_view owner, int64_t revision, std::string_view reason,
                       std::string_view message, int64_t at) = 0;
    virtual int64_t Count(const Context& ctx) = 0;
    virtual int64_t CountOf(const Context& ctx, std::string_view extensionId) = 0;
    // Returns whether it existed.
    virtual bool Delete(const Context& ctx, std::string_view extensionId, std::string_view source) = 0;
    // ErrNotFound.
    virtual ExtensionSource Get(const Context& ctx, std::string_view extensionId,
                                std::string_view source) = 0;
    // By extension id, then source name.
    virtual std::vector<ExtensionSource> List(const Context& ctx) = 0;
    // Messages of the extension's own sources stored past its delivery cursor;
    // 0 without a cursor.
    virtual int64_t PendingEvents(const Context& ctx, std::string_view extensionId) = 0;
    // Creates the source at revision 1, or reconfigures it under the next
    // revision (reopened, errors cleared, last event id kept only for the same
    // url). Returns the new revision. ErrNotFound for an extension not registered.
    virtual int64_t Put(const Context& ctx, std::string_view extensionId, std::string_view source,
                        std::string_view url, const std::map<std::string, std::string>& headers,
                        int64_t at) = 0;
    // Counts a dropped message under the current revision; nothing otherwise.
    virtual void RecordDropped(const Context& ctx, std::string_view extensionId, std::string_view source,
                               int64_t revision) = 0;
    // By the lease owner under the current revision only: stores the message's
    // id and time and counts it. ErrStaleDelivery otherwise.
    virtual void RecordMessage(const Context& ctx, std::string_view extensionId, std::string_view source,
                               std::string_view owner, int64_t revision, std::string_view lastEventId,
                               int64_t at) = 0;
    // Frees the lease if this owner holds it; nothing otherwise.
    virtual void Release(const Context& ctx, std::string_view extensionId, std::string_view source,
                         std::string_view owner) = 0;
    // Extends this owner's lease while it has not ended (end after now).
    virtual bool Renew(const Context& ctx, std::string_view extensionId, std::string_view source,
                       std::string_view owner, int64_t until, int64_t now) = 0;
    // Records the last error under the current revision; nothing otherwise.
    virtual void SetError(const Context& ctx, std::string_view extensionId, std::string_view source,
                          int64_t revision, std::string_view message, int64_t at) = 0;
};

}  // namespace qv::store

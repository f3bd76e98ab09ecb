#pragma once

// The running side of extensions: event delivery state and failures, the
// extension log and action log as the administration reads them, the state
// of event sources, and the request and answer of events.emit.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace qv::domain {

// Values of `ExtensionDeliveryState`.
inline constexpr std::string_view ExtensionDeliveryActive = "active";
inline constexpr std::string_view ExtensionDeliverySuspended = "suspended";

// From this many consecutive failures on, a delivery is stored suspended.
inline constexpr int64_t kDeliverySuspendFailures = 8;

struct ExtensionDelivery {
    std::string ExtensionId;
    std::string State;
    // Sequence number of the last event handed over.
    int64_t CursorSeq = 0;
    int64_t Failures = 0;
    // 0: at once.
    int64_t NextAttemptAt = 0;
    // Kept after recovery.
    std::string LastError;
    int64_t LastErrorAt = 0;
    // Events purged from the log before this extension received them.
    int64_t LostEvents = 0;
    // Dispatcher holding the delivery lease; empty when free.
    std::string LeaseOwner;
    int64_t LeaseUntil = 0;
    int64_t UpdatedAt = 0;

    bool operator==(const ExtensionDelivery&) const = default;
};
QV_JSON_FIELDS(ExtensionDelivery, (ExtensionId, "extensionId"), (State, "state"), (CursorSeq, "cursorSeq"),
               (Failures, "failures"), (NextAttemptAt, "nextAttemptAt"), (LastError, "lastError"),
               (LastErrorAt, "lastErrorAt"), (LostEvents, "lostEvents"), (UpdatedAt, "updatedAt"))

struct DeliveryFailure {
    // The last event handed over before the failing one.
    int64_t Cursor = 0;
    int64_t Failures = 0;
    int64_t NextAttemptAt = 0;
    std::string Error;
    int64_t At = 0;

    bool operator==(const DeliveryFailure&) const = default;
};
QV_JSON_FIELDS(DeliveryFailure, (Cursor, "cursor"), (Failures, "failures"), (NextAttemptAt, "nextAttemptAt"),
               (Error, "error"), (At, "at"))

// Values of `ExtensionLogKind`.
inline constexpr std::string_view ExtensionLogAudit = "audit";
inline constexpr std::string_view ExtensionLogError = "error";

struct ExtensionLogEntry {
    std::string Id;
    std::string ExtensionId;
    std::string Kind;
    int64_t At = 0;
    // Empty when the system acted.
    std::string ActorId;
    std::string ActorName;
    std::string What;
    std::string Detail;

    bool operator==(const ExtensionLogEntry&) const = default;
};
QV_JSON_FIELDS(ExtensionLogEntry, (Id, "id"), (ExtensionId, "extensionId"), (Kind, "kind"), (At, "at"),
               (ActorId, "actorId"), (ActorName, "actorName"), (What, "what"), (Detail, "detail"))

struct ExtensionActionEntry {
    std::string Id;
    std::string ExtensionId;
    std::string Action;
    int64_t At = 0;
    bool Ok = false;
    std::string Code;
    std::string EventId;
    std::string IdemKey;
    // Compared when the same key comes back; never shown.
    std::string ReqHash;
    // Repeated to a call that comes back with the same key and request; never shown.
    base::json::Raw Response;
    // An ActionSummary; empty: null.
    base::json::Raw Summary;
    int64_t DurationMs = 0;
    // How many calls the entry stands for: repeated calls, and calls past the
    // extension's daily budget, count into one entry (At is the latest).
    int64_t Calls = 1;

    bool operator==(const ExtensionActionEntry&) const = default;
};
QV_JSON_FIELDS(ExtensionActionEntry, (Id, "id"), (ExtensionId, "extensionId"), (Action, "action"), (At, "at"),
               (Ok, "ok"), (Code, "code"), (EventId, "eventId"), (IdemKey, "idemKey"), (Summary, "summary"),
               (DurationMs, "durationMs"), (Calls, "calls"))

// Page size of the log and action lists: 100 when none (0 or less) is asked, at most 500.
inline constexpr int64_t kExtensionLogDefaultLimit = 100;
inline constexpr int64_t kExtensionLogMaxLimit = 500;
int64_t ExtensionLogLimit(int64_t requested);

// An empty kind (all), "audit" or "error"; throws "invalid-request" otherwise.
void ValidateExtensionLogKind(std::string_view kind);

struct ExtensionSourceView {
    std::string Source;
    std::string Function;
    // Without the port; empty while not configured.
    std::string Host;
    bool Configured = false;
    bool Granted = false;
    // "connecting", "open", "reconnecting" or "closed".
    std::string State;
    std::string ClosedReason;
    std::string LastEventId;
    int64_t LastMessageAt = 0;
    std::string LastError;
    int64_t LastErrorAt = 0;
    int64_t Received = 0;
    int64_t Dropped = 0;

    bool operator==(const ExtensionSourceView&) const = default;
};
QV_JSON_FIELDS(ExtensionSourceView, (Source, "source"), (Function, "function"), (Host, "host"),
               (Configured, "configured"), (Granted, "granted"), (State, "state"),
               (ClosedReason, "closedReason"), (LastEventId, "lastEventId"), (LastMessageAt, "lastMessageAt"),
               (LastError, "lastError"), (LastErrorAt, "lastErrorAt"), (Received, "received"),
               (Dropped, "dropped"))

// Values of `EmitEventRequest::Level`.
inline constexpr std::string_view EmitLevelUI = "ui";
inline constexpr std::string_view EmitLevelInternal = "internal";

struct EmitEventRequest {
    std::string Name;
    std::string Level;
    // Null when absent.
    base::json::Value Data;
    // "internal" only.
    std::string IdempotencyKey;
    // "ui" only: exactly one of Users and All.
    std::vector<std::string> Users;
    bool All = false;

    bool operator==(const EmitEventRequest&) const = default;
};
QV_JSON_FIELDS(EmitEventRequest, (Name, "name"), (Level, "level"), (Data, "data"),
               (IdempotencyKey, "idempotencyKey", OmitEmpty), (Users, "users", OmitEmpty),
               (All, "all", OmitEmpty))

struct EmitEventResponse {
    bool Ok = false;
    std::string Id;

    bool operator==(const EmitEventResponse&) const = default;
};
QV_JSON_FIELDS(EmitEventResponse, (Ok, "ok"), (Id, "id"))

}  // namespace qv::domain

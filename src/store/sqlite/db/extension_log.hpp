#pragma once

// Statements over the two logs of extensions: the action log (one row per
// action call, keeping the idempotency key and the answer of a keyed write
// so a repeated call is answered from it) and the audit and error log. Both
// outlive the extension's uninstallation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A row of `extension_action_log`.
struct ExtensionActionLog {
    std::string ID;
    std::string TenantID;
    std::string ExtensionID;
    std::string Action;
    int64_t At = 0;
    bool Ok = false;
    std::string Code;
    std::string EventID;
    // Absent when the call had no key, or once the keys were cleared.
    NullString IdemKey;
    std::string ReqHash;
    // JSON text or empty.
    std::string Response;
    // JSON text or empty.
    std::string Summary;
    int64_t DurationMs = 0;
    // How many calls the row stands for.
    int64_t Calls = 1;
    bool operator==(const ExtensionActionLog&) const = default;
};

// A row of `extension_log`.
struct ExtensionLog {
    std::string ID;
    std::string TenantID;
    std::string ExtensionID;
    // "audit" or "error".
    std::string Kind;
    int64_t At = 0;
    std::string ActorID;
    std::string ActorName;
    std::string What;
    std::string Detail;
    bool operator==(const ExtensionLog&) const = default;
};

using InsertExtensionActionLogParams = ExtensionActionLog;

struct GetExtensionActionByKeyParams {
    std::string TenantID;
    std::string ExtensionID;
    // An absent key matches nothing.
    NullString IdemKey;
};

struct ListExtensionActionLogParams {
    std::string TenantID;
    std::string ExtensionID;
    // Must be above 0: SQLite reads a negative limit as none.
    int64_t RowLimit = 0;
};

struct AddExtensionActionCallsParams {
    std::string TenantID;
    std::string ID;
    int64_t Calls = 0;
    // The row's time becomes this one when it is later.
    int64_t At = 0;
    int64_t DurationMs = 0;
};

struct FindExtensionActionTallyParams {
    std::string TenantID;
    std::string ExtensionID;
    // The rows from this time on, before `Until`.
    int64_t Since = 0;
    int64_t Until = 0;
    std::string Action;
    bool Ok = false;
    std::string Code;
};

struct ExtensionActionBytesSinceParams {
    std::string TenantID;
    std::string ExtensionID;
    int64_t Since = 0;
    // Counted for each row besides its texts.
    int64_t RowBytes = 0;
};

struct ExtensionActionBytesSinceRow {
    // Of the rows with a key.
    int64_t Keyed = 0;
    // Of the rows without one.
    int64_t Other = 0;
};

struct ClearExtensionIdempotencyParams {
    std::string TenantID;
    std::string ExtensionID;
};

struct PurgeExtensionActionLogBeforeParams {
    std::string TenantID;
    int64_t Before = 0;
};
using PurgeExtensionErrorLogBeforeParams = PurgeExtensionActionLogBeforeParams;

using InsertExtensionLogParams = ExtensionLog;

struct ListExtensionLogParams {
    std::string TenantID;
    std::string ExtensionID;
    // The empty text lists every kind.
    std::string Kind;
    // Must be above 0: SQLite reads a negative limit as none.
    int64_t RowLimit = 0;
};

struct TrimExtensionErrorLogParams {
    std::string TenantID;
    std::string ExtensionID;
    // How many of the newest error entries stay; a negative count keeps all,
    // so callers pass 0 for one.
    int64_t Keep = 0;
};

class ExtensionLogQueries {
public:
    explicit ExtensionLogQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    // A second row with the same key for the same extension is a conflict.
    void InsertExtensionActionLog(const Context& ctx, const InsertExtensionActionLogParams& arg) const;
    ExtensionActionLog GetExtensionActionByKey(const Context& ctx,
                                               const GetExtensionActionByKeyParams& arg) const;
    // Newest first.
    std::vector<ExtensionActionLog> ListExtensionActionLog(const Context& ctx,
                                                           const ListExtensionActionLogParams& arg) const;
    // Counts more calls into a row.
    int64_t AddExtensionActionCalls(const Context& ctx, const AddExtensionActionCallsParams& arg) const;
    // The newest row of the extension in the span without key, event or
    // summary, of that action and outcome: the one calls are counted into.
    std::optional<std::string> FindExtensionActionTally(const Context& ctx,
                                                        const FindExtensionActionTallyParams& arg) const;
    // What the extension's rows from that time on take: their texts in
    // bytes, and RowBytes for each; the rows with a key apart.
    ExtensionActionBytesSinceRow ExtensionActionBytesSince(const Context& ctx,
                                                           const ExtensionActionBytesSinceParams& arg) const;
    // Forgets every key of the extension with its stored answer; the rows stay.
    int64_t ClearExtensionIdempotency(const Context& ctx, const ClearExtensionIdempotencyParams& arg) const;
    // Every extension's calls made strictly before the time.
    int64_t PurgeExtensionActionLogBefore(const Context& ctx,
                                          const PurgeExtensionActionLogBeforeParams& arg) const;

    void InsertExtensionLog(const Context& ctx, const InsertExtensionLogParams& arg) const;
    // Newest first.
    std::vector<ExtensionLog> ListExtensionLog(const Context& ctx, const ListExtensionLogParams& arg) const;
    // Error entries only: the audit trail is never purged.
    int64_t PurgeExtensionErrorLogBefore(const Context& ctx,
                                         const PurgeExtensionErrorLogBeforeParams& arg) const;
    // Deletes the extension's error entries but the newest `Keep`.
    int64_t TrimExtensionErrorLog(const Context& ctx, const TrimExtensionErrorLogParams& arg) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db

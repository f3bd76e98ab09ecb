#pragma once

// Repositories of custom fields and their values, the entity registry, the
// event outbox and the journal of backups.
//
// Custom field definitions belong to one entity ("product", "customer",
// "provider" or an extension entity's key); within a tenant and entity, keys
// are unique and labels unique without regard to case (ErrConflict).
// Definitions read back carry UsedBy (values stored) and DeclaredBy (empty
// when no extension declared them). Values are never empty text; a record's
// values come in field order (position, then creation, then id).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/backups.hpp"
#include "domain/custom_fields.hpp"
#include "domain/entities.hpp"
#include "domain/events.hpp"

namespace qv::store {

// One event to append to the outbox.
struct EventRecord {
    std::string Type;  // not empty
    std::string Data;  // valid JSON, not empty
    int64_t OccurredAt = 0;
    std::string ExtensionId;  // extension that caused it; empty for none
    int64_t Depth = 0;        // extension-caused events that led to it
};

// The part of a stored event that is none of its texts (its numbers, and
// its entries in the outbox's indexes), in bytes as StoredEventBytes counts it.
inline constexpr int64_t kEventRowBytes = 128;
// The length of a stored event's id.
inline constexpr int64_t kEventIdBytes = 36;

// What an event takes once stored, in bytes: its type, data, id and
// extension, and the fixed part.
inline int64_t StoredEventBytes(const EventRecord& e) {
    return kEventRowBytes + kEventIdBytes +
           static_cast<int64_t>(e.Type.size() + e.Data.size() + e.ExtensionId.size());
}

// A backup that starts.
struct NewBackupRecord {
    std::string Path;
    std::string Kind;
    std::string Scope;  // empty: "data"
    std::string Note;
};

// How a backup ended.
struct FinishBackupRecord {
    std::string Status;
    int64_t SizeBytes = 0;
    std::string Error;  // empty on success
    // Replaces the note given at the start; absent keeps it.
    std::optional<std::string> Note;
};

// The bytes of the events of one bucket of time.
struct EventBytes {
    // The bucket's first millisecond (Unix ms), a multiple of its width.
    int64_t BucketStart = 0;
    // What its events take, each as StoredEventBytes counts it.
    int64_t Bytes = 0;
};

// Which events EventRepo::BytesSince counts; an empty member does not filter.
struct EventBytesFilter {
    // Of this type.
    std::string Type;
    // Whose type begins with this.
    std::string TypePrefix;
    // That the extension caused.
    std::string ExtensionId;
};

// The lowest and highest sequence numbers stored; both 0 when there are none.
struct EventBounds {
    int64_t Lowest = 0;
    int64_t Highest = 0;
};

// Custom field definitions and values. `entity` arguments are entity keys;
// ids are field ids unless said otherwise.
class CustomFieldRepo {
public:
    virtual ~CustomFieldRepo() = default;

    // Renames key and label and clears the declaring extension; values stay.
    // ErrNotFound; ErrConflict for a taken key or label.
    virtual void Archive(const Context& ctx, std::string_view entity, std::string_view id,
                         std::string_view newKey, std::string_view newLabel) = 0;
    // Changes type and configuration; values are not touched (see WrapValues,
    // UnwrapValues). ErrNotFound.
    virtual void ConvertType(const Context& ctx, std::string_view entity, std::string_view id,
                             std::string_view type,
                             const std::optional<domain::CustomFieldConfig>& config) = 0;
    // Returns the new id. ErrConflict for a taken key or label;
    // ErrForeignKeyViolation for an entity not registered.
    virtual std::string Create(const Context& ctx, const domain::NewCustomFieldDef& def,
                               int64_t position) = 0;
    // With its values. ErrNotFound.
    virtual void Delete(const Context& ctx, std::string_view entity, std::string_view id) = 0;
    // Deletes the extension's declared fields with their values; returns how many.
    virtual int64_t DeleteByDeclarer(const Context& ctx, std::string_view extensionId) = 0;
    // Every value of the field by record id; here FieldId holds the record's id.
    virtual std::vector<domain::CustomFieldValue> FieldValues(const Context& ctx,
                                                              std::string_view fieldId) = 0;
    // ErrNotFound.
    virtual domain::CustomFieldDef Get(const Context& ctx, std::string_view entity, std::string_view id) = 0;
    // By position, creation time, id.
    virtual std::vector<domain::CustomFieldDef> List(const Context& ctx, std::string_view entity) = 0;
    // By entity, position, creation time, id.
    virtual std::vector<domain::CustomFieldDef> ListByDeclarer(const Context& ctx,
                                                               std::string_view extensionId) = 0;
    // Every declared field: by declarer, entity, position, creation time, id.
    virtual std::vector<domain::CustomFieldDef> ListDeclared(const Context& ctx) = 0;
    // Ids of the entity's records whose values meet every filter (a record
    // without a value for a filter's field never matches), after `afterId`, in
    // id order, at most `limit`. No filter, or a malformed one, is a plain error.
    virtual std::vector<std::string> QueryRecords(const Context& ctx, std::string_view entity,
                                                  const std::vector<domain::FieldRecordFilter>& filters,
                                                  std::string_view afterId, int64_t limit) = 0;
    // Ids of the records of a core entity ("product", "customer", "provider")
    // after `afterId`, in id order, at most `limit`; a plain error for any
    // other entity.
    virtual std::vector<std::string> RecordIdsAfter(const Context& ctx, std::string_view entity,
                                                    std::string_view afterId, int64_t limit) = 0;
    // Clears the extension as declarer of its fields; returns how many.
    virtual int64_t Release(const Context& ctx, std::string_view extensionId) = 0;
    // Sets label, configuration, position and declaring extension.
    // ErrNotFound; ErrConflict for a taken label.
    virtual void SetDeclaration(const Context& ctx, std::string_view entity, std::string_view id,
                                std::string_view label,
                                const std::optional<domain::CustomFieldConfig>& config, int64_t position,
                                std::string_view declaredBy) = 0;
    // Replaces the record's values: deletes them, then stores each. Not atomic
    // by itself: call it inside WithTx. ErrNotFound for a field not of the
    // entity or, for the core entities, a missing record.
    virtual void SetValues(const Context& ctx, std::string_view entity, std::string_view recordId,
                           const std::vector<domain::CustomFieldValue>& values) = 0;
    // Every value of the field, a JSON array, becomes its first element.
    virtual void UnwrapValues(const Context& ctx, std::string_view fieldId) = 0;
    // Sets label, configuration and position. ErrNotFound; ErrConflict for a taken label.
    virtual void Update(const Context& ctx, std::string_view entity, std::string_view id,
                        std::string_view label, const std::optional<domain::CustomFieldConfig>& config,
                        int64_t position) = 0;
    // The record's values in field order.
    virtual std::vector<domain::CustomFieldValue> Values(const Context& ctx, std::string_view entity,
                                                         std::string_view recordId) = 0;
    // Record id -> its values in field order; records without values are
    // missing; no lookup for an empty list.
    virtual std::map<std::string, std::vector<domain::CustomFieldValue>> ValuesByIds(
        const Context& ctx, std::string_view entity, const std::vector<std::string>& recordIds) = 0;
    // Every value of the field becomes a JSON array holding it.
    virtual void WrapValues(const Context& ctx, std::string_view fieldId) = 0;
};

// The entity registry, shared by every tenant.
class EntityRepo {
public:
    virtual ~EntityRepo() = default;

    // A creation time of 0 becomes now. ErrConflict for a registered id.
    virtual void Create(const Context& ctx, const domain::Entity& entity) = 0;
    // ErrNotFound; ErrForeignKeyViolation while field definitions refer to it.
    virtual void Delete(const Context& ctx, std::string_view id) = 0;
    // Field definitions of every tenant on the entity.
    virtual int64_t FieldCount(const Context& ctx, std::string_view id) = 0;
    // ErrNotFound.
    virtual domain::Entity Get(const Context& ctx, std::string_view id) = 0;
    // Owner "core" first, then by owner, then by name.
    virtual std::vector<domain::Entity> List(const Context& ctx) = 0;
    // Marks the owner's entities (never "core"'s); returns how many changed.
    virtual int64_t SetOwnerActive(const Context& ctx, std::string_view owner, bool active) = 0;
    // ErrNotFound, also for an entity of "core".
    virtual void UpdateLabel(const Context& ctx, std::string_view id, std::string_view label) = 0;
};

// The event outbox: append-only, read in sequence order. Sequence numbers
// only grow and are never reused.
class EventRepo {
public:
    virtual ~EventRepo() = default;

    virtual EventBounds Bounds(const Context& ctx) = 0;
    // Appends the event (new id, version 1) and returns its sequence number.
    // Only inside WithTx (ErrRequiresTx), so an event is stored only with the
    // change it reports. An empty type, a negative depth or data that is not
    // JSON are plain errors, raised before anything is written.
    virtual int64_t Emit(const Context& ctx, const EventRecord& event) = 0;
    // Events after `afterSeq`, at most `limit`; none for a limit of 0 or less.
    virtual std::vector<domain::StoredEvent> List(const Context& ctx, int64_t afterSeq, int64_t limit) = 0;
    // Deletes events that occurred before `at` but always keeps the newest,
    // so numbering goes on after a purge; returns how many went.
    virtual int64_t PurgeBefore(const Context& ctx, int64_t at) = 0;
    // What the events `which` names that occurred at or after `since` take
    // (each as StoredEventBytes counts it), in buckets of `bucketMs`, oldest first.
    virtual std::vector<EventBytes> BytesSince(const Context& ctx, int64_t since, int64_t bucketMs,
                                               const EventBytesFilter& which) = 0;
};

// The journal of backups.
class BackupRepo {
public:
    virtual ~BackupRepo() = default;

    // Records a pending backup started now; returns its id.
    virtual std::string Create(const Context& ctx, const NewBackupRecord& backup) = 0;
    // Records how it ended, finished now. ErrNotFound.
    virtual void Finish(const Context& ctx, std::string_view id, const FinishBackupRecord& result) = 0;
    // ErrNotFound.
    virtual domain::Backup Get(const Context& ctx, std::string_view id) = 0;
    // Newest first.
    virtual std::vector<domain::Backup> List(const Context& ctx) = 0;
    // Records `backup` as it is (its id, times and outcome) unless an entry
    // of its id is there already: what a restored register takes over of
    // the register it replaces.
    virtual void Adopt(const Context& ctx, const domain::Backup& backup) = 0;
};

}  // namespace qv::store

#pragma once

// Extension entities: the schema of an entity table, the canonical form of a
// field value, schema changes, and the queries and page cursors over the
// records. Every rule here is pure: it throws a domain::Error (status 400) and
// never changes its arguments.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace qv::domain {

// Values of `EntityFieldType`.
using EntityFieldType = std::string;
inline constexpr std::string_view EntityFieldText = "text";
inline constexpr std::string_view EntityFieldNumber = "number";
inline constexpr std::string_view EntityFieldInteger = "integer";
inline constexpr std::string_view EntityFieldBoolean = "boolean";
inline constexpr std::string_view EntityFieldDate = "date";
inline constexpr std::string_view EntityFieldDatetime = "datetime";

bool EntityFieldTypeValid(std::string_view type);

// The names extensions choose (entities, fields, indexes, exported functions
// and their fields): the whole text matches ^[a-z][a-z0-9_]{0,31}$.
bool IsIdentifier(std::string_view s);

// Longest text value, in bytes.
inline constexpr size_t kEntityTextMaxBytes = 65536;

struct EntityField {
    std::string Name;
    std::string Label;
    EntityFieldType Type;
    bool Required = false;
    // Null: none.
    base::json::Value Default;

    bool operator==(const EntityField&) const = default;
};
QV_JSON_FIELDS(EntityField, (Name, "name"), (Label, "label"), (Type, "type"),
               (Required, "required", OmitEmpty), (Default, "default", OmitEmpty))

struct EntityIndex {
    std::string Name;
    std::vector<std::string> Fields;
    bool Unique = false;

    bool operator==(const EntityIndex&) const = default;
};
QV_JSON_FIELDS(EntityIndex, (Name, "name"), (Fields, "fields"), (Unique, "unique", OmitEmpty))

struct EntitySchema {
    std::string Name;
    std::string Label;
    std::vector<EntityField> Fields;
    std::vector<EntityIndex> Indexes;

    // The schema with trimmed labels and canonical defaults; throws
    // "invalid-entity-schema" naming the first fault.
    EntitySchema Normalize() const;
    void Validate() const { static_cast<void>(Normalize()); }

    bool operator==(const EntitySchema&) const = default;
};
QV_JSON_FIELDS(EntitySchema, (Name, "name"), (Label, "label"), (Fields, "fields"),
               (Indexes, "indexes", OmitEmpty))

// Values of `EntityChange::Op`.
inline constexpr std::string_view EntityChangeAddField = "addField";
inline constexpr std::string_view EntityChangeAddIndex = "addIndex";
inline constexpr std::string_view EntityChangeSetLabel = "setLabel";
inline constexpr std::string_view EntityChangeDropField = "dropField";
inline constexpr std::string_view EntityChangeDropIndex = "dropIndex";
inline constexpr std::string_view EntityChangeRenameField = "renameField";

struct EntityChange {
    std::string Op;
    std::optional<EntityField> Field;
    std::optional<EntityIndex> Index;
    std::string Name;
    std::string From;
    std::string To;
    std::string Label;

    bool operator==(const EntityChange&) const = default;
};
QV_JSON_FIELDS(EntityChange, (Op, "op"), (Field, "field"), (Index, "index"), (Name, "name"), (From, "from"),
               (To, "to"), (Label, "label"))

// The canonical form of `value` for `field`: null as null; text and dates as
// text; booleans; numbers as the shortest text of their double; integers and
// datetimes as integer text, judged on the exact value of the number's
// decimal text. Throws "invalid-field-value".
base::json::Value NormalizeEntityValue(const EntityField& field, const base::json::Value& value);

// Applies 1 to 50 changes to a normalised copy of `current` and normalises
// the outcome; any failure ends the whole batch and `current` stays as it was.
EntitySchema ApplyEntityChanges(const std::vector<EntityChange>& changes, const EntitySchema& current);

// ---- queries --------------------------------------------------------------

// Values of `EntityFilter::Op`.
inline constexpr std::string_view EntityOpEq = "eq";
inline constexpr std::string_view EntityOpNe = "ne";
inline constexpr std::string_view EntityOpGt = "gt";
inline constexpr std::string_view EntityOpLt = "lt";
inline constexpr std::string_view EntityOpGte = "gte";
inline constexpr std::string_view EntityOpLte = "lte";
inline constexpr std::string_view EntityOpPrefix = "prefix";
inline constexpr std::string_view EntityOpIn = "in";

inline constexpr size_t kEntityMaxFilters = 8;
inline constexpr int64_t kEntityDefaultLimit = 100;
inline constexpr int64_t kEntityMaxLimit = 500;

struct EntityFilter {
    std::string Field;
    std::string Op;
    // A list for "in".
    base::json::Value Value;

    bool operator==(const EntityFilter&) const = default;
};
QV_JSON_FIELDS(EntityFilter, (Field, "field"), (Op, "op"), (Value, "value"))

// A decoded page cursor: the order value of the last record of the previous
// page (converted for comparison; booleans as 1 and 0) and its id.
struct EntityCursor {
    base::json::Value Value;
    std::string Id;

    bool operator==(const EntityCursor&) const = default;
};

struct EntityQuery {
    std::vector<EntityFilter> Where;
    std::string OrderBy;
    bool Desc = false;
    int64_t Limit = 0;
    // With OrderBy, a cursor of EncodeEntityCursor; without, a record id.
    std::string After;
    // Set by Normalize when OrderBy and After are both given.
    std::optional<EntityCursor> Cursor;

    // Checks the query against `schema`: filters made canonical, the limit
    // adjusted and the cursor decoded. Throws "invalid-query" (or the value
    // rule's "invalid-field-value").
    EntityQuery Normalize(const EntitySchema& schema) const;

    bool operator==(const EntityQuery&) const = default;
};
QV_JSON_FIELDS(EntityQuery, (Where, "where"), (OrderBy, "orderBy"), (Desc, "desc"), (Limit, "limit"),
               (After, "after"))

std::vector<EntityFilter> NormalizeEntityFilters(const std::vector<EntityFilter>& filters,
                                                 const EntitySchema& schema);

struct EntityRecord {
    std::string Id;
    int64_t Rev = 0;
    int64_t CreatedAt = 0;
    int64_t UpdatedAt = 0;
    std::map<std::string, base::json::Value> Values;

    // The value the records are ordered by for `field`: the id, the times, or
    // the field's value (null when the record has none).
    base::json::Value OrderValue(std::string_view field) const;

    bool operator==(const EntityRecord&) const = default;
};
QV_JSON_FIELDS(EntityRecord, (Id, "id"), (Rev, "rev"), (CreatedAt, "createdAt"), (UpdatedAt, "updatedAt"),
               (Values, "values"))

// The page cursor: unpadded base64url of {"o":orderBy,"d":desc,"v":value,"id":id};
// empty when the value cannot be written as JSON.
std::string EncodeEntityCursor(std::string_view orderBy, bool desc, const base::json::Value& value,
                               std::string_view id);

}  // namespace qv::domain

#pragma once

// Reconciliation of the custom fields extensions declare: keeps the stored
// definitions in step with what the installed version of an extension
// declares. A plan only reads; its application writes inside the caller's
// transaction. A declared field is recognised from one version to the next
// by its key, "<extension id>.<name>".
//
// In strict mode (install, update, their preview) an unusable entity or a
// full one aborts the plan; in lenient mode (maintenance, restores, the
// revert of a failed update) the entity is skipped with a note, or the field
// left out until there is room, and the rest goes on.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/custom_fields.hpp"
#include "domain/errors.hpp"
#include "store/store.hpp"

namespace qv::service {

// "entity-not-registered" for a declared extension entity missing from the
// registry, with detail "entity".
domain::Error entityNotRegistered(std::string_view entity);

// The declared fields of one extension by entity id.
using declaredFields = std::map<std::string, std::vector<domain::DeclaredField>, std::less<>>;

// The extension that declares: its name goes into label clash suffixes.
struct fieldDeclarer {
    std::string Id;
    std::string Name;
};

enum class ExtensionFieldChange {
    Create,     // no stored definition has the key
    Unchanged,  // the stored definition already matches
    Link,       // a released definition of the key is taken back
    Update,     // same type shape; label, options or order differ
    Convert,    // new type, every stored value valid for it: changed in place
    Archive,    // new type, some stored value not valid: the old one archived, a new one made
};

// "create", "unchanged", "link", "update", "convert" or "archive".
std::string_view changeText(ExtensionFieldChange change);

// One planned change of one declared field.
struct fieldOp {
    std::string Entity;
    std::string Name;
    std::string Key;
    // The declared label, or the one adjusted after a clash.
    std::string Label;
    std::string Type;
    std::optional<domain::CustomFieldConfig> Config;
    int64_t Position = 0;
    ExtensionFieldChange Change = ExtensionFieldChange::Create;
    std::optional<domain::CustomFieldDef> Existing;
    // Of "label", "options", "order", for an update or link.
    std::vector<std::string> Changes;
    // Stored values that fit, and do not fit, a new type.
    int64_t Valid = 0;
    int64_t Invalid = 0;
    // +1 wraps every stored value into a one-element JSON array, -1 unwraps.
    int Rewrap = 0;
    std::string ArchiveKey;
    std::string ArchiveLabel;
    // "too-many-fields" when the field found no room (lenient mode).
    std::string Skipped;
    bool LabelAdjusted = false;

    // Needs a new definition.
    bool creates() const;
    // Writes something.
    bool mutates() const;
};

// What an application did: field names ("<entity>.<key>") by outcome, and
// notes for the extension's log.
struct fieldApplied {
    std::vector<std::string> created;
    std::vector<std::string> relinked;
    std::vector<std::string> updated;
    std::vector<std::string> converted;
    std::vector<std::string> archived;
    std::vector<std::string> released;
    std::vector<std::string> notes;

    // One Spanish text of the six lists that are not empty; notes left out.
    std::string detail() const;
};

struct fieldPlan {
    fieldDeclarer ext;
    // Entity by entity, in declaration order within each.
    std::vector<fieldOp> ops;
    // Definitions the extension declared and declares no more.
    std::vector<domain::CustomFieldDef> released;
    std::vector<std::string> notes;

    // A plan that is not mutating needs no writes.
    bool mutating() const;
    // Carries the plan out in `st`, the caller's transaction. A store failure
    // passes on unchanged at once; the caller rolls its transaction back.
    fieldApplied apply(const Context& ctx, store::Store& st) const;
};

// Reads through `st` and plans the reconciliation of the extension's
// declared fields. Throws entity-not-registered, entity-inactive and
// too-many-fields in strict mode, internal-error for a failed read.
fieldPlan planFieldReconcile(const Context& ctx, store::Store& st, std::string_view extensionId,
                             std::string_view extensionName, const declaredFields& declared, bool strict);

// "product", "customer", "provider", then the other declared entities in
// byte order.
std::vector<std::string> manifestFieldEntities(const declaredFields& declared);

struct entityFieldPlan {
    std::vector<fieldOp> ops;
    std::vector<domain::CustomFieldDef> released;
};

// The plan of one entity; `declared` is empty for an entity the extension no
// longer declares.
entityFieldPlan planEntityFields(const Context& ctx, store::Store& st, std::string_view extensionId,
                                 std::string_view extensionName, bool strict, std::string_view entity,
                                 const std::vector<domain::DeclaredField>& declared);

// The config of a declared field: none for the types without options; a list
// keeps counting from the stored `next`, so numbers are never handed out twice.
std::optional<domain::CustomFieldConfig> declaredConfig(const std::optional<domain::CustomFieldDef>& stored,
                                                        const domain::DeclaredField& field);

struct valueCounts {
    int64_t valid = 0;
    int64_t invalid = 0;
};

// How many of the stored values (one per record) are valid for `target`;
// each distinct text is checked once.
valueCounts convertibleValues(const std::vector<domain::CustomFieldValue>& values,
                              const domain::CustomFieldDef& stored, const domain::CustomFieldDef& target);

// Whether the stored value, wrapped into or unwrapped from a one-element
// array when only one side is a multiple list, is already in the canonical
// form of `target`.
bool valueFitsType(std::string_view value, bool fromMultiple, bool toMultiple,
                   const domain::CustomFieldDef& target);

// The key followed by "~" and the first number from 1 giving a key not in use.
std::string archiveKey(std::string_view key, const std::set<std::string, std::less<>>& inUse);

// too-many-fields with details "entity", "limit" and "needed".
domain::Error tooManyFields(std::string_view entity, int64_t needed);

// Definitions an extension declares and the values they hold.
struct fieldFootprint {
    int64_t fields = 0;
    int64_t values = 0;
};

// Reads through `st`; failures pass on unchanged.
fieldFootprint declaredFootprint(const Context& ctx, store::Store& st, std::string_view extensionId);
// The footprint, after leaving the definitions to the shop with their
// values; nothing is written when there are none.
fieldFootprint releaseDeclaredFields(const Context& ctx, store::Store& st, std::string_view extensionId);
// The footprint, after deleting the definitions with their values.
fieldFootprint deleteDeclaredFields(const Context& ctx, store::Store& st, std::string_view extensionId);

}  // namespace qv::service

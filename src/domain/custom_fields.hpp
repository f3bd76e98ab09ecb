#pragma once

// Custom fields: typed extra fields attached to the records of an entity.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace qv::domain {

// Values of `CustomFieldType`.
inline constexpr std::string_view FieldTypeText = "text";
inline constexpr std::string_view FieldTypeNumber = "number";
inline constexpr std::string_view FieldTypeDate = "date";
inline constexpr std::string_view FieldTypeBoolean = "boolean";
inline constexpr std::string_view FieldTypeTwoOptions = "two_options";
inline constexpr std::string_view FieldTypeList = "list";

bool CustomFieldTypeValid(std::string_view type);
// two_options and list carry a CustomFieldConfig.
bool CustomFieldTypeHasConfig(std::string_view type);

struct CustomFieldOption {
    // Stable code stored in values.
    std::string Value;
    std::string Label;

    bool operator==(const CustomFieldOption&) const = default;
};
QV_JSON_FIELDS(CustomFieldOption, (Value, "value"), (Label, "label"))

struct CustomFieldConfig {
    bool Multiple = false;
    std::optional<std::vector<CustomFieldOption>> Options;
    // Next code number to try for a new list option; only grows.
    int64_t Next = 0;

    bool operator==(const CustomFieldConfig&) const = default;
};
QV_JSON_FIELDS(CustomFieldConfig, (Multiple, "multiple", OmitEmpty), (Options, "options"), (Next, "next"))

struct CustomFieldDef {
    std::string Id;
    std::string Entity;
    std::string Key;
    std::string Label;
    std::string Type;
    // Present exactly for the types that carry one.
    std::optional<CustomFieldConfig> Config;
    int64_t Position = 0;
    // Declaring extension; empty for a shop's own field.
    std::string DeclaredBy;
    int64_t UsedBy = 0;

    bool operator==(const CustomFieldDef&) const = default;
};
QV_JSON_FIELDS(CustomFieldDef, (Id, "id"), (Entity, "entity"), (Key, "key"), (Label, "label"), (Type, "type"),
               (Config, "config"), (Position, "position"), (DeclaredBy, "declaredBy"), (UsedBy, "usedBy"))

struct NewCustomFieldDef {
    std::string Entity;
    std::string Key;
    std::string Label;
    std::string Type;
    std::optional<CustomFieldConfig> Config;
    std::string DeclaredBy;

    bool operator==(const NewCustomFieldDef&) const = default;
};
QV_JSON_FIELDS(NewCustomFieldDef, (Entity, "entity"), (Key, "key"), (Label, "label"), (Type, "type"),
               (Config, "config"), (DeclaredBy, "declaredBy"))

// Request to create a shop's own field.
struct NewCustomField {
    std::string Label;
    std::string Type;
    bool Multiple = false;
    std::vector<CustomFieldOption> Options;
};
QV_JSON_FIELDS(NewCustomField, (Label, "label"), (Type, "type"), (Multiple, "multiple", OmitEmpty),
               (Options, "options", OmitEmpty))

// One element of a request rewriting the labels, options and order of an entity's fields.
struct CustomFieldUpdate {
    std::string Id;
    std::string Label;
    std::vector<CustomFieldOption> Options;
};
QV_JSON_FIELDS(CustomFieldUpdate, (Id, "id"), (Label, "label"), (Options, "options", OmitEmpty))

struct CustomFieldValue {
    std::string FieldId;
    // Stored text form; never empty (a cleared value is not stored).
    std::string Value;

    bool operator==(const CustomFieldValue&) const = default;
};
QV_JSON_FIELDS(CustomFieldValue, (FieldId, "fieldId"), (Value, "value"))

// A custom field as an extension's manifest declares it on an entity. The
// manifest reader has checked it: every option has a value.
struct DeclaredField {
    std::string Name;
    std::string Label;
    std::string Type;
    bool Multiple = false;
    std::vector<CustomFieldOption> Options;

    bool operator==(const DeclaredField&) const = default;
};
QV_JSON_FIELDS(DeclaredField, (Name, "name"), (Label, "label"), (Type, "type"),
               (Multiple, "multiple", OmitEmpty), (Options, "options", OmitEmpty))

// A condition on custom values for the record query; no JSON form.
struct FieldRecordFilter {
    std::string FieldId;
    std::string Type;
    bool Multiple = false;
    std::string Op;
    // The operand in stored text form (a text), a list of texts for "in", or a
    // number for ordered comparisons on number fields.
    base::json::Value Value;
};

// Whether a key is already used in the entity.
using KeyTaken = std::function<bool(std::string_view key)>;

// The key of a field derived from its label: folded to lower-case ASCII,
// separators collapsed to "_", at most 32 bytes, "field" when nothing is left,
// and "_2", "_3"... appended while `taken` reports it used.
std::string CustomFieldKey(std::string_view label, const KeyTaken& taken = nullptr);

}  // namespace qv::domain

#pragma once

// Functions that one extension exports for others to call, and the imports
// that name them: the declarations' rule book and the check of a call's
// input or output object against the declared fields.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "domain/entity_schema.hpp"

namespace qv::domain {

// Values of `ExportFieldType`: the six entity field types and this one.
using ExportFieldType = std::string;
inline constexpr std::string_view ExportFieldJSON = "json";

bool ExportFieldTypeValid(std::string_view type);

// Largest encoded size of a `json` value, in bytes.
inline constexpr size_t kExportJSONMaxBytes = 65536;
inline constexpr std::string_view kDefaultExportVersion = "1.0.0";

struct ExportField {
    std::string Name;
    std::string Label;
    ExportFieldType Type;
    bool Required = false;
    // Null: none.
    base::json::Value Default;

    bool operator==(const ExportField&) const = default;
};
QV_JSON_FIELDS(ExportField, (Name, "name"), (Label, "label"), (Type, "type"),
               (Required, "required", OmitEmpty), (Default, "default", OmitEmpty))

struct ExportSpec {
    std::string Name;
    std::string Fn;
    std::string Version;
    std::string Description;
    std::vector<ExportField> Input;
    std::vector<ExportField> Output;

    // The export with its effective version, trimmed texts and canonical
    // defaults; throws "invalid-export" naming the first fault.
    ExportSpec Normalize() const;

    bool operator==(const ExportSpec&) const = default;
};
QV_JSON_FIELDS(ExportSpec, (Name, "name"), (Fn, "fn"), (Version, "version", OmitEmpty),
               (Description, "description", OmitEmpty), (Input, "input", OmitEmpty),
               (Output, "output", OmitEmpty))

struct ImportSpec {
    // The exporting extension's id, a full stop and the export's name.
    std::string Name;
    // Lowest acceptable version; empty means "1.0.0".
    std::string Min;

    bool operator==(const ImportSpec&) const = default;
};
QV_JSON_FIELDS(ImportSpec, (Name, "name"), (Min, "min", OmitEmpty))

// The canonical value for an export field: the entity value rule for the
// entity types; for `json` any value whose encoded form takes at most 65,536
// bytes, returned unchanged. Throws "invalid-field-value".
base::json::Value NormalizeExportValue(const ExportField& field, const base::json::Value& value);

// Checks an input or output object against the declared fields: unknown
// members refused, defaults filled in, required members present, values made
// canonical. Failures have code "invalid-" + kind and the detail "field".
std::map<std::string, base::json::Value> ValidateExportObject(
    const std::vector<ExportField>& fields, const std::map<std::string, base::json::Value>& object,
    std::string_view kind);

struct ImportName {
    std::string Namespace;
    std::string Function;
    bool Ok = false;

    bool operator==(const ImportName&) const = default;
};

// Splits an imported name at its first full stop: "core" and dotted
// identifiers, or an extension id and one identifier. Not Ok (and empty
// parts) for anything else.
ImportName ParseImportName(std::string_view name);

}  // namespace qv::domain

/*
 * Turns the declarations of exported functions into a canonical form and checks call objects
 * against them. ExportSpec::Normalize builds a new spec and passes both field lists through
 * NormalizeFields, which sends each default through NormalizeExportValue. ValidateExportObject
 * uses that same function for call values, so defaults and arguments obey one rule. It does not
 * check the declarations again, so it expects fields that have been normalized. Refusals are
 * thrown as Error, except in ParseImportName, which reports them in its result.
 */
#include "domain/exports.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/format.hpp"
#include "base/text.hpp"
#include "domain/entities.hpp"
#include "domain/errors.hpp"

namespace qv::domain {

namespace json = base::json;

namespace {

// The field limit applies to input and output separately. Descriptions and labels are measured in
// code points, the version in bytes.
constexpr size_t kMaxExportFields = 20;
constexpr size_t kMaxDescriptionRunes = 200;
constexpr size_t kMaxLabelRunes = 60;
constexpr size_t kMaxVersionBytes = 64;

// Builds the error without throwing it; the throw stays at the call site.
Error ExportError(std::string_view message, std::string_view name) {
    return BadRequest("invalid-export", std::string(message) + std::string(name));
}

// Valid UTF-8 of min to max code points with no control character.
bool ExportText(std::string_view s, size_t minRunes, size_t maxRunes) {
    // The encoding is checked first, so code points are counted only in well-formed text.
    if (!base::ValidUTF8(s) || base::HasControl(s)) return false;
    const size_t runes = base::CountRunes(s);
    return runes >= minRunes && runes <= maxRunes;
}

// One version number: decimal digits without a leading zero (0 itself
// allowed) that fit an unsigned 64-bit integer.
bool VersionNumber(std::string_view part) {
    // The length test lets "0" through while "02" is refused.
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
    for (char c : part) {
        if (c < '0' || c > '9') return false;
    }
    // The digits are known to be good here, so this conversion serves to detect overflow:
    // 18446744073709551615 fits and 18446744073709551616 does not. The number itself is discarded.
    uint64_t v = 0;
    auto r = std::from_chars(part.data(), part.data() + part.size(), v);
    return r.ec == std::errc() && r.ptr == part.data() + part.size();
}

bool ValidVersion(std::string_view version) {
    if (version.size() > kMaxVersionBytes) return false;
    size_t first = version.find('.');
    if (first == std::string_view::npos) return false;
    size_t second = version.find('.', first + 1);
    if (second == std::string_view::npos) return false;
    return VersionNumber(version.substr(0, first)) &&
           VersionNumber(version.substr(first + 1, second - first - 1)) &&
           VersionNumber(version.substr(second + 1));
}

std::vector<ExportField> NormalizeFields(const std::vector<ExportField>& fields, std::string_view specName,
                                         bool output) {
    // Checked before the loop, which also keeps the pairwise search for repeated names short.
    if (fields.size() > kMaxExportFields) throw ExportError("Demasiados campos en ", specName);
    std::vector<ExportField> out;
    out.reserve(fields.size());
    for (const ExportField& f : fields) {
        bool repeated = false;
        for (const ExportField& prev : out) repeated = repeated || prev.Name == f.Name;
        if (!IsIdentifier(f.Name) || repeated)
            throw ExportError("Nombre de campo inválido o repetido: ", f.Name);
        // Trimming comes before the empty test, so a label of spaces is also replaced by the
        // field's name. The replacement then has to pass the same text check.
        std::string label(base::TrimSpace(f.Label));
        if (label.empty()) label = f.Name;
        if (!ExportText(label, 1, kMaxLabelRunes)) throw ExportError("Etiqueta inválida del campo ", f.Name);
        if (!ExportFieldTypeValid(f.Type)) throw ExportError("Tipo inválido del campo ", f.Name);
        if (output && f.Required && !f.Default.IsNull()) {
            throw ExportError("El campo de salida obligatorio no admite valor por omisión: ", f.Name);
        }
        json::Value def;
        try {
            // This relies on the type having been checked above. A field without a default passes
            // its null through here too.
            def = NormalizeExportValue(f, f.Default);
        } catch (const Error&) {
            // Replaces the value error, so that a faulty declaration is reported as
            // "invalid-export" and not as "invalid-field-value".
            throw ExportError("Valor por omisión inválido del campo ", f.Name);
        }
        out.push_back(ExportField{f.Name, std::move(label), f.Type, f.Required, std::move(def)});
    }
    return out;
}

}  // namespace

bool ExportFieldTypeValid(std::string_view type) {
    return type == ExportFieldJSON || EntityFieldTypeValid(type);
}

ExportSpec ExportSpec::Normalize() const {
    if (!IsIdentifier(Name)) throw ExportError("Nombre de función inválido: ", Name);
    if (base::TrimSpace(Fn).empty()) throw ExportError("Falta la función wasm de ", Name);
    // The default version is filled in before the check, so it passes through the same rule as a
    // declared one.
    std::string version = Version.empty() ? std::string(kDefaultExportVersion) : Version;
    if (!ValidVersion(version)) throw ExportError("Versión inválida de ", Name);
    std::string description(base::TrimSpace(Description));
    if (!ExportText(description, 0, kMaxDescriptionRunes))
        throw ExportError("Descripción inválida de ", Name);

    ExportSpec out;
    out.Name = Name;
    // Copied with its surrounding spaces; the trim above only decides whether it is blank.
    out.Fn = Fn;
    out.Version = std::move(version);
    out.Description = std::move(description);
    // Separate calls, so one name may appear in both input and output.
    out.Input = NormalizeFields(Input, Name, false);
    out.Output = NormalizeFields(Output, Name, true);
    return out;
}

json::Value NormalizeExportValue(const ExportField& field, const json::Value& value) {
    if (field.Type != ExportFieldJSON) {
        // Only the name and type are passed on. Whether a member may be missing is decided in
        // ValidateExportObject.
        return NormalizeEntityValue(EntityField{field.Name, {}, field.Type, false, {}}, value);
    }
    // A value built in code could nest deeper than any reader allows; it is
    // refused before the (recursive) writer sees it.
    if (json::DepthWithin(value, json::kDefaultMaxDepth)) {
        try {
            // The limit is inclusive and counts escapes: a "<" takes six bytes once encoded. A
            // value that is too large falls through to the same refusal as one that is too deep.
            if (json::Marshal(value).size() <= kExportJSONMaxBytes) return value;
        } catch (const json::Error&) {
            // A number text that is not JSON: not a value a reader yields.
        }
    }
    throw BadRequest("invalid-field-value", base::Format("El campo «%s» requiere JSON de hasta %d bytes.",
                                                         field.Name, kExportJSONMaxBytes));
}

std::map<std::string, json::Value> ValidateExportObject(const std::vector<ExportField>& fields,
                                                        const std::map<std::string, json::Value>& object,
                                                        std::string_view kind) {
    const std::string code = "invalid-" + std::string(kind);
    auto fail = [&](std::string message, const std::string& field) {
        return BadRequest(code, std::move(message)).With("field", json::Value(field));
    };
    // Unknown members are looked for first, so an object with both an unknown and a missing member
    // reports the unknown one. With several, the first in key order is named.
    for (const auto& [key, value] : object) {
        bool declared = false;
        for (const ExportField& f : fields) declared = declared || f.Name == key;
        if (!declared) throw fail("Campo desconocido: " + key, key);
    }

    std::map<std::string, json::Value> out;
    for (const ExportField& f : fields) {
        // A null pointer means absent, which differs from a member that is present and holds JSON
        // null. An explicit null does not bring in the default.
        const json::Value* value = nullptr;
        if (auto it = object.find(f.Name); it != object.end()) {
            value = &it->second;
        } else if (!f.Default.IsNull()) {
            value = &f.Default;
        }
        // Tested after the default is applied, so a required input with a default may be left out
        // by the caller.
        if (f.Required && (value == nullptr || value->IsNull())) {
            throw fail("Falta el campo obligatorio: " + f.Name, f.Name);
        }
        if (value == nullptr) continue;
        try {
            out.insert_or_assign(f.Name, NormalizeExportValue(f, *value));
        } catch (const Error& e) {
            // Keeps the message of the value rule, adds the field's name and changes the code to
            // the one for this kind of object.
            throw fail(e.Message + ": " + f.Name, f.Name);
        }
    }
    return out;
}

ImportName ParseImportName(std::string_view name) {
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) return {};
    std::string_view ns = name.substr(0, dot);
    std::string_view function = name.substr(dot + 1);
    // Handled before the general rule because core functions may contain further full stops.
    if (ns == EntityOwnerCore) {
        // Checks one segment per turn: "products.list" gives "products", then "list". A trailing
        // full stop leaves an empty segment, which is refused.
        for (std::string_view rest = function;;) {
            size_t next = rest.find('.');
            if (!IsIdentifier(rest.substr(0, next))) return {};
            if (next == std::string_view::npos) break;
            rest = rest.substr(next + 1);
        }
        return {std::string(ns), std::string(function), true};
    }
    // The id check receives the whole name, not just the namespace, and the function part must
    // also be a single identifier.
    if (!NormalizeEntityId(name).second || !IsIdentifier(function)) return {};
    return {std::string(ns), std::string(function), true};
}

QV_JSON_DEFINE(ExportField)
QV_JSON_DEFINE(ExportSpec)
QV_JSON_DEFINE(ImportSpec)

}  // namespace qv::domain

// Declarations of data: custom fields, entities, exports and imports (with
// the reserved-id test that opens the export step).

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>

#include "base/format.hpp"
#include "base/text.hpp"
#include "domain/entities.hpp"
#include "domain/errors.hpp"
#include "extension/host_calls.hpp"
#include "extension/manifest_rules.hpp"
#include "extension/versions.hpp"

namespace qv::extension {

namespace {

// Going over one of these limits adds an issue but cuts nothing off: the surplus entries are still
// checked and kept. The field limit counts per key of "fields", not over the whole manifest.
constexpr size_t kMaxFieldsPerEntity = 30;
constexpr size_t kMaxEntities = 20;
constexpr size_t kMaxExports = 20;
constexpr size_t kMaxImports = 30;
constexpr size_t kMaxListOptions = 50;
// The message in validateFieldShape spells these names out, so a new type must be added there as
// well.
constexpr std::array<std::string_view, 6> kFieldTypes = {"text",    "number",      "date",
                                                         "boolean", "two_options", "list"};

// Unlike a function name, a field name may begin with a digit: "2nd_line" passes.
bool ValidFieldName(std::string_view s) {
    return base::OnlyOf(s, {.lower = true, .digits = true, .extra = "_"}, 1, 32);
}

bool ValidOptionValue(std::string_view s) {
    return base::OnlyOf(s, {.lower = true, .upper = true, .digits = true, .extra = ".-_"}, 1, 32);
}

// The message of a normalisation failure: a domain error's own message.
std::string FailureMessage(const std::exception& e) {
    // The cast gives null for any other exception type, and then the what() text is used.
    if (const auto* d = dynamic_cast<const domain::Error*>(&e)) return d->Message;
    return e.what();
}

void ValidateReservedId(const Manifest& m, IssueList& issues) {
    if (m.Id == "core") {
        issues.Add("reserved-extension-id", "id", "el id core está reservado");
        return;
    }
    for (const HostCallInfo& call : HostCallTable) {
        // The part of an action's name before its first dot is reserved: an action called
        // "stock.move" would reserve the id "stock". A name without a dot reserves itself whole,
        // since substr then takes everything.
        if (call.Group == CallGroup::Action && call.Name.substr(0, call.Name.find('.')) == m.Id) {
            issues.Addf("reserved-extension-id", "id", "el id «%s» está reservado", m.Id);
            return;
        }
    }
}

// withOptional widens the test from the required extensions to those listed as optional.
bool Declares(const Manifest& m, std::string_view id, bool withOptional) {
    if (m.RequiresID(id)) return true;
    return withOptional && std::any_of(m.Optional.begin(), m.Optional.end(),
                                       [&](const OptionalRequirement& o) { return o.Id == id; });
}

}  // namespace

void validateFieldShape(Field& field, const std::string& path, IssueList& issues) {
    // Every later rule depends on the type, so an unknown one ends the check and options are not
    // judged against it.
    if (std::find(kFieldTypes.begin(), kFieldTypes.end(), field.Type) == kFieldTypes.end()) {
        issues.Add("invalid-field-type", path + ".type",
                   "el tipo debe ser text, number, date, boolean, two_options o list");
        return;
    }
    if (field.Multiple && field.Type != "list") {
        issues.Add("invalid-field-options", path + ".multiple", "multiple solo se usa con el tipo list");
    }
    // These types end here. Options they should not carry are reported once as a group, not
    // checked one by one.
    if (field.Type != "two_options" && field.Type != "list") {
        if (!field.Options.empty()) {
            issues.Addf("invalid-field-options", path + ".options", "el tipo %s no lleva opciones",
                        field.Type);
        }
        return;
    }
    // At most one issue about the count. A two_options field with 60 options fails the first test,
    // so the general limit is reached only by lists.
    if (field.Type == "two_options" && field.Options.size() != 2) {
        issues.Add("invalid-field-options", path + ".options",
                   "un campo two_options lleva exactamente dos opciones");
    } else if (field.Type == "list" && field.Options.empty()) {
        issues.Add("invalid-field-options", path + ".options", "un campo list necesita al menos una opción");
    } else if (field.Options.size() > kMaxListOptions) {
        issues.Addf("too-many-options", path + ".options", "un campo list admite hasta %d opciones",
                    kMaxListOptions);
    }
    std::unordered_set<std::string> values;
    std::unordered_set<std::string> labels;
    for (size_t j = 0; j < field.Options.size(); ++j) {
        // Labels from here on stay untrimmed, which matters little because the manifest already
        // has issues.
        if (issues.Full()) return;
        FieldOption& o = field.Options[j];
        const std::string op = base::Format("%s.options[%d]", path, j);
        // Only well-formed values enter the set, so a malformed value given twice is reported as
        // malformed both times and not as a duplicate. The comparison ignores case: "S" and "s"
        // clash.
        if (!ValidOptionValue(o.Value)) {
            issues.Addf("invalid-option-value", op + ".value",
                        "el valor de la opción es obligatorio y solo lleva letras, números, punto, guion y "
                        "guion bajo "
                        "(hasta %d)",
                        32);
        } else if (!values.insert(base::ToLower(o.Value)).second) {
            issues.Addf("duplicate-option-value", op + ".value", "dos opciones tienen el mismo valor: «%s»",
                        o.Value);
        }
        o.Label = cleanName(o.Label, 1, 60, op + ".label", "invalid-field-options", issues,
                            "la etiqueta de la opción");
        const std::string lower = base::ToLower(o.Label);
        // An empty label was already reported by cleanName for its length, so two of them are not
        // called duplicates as well.
        if (!lower.empty() && !labels.insert(lower).second) {
            issues.Addf("duplicate-option-label", op + ".label",
                        "dos opciones tienen la misma etiqueta: «%s»", printable(o.Label));
        }
    }
}

void validateFields(Manifest& m, IssueList& issues) {
    // Map keys cannot be changed in place, so the entries move to a new map under their canonical
    // ids, which replaces the old one at the end.
    std::map<std::string, std::vector<Field>> canonical;
    for (auto& [key, fields] : m.Fields) {  // ascending byte order
        const std::string path = "fields." + key;
        auto [id, ok] = domain::NormalizeEntityId(key);
        if (!ok) {
            issues.Addf("unknown-entity", path,
                        "«%s» no es una entidad con campos personalizados (product, customer, provider o "
                        "<extensión>.<entidad>)",
                        printable(key));
            // The entry is left out of the canonical map and its fields are not examined.
            continue;
        }
        // Two different keys can normalise to one id. The later one is reported and its fields are
        // still checked, but emplace does not overwrite, so they are not kept.
        if (canonical.contains(id)) {
            issues.Addf("duplicate-entry", path, "la entidad «%s» está repetida", printable(key));
        }
        if (!domain::IsCoreEntity(id)) {
            // The owner is the part before the dot: "loyalty.card" belongs to "loyalty". An owner
            // listed only as optional is not enough here, whereas imports accept it.
            const std::string owner = id.substr(0, id.find('.'));
            if (owner == m.Id) {
                issues.Add("own-entity-fields", path, "usa columnas en el esquema de tu propia entidad");
            } else if (!m.RequiresID(owner)) {
                issues.Addf("entity-needs-requires", path, "declara «%s» en requires", owner);
            }
        }
        if (fields.size() > kMaxFieldsPerEntity) {
            issues.Addf("too-many-fields", path, "se admiten hasta %d campos por entidad",
                        kMaxFieldsPerEntity);
        }
        std::unordered_set<std::string> names;
        std::unordered_set<std::string> labels;
        for (size_t i = 0; i < fields.size(); ++i) {
            // Leaves only the field loop, not the method, so the entry still reaches the canonical
            // map below.
            if (issues.Full()) break;
            Field& f = fields[i];
            const std::string p = base::Format("%s[%d]", path, i);
            if (!ValidFieldName(f.Name)) {
                issues.Addf("invalid-field-name", p + ".name",
                            "el nombre del campo debe tener de 1 a %d caracteres entre a-z, 0-9 y guion bajo",
                            32);
            } else if (names.contains(f.Name)) {
                issues.Addf("duplicate-entry", p + ".name", "el campo «%s» está repetido", f.Name);
            }
            // Malformed names are recorded too, but the test for malformed names comes first, so
            // repeating one is not reported as a duplicate.
            names.insert(f.Name);
            f.Label = cleanName(f.Label, 1, 60, p + ".label", "invalid-field-label", issues,
                                "la etiqueta del campo");
            // Compared after cleanName and in lower case, so "Talla " and "talla" clash within one
            // entity. The set is new for each entity, so others may reuse the label.
            const std::string lower = base::ToLower(f.Label);
            if (!lower.empty() && !labels.insert(lower).second) {
                issues.Addf("duplicate-entry", p + ".label", "la etiqueta «%s» está repetida en la entidad",
                            printable(f.Label));
            }
            validateFieldShape(f, p, issues);
        }
        // The first key in byte order keeps the canonical id.
        canonical.emplace(std::move(id), std::move(fields));
    }
    m.Fields = std::move(canonical);
}

void validateEntities(Manifest& m, IssueList& issues) {
    if (m.Entities.size() > kMaxEntities) {
        issues.Addf("too-many-entities", "entities", "se admiten hasta %d entidades por extensión",
                    kMaxEntities);
    }
    if (!m.Entities.empty() && m.OnInstall.empty()) {
        issues.Add("entities-need-on-install", "entities", "declarar entities requiere onInstall");
    }
    std::unordered_set<std::string> names;
    for (size_t i = 0; i < m.Entities.size(); ++i) {
        domain::EntitySchema& e = m.Entities[i];
        // Names are compared as written, before Normalize runs on this schema. A repeated one is
        // still normalised, so its own faults show up too.
        if (!names.insert(e.Name).second) {
            issues.Addf("duplicate-entity", base::Format("entities[%d].name", i),
                        "la entidad «%s» está repetida", e.Name);
        }
        try {
            // The assignment happens only when Normalize returns. If it throws, the failure
            // becomes an issue and the loop goes on with the next entity.
            e = e.Normalize();
        } catch (const std::exception& err) {
            issues.Add("invalid-entity-schema", base::Format("entities[%d]", i), FailureMessage(err));
        }
    }
}

void validateExports(Manifest& m, IssueList& issues) {
    ValidateReservedId(m, issues);
    if (m.Exports.size() > kMaxExports) {
        issues.Addf("too-many-exports", "exports", "se admiten hasta %d exports", kMaxExports);
    }
    if (m.Imports.size() > kMaxImports) {
        issues.Addf("too-many-imports", "imports", "se admiten hasta %d imports", kMaxImports);
    }
    std::unordered_set<std::string> exportNames;
    for (size_t i = 0; i < m.Exports.size(); ++i) {
        domain::ExportSpec& e = m.Exports[i];
        const std::string path = base::Format("exports[%d]", i);
        // An empty fn is not an error at this point; only a given name is checked.
        if (!e.Fn.empty() && !validFunctionName(e.Fn)) {
            issues.Addf("invalid-function-name", path + ".fn", "«%s» no es un nombre de función válido",
                        printable(e.Fn));
        }
        // The name is compared as written, before Normalize replaces the whole export.
        if (!exportNames.insert(e.Name).second) {
            issues.Addf("duplicate-export", path + ".name", "función repetida: %s", e.Name);
        }
        try {
            e = e.Normalize();
        } catch (const std::exception& err) {
            issues.Add("invalid-export", path, FailureMessage(err));
        }
    }

    std::unordered_set<std::string> seenNames;
    // A copy for quick lookup. It must stay in step with Permissions.Actions, so the loop below
    // adds a new action to both.
    std::unordered_set<std::string> actionSet(m.Permissions.Actions.begin(), m.Permissions.Actions.end());
    std::vector<domain::ImportSpec> kept;
    kept.reserve(m.Imports.size());
    for (size_t i = 0; i < m.Imports.size(); ++i) {
        domain::ImportSpec& imp = m.Imports[i];
        const std::string path = base::Format("imports[%d]", i);
        const domain::ImportName name = domain::ParseImportName(imp.Name);
        const bool core = name.Ok && name.Namespace == "core";
        // An import repeats when its name was seen before or, for core, when its action is already
        // among the permissions, whether the manifest listed it there or an earlier import added
        // it.
        const bool duplicate = seenNames.contains(imp.Name) || (core && actionSet.contains(name.Function));
        if (duplicate) issues.Addf("duplicate-import", path + ".name", "import repetido: %s", imp.Name);
        seenNames.insert(imp.Name);
        // An import without a minimum gets the default version, which goes through the same check
        // and is stored back if the import is kept.
        std::string min = imp.Min.empty() ? std::string(domain::kDefaultExportVersion) : imp.Min;
        if (!name.Ok || !ValidVersion(min)) {
            issues.Addf("invalid-import", path, "nombre o versión de import inválidos: %s", imp.Name);
        }
        if (core) {
            // An unknown action never reaches the permissions. It is reported and, without the
            // continue, stays in the import list.
            if (!IsAction(name.Function)) {
                issues.Addf("unknown-action", path + ".name", "acción desconocida: %s", name.Function);
            } else {
                // The insert succeeds only for an action not yet listed, so a repeated import
                // cannot add it to the permissions twice.
                if (actionSet.insert(name.Function).second) m.Permissions.Actions.push_back(name.Function);
                continue;  // folded into the action permissions
            }
        } else if (name.Ok) {
            // Neither test applies to a name that did not parse, which was already reported above
            // and has no namespace to rely on.
            if (name.Namespace == m.Id) {
                issues.Addf("own-import", path + ".name", "no se puede importar una función propia: %s",
                            imp.Name);
            }
            // An optional extension is enough for an import, so the last argument is true.
            if (!Declares(m, name.Namespace, true)) {
                issues.Addf("import-needs-requires", path + ".name",
                            "la extensión «%s» debe estar en requires u optional", name.Namespace);
            }
        }
        // Done last, because the messages above still read imp.Name and the move below empties it.
        // Imports that stay keep their order.
        imp.Min = std::move(min);
        kept.push_back(std::move(imp));
    }
    // From here on Imports holds no known core action; those are found only in the permissions.
    m.Imports = std::move(kept);
}

}  // namespace qv::extension

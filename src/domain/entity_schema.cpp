/*
 * Validates entity schemas, batches of changes to them, and the filters and cursors of queries
 * against them. Schema defaults and filter operands both go through NormalizeEntityValue, which
 * decides what a field of a given type may hold. ApplyEntityChanges normalizes a copy, edits it in
 * order and normalizes the outcome. A query finds the type of its order field first, because
 * decoding a cursor needs that type to convert the stored value. Cursor helpers report a broken
 * cursor as an empty optional, and EntityQuery::Normalize turns that into an error.
 */
#include "domain/entity_schema.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/crypto.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "base/timeutil.hpp"
#include "domain/errors.hpp"

namespace qv::domain {

namespace json = base::json;

namespace {

constexpr size_t kMaxFields = 40;
constexpr size_t kMaxIndexes = 8;
constexpr size_t kMaxIndexFields = 4;
constexpr size_t kMaxLabelRunes = 60;
constexpr size_t kMaxChanges = 50;
constexpr size_t kMaxInValues = 50;
// 2^53, or 9007199254740992: up to this magnitude each whole number has an exact double.
constexpr int64_t kMaxSafeInteger = int64_t{1} << 53;

// Schemas may not declare these names, which keeps the built-in id, created_at and updated_at that
// queries can name from clashing with a declared field.
constexpr std::array<std::string_view, 5> kReservedFieldNames = {"id", "tenant_id", "created_at",
                                                                 "updated_at", "rev"};

const Error ErrChangeCount = BadRequest("unknown-entity-change", "Se requieren entre 1 y 50 cambios.");
const Error ErrAddFieldMissing = BadRequest("unknown-entity-change", "Falta el campo de addField.");
const Error ErrAddIndexMissing = BadRequest("unknown-entity-change", "Falta el índice de addIndex.");
const Error ErrLabelMissing = BadRequest("unknown-entity-change", "Falta la etiqueta.");
const Error ErrIndexNameMissing = BadRequest("unknown-entity-change", "Falta el nombre del índice.");
const Error ErrFieldNameMissing = BadRequest("unknown-entity-change", "Falta el nombre del campo.");
const Error ErrFieldNotFound = BadRequest("field-not-found", "El campo no existe.");

const Error ErrTooManyFilters = BadRequest("invalid-query", "Demasiados filtros.");
const Error ErrBadCursor = BadRequest("invalid-query", "Cursor inválido.");
const Error ErrBadLimit = BadRequest("invalid-query", "Límite inválido.");
const Error ErrNullOperand = BadRequest("invalid-query", "Solo eq y ne admiten NULL.");
const Error ErrPrefixType = BadRequest("invalid-query", "prefix requiere texto o fecha.");
const Error ErrBadPrefix = BadRequest("invalid-query", "Prefijo inválido.");
const Error ErrInCount = BadRequest("invalid-query", "in requiere entre 1 y 50 valores.");

Error SchemaError(std::string_view message, std::string_view name) {
    return BadRequest("invalid-entity-schema", std::string(message) + std::string(name));
}

bool Reserved(std::string_view name) {
    return std::find(kReservedFieldNames.begin(), kReservedFieldNames.end(), name) !=
           kReservedFieldNames.end();
}

// The trimmed label when it is valid UTF-8 of 1 to 60 code points.
std::optional<std::string> TrimmedLabel(std::string_view label) {
    // Trimming comes first so the limit applies to what is stored. The length is in code points,
    // so an accented letter of two bytes counts once.
    std::string_view trimmed = base::TrimSpace(label);
    if (!base::ValidUTF8(trimmed)) return std::nullopt;
    size_t runes = base::CountRunes(trimmed);
    if (runes < 1 || runes > kMaxLabelRunes) return std::nullopt;
    return std::string(trimmed);
}

// A value a text field holds: valid UTF-8 of at most kEntityTextMaxBytes.
bool EntityText(const json::Value& v) {
    return v.IsString() && v.AsString().size() <= kEntityTextMaxBytes && base::ValidUTF8(v.AsString());
}

// Searches from the back, so the last of several equal names wins. The pointer goes into the
// caller's vector and is invalid once that vector reallocates.
const EntityField* FindField(const std::vector<EntityField>& fields, std::string_view name) {
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
        if (it->Name == name) return &*it;
    }
    return nullptr;
}

// The type of a field a query may name, or nothing for an unknown field.
std::optional<std::string_view> KnownFieldType(const EntitySchema& schema, std::string_view name) {
    // Built-in columns are answered before the declared fields. The other reserved names,
    // tenant_id and rev, have no entry here, so a query on a normalized schema refuses them as
    // unknown.
    if (name == "id") return EntityFieldText;
    if (name == "created_at" || name == "updated_at") return EntityFieldDatetime;
    // The returned view points into the schema's own string, so the schema must outlive it.
    if (const EntityField* f = FindField(schema.Fields, name)) return std::string_view(f->Type);
    return std::nullopt;
}

// The members of a cursor as written.
struct CursorOut {
    std::string O;
    bool D = false;
    json::Value V;
    std::string Id;
};
QV_JSON_FIELDS(CursorOut, (O, "o"), (D, "d"), (V, "v"), (Id, "id"))
QV_JSON_DEFINE(CursorOut)

// The members of a cursor as read back: "d" and "v" must be present.
struct CursorIn {
    // Tri keeps a missing member apart from a null one: a null "v" is a legal order value, while a
    // missing "v" refuses the cursor.
    std::string O;
    json::Tri<bool> D;
    json::Tri<json::Value> V;
    std::string Id;
};
QV_JSON_FIELDS(CursorIn, (O, "o"), (D, "d"), (V, "v"), (Id, "id"))
QV_JSON_DEFINE(CursorIn)

// The order value of a cursor converted for a field of `type`, or nothing.
std::optional<json::Value> CursorValue(const json::Value& v, std::string_view type) {
    switch (v.GetKind()) {
        case json::Value::Kind::Null:
            // Null is accepted for any type, since EntityRecord::OrderValue gives null for a
            // record that has no value in the order field.
            return json::Value();
        case json::Value::Kind::String:
            if (type == EntityFieldText || type == EntityFieldDate) return v;
            return std::nullopt;
        case json::Value::Kind::Number:
            if (type == EntityFieldNumber) {
                std::optional<double> f = v.AsNumber().Float64();
                if (!f) return std::nullopt;
                return json::Value(*f);
            }
            if (type == EntityFieldInteger || type == EntityFieldDatetime) {
                std::optional<int64_t> n = v.AsNumber().Int64();
                if (!n) return std::nullopt;
                return json::Value(*n);
            }
            return std::nullopt;
        case json::Value::Kind::Bool:
            // A JSON true becomes the integer 1 and false becomes 0. A cursor that holds the
            // number 1 for a boolean field is refused above.
            if (type == EntityFieldBoolean) return json::Value(int64_t{v.AsBool() ? 1 : 0});
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Reads a cursor back for a query ordered by `orderBy` (a field of `type`) in
// the direction `desc`; any broken rule gives nothing.
std::optional<EntityCursor> DecodeEntityCursor(std::string_view text, std::string_view orderBy, bool desc,
                                               std::string_view type) {
    // The strict decoder also refuses line breaks, padding and stray bits.
    std::optional<std::string> bytes = base::Base64Decode(text, base::Base64Encoding::RawURL);
    if (!bytes || !base::ValidUTF8(*bytes)) return std::nullopt;
    CursorIn in;
    try {
        json::DecodeOptions options;
        // Extra members are tolerated, but malformed JSON or a member of the wrong type throws and
        // ends as no cursor.
        options.ignoreUnknownKeys = true;
        json::DecodeInto(*bytes, in, options);
    } catch (const json::Error&) {
        return std::nullopt;
    }
    // A cursor belongs to the order that produced it: one written for an ascending query is
    // refused when the same field is read descending. The id may not be empty.
    if (in.O != orderBy || !in.D.HasValue() || in.D.value != desc || in.Id.empty() || in.V.IsAbsent()) {
        return std::nullopt;
    }
    std::optional<json::Value> value = CursorValue(in.V.value, type);
    if (!value) return std::nullopt;
    return EntityCursor{std::move(*value), std::move(in.Id)};
}

}  // namespace

bool IsIdentifier(std::string_view s) {
    // The empty test must precede s[0]. The first byte has to be a lowercase letter, so "2lote"
    // and "_lote" fail here although both pass as names in NormalizeEntityId.
    if (s.empty() || s.size() > 32 || s[0] < 'a' || s[0] > 'z') return false;
    for (char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

bool EntityFieldTypeValid(std::string_view type) {
    return type == EntityFieldText || type == EntityFieldNumber || type == EntityFieldInteger ||
           type == EntityFieldBoolean || type == EntityFieldDate || type == EntityFieldDatetime;
}

// Each branch returns when the value fits and otherwise falls through to the one throw at the end,
// which also catches an unknown type. Null passes for every type, and Required is not looked at,
// so callers that must refuse null have to test for it themselves.
json::Value NormalizeEntityValue(const EntityField& field, const json::Value& value) {
    if (value.IsNull()) return value;
    const std::string& type = field.Type;
    if (type == EntityFieldText) {
        if (EntityText(value)) return value;
    } else if (type == EntityFieldDate) {
        if (value.IsString() && value.AsString().size() == 10) {
            std::optional<base::CivilDay> day = base::ParseDay(value.AsString());
            // Writing the parsed day out again and comparing lets through only the exact spelling
            // that FormatDay produces.
            if (day && base::FormatDay(*day) == value.AsString()) return value;
        }
    } else if (type == EntityFieldBoolean) {
        if (value.IsBool()) return value;
    } else if (type == EntityFieldNumber || type == EntityFieldInteger || type == EntityFieldDatetime) {
        if (value.IsNumber()) {
            std::optional<double> f = value.AsNumber().Float64();
            if (f && std::isfinite(*f)) {
                // Number fields always hold a double from here on, even when the input was a whole
                // number.
                if (type == EntityFieldNumber) return json::Value(*f);
                std::optional<int64_t> n = value.AsNumber().WholeInt64();
                // Integer fields are held to the range from -2^53 to 2^53, both ends included. A
                // datetime must not be negative and has no upper bound beyond int64.
                if (n && type == EntityFieldInteger && *n >= -kMaxSafeInteger && *n <= kMaxSafeInteger) {
                    return json::Value(*n);
                }
                if (n && type == EntityFieldDatetime && *n >= 0) return json::Value(*n);
            }
        }
    }
    throw BadRequest("invalid-field-value", base::Format("El campo «%s» requiere un valor válido de tipo %s.",
                                                         field.Name, field.Type));
}

// Builds a new schema and leaves this one untouched, stopping at the first broken rule. Labels
// come out trimmed and defaults converted to their field's type; the order of fields and indexes
// is kept.
EntitySchema EntitySchema::Normalize() const {
    if (!IsIdentifier(Name)) throw SchemaError("Nombre de entidad inválido: ", Name);
    std::optional<std::string> label = TrimmedLabel(Label);
    if (!label) throw SchemaError("Etiqueta de entidad inválida: ", Name);
    if (Fields.empty() || Fields.size() > kMaxFields)
        throw SchemaError("Cantidad de campos inválida en ", Name);

    EntitySchema out;
    out.Name = Name;
    out.Label = std::move(*label);
    out.Fields.reserve(Fields.size());
    for (const EntityField& f : Fields) {
        // Looking in the fields accepted so far finds a repeat at its second occurrence.
        if (!IsIdentifier(f.Name) || Reserved(f.Name) || FindField(out.Fields, f.Name) != nullptr) {
            throw SchemaError("Nombre de campo inválido, reservado o repetido: ", f.Name);
        }
        std::optional<std::string> fieldLabel = TrimmedLabel(f.Label);
        if (!fieldLabel) throw SchemaError("Etiqueta inválida del campo ", f.Name);
        if (!EntityFieldTypeValid(f.Type)) throw SchemaError("Tipo inválido del campo ", f.Name);
        json::Value def;
        // A bad default is reported as a schema error naming the field, not as the
        // invalid-field-value error thrown inside. A null default passes here even for a required
        // field.
        try {
            def = NormalizeEntityValue(f, f.Default);
        } catch (const Error&) {
            throw SchemaError("Valor por omisión inválido del campo ", f.Name);
        }
        out.Fields.push_back(EntityField{f.Name, std::move(*fieldLabel), f.Type, f.Required, std::move(def)});
    }

    if (Indexes.size() > kMaxIndexes) throw SchemaError("Demasiados índices en ", Name);
    out.Indexes.reserve(Indexes.size());
    for (const EntityIndex& idx : Indexes) {
        bool repeated = std::any_of(out.Indexes.begin(), out.Indexes.end(),
                                    [&](const EntityIndex& prev) { return prev.Name == idx.Name; });
        if (!IsIdentifier(idx.Name) || repeated)
            throw SchemaError("Nombre de índice inválido o repetido: ", idx.Name);
        if (idx.Fields.empty() || idx.Fields.size() > kMaxIndexFields) {
            throw SchemaError("Cantidad de campos inválida del índice ", idx.Name);
        }
        for (size_t i = 0; i < idx.Fields.size(); ++i) {
            const std::string& name = idx.Fields[i];
            // Only the names before position i are searched: in {a, b, a} the repeat is found at i
            // = 2.
            bool twice = std::find(idx.Fields.begin(), idx.Fields.begin() + static_cast<ptrdiff_t>(i),
                                   name) != idx.Fields.begin() + static_cast<ptrdiff_t>(i);
            // Index members must be declared fields. Reserved names were refused above, so an
            // index on created_at fails here too.
            if (FindField(Fields, name) == nullptr || twice) {
                throw SchemaError("Campo inexistente o repetido en índice ", idx.Name + ": " + name);
            }
        }
        out.Indexes.push_back(idx);
    }
    return out;
}

// Changes run in order on a private copy, each seeing the effect of those before it, and a throw
// discards the whole batch. Dropping an index and then its field works in one batch; the reverse
// order fails with field-indexed.
EntitySchema ApplyEntityChanges(const std::vector<EntityChange>& changes, const EntitySchema& current) {
    if (changes.empty() || changes.size() > kMaxChanges) throw ErrChangeCount;
    EntitySchema work = current.Normalize();

    auto lastField = [&](std::string_view name) {
        auto it = std::find_if(work.Fields.rbegin(), work.Fields.rend(),
                               [&](const EntityField& f) { return f.Name == name; });
        // base() of a reverse iterator points one past its element, so prev() steps back: a match
        // at position 2 has base 3. A miss becomes end(), which is what the callers compare with.
        return it == work.Fields.rend() ? work.Fields.end() : std::prev(it.base());
    };
    auto lastIndex = [&](std::string_view name) {
        auto it = std::find_if(work.Indexes.rbegin(), work.Indexes.rend(),
                               [&](const EntityIndex& x) { return x.Name == name; });
        return it == work.Indexes.rend() ? work.Indexes.end() : std::prev(it.base());
    };

    for (const EntityChange& c : changes) {
        if (c.Op == EntityChangeAddField) {
            if (!c.Field) throw ErrAddFieldMissing;
            if (lastField(c.Field->Name) != work.Fields.end()) {
                throw BadRequest("field-exists", "El campo ya existe: " + c.Field->Name);
            }
            // Only added fields are held to this rule, because Normalize accepts a required field
            // whose default is null.
            if (c.Field->Required && c.Field->Default.IsNull()) {
                throw BadRequest("required-field-needs-default",
                                 "El campo obligatorio añadido necesita valor por omisión: " + c.Field->Name);
            }
            // The count may pass the limit for a while: with 40 fields, adding one and dropping
            // another in the same batch still ends at 40.
            work.Fields.push_back(*c.Field);
        } else if (c.Op == EntityChangeAddIndex) {
            if (!c.Index) throw ErrAddIndexMissing;
            if (lastIndex(c.Index->Name) != work.Indexes.end()) {
                throw BadRequest("index-exists", "El índice ya existe: " + c.Index->Name);
            }
            work.Indexes.push_back(*c.Index);
        } else if (c.Op == EntityChangeSetLabel) {
            // Only an empty label is caught here; one made of blanks gets through and is refused
            // by the final Normalize.
            if (c.Label.empty()) throw ErrLabelMissing;
            work.Label = c.Label;
        } else if (c.Op == EntityChangeDropIndex) {
            if (c.Name.empty()) throw ErrIndexNameMissing;
            auto it = lastIndex(c.Name);
            if (it == work.Indexes.end())
                throw BadRequest("index-not-found", "El índice no existe: " + c.Name);
            work.Indexes.erase(it);
        } else if (c.Op == EntityChangeDropField) {
            if (c.Name.empty()) throw ErrFieldNameMissing;
            auto it = lastField(c.Name);
            if (it == work.Fields.end()) throw ErrFieldNotFound;
            // An index is never shortened silently: the caller has to drop it before the field.
            for (const EntityIndex& idx : work.Indexes) {
                if (std::find(idx.Fields.begin(), idx.Fields.end(), c.Name) != idx.Fields.end()) {
                    throw BadRequest("field-indexed", "El campo pertenece al índice " + idx.Name);
                }
            }
            work.Fields.erase(it);
        } else if (c.Op == EntityChangeRenameField) {
            if (c.From.empty() || c.To.empty()) throw ErrFieldNameMissing;
            auto it = lastField(c.From);
            if (it == work.Fields.end()) throw ErrFieldNotFound;
            // Renaming a field to its own name is allowed. Without the first test the lookup would
            // find the field itself and report that it exists.
            if (c.To != c.From && lastField(c.To) != work.Fields.end()) {
                throw BadRequest("field-exists", "El campo ya existe: " + c.To);
            }
            it->Name = c.To;
            // Indexes refer to fields by name, so they must follow the rename or the final
            // Normalize would refuse them for naming a field that does not exist.
            for (EntityIndex& idx : work.Indexes) {
                std::replace(idx.Fields.begin(), idx.Fields.end(), c.From, c.To);
            }
        } else {
            throw BadRequest("unknown-entity-change", "Operación desconocida: " + c.Op);
        }
    }
    // Limits on the outcome (field and index counts, names given by the
    // changes, defaults of added fields) are all judged here.
    return work.Normalize();
}

// ---- queries --------------------------------------------------------------

std::vector<EntityFilter> NormalizeEntityFilters(const std::vector<EntityFilter>& filters,
                                                 const EntitySchema& schema) {
    if (filters.size() > kEntityMaxFilters) throw ErrTooManyFilters;
    std::vector<EntityFilter> out;
    out.reserve(filters.size());
    for (const EntityFilter& in : filters) {
        std::optional<std::string_view> type = KnownFieldType(schema, in.Field);
        if (!type) throw BadRequest("invalid-query", "Campo de filtro desconocido: " + in.Field);
        const EntityField field{in.Field, {}, std::string(*type), false, {}};
        EntityFilter f{in.Field, in.Op, {}};
        if (in.Op == EntityOpEq || in.Op == EntityOpNe || in.Op == EntityOpGt || in.Op == EntityOpLt ||
            in.Op == EntityOpGte || in.Op == EntityOpLte) {
            // Null keeps f.Value at its initial null and is allowed for eq and ne alone, as the
            // ordering operators have nothing to compare.
            if (in.Value.IsNull()) {
                if (in.Op != EntityOpEq && in.Op != EntityOpNe) throw ErrNullOperand;
            } else {
                f.Value = NormalizeEntityValue(field, in.Value);
            }
        } else if (in.Op == EntityOpPrefix) {
            if (*type != EntityFieldText && *type != EntityFieldDate) throw ErrPrefixType;
            // The operand is checked as text even for a date field, because a prefix such as
            // "2026-03" is not a whole day and NormalizeEntityValue would refuse it.
            if (!EntityText(in.Value)) throw ErrBadPrefix;
            f.Value = in.Value;
        } else if (in.Op == EntityOpIn) {
            if (!in.Value.IsArray() || in.Value.AsArray().empty() ||
                in.Value.AsArray().size() > kMaxInValues) {
                throw ErrInCount;
            }
            json::Value::Array values;
            values.reserve(in.Value.AsArray().size());
            // Order and duplicates are kept, and one element of the wrong type refuses the whole
            // query with invalid-field-value.
            for (const json::Value& v : in.Value.AsArray()) values.push_back(NormalizeEntityValue(field, v));
            f.Value = json::Value(std::move(values));
        } else {
            throw BadRequest("invalid-query", "Operador desconocido: " + in.Op);
        }
        out.push_back(std::move(f));
    }
    return out;
}

EntityQuery EntityQuery::Normalize(const EntitySchema& schema) const {
    // NormalizeEntityFilters tests this again; doing it here makes too many filters win over a bad
    // order field or cursor.
    if (Where.size() > kEntityMaxFilters) throw ErrTooManyFilters;
    std::optional<EntityCursor> cursor;
    if (!OrderBy.empty()) {
        std::optional<std::string_view> type = KnownFieldType(schema, OrderBy);
        if (!type) throw BadRequest("invalid-query", "Campo de orden desconocido: " + OrderBy);
        // Without OrderBy the After text is not decoded: it is copied to the result and Cursor
        // stays empty.
        if (!After.empty()) {
            cursor = DecodeEntityCursor(After, OrderBy, Desc, *type);
            if (!cursor) throw ErrBadCursor;
        }
    }
    if (Limit < 0) throw ErrBadLimit;
    EntityQuery out;
    // Zero means the default, and a limit above the maximum is lowered to it instead of refused.
    // Negative values have already thrown.
    out.Limit = Limit == 0 ? kEntityDefaultLimit : std::min(Limit, kEntityMaxLimit);
    out.Where = NormalizeEntityFilters(Where, schema);
    out.OrderBy = OrderBy;
    out.Desc = Desc;
    out.After = After;
    out.Cursor = std::move(cursor);
    return out;
}

// The built-in names match those in KnownFieldType. A field the record has no value for gives
// null, which a cursor can carry.
json::Value EntityRecord::OrderValue(std::string_view field) const {
    if (field == "id") return json::Value(Id);
    if (field == "created_at") return json::Value(CreatedAt);
    if (field == "updated_at") return json::Value(UpdatedAt);
    auto it = Values.find(std::string(field));
    return it == Values.end() ? json::Value() : it->second;
}

// Counterpart of DecodeEntityCursor, so key names and encoding must stay in step with it. Failure
// gives an empty string, which EntityQuery::Normalize treats as no cursor at all.
std::string EncodeEntityCursor(std::string_view orderBy, bool desc, const json::Value& value,
                               std::string_view id) {
    if (!json::DepthWithin(value, json::kDefaultMaxDepth)) return {};
    std::string text;
    try {
        text = json::Marshal(CursorOut{std::string(orderBy), desc, value, std::string(id)});
    } catch (const json::Error&) {
        return {};  // a number the writer cannot express: no cursor, as for NaN
    }
    // The same unpadded URL alphabet is expected by the decoder, so the text can go into a query
    // string without escaping.
    return base::Base64Encode(text, base::Base64Encoding::RawURL);
}

QV_JSON_DEFINE(EntityField)
QV_JSON_DEFINE(EntityIndex)
QV_JSON_DEFINE(EntitySchema)
QV_JSON_DEFINE(EntityChange)
QV_JSON_DEFINE(EntityFilter)
QV_JSON_DEFINE(EntityQuery)
QV_JSON_DEFINE(EntityRecord)

}  // namespace qv::domain

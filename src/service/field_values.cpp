/*
 * Turns incoming custom field values into the one text form stored for each field type, and saves
 * or reads them for records. A write goes from applyCustomValues to normalizeCustomValues, which
 * looks up the field and the record's stored value, and then to canonicalFieldValue, which
 * branches on the type and hands multiple lists to canonicalMultiple. The stored value travels
 * along because a record may keep what it already holds even when today's rules would refuse it.
 * The first bad value throws before SetValues, so nothing is saved.
 */
#include "service/field_values.hpp"

#include <algorithm>
#include <set>

#include "base/format.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/timeutil.hpp"
#include "domain/names.hpp"
#include "service/tables.hpp"
#include "store/fields_repos.hpp"

namespace qv::service {

namespace {

// Counted in characters, not bytes. The error message below spells out 500 by hand, so change both
// together.
constexpr size_t kMaxValueChars = 500;

domain::Error invalidValue(const domain::CustomFieldDef& def, std::string_view rule) {
    return domain::BadRequest("invalid-field-value", base::Format("«%s» %s", def.Label, rule));
}

// Exact match, case included: with an option "b", the value "B" is not an option.
bool isOption(const domain::CustomFieldDef& def, std::string_view value) {
    const auto& options = optionsOf(def.Config);
    return std::any_of(options.begin(), options.end(),
                       [&](const domain::CustomFieldOption& o) { return o.Value == value; });
}

// A JSON array of texts; null reads as an empty list. Throws json::Error.
std::vector<std::string> decodeChoices(std::string_view text) {
    return base::json::Decode<std::vector<std::string>>(text);
}

}  // namespace

// Accepts current options plus values the record already holds. With options a, b, c and a held
// "x", the input ["x","b"] becomes ["b","x"].
std::string canonicalMultiple(std::string_view value, std::string_view previous,
                              const domain::CustomFieldDef& def) {
    std::vector<std::string> chosen;
    try {
        chosen = decodeChoices(value);
    } catch (const base::json::Error&) {
        throw invalidValue(def, "debe ser una lista de opciones.");
    }
    std::vector<std::string> held;
    if (!previous.empty()) {
        try {
            held = decodeChoices(previous);
        } catch (const base::json::Error&) {
            held.clear();  // an unreadable stored value only means nothing is held
        }
    }

    std::set<std::string, std::less<>> picked;
    std::vector<std::string> others;  // chosen values that are not options, in the order given
    for (const std::string& v : chosen) {
        const bool option = isOption(def, v);
        // A value that is no longer an option passes only if this record already holds it, so an
        // old choice cannot spread to other records.
        if (!option && std::find(held.begin(), held.end(), v) == held.end()) {
            throw invalidValue(def, "incluye una opción que no existe.");
        }
        // Repeats are dropped here, before others grows, so a held non-option given twice is also
        // stored once.
        if (!picked.insert(v).second) continue;
        if (!option) others.push_back(v);
    }

    std::vector<std::string> result;
    // Walking the options rather than the input gives the same choices the same text whatever
    // order they came in: ["c","a","c"] becomes ["a","c"].
    for (const domain::CustomFieldOption& o : optionsOf(def.Config)) {
        if (picked.contains(o.Value)) result.push_back(o.Value);
    }
    result.insert(result.end(), others.begin(), others.end());
    // No choices is stored as no value, not as "[]".
    if (result.empty()) return "";
    return base::json::Marshal(result);
}

std::string canonicalFieldValue(std::string_view value, std::string_view previous,
                                const domain::CustomFieldDef& def) {
    // A value that arrives as the record holds it is kept, neither tidied nor
    // judged again: one saved before the rule must not block the record's
    // other changes.
    if (!previous.empty() && value == previous) return std::string(previous);
    const std::string_view v = base::TrimSpace(value);
    domain::CheckText(v, base::Format("El valor de «%s»", def.Label));
    // Applies to each type before its own rule, so a multiple list is measured by its JSON text,
    // brackets and quotes included.
    if (base::CountRunes(v) > kMaxValueChars) {
        throw domain::BadRequest(
            "field-value-too-long",
            base::Format("El valor de «%s» no puede pasar de 500 caracteres.", def.Label));
    }
    if (v.empty()) return "";

    if (def.Type == domain::FieldTypeDate) {
        if (!base::ParseDay(v)) throw invalidValue(def, "debe ser una fecha AAAA-MM-DD.");
        return std::string(v);
    }
    if (isMultipleList(def)) return canonicalMultiple(v, previous, def);
    if (def.Type == domain::FieldTypeList) {
        // The comparison with previous still matters after the one at the top: a held value that
        // arrives with spaces around it equals previous only once trimmed.
        if (v == previous || isOption(def, v)) return std::string(v);
        throw invalidValue(def, "no es una de sus opciones.");
    }
    if (def.Type == domain::FieldTypeNumber) {
        // The text is checked but not converted, so "007" and "12.50" are stored as typed.
        if (!Matches(Pattern::NumberFieldText, v)) throw invalidValue(def, "debe ser un número.");
        return std::string(v);
    }
    if (def.Type == domain::FieldTypeBoolean) {
        const std::string lower = base::ToLower(v);
        if (lower == "true") return "true";
        // False is stored as no value, so an unset boolean and a false one are the same.
        if (lower == "false") return "";
        throw invalidValue(def, "debe ser verdadero o falso.");
    }
    if (def.Type == domain::FieldTypeTwoOptions) {
        const auto& options = optionsOf(def.Config);
        // The first option is the resting state and is stored as no value. With options no and si,
        // "no" gives the empty text and "si" gives "si".
        if (!options.empty() && v == options[0].Value) return "";
        if (options.size() > 1 && v == options[1].Value) return options[1].Value;
        throw invalidValue(def, "debe ser una de sus dos opciones.");
    }
    return std::string(v);
}

std::vector<domain::CustomFieldValue> normalizeCustomValues(
    const Context& ctx, store::Store& st, std::string_view entity, std::string_view recordId,
    const std::vector<domain::CustomFieldValue>& values) {
    const std::vector<domain::CustomFieldDef> defs = st.CustomFields()->List(ctx, entity);
    std::set<std::string, std::less<>> seen;
    // Stays unread when the incoming list is empty, which saves a query when a record's values are
    // merely cleared.
    std::optional<std::vector<domain::CustomFieldValue>> stored;  // read once, at the first value

    std::vector<domain::CustomFieldValue> out;
    for (const domain::CustomFieldValue& in : values) {
        auto def = std::find_if(defs.begin(), defs.end(),
                                [&](const domain::CustomFieldDef& d) { return d.Id == in.FieldId; });
        if (def == defs.end()) throw ErrFieldNotFound;
        // Two values for one field are refused rather than letting the last one win.
        if (!seen.insert(def->Id).second) {
            throw domain::BadRequest("duplicate-field",
                                     base::Format("El campo «%s» viene repetido.", def->Label));
        }
        std::string previous;
        if (!stored) stored = st.CustomFields()->Values(ctx, entity, recordId);
        for (const domain::CustomFieldValue& s : *stored) {
            if (s.FieldId == def->Id) previous = s.Value;
        }
        std::string canonical = canonicalFieldValue(in.Value, previous, *def);
        // Empty results are left out, which is how a field is cleared: SetValues replaces the
        // whole list.
        if (!canonical.empty()) out.push_back({def->Id, std::move(canonical)});
    }
    return out;
}

void applyCustomValues(const Context& ctx, store::Store& st, std::string_view entity,
                       std::string_view recordId,
                       const std::optional<std::vector<domain::CustomFieldValue>>& values) {
    if (!values) return;
    const std::vector<domain::CustomFieldValue> canonical =
        normalizeCustomValues(ctx, st, entity, recordId, *values);
    st.CustomFields()->SetValues(ctx, entity, recordId, canonical);
}

std::map<std::string, std::vector<domain::CustomFieldValue>> customValuesFor(
    const Context& ctx, store::Store& st, std::string_view entity,
    const std::vector<std::string>& recordIds) {
    // No ids means no query.
    if (recordIds.empty()) return {};
    return st.CustomFields()->ValuesByIds(ctx, entity, recordIds);
}

}  // namespace qv::service

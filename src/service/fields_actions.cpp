// Custom field values as extensions read, write and query them: fields named
// by key, values exchanged as typed JSON.

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "domain/entities.hpp"
#include "service/customers.hpp"
#include "service/errors.hpp"
#include "service/field_values.hpp"
#include "service/fields.hpp"
#include "service/products.hpp"
#include "service/providers.hpp"
#include "service/store_calls.hpp"
#include "store/errors.hpp"
#include "store/extension_data.hpp"
#include "store/fields_repos.hpp"

namespace qv::service {

namespace {

constexpr std::string_view kDefsFailed = "No se pudo obtener la lista de campos.";
constexpr std::string_view kValuesFailed = "No se pudieron obtener los valores de los campos.";
constexpr std::string_view kSaveValuesFailed = "No se pudieron guardar los valores de los campos.";
constexpr std::string_view kQueryFailed = "No se pudieron consultar los campos.";
// Shared by the `keys` of ActionGet and the `values` of ActionSet. The texts of ErrKeysCount and
// ErrValuesCount spell the number out, so a change here has to reach both messages.
constexpr size_t kMaxKeys = 20;
// Also written out in the text of ErrWhereCount.
constexpr size_t kMaxConditions = 4;
// Counted in code points by CountRunes, not in bytes; the same holds for the prefix limit below.
constexpr size_t kMaxAfterChars = 128;
constexpr size_t kMaxPrefixChars = 256;
// Both this limit and the prefix limit are repeated as digits in the messages ActionQuery throws.
constexpr size_t kMaxInValues = 50;
// Candidates read per round when the query filters in memory.
constexpr int64_t kCandidateBatch = 200;

const domain::Error ErrOneOfIdAndExternalId =
    domain::BadRequest("invalid-request", "Manda exactamente uno de id y externalId.");
const domain::Error ErrExternalIdOnlyProduct =
    domain::BadRequest("invalid-request", "externalId solo vale con la entidad product.");
const domain::Error ErrRecordNotFound = domain::NotFound("record-not-found", "El registro no existe.");
const domain::Error ErrKeysCount = domain::BadRequest("invalid-request", "keys lleva de 1 a 20 claves.");
const domain::Error ErrKeysRepeated =
    domain::BadRequest("invalid-request", "keys no admite claves repetidas.");
const domain::Error ErrValuesCount = domain::BadRequest("invalid-request", "values lleva de 1 a 20 claves.");
const domain::Error ErrWhereCount = domain::BadRequest("invalid-query", "where lleva de 1 a 4 condiciones.");
const domain::Error ErrLimitOrAfter = domain::BadRequest("invalid-query", "limit o after inválido.");

// Attaches the "field" detail itself, because ActionGet and ActionSet throw it outside any block
// that would add the key.
domain::Error unknownField(std::string_view key) {
    return domain::BadRequest("unknown-field", base::Format("El campo «%s» no existe.", key))
        .With("field", base::json::Value(std::string(key)));
}

// Names the field by its label in the message but sets no "field" detail; the catch blocks of
// ActionSet and ActionQuery add the key.
domain::Error invalidValue(const domain::CustomFieldDef& def, std::string_view rule) {
    return domain::BadRequest("invalid-field-value", base::Format("«%s» %s", def.Label, rule));
}

// The result points into `defs`, so it holds only while that vector lives and is not resized. Null
// means no definition has the key; the callers turn that into unknownField.
const domain::CustomFieldDef* byKey(const std::vector<domain::CustomFieldDef>& defs, std::string_view key) {
    auto it =
        std::find_if(defs.begin(), defs.end(), [&](const domain::CustomFieldDef& d) { return d.Key == key; });
    return it == defs.end() ? nullptr : &*it;
}

// A field without an entry and one with an empty entry both give the empty text, which the callers
// read as "no value". With two entries for one field the first wins.
std::string storedOf(const std::vector<domain::CustomFieldValue>& values, std::string_view fieldId) {
    for (const domain::CustomFieldValue& v : values) {
        if (v.FieldId == fieldId) return v.Value;
    }
    return "";
}

std::vector<domain::CustomFieldDef> definitions(const Context& ctx, store::Store& st,
                                                std::string_view entity) {
    return guarded(kDefsFailed, [&] { return st.CustomFields()->List(ctx, entity); });
}

// The extension entity "owner.name" split at its first dot.
std::pair<std::string, std::string> ownerAndName(std::string_view entity) {
    // Later dots stay in the name: "a.b.c" gives "a" and "b.c". Without a dot, `find` returns
    // npos, `dot + 1` wraps to 0 and both halves are the whole text, so callers handle the
    // built-in entities before coming here.
    const size_t dot = entity.find('.');
    return {std::string(entity.substr(0, dot)), std::string(entity.substr(dot + 1))};
}

// Whether a value of JSON type is an array of texts.
bool textArray(const base::json::Value& v) {
    // An empty array passes, since all_of holds over no elements; a multiple list can therefore be
    // set to no choice with [].
    return v.IsArray() && std::all_of(v.AsArray().begin(), v.AsArray().end(),
                                      [](const base::json::Value& e) { return e.IsString(); });
}

// The canonical text of a condition's value for `def` (a multiple list read
// as a single one). Errors carry no field yet.
std::string conditionValue(const base::json::Value& value, domain::CustomFieldDef def) {
    // rawFieldValue would turn null into the empty text, and the condition would then quietly ask
    // for records without a value.
    if (value.IsNull()) throw invalidValue(def, "necesita un valor.");
    // `def` is a copy, so the caller's definition keeps its flag. With it cleared, the operand of
    // `contains` is one option given as a JSON text instead of an array.
    if (def.Config) def.Config->Multiple = false;
    // The middle argument is the current value of the field; a condition has none, so it is empty.
    return canonicalFieldValue(rawFieldValue(value, def), "", def);
}

// Decides by field type alone, before the condition's value is looked at. A type not named here
// falls through to false, so every operator is refused for it.
bool allowed(const domain::CustomFieldDef& def, std::string_view op) {
    using namespace domain;
    auto in = [&](std::initializer_list<std::string_view> ops) {
        return std::find(ops.begin(), ops.end(), op) != ops.end();
    };
    if (def.Type == FieldTypeText) return in({FieldOpEq, FieldOpNe, FieldOpPrefix, FieldOpIn});
    if (def.Type == FieldTypeNumber || def.Type == FieldTypeDate) {
        return in({FieldOpEq, FieldOpNe, FieldOpLt, FieldOpLte, FieldOpGt, FieldOpGte});
    }
    if (def.Type == FieldTypeBoolean) return op == FieldOpEq;
    // Has to come before the next test: a multiple list is also of type list and would otherwise
    // accept `eq` and `in`.
    if (isMultipleList(def)) return op == FieldOpContains;
    if (def.Type == FieldTypeTwoOptions || def.Type == FieldTypeList) return in({FieldOpEq, FieldOpIn});
    return false;
}

// A condition that a record without a value of the field also meets: `eq`
// with the empty canonical value, or `in` holding it. Checked in memory.
struct absentCondition {
    // Id of the definition, not its key, because stored values are matched by id.
    std::string fieldId;
    // For an `in` whose canonical values are "a" and the empty one this holds just "a"; for `eq`
    // with the empty value it stays empty, and only records without a value meet the condition.
    std::vector<std::string> values;  // the non-empty ones a stored value may equal
};

}  // namespace

// Returns the id read back from the store, so a successful return also proves that the record
// exists. `entity` must already be the stored id that parseEntityState gives, since it is compared
// directly with the entity constants.
std::string resolveFieldRecord(const Context& ctx, store::Store& st, std::string_view entity,
                               std::string_view id, std::string_view externalId) {
    // The two flags are equal both when neither is given and when both are, so one test refuses
    // both cases.
    if (id.empty() == externalId.empty()) throw ErrOneOfIdAndExternalId;
    if (!externalId.empty() && entity != domain::EntityProduct) throw ErrExternalIdOnlyProduct;
    if (entity == domain::EntityProduct) {
        // Only the external id is trimmed; `id` is looked up as it came.
        const std::string_view ext = base::TrimSpace(externalId);
        return storeCall("No se pudo obtener el producto.", {{store::ErrNotFound, ErrProductNotFound}}, [&] {
            return externalId.empty() ? st.Products()->Get(ctx, id).Id
                                      : st.Products()->FindByExternalID(ctx, ext).Id;
        });
    }
    if (entity == domain::EntityCustomer) return getCustomer(ctx, st, id).Id;
    if (entity == domain::EntityProvider) {
        // The provider is searched in the full list by exact id, and a list without it ends in the
        // provider's own not-found error.
        const std::vector<domain::Provider> providers =
            guarded("No se pudo obtener el proveedor.", [&] { return st.Providers()->List(ctx); });
        for (const domain::Provider& p : providers) {
            if (p.Id == id) return p.Id;
        }
        throw ErrProviderNotFound;
    }
    // What is left is an extension's entity. The checks above guarantee that `id` is filled here,
    // as external ids were refused for anything but products.
    const auto [owner, name] = ownerAndName(entity);
    return storeCall("No se pudo obtener el registro.", {{store::ErrNotFound, ErrRecordNotFound}},
                     [&] { return st.ExtensionData()->Entities()->Get(ctx, owner, name, id).Id; });
}

// Checks the JSON type only. Whether the text suits the field is left to canonicalFieldValue,
// through which both ActionSet and conditionValue pass the result.
std::string rawFieldValue(const base::json::Value& value, const domain::CustomFieldDef& def) {
    // Tested before the type, so null clears a field of any type.
    if (value.IsNull()) return "";
    if (def.Type == domain::FieldTypeBoolean) {
        if (!value.IsBool()) throw invalidValue(def, "debe ser true o false.");
        return value.AsBool() ? "true" : "false";
    }
    if (isMultipleList(def)) {
        if (!textArray(value)) throw invalidValue(def, "debe ser un arreglo de textos.");
        // The array is kept as JSON text, the same form typedFieldValue decodes when it reads the
        // value back.
        return base::json::Marshal(value);
    }
    // Numbers and dates travel as texts too: the JSON number 12.5 is refused here, while the text
    // "12.5" goes on.
    if (!value.IsString()) throw invalidValue(def, "debe ser un texto.");
    return std::string(value.AsString());
}

base::json::Value typedFieldValue(std::string_view stored, const domain::CustomFieldDef& def) {
    // Anything but the exact text "true" reads as false, nothing stored included.
    if (def.Type == domain::FieldTypeBoolean) return base::json::Value(stored == "true");
    // A two_options field without a stored value reads as its first option, so the order of the
    // options decides the default. Without options it reads as an empty text.
    if (def.Type == domain::FieldTypeTwoOptions && stored.empty()) {
        const auto& options = optionsOf(def.Config);
        return base::json::Value(options.empty() ? std::string() : options.front().Value);
    }
    if (isMultipleList(def)) {
        base::json::Value::Array out;
        // Nothing stored gives an empty array, without trying to decode the empty text.
        if (!stored.empty()) {
            try {
                for (std::string& v : base::json::Decode<std::vector<std::string>>(stored))
                    out.emplace_back(std::move(v));
            } catch (const base::json::Error&) {
                out.clear();  // an unreadable stored value holds no choice
            }
        }
        return base::json::Value(std::move(out));
    }
    return base::json::Value(std::string(stored));
}

// Reads through List, which also answers for an inactive entity; the other three actions demand an
// active one. A field without a config is reported as not multiple and without options.
std::vector<domain::ActionField> FieldsModule::ActionList(std::string_view entity) {
    std::vector<domain::ActionField> out;
    for (const domain::CustomFieldDef& def : List(entity)) {
        out.push_back(
            {def.Key, def.Label, def.Type, def.Config && def.Config->Multiple, optionsOf(def.Config)});
    }
    return out;
}

// Resolves entity, record and definitions before looking at `keys`, so a missing record is
// reported ahead of a bad key. No `keys` at all means every field, whereas an empty list is an
// error.
domain::ActionFieldValues FieldsModule::ActionGet(const Context& ctx, std::string_view entityIn,
                                                  std::string_view id, std::string_view externalId,
                                                  const std::optional<std::vector<std::string>>& keys) {
    const std::string entity = parseEntityState(ctx, st_, entityIn, true);
    const std::string record = resolveFieldRecord(ctx, st_, entity, id, externalId);
    const std::vector<domain::CustomFieldDef> defs = definitions(ctx, st_, entity);
    std::vector<const domain::CustomFieldDef*> chosen;
    if (keys) {
        if (keys->empty() || keys->size() > kMaxKeys) throw ErrKeysCount;
        // Repeats are searched over the whole list first, so a request with both a repeated and an
        // unknown key fails as repeated.
        std::set<std::string, std::less<>> seen;
        for (const std::string& key : *keys) {
            if (!seen.insert(key).second) throw ErrKeysRepeated;
        }
        for (const std::string& key : *keys) {
            const domain::CustomFieldDef* def = byKey(defs, key);
            if (def == nullptr) throw unknownField(key);
            // `chosen` holds pointers into `defs`, which must stay unchanged until the output is
            // built.
            chosen.push_back(def);
        }
    } else {
        for (const domain::CustomFieldDef& def : defs) chosen.push_back(&def);
    }
    // Loads all of the record's values, whichever fields were chosen; the selection happens in the
    // loop below.
    const std::vector<domain::CustomFieldValue> stored =
        guarded(kValuesFailed, [&] { return st_.CustomFields()->Values(ctx, entity, record); });
    domain::ActionFieldValues out;
    for (const domain::CustomFieldDef* def : chosen) {
        const std::string value = storedOf(stored, def->Id);
        // These two types have a reading even with nothing stored: false, or the first option. A
        // boolean without an entry therefore appears as false, while a text without one is left
        // out of the answer.
        const bool always = def->Type == domain::FieldTypeBoolean || def->Type == domain::FieldTypeTwoOptions;
        if (value.empty() && !always) continue;
        out.Values[def->Key] = typedFieldValue(value, *def);
    }
    return out;
}

// Checks and converts every value first and writes once at the end, so an error in any of them
// leaves the record untouched. All reads and the write go through the `st` passed in, not the
// member `st_`, to stay inside the caller's transaction.
domain::ActionFieldsSetResult FieldsModule::ActionSet(const Context& ctx, store::Store& st,
                                                      std::string_view entityIn, std::string_view id,
                                                      std::string_view externalId,
                                                      const std::map<std::string, base::json::Raw>& values) {
    const std::string entity = parseEntityState(ctx, st, entityIn, true);
    if (values.empty() || values.size() > kMaxKeys) throw ErrValuesCount;
    const std::string record = resolveFieldRecord(ctx, st, entity, id, externalId);
    const std::vector<domain::CustomFieldDef> defs = definitions(ctx, st, entity);
    // Not const: the loop below edits this copy until it holds the state to be saved.
    std::vector<domain::CustomFieldValue> stored =
        guarded(kValuesFailed, [&] { return st.CustomFields()->Values(ctx, entity, record); });

    domain::ActionFieldsSetResult result;
    // The map keeps its keys in byte order, so the first error reported does
    // not depend on the order of the request's members.
    for (const auto& [key, raw] : values) {
        const domain::CustomFieldDef* def = byKey(defs, key);
        if (def == nullptr) throw unknownField(key);
        // The inner try turns a JSON parse error into a domain error; the outer one adds the
        // field's key to whichever domain error arises for this value.
        try {
            base::json::Value value;
            try {
                value = base::json::Parse(raw.text);
            } catch (const base::json::Error&) {
                throw invalidValue(*def, "debe ser un texto.");
            }
            // canonicalFieldValue gets the current value next to the new one, so it must be read
            // before the entry is replaced below.
            const std::string current = storedOf(stored, def->Id);
            const std::string next = canonicalFieldValue(rawFieldValue(value, *def), current, *def);
            // Compares canonical texts, so another spelling of the same value counts as no change.
            if (next != current) {
                result.Changed = true;
                // The change is recorded by key with two default values; neither the old nor the
                // new content goes into the summary.
                result.Summary.Changes.push_back({key, base::json::Value(), base::json::Value()});
                // The old entry must go before the new one is added, because storedOf returns the
                // first match and would keep finding the old text.
                std::erase_if(stored,
                              [&](const domain::CustomFieldValue& v) { return v.FieldId == def->Id; });
                // A cleared field is kept as no entry at all, not as an empty one.
                if (!next.empty()) stored.push_back({def->Id, next});
            }
            // Answers for unchanged fields as well, and with the typed reading: a boolean cleared
            // with null comes back as false.
            result.Values[key] = typedFieldValue(next, *def);
        } catch (const domain::Error& e) {
            throw e.With("field", base::json::Value(key));
        }
    }
    // Leaves before the write when every value equals the stored one; `Values` is filled all the
    // same.
    if (!result.Changed) return result;
    // Stored in field order.
    std::vector<domain::CustomFieldValue> ordered;
    // Collects the record's full set, including fields the request did not name. Walking the
    // definitions also drops entries whose field id has no definition any more.
    for (const domain::CustomFieldDef& def : defs) {
        std::string value = storedOf(stored, def.Id);
        if (!value.empty()) ordered.push_back({def.Id, std::move(value)});
    }
    guarded(kSaveValuesFailed, [&] { st.CustomFields()->SetValues(ctx, entity, record, ordered); });
    return result;
}

// Splits the conditions in two: `plain` ones go to the store, `absent` ones also accept records
// without a value and are checked here. With no absent condition one store query is enough;
// otherwise candidates are read in batches and filtered until the page is full or they run out.
domain::ActionFieldsQueryResult FieldsModule::ActionQuery(const Context& ctx, std::string_view entityIn,
                                                          const std::vector<domain::ActionFieldFilter>& where,
                                                          int64_t limitIn, std::string_view after) {
    const std::string entity = parseEntityState(ctx, st_, entityIn, true);
    if (where.empty() || where.size() > kMaxConditions) throw ErrWhereCount;
    // A limit of 0 is let through to ActionPageLimit; only negative ones are refused.
    if (limitIn < 0 || base::CountRunes(after) > kMaxAfterChars) throw ErrLimitOrAfter;
    const int64_t limit = domain::ActionPageLimit(limitIn);
    const std::vector<domain::CustomFieldDef> defs = definitions(ctx, st_, entity);

    std::vector<domain::FieldRecordFilter> plain;
    std::vector<absentCondition> absent;
    for (const domain::ActionFieldFilter& c : where) {
        try {
            const domain::CustomFieldDef* def = byKey(defs, c.Key);
            if (def == nullptr) throw unknownField(c.Key);
            if (!allowed(*def, c.Op)) {
                throw domain::BadRequest(
                    "invalid-query", base::Format("El operador «%s» no se admite para este campo.", c.Op));
            }
            domain::FieldRecordFilter f{def->Id, def->Type, isMultipleList(*def), c.Op, {}};
            if (c.Op == domain::FieldOpPrefix) {
                // A prefix of blanks alone is refused, though the length is counted with its
                // blanks. A prefix that passes still goes through conditionValue below like any
                // other operand.
                const bool ok = c.Value.IsString() && !base::TrimSpace(c.Value.AsString()).empty() &&
                                base::CountRunes(c.Value.AsString()) <= kMaxPrefixChars;
                if (!ok) throw invalidValue(*def, "prefix requiere texto de 1 a 256 caracteres.");
            }
            if (c.Op == domain::FieldOpIn) {
                if (!c.Value.IsArray() || c.Value.AsArray().empty() ||
                    c.Value.AsArray().size() > kMaxInValues) {
                    throw invalidValue(*def, "in requiere de 1 a 50 valores.");
                }
                base::json::Value::Array list;
                // Both forms are built side by side, because only after the last entry is it known
                // whether an empty value is among them.
                absentCondition a{def->Id, {}};
                bool withEmpty = false;
                for (const base::json::Value& e : c.Value.AsArray()) {
                    std::string v = conditionValue(e, *def);
                    withEmpty = withEmpty || v.empty();
                    if (!v.empty()) a.values.push_back(v);
                    list.emplace_back(std::move(v));
                }
                // The whole condition moves to the memory check, its filled values included.
                // Canonical values "a", empty and "b" leave {"a", "b"} in `a`, and `list` is
                // dropped; `continue` keeps `f` out of `plain`.
                if (withEmpty) {
                    absent.push_back(std::move(a));
                    continue;
                }
                f.Value = base::json::Value(std::move(list));
            } else {
                const std::string v = conditionValue(c.Value, *def);
                const bool ordered = c.Op == domain::FieldOpLt || c.Op == domain::FieldOpLte ||
                                     c.Op == domain::FieldOpGt || c.Op == domain::FieldOpGte;
                // Numbers are handed over as a JSON number for the ordering operators; as texts,
                // "10" would sort before "9". Dates keep their canonical text.
                if (ordered && def->Type == domain::FieldTypeNumber) {
                    char* end = nullptr;
                    const double n = std::strtod(v.c_str(), &end);
                    // strtod stops at the first character it cannot use, so the whole text must be
                    // consumed: "12x" stops after two characters and is refused. Empty text needs
                    // its own test, since there the end equals the start.
                    if (v.empty() || end != v.c_str() + v.size())
                        throw invalidValue(*def, "debe ser un número.");
                    f.Value = base::json::Value(n);
                } else {
                    // The accepted set stays empty here: the only way to meet this condition is to
                    // have no value.
                    if (c.Op == domain::FieldOpEq && v.empty()) {
                        absent.push_back({def->Id, {}});
                        continue;
                    }
                    f.Value = base::json::Value(v);
                }
            }
            plain.push_back(std::move(f));
        } catch (const domain::Error& e) {
            // Gives every error of a condition its key, including those of conditionValue, which
            // carry none.
            throw e.With("field", base::json::Value(c.Key));
        }
    }

    // limit + 1 matches tell whether a further page exists.
    std::vector<std::string> ids;
    // A `return` inside this lambda ends the search only; the page is still cut and returned after
    // it.
    guarded(kQueryFailed, [&] {
        if (absent.empty()) {
            ids = st_.CustomFields()->QueryRecords(ctx, entity, plain, after, limit + 1);
            return;
        }
        // Records without a value take part: candidates come in id order
        // from the store's query or from every record of the entity, and the
        // conditions on the empty value are checked on their values.
        const bool core = std::find(domain::CoreEntities.begin(), domain::CoreEntities.end(), entity) !=
                          domain::CoreEntities.end();
        // Starts at the caller's `after` and then follows the candidates read, not the matches
        // found.
        std::string cursor(after);
        while (static_cast<int64_t>(ids.size()) <= limit) {
            std::vector<std::string> batch;
            if (!plain.empty()) {
                // The store's conditions narrow the candidates first, so only records that pass
                // them have their values loaded.
                batch = st_.CustomFields()->QueryRecords(ctx, entity, plain, cursor, kCandidateBatch);
            } else if (core) {
                batch = st_.CustomFields()->RecordIdsAfter(ctx, entity, cursor, kCandidateBatch);
            } else {
                // Without plain conditions every record of the extension's entity is a candidate,
                // read page by page with the same cursor and batch size as the other sources.
                const auto [owner, name] = ownerAndName(entity);
                domain::EntityQuery q;
                q.Limit = kCandidateBatch;
                q.After = cursor;
                for (const domain::EntityRecord& r :
                     st_.ExtensionData()->Entities()->List(ctx, owner, name, q)) {
                    batch.push_back(r.Id);
                }
            }
            if (batch.empty()) return;
            // One call loads the values of the whole batch. A record missing from the result is
            // treated as having no values.
            const auto values = st_.CustomFields()->ValuesByIds(ctx, entity, batch);
            // Gives `held` something to refer to for such a record, without copying a vector for
            // each candidate.
            static const std::vector<domain::CustomFieldValue> none;
            for (const std::string& id : batch) {
                auto found = values.find(id);
                const std::vector<domain::CustomFieldValue>& held =
                    found != values.end() ? found->second : none;
                // Every absent condition must hold. With accepted values {"a"}, a record with no
                // value or with "a" passes and one with "b" does not.
                const bool meets = std::all_of(absent.begin(), absent.end(), [&](const absentCondition& a) {
                    const std::string v = storedOf(held, a.fieldId);
                    return v.empty() || std::find(a.values.begin(), a.values.end(), v) != a.values.end();
                });
                if (!meets) continue;
                ids.push_back(id);
                // Stops at the match beyond the page: with a limit of 2, the third one only proves
                // that more follow.
                if (static_cast<int64_t>(ids.size()) > limit) return;
            }
            // A batch shorter than asked for is taken as the end. This relies on each source
            // returning a full batch while it has more records; one that caps its pages lower
            // would end the search early.
            if (static_cast<int64_t>(batch.size()) < kCandidateBatch) return;
            // Moves to the last candidate read, even if it did not match; following the last match
            // instead would read the rejected ones again and could repeat the same batch forever.
            cursor = batch.back();
        }
    });
    domain::ActionFieldsQueryResult out;
    // With a limit of 2 and ids a, b, c, the page is a, b and `Next` is b, so c opens the
    // following page; handing out c would skip it. `limit` must be at least 1, or `back()` would
    // be called on an empty vector. Without an extra match `Next` keeps its default.
    if (static_cast<int64_t>(ids.size()) > limit) {
        ids.resize(static_cast<size_t>(limit));
        out.Next = ids.back();
    }
    out.Ids = std::move(ids);
    return out;
}

}  // namespace qv::service

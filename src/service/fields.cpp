/*
 * Manages the custom field definitions of an entity: listing, creating, saving the whole list and
 * deleting. The FieldsModule methods first resolve the entity id with parseEntityState, then do
 * their reads and writes through the store; each write runs in one transaction, so a refusal
 * leaves the definitions as they were. Labels pass through normalizeLabel and keepLabel, and
 * options through buildOptions, which also hands out values for options that come without one.
 * Fields declared by an extension take part in listing and ordering, but cannot be edited or
 * deleted here.
 */
#include "service/fields.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "domain/names.hpp"
#include "service/config.hpp"
#include "service/errors.hpp"
#include "service/store_calls.hpp"
#include "service/tables.hpp"
#include "store/errors.hpp"
#include "store/fields_repos.hpp"

namespace qv::service {

// Thrown only to callers that require an active entity. Listing the fields of an inactive one
// still works.
const domain::Error ErrEntityInactive = domain::NewError(
    409, "entity-inactive", "La entidad pertenece a una extensión desinstalada que conservó sus datos.");
const domain::Error ErrMissingFieldLabel =
    domain::BadRequest("missing-field-label", "Falta el nombre del campo.");
const domain::Error ErrFieldLabelTooLong =
    domain::BadRequest("field-label-too-long", "El nombre del campo no puede pasar de 60 caracteres.");
const domain::Error ErrInvalidFieldType =
    domain::BadRequest("invalid-field-type", "El tipo de campo no es válido.");
const domain::Error ErrInvalidFieldOptions =
    domain::BadRequest("invalid-field-options", "Las opciones del campo no son válidas.");
// The limits in these messages are written by hand, here and in the label and field-count errors.
// Change them together with MaxFieldOptions, MaxFieldLabelChars and MaxFieldsPerEntity.
const domain::Error ErrTooManyOptions =
    domain::BadRequest("too-many-options", "Una lista no puede tener más de 50 opciones.");
const domain::Error ErrTooManyFields =
    domain::NewError(409, "too-many-fields", "No se pueden definir más de 30 campos.");
const domain::Error ErrDuplicateFieldLabel =
    domain::NewError(409, "duplicate-field-label", "Ya existe un campo con ese nombre.");
const domain::Error ErrFieldNotFound =
    domain::NotFound("field-not-found", "El campo personalizado no existe.");
const domain::Error ErrIncompleteFieldList =
    domain::BadRequest("incomplete-field-list", "Faltan campos en la lista; recarga e intenta de nuevo.");

namespace {

constexpr std::string_view kCreateFailed = "No se pudo crear el campo.";
constexpr std::string_view kSaveFailed = "No se pudieron guardar los campos.";
constexpr std::string_view kDeleteFailed = "No se pudo eliminar el campo.";

// Same code as ErrInvalidFieldOptions, with a message that says which rule was broken.
domain::Error invalidOptions(std::string message) {
    return domain::BadRequest("invalid-field-options", std::move(message));
}

// The smallest number from `from` up whose text no option holds yet.
int64_t freeNumber(int64_t from, const std::set<std::string, std::less<>>& values) {
    while (values.contains(std::to_string(from))) ++from;
    // With "1" and "2" held and from = 1 this is 3. The number is not reserved: the caller adds it
    // to the set if it will ask again.
    return from;
}

}  // namespace

// Returns the normalized id, which callers must use from then on instead of the text they were
// given. A malformed id and one the store does not know give the same error.
std::string parseEntityState(const Context& ctx, store::Store& st, std::string_view entity,
                             bool requireActive) {
    auto [id, ok] = domain::NormalizeEntityId(entity);
    if (!ok) throw ErrUnknownEntity;
    const domain::Entity found =
        storeCall("No se pudo obtener la entidad.", {{store::ErrNotFound, ErrUnknownEntity}},
                  [&] { return st.Entities()->Get(ctx, id); });
    if (requireActive && !found.Active) throw ErrEntityInactive.With("entity", id);
    // The explicit move is needed: id is a structured binding, which a plain return would copy.
    return std::move(id);
}

// Returns a reference into config, so config must outlive its use. A missing config or option list
// yields one shared empty vector, which spares callers the null checks.
const std::vector<domain::CustomFieldOption>& optionsOf(
    const std::optional<domain::CustomFieldConfig>& config) {
    static const std::vector<domain::CustomFieldOption> none;
    return config && config->Options ? *config->Options : none;
}

// A list without a config counts as single choice.
bool isMultipleList(const domain::CustomFieldDef& def) {
    return def.Type == domain::FieldTypeList && def.Config && def.Config->Multiple;
}

// The label as stored: its white space folded, 1 to MaxFieldLabelChars
// characters.
std::string normalizeLabel(std::string_view label) {
    // White space is folded before the checks, so a label of blanks is missing rather than short,
    // and padding does not count towards the limit.
    std::string out = cleanText(label);
    if (out.empty()) throw ErrMissingFieldLabel;
    if (base::CountRunes(out) > MaxFieldLabelChars) throw ErrFieldLabelTooLong;
    return out;
}

// A new or renamed label, kept in NFC. One that arrives as it is stored is
// kept untidied and unjudged: a label stored before the rule (an
// extension's, which nobody can rename) must not block saving the other
// fields.
std::string keepLabel(std::string_view label, domain::Stored stored = std::nullopt) {
    return domain::KeepName(label, "El nombre del campo", stored, domain::Tidy::Collapse);
}

// The refusal of the label at `i` when it is one name with an earlier one
// (domain::NameClash), told of the changed label against the stored one. Two
// labels that both arrive as stored are let be: one saved before the rule
// made them twins must not block saving the others.
std::optional<domain::Error> clashWithEarlier(const std::vector<std::string>& labels,
                                              const std::vector<bool>& asStored, size_t i) {
    for (size_t j = 0; j < i; ++j) {
        if (asStored[i] && asStored[j]) continue;
        // Puts the changed label first and the stored one second. If label 2 arrives as stored and
        // label 0 was renamed, label 0 is the one reported as clashing.
        const bool laterStored = asStored[i];
        const std::string& name = laterStored ? labels[j] : labels[i];
        const std::string& other = laterStored ? labels[i] : labels[j];
        if (auto clash = domain::NameClash(name, other, ErrDuplicateFieldLabel, "un campo")) return clash;
    }
    return std::nullopt;
}

// An option's label as two of one list compare: collapsed, in NFC, case folded.
std::string optionKey(std::string_view label) {
    // Used for comparison only and not stored: "  ROJO " and "rojo" give the same key, so one list
    // cannot have both.
    return base::FoldCase(base::ToNFC(cleanText(label)));
}

// Moves next past a numeric value already in use and ignores other values. From next = 1, "7"
// gives 8, and a later "3" leaves it at 8.
void pushNext(int64_t& next, std::string_view value) {
    if (!Matches(Pattern::NumericOptionValue, value)) return;
    int64_t n = 0;
    std::from_chars(value.data(), value.data() + value.size(), n);  // at most 9 digits: always fits
    if (n >= next) next = n + 1;
}

// Returns the options in request order, each with a value, plus the counter to store for the next
// automatic value. stored is the field's current config, or empty for a new field. The first rule
// broken throws.
builtOptions buildOptions(const std::vector<domain::CustomFieldOption>& options,
                          const std::optional<domain::CustomFieldConfig>& stored, std::string_view type) {
    const bool list = type == domain::FieldTypeList;
    if (type == domain::FieldTypeTwoOptions && options.size() != 2) {
        throw invalidOptions("Un campo de dos opciones lleva exactamente dos opciones.");
    }
    if (list && options.empty()) throw invalidOptions("Una lista necesita al menos una opción.");
    if (options.size() > MaxFieldOptions) throw ErrTooManyOptions;

    builtOptions out;
    // A list continues from its stored counter, so the number of a removed option is not handed
    // out again while records may still hold it. If option "3" was removed and the counter stands
    // at 4, the next new option gets "4", not "3".
    out.next = list && stored ? std::max<int64_t>(stored->Next, 1) : 1;
    const std::vector<domain::CustomFieldOption>& kept = optionsOf(stored);
    // A list that arrives as stored changes nothing and is not judged again;
    // any other is, each label against every other, the kept ones too.
    const bool listAsStored = stored && sameOptions(options, kept);
    std::set<std::string, std::less<>> labels;  // optionKey of each
    // Values keep their case when stored, but "A1" and "a1" count as the same one.
    std::set<std::string, std::less<>> values;  // lower-cased
    for (const domain::CustomFieldOption& option : options) {
        // As with field labels, a label that arrives as the field has it is
        // neither tidied nor judged again.
        const bool unchanged =
            std::any_of(kept.begin(), kept.end(), [&](const auto& o) { return o.Label == option.Label; });
        // A label that matches a kept one is copied byte for byte. Others are folded first, so the
        // checks below see the text that will be stored.
        std::string label = unchanged ? option.Label : cleanText(option.Label);
        if (!unchanged) {
            if (label.empty() || base::CountRunes(label) > MaxFieldLabelChars) {
                throw invalidOptions("La etiqueta de cada opción va de 1 a 60 caracteres.");
            }
            domain::CheckText(label, "La etiqueta de una opción");
        }
        // The insert runs in each case; listAsStored only excuses a repeat that was already in the
        // stored list.
        if (!labels.insert(optionKey(label)).second && !listAsStored) {
            throw domain::BadRequest(
                "duplicate-option-label",
                base::Format("Dos opciones tienen la misma etiqueta: «%s».", cleanText(label)));
        }
        // An empty value is not an error here: it marks an option that still needs a number, given
        // below.
        std::string value(base::TrimSpace(option.Value));
        if (!value.empty()) {
            if (!Matches(Pattern::OptionValue, value)) {
                throw domain::BadRequest("invalid-option-value",
                                         base::Format("El valor «%s» solo puede llevar letras, números, "
                                                      "punto, guion y guion bajo (hasta 32).",
                                                      value));
            }
            if (!values.insert(base::ToLower(value)).second) {
                throw domain::BadRequest("duplicate-option-value",
                                         base::Format("Dos opciones tienen el mismo valor: «%s».", value));
            }
            if (list) pushNext(out.next, value);
        }
        out.options.push_back({std::move(value), std::move(label)});
    }

    if (list) {
        // A second pass, once the given values are all known, so an assigned number cannot take
        // one that appears later in the request. For values "" and "1", the first pass moves next
        // to 2 and the blank option gets "2".
        for (domain::CustomFieldOption& option : out.options) {
            if (!option.Value.empty()) continue;
            const int64_t n = freeNumber(out.next, values);
            option.Value = std::to_string(n);
            values.insert(option.Value);
            out.next = n + 1;
        }
        return out;
    }
    // Two-option fields do not use the counter.
    out.next = 0;
    if (!stored) {
        for (domain::CustomFieldOption& option : out.options) {
            if (!option.Value.empty()) continue;
            option.Value = std::to_string(freeNumber(1, values));
            // Needed because the search restarts at 1 for each option: two blank options get "1"
            // and then "2" only because the first is recorded.
            values.insert(option.Value);
        }
        return out;
    }
    // A two_options field keeps its values: records hold them.
    const std::vector<domain::CustomFieldOption>& was = optionsOf(stored);
    for (size_t i = 0; i < out.options.size(); ++i) {
        // Compared place by place, so swapping the two options is refused, and so is leaving out a
        // value: blanks are not filled in for a stored field.
        if (i >= was.size() || out.options[i].Value != was[i].Value) {
            throw invalidOptions("En un campo de dos opciones solo se editan las etiquetas.");
        }
    }
    return out;
}

// Order matters, and values must match exactly, while labels may differ in white space. A
// reordered list therefore counts as changed.
bool sameOptions(const std::vector<domain::CustomFieldOption>& a,
                 const std::vector<domain::CustomFieldOption>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].Value != b[i].Value || cleanText(a[i].Label) != cleanText(b[i].Label)) return false;
    }
    return true;
}

// Carries the field key and the extension as data, so a client need not read them out of the
// message.
domain::Error errFieldDeclared(const domain::CustomFieldDef& def) {
    return domain::NewError(
               409, "field-declared",
               base::Format("El campo «%s» lo administra la extensión «%s»: su nombre, opciones y "
                            "orden los fija la extensión y no se puede borrar mientras esté instalada.",
                            def.Label, def.DeclaredBy))
        .With("field", def.Key)
        .With("extension", def.DeclaredBy);
}

// Passes false so the fields of an inactive entity can still be listed. The methods that write
// pass true.
std::vector<domain::CustomFieldDef> FieldsModule::List(std::string_view entity) {
    const Context ctx;
    const std::string id = parseEntityState(ctx, st_, entity, false);
    return guarded("No se pudo obtener la lista de campos.",
                   [&] { return st_.CustomFields()->List(ctx, id); });
}

// Checks that need only the request run before the transaction opens. Those that depend on the
// other fields run inside it, against the same list the insert joins.
domain::CustomFieldDef FieldsModule::Create(std::string_view entity, const domain::NewCustomField& field) {
    const Context ctx;
    const std::string id = parseEntityState(ctx, st_, entity, true);
    std::string label = keepLabel(normalizeLabel(field.Label));
    if (!domain::CustomFieldTypeValid(field.Type)) throw ErrInvalidFieldType;
    std::optional<domain::CustomFieldConfig> config;
    if (domain::CustomFieldTypeHasConfig(field.Type)) {
        // Only a list may take several options, so the flag on a two-option field is refused
        // rather than ignored.
        if (field.Multiple && field.Type != domain::FieldTypeList) throw ErrInvalidFieldOptions;
        builtOptions built = buildOptions(field.Options, std::nullopt, field.Type);
        // The options were moved out of built, so they must not be read from it after this.
        config = domain::CustomFieldConfig{field.Multiple, std::move(built.options), built.next};
    } else if (field.Multiple || !field.Options.empty()) {
        // Options or the multiple flag on a type without config are an error rather than being
        // dropped silently.
        throw ErrInvalidFieldOptions;
    }

    domain::CustomFieldDef out;
    guarded(kCreateFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            std::unique_ptr<store::CustomFieldRepo> repo = tx.CustomFields();
            const std::vector<domain::CustomFieldDef> defs = repo->List(ctx, id);
            // Counted in the transaction that inserts, so the limit is judged against the list
            // being extended.
            if (defs.size() >= MaxFieldsPerEntity) throw ErrTooManyFields;
            // New fields go last, one past the highest position rather than at the count:
            // positions 0, 1 and 5 give 6, so gaps left by deletions do no harm.
            int64_t position = 0;
            for (const domain::CustomFieldDef& d : defs) {
                if (auto clash = domain::NameClash(label, d.Label, ErrDuplicateFieldLabel, "un campo"))
                    throw *clash;
                position = std::max(position, d.Position + 1);
            }
            // The callback tells CustomFieldKey which keys this entity already uses.
            const std::string key = domain::CustomFieldKey(label, [&](std::string_view k) {
                return std::any_of(defs.begin(), defs.end(),
                                   [&](const domain::CustomFieldDef& d) { return d.Key == k; });
            });
            // The loop above finds clashes by name; a conflict the store still reports is given
            // the same duplicate-label error.
            const std::string newId =
                storeCall(kCreateFailed, {{store::ErrConflict, ErrDuplicateFieldLabel}}, [&] {
                    return repo->Create(ctx, {id, key, label, field.Type, config, ""}, position);
                });
            // Read back so the caller gets the definition as stored.
            out = repo->Get(ctx, id, newId);
        });
    });
    return out;
}

// Saves the entity's whole list at once: each field must be named exactly once, and its index in
// updates becomes its position. The transaction settles label clashes first, then each field's own
// changes, then completeness and order, and writes last.
void FieldsModule::Update(std::string_view entity, const std::vector<domain::CustomFieldUpdate>& updates) {
    const Context ctx;
    const std::string id = parseEntityState(ctx, st_, entity, true);
    std::vector<std::string> labels;
    labels.reserve(updates.size());
    // Normalized before the transaction opens, so an empty or overlong label fails without
    // touching the store.
    for (const domain::CustomFieldUpdate& u : updates) labels.push_back(normalizeLabel(u.Label));

    guarded(kSaveFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            std::unique_ptr<store::CustomFieldRepo> repo = tx.CustomFields();
            const std::vector<domain::CustomFieldDef> defs = repo->List(ctx, id);
            std::vector<bool> asStored;
            for (size_t i = 0; i < updates.size(); ++i) {
                const auto def = std::find_if(defs.begin(), defs.end(), [&](const domain::CustomFieldDef& d) {
                    return d.Id == updates[i].Id;
                });
                // Compares the raw label, not the normalized one, since only an untouched label is
                // exempt. An unknown id counts as changed here and is refused in the next loop.
                asStored.push_back(def != defs.end() && def->Label == updates[i].Label);
                if (auto clash = clashWithEarlier(labels, asStored, i)) throw *clash;
            }

            // What each update writes, in request order.
            struct write {
                // Points into defs, which must stay alive and unchanged until the writes are done.
                const domain::CustomFieldDef* def;
                std::string label;
                std::optional<domain::CustomFieldConfig> config;
            };
            std::vector<write> writes;
            std::vector<bool> named(defs.size(), false);
            // Per extension, the stored places of its fields in request order.
            std::map<std::string, std::vector<size_t>> declared;
            for (size_t i = 0; i < updates.size(); ++i) {
                const domain::CustomFieldUpdate& u = updates[i];
                // The search skips places already named, so an id given twice runs off the end the
                // second time and is refused as not found.
                size_t at = 0;
                while (at < defs.size() && (named[at] || defs[at].Id != u.Id)) ++at;
                if (at == defs.size()) throw ErrFieldNotFound;
                named[at] = true;
                const domain::CustomFieldDef& def = defs[at];
                const bool options = domain::CustomFieldTypeHasConfig(def.Type);
                if (!def.DeclaredBy.empty()) {
                    // A declared field has to be in the list, as the others do, but only as it
                    // stands. What is written back is the stored label and config, not the text
                    // that arrived.
                    const bool same =
                        labels[i] == cleanText(def.Label) &&
                        (options ? sameOptions(u.Options, optionsOf(def.Config)) : u.Options.empty());
                    if (!same) throw errFieldDeclared(def);
                    writes.push_back({&def, def.Label, def.Config});
                    declared[def.DeclaredBy].push_back(at);
                    continue;
                }
                // Starts again from the raw label, because keepLabel must compare it with the
                // stored one to leave an untouched label alone.
                labels[i] = keepLabel(u.Label, def.Label);
                if (options) {
                    builtOptions built = buildOptions(u.Options, def.Config, def.Type);
                    // Taken from the stored config: an update cannot turn a single-choice list
                    // into a multiple one or back.
                    const bool multiple = def.Config && def.Config->Multiple;
                    writes.push_back(
                        {&def, labels[i],
                         domain::CustomFieldConfig{multiple, std::move(built.options), built.next}});
                } else {
                    if (!u.Options.empty()) throw ErrInvalidFieldOptions;
                    writes.push_back({&def, labels[i], std::nullopt});
                }
            }
            // Checked after the loop, when named shows which fields the request left out. Writing
            // a partial list would leave their positions clashing with the new ones.
            if (std::find(named.begin(), named.end(), false) != named.end()) throw ErrIncompleteFieldList;
            for (const auto& [extension, places] : declared) {
                // An extension's fields must keep their order among themselves, but others may
                // move between them: places 0, 3, 4 pass, while 0, 2, 1 are refused.
                if (!std::is_sorted(places.begin(), places.end()))
                    throw errFieldDeclared(defs[places.front()]);
            }

            // Every label steps aside to the field's own id first, so two
            // fields can swap labels under the store's unique-label index.
            for (size_t k = 0; k < writes.size(); ++k) {
                const domain::CustomFieldDef& def = *writes[k].def;
                // A temporary label with the old config; the loop below writes the final label and
                // config at the same position.
                repo->Update(ctx, id, def.Id, def.Id, def.Config, static_cast<int64_t>(k));
            }
            // Must be a separate loop. To swap "Peso" and "Color", both labels have to be free
            // before either is written again.
            for (size_t k = 0; k < writes.size(); ++k) {
                storeCall(kSaveFailed, {{store::ErrConflict, ErrDuplicateFieldLabel}}, [&] {
                    repo->Update(ctx, id, writes[k].def->Id, writes[k].label, writes[k].config,
                                 static_cast<int64_t>(k));
                });
            }
        });
    });
}

// Takes the raw entity id and resolves it like the other methods, so an inactive entity is refused
// before the field is looked up.
void FieldsModule::Delete(std::string_view entity, std::string_view fieldId) {
    const Context ctx;
    const std::string id = parseEntityState(ctx, st_, entity, true);
    guarded(kDeleteFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            std::unique_ptr<store::CustomFieldRepo> repo = tx.CustomFields();
            // Read first because the delete alone would not reveal whether an extension declares
            // the field.
            const domain::CustomFieldDef def =
                storeCall(kDeleteFailed, {{store::ErrNotFound, ErrFieldNotFound}},
                          [&] { return repo->Get(ctx, id, fieldId); });
            if (!def.DeclaredBy.empty()) throw errFieldDeclared(def);
            storeCall(kDeleteFailed, {{store::ErrNotFound, ErrFieldNotFound}},
                      [&] { repo->Delete(ctx, id, fieldId); });
        });
    });
}

}  // namespace qv::service

/*
 * Brings the stored custom field definitions of one extension in line with the fields it declares.
 * planFieldReconcile goes entity by entity and lets planEntityFields match each declared field to
 * a stored definition by key, choose a change for it, then settle room, labels and positions.
 * Those passes share one vector of fieldOp, in declaration order, and each relies on what the pass
 * before it set. Nothing is written until fieldPlan::apply carries out the ops in one transaction
 * and reports the outcome by group. The functions at the end count, release or delete everything
 * one extension has declared.
 */
#include "service/extensions/fields_reconcile.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "domain/entities.hpp"
#include "domain/names.hpp"
#include "service/errors.hpp"
#include "service/field_values.hpp"
#include "service/fields.hpp"
#include "service/store_calls.hpp"
#include "store/errors.hpp"
#include "store/fields_repos.hpp"

namespace qv::service {

namespace {

// Whatever the text, it must not be empty: the later passes and apply recognise a field left out
// by its non-empty Skipped.
constexpr std::string_view kSkippedFull = "too-many-fields";
// Characters of the extension's name in a label clash suffix.
constexpr size_t kSuffixNameChars = 20;

// The key already starts with the extension id, so entity "product" and key "shipping.weight" give
// "product.shipping.weight".
std::string fullName(std::string_view entity, std::string_view key) {
    return std::string(entity) + "." + std::string(key);
}

// Whether the stored definition keeps its type shape under the declaration:
// the same type, the same `multiple` for a list, the same two values for
// two_options.
bool sameShape(const domain::CustomFieldDef& stored, const domain::DeclaredField& field) {
    if (stored.Type != field.Type) return false;
    // A stored list without a config counts as a single-choice list, so it keeps its shape only
    // when the declaration is not multiple.
    if (field.Type == domain::FieldTypeList)
        return (stored.Config && stored.Config->Multiple) == field.Multiple;
    if (field.Type != domain::FieldTypeTwoOptions) return true;
    const std::vector<domain::CustomFieldOption>& was = optionsOf(stored.Config);
    // Without exactly two options on both sides the shape counts as changed, which sends the field
    // through the check of its stored values.
    if (!stored.Config || was.size() != 2 || field.Options.size() != 2) return false;
    // Values are compared in order, so swapping the two is a new shape. Option labels are left out
    // here: a changed label only shows up later, in sameConfig, as an "options" change.
    return was[0].Value == field.Options[0].Value && was[1].Value == field.Options[1].Value;
}

// Finer than sameShape: it also sees option labels and the list counter, so a list whose Next
// alone moved still gets its config written.
bool sameConfig(const std::optional<domain::CustomFieldConfig>& a,
                const std::optional<domain::CustomFieldConfig>& b) {
    if (!a || !b) return !a && !b;
    return a->Multiple == b->Multiple && a->Next == b->Next && optionsOf(a) == optionsOf(b);
}

// The labels of one entity while a plan hands them out. Definitions being
// replanned do not count: their labels are about to be set again.
class labelSpace {
public:
    // Keeps a reference, not a copy: the definitions must outlive this object.
    explicit labelSpace(const std::vector<domain::CustomFieldDef>& defs) : defs_(defs) {}

    // Must be called for each definition being replanned before the first clashes, or a field
    // would clash with its own current label.
    void replan(const std::string& id) { replanned_.insert(id); }
    void take(std::string_view label) { taken_.emplace_back(label); }

    // Whether `label` is one name with a label taken (domain::AreTwins).
    bool clashes(std::string_view label) const {
        // The comparison is domain::AreTwins and not plain equality, so labels that differ as text
        // may still clash.
        const auto twin = [&](std::string_view other) { return domain::AreTwins(label, other); };
        if (std::any_of(taken_.begin(), taken_.end(), twin)) return true;
        return std::any_of(defs_.begin(), defs_.end(), [&](const domain::CustomFieldDef& d) {
            return !replanned_.contains(d.Id) && twin(d.Label);
        });
    }

    // The first of label + suffix(1), label + suffix(2), ... that does not
    // clash, the label cut so that the whole fits the label limit.
    template <class Suffix>
    std::string firstFree(std::string_view label, Suffix suffix) const {
        // The suffix has to change with n, otherwise a label that clashes once would clash forever
        // and the loop would not end.
        for (int64_t n = 1;; ++n) {
            const std::string s = suffix(n);
            // Room is counted in runes, not bytes, so accented letters cost one each. With the
            // suffix " (anterior)", 11 runes long, the label keeps at most MaxFieldLabelChars - 11
            // of its own.
            const size_t room = MaxFieldLabelChars - base::CountRunes(s);
            std::string candidate(base::CutRunes(label, room));
            candidate += s;
            if (!clashes(candidate)) return candidate;
        }
    }

private:
    const std::vector<domain::CustomFieldDef>& defs_;
    std::set<std::string, std::less<>> replanned_;
    std::vector<std::string> taken_;
};

}  // namespace

std::string_view changeText(ExtensionFieldChange change) {
    switch (change) {
        case ExtensionFieldChange::Create:
            return "create";
        case ExtensionFieldChange::Unchanged:
            return "unchanged";
        case ExtensionFieldChange::Link:
            return "link";
        case ExtensionFieldChange::Update:
            return "update";
        case ExtensionFieldChange::Convert:
            return "convert";
        case ExtensionFieldChange::Archive:
            return "archive";
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return "";
}

bool fieldOp::creates() const {
    // An archived field has a stored definition and still needs a new one: the old one stays under
    // another key, so the entity ends up with one more.
    return !Existing || Change == ExtensionFieldChange::Archive;
}

bool fieldOp::mutates() const {
    // A link counts as a write even when its Changes are empty, because the declarer has to be
    // stored.
    return Skipped.empty() && Change != ExtensionFieldChange::Unchanged;
}

bool fieldPlan::mutating() const {
    // Notes and skipped fields do not make a plan mutating; a released definition does, because
    // its declarer must be removed.
    return !released.empty() ||
           std::any_of(ops.begin(), ops.end(), [](const fieldOp& op) { return op.mutates(); });
}

domain::Error entityNotRegistered(std::string_view entity) {
    return domain::NewError(
               409, "entity-not-registered",
               base::Format("La extensión necesita la entidad «%s», que no está registrada: ¿está "
                            "instalada y al día la extensión que la define?",
                            entity))
        .With("entity", entity);
}

domain::Error tooManyFields(std::string_view entity, int64_t needed) {
    return ErrTooManyFields.With("entity", entity)
        .With("limit", static_cast<int64_t>(MaxFieldsPerEntity))
        .With("needed", needed);
}

// The core entities are listed even when nothing is declared on them, so that planning still
// visits them and finds fields the extension has dropped there.
std::vector<std::string> manifestFieldEntities(const declaredFields& declared) {
    std::vector<std::string> out(domain::CoreEntities.begin(), domain::CoreEntities.end());
    for (const auto& [entity, fields] : declared) {
        if (!domain::IsCoreEntity(entity)) out.push_back(entity);
    }
    return out;
}

std::optional<domain::CustomFieldConfig> declaredConfig(const std::optional<domain::CustomFieldDef>& stored,
                                                        const domain::DeclaredField& field) {
    if (field.Type == domain::FieldTypeTwoOptions) return domain::CustomFieldConfig{false, field.Options, 0};
    if (field.Type != domain::FieldTypeList) return std::nullopt;
    // Counting starts at 1 for a new list or one that was another type before. A stored list
    // resumes at its own Next: with 7 stored, counting starts at 7 even if the options that used
    // the earlier numbers are no longer declared.
    int64_t next = 1;
    if (stored && stored->Type == domain::FieldTypeList && stored->Config)
        next = std::max<int64_t>(stored->Config->Next, 1);
    for (const domain::CustomFieldOption& option : field.Options) pushNext(next, option.Value);
    return domain::CustomFieldConfig{field.Multiple, field.Options, next};
}

// Mirrors what apply does to a value. From multiple to single, ["a"] is checked as a, while [] and
// ["a","b"] do not fit. From single to multiple, a is checked as ["a"]. When both sides are alike
// the text is checked as it stands.
bool valueFitsType(std::string_view value, bool fromMultiple, bool toMultiple,
                   const domain::CustomFieldDef& target) {
    std::string taken;
    if (fromMultiple && !toMultiple) {
        std::vector<std::string> items;
        try {
            items = base::json::Decode<std::vector<std::string>>(value);
        } catch (const base::json::Error&) {
            return false;  // not an array of texts: no single option to keep
        }
        if (items.size() != 1) return false;
        taken = std::move(items.front());
    } else if (!fromMultiple && toMultiple) {
        taken = base::json::Marshal(std::vector<std::string>{std::string(value)});
    } else {
        taken = value;
    }
    try {
        // Being accepted is not enough, the text must already be canonical: apply only wraps or
        // unwraps stored values and never rewrites them, so a value that would be normalised to
        // something else counts as not fitting.
        return canonicalFieldValue(taken, "", target) == taken;
    } catch (const domain::Error&) {
        return false;  // refused by the target type: the value does not fit
    }
}

valueCounts convertibleValues(const std::vector<domain::CustomFieldValue>& values,
                              const domain::CustomFieldDef& stored, const domain::CustomFieldDef& target) {
    const bool from = isMultipleList(stored);
    const bool to = isMultipleList(target);
    std::map<std::string, bool, std::less<>> fits;  // by distinct text
    valueCounts out;
    for (const domain::CustomFieldValue& v : values) {
        // Each text is checked at its first appearance and counted at every one. For the values S,
        // S and XL, where only S fits, there are two checks and the result is 2 valid, 1 invalid.
        auto [it, fresh] = fits.try_emplace(v.Value, false);
        if (fresh) it->second = valueFitsType(v.Value, from, to, target);
        ++(it->second ? out.valid : out.invalid);
    }
    return out;
}

// With "shipping.weight~1" in use the result is "shipping.weight~2". The caller has to add the
// result to the set before asking again, or two calls for one key would get the same answer.
std::string archiveKey(std::string_view key, const std::set<std::string, std::less<>>& inUse) {
    for (int64_t n = 1;; ++n) {
        std::string candidate = base::Format("%s~%d", key, n);
        if (!inUse.contains(candidate)) return candidate;
    }
}

namespace {

using defsByKey = std::map<std::string, const domain::CustomFieldDef*, std::less<>>;

// The extension's definitions on the entity that it declares no more.
std::vector<domain::CustomFieldDef> releasedDefs(const std::vector<domain::CustomFieldDef>& defs,
                                                 std::string_view extensionId,
                                                 const std::vector<domain::DeclaredField>& declared) {
    std::set<std::string, std::less<>> declaredKeys;
    for (const domain::DeclaredField& field : declared)
        declaredKeys.insert(std::string(extensionId) + "." + field.Name);
    std::vector<domain::CustomFieldDef> out;
    for (const domain::CustomFieldDef& d : defs) {
        // Only definitions this extension currently declares can be released. One whose key is
        // still declared stays out even if its type changed, since planField deals with it.
        if (d.DeclaredBy == extensionId && !declaredKeys.contains(d.Key)) out.push_back(d);
    }
    return out;
}

// What a declared field becomes against its stored definition, before limits
// and labels: created, unchanged, or of a new type converted in place when
// every stored value fits it and archived otherwise.
fieldOp planField(const Context& ctx, store::CustomFieldRepo& repo, std::string_view entity,
                  std::string_view extensionId, const domain::DeclaredField& field, const defsByKey& byKey) {
    fieldOp op;
    op.Entity = std::string(entity);
    op.Name = field.Name;
    op.Key = std::string(extensionId) + "." + field.Name;
    op.Label = field.Label;
    op.Type = field.Type;
    const auto found = byKey.find(op.Key);
    if (found == byKey.end()) {
        // No stored definition to continue from, so a list counts from 1.
        op.Config = declaredConfig(std::nullopt, field);
        op.Change = ExtensionFieldChange::Create;
        return op;
    }
    const domain::CustomFieldDef& stored = *found->second;
    // A copy, because the op outlives the list of definitions that byKey points into.
    op.Existing = stored;
    op.Config = declaredConfig(op.Existing, field);
    if (sameShape(stored, field)) {
        // Provisional: markLinksAndUpdates may turn it into a link or an update once the final
        // label and position are known.
        op.Change = ExtensionFieldChange::Unchanged;
        return op;
    }
    std::vector<domain::CustomFieldValue> values;
    // With no values in use the read is spared and both counts stay 0, so a field without values
    // is converted whatever its new type.
    if (stored.UsedBy > 0) {
        values = guarded("No se pudieron leer los valores de un campo.",
                         [&] { return repo.FieldValues(ctx, stored.Id); });
    }
    // Stands for the definition as it would be after the conversion. It serves only to check
    // values and is not stored itself.
    domain::CustomFieldDef target;
    target.Label = field.Label;
    target.Type = field.Type;
    target.Config = op.Config;
    const valueCounts counts = convertibleValues(values, stored, target);
    op.Valid = counts.valid;
    op.Invalid = counts.invalid;
    // One value that does not fit is enough to archive the whole field; values are not converted
    // in part.
    if (op.Invalid > 0) {
        op.Change = ExtensionFieldChange::Archive;
    } else {
        op.Change = ExtensionFieldChange::Convert;
        const bool from = isMultipleList(stored);
        const bool to = isMultipleList(target);
        // From a single value to a multiple list gives +1, the reverse gives -1, and two sides of
        // the same kind give 0.
        op.Rewrap = from == to ? 0 : to ? 1 : -1;
    }
    return op;
}

// The limit counts every definition of the entity, whoever owns it: a field
// that needs a new definition and finds no room is too-many-fields in strict
// mode, and left out otherwise.
void applyFieldLimit(std::vector<fieldOp>& ops, int64_t stored, bool strict, std::string_view entity) {
    // Computed before anything is left out, so the error carries the full demand. With 5
    // definitions stored and one field to create, one to archive and one to convert, needed is 7:
    // the conversion reuses its definition.
    const int64_t needed =
        stored + std::count_if(ops.begin(), ops.end(), [](const fieldOp& op) { return op.creates(); });
    int64_t count = stored;
    for (fieldOp& op : ops) {
        if (!op.creates()) continue;
        // Room goes to fields in declaration order. Once the entity is full, each later field that
        // needs a definition is left out, while those that keep theirs go on.
        if (count + 1 <= static_cast<int64_t>(MaxFieldsPerEntity)) {
            ++count;
        } else if (strict) {
            throw tooManyFields(entity, needed);
        } else {
            op.Skipped = kSkippedFull;
        }
    }
}

// Hands out the archive keys and labels of archived fields, then every
// planned field's label: the declared one, or with the extension's name as a
// suffix where another field of the entity holds it.
void assignLabels(std::vector<fieldOp>& ops, const std::vector<domain::CustomFieldDef>& defs,
                  const std::vector<domain::DeclaredField>& declared, std::string_view extensionName) {
    std::set<std::string, std::less<>> keysInUse;
    for (const domain::CustomFieldDef& d : defs) keysInUse.insert(d.Key);
    labelSpace labels(defs);
    for (const fieldOp& op : ops) {
        // Frees the labels of all matched definitions at once, which lets two declared fields
        // exchange labels without either getting a suffix.
        if (op.Existing) labels.replan(op.Existing->Id);
    }
    for (const fieldOp& op : ops) {
        // A field left out although it has a definition was to be archived. That definition now
        // stays as it is, so its label is in use again.
        if (!op.Skipped.empty() && op.Existing) labels.take(op.Existing->Label);
    }
    // Archived definitions are named before the declared labels are handed out. An old "Talla"
    // becomes "Talla (anterior)", or "Talla (anterior 2)" if that is taken, and its replacement
    // can then be plain "Talla".
    for (fieldOp& op : ops) {
        if (!op.Skipped.empty() || op.Change != ExtensionFieldChange::Archive) continue;
        op.ArchiveKey = archiveKey(op.Key, keysInUse);
        // Recorded at once so that the next archived field cannot be given the same key.
        keysInUse.insert(op.ArchiveKey);
        op.ArchiveLabel = labels.firstFree(op.Existing->Label, [](int64_t n) {
            return n == 1 ? std::string(" (anterior)") : base::Format(" (anterior %d)", n);
        });
        labels.take(op.ArchiveLabel);
    }
    const std::string name(base::CutRunes(extensionName, kSuffixNameChars));
    // The index pairs each op with its declaration, so ops must hold exactly one entry per
    // declared field in the same order, skipped ones included.
    for (size_t i = 0; i < ops.size(); ++i) {
        fieldOp& op = ops[i];
        if (!op.Skipped.empty()) continue;
        const std::string& wanted = declared[i].Label;
        // The suffix is tried only after a clash. For an extension named Envíos, "Peso" becomes
        // "Peso (Envíos)", then "Peso (Envíos 2)".
        op.Label = !labels.clashes(wanted) ? wanted : labels.firstFree(wanted, [&](int64_t n) {
            return n == 1 ? " (" + name + ")" : base::Format(" (%s %d)", name, n);
        });
        op.LabelAdjusted = op.Label != wanted;
        // Taken in declaration order: of two declared fields with the same label, the first keeps
        // it and the second gets the suffix.
        labels.take(op.Label);
    }
}

// Declared fields keep the places they hold among the shop's fields,
// ordered among themselves as declared; new ones go after the last.
void assignPositions(std::vector<fieldOp>& ops, const std::vector<domain::CustomFieldDef>& defs) {
    // Starts at -1 so that the first field of an entity without definitions gets position 0.
    int64_t last = -1;
    for (const domain::CustomFieldDef& d : defs) last = std::max(last, d.Position);
    std::vector<int64_t> places;
    for (const fieldOp& op : ops) {
        // A replacement for an archived field asks for a new place at the end, because the old
        // definition keeps its own.
        if (op.Skipped.empty()) places.push_back(op.creates() ? ++last : op.Existing->Position);
    }
    // Sorting the places and dealing them out in declaration order does the reordering. With A
    // stored at 3, B at 1 and a new C, the places are 3, 1, 4; sorted, A gets 1, B gets 3 and C
    // gets 4. Places held by other fields are not touched.
    std::sort(places.begin(), places.end());
    size_t next = 0;
    for (fieldOp& op : ops) {
        // Must skip the same ops as the loop that collected the places, or next would run past the
        // end.
        if (op.Skipped.empty()) op.Position = places[next++];
    }
}

// A field of the same type shape is linked when another declarer held it,
// updated when its label, options or place changed, and unchanged otherwise.
void markLinksAndUpdates(std::vector<fieldOp>& ops, std::string_view extensionId) {
    for (fieldOp& op : ops) {
        if (!op.Skipped.empty() || !op.Existing || op.Change != ExtensionFieldChange::Unchanged) continue;
        if (op.Existing->Label != op.Label) op.Changes.emplace_back("label");
        if (!sameConfig(op.Existing->Config, op.Config)) op.Changes.emplace_back("options");
        if (op.Existing->Position != op.Position) op.Changes.emplace_back("order");
        // Checked before Changes, so a field taken back is a link even when its label, options or
        // order differ too; apply writes them all in the same call.
        if (op.Existing->DeclaredBy != extensionId) {
            op.Change = ExtensionFieldChange::Link;
        } else if (!op.Changes.empty()) {
            op.Change = ExtensionFieldChange::Update;
        }
    }
}

}  // namespace

entityFieldPlan planEntityFields(const Context& ctx, store::Store& st, std::string_view extensionId,
                                 std::string_view extensionName, bool strict, std::string_view entity,
                                 const std::vector<domain::DeclaredField>& declared) {
    std::unique_ptr<store::CustomFieldRepo> repo = st.CustomFields();
    const std::vector<domain::CustomFieldDef> defs =
        guarded("No se pudo obtener la lista de campos.", [&] { return repo->List(ctx, entity); });
    defsByKey byKey;
    // The pointers refer to elements of defs, which is const and stays alive until the function
    // returns.
    for (const domain::CustomFieldDef& d : defs) byKey.emplace(d.Key, &d);

    entityFieldPlan out;
    // Released definitions remain on the entity without a declarer, so the passes below still
    // count them against the limit and still treat their labels as taken.
    out.released = releasedDefs(defs, extensionId, declared);
    for (const domain::DeclaredField& field : declared) {
        out.ops.push_back(planField(ctx, *repo, entity, extensionId, field, byKey));
    }
    // The order of these passes matters. The limit decides which fields are left out, labels and
    // positions are given only to the others, and the marks compare those final labels and
    // positions with the stored ones.
    applyFieldLimit(out.ops, static_cast<int64_t>(defs.size()), strict, entity);
    assignLabels(out.ops, defs, declared, extensionName);
    assignPositions(out.ops, defs);
    markLinksAndUpdates(out.ops, extensionId);
    return out;
}

fieldPlan planFieldReconcile(const Context& ctx, store::Store& st, std::string_view extensionId,
                             std::string_view extensionName, const declaredFields& declared, bool strict) {
    fieldPlan plan;
    plan.ext = {std::string(extensionId), std::string(extensionName)};
    std::vector<std::string> order = manifestFieldEntities(declared);

    // Finds definitions on entities that the new declaration no longer mentions; the declaration
    // alone would never lead to them.
    const std::vector<domain::CustomFieldDef> mine =
        guarded("No se pudieron consultar los campos de la extensión.",
                [&] { return st.CustomFields()->ListByDeclarer(ctx, extensionId); });
    std::set<std::string, std::less<>> gone;  // entities declared no more, in byte order
    for (const domain::CustomFieldDef& d : mine) {
        if (std::find(order.begin(), order.end(), d.Entity) == order.end()) gone.insert(d.Entity);
    }
    order.insert(order.end(), gone.begin(), gone.end());

    static const std::vector<domain::DeclaredField> none;
    for (const std::string& entity : order) {
        const auto fields = declared.find(entity);
        // Only declared entities outside the core are looked up. One that is no longer declared is
        // planned without this check, so its fields can be released whatever the state of the
        // entity.
        if (fields != declared.end() && !domain::IsCoreEntity(entity)) {
            const std::optional<domain::Entity> found = findOrNone(
                "No se pudo consultar la entidad.", [&] { return st.Entities()->Get(ctx, entity); });
            if (!found) {
                const domain::Error err = entityNotRegistered(entity);
                if (strict) throw err;
                plan.notes.push_back(err.Message);
                // Skips the entity altogether: definitions there that are no longer declared are
                // not released by this plan either.
                continue;
            }
            if (!found->Active) {
                if (strict) throw ErrEntityInactive.With("entity", entity);
                plan.notes.push_back(base::Format("%s: %s", entity, ErrEntityInactive.Message));
                continue;
            }
        }
        // An empty declaration makes planEntityFields return no ops, just the definitions to
        // release.
        entityFieldPlan part = planEntityFields(ctx, st, extensionId, extensionName, strict, entity,
                                                fields == declared.end() ? none : fields->second);
        std::move(part.ops.begin(), part.ops.end(), std::back_inserter(plan.ops));
        std::move(part.released.begin(), part.released.end(), std::back_inserter(plan.released));
    }
    return plan;
}

fieldApplied fieldPlan::apply(const Context& ctx, store::Store& st) const {
    fieldApplied out;
    // The steps inside depend on their order: release, move labels aside, archive, and only then
    // create and update.
    st.WithTx(ctx, [&](store::Store& tx) {
        std::unique_ptr<store::CustomFieldRepo> repo = tx.CustomFields();
        const std::string& extensionId = ext.Id;
        for (const domain::CustomFieldDef& d : released) {
            // Its own key and label: only the declarer goes.
            repo->Archive(ctx, d.Entity, d.Id, d.Key, d.Label);
            out.released.push_back(fullName(d.Entity, d.Key));
        }

        // Every label about to move steps aside to the definition's own id
        // first, so labels can be exchanged, and handed to an archived
        // field, under the store's unique-label index.
        for (const fieldOp& op : ops) {
            if (!op.Skipped.empty() || !op.Existing || op.Change == ExtensionFieldChange::Archive ||
                op.Existing->Label == op.Label) {
                continue;
            }
            // Runs before the archiving below because an archive label may be one that a moving
            // field still holds. If B is stored as "Talla (anterior)" and A is archived under that
            // label, B has to let go first. Config and position are passed as stored, so this step
            // changes just the label and the declarer.
            repo->SetDeclaration(ctx, op.Entity, op.Existing->Id, op.Existing->Id, op.Existing->Config,
                                 op.Existing->Position, extensionId);
        }

        // Archiving goes through all ops before the first Create: the replacement reuses the key,
        // which the old definition holds until it moves to ArchiveKey.
        for (const fieldOp& op : ops) {
            const std::string name = fullName(op.Entity, op.Key);
            if (!op.Skipped.empty()) {
                out.notes.push_back(
                    base::Format("No se pudo crear el campo %s: la entidad ya tiene 30 campos. Se "
                                 "reintentará cuando haya lugar.",
                                 name));
            } else if (op.Change == ExtensionFieldChange::Archive) {
                repo->Archive(ctx, op.Entity, op.Existing->Id, op.ArchiveKey, op.ArchiveLabel);
                out.archived.push_back(
                    base::Format("%s (%d valores no válidos, ahora %s)", name, op.Invalid, op.ArchiveKey));
                out.notes.push_back(
                    base::Format("El campo %s cambió de tipo: %d valores no eran válidos y el campo anterior "
                                 "quedó como %s.",
                                 op.Key, op.Invalid, op.ArchiveKey));
            }
        }

        for (const fieldOp& op : ops) {
            // Leaving unchanged fields out also keeps the label note from coming back: once an
            // adjusted label is stored and nothing else differs, the next run has nothing to
            // report.
            if (!op.Skipped.empty() || op.Change == ExtensionFieldChange::Unchanged) continue;
            const std::string name = fullName(op.Entity, op.Key);
            switch (op.Change) {
                case ExtensionFieldChange::Link:
                case ExtensionFieldChange::Update:
                    repo->SetDeclaration(ctx, op.Entity, op.Existing->Id, op.Label, op.Config, op.Position,
                                         extensionId);
                    (op.Change == ExtensionFieldChange::Link ? out.relinked : out.updated).push_back(name);
                    break;
                case ExtensionFieldChange::Create:
                case ExtensionFieldChange::Archive:
                    // For an archived field this is the second half: the old definition has
                    // already moved away. It was reported under archived, so the name is not added
                    // to created.
                    repo->Create(ctx, {op.Entity, op.Key, op.Label, op.Type, op.Config, extensionId},
                                 op.Position);
                    if (op.Change == ExtensionFieldChange::Create) out.created.push_back(name);
                    break;
                case ExtensionFieldChange::Convert:
                    // ConvertType gets only the type and config, so the label, position and
                    // declarer follow through SetDeclaration, which also replaces the temporary
                    // label set above.
                    repo->ConvertType(ctx, op.Entity, op.Existing->Id, op.Type, op.Config);
                    if (op.Rewrap < 0) repo->UnwrapValues(ctx, op.Existing->Id);
                    if (op.Rewrap > 0) repo->WrapValues(ctx, op.Existing->Id);
                    repo->SetDeclaration(ctx, op.Entity, op.Existing->Id, op.Label, op.Config, op.Position,
                                         extensionId);
                    out.converted.push_back(base::Format("%s (%d valores)", name, op.Valid));
                    if (op.Valid > 0) {
                        out.notes.push_back(
                            base::Format("El campo %s cambió de tipo; los %d valores guardados eran válidos "
                                         "y se conservaron.",
                                         op.Key, op.Valid));
                    }
                    break;
                case ExtensionFieldChange::Unchanged:
                    break;
            }
            if (op.LabelAdjusted) {
                out.notes.push_back(base::Format(
                    "La etiqueta del campo %s ya la usaba otro campo: quedó como «%s».", op.Key, op.Label));
            }
        }
    });
    return out;
}

// Empty groups leave no trace, and an application without changes gives an empty text. Two created
// fields and a released one read "Creados: product.a.x, product.a.y. Liberados (ya no se
// declaran): product.a.z."
std::string fieldApplied::detail() const {
    const std::array<std::pair<std::string_view, const std::vector<std::string>*>, 6> groups = {{
        {"Creados", &created},
        {"Vinculados de nuevo", &relinked},
        {"Actualizados", &updated},
        {"Convertidos", &converted},
        {"Archivados", &archived},
        {"Liberados (ya no se declaran)", &released},
    }};
    std::string out;
    for (const auto& [title, items] : groups) {
        if (items->empty()) continue;
        if (!out.empty()) out += ' ';
        out += title;
        out += ": ";
        for (size_t i = 0; i < items->size(); ++i) {
            if (i > 0) out += ", ";
            out += (*items)[i];
        }
        out += '.';
    }
    return out;
}

fieldFootprint declaredFootprint(const Context& ctx, store::Store& st, std::string_view extensionId) {
    fieldFootprint out;
    for (const domain::CustomFieldDef& d : st.CustomFields()->ListByDeclarer(ctx, extensionId)) {
        ++out.fields;
        // Adds up the usage count kept with each definition, so the values themselves are not
        // read.
        out.values += d.UsedBy;
    }
    return out;
}

namespace {

// The footprint, then `drop` when there is anything to drop.
template <class Drop>
fieldFootprint dropDeclared(const Context& ctx, store::Store& st, std::string_view extensionId, Drop drop) {
    fieldFootprint out;
    st.WithTx(ctx, [&](store::Store& tx) {
        // Counted before the drop and in the same transaction: afterwards the definitions no
        // longer belong to the extension, and the result must describe what was dropped.
        out = declaredFootprint(ctx, tx, extensionId);
        // The repository is a temporary that lives until this statement ends, so drop must not
        // keep the reference.
        if (out.fields > 0) drop(*tx.CustomFields());
    });
    return out;
}

}  // namespace

fieldFootprint releaseDeclaredFields(const Context& ctx, store::Store& st, std::string_view extensionId) {
    return dropDeclared(ctx, st, extensionId,
                        [&](store::CustomFieldRepo& repo) { repo.Release(ctx, extensionId); });
}

fieldFootprint deleteDeclaredFields(const Context& ctx, store::Store& st, std::string_view extensionId) {
    return dropDeclared(ctx, st, extensionId,
                        [&](store::CustomFieldRepo& repo) { repo.DeleteByDeclarer(ctx, extensionId); });
}

}  // namespace qv::service

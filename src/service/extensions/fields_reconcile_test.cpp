/*
 * Checks how an extension's declared custom fields are reconciled with the definitions already
 * stored, and what uninstalling the extension does to them. The main test is a table of cases:
 * each one stores its starting definitions and values, plans and applies inside one transaction,
 * then compares the plan as text, the summary, the notes and the rows left in the tables. Small
 * builders keep the case data short, and the describing helpers turn plans and rows into strings,
 * so a failed comparison shows readable text. Smaller tests cover the order of entities, the
 * release or deletion of a whole extension's fields, and reads that fail.
 */
#include "service/extensions/fields_reconcile.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "service/fields.hpp"
#include "service/test_util.hpp"
#include "store/forwarding_store.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using Texts = std::vector<std::string>;
using Options = std::vector<domain::CustomFieldOption>;
using domain::CustomFieldConfig;
using domain::DeclaredField;

// A definition stored before the reconciliation; its place is its order
// among the entity's definitions of the fixture. Values go to records r1, r2...
struct StoredDef {
    std::string entity;
    std::string key;
    std::string label;
    // Defaulted so that the short builders can leave out everything after the label. A test that
    // needs a later member has to fill in the ones before it.
    std::string type = "text";
    std::optional<CustomFieldConfig> config;
    // Empty for the shop's own fields and also for released ones. Only the key prefix, as in
    // "acme.color", then tells that a field once came from an extension.
    std::string declaredBy;
    Texts values;
};

// The initializer stops after the label, so the field is plain text with no config, no owner and
// no values.
StoredDef shop(std::string key, std::string label) {
    return {"product", std::move(key), std::move(label)};
}

// Prefixes the key with the extension id and sets the same id as the declarer: acme("color",
// "Color") is stored as "acme.color", declared by "acme".
StoredDef acme(const std::string& name, std::string label, std::string type = "text",
               std::optional<CustomFieldConfig> config = std::nullopt, Texts values = {}) {
    // This is positional initialization, so the arguments have to follow the member order of the
    // struct. Several neighbours are strings, and swapping two of them would still compile.
    return {"product",         "acme." + name, std::move(label), std::move(type),
            std::move(config), "acme",         std::move(values)};
}

// Adds values to a definition that was spelled out member by member, such as the one of another
// extension, for which the acme builder does not fit.
StoredDef withValues(StoredDef d, Texts values) {
    d.values = std::move(values);
    return d;
}

// Clears the declarer and leaves the "acme." key alone. That is the state a field has after its
// extension stops declaring it, and the key is what lets a later declaration link it back.
StoredDef released(StoredDef d) {
    d.declaredBy.clear();
    return d;
}

// Moves a definition to another entity; the builders put theirs on "product". The key stays as it
// was, so the result for "other.items" can still be "acme.peso".
StoredDef on(std::string entity, StoredDef d) {
    d.entity = std::move(entity);
    return d;
}

// The name carries no extension prefix here: "color" is declared, and "acme.color" is what the
// plan and the rows are expected to show.
DeclaredField field(std::string name, std::string label, std::string type = "text", Options options = {},
                    bool multiple = false) {
    // The multiple flag comes before the options in the declared field, the reverse of this
    // function's parameters, so the order here must not be copied from the signature.
    return {std::move(name), std::move(label), std::move(type), multiple, std::move(options)};
}

// Each option is a stored value followed by its label. Records hold the value: "a" in a single
// list, and the JSON array ["a"] in a multiple one.
const Options kAB = {{"a", "A"}, {"b", "B"}};
// The two-option cases depend on which place a value has. With "2" stored, replacing the first
// option by "n" keeps "2" second and converts; declaring "2" first and "1" second turns the stored
// "2" into the other answer, so the field is archived although both values still exist.
const Options kNoYes = {{"1", "No"}, {"2", "Sí"}};

// The first n shop fields of a product list, and how they read afterwards.
std::vector<StoredDef> shopFields(int n) {
    // Used to fill an entity close to its limit of 30 fields. With 29 of them, three more declared
    // fields would need 32: a strict plan refuses, while a lenient one creates the first at
    // position 29 and lets the other two wait.
    std::vector<StoredDef> out;
    for (int i = 0; i < n; ++i) out.push_back(shop("f" + std::to_string(i), "Campo " + std::to_string(i)));
    return out;
}

// Builds the rows the definitions listing gives for those same fields. Keys, labels and positions
// must match the function above; the trailing bar is the empty declarer, so shopRows(1) gives
// "product|f0|Campo 0|text|0|".
Texts shopRows(int n) {
    Texts out;
    for (int i = 0; i < n; ++i) {
        // The position equals the index because the fields are stored first and in this order.
        // Cases append their own rows after these, which holds as long as the extension's fields
        // come later.
        out.push_back("product|f" + std::to_string(i) + "|Campo " + std::to_string(i) + "|text|" +
                      std::to_string(i) + "|");
    }
    return out;
}

// Joins two lists in order. The left one is taken by value, so the caller's list is not changed.
// The table uses it to add fields after the shop's, and the checks use it to put the plan's notes
// before those of the application.
template <class T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One line per op, then one per released definition.
Texts describe(const fieldPlan& plan) {
    // The lines keep the order of the operations in the plan, so comparing them also checks the
    // order of entities and of fields within each.
    Texts out;
    for (const fieldOp& op : plan.ops) {
        // A line starts like "product.acme.color create «Color»@0"; the number is the position
        // planned for the field. A skipped operation shows @0 in the expected plans, which is not
        // a place it will take.
        std::string line = op.Entity + "." + op.Key + " " + std::string(changeText(op.Change)) + " «" +
                           op.Label + "»@" + std::to_string(op.Position);
        // The brackets list which parts differ, separated by spaces, as in "[label order]". They
        // are left out when the list is empty, so a plain creation has none.
        if (!op.Changes.empty()) {
            line += " [";
            for (size_t i = 0; i < op.Changes.size(); ++i) line += (i ? " " : "") + op.Changes[i];
            line += "]";
        }
        // The counts are printed for these two kinds even when they are zero, so a case must state
        // both. For values "12", "abc", "abc" going from text to number the line ends in "valid=1
        // invalid=2", and that one valid value does not prevent the archive.
        if (op.Change == ExtensionFieldChange::Convert || op.Change == ExtensionFieldChange::Archive) {
            line += " valid=" + std::to_string(op.Valid) + " invalid=" + std::to_string(op.Invalid);
        }
        // The sign gives the direction: 1 wraps single values into arrays, "a" becoming ["a"], and
        // -1 takes them out again. Zero means the stored text keeps its form, and nothing is
        // printed.
        if (op.Rewrap != 0) line += " rewrap=" + std::to_string(op.Rewrap);
        // Shown when the old definition gets a new key. The number after "~" is the next one free:
        // with "acme.color~1" already stored, the next archive is "acme.color~2", labelled "Color
        // (anterior 2)".
        if (!op.ArchiveKey.empty()) line += " archive=" + op.ArchiveKey + " «" + op.ArchiveLabel + "»";
        // Marks a label that was changed because another field holds it. The comparison ignores
        // case: with "color" and "COLOR (acme)" taken, a declared "Color" ends as "Color (Acme
        // 2)".
        if (op.LabelAdjusted) line += " adjusted";
        // An archive needs one field more than before, since the old definition stays next to the
        // new one. With 30 fields stored it is therefore skipped, the old field keeps its label,
        // and no archive key is printed.
        if (!op.Skipped.empty()) line += " skipped=" + op.Skipped;
        out.push_back(std::move(line));
    }
    // Released definitions are not operations, so they are listed after them, with the stored key
    // that already includes the extension prefix.
    for (const domain::CustomFieldDef& d : plan.released) out.push_back("released " + d.Entity + "." + d.Key);
    return out;
}

// One row of the table test. Members a case leaves out keep their defaults, and for the two
// optional ones that default is itself an expectation: the tables must not change.
struct Case {
    std::string name;
    std::vector<StoredDef> before;
    declaredFields declared;
    // The plan, or the error as "code message details".
    Texts want;
    // The summary given after applying, grouped by kind of change. It stays empty when the plan
    // fails or has nothing to write, because nothing is applied then.
    std::string detail;
    // The plan's notes, then those of the application.
    Texts notes;
    // "entity|key|label|type|position|declaredBy[|config]"; none: as before.
    std::optional<Texts> after;
    // "key|record|value"; none: as before.
    std::optional<Texts> values;
    // Selects how the planner treats obstacles. When strict, a missing entity, an inactive one or
    // a lack of room is an error that stops the whole plan; otherwise that entity or field is left
    // out and the rest goes on.
    bool strict = true;
    // The display name, used in label suffixes. It is separate from the extension id "acme", which
    // prefixes the keys.
    std::string extName = "Acme";
};

// Adds to the service fixture the steps for filling the tables, running a reconciliation and
// reading the result back as text. The store and the context come from the base class and are
// shared by all helpers.
class FieldsReconcileTest : public testing::ServiceTest {
protected:
    // Positions are counted per entity and start at zero on each call. Two calls naming the same
    // entity would give the same positions twice, so a test that calls this again should use
    // another entity.
    void Store(const std::vector<StoredDef>& defs) {
        // A missing entity starts at zero through the map's default, and the increment after use
        // gives 0, 1, 2 to its definitions in list order.
        std::map<std::string, int64_t> places;
        for (const StoredDef& d : defs) {
            const std::string id = store_->CustomFields()->Create(
                ctx_, {d.entity, d.key, d.label, d.type, d.config, d.declaredBy}, places[d.entity]++);
            for (size_t i = 0; i < d.values.size(); ++i) {
                // Written directly in SQL, so the text is stored exactly as the case gives it,
                // including "abc" in a field about to become a number. The tenant and the entity
                // are copied from the definition's row, which keeps both tables in agreement.
                Exec(
                    "INSERT INTO custom_field_values (tenant_id, entity, entity_id, field_id, value) SELECT "
                    "tenant_id, entity, ?, id, ? FROM custom_field_defs WHERE id = ?",
                    {"r" + std::to_string(i + 1), d.values[i], id});
            }
        }
    }

    // The id is the owner and the name joined by a dot, as in "other.items", which is the form
    // declarations use. An inactive one plays the entity of an uninstalled extension that kept its
    // data.
    void AddEntity(const std::string& owner, const std::string& name, bool active) {
        store_->Entities()->Create(ctx_, {owner + "." + name, owner, name, name, active, 0});
    }

    // "entity|key|label|type|position|declaredBy", then "|" and the config
    // as "[multiple ]value:label ... next=N" when there is one.
    Texts Defs() const {
        // Entities come in alphabetical order, not in the order the planner visits them, so
        // expected rows must put "customer" before "product".
        Texts out;
        for (const std::string& entity :
             Rows("SELECT DISTINCT entity FROM custom_field_defs ORDER BY entity")) {
            for (const domain::CustomFieldDef& d : store_->CustomFields()->List(ctx_, entity)) {
                std::string row = d.Entity + "|" + d.Key + "|" + d.Label + "|" + d.Type + "|" +
                                  std::to_string(d.Position) + "|" + d.DeclaredBy;
                // A field without a config ends at the declarer, with no extra bar. A multiple
                // list reads "|multiple a:A b:B next=1"; each option leaves a space behind it,
                // which separates it from the next one or from the counter.
                if (d.Config) {
                    row += d.Config->Multiple ? "|multiple " : "|";
                    for (const domain::CustomFieldOption& o : optionsOf(d.Config)) {
                        row += o.Value + ":" + o.Label + " ";
                    }
                    row += "next=" + std::to_string(d.Config->Next);
                }
                out.push_back(std::move(row));
            }
        }
        return out;
    }

    // The key is read from the definition as it is now, while values point to it by id. After an
    // archive the old values therefore appear under "acme.color~1", which shows that they stayed
    // with the renamed field. Being an inner join, it lists just the values whose definition
    // exists.
    Texts Values() const {
        return Rows(
            "SELECT d.key || '|' || v.entity_id || '|' || v.value FROM custom_field_values v JOIN "
            "custom_field_defs d ON d.id = v.field_id ORDER BY d.key, v.entity_id");
    }

    // Plans and, when there is work, applies inside one transaction of the
    // caller, as an installation does.
    std::string Reconcile(const declaredFields& declared, bool strict, const std::string& extName,
                          fieldPlan& plan, fieldApplied& applied) {
        // The catch is outside the transaction call, so an error leaves the transaction before it
        // becomes text. On failure the two output arguments keep whatever they held, which is why
        // the caller passes fresh ones for each case.
        try {
            store_->WithTx(ctx_, [&](store::Store& tx) {
                plan = planFieldReconcile(ctx_, tx, "acme", extName, declared, strict);
                // Applying uses the same transaction handle as planning, so both work on the same
                // state. A plan without work is not applied, and its result keeps its defaults.
                if (plan.mutating()) applied = plan.apply(ctx_, tx);
            });
        } catch (const domain::Error& e) {
            // Code, message and details are joined by spaces, with the details as JSON, for
            // example {"entity":"gone.items"}. A case expects this single line in place of the
            // plan.
            return e.Code + " " + e.Message + " " + base::json::Marshal(e.Details);
        } catch (const std::exception& e) {
            return e.what();  // a store refusal: shown in place of the plan
        }
        // An empty string means that planning, and applying if there was work, ended without an
        // exception.
        return "";
    }
};

// Runs every case against the same store, resetting the tables between them. The cases cover the
// kinds of change one by one, and then their conflicts: labels that are exchanged or already
// taken, entities that are full, and entities that are inactive or unknown.
TEST_F(FieldsReconcileTest, PlansAndAppliesEveryKindOfChange) {
    // As long as a label may be, so any suffix has to cut it. The extension name is cut to the 20
    // characters "Acme Internacional D"; with a space and two parentheses the suffix takes 23,
    // which leaves 37 of the 60 for the label.
    const std::string sixty(60, 'x');
    // Some expected numbers follow from shared rules. Declared fields reuse the places they held
    // among the shop's: with color at 0, peso at 1 and size at 2, declaring size and then color
    // gives 0 and 2. An archived field keeps its place and the new one follows it, pushing later
    // ones back. A list's counter passes both the stored one and the largest numeric value: a
    // stored 5 with options 2 and 9 becomes 10.
    const std::vector<Case> cases = {
        {
            .name = "a first installation creates",
            .declared = {{"product", {field("color", "Color")}}},
            .want = {"product.acme.color create «Color»@0"},
            .detail = "Creados: product.acme.color.",
            .after = Texts{"product|acme.color|Color|text|0|acme"},
        },
        {
            .name = "the same declaration again writes nothing",
            .before = {acme("color", "Color")},
            .declared = {{"product", {field("color", "Color")}}},
            .want = {"product.acme.color unchanged «Color»@0"},
        },
        {
            .name = "a new label",
            .before = {acme("color", "Color")},
            .declared = {{"product", {field("color", "Tono")}}},
            .want = {"product.acme.color update «Tono»@0 [label]"},
            .detail = "Actualizados: product.acme.color.",
            .after = Texts{"product|acme.color|Tono|text|0|acme"},
        },
        {
            .name = "declared fields keep the shop's places and take their declared order",
            .before = {acme("color", "Color"), shop("peso", "Peso"), acme("size", "Talla")},
            .declared = {{"product", {field("size", "Talla"), field("color", "Tono")}}},
            .want = {"product.acme.size update «Talla»@0 [order]",
                     "product.acme.color update «Tono»@2 [label order]"},
            .detail = "Actualizados: product.acme.size, product.acme.color.",
            .after = Texts{"product|acme.size|Talla|text|0|acme", "product|peso|Peso|text|1|",
                           "product|acme.color|Tono|text|2|acme"},
        },
        {
            .name = "two declared fields exchange labels",
            .before = {acme("a", "Uno"), acme("b", "Dos")},
            .declared = {{"product", {field("a", "Dos"), field("b", "Uno")}}},
            .want = {"product.acme.a update «Dos»@0 [label]", "product.acme.b update «Uno»@1 [label]"},
            .detail = "Actualizados: product.acme.a, product.acme.b.",
            .after = Texts{"product|acme.a|Dos|text|0|acme", "product|acme.b|Uno|text|1|acme"},
        },
        {
            .name = "a label the shop uses gets the extension's name, then a number",
            .before = {shop("color", "color"), shop("color_acme", "COLOR (acme)")},
            .declared = {{"product", {field("color", "Color")}}},
            .want = {"product.acme.color create «Color (Acme 2)»@2 adjusted"},
            .detail = "Creados: product.acme.color.",
            .notes =
                {"La etiqueta del campo acme.color ya la usaba otro campo: quedó como «Color (Acme 2)»."},
            .after = Texts{"product|color|color|text|0|", "product|color_acme|COLOR (acme)|text|1|",
                           "product|acme.color|Color (Acme 2)|text|2|acme"},
        },
        {
            .name = "suffixes cut the extension name to 20 and the label to fit 60",
            .before = {shop("long", sixty)},
            .declared = {{"product", {field("long", sixty)}}},
            .want = {"product.acme.long create «" + std::string(37, 'x') +
                     " (Acme Internacional D)»@1 adjusted"},
            .detail = "Creados: product.acme.long.",
            .notes = {"La etiqueta del campo acme.long ya la usaba otro campo: quedó como «" +
                      std::string(37, 'x') + " (Acme Internacional D)»."},
            .after = Texts{"product|long|" + sixty + "|text|0|", "product|acme.long|" + std::string(37, 'x') +
                                                                     " (Acme Internacional D)|text|1|acme"},
            .extName = "Acme Internacional Distribuciones",
        },
        {
            .name = "text to number with valid values converts in place",
            .before = {acme("color", "Color", "text", {}, {"12", "3.5", "12"})},
            .declared = {{"product", {field("color", "Color", "number")}}},
            .want = {"product.acme.color convert «Color»@0 valid=3 invalid=0"},
            .detail = "Convertidos: product.acme.color (3 valores).",
            .notes = {"El campo acme.color cambió de tipo; los 3 valores guardados eran válidos y se "
                      "conservaron."},
            .after = Texts{"product|acme.color|Color|number|0|acme"},
        },
        {
            .name = "text to number with an invalid value archives",
            .before = {acme("color", "Color", "text", {}, {"12", "abc", "abc"})},
            .declared = {{"product", {field("color", "Color", "number")}}},
            .want = {"product.acme.color archive «Color»@1 valid=1 invalid=2 archive=acme.color~1 «Color "
                     "(anterior)»"},
            .detail = "Archivados: product.acme.color (2 valores no válidos, ahora acme.color~1).",
            .notes = {"El campo acme.color cambió de tipo: 2 valores no eran válidos y el campo anterior "
                      "quedó como acme.color~1."},
            .after = Texts{"product|acme.color~1|Color (anterior)|text|0|",
                           "product|acme.color|Color|number|1|acme"},
            .values = Texts{"acme.color~1|r1|12", "acme.color~1|r2|abc", "acme.color~1|r3|abc"},
        },
        {
            .name = "a second archive of the key takes the next number",
            .before = {released(acme("color~1", "Color (anterior)")),
                       acme("color", "Color", "text", {}, {"abc"})},
            .declared = {{"product", {field("color", "Color", "boolean")}}},
            .want = {"product.acme.color archive «Color»@2 valid=0 invalid=1 archive=acme.color~2 «Color "
                     "(anterior 2)»"},
            .detail = "Archivados: product.acme.color (1 valores no válidos, ahora acme.color~2).",
            .notes = {"El campo acme.color cambió de tipo: 1 valores no eran válidos y el campo anterior "
                      "quedó como acme.color~2."},
            .after = Texts{"product|acme.color~1|Color (anterior)|text|0|",
                           "product|acme.color~2|Color (anterior 2)|text|1|",
                           "product|acme.color|Color|boolean|2|acme"},
            .values = Texts{"acme.color~2|r1|abc"},
        },
        {
            .name = "an archived field takes the label another declared field gives up",
            .before = {acme("color", "Color", "text", {}, {"abc"}), acme("old", "Color (anterior)")},
            .declared = {{"product", {field("color", "Color", "number"), field("old", "Viejo")}}},
            .want = {"product.acme.color archive «Color»@1 valid=0 invalid=1 archive=acme.color~1 «Color "
                     "(anterior)»",
                     "product.acme.old update «Viejo»@2 [label order]"},
            .detail = "Actualizados: product.acme.old. Archivados: product.acme.color (1 valores no válidos, "
                      "ahora acme.color~1).",
            .notes = {"El campo acme.color cambió de tipo: 1 valores no eran válidos y el campo anterior "
                      "quedó como acme.color~1."},
            .after = Texts{"product|acme.color~1|Color (anterior)|text|0|",
                           "product|acme.color|Color|number|1|acme", "product|acme.old|Viejo|text|2|acme"},
            .values = Texts{"acme.color~1|r1|abc"},
        },
        {
            .name = "a single list becoming multiple wraps its values",
            .before = {acme("talla", "Talla", "list", CustomFieldConfig{false, kAB, 1}, {"a", "b"})},
            .declared = {{"product", {field("talla", "Talla", "list", kAB, true)}}},
            .want = {"product.acme.talla convert «Talla»@0 valid=2 invalid=0 rewrap=1"},
            .detail = "Convertidos: product.acme.talla (2 valores).",
            .notes = {"El campo acme.talla cambió de tipo; los 2 valores guardados eran válidos y se "
                      "conservaron."},
            .after = Texts{"product|acme.talla|Talla|list|0|acme|multiple a:A b:B next=1"},
            .values = Texts{"acme.talla|r1|[\"a\"]", "acme.talla|r2|[\"b\"]"},
        },
        {
            .name = "a multiple list becoming single unwraps its values",
            .before = {acme("talla", "Talla", "list", CustomFieldConfig{true, kAB, 1},
                            {"[\"a\"]", "[\"b\"]"})},
            .declared = {{"product", {field("talla", "Talla", "list", kAB)}}},
            .want = {"product.acme.talla convert «Talla»@0 valid=2 invalid=0 rewrap=-1"},
            .detail = "Convertidos: product.acme.talla (2 valores).",
            .notes = {"El campo acme.talla cambió de tipo; los 2 valores guardados eran válidos y se "
                      "conservaron."},
            .after = Texts{"product|acme.talla|Talla|list|0|acme|a:A b:B next=1"},
            .values = Texts{"acme.talla|r1|a", "acme.talla|r2|b"},
        },
        {
            .name = "a record holding two options keeps a multiple list from turning single",
            .before = {acme("talla", "Talla", "list", CustomFieldConfig{true, kAB, 1},
                            {"[\"a\",\"b\"]", "[\"a\"]"})},
            .declared = {{"product", {field("talla", "Talla", "list", kAB)}}},
            .want = {"product.acme.talla archive «Talla»@1 valid=1 invalid=1 archive=acme.talla~1 «Talla "
                     "(anterior)»"},
            .detail = "Archivados: product.acme.talla (1 valores no válidos, ahora acme.talla~1).",
            .notes = {"El campo acme.talla cambió de tipo: 1 valores no eran válidos y el campo anterior "
                      "quedó como acme.talla~1."},
            .after = Texts{"product|acme.talla~1|Talla (anterior)|list|0||multiple a:A b:B next=1",
                           "product|acme.talla|Talla|list|1|acme|a:A b:B next=1"},
            .values = Texts{"acme.talla~1|r1|[\"a\",\"b\"]", "acme.talla~1|r2|[\"a\"]"},
        },
        {
            .name = "two options with a new first value convert when values hold the second",
            .before = {acme("factura", "Factura", "two_options", CustomFieldConfig{false, kNoYes, 0}, {"2"})},
            .declared = {{"product",
                          {field("factura", "Factura", "two_options", {{"n", "No"}, {"2", "Sí"}})}}},
            .want = {"product.acme.factura convert «Factura»@0 valid=1 invalid=0"},
            .detail = "Convertidos: product.acme.factura (1 valores).",
            .notes = {"El campo acme.factura cambió de tipo; los 1 valores guardados eran válidos y se "
                      "conservaron."},
            .after = Texts{"product|acme.factura|Factura|two_options|0|acme|n:No 2:Sí next=0"},
        },
        {
            .name = "two options with their values swapped archive",
            .before = {acme("factura", "Factura", "two_options", CustomFieldConfig{false, kNoYes, 0}, {"2"})},
            .declared = {{"product",
                          {field("factura", "Factura", "two_options", {{"2", "Sí"}, {"1", "No"}})}}},
            .want = {"product.acme.factura archive «Factura»@1 valid=0 invalid=1 archive=acme.factura~1 "
                     "«Factura (anterior)»"},
            .detail = "Archivados: product.acme.factura (1 valores no válidos, ahora acme.factura~1).",
            .notes = {"El campo acme.factura cambió de tipo: 1 valores no eran válidos y el campo anterior "
                      "quedó como acme.factura~1."},
            .after = Texts{"product|acme.factura~1|Factura (anterior)|two_options|0||1:No 2:Sí next=0",
                           "product|acme.factura|Factura|two_options|1|acme|2:Sí 1:No next=0"},
            .values = Texts{"acme.factura~1|r1|2"},
        },
        {
            .name = "new option labels with the same values update the options",
            .before = {acme("factura", "Factura", "two_options", CustomFieldConfig{false, kNoYes, 0}, {"2"})},
            .declared = {{"product",
                          {field("factura", "Factura", "two_options", {{"1", "Nunca"}, {"2", "Siempre"}})}}},
            .want = {"product.acme.factura update «Factura»@0 [options]"},
            .detail = "Actualizados: product.acme.factura.",
            .after = Texts{"product|acme.factura|Factura|two_options|0|acme|1:Nunca 2:Siempre next=0"},
        },
        {
            .name = "a list keeps counting past its stored next",
            .before = {acme("talla", "Talla", "list", CustomFieldConfig{false, kAB, 5})},
            .declared = {{"product", {field("talla", "Talla", "list", {{"2", "Dos"}, {"9", "Nueve"}})}}},
            .want = {"product.acme.talla update «Talla»@0 [options]"},
            .detail = "Actualizados: product.acme.talla.",
            .after = Texts{"product|acme.talla|Talla|list|0|acme|2:Dos 9:Nueve next=10"},
        },
        {
            .name = "strict: no room for three more fields",
            .before = shopFields(29),
            .declared = {{"product", {field("a", "A"), field("b", "B"), field("c", "C")}}},
            .want = {"too-many-fields No se pueden definir más de 30 campos. "
                     "{\"entity\":\"product\",\"limit\":30,\"needed\":32}"},
        },
        {
            .name = "lenient: the fields without room wait",
            .before = shopFields(29),
            .declared = {{"product", {field("a", "A"), field("b", "B"), field("c", "C")}}},
            .want = {"product.acme.a create «A»@29", "product.acme.b create «B»@0 skipped=too-many-fields",
                     "product.acme.c create «C»@0 skipped=too-many-fields"},
            .detail = "Creados: product.acme.a.",
            .notes = {"No se pudo crear el campo product.acme.b: la entidad ya tiene 30 campos. Se "
                      "reintentará cuando haya lugar.",
                      "No se pudo crear el campo product.acme.c: la entidad ya tiene 30 campos. Se "
                      "reintentará cuando haya lugar."},
            .after = shopRows(29) + Texts{"product|acme.a|A|text|29|acme"},
            .strict = false,
        },
        {
            .name = "lenient: only waiting fields is no work",
            .before = shopFields(29) + std::vector<StoredDef>{acme("a", "A")},
            .declared = {{"product", {field("a", "A"), field("b", "B")}}},
            .want = {"product.acme.a unchanged «A»@29",
                     "product.acme.b create «B»@0 skipped=too-many-fields"},
            .strict = false,
        },
        {
            .name = "lenient: a type change without room keeps the old field and its label",
            .before = shopFields(28) + std::vector<StoredDef>{acme("color", "Color", "text", {}, {"abc"}),
                                                              acme("tono", "Tono")},
            .declared = {{"product", {field("color", "Color", "number"), field("tono", "Color")}}},
            .want = {"product.acme.color archive «Color»@0 valid=0 invalid=1 skipped=too-many-fields",
                     "product.acme.tono update «Color (Acme)»@29 [label] adjusted"},
            .detail = "Actualizados: product.acme.tono.",
            .notes = {"No se pudo crear el campo product.acme.color: la entidad ya tiene 30 campos. Se "
                      "reintentará cuando haya lugar.",
                      "La etiqueta del campo acme.tono ya la usaba otro campo: quedó como «Color (Acme)»."},
            .after = shopRows(28) + Texts{"product|acme.color|Color|text|28|acme",
                                          "product|acme.tono|Color (Acme)|text|29|acme"},
            .strict = false,
        },
        {
            .name = "of two declared fields wanting one label the first gets it",
            .declared = {{"product", {field("a", "Color"), field("b", "COLOR")}}},
            .want = {"product.acme.a create «Color»@0", "product.acme.b create «COLOR (Acme)»@1 adjusted"},
            .detail = "Creados: product.acme.a, product.acme.b.",
            .notes = {"La etiqueta del campo acme.b ya la usaba otro campo: quedó como «COLOR (Acme)»."},
            .after = Texts{"product|acme.a|Color|text|0|acme", "product|acme.b|COLOR (Acme)|text|1|acme"},
        },
        {
            .name = "a field declared no more is released with its values",
            .before = {acme("color", "Color"), acme("size", "Talla", "text", {}, {"M"})},
            .declared = {{"product", {field("color", "Color")}}},
            .want = {"product.acme.color unchanged «Color»@0", "released product.acme.size"},
            .detail = "Liberados (ya no se declaran): product.acme.size.",
            .after = Texts{"product|acme.color|Color|text|0|acme", "product|acme.size|Talla|text|1|"},
        },
        {
            .name = "fields on an entity declared no more are released too",
            .before = {on("other.items", acme("peso", "Peso"))},
            .declared = {},
            .want = {"released other.items.acme.peso"},
            .detail = "Liberados (ya no se declaran): other.items.acme.peso.",
            .after = Texts{"other.items|acme.peso|Peso|text|0|"},
        },
        {
            .name = "a released field declared again is linked back",
            .before = {released(acme("color", "Color", "text", {}, {"rojo"}))},
            .declared = {{"product", {field("color", "Tono")}}},
            .want = {"product.acme.color link «Tono»@0 [label]"},
            .detail = "Vinculados de nuevo: product.acme.color.",
            .after = Texts{"product|acme.color|Tono|text|0|acme"},
        },
        {
            .name = "entities in order: the core ones, then the others by id",
            .declared = {{"zeta.items", {field("z", "Z")}},
                         {"customer", {field("c", "C")}},
                         {"other.items", {field("o", "O")}}},
            .want = {"customer.acme.c create «C»@0", "other.items.acme.o create «O»@0",
                     "zeta.items.acme.z create «Z»@0"},
            .detail = "Creados: customer.acme.c, other.items.acme.o, zeta.items.acme.z.",
            .after = Texts{"customer|acme.c|C|text|0|acme", "other.items|acme.o|O|text|0|acme",
                           "zeta.items|acme.z|Z|text|0|acme"},
        },
        {
            .name = "strict: an entity of an extension uninstalled keeping data",
            .declared = {{"gone.items", {field("g", "G")}}},
            .want = {"entity-inactive La entidad pertenece a una extensión desinstalada que conservó sus "
                     "datos. {\"entity\":\"gone.items\"}"},
        },
        {
            .name = "lenient: an inactive entity is left as it is",
            .before = {on("gone.items", acme("g", "G"))},
            .declared = {{"gone.items", {field("g", "Otra")}}, {"product", {field("color", "Color")}}},
            .want = {"product.acme.color create «Color»@0"},
            .detail = "Creados: product.acme.color.",
            .notes =
                {"gone.items: La entidad pertenece a una extensión desinstalada que conservó sus datos."},
            .after = Texts{"gone.items|acme.g|G|text|0|acme", "product|acme.color|Color|text|0|acme"},
            .strict = false,
        },
        {
            .name = "strict: an entity nobody registered",
            .declared = {{"nadie.items", {field("g", "G")}}},
            .want = {"entity-not-registered La extensión necesita la entidad «nadie.items», que no está "
                     "registrada: ¿está instalada y al día la extensión que la define? "
                     "{\"entity\":\"nadie.items\"}"},
        },
        {
            .name = "lenient: an entity nobody registered becomes a note",
            .declared = {{"nadie.items", {field("g", "G")}}},
            .want = {},
            .notes = {"La extensión necesita la entidad «nadie.items», que no está registrada: ¿está "
                      "instalada y al día la extensión que la define?"},
            .strict = false,
        },
    };

    for (const Case& c : cases) {
        // Adds the case name to any failure below, since all cases share the same lines.
        SCOPED_TRACE(c.name);
        // The store lives through the whole loop, so definitions of the previous case would take
        // places and labels in this one. The core entities stay; those of extensions are removed
        // and added again below.
        Exec("DELETE FROM custom_field_defs");
        Exec("DELETE FROM entities WHERE owner <> 'core'");
        // Two active entities and an inactive one exist in every case. "nadie.items" is left out
        // on purpose: the cases for an unregistered entity depend on that.
        AddEntity("other", "items", true);
        AddEntity("zeta", "items", true);
        AddEntity("gone", "items", false);
        Store(c.before);
        // Read after storing and before reconciling, because this is what a case without its own
        // expected rows is compared with.
        const Texts defsBefore = Defs();
        const Texts valuesBefore = Values();

        // Declared inside the loop so that a case that fails, or that has nothing to apply, is
        // checked against default results and not those of an earlier case.
        fieldPlan plan;
        fieldApplied applied;
        const std::string err = Reconcile(c.declared, c.strict, c.extName, plan, applied);
        // An error takes the place of the plan as a single line, so one expected list serves both
        // outcomes and an unexpected error is shown in full.
        EXPECT_EQ(err.empty() ? describe(plan) : Texts{err}, c.want);
        EXPECT_EQ(applied.detail(), c.detail);
        // The order matters: planning notes come first. Notes about fields waiting for room are
        // expected when something was applied; the case where waiting fields are all there is
        // expects none, so a repeated run without work stays silent.
        EXPECT_EQ(plan.notes + applied.notes, c.notes);
        // A case without expected rows demands that nothing moved. This also covers the refused
        // plans, which must leave the definitions as they were.
        EXPECT_EQ(Defs(), c.after.value_or(defsBefore));
        // Text converted to a valid number has no expected values of its own, so this checks that
        // "12" and "3.5" keep their stored text when the type changes.
        EXPECT_EQ(Values(), c.values.value_or(valuesBefore));
        // When neither table is expected to change, the plan must also say that it has no work.
        // Plans holding just skipped fields count as such. Failed cases are excluded because their
        // plan was never filled in.
        if (err.empty() && !c.after && !c.values) {
            EXPECT_FALSE(plan.mutating());
        }
    }
}

// The core entities keep a fixed order and are listed even when nothing is declared on them; the
// others follow sorted by id, whatever order the declaration has.
TEST_F(FieldsReconcileTest, EntityOrderAlwaysStartsWithTheCoreEntities) {
    const declaredFields declared = {{"zeta.items", {}}, {"customer", {}}, {"alpha.items", {}}};
    EXPECT_EQ(manifestFieldEntities(declared),
              (Texts{"product", "customer", "provider", "alpha.items", "zeta.items"}));
    // With nothing declared the core entities are still returned, so the result is never an empty
    // list.
    EXPECT_EQ(manifestFieldEntities({}), (Texts{"product", "customer", "provider"}));
}

// Compares the two ways of uninstalling: releasing keeps definitions and values and clears the
// declarer, while deleting removes both. Another extension's field and a shop field are present to
// show that neither is touched by the release.
TEST_F(FieldsReconcileTest, UninstallReleasesOrDeletesTheFootprint) {
    // The extension has three fields on two entities, with 5 + 4 + 3 = 12 values. The shop's field
    // has no values, so it does not add to any count.
    Store({acme("a", "A", "text", {}, {"1", "2", "3", "4", "5"}),
           acme("b", "B", "text", {}, {"1", "2", "3", "4"}),
           on("customer", acme("c", "C", "text", {}, {"1", "2", "3"})), shop("mine", "Mía")});
    // A second call can start again at position zero here because "provider" was not used in the
    // first. Its two values bring the total to 14.
    Store({withValues({"provider", "beta.x", "X", "text", {}, "beta"}, {"1", "2"})});

    fieldFootprint kept;
    store_->WithTx(ctx_, [&](store::Store& tx) { kept = releaseDeclaredFields(ctx_, tx, "acme"); });
    EXPECT_EQ(kept.fields, 3);
    EXPECT_EQ(kept.values, 12);
    // Compared with what was stored, the rows differ in the empty declarer alone; labels and
    // positions stay, and the field of "beta" keeps its owner.
    EXPECT_EQ(Defs(),
              (Texts{"customer|acme.c|C|text|0|", "product|acme.a|A|text|0|", "product|acme.b|B|text|1|",
                     "product|mine|Mía|text|2|", "provider|beta.x|X|text|0|beta"}));
    // All 12 + 2 values are still there after the release.
    EXPECT_EQ(Values().size(), 14u);

    // Nothing declared any more: nothing to do.
    const fieldFootprint none = deleteDeclaredFields(ctx_, *store_, "acme");
    // The release above cleared the declarer, and deletion finds fields by it, so the released
    // ones are out of its reach and both counts are zero.
    EXPECT_EQ(none.fields, 0);
    EXPECT_EQ(none.values, 0);

    const fieldFootprint gone = deleteDeclaredFields(ctx_, *store_, "beta");
    // The counts describe what was removed. One definition of five goes, leaving four, and its two
    // values go with it, leaving 14 - 2 = 12.
    EXPECT_EQ(gone.fields, 1);
    EXPECT_EQ(gone.values, 2);
    EXPECT_EQ(Defs().size(), 4u);
    EXPECT_EQ(Values().size(), 12u);
}

// A store whose repositories of one kind cannot be reached.
class unreachable final : public store::ForwardingStore {
public:
    // The flag picks which repository fails: true for the custom fields, false for the entities.
    // The other one is forwarded to the wrapped store, so each test reaches exactly one failure.
    unreachable(store::Store& inner, bool fields) : ForwardingStore(inner), fields_(fields) {}
    std::unique_ptr<store::CustomFieldRepo> CustomFields() override {
        // Thrown when the repository is requested, before any query. It is a plain base error,
        // which lets the test see that the planner turns it into its own error.
        if (fields_) throw base::Error("disco dañado");
        return inner().CustomFields();
    }
    std::unique_ptr<store::EntityRepo> Entities() override {
        if (!fields_) throw base::Error("disco dañado");
        return inner().Entities();
    }

private:
    bool fields_;
};

// Lenient mode forgives missing entities and lack of room, but not a read that fails: both plans
// are lenient and still have to throw. The expected texts name what could not be read and leave
// out the underlying message.
TEST_F(FieldsReconcileTest, FailedReadsAreInternalErrors) {
    const declaredFields declared = {{"other.items", {field("o", "O")}}};
    // Registered and active, so that the lenient handling of an unknown entity cannot be what
    // decides the outcome.
    AddEntity("other", "items", true);
    unreachable noFields(*store_, true);
    EXPECT_EQ(testing::ErrorOf([&] { planFieldReconcile(ctx_, noFields, "acme", "Acme", declared, false); }),
              "internal-error 500 No se pudieron consultar los campos de la extensión.");
    // The same declaration with the other repository failing. The message differs from the one
    // above, which shows that the two reads are reported separately.
    unreachable noEntities(*store_, false);
    EXPECT_EQ(
        testing::ErrorOf([&] { planFieldReconcile(ctx_, noEntities, "acme", "Acme", declared, false); }),
        "internal-error 500 No se pudo consultar la entidad.");
}

}  // namespace
}  // namespace qv::service

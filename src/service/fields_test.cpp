/*
 * Exercises custom fields from the bare label and option rules up to what ends up in the store.
 * Two tests call normalizeLabel and buildOptions directly; the others run on the FieldsTest
 * fixture, which creates fields through the service, plants extension-declared ones straight in
 * the store and flattens the resulting list to strings. Refusals are compared as whole text, so
 * the code and the wording are both part of the contract. Several requests break more than one
 * rule at once, which also fixes the order of the checks.
 */
#include "service/fields.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "service/test_util.hpp"
#include "store/fields_repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;
using Texts = std::vector<std::string>;
using Options = std::vector<domain::CustomFieldOption>;

// "value:label" of each option, then "next=N".
std::string describe(const builtOptions& built) {
    // An option leaves a trailing space, so two options read "2:A 1:B next=3" and an empty list
    // reads just "next=N". The order of the options is kept, so a reordering shows up as a
    // difference.
    std::string out;
    for (const domain::CustomFieldOption& o : built.options) out += o.Value + ":" + o.Label + " ";
    return out + "next=" + std::to_string(built.next);
}

// The domain error's code, message and details as JSON.
template <class F>
std::string DetailedErrorOf(F&& fn) {
    // The status is left out here, while the texts expected from ErrorOf carry it. An exception
    // that is not a domain::Error passes through and fails the test.
    try {
        fn();
    } catch (const domain::Error& e) {
        return e.Code + " " + e.Message + " " + base::json::Marshal(e.Details);
    }
    // Reached when fn raised nothing; the empty text then differs from the expected refusal and
    // the comparison fails.
    return "";
}

// The limit counts characters, not bytes: sixty ñ take 120 bytes in UTF-8 and still pass, and one
// more is refused. Tabs, the no-break space and the em space count as white space; a run shrinks
// to one space and the ends are trimmed, so a label made of nothing else counts as missing.
TEST(FieldRulesTest, LabelRule) {
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += "ñ";
    EXPECT_EQ(normalizeLabel("  Precio \t de\u00a0 lista  "), "Precio de lista");
    EXPECT_EQ(normalizeLabel(sixty), sixty);
    EXPECT_EQ(ErrorOf([&] { normalizeLabel(sixty + "ñ"); }),
              "field-label-too-long 400 El nombre del campo no puede pasar de 60 caracteres.");
    EXPECT_EQ(ErrorOf([] { normalizeLabel(" \u2003 "); }),
              "missing-field-label 400 Falta el nombre del campo.");
}

// Runs buildOptions without a store: the requested options, the config stored before and the field
// type go in, and either numbered options with the next free number or a refusal comes out.
TEST(FieldRulesTest, OptionRule) {
    // The next number is 10, one past the highest value, so a case can drop options and see that
    // counting still goes on from 10.
    const domain::CustomFieldConfig storedList{false, Options{{"8", "A"}, {"7", "B"}, {"9", "C"}}, 10};
    // A two_options field stores 0 as its next number: its two values are fixed once stored, and
    // an edit may change the labels alone.
    const domain::CustomFieldConfig storedTwo{false, Options{{"1", "No"}, {"2", "Sí"}}, 0};
    // The 51 options share the label "x", so the request also repeats labels; the expected
    // too-many-options shows that the count is checked first.
    const Options fiftyOne(51, domain::CustomFieldOption{"", "x"});
    // Refusals about a repeated label or value quote the later of the two, after trimming: "Rojo"
    // and " rojo " give «rojo», "Xl" and "xL" give «xL». Both comparisons ignore case.
    struct Case {
        std::string name;
        std::string type;
        Options options;
        // Empty stands for a field being created. When set, the stored next number or the stored
        // pair of values limits what the request may do.
        std::optional<domain::CustomFieldConfig> stored;
        std::string want;  // describe() or the error
    };
    // With nothing stored, empty values are numbered past the highest number given: in the first
    // case 7 is given, so A gets 8, C gets 9 and next becomes 10. "Z2" is not a number and does
    // not count, and a ten-digit value is kept but leaves counting at 1. With a stored next of 10,
    // D gets 10 even if 9 is gone from the request. For two_options the free one of 1 and 2 is
    // used, so a given 1 leaves 2 for the other option.
    const std::vector<Case> cases = {
        {"list numbers empty values from next",
         "list",
         {{"", "A"}, {" 7 ", " B  b "}, {"", "C"}},
         {},
         "8:A 7:B b 9:C next=10"},
        {"list keeps counting from the stored next",
         "list",
         {{"8", "A"}, {"7", "B"}, {"9", "C"}, {"", "D"}},
         storedList,
         "8:A 7:B 9:C 10:D next=11"},
        {"a removed number is not handed out again", "list", {{"", "D"}}, storedList, "10:D next=11"},
        {"stored next below 1 counts from 1",
         "list",
         {{"", "A"}},
         domain::CustomFieldConfig{false, Options{}, 0},
         "1:A next=2"},
        {"numbering skips the numbers given",
         "list",
         {{"", "A"}, {"1", "B"}, {"Z2", "C"}},
         {},
         "2:A 1:B Z2:C next=3"},
        {"ten digits do not move next",
         "list",
         {{"1234567890", "A"}, {"", "B"}},
         {},
         "1234567890:A 1:B next=2"},
        {"two options numbered from 1", "two_options", {{"", "No"}, {"", "Sí"}}, {}, "1:No 2:Sí next=0"},
        {"two options around a given value",
         "two_options",
         {{"", "No"}, {"1", "Sí"}},
         {},
         "2:No 1:Sí next=0"},
        {"two options: labels change",
         "two_options",
         {{"1", "Nunca"}, {"2", "Siempre"}},
         storedTwo,
         "1:Nunca 2:Siempre next=0"},
        {"two options: values stay",
         "two_options",
         {{"2", "Sí"}, {"1", "No"}},
         storedTwo,
         "invalid-field-options 400 En un campo de dos opciones solo se editan las etiquetas."},
        {"two options: an empty value is no value of the field",
         "two_options",
         {{"1", "No"}, {"", "Sí"}},
         storedTwo,
         "invalid-field-options 400 En un campo de dos opciones solo se editan las etiquetas."},
        {"two options need two",
         "two_options",
         {{"", "A"}, {"", "B"}, {"", "C"}},
         {},
         "invalid-field-options 400 Un campo de dos opciones lleva exactamente dos opciones."},
        {"a list needs one",
         "list",
         {},
         {},
         "invalid-field-options 400 Una lista necesita al menos una opción."},
        {"at most 50",
         "list",
         fiftyOne,
         {},
         "too-many-options 400 Una lista no puede tener más de 50 opciones."},
        {"empty option label",
         "list",
         {{"a", " "}},
         {},
         "invalid-field-options 400 La etiqueta de cada opción va de 1 a 60 caracteres."},
        {"label repeated in another case",
         "list",
         {{"a", "Rojo"}, {"b", " rojo "}},
         {},
         "duplicate-option-label 400 Dos opciones tienen la misma etiqueta: «rojo»."},
        {"value pattern",
         "list",
         {{" a b ", "A"}},
         {},
         "invalid-option-value 400 El valor «a b» solo puede llevar letras, números, punto, guion y guion "
         "bajo "
         "(hasta 32)."},
        {"value of 33",
         "list",
         {{std::string(33, 'v'), "A"}},
         {},
         "invalid-option-value 400 El valor «" + std::string(33, 'v') +
             "» solo puede llevar letras, números, punto, guion y guion bajo (hasta 32)."},
        {"value repeated in another case",
         "list",
         {{"Xl", "A"}, {"xL", "B"}},
         {},
         "duplicate-option-value 400 Dos opciones tienen el mismo valor: «xL»."},
    };
    for (const Case& c : cases) {
        // Filled when buildOptions returns; after a refusal it stays empty and err holds the text.
        std::string got;
        const std::string err = ErrorOf([&] { got = describe(buildOptions(c.options, c.stored, c.type)); });
        // One expected column serves both outcomes: the refusal is compared if there was one,
        // otherwise the description.
        EXPECT_EQ(err.empty() ? got : err, c.want) << c.name;
    }
}

// Fixture for the tests that need a store. Add and Listed go through the service as a caller
// would, while Declared writes to the repository itself, because its fields carry an extension as
// owner and a dotted key that Add has no argument for.
class FieldsTest : public testing::ServiceTest {
protected:
    // Returns the created definition, since updates and deletes address a field by its Id. A
    // refusal leaves as an exception, so a plain Add also asserts that the field was accepted.
    domain::CustomFieldDef Add(std::string_view entity, std::string label, std::string type = "text",
                               Options options = {}, bool multiple = false) {
        return s_->Fields->Create(entity, {std::move(label), std::move(type), multiple, std::move(options)});
    }

    // "key:label@position" of the entity's fields in order.
    Texts Listed(std::string_view entity) {
        // The stored position is printed beside the key, so a gap or a duplicate position shows up
        // even when the order looks right.
        Texts out;
        for (const domain::CustomFieldDef& d : s_->Fields->List(entity)) {
            out.push_back(d.Key + ":" + d.Label + "@" + std::to_string(d.Position));
        }
        return out;
    }

    // A field an extension declared, stored behind the module's back.
    domain::CustomFieldDef Declared(std::string_view extension, std::string_view name, std::string label,
                                    std::string type = "text",
                                    std::optional<domain::CustomFieldConfig> config = std::nullopt) {
        // Positions start at 0, so the current count is the next free place: after one product
        // field the declared one lands at position 1.
        const int64_t position = static_cast<int64_t>(s_->Fields->List("product").size());
        // The key is the extension and the name joined by a dot, such as "acme.color", and the
        // extension is passed again as the owner. Label and config are handed over as given,
        // without the service's normalising or numbering.
        const std::string id = store_->CustomFields()->Create(
            ctx_,
            {"product", std::string(extension) + "." + std::string(name), std::move(label), std::move(type),
             std::move(config), std::string(extension)},
            position);
        // Create answers with an id, so the definition is read back to give tests the same kind of
        // value as Add.
        return store_->CustomFields()->Get(ctx_, "product", id);
    }

    // Builds an update entry that asks for no change. Update wants the complete set of fields with
    // their options, so untouched fields have to be sent along too.
    static domain::CustomFieldUpdate Keep(const domain::CustomFieldDef& d) {
        // Falls back to an empty list in two cases: a field without a config, such as text, and a
        // config without options.
        return {d.Id, d.Label, d.Config ? d.Config->Options.value_or(Options{}) : Options{}};
    }
};

TEST_F(FieldsTest, CreateNormalisesLabelsAndDerivesKeysAndPlaces) {
    // The entity is given as "core.product" and stored as "product"; both spellings reach the same
    // fields. The key drops the accent and joins the words with underscores.
    const domain::CustomFieldDef first = Add("core.product", "  Código   de barras ");
    EXPECT_EQ(first.Entity, "product");
    EXPECT_EQ(first.Key, "codigo_de_barras");
    EXPECT_EQ(first.Label, "Código de barras");
    EXPECT_EQ(first.Position, 0);
    EXPECT_EQ(first.Config, std::nullopt);
    EXPECT_EQ(first.DeclaredBy, "");

    Add("product", "Color");
    // Another label, the same key: the key moves aside.
    const domain::CustomFieldDef again = Add("product", "¡Color!");
    EXPECT_EQ(again.Key, "color_2");
    // Places follow the order of creation, counted from 0.
    EXPECT_EQ(Listed("product"),
              (Texts{"codigo_de_barras:Código de barras@0", "color:Color@1", "color_2:¡Color!@2"}));

    // The given 7 pushes the numbering to 8, so Chica gets 8, Grande gets 9 and the stored next is
    // 10. The request order stays, although the values are no longer ascending.
    const domain::CustomFieldDef list =
        Add("product", "Talla", "list", {{"", "Chica"}, {"7", "Mediana"}, {"", "Grande"}}, true);
    EXPECT_EQ(list.Config, (domain::CustomFieldConfig{
                               true, Options{{"8", "Chica"}, {"7", "Mediana"}, {"9", "Grande"}}, 10}));
    const domain::CustomFieldDef two = Add("customer", "Factura", "two_options", {{"", "No"}, {"1", "Sí"}});
    EXPECT_EQ(two.Config, (domain::CustomFieldConfig{false, Options{{"2", "No"}, {"1", "Sí"}}, 0}));
    // Three steps into another entity's fields would give a higher number; places are counted per
    // entity, so the first customer field is at 0.
    EXPECT_EQ(two.Position, 0);
}

// The rows fix the order of the checks: "my-ext.orders" with an empty label and a bogus type
// reports the entity, and "product" with a blank label and a bogus type reports the label.
TEST_F(FieldsTest, CreateRefusals) {
    Add("product", "Ñandú");
    const std::string duplicate = "duplicate-field-label 409 Ya existe un campo con ese nombre.";
    const std::string badOptions = "invalid-field-options 400 Las opciones del campo no son válidas.";
    struct Case {
        std::string entity;
        domain::NewCustomField field;
        std::string want;
    };
    // Type names are case-sensitive, so "Number" is refused. Multiple choice is refused for
    // two_options and text, and options are refused on a date field. The duplicate rows differ
    // from the stored "Ñandú" in the case of Ñ and Ú, which needs folding beyond ASCII.
    const std::vector<Case> cases = {
        {"core.sale",
         {"X", "text", false, {}},
         "unknown-entity 400 La entidad de los campos personalizados no existe."},
        {"my-ext.orders",
         {"", "bogus", false, {}},
         "unknown-entity 400 La entidad de los campos personalizados no existe."},
        {"product", {"  ", "bogus", false, {}}, "missing-field-label 400 Falta el nombre del campo."},
        {"product", {"Peso", "Number", false, {}}, "invalid-field-type 400 El tipo de campo no es válido."},
        {"product", {"Peso", "two_options", true, {{"", "a"}, {"", "b"}}}, badOptions},
        {"product", {"Peso", "text", true, {}}, badOptions},
        {"product", {"Peso", "date", false, {{"", "a"}}}, badOptions},
        {"product", {"ÑANDÚ", "text", false, {}}, duplicate},  // beyond the store's ASCII-only index
        {"product", {"ñandú", "text", false, {}}, duplicate},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { s_->Fields->Create(c.entity, c.field); }), c.want) << c.field.Label;
    }
    // The one field created at the start is still alone, so no refused request left a row behind.
    EXPECT_EQ(Listed("product"), Texts{"nandu:Ñandú@0"});
}

TEST_F(FieldsTest, ThirtyFieldsPerEntity) {
    // Runs from 1 to 29 and so leaves one free place, which the declared field below takes.
    for (int i = 1; i < 30; ++i) Add("product", "Campo " + std::to_string(i));
    Declared("acme", "extra", "Extra");  // declared fields count too
    EXPECT_EQ(ErrorOf([&] { Add("product", "Uno más"); }),
              "too-many-fields 409 No se pueden definir más de 30 campos.");
    EXPECT_EQ(s_->Fields->List("product").size(), 30u);
    // The limit is counted per entity: with product full at 30, the same label is still accepted
    // for customer.
    Add("customer", "Uno más");
}

TEST_F(FieldsTest, UpdateRewritesLabelsOptionsAndOrderInTwoPasses) {
    const domain::CustomFieldDef a = Add("product", "Alto");
    const domain::CustomFieldDef b = Add("product", "Ancho");
    // Creation gives Chica 8 and Grande 9 and leaves next at 10; the numbering expected after the
    // update depends on this.
    const domain::CustomFieldDef list =
        Add("product", "Talla", "list", {{"", "Chica"}, {"7", "Mediana"}, {"", "Grande"}});
    const domain::CustomFieldDef two = Add("product", "Importado", "two_options", {{"", "No"}, {"", "Sí"}});

    // Labels exchanged (only possible because every label first steps aside),
    // a new list option numbered past every number handed out, new order.
    s_->Fields->Update("product", {
                                      {two.Id, "Importado", {{"1", "Nacional"}, {"2", " Extranjero "}}},
                                      {b.Id, " alto ", {}},
                                      {list.Id, "Talla", {{"7", "Mediana"}, {"", "Extra"}}},
                                      {a.Id, "ANCHO", {}},
                                  });
    // The place of an entry in the request becomes its position, so Importado, created last, moves
    // to 0. Labels are trimmed, and the two swapped fields keep their keys: "ancho" now carries
    // the label "alto".
    EXPECT_EQ(Listed("product"),
              (Texts{"importado:Importado@0", "ancho:alto@1", "talla:Talla@2", "alto:ANCHO@3"}));
    const std::vector<domain::CustomFieldDef> defs = s_->Fields->List("product");
    // The values 1 and 2 match the stored ones in the same order, so the new labels are accepted,
    // trimmed, and next stays 0.
    EXPECT_EQ(defs[0].Config,
              (domain::CustomFieldConfig{false, Options{{"1", "Nacional"}, {"2", "Extranjero"}}, 0}));
    // Chica and Grande are dropped, yet Extra gets 10 rather than 8, because counting goes on from
    // the stored next. Reusing 8 would let a value saved for Chica read as Extra.
    EXPECT_EQ(defs[2].Config,
              (domain::CustomFieldConfig{false, Options{{"7", "Mediana"}, {"10", "Extra"}}, 11}));
    EXPECT_EQ(defs[2].Key, "talla");  // keys never follow labels
}

// Each row sends a request that must fail as a whole, including those whose first entry is valid
// by itself.
TEST_F(FieldsTest, UpdateRefusalsLeaveEverythingAsItWas) {
    const domain::CustomFieldDef a = Add("product", "Alto");
    const domain::CustomFieldDef list = Add("product", "Talla", "list", {{"", "Chica"}});
    const domain::CustomFieldDef two = Add("product", "Importado", "two_options", {{"", "No"}, {"", "Sí"}});
    // Snapshot of keys, labels and positions; the loop compares against it after each refusal, so
    // a partial write in one row shows up there.
    const Texts before = Listed("product");
    // Repeats the stored pair unchanged, so rows that include this field fail for the reason they
    // name and not because of its options.
    const Options twoOptions = {{"1", "No"}, {"2", "Sí"}};
    struct Case {
        std::string name;
        std::vector<domain::CustomFieldUpdate> updates;
        std::string want;
    };
    // The first row pairs a blank label with an unknown id and reports the label, so labels are
    // checked before ids. The unknown id row also leaves fields out but reports the id, so ids
    // come before completeness. An id named twice counts as not found the second time.
    const std::vector<Case> cases = {
        {"label rule first",
         {{a.Id, "Nuevo", {}}, {"nope", " ", {}}},
         "missing-field-label 400 Falta el nombre del campo."},
        {"labels of the request clash",
         {{a.Id, "Precio", {}}, {list.Id, "PRECIO", {}}, {two.Id, "Importado", twoOptions}},
         "duplicate-field-label 409 Ya existe un campo con ese nombre."},
        {"unknown id",
         {{a.Id, "Alto", {}}, {"nope", "Otro", {}}},
         "field-not-found 404 El campo personalizado no existe."},
        {"an id named twice",
         {{a.Id, "Alto", {}}, {a.Id, "Otro", {}}},
         "field-not-found 404 El campo personalizado no existe."},
        {"a field left out",
         {{a.Id, "Alto", {}}, {list.Id, "Talla", {{"1", "Chica"}}}},
         "incomplete-field-list 400 Faltan campos en la lista; recarga e intenta de nuevo."},
        {"a list without options",
         {{a.Id, "Alto", {}}, {list.Id, "Talla", {}}, {two.Id, "Importado", twoOptions}},
         "invalid-field-options 400 Una lista necesita al menos una opción."},
        {"two options swapped",
         {{a.Id, "Alto", {}},
          {list.Id, "Talla", {{"1", "Chica"}}},
          {two.Id, "Importado", {{"2", "Sí"}, {"1", "No"}}}},
         "invalid-field-options 400 En un campo de dos opciones solo se editan las etiquetas."},
        {"options on a text field",
         {{a.Id, "Alto", {{"1", "x"}}},
          {list.Id, "Talla", {{"1", "Chica"}}},
          {two.Id, "Importado", twoOptions}},
         "invalid-field-options 400 Las opciones del campo no son válidas."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { s_->Fields->Update("product", c.updates); }), c.want) << c.name;
        // Listed shows no options, so this check covers labels, keys and order; a label such as
        // "Nuevo" from the first row must not appear.
        EXPECT_EQ(Listed("product"), before) << c.name;
    }
}

// An extension's fields may change place among the others, but their labels, options and order
// relative to one another stay as declared.
TEST_F(FieldsTest, DeclaredFieldsOnlyMove) {
    const domain::CustomFieldDef user1 = Add("product", "Alto");
    const domain::CustomFieldDef color = Declared("acme", "color", "Color");
    // The option values are letters, stored as declared with next at 1; the service has not
    // numbered them.
    const domain::CustomFieldDef size =
        Declared("acme", "size", "Tamaño", "list",
                 domain::CustomFieldConfig{false, Options{{"s", "Chico"}, {"l", "Grande"}}, 1});
    const domain::CustomFieldDef user2 = Add("product", "Ancho");
    const domain::CustomFieldDef other = Declared("beta", "mark", "Marca");

    // Moved among the shop's fields, in their own order, labels as stored
    // once white space is collapsed.
    s_->Fields->Update("product", {Keep(user2),
                                   Keep(other),
                                   {color.Id, " Color ", {}},
                                   Keep(user1),
                                   {size.Id, "Tamaño", {{"s", " Chico"}, {"l", "Grande "}}}});
    // Color still precedes Tamaño, as declared by acme, with Alto now between them. Marca belongs
    // to another extension and may pass in front of both.
    EXPECT_EQ(Listed("product"), (Texts{"ancho:Ancho@0", "beta.mark:Marca@1", "acme.color:Color@2",
                                        "alto:Alto@3", "acme.size:Tamaño@4"}));

    // The details carry the owner and the full key, so a caller can tell which extension holds the
    // field without parsing the message.
    const std::string colorDeclared =
        "field-declared El campo «Color» lo administra la extensión «acme»: su nombre, opciones y orden los "
        "fija la "
        "extensión y no se puede borrar mientras esté instalada. "
        "{\"extension\":\"acme\",\"field\":\"acme.color\"}";
    const std::string sizeDeclared =
        "field-declared El campo «Tamaño» lo administra la extensión «acme»: su nombre, opciones y orden los "
        "fija la "
        "extensión y no se puede borrar mientras esté instalada. "
        "{\"extension\":\"acme\",\"field\":\"acme.size\"}";
    struct Case {
        std::string name;
        std::vector<domain::CustomFieldUpdate> updates;
        std::string want;
    };
    // Comparison with the declared text is exact once white space is collapsed: "color" for
    // "Color" and the value "L" for "l" are refused. In the swapped row the error names Tamaño,
    // the first acme field found out of turn.
    const std::vector<Case> cases = {
        {"relabelled",
         {Keep(user2), Keep(other), {color.Id, "color", {}}, Keep(user1), Keep(size)},
         colorDeclared},
        {"options on a text field",
         {Keep(user2), Keep(other), {color.Id, "Color", {{"a", "A"}}}, Keep(user1), Keep(size)},
         colorDeclared},
        {"other options",
         {Keep(user2),
          Keep(other),
          Keep(color),
          Keep(user1),
          {size.Id, "Tamaño", {{"s", "Chico"}, {"L", "Grande"}}}},
         sizeDeclared},
        {"two fields of one extension swapped",
         {Keep(user2), Keep(other), Keep(size), Keep(user1), Keep(color)},
         sizeDeclared},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetailedErrorOf([&] { s_->Fields->Update("product", c.updates); }), c.want) << c.name;
    }
    // Deleting is refused with the same error as relabelling, details included.
    EXPECT_EQ(DetailedErrorOf([&] { s_->Fields->Delete("product", color.Id); }), colorDeclared);
}

TEST_F(FieldsTest, DeleteTakesTheValuesWithIt) {
    const domain::CustomFieldDef a = Add("product", "Alto");
    // Tenant and entity are copied from the definition itself, so the value row is tied to the
    // field whatever tenant the fixture uses.
    Exec(
        "INSERT INTO custom_field_values (tenant_id, entity, entity_id, field_id, value) "
        "SELECT tenant_id, entity, 'r1', id, '12' FROM custom_field_defs WHERE id = ?",
        {a.Id});
    // The long entity name is used here too and finds the field created under "product".
    s_->Fields->Delete("core.product", a.Id);
    // Counts the whole table, which held the one inserted row, so 0 proves that the value went
    // with its field.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM custom_field_values"), 0);
    // A second delete is an error, not a silent success.
    EXPECT_EQ(ErrorOf([&] { s_->Fields->Delete("product", a.Id); }),
              "field-not-found 404 El campo personalizado no existe.");
}

TEST_F(FieldsTest, InactiveEntityIsListedButNotChanged) {
    s_->Entities->Register("my-ext", "orders", "Pedidos");
    // Has to be created while the owner is still active; after the switch below, Add is refused.
    const domain::CustomFieldDef folio = Add("my-ext.orders", "Folio");
    s_->Entities->setOwnerActive(ctx_, "my-ext", false);

    // Reading still works, so data kept after an uninstall stays visible.
    EXPECT_EQ(Listed("my-ext.orders"), Texts{"folio:Folio@0"});
    const std::string inactive =
        "entity-inactive La entidad pertenece a una extensión desinstalada que conservó sus datos. "
        "{\"entity\":\"my-ext.orders\"}";
    // Creating, updating and deleting are tried in turn with requests that would otherwise be
    // valid, so the inactive owner is the one reason left to refuse.
    EXPECT_EQ(DetailedErrorOf([&] { Add("my-ext.orders", "Otro"); }), inactive);
    EXPECT_EQ(DetailedErrorOf([&] {
                  s_->Fields->Update("my-ext.orders", {{folio.Id, "Número", {}}});
              }),
              inactive);
    EXPECT_EQ(DetailedErrorOf([&] { s_->Fields->Delete("my-ext.orders", folio.Id); }), inactive);
    // The label is still Folio and the field still exists, so neither the update nor the delete
    // took effect.
    EXPECT_EQ(Listed("my-ext.orders"), Texts{"folio:Folio@0"});
}

}  // namespace
}  // namespace qv::service

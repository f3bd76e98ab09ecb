/*
 * Tests the canonical text of custom field values at two levels. A table of cases calls
 * canonicalFieldValue directly with in-memory definitions, covering accepted forms and exact error
 * texts for each type. A fixture test then writes through applyCustomValues in real store
 * transactions and reads the rows back. Its steps build on one another: each one starts from the
 * values the previous step left, so their order matters.
 */
#include "service/field_values.hpp"

#include <gtest/gtest.h>

#include "domain/entities.hpp"
#include "service/catalog_test_util.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

// Builds a definition without a store. The label is fixed because the expected error texts quote
// «Color».
domain::CustomFieldDef Def(std::string_view type, const std::vector<std::string>& options = {},
                           bool multiple = false) {
    domain::CustomFieldDef d;
    d.Id = "f1";
    d.Label = "Color";
    d.Type = std::string(type);
    // Only types that take a config get one, so text, number, date and boolean run with Config
    // absent.
    if (domain::CustomFieldTypeHasConfig(type)) {
        domain::CustomFieldConfig c;
        c.Multiple = multiple;
        c.Options.emplace();
        // Label and value differ on purpose: matching against the label instead of the value would
        // fail the cases.
        for (const std::string& o : options) c.Options->push_back({o, o + " label"});
        d.Config = c;
    }
    return d;
}

TEST(CanonicalFieldValue, EachTypeHasOneStoredForm) {
    const auto text = Def("text");
    const auto number = Def("number");
    const auto date = Def("date");
    const auto boolean = Def("boolean");
    // The order counts: "no" comes first, so it is the option expected to be stored as the empty
    // text.
    const auto two = Def("two_options", {"no", "si"});
    const auto list = Def("list", {"a", "b", "c"});
    const auto multi = Def("list", {"a", "b", "c"}, true);
    // Each row gives the input, what the record held before, and the outcome. An accepted value
    // and an error share the want column.
    struct Case {
        const domain::CustomFieldDef* def;
        std::string value;
        // Empty means the record held nothing. Rows that fill it show that a held value may stay
        // after its option is gone.
        std::string previous;
        std::string want;  // the stored text, or the error
    } cases[] = {
        {&text, "  hola  ", "", "hola"},
        {&text, std::string(500, 'x'), "", std::string(500, 'x')},
        {&text, std::string(501, 'x'), "",
         "field-value-too-long 400 El valor de «Color» no puede pasar de 500 caracteres."},
        {&text, " \t ", "", ""},
        {&number, " 12.50 ", "", "12.50"},
        {&number, "007", "", "007"},
        {&number, "-3", "", "-3"},
        {&number, "+5", "", "invalid-field-value 400 «Color» debe ser un número."},
        {&number, "1e3", "", "invalid-field-value 400 «Color» debe ser un número."},
        {&number, ".5", "", "invalid-field-value 400 «Color» debe ser un número."},
        {&number, "5.", "", "invalid-field-value 400 «Color» debe ser un número."},
        {&number, "1,5", "", "invalid-field-value 400 «Color» debe ser un número."},
        {&number, "٣", "", "invalid-field-value 400 «Color» debe ser un número."},  // digits are ASCII only
        {&date, "2024-02-29", "", "2024-02-29"},
        {&date, "2023-02-29", "", "invalid-field-value 400 «Color» debe ser una fecha AAAA-MM-DD."},
        {&date, "2024-02-30", "", "invalid-field-value 400 «Color» debe ser una fecha AAAA-MM-DD."},
        {&date, "2024-2-09", "", "invalid-field-value 400 «Color» debe ser una fecha AAAA-MM-DD."},
        {&boolean, "TRUE", "", "true"},
        {&boolean, "False", "", ""},
        {&boolean, "sí", "", "invalid-field-value 400 «Color» debe ser verdadero o falso."},
        {&two, "no", "", ""},
        {&two, "si", "", "si"},
        {&two, "Si", "", "invalid-field-value 400 «Color» debe ser una de sus dos opciones."},
        {&list, "b", "", "b"},
        {&list, "B", "", "invalid-field-value 400 «Color» no es una de sus opciones."},
        {&list, "viejo", "viejo", "viejo"},  // no longer an option, but the record holds it
        {&list, "viejo", "otro", "invalid-field-value 400 «Color» no es una de sus opciones."},
        {&multi, R"(["c","a","c"])", "", R"(["a","c"])"},
        {&multi, "[]", "", ""},
        {&multi, "null", "", ""},
        {&multi, R"(["x","b"])", R"(["x"])", R"(["b","x"])"},
        {&multi, R"(["x"])", "", "invalid-field-value 400 «Color» incluye una opción que no existe."},
        {&multi, R"(["a",1])", "", "invalid-field-value 400 «Color» debe ser una lista de opciones."},
        {&multi, "a", "", "invalid-field-value 400 «Color» debe ser una lista de opciones."},
        {&multi, R"(["a"])", "not json", R"(["a"])"},
    };
    for (const Case& c : cases) {
        std::string got;
        // ErrorOf leaves err empty when nothing is thrown, and only then does got hold a result
        // worth comparing.
        std::string err = ErrorOf([&] { got = canonicalFieldValue(c.value, c.previous, *c.def); });
        // The type and input are printed on a mismatch, since the rows have no names of their own.
        EXPECT_EQ(err.empty() ? got : err, c.want) << c.def->Type << " " << c.value;
    }
}

class FieldValuesTest : public testing::CatalogTest {};

// Walks one product through a first save, an absent list, a removed option, refused lists and
// finally an empty list.
TEST_F(FieldValuesTest, ARecordsListReplacesItsValuesAndAnAbsentOneKeepsThem) {
    const std::string color =
        Field(domain::EntityProduct, "Color", "list", {{"rojo", "Rojo"}, {"azul", "Azul"}});
    const std::string weight = Field(domain::EntityProduct, "Peso", "number");
    // Belongs to another entity, so that a field that exists but is not the product's can be tried
    // below.
    const std::string supplierNote = Field(domain::EntityProvider, "Nota", "text");
    const std::string product = Product("Arroz");

    // Each call runs in its own transaction, so a refused list is rolled back on its own and
    // earlier saves stay.
    auto apply = [&](std::optional<std::vector<domain::CustomFieldValue>> values) {
        store_->WithTx(ctx_, [&](store::Store& tx) {
            applyCustomValues(ctx_, tx, domain::EntityProduct, product, values);
        });
    };
    // Reads from the store outside those transactions, so it sees committed values only.
    auto stored = [&] { return store_->CustomFields()->Values(ctx_, domain::EntityProduct, product); };

    apply(std::vector<domain::CustomFieldValue>{{weight, " 1.5 "}, {color, "rojo"}});
    // The values were given as weight, then color, but come back in field order, and " 1.5 " was
    // stored trimmed.
    EXPECT_EQ(stored(), (std::vector<domain::CustomFieldValue>{{color, "rojo"}, {weight, "1.5"}}));

    apply(std::nullopt);
    // An absent list must leave both values in place, unlike the empty list at the end.
    EXPECT_EQ(stored().size(), 2u);

    // The stored list value stays acceptable after its option is gone.
    Exec(
        "UPDATE custom_field_defs SET config = "
        "json('{\"options\":[{\"value\":\"azul\",\"label\":\"Azul\"}],\"next\":0}') "
        "WHERE id = ?",
        {color});
    apply(std::vector<domain::CustomFieldValue>{{color, "rojo"}});
    // Weight was not in the list, so it is gone: a list replaces all the values, not just the ones
    // it names.
    EXPECT_EQ(stored(), (std::vector<domain::CustomFieldValue>{{color, "rojo"}}));

    EXPECT_EQ(ErrorOf([&] {
                  apply(std::vector<domain::CustomFieldValue>{{weight, "1"}, {weight, "2"}});
              }),
              "duplicate-field 400 El campo «Peso» viene repetido.");
    // The field exists for providers, but the lookup covers the product's fields alone, so it
    // counts as not found.
    EXPECT_EQ(ErrorOf([&] {
                  apply(std::vector<domain::CustomFieldValue>{{supplierNote, "x"}});
              }),
              "field-not-found 404 El campo personalizado no existe.");
    EXPECT_EQ(stored().size(), 1u);  // a refused list changes nothing

    // Present but empty: this clears the record, where std::nullopt above left it alone.
    apply(std::vector<domain::CustomFieldValue>{});
    EXPECT_TRUE(stored().empty());
    // A record without values has no entry in the map at all, not an entry with an empty list.
    EXPECT_TRUE(customValuesFor(ctx_, *store_, domain::EntityProduct, {product}).empty());
    // No ids asked for gives an empty map.
    EXPECT_TRUE(customValuesFor(ctx_, *store_, domain::EntityProduct, {}).empty());
}

}  // namespace
}  // namespace qv::service

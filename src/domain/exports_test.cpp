/*
 * Checks export declarations, single values, call objects and import names against the rules in
 * domain/exports. Totalizar supplies a valid but untidy spec that the declaration tests normalize
 * or damage in one place, and its normalized input fields also serve the call object test. Refusal
 * runs a call and hands back the Error it threw, if there was one, so tables can hold accepted and
 * refused cases side by side. Messages are compared in full, which shows that the intended rule
 * was the one that refused.
 */
#include "domain/exports.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/errors.hpp"
#include "domain/test_util.hpp"

namespace qv::domain {
namespace {

namespace json = base::json;
using testing::Refusal;
using testing::Repeat;

// Makes an optional field without a default; tests set those members afterwards where they need
// them.
ExportField XField(std::string name, std::string_view type, std::string label = "") {
    return ExportField{std::move(name), std::move(label), std::string(type), false, {}};
}

// Holds something for each normalizing step to do: no version, spaces around texts, a missing
// label and a default written as 2.0. It returns a fresh value on each call, so edits in one case
// do not reach the next.
ExportSpec Totalizar() {
    ExportSpec s{"totalizar", "  run_total ", "", " Suma los renglones. ", {}, {}};
    ExportField items = XField("renglones", ExportFieldJSON, " Renglones ");
    items.Required = true;
    ExportField pieces = XField("piezas", EntityFieldInteger);
    // Number keeps the text "2.0", so the expected 2 in the output comes from the integer rule and
    // not from how the literal was built.
    pieces.Default = json::Value(json::Number("2.0"));
    s.Input = {items, pieces};
    s.Output = {XField("total", EntityFieldNumber, "Total")};
    return s;
}

TEST(ExportSpec, NormalizeFillsVersionLabelsAndDefaults) {
    const ExportSpec in = Totalizar();
    ExportSpec out = in.Normalize();
    // Normalize must leave its source untouched, so the input is compared with a newly built copy.
    EXPECT_EQ(in, Totalizar());
    // The spaces around fn survive while those around the description and label are removed. The
    // second input has no label and takes its name, piezas.
    EXPECT_EQ(
        json::Marshal(out),
        R"({"name":"totalizar","fn":"  run_total ","version":"1.0.0","description":"Suma los renglones.",)"
        R"("input":[{"name":"renglones","label":"Renglones","type":"json","required":true},)"
        R"({"name":"piezas","label":"piezas","type":"integer","default":2}],)"
        R"("output":[{"name":"total","label":"Total","type":"number"}]})");
    // These are encoded without normalizing, so the empty version is left out and not replaced by
    // 1.0.0. The same holds for an empty minimum on an import.
    EXPECT_EQ(json::Marshal(ExportSpec{"f", "g", "", "", {}, {}}), R"({"name":"f","fn":"g"})");
    EXPECT_EQ(json::Marshal(ImportSpec{"acme.total", ""}), R"({"name":"acme.total"})");
}

TEST(ExportSpec, RulesInOrder) {
    struct Case {
        const char* name;
        std::function<void(ExportSpec&)> edit;
        const char* message;  // nullptr: accepted
    };
    // One more than the limit of 20. Names and types are valid and distinct, so the count is the
    // only fault.
    std::vector<ExportField> twentyOne;
    twentyOne.reserve(21);
    for (int i = 0; i < 21; ++i) twentyOne.push_back(XField("f" + std::to_string(i), "text"));
    // Each edit makes a single change to the valid spec. Limits are tested from both sides, such
    // as 200 and 201 characters; "ó" takes two bytes, so the accepted case has 400 bytes and
    // proves that characters are counted.
    const Case cases[] = {
        {"valid", [](ExportSpec&) {}, nullptr},
        {"bad name", [](ExportSpec& s) { s.Name = "Total"; }, "Nombre de función inválido: Total"},
        {"blank fn", [](ExportSpec& s) { s.Fn = " \t "; }, "Falta la función wasm de totalizar"},
        {"version 2.10.0", [](ExportSpec& s) { s.Version = "2.10.0"; }, nullptr},
        {"version 0.0.0", [](ExportSpec& s) { s.Version = "0.0.0"; }, nullptr},
        {"version leading zero", [](ExportSpec& s) { s.Version = "1.02.0"; },
         "Versión inválida de totalizar"},
        {"version of two numbers", [](ExportSpec& s) { s.Version = "1.0"; }, "Versión inválida de totalizar"},
        {"version of four numbers", [](ExportSpec& s) { s.Version = "1.0.0.0"; },
         "Versión inválida de totalizar"},
        {"version with v", [](ExportSpec& s) { s.Version = "v1.0.0"; }, "Versión inválida de totalizar"},
        {"version prerelease", [](ExportSpec& s) { s.Version = "1.0.0-beta"; },
         "Versión inválida de totalizar"},
        {"version empty part", [](ExportSpec& s) { s.Version = "1..0"; }, "Versión inválida de totalizar"},
        {"version 2^64-1", [](ExportSpec& s) { s.Version = "18446744073709551615.0.0"; }, nullptr},
        {"version 2^64", [](ExportSpec& s) { s.Version = "18446744073709551616.0.0"; },
         "Versión inválida de totalizar"},
        {"description 200", [](ExportSpec& s) { s.Description = Repeat("ó", 200); }, nullptr},
        {"description 201", [](ExportSpec& s) { s.Description = Repeat("ó", 201); },
         "Descripción inválida de totalizar"},
        {"description with line feed", [](ExportSpec& s) { s.Description = "a\nb"; },
         "Descripción inválida de totalizar"},
        {"description with tab", [](ExportSpec& s) { s.Description = "a\tb"; },
         "Descripción inválida de totalizar"},
        {"description with C1 control", [](ExportSpec& s) { s.Description = "a\u0085b"; },
         "Descripción inválida de totalizar"},
        {"21 inputs", [&](ExportSpec& s) { s.Input = twentyOne; }, "Demasiados campos en totalizar"},
        {"21 outputs", [&](ExportSpec& s) { s.Output = twentyOne; }, "Demasiados campos en totalizar"},
        {"same name in input and output", [](ExportSpec& s) { s.Output[0].Name = "piezas"; }, nullptr},
        {"same name twice in input", [](ExportSpec& s) { s.Input[1].Name = "renglones"; },
         "Nombre de campo inválido o repetido: renglones"},
        {"bad field name", [](ExportSpec& s) { s.Input[1].Name = "_x"; },
         "Nombre de campo inválido o repetido: _x"},
        {"label with tab", [](ExportSpec& s) { s.Input[1].Label = "a\tb"; },
         "Etiqueta inválida del campo piezas"},
        {"label 61", [](ExportSpec& s) { s.Input[1].Label = std::string(61, 'x'); },
         "Etiqueta inválida del campo piezas"},
        {"bad type", [](ExportSpec& s) { s.Input[1].Type = "object"; }, "Tipo inválido del campo piezas"},
        {"required defaulted input", [](ExportSpec& s) { s.Input[1].Required = true; }, nullptr},
        {"required defaulted output",
         [](ExportSpec& s) {
             // The value 1 is valid for a number field, so the refusal comes from combining
             // required with a default. The input case above accepts the same combination.
             s.Output[0].Required = true;
             s.Output[0].Default = json::Value(1);
         },
         "El campo de salida obligatorio no admite valor por omisión: total"},
        {"bad default", [](ExportSpec& s) { s.Input[1].Default = json::Value(2.5); },
         "Valor por omisión inválido del campo piezas"},
        {"json default too large",
         [](ExportSpec& s) { s.Input[0].Default = json::Value(std::string(kExportJSONMaxBytes, 'a')); },
         "Valor por omisión inválido del campo renglones"},
    };
    for (const Case& c : cases) {
        // A new spec for each case, so edits do not add up.
        ExportSpec s = Totalizar();
        c.edit(s);
        std::optional<Error> err = Refusal([&] { s.Normalize(); });
        if (c.message == nullptr) {
            // The message is read only when there is an error, since this line also runs when the
            // optional is empty.
            EXPECT_FALSE(err) << c.name << ": " << (err ? err->Message : "");
            continue;
        }
        // ASSERT leaves the test here if nothing was thrown; the lines below dereference the
        // result.
        ASSERT_TRUE(err) << c.name;
        EXPECT_EQ(err->Code, "invalid-export") << c.name;
        EXPECT_EQ(err->Status, 400) << c.name;
        EXPECT_EQ(err->Message, c.message) << c.name;
    }
}

TEST(ExportValue, JsonLimitedOnItsEncodedForm) {
    const ExportField field = XField("datos", ExportFieldJSON);
    // Checked against Python's json.dumps(sort_keys=True, separators=(",", ":"),
    // ensure_ascii=False) with <, >, &, U+2028 and U+2029 replaced by their escapes.
    json::Value sample;
    // Covers the kinds of characters that the encoder escapes, plus a number, a boolean and a
    // null. Member z is set before a, yet the expected text has a first, so the order of insertion
    // does not matter.
    sample.Set("z", json::Value(json::Value::Array{json::Value(json::Number("1.5")), json::Value(true),
                                                   json::Value(), json::Value("\u0001\n\t\"\\\u2028")}));
    sample.Set("a", json::Value("<&>"));
    EXPECT_EQ(json::Marshal(sample),
              R"({"a":"\u003c\u0026\u003e","z":[1.5,true,null,"\u0001\n\t\"\\\u2028"]})");

    // The same encoder puts this value at exactly 65,536 bytes.
    json::Value limit = sample;
    // The sum is exact: 3000 x 18 bytes for the escaped "<&>", 5742 x 2 for "ñ", 1 for "x" and 51
    // for the rest of the object give 54000 + 11484 + 1 + 51 = 65536. Changing the sample means
    // working out these counts again.
    limit.Set("a", json::Value(Repeat("<&>", 3000) + Repeat("ñ", 5742) + "x"));
    EXPECT_EQ(NormalizeExportValue(field, limit), limit);
    json::Value over = sample;
    // One more "x" gives 65,537 bytes, the smallest size that is refused.
    over.Set("a", json::Value(Repeat("<&>", 3000) + Repeat("ñ", 5742) + "xx"));
    std::optional<Error> err = Refusal([&] { NormalizeExportValue(field, over); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Code, "invalid-field-value");
    EXPECT_EQ(err->Message, "El campo «datos» requiere JSON de hasta 65536 bytes.");

    // Numbers stay exactly as received; anything a reader yields is a value.
    json::Value exact = json::Parse(R"({"n":[1.50,9007199254740993,1e400],"s":"x"})");
    EXPECT_EQ(json::Marshal(NormalizeExportValue(field, exact)),
              R"({"n":[1.50,9007199254740993,1e400],"s":"x"})");
    // Null is a JSON value in its own right and is accepted for this type.
    EXPECT_TRUE(NormalizeExportValue(field, json::Value()).IsNull());

    // Values no reader yields: malformed number text, nesting beyond the readers' bound.
    EXPECT_TRUE(Refusal([&] { NormalizeExportValue(field, json::Value(json::Number("0x1"))); }));
    json::Value deep;
    // Puts the current value inside a new one-element array. Moving it avoids copying the whole
    // nest at every level.
    auto wrap = [&deep] {
        json::Value::Array outer;
        outer.push_back(std::move(deep));
        deep = json::Value(std::move(outer));
    };
    // The innermost value is null and does not count as a level, so this many arrays reach the
    // bound exactly and are accepted. The extra wrap afterwards goes one beyond it.
    for (size_t i = 0; i < json::kDefaultMaxDepth; ++i) wrap();
    EXPECT_TRUE(NormalizeExportValue(field, deep).IsArray());
    wrap();
    EXPECT_TRUE(Refusal([&] { NormalizeExportValue(field, deep); }));

    // The other types follow the entity value rule.
    EXPECT_EQ(json::Marshal(NormalizeExportValue(XField("n", EntityFieldInteger), json::Value(3.0))), "3");
    // A string of digits is not converted to a number.
    err = Refusal([&] { NormalizeExportValue(XField("n", EntityFieldInteger), json::Value("3")); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message, "El campo «n» requiere un valor válido de tipo integer.");
}

TEST(ExportObject, CheckedAgainstDeclaredFields) {
    // Uses normalized fields, so the default of piezas is already the canonical 2. Here renglones
    // is required and takes any JSON, while piezas is an optional integer.
    const std::vector<ExportField> fields = Totalizar().Normalize().Input;
    using Object = std::map<std::string, json::Value>;
    // Rows that expect a result leave out the last two members, which then become null pointers.
    struct Case {
        const char* name;
        Object in;
        const char* want;  // JSON of the result, or nullptr when refused
        const char* message;
        const char* field;
    };
    // The null case shows that an explicit null stays null and does not turn into the default 2.
    // The bad integer case has the field's name twice: once from the value rule and once appended
    // by ValidateExportObject, which explains the ".:" in its message.
    const Case cases[] = {
        {"default filled",
         {{"renglones", json::Value(json::Value::Array{})}},
         R"({"piezas":2,"renglones":[]})"},
        {"value made canonical",
         {{"renglones", json::Value(1)}, {"piezas", json::Value(json::Number("4.0"))}},
         R"({"piezas":4,"renglones":1})"},
        {"null kept for an optional member",
         {{"renglones", json::Value(1)}, {"piezas", json::Value()}},
         R"({"piezas":null,"renglones":1})"},
        {"unknown key",
         {{"renglones", json::Value(1)}, {"extra", json::Value(1)}},
         nullptr,
         "Campo desconocido: extra",
         "extra"},
        {"required missing", {}, nullptr, "Falta el campo obligatorio: renglones", "renglones"},
        {"required null",
         {{"renglones", json::Value()}},
         nullptr,
         "Falta el campo obligatorio: renglones",
         "renglones"},
        {"bad integer",
         {{"renglones", json::Value(1)}, {"piezas", json::Value(2.5)}},
         nullptr,
         "El campo «piezas» requiere un valor válido de tipo integer.: piezas",
         "piezas"},
    };
    for (const Case& c : cases) {
        if (c.want != nullptr) {
            // Results come back in key order, so piezas precedes renglones although it is declared
            // second.
            EXPECT_EQ(json::Marshal(ValidateExportObject(fields, c.in, "input")), c.want) << c.name;
            continue;
        }
        std::optional<Error> err = Refusal([&] { ValidateExportObject(fields, c.in, "input"); });
        ASSERT_TRUE(err) << c.name;
        EXPECT_EQ(err->Code, "invalid-input") << c.name;
        EXPECT_EQ(err->Status, 400) << c.name;
        EXPECT_EQ(err->Message, c.message) << c.name;
        // Comparing the encoded details shows that field is the only detail attached.
        EXPECT_EQ(json::Marshal(err->Details), std::string(R"({"field":")") + c.field + "\"}") << c.name;
    }

    // An optional member without default that is absent stays absent.
    std::vector<ExportField> out{XField("total", EntityFieldNumber)};
    // The empty result also shows that no null is put in for the absent member.
    EXPECT_EQ(json::Marshal(ValidateExportObject(out, {}, "output")), "{}");
    // The kind passed in becomes the end of the code, so the same fault gives "invalid-output"
    // here and "invalid-input" above.
    std::optional<Error> err = Refusal([&] { ValidateExportObject(out, {{"x", json::Value(1)}}, "output"); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Code, "invalid-output");
}

TEST(ImportName, SplitAtTheFirstFullStop) {
    struct Case {
        const char* name;
        const char* ns;  // nullptr: refused
        const char* function;
    };
    // 64 characters is the longest extension id accepted. The strings are built here because the
    // table holds literals only.
    const std::string owner64(64, 'a');
    const std::string owner65(65, 'a');
    // Names under core may have several segments, but an extension's name has exactly one after
    // the id: "core.products.list" is accepted and "mi-ext.total.x" is not. An id may contain a
    // hyphen but not start with one.
    const Case cases[] = {
        {"core.products.list", "core", "products.list"},
        {"core.stock", "core", "stock"},
        {"core.Products", nullptr, nullptr},
        {"core.products.", nullptr, nullptr},
        {"core", nullptr, nullptr},
        {"core.", nullptr, nullptr},
        {"mi-ext.total", "mi-ext", "total"},
        {"mi-ext.total_2", "mi-ext", "total_2"},
        {"mi-ext.2total", nullptr, nullptr},
        {"mi-ext._total", nullptr, nullptr},
        {"mi-ext.", nullptr, nullptr},
        {"mi-ext.total.x", nullptr, nullptr},
        {"-ext.total", nullptr, nullptr},
        {"Ext.total", nullptr, nullptr},
        {".total", nullptr, nullptr},
        {"total", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        ImportName got = ParseImportName(c.name);
        if (c.ns == nullptr) {
            // Comparing with a default ImportName also proves that both parts are left empty on
            // refusal, not just that Ok is false.
            EXPECT_EQ(got, ImportName{}) << c.name;
        } else {
            // The extra parentheses are needed because the preprocessor would take the commas
            // inside the braces as separate macro arguments.
            EXPECT_EQ(got, (ImportName{c.ns, c.function, true})) << c.name;
        }
    }
    EXPECT_TRUE(ParseImportName(owner64 + ".f").Ok);
    EXPECT_FALSE(ParseImportName(owner65 + ".f").Ok);
    // A function name may have 32 characters; 33 is one too many.
    EXPECT_TRUE(ParseImportName("acme." + std::string(32, 'f')).Ok);
    EXPECT_FALSE(ParseImportName("acme." + std::string(33, 'f')).Ok);
}

}  // namespace
}  // namespace qv::domain

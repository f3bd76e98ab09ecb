/*
 * Pins down the accepted type names, the derivation of keys from labels, the numbering of taken
 * keys and the exact JSON of the custom field records. The first three tests run tables of cases
 * and print the type or label when one fails. The last compares whole JSON strings, so a change in
 * member order, omission or escaping shows up there.
 */
#include "domain/custom_fields.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qv::domain {
namespace {

TEST(CustomFieldType, ValidAndHasConfig) {
    struct Case {
        const char* type;
        bool valid;
        bool config;
    };
    // Matching is exact and case-sensitive, so "Text" and "LIST" are rejected; an unknown type
    // also reports no config.
    const Case cases[] = {
        {"text", true, false},    {"number", true, false},     {"date", true, false},
        {"boolean", true, false}, {"two_options", true, true}, {"list", true, true},
        {"Text", false, false},   {"", false, false},          {"json", false, false},
        {"LIST", false, false},   {"datetime", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CustomFieldTypeValid(c.type), c.valid) << c.type;
        EXPECT_EQ(CustomFieldTypeHasConfig(c.type), c.config) << c.type;
    }
}

TEST(CustomFieldKey, FromLabel) {
    struct Case {
        std::string label;
        std::string key;
    };
    const std::string forty(40, 'x');
    // Letters outside the folding table act as separators, which is why "Crème" becomes "cr_me"
    // and "Straße" becomes "stra_e". The literals with \xff and \xc3 are split because a hex
    // escape would otherwise take the following "b" as another digit. In the \xc3 case the "b"
    // must survive although the byte before it announces a longer sequence.
    const Case cases[] = {
        {"Código de barras", "codigo_de_barras"},
        {"Año de compra", "ano_de_compra"},
        {"PRECIO ÚNICO", "precio_unico"},
        {"Crème", "cr_me"},
        {"¿Precio?", "precio"},
        {"   ", "field"},
        {"¡¿?!...", "field"},
        {"日本語", "field"},
        {"", "field"},
        {"uno   dos", "uno_dos"},
        {"uno - / dos", "uno_dos"},
        {"2024 ventas", "2024_ventas"},
        {"ÁÉÍÓÚÜÑÇ áéíóúüñç", "aeiouunc_aeiouunc"},
        {"Straße", "stra_e"},
        {"a\xff"
         "b",
         "a_b"},
        {"a\xc3"
         "b",
         "a_b"},
        {forty, std::string(32, 'x')},
        // The cut lands on a separator: it is trimmed and the key has 31 bytes.
        {std::string(31, 'a') + " bcd", std::string(31, 'a')},
        {"__a__", "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(CustomFieldKey(c.label), c.key) << c.label;
}

TEST(CustomFieldKey, SuffixWhileTaken) {
    const std::string key32(32, 'k');
    // Bases that end in "_" once cut are kept as they are.
    const std::string cutEnd = std::string(29, 'a') + "_bc";
    struct Case {
        std::string label;
        std::set<std::string> taken;
        std::string want;
    };
    // Takes the bare key and "_2" to "_9", each on a 30-byte base, so the next candidate is the
    // first with a three-byte suffix and its base must shrink to 29 bytes.
    std::set<std::string> upTo9 = {key32};
    for (int n = 2; n <= 9; ++n) upTo9.insert(key32.substr(0, 30) + "_" + std::to_string(n));
    // The set holding "colour" shows that only an exact match counts as taken. For `cutEnd`, room
    // for "_2" leaves 30 bytes, 29 letters and the "_", so the expected key has two underscores in
    // a row and is still 32 bytes long.
    const Case cases[] = {
        {"Color", {}, "color"},
        {"Color", {"color"}, "color_2"},
        {"Color", {"color", "color_2"}, "color_3"},
        {"Color", {"colour"}, "color"},
        {key32, {key32}, key32.substr(0, 30) + "_2"},
        {key32, upTo9, key32.substr(0, 29) + "_10"},
        {cutEnd, {cutEnd}, std::string(29, 'a') + "_" + "_2"},
        {"", {"field"}, "field_2"},
    };
    for (const Case& c : cases) {
        // Records each key the function asks about, in order.
        std::vector<std::string> asked;
        std::string got = CustomFieldKey(c.label, [&](std::string_view k) {
            asked.emplace_back(k);
            return c.taken.count(std::string(k)) > 0;
        });
        EXPECT_EQ(got, c.want) << c.label;
        // The last key asked about must be the one returned, so no key comes back without having
        // been checked in its final form.
        EXPECT_EQ(asked.back(), got) << c.label;
    }
    // Without a predicate the derived key is returned as it is.
    EXPECT_EQ(CustomFieldKey("Color", nullptr), "color");
}

TEST(CustomFieldRecordsJSON, Golden) {
    // Codes "1" and "2" are in use, so the next number to try is 3.
    CustomFieldConfig list{.Multiple = true,
                           .Options = std::vector<CustomFieldOption>{{"1", "Rojo"}, {"2", "Azul & verde"}},
                           .Next = 3};
    CustomFieldDef def{.Id = "f1",
                       .Entity = "product",
                       .Key = "color",
                       .Label = "Color",
                       .Type = "list",
                       .Config = list,
                       .Position = 2,
                       .DeclaredBy = "",
                       .UsedBy = 7};
    EXPECT_EQ(
        base::json::Marshal(def),
        R"({"id":"f1","entity":"product","key":"color","label":"Color","type":"list",)"
        R"("config":{"multiple":true,"options":[{"value":"1","label":"Rojo"},)"
        R"({"value":"2","label":"Azul \u0026 verde"}],"next":3},"position":2,"declaredBy":"","usedBy":7})");

    // A field without config writes an explicit null, and the zero position and count are written
    // too, since none of these members is marked OmitEmpty.
    CustomFieldDef plain{.Id = "f2",
                         .Entity = "mi-ext.lote",
                         .Key = "mi-ext.peso",
                         .Label = "Peso",
                         .Type = "number",
                         .Config = std::nullopt,
                         .Position = 0,
                         .DeclaredBy = "mi-ext",
                         .UsedBy = 0};
    EXPECT_EQ(base::json::Marshal(plain),
              R"({"id":"f2","entity":"mi-ext.lote","key":"mi-ext.peso","label":"Peso","type":"number",)"
              R"("config":null,"position":0,"declaredBy":"mi-ext","usedBy":0})");

    // Absent options give null, while a false `Multiple` is left out altogether.
    EXPECT_EQ(base::json::Marshal(CustomFieldConfig{}), R"({"options":null,"next":0})");

    // Options that are present but empty must give [], distinct from the null of absent ones.
    NewCustomFieldDef newDef{
        .Entity = "customer",
        .Key = "vip",
        .Label = "VIP",
        .Type = "two_options",
        .Config = CustomFieldConfig{.Options = std::vector<CustomFieldOption>{}, .Next = 0},
        .DeclaredBy = ""};
    EXPECT_EQ(base::json::Marshal(newDef),
              R"({"entity":"customer","key":"vip","label":"VIP","type":"two_options",)"
              R"("config":{"options":[],"next":0},"declaredBy":""})");

    // Here the options are a plain vector marked OmitEmpty, so an empty list drops the member
    // instead of writing [].
    EXPECT_EQ(base::json::Marshal(NewCustomField{"Color", "text", false, {}}),
              R"({"label":"Color","type":"text"})");
    // An option's empty value is still written, because CustomFieldOption omits nothing.
    EXPECT_EQ(base::json::Marshal(NewCustomField{"Color", "list", true, {{"", "Rojo"}}}),
              R"({"label":"Color","type":"list","multiple":true,"options":[{"value":"","label":"Rojo"}]})");

    EXPECT_EQ(base::json::Marshal(CustomFieldUpdate{"f1", "Color", {}}), R"({"id":"f1","label":"Color"})");
    EXPECT_EQ(base::json::Marshal(CustomFieldUpdate{"f1", "Color", {{"1", "Sí"}}}),
              R"({"id":"f1","label":"Color","options":[{"value":"1","label":"Sí"}]})");

    // The value is a text that happens to hold a JSON array, so its quotes are escaped and it is
    // not nested as an array.
    EXPECT_EQ(base::json::Marshal(CustomFieldValue{"f1", "[\"1\",\"2\"]"}),
              R"({"fieldId":"f1","value":"[\"1\",\"2\"]"})");
}

}  // namespace
}  // namespace qv::domain

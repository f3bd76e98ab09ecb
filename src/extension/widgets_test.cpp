/*
 * Pins down how stored widget settings are cleaned against their declarations, and which option
 * values are accepted. Declarations, stored values and expected results are all written as JSON
 * text, decoded just before the call and marshalled again for the comparison, so each case reads
 * as plain data. Single settings are tested first, then a whole map, then the option value rule.
 */
#include "extension/widgets.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qv::extension {
namespace {

namespace json = base::json;

domain::WidgetSetting Setting(std::string_view declaration) {
    return json::Decode<domain::WidgetSetting>(declaration);
}

TEST(WidgetSettings, CleaningKeepsWhatFitsAndFallsBackToTheDefault) {
    // All three fields hold JSON text, so a string value carries its own quotes: "7" in C++ is the
    // number 7, while R"("7")" is a string and fails a number setting.
    struct Case {
        const char* setting;
        const char* stored;
        const char* cleaned;
    };
    // With step 0.5 from min 0, 2.5 is kept but 2.4 falls between steps and gives the default 1.
    // For multiselect, ["c","x","c","a"] loses the undeclared "x" and the repeated "c" yet keeps
    // the stored order; two fitting values against max 1 give the whole default, not a shortened
    // list. A select with optionsFn has no fixed options here, so "anything" stays.
    const Case cases[] = {
        {R"({"key":"n","type":"number","min":0,"max":10,"default":1})", "7", "7"},
        {R"({"key":"n","type":"number","min":0,"max":10,"default":1})", R"("7")", "1"},
        {R"({"key":"n","type":"number","min":0,"max":10,"step":0.5,"default":1})", "2.5", "2.5"},
        {R"({"key":"n","type":"number","min":0,"max":10,"step":0.5,"default":1})", "2.4", "1"},
        {R"({"key":"n","type":"number","min":0,"max":10,"default":1})", "11", "1"},
        {R"({"key":"t","type":"text","maxLength":3,"default":"a"})", R"("abc")", R"("abc")"},
        {R"({"key":"t","type":"text","maxLength":3,"default":"a"})", R"("abcd")", R"("a")"},
        {R"({"key":"t","type":"text","default":"a"})", R"("a\tb")", R"("a")"},
        {R"({"key":"b","type":"boolean","default":false})", "true", "true"},
        {R"({"key":"b","type":"boolean","default":false})", "1", "false"},
        {R"({"key":"p","type":"period","default":"day"})", R"("week")", R"("week")"},
        {R"({"key":"p","type":"period","default":"day"})", R"("year")", R"("day")"},
        {R"({"key":"p","type":"period","periods":["year"],"default":"year"})", R"("week")", R"("year")"},
        {R"({"key":"s","type":"select","options":[{"value":"a"},{"value":"b"}],"default":"a"})", R"("b")",
         R"("b")"},
        {R"({"key":"s","type":"select","options":[{"value":"a"}],"default":"a"})", R"("c")", R"("a")"},
        {R"({"key":"s","type":"select","optionsFn":"f","default":""})", R"("anything")", R"("anything")"},
        {R"({"key":"m","type":"multiselect","options":[{"value":"a"},{"value":"b"},{"value":"c"}],"default":[]})",
         R"(["c","x","c","a"])", R"(["c","a"])"},
        {R"({"key":"m","type":"multiselect","options":[{"value":"a"},{"value":"b"},{"value":"c"}],"max":1,"default":["b"]})",
         R"(["c","a"])", R"(["b"])"},
        {R"({"key":"m","type":"multiselect","options":[{"value":"a"}],"default":["a"]})", R"(["a",1])",
         R"(["a"])"},
        {R"({"key":"x","type":"color","default":"red"})", R"("blue")", R"("red")"},
    };
    for (const Case& c : cases) {
        const json::Value got = CleanWidgetSetting(json::Parse(c.stored), Setting(c.setting));
        EXPECT_EQ(json::Marshal(got), c.cleaned) << c.setting << " " << c.stored;
    }
}

TEST(WidgetSettings, CleaningAMapDropsUndeclaredKeysAndFillsDefaults) {
    const std::vector<domain::WidgetSetting> settings = {
        Setting(R"({"key":"n","type":"number","min":0,"max":10,"default":1})"),
        Setting(R"({"key":"b","type":"boolean","default":true})"),
    };
    const std::map<std::string, json::Value> stored = {{"n", json::Value(5)}, {"old", json::Value("x")}};
    // Keys come out sorted because the result is a std::map, hence "b" before "n" although "n" is
    // declared first.
    EXPECT_EQ(json::Marshal(CleanWidgetSettings(settings, stored)), R"({"b":true,"n":5})");
    EXPECT_EQ(json::Marshal(CleanWidgetSettings(settings, std::nullopt)), R"({"b":true,"n":1})");
}

TEST(WidgetSettings, OptionValues) {
    EXPECT_TRUE(OptionValueValid("ñ"));
    // The limit counts characters, not bytes: the accented letters take more than one byte each in
    // UTF-8, so this value exceeds 40 bytes and must still pass.
    EXPECT_TRUE(OptionValueValid(std::string(20, 'a') + "ááááááááááááááááááää"));
    EXPECT_FALSE(OptionValueValid(""));
    EXPECT_FALSE(OptionValueValid(std::string(41, 'a')));
    EXPECT_FALSE(OptionValueValid("a\nb"));
    // The byte 0xFF can't occur in valid UTF-8.
    EXPECT_FALSE(OptionValueValid("\xFF"));
}

}  // namespace
}  // namespace qv::extension

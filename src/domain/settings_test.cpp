/*
 * Checks the store settings, the history periods, and the JSON of preferences and dashboards. The
 * period tests run tables of valid and impossible dates through Valid and Range, then compare
 * windows with fixed Unix milliseconds. The JSON tests compare whole texts, which fixes key order
 * and shows where an empty value is written, left out or null.
 */
#include "domain/settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "domain/dashboards.hpp"
#include "domain/preferences.hpp"

namespace qv::domain {
namespace {

using base::json::Decode;
using base::json::Marshal;

TEST(ConfigData, DefaultsAndGoldenJson) {
    EXPECT_EQ(Marshal(DefaultConfig()),
              R"({"name":"Mi Tienda","timezone":"America/Mexico_City","address":"","phone":"","rfc":"",)"
              R"("receiptFooter":"","minMarginPct":10,"defaultCreditLimitCents":50000,"backupDir":"",)"
              R"("logoVersion":0,"showCustomFields":false,"showInstallFromFile":false})");

    ConfigData saved = DefaultConfig();
    // No limit must be written as null rather than left out, so that a reader can tell it from the
    // default of 50000 cents.
    saved.DefaultCreditLimitCents.reset();
    saved.LogoVersion = 1714564800000;
    std::string text = Marshal(saved);
    EXPECT_NE(text.find(R"("defaultCreditLimitCents":null,)"), std::string::npos) << text;
    EXPECT_EQ(Decode<ConfigData>(text), saved) << "no limit reads back as no limit";

    EXPECT_EQ(Marshal(StoreLogoResult{1714564800000}), R"({"logoVersion":1714564800000})");
}

TEST(HistoryPeriods, DaysMustExist) {
    struct Case {
        int64_t y, m, d;
        bool ok;
    };
    // Covers leap and short months, both ends of each range, and a year of INT64_MAX, which must
    // be refused before any calendar arithmetic is done with it.
    const std::vector<Case> cases = {
        {2024, 2, 29, true},  {2023, 2, 29, false}, {2024, 2, 30, false}, {2024, 4, 31, false},
        {2024, 12, 31, true}, {2024, 13, 1, false}, {2024, 0, 10, false}, {2024, 1, 0, false},
        {2024, 1, 32, false}, {0, 1, 1, false},     {10000, 1, 1, false}, {INT64_MAX, 1, 1, false},
        {2024, -1, 1, false}, {9999, 12, 31, true},
    };
    for (const Case& c : cases) {
        DataDay day{c.y, c.m, c.d};
        EXPECT_EQ(day.Valid(), c.ok) << c.y << "-" << c.m << "-" << c.d;
        // Existence does not depend on the zone, so a default one is enough; Range must be empty
        // exactly where Valid is false.
        EXPECT_EQ(day.Range(base::Zone()).has_value(), c.ok) << c.y << "-" << c.m << "-" << c.d;
    }
}

TEST(HistoryPeriods, IsoWeeksIncludingWeek53) {
    struct Case {
        int64_t y, w;
        bool ok;
    };
    // An ISO year has 53 weeks when it starts on a Thursday, or on a Wednesday in a leap year:
    // 2015 and 2026 start on a Thursday, 2020 is a leap year starting on a Wednesday.
    const std::vector<Case> cases = {
        {2020, 53, true}, {2021, 53, false}, {2026, 53, true},  {2015, 53, true},  {2019, 53, false},
        {2024, 1, true},  {2024, 0, false},  {2024, 54, false}, {2024, -1, false}, {0, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((DataWeek{c.y, c.w}.Valid()), c.ok) << c.y << "-W" << c.w;
    }
    // A month is checked through its first day, so the month number and the year decide.
    EXPECT_TRUE((DataMonth{2024, 12}.Valid()));
    EXPECT_FALSE((DataMonth{2024, 13}.Valid()));
    EXPECT_FALSE((DataMonth{2024, 0}.Valid()));
}

TEST(HistoryPeriods, WindowsInTheStoreZone) {
    base::Zone mexico = base::LoadZone("America/Mexico_City");
    struct Case {
        const char* name;
        std::optional<base::Window> got;
        base::Window want;
    };
    // Mexico City is at UTC-6 on these dates, so its days start at 06:00 UTC. ISO week 1 of 2020
    // starts on Monday 30 December 2019, and February 2024 spans 29 days. In New York clocks go
    // forward on 10 March 2024, so that window is 82,800,000 ms, 23 hours instead of 24; adding a
    // fixed 24 hours to the start would fail here.
    const std::vector<Case> cases = {
        {"day", DataDay{2024, 3, 5}.Range(mexico), {1709618400000, 1709704800000}},
        {"week 53 from its Monday", DataWeek{2020, 53}.Range(mexico), {1609135200000, 1609740000000}},
        {"week 1 starting in the year before",
         DataWeek{2020, 1}.Range(mexico),
         {1577685600000, 1578290400000}},
        {"leap February", DataMonth{2024, 2}.Range(mexico), {1706767200000, 1709272800000}},
        {"December into the next year", DataMonth{2024, 12}.Range(mexico), {1733032800000, 1735711200000}},
        {"a 23-hour day",
         DataDay{2024, 3, 10}.Range(base::LoadZone("America/New_York")),
         {1710046800000, 1710129600000}},
    };
    for (const Case& c : cases) {
        // Stops before the dereference below, which is undefined on an empty optional.
        ASSERT_TRUE(c.got.has_value()) << c.name;
        EXPECT_EQ(*c.got, c.want) << c.name;
    }
    EXPECT_FALSE((DataWeek{2021, 53}.Range(mexico).has_value()));
    EXPECT_FALSE((DataMonth{2024, 13}.Range(mexico).has_value()));
    EXPECT_EQ(Marshal(DataWeek{2020, 53}), R"({"year":2020,"week":53})");
    EXPECT_EQ(Marshal(DataDay{2024, 3, 5}), R"({"year":2024,"month":3,"day":5})");
    EXPECT_EQ(Marshal(DataMonth{2024, 3}), R"({"year":2024,"month":3})");
}

TEST(Preferences, GoldenJson) {
    EXPECT_EQ(Marshal(ShortcutsData{}), R"({"shortcuts":{}})");
    // The keys come out sorted, whatever order they were given in, and an action with an empty
    // shortcut is kept.
    EXPECT_EQ(Marshal(ShortcutsData{{{"pay", "Ctrl+KeyS"}, {"ext:acme:scan", ""}, {"help", "F1"}}}),
              R"({"shortcuts":{"ext:acme:scan":"","help":"F1","pay":"Ctrl+KeyS"}})");
    // A null map reads as an empty one and is written back as {}, not null.
    EXPECT_EQ(Marshal(Decode<ShortcutsData>(R"({"shortcuts":null})")), R"({"shortcuts":{}})");

    EXPECT_EQ(Marshal(UserToursData{}), R"({"tours":[]})");
    EXPECT_EQ(Marshal(UserToursData{{{"welcome", "skipped", 3}}}),
              R"({"tours":[{"tourId":"welcome","status":"skipped","version":3}]})");
    EXPECT_EQ(Marshal(UserTourPut{"completed", 1}), R"({"status":"completed","version":1})");
}

TEST(Dashboards, GoldenJson) {
    EXPECT_EQ(Marshal(DashboardData{}), R"({"layout":null,"version":0})");
    EXPECT_EQ(Marshal(DashboardSaved{1}), R"({"version":1})");

    // As the migration wrote it for administrators.
    DashboardLayout legacy =
        Decode<DashboardLayout>(R"({"v":1,"widgets":null,"seen":[],"legacyExtensions":true})");
    // Null widgets read as an absent list and must go back out as null, a different state from an
    // empty list.
    EXPECT_FALSE(legacy.Widgets.has_value());
    EXPECT_TRUE(legacy.LegacyExtensions);
    EXPECT_EQ(Marshal(legacy), R"({"v":1,"widgets":null,"seen":[],"legacyExtensions":true})");

    DashboardWidget w;
    w.Instance = "sales-1";
    w.Widget = "core:sales";
    w.Size = "md";
    // Values of mixed types, given out of order; the text lists them sorted by key.
    w.Settings = {{"period", "week"}, {"compare", true}, {"limit", 5}};
    // LegacyExtensions stays false, so its key is left out of the text below, whereas the legacy
    // layout above writes it as true.
    DashboardLayout saved;
    saved.V = 1;
    saved.Widgets = std::vector<DashboardWidget>{w};
    saved.Seen = {"core:sales"};
    DashboardData data{saved, 4};
    EXPECT_EQ(
        Marshal(data),
        R"({"layout":{"v":1,"widgets":[{"instance":"sales-1","widget":"core:sales","size":"md",)"
        R"("settings":{"compare":true,"limit":5,"period":"week"}}],"seen":["core:sales"]},"version":4})");
    // The title key appears once it is set, while cleared settings still appear as {}.
    w.Title = "Ventas";
    w.Settings.clear();
    EXPECT_EQ(Marshal(w),
              R"({"instance":"sales-1","widget":"core:sales","size":"md","title":"Ventas","settings":{}})");

    DashboardPut put = Decode<DashboardPut>(
        R"({"layout":{"v":1,"widgets":[],"seen":["a:b"],"legacyExtensions":true},"version":2})");
    EXPECT_EQ(put.Version, 2);
    ASSERT_TRUE(put.Layout.Widgets.has_value());
    EXPECT_TRUE(put.Layout.Widgets->empty()) << "an empty list is not an absent one";
}

TEST(Dashboards, WidgetSettingsGoldenJson) {
    // Sets just the four keys that are expected; the hint, options, limits and condition must
    // leave no trace in the text.
    WidgetSetting minimal;
    minimal.Key = "show";
    minimal.Type = "boolean";
    minimal.Label = "Mostrar";
    minimal.Default = true;
    EXPECT_EQ(Marshal(minimal), R"({"key":"show","type":"boolean","label":"Mostrar","default":true})");

    WidgetSetting full;
    full.Key = "count";
    full.Type = "number";
    full.Label = "Cantidad";
    full.Hint = "Cuántos";
    // Built from the number's text, and written as the bare number 2.5 rather than as a quoted
    // string.
    full.Default = base::json::Value(base::json::Number("2.5"));
    full.Options = {{"a", "A"}};
    full.OptionsFn = "list_options";
    full.Periods = std::vector<std::string>{"day", "week"};
    // A minimum of 0 is a real limit and is written; the minimal setting above, which has none,
    // shows no "min" key.
    full.Min = 0;
    full.Max = 10;
    full.Step = 0.5;
    full.MaxLength = 40;
    full.When = WidgetSettingWhen{"show", true};
    EXPECT_EQ(Marshal(full),
              R"({"key":"count","type":"number","label":"Cantidad","hint":"Cuántos","default":2.5,)"
              R"("options":[{"value":"a","label":"A"}],"optionsFn":"list_options","periods":["day","week"],)"
              R"("min":0,"max":10,"step":0.5,"maxLength":40,"when":{"key":"show","equals":true}})");
    // Compared as values, so the default and the condition must also come back with their types
    // intact.
    EXPECT_EQ(Decode<WidgetSetting>(Marshal(full)), full);

    // An empty answer still carries both keys, so a reader finds a list and a flag in either case.
    EXPECT_EQ(Marshal(WidgetOptions{}), R"({"options":[],"truncated":false})");
    EXPECT_EQ(Marshal(WidgetOptions{{{"x", "Equis"}}, true}),
              R"({"options":[{"value":"x","label":"Equis"}],"truncated":true})");
}

}  // namespace
}  // namespace qv::domain

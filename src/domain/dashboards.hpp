#pragma once

// A person's home dashboard, and the settings that extensions declare for
// their dashboard widgets.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace qv::domain {

// Widget sizes.
inline constexpr std::string_view WidgetSizeSm = "sm";
inline constexpr std::string_view WidgetSizeMd = "md";
inline constexpr std::string_view WidgetSizeLg = "lg";
inline constexpr std::string_view WidgetSizeWide = "wide";
inline constexpr std::string_view WidgetSizeXl = "xl";

// The only layout format version.
inline constexpr int64_t DashboardLayoutVersion = 1;
inline constexpr size_t MaxDashboardWidgets = 30;
inline constexpr size_t MaxDashboardSeen = 200;
inline constexpr size_t MaxDashboardLayoutBytes = 65536;

struct DashboardWidget {
    // Unique within the layout.
    std::string Instance;
    // "source:name".
    std::string Widget;
    std::string Size;
    std::string Title;
    std::map<std::string, base::json::Value> Settings;

    bool operator==(const DashboardWidget&) const = default;
};
QV_JSON_FIELDS(DashboardWidget, (Instance, "instance"), (Widget, "widget"), (Size, "size"),
               (Title, "title", OmitEmpty), (Settings, "settings"))

// Stored as JSON text per person.
struct DashboardLayout {
    int64_t V = 0;
    // Absent only in layouts written by the migration that made the table; a
    // save must carry it.
    std::optional<std::vector<DashboardWidget>> Widgets;
    // Widget kinds already offered to the person.
    std::vector<std::string> Seen;
    // Only in layouts that migration wrote for administrators.
    bool LegacyExtensions = false;

    bool operator==(const DashboardLayout&) const = default;
};
QV_JSON_FIELDS(DashboardLayout, (V, "v"), (Widgets, "widgets"), (Seen, "seen"),
               (LegacyExtensions, "legacyExtensions", OmitEmpty))

struct DashboardData {
    // Absent when the person has none or the stored text is not a layout of
    // version 1 (then Version is still the stored one, so the next save replaces it).
    std::optional<DashboardLayout> Layout;
    int64_t Version = 0;
};
QV_JSON_FIELDS(DashboardData, (Layout, "layout"), (Version, "version"))

struct DashboardPut {
    DashboardLayout Layout;
    // The version the client read; 0 when it read none.
    int64_t Version = 0;
};
QV_JSON_FIELDS(DashboardPut, (Layout, "layout"), (Version, "version"))

struct DashboardSaved {
    int64_t Version = 0;
};
QV_JSON_FIELDS(DashboardSaved, (Version, "version"))

// Types of a widget setting.
inline constexpr std::string_view WidgetSettingSelect = "select";
inline constexpr std::string_view WidgetSettingMultiselect = "multiselect";
inline constexpr std::string_view WidgetSettingPeriod = "period";
inline constexpr std::string_view WidgetSettingBoolean = "boolean";
inline constexpr std::string_view WidgetSettingNumber = "number";
inline constexpr std::string_view WidgetSettingText = "text";

struct WidgetSettingOption {
    std::string Value;
    std::string Label;

    bool operator==(const WidgetSettingOption&) const = default;
};
QV_JSON_FIELDS(WidgetSettingOption, (Value, "value"), (Label, "label"))

struct WidgetSettingWhen {
    // A setting declared earlier in the same widget.
    std::string Key;
    base::json::Value Equals;

    bool operator==(const WidgetSettingWhen&) const = default;
};
QV_JSON_FIELDS(WidgetSettingWhen, (Key, "key"), (Equals, "equals"))

// One setting an extension declares for one of its dashboard widgets.
struct WidgetSetting {
    std::string Key;
    std::string Type;
    std::string Label;
    std::string Hint;
    base::json::Value Default;
    std::vector<WidgetSettingOption> Options;
    // The extension function that lists the choices at run time.
    std::string OptionsFn;
    // Absent is not the same as an empty list.
    std::optional<std::vector<std::string>> Periods;
    std::optional<double> Min;
    std::optional<double> Max;
    std::optional<double> Step;
    int64_t MaxLength = 0;
    std::optional<WidgetSettingWhen> When;

    bool operator==(const WidgetSetting&) const = default;
};
QV_JSON_FIELDS(WidgetSetting, (Key, "key"), (Type, "type"), (Label, "label"), (Hint, "hint", OmitEmpty),
               (Default, "default"), (Options, "options", OmitEmpty), (OptionsFn, "optionsFn", OmitEmpty),
               (Periods, "periods", OmitEmpty), (Min, "min", OmitEmpty), (Max, "max", OmitEmpty),
               (Step, "step", OmitEmpty), (MaxLength, "maxLength", OmitEmpty), (When, "when", OmitEmpty))

// The choices an extension's options function gave, as far as they are usable.
struct WidgetOptions {
    std::vector<WidgetSettingOption> Options;
    // A further valid choice came after the last one kept.
    bool Truncated = false;
};
QV_JSON_FIELDS(WidgetOptions, (Options, "options"), (Truncated, "truncated"))

}  // namespace qv::domain

#pragma once

// Dashboard widgets: the rules on a widget's presentation fields and its
// settings, and the cleaning of stored setting values against their
// declarations (an unfit value silently becomes the declared default).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "domain/dashboards.hpp"
#include "extension/manifest.hpp"

namespace qv::extension {

inline constexpr size_t kMaxWidgetSettings = 10;
inline constexpr size_t kMaxWidgetOptions = 20;
inline constexpr size_t kMaxOptionValue = 40;

void validateDashboardWidget(DashboardEntry& entry, const std::string& path, IssueList& issues);
void validateWidgetSettings(std::vector<domain::WidgetSetting>& settings, const std::vector<std::string>& fns,
                            const std::string& path, IssueList& issues);

// Not empty, valid UTF-8, at most 40 characters, no control character. The
// views keep only such values of what an options function returns.
bool OptionValueValid(std::string_view value);

// The stored value when it fits the setting, else the declared default.
base::json::Value CleanWidgetSetting(const base::json::Value& stored, const domain::WidgetSetting& setting);

// Every declared setting's key with its cleaned value (a missing key gives the
// default); undeclared keys are dropped; no map gives every default.
std::map<std::string, base::json::Value> CleanWidgetSettings(
    const std::vector<domain::WidgetSetting>& settings,
    const std::optional<std::map<std::string, base::json::Value>>& stored);

}  // namespace qv::extension

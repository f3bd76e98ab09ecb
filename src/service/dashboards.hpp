#pragma once

// Each user's home dashboard ("Inicio"): one layout of widgets, stored as
// checked JSON with a version that every save must name, so two windows of
// the same user cannot overwrite each other unseen.

#include <map>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "domain/dashboards.hpp"
#include "domain/errors.hpp"
#include "domain/users.hpp"
#include "service/module.hpp"

namespace qv::service {

using WidgetSettings = std::map<std::string, base::json::Value>;

inline constexpr size_t MaxWidgetSettings = 20;
inline constexpr size_t MaxWidgetSettingsBytes = 8192;

// A normalised copy of the layout: titles trimmed, settings checked and
// copied, "seen" without repeats, never marked legacy. Throws
// invalid-dashboard (400) with the message of the first rule broken.
domain::DashboardLayout validateDashboardLayout(const domain::DashboardLayout& layout);

// A checked copy of one widget's settings, numbers as double-precision values.
// Throws invalid-dashboard (400).
WidgetSettings validateDashboardSettings(const WidgetSettings& settings);

// The usable choices of an extension's reply to a widget's options function:
// valid and distinct values, labels cleaned and cut, at most 200. Throws
// options-malformed or options-rejected (422).
domain::WidgetOptions parseWidgetOptions(std::string_view reply);

class DashboardModule final {
public:
    explicit DashboardModule(const Deps& deps) : clock_(*deps.clock), st_(*deps.st) {}

    // Layout null (version 0) when the user saved none; null with the stored
    // version when the stored text is not a layout this build reads.
    domain::DashboardData Get(const domain::User* user);
    // Saves when put.Version is the stored version (0 for none) and answers
    // the next one; version-conflict (409) otherwise.
    domain::DashboardSaved Put(const domain::User* user, const domain::DashboardPut& put);
    // Back to the default dashboard.
    void Delete(const domain::User* user);

private:
    const base::Clock& clock_;
    store::Store& st_;
};

}  // namespace qv::service

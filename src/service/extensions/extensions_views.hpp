#pragma once

// What the views, view files and functions, checkout commands and menus of
// the extension administration share (extensions_views.cpp,
// extensions_assets.cpp, extensions_checkout.cpp).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "domain/dashboards.hpp"
#include "domain/extension_registry.hpp"
#include "domain/extension_views.hpp"
#include "extension/manifest.hpp"

namespace qv::service {

// The browser session behind a view function or widget options call: the
// SHA-256 hex of its bearer token. What an extension hands out (export files,
// UI subscriptions) is tied to it.
inline constexpr base::ContextKey<std::string> sessionKey{"session"};

// Largest `data` a view function receives, in bytes.
inline constexpr size_t kViewDataMaxBytes = 262144;
// Largest view file served, in bytes.
inline constexpr uint64_t kViewFileMaxBytes = 8388608;
// Package archives kept open for view files.
inline constexpr size_t kAssetCacheEntries = 4;

// What opening a view gives the view endpoints.
struct ViewInfo {
    domain::ExtensionRef Extension;
    std::string Sha256;
    std::string Menu;
    std::string Title;
    std::string Description;
    std::vector<domain::ExtensionHeaderAction> Actions;
    std::string View;
    std::vector<std::string> Fns;
    std::vector<std::string> Events;
    domain::ExtensionSalePermissions Sale;
    std::map<std::string, std::string> Installed;
    std::map<std::string, base::json::Value> Params;
    std::optional<domain::ExtensionWidgetOpen> Widget;
};

// One file of a view.
struct ViewAsset {
    std::string Data;
    // The full path inside the package.
    std::string Name;
    std::string Etag;
};

// One runnable extension the views, commands and menus are built from.
struct visibleExtensionManifest {
    domain::Extension ext;
    extension::Manifest mf;
};

// The accepted parameters of a view; throws invalid-params.
std::map<std::string, base::json::Value> filterParams(
    const std::vector<std::string>& accepted,
    const std::optional<std::map<std::string, base::json::Value>>& requested);
// The widget context of a dashboard widget; throws invalid-params.
domain::ExtensionWidgetOpen widgetContext(const std::optional<domain::ExtensionWidgetOpen>& requested,
                                          const extension::DashboardEntry& widget);
// A command's output as the checkout may see it: without "sale.modify"
// every "ops" member is removed and "opsDenied" set. Nothing when the output
// is an object that cannot be reworked (the caller refuses it then).
std::optional<std::string> withheldOps(std::string_view output, bool saleModify);
// Whether a path below a view's folder may be served.
bool safeRel(std::string_view rel);
// FNV-1a (32 bits) of `s`, 8 lower-case hex digits.
std::string shortHash(std::string_view s);

}  // namespace qv::service

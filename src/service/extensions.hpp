#pragma once

// Extension administration: install, update, approve, enable, uninstall,
// views, menus and checkout commands.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "domain/dashboards.hpp"
#include "domain/errors.hpp"
#include "domain/extension_registry.hpp"
#include "domain/extension_views.hpp"
#include "domain/users.hpp"
#include "extension/manifest.hpp"
#include "service/module.hpp"

namespace qv::service {

class ExtensionActions;
class ExtensionInvoker;
class InvokeError;

// ---- views, view files and functions, checkout commands, menus ---------------
// (extensions_views.cpp, extensions_assets.cpp, extensions_checkout.cpp)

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

class assetCache;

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

// ---- end of the views block ---------------------------------------------------

class ExtensionsModule final {
public:
    explicit ExtensionsModule(const Deps& deps, ExtensionActions* actions = nullptr,
                              std::shared_ptr<ExtensionInvoker> invoker = nullptr);
    ~ExtensionsModule();

    // ---- views, view files and functions, checkout commands, menus ----
    std::vector<domain::ExtensionAdminView> AdminViews(const domain::User& user);
    std::vector<domain::ExtensionSlotView> SlotViews(const domain::User& user);
    ViewInfo OpenView(std::string_view id, int64_t index, const domain::User& user);
    ViewInfo OpenViewWith(std::string_view id, int64_t index, const domain::User& user,
                          const std::optional<std::map<std::string, base::json::Value>>& params,
                          const std::optional<domain::ExtensionWidgetOpen>& widget);
    struct ViewAsset ViewAsset(std::string_view id, std::string_view sha, int64_t index, std::string_view path);
    std::string Invoke(const Context& ctx, std::string_view id, int64_t index, std::string_view fn,
                       std::string_view data, const domain::User& user);
    domain::WidgetOptions WidgetOptions(const Context& ctx, std::string_view id, int64_t index,
                                        std::string_view key, const domain::User& user);

    std::vector<domain::ExtensionCheckoutCommand> CheckoutCommands(const domain::User* user);
    // The view information and the command's size.
    std::pair<ViewInfo, std::string> OpenCheckoutView(std::string_view id, std::string_view command,
                                                      const domain::User* user);
    struct ViewAsset CheckoutViewAsset(std::string_view id, std::string_view sha, std::string_view command,
                                       std::string_view path);
    std::string RunCheckoutFn(const Context& ctx, std::string_view id, std::string_view command,
                              const domain::ExtensionCheckoutRun& run, const domain::User* user);
    std::string InvokeCheckoutFn(const Context& ctx, std::string_view id, std::string_view command,
                                 std::string_view fn, std::string_view data, const domain::User* user);

    domain::ExtensionMenu AdminMenu(const domain::User& user);
    domain::ExtensionMenu CheckoutMenu(const domain::User* user);

    // The commands of the stored manifest; a plain error when it does not parse.
    std::vector<extension::CheckoutEntry> checkoutEntries(const domain::Extension& ext);
    // Forgets the open package archives of the extension; called after its
    // package changed or went away.
    void DropViewAssets(std::string_view id);

private:
    domain::Extension runnable(const Context& ctx, std::string_view id);
    std::vector<visibleExtensionManifest> visibleExtensionManifests();
    std::vector<extension::AdminEntry> adminEntries(const domain::Extension& ext);
    struct ViewAsset viewAsset(std::string_view id, std::string_view sha, std::string_view path,
                               const std::function<std::string(const domain::Extension&)>& viewDir);
    std::string callFn(const Context& ctx, std::string_view id, std::string_view fn, std::string_view callerKind,
                       const std::map<std::string, std::string>* extra, std::string_view command,
                       std::string_view origin, std::string_view data, const domain::User* user);
    void logFnFailure(std::string_view id, std::string_view fn, std::string_view origin, std::string_view message,
                      std::string_view stderrText, const domain::User* user);
    void checkoutGuard(const Context& ctx, std::string_view id, const domain::User* user);
    std::pair<std::vector<domain::ExtensionMenuNode>, std::vector<domain::ExtensionMenuWarning>> resolvedMenu(
        bool checkout, bool warnings, const std::function<bool(std::string_view)>& assigned);
    // The parsed manifest of the stored record, kept by package hash.
    std::shared_ptr<const extension::Manifest> parsedManifest(const domain::Extension& ext, std::string* error = nullptr);

    store::Store& st_;
    const base::Clock& clock_;
    ExtensionActions* actions_ = nullptr;
    std::shared_ptr<ExtensionInvoker> invoker_;
    std::shared_ptr<assetCache> assets_;
};

}  // namespace qv::service

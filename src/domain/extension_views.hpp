#pragma once

// What the front end needs to show extensions inside the application: the
// installed extension with its delivery state, the pages and slot views they
// add, the menus built from their declarations, and the checkout commands,
// with what opening a view in a frame or running a command answers.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "domain/dashboards.hpp"
#include "domain/extension_registry.hpp"
#include "domain/extension_runtime.hpp"

namespace qv::domain {

struct ExtensionView {
    // Written with its keys at this level.
    qv::domain::Extension Extension;
    // Absent when the extension has no delivery row.
    std::optional<ExtensionDelivery> Delivery;
    // Permissions awaiting a decision.
    int64_t Pending = 0;
    // What the start-up check found wrong with its data; empty when nothing.
    std::string Problem;

    bool operator==(const ExtensionView&) const = default;
};
QV_JSON_FIELDS(ExtensionView, (Extension, Lifted), (Delivery, "delivery"), (Pending, "pending"),
               (Problem, "problem", OmitEmpty))

struct ExtensionAdminView {
    std::string ExtensionId;
    std::string ExtensionName;
    // Position in the extension's combined list of views; opens it.
    int64_t Index = 0;
    std::string Menu;
    std::string Icon;
    // Kept loaded, hidden, while the user is elsewhere.
    bool Resident = false;
    // The page's folder inside the package.
    std::string View;

    bool operator==(const ExtensionAdminView&) const = default;
};
QV_JSON_FIELDS(ExtensionAdminView, (ExtensionId, "extensionId"), (ExtensionName, "extensionName"),
               (Index, "index"), (Menu, "menu"), (Icon, "icon"), (Resident, "resident"), (View, "view"))

// Values of `ExtensionSlotView::Slot`.
inline constexpr std::string_view ExtensionSlotDashboard = "dashboard";
inline constexpr std::string_view ExtensionSlotProvider = "provider";
inline constexpr std::string_view ExtensionSlotLink = "link";
inline constexpr std::string_view ExtensionSlotProduct = "product";

struct ExtensionSlotView {
    std::string ExtensionId;
    std::string ExtensionName;
    int64_t Index = 0;
    std::string Slot;
    // For a link, its kind.
    std::string SlotId;
    std::string Title;
    std::string Icon;
    std::string Height;
    // Dashboard only, like Sizes, DefaultSize and Settings; Sizes and
    // Settings stay absent (null) for the other slots.
    std::string Description;
    std::optional<std::vector<std::string>> Sizes;
    std::string DefaultSize;
    std::optional<std::vector<WidgetSetting>> Settings;
    // Provider pages that add a column to the provider list.
    std::string ColumnLabel;
    std::string ColumnFn;

    bool operator==(const ExtensionSlotView&) const = default;
};
QV_JSON_FIELDS(ExtensionSlotView, (ExtensionId, "extensionId"), (ExtensionName, "extensionName"),
               (Index, "index"), (Slot, "slot"), (SlotId, "slotId"), (Title, "title"), (Icon, "icon"),
               (Height, "height"), (Description, "description"), (Sizes, "sizes"),
               (DefaultSize, "defaultSize"), (Settings, "settings"), (ColumnLabel, "columnLabel"),
               (ColumnFn, "columnFn"))

// Appearance of a header button that declares none.
inline constexpr std::string_view kDefaultHeaderActionAppearance = "secondary";

struct ExtensionHeaderAction {
    std::string Id;
    std::string Label;
    std::string Icon;
    std::string Appearance;
    bool Disabled = false;
    bool Hidden = false;

    bool operator==(const ExtensionHeaderAction&) const = default;
};
QV_JSON_FIELDS(ExtensionHeaderAction, (Id, "id"), (Label, "label"), (Icon, "icon"),
               (Appearance, "appearance"), (Disabled, "disabled"), (Hidden, "hidden"))

struct ExtensionWidgetOpen {
    // Which placement of the widget on the dashboard.
    std::string Instance;
    std::string Size;
    // Cleaned against the widget's setting definitions.
    std::map<std::string, base::json::Value> Settings;

    bool operator==(const ExtensionWidgetOpen&) const = default;
};
QV_JSON_FIELDS(ExtensionWidgetOpen, (Instance, "instance"), (Size, "size"), (Settings, "settings"))

// A signed view address stops working this long after it is issued.
inline constexpr int64_t kExtensionViewTTLMillis = int64_t{15} * 60 * 1000;

struct ExtensionViewOpen {
    std::string Description;
    std::vector<ExtensionHeaderAction> Actions;
    // "/_ext/", a signed view token, "/", the view's folder and "index.html".
    std::string Url;
    std::vector<std::string> Fns;
    int64_t ExpiresAt = 0;
    ExtensionRef Extension;
    std::string Title;
    std::vector<std::string> Events;
    // Installed versions of the extensions this one requires or may use, by id.
    std::map<std::string, std::string> Installed;
    // The request's parameters that the view accepts.
    std::map<std::string, base::json::Value> Params;
    std::optional<ExtensionWidgetOpen> Widget;

    bool operator==(const ExtensionViewOpen&) const = default;
};
QV_JSON_FIELDS(ExtensionViewOpen, (Description, "description"), (Actions, "actions"), (Url, "url"),
               (Fns, "fns"), (ExpiresAt, "expiresAt"), (Extension, "extension"), (Title, "title"),
               (Events, "events"), (Installed, "installed"), (Params, "params"),
               (Widget, "widget", OmitEmpty))

// Values of `ExtensionMenuNode::Kind`.
inline constexpr std::string_view ExtensionMenuKindMenu = "menu";
inline constexpr std::string_view ExtensionMenuKindEntry = "entry";

inline constexpr int64_t kDefaultMenuWeight = 500;

struct ExtensionMenuNode {
    std::string Kind;
    std::string Id;
    std::string Label;
    std::string Icon;
    int64_t Weight = 0;
    // Entries only.
    std::string ExtensionId;
    std::optional<int64_t> Index;
    // Menus only.
    std::vector<ExtensionMenuNode> Children;

    bool operator==(const ExtensionMenuNode&) const = default;
};
QV_JSON_FIELDS(ExtensionMenuNode, (Kind, "kind"), (Id, "id"), (Label, "label"), (Icon, "icon"),
               (Weight, "weight"), (ExtensionId, "extensionId", OmitEmpty), (Index, "index", OmitEmpty),
               (Children, "children", OmitEmpty))

// A menu attribute two extensions declared differently; the first stays in force.
struct ExtensionMenuWarning {
    std::string Menu;
    // The extension whose declaration was not applied.
    std::string ExtensionId;
    // "label", "icon" or "weight".
    std::string Attr;
    std::string Requested;
    std::string Kept;

    bool operator==(const ExtensionMenuWarning&) const = default;
};
QV_JSON_FIELDS(ExtensionMenuWarning, (Menu, "menu"), (ExtensionId, "extensionId"), (Attr, "attr"),
               (Requested, "requested"), (Kept, "kept"))

struct ExtensionMenu {
    std::vector<ExtensionMenuNode> Items;
    std::vector<ExtensionMenuWarning> Warnings;

    bool operator==(const ExtensionMenu&) const = default;
};
QV_JSON_FIELDS(ExtensionMenu, (Items, "items"), (Warnings, "warnings"))

// Values of `ExtensionCheckoutCommand::Kind`.
inline constexpr std::string_view CheckoutCommandView = "view";
inline constexpr std::string_view CheckoutCommandFn = "fn";

struct ExtensionCheckoutCommand {
    std::string ExtensionId;
    std::string ExtensionName;
    // Position in the extension's checkout list.
    int64_t Index = 0;
    std::string Id;
    std::string Label;
    std::string Icon;
    std::string Shortcut;
    std::string Kind;
    // View commands only: "sm", "md" or "lg"; "modal" or "panel".
    std::string Size;
    std::string Display;
    // Panels only: kept loaded, hidden, between uses.
    bool Resident = false;

    bool operator==(const ExtensionCheckoutCommand&) const = default;
};
QV_JSON_FIELDS(ExtensionCheckoutCommand, (ExtensionId, "extensionId"), (ExtensionName, "extensionName"),
               (Index, "index"), (Id, "id"), (Label, "label"), (Icon, "icon"), (Shortcut, "shortcut"),
               (Kind, "kind"), (Size, "size"), (Display, "display"), (Resident, "resident"))

struct ExtensionCheckoutOpen {
    std::string Url;
    std::vector<std::string> Fns;
    std::vector<std::string> Events;
    int64_t ExpiresAt = 0;
    ExtensionRef Extension;
    std::string Title;
    std::string Size;
    ExtensionSalePermissions Sale;
    std::map<std::string, std::string> Installed;

    bool operator==(const ExtensionCheckoutOpen&) const = default;
};
QV_JSON_FIELDS(ExtensionCheckoutOpen, (Url, "url"), (Fns, "fns"), (Events, "events"),
               (ExpiresAt, "expiresAt"), (Extension, "extension"), (Title, "title"), (Size, "size"),
               (Sale, "sale"), (Installed, "installed"))

// Largest `data` and `sale` of a checkout run, in bytes each.
inline constexpr size_t kCheckoutRunMaxBytes = 262144;

struct ExtensionCheckoutRun {
    base::json::Raw Data;
    // The sale in progress as the front end holds it.
    base::json::Raw Sale;

    bool operator==(const ExtensionCheckoutRun&) const = default;
};
QV_JSON_FIELDS(ExtensionCheckoutRun, (Data, "data", OmitEmpty), (Sale, "sale", OmitEmpty))

}  // namespace qv::domain

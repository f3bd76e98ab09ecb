#pragma once

// The manifest of an extension package (manifest.json): its records as the
// strict parser decodes them, the issues a reading reports, and the parsing
// entry points. The validation rules normalise a manifest in place before it
// is returned: texts trimmed, entity ids canonical, schemas and exports
// normalised, core imports folded into the action permissions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "domain/dashboards.hpp"
#include "domain/entity_schema.hpp"
#include "domain/exports.hpp"

namespace qv::extension {

// ---- issues ---------------------------------------------------------------

struct Issue {
    std::string Code;
    // A manifest path (ui.admin[0].fns[1]), "manifest.json", "plugin.wasm", a package entry, or empty.
    std::string Path;
    std::string Message;

    bool operator==(const Issue&) const = default;
};
QV_JSON_FIELDS(Issue, (Code, "code"), (Path, "path"), (Message, "message"))

inline constexpr size_t kMaxIssues = 50;

// What a reading judges: a package brought to be installed or updated, or a
// manifest the shop accepted earlier. Texts of a stored manifest are held
// only to the rule they were accepted under (no control characters), so a
// stricter rule for new packages never hides an installed extension; its
// next update meets the whole rule.
enum class Reading { New, Stored };

// The issues of one reading, in the order found; never more than kMaxIssues.
// Rules ask Full() (or use Addf) before they format a message.
class IssueList {
public:
    explicit IssueList(Reading reading = Reading::New) : reading_(reading) {}

    Reading ReadingOf() const { return reading_; }
    bool Full() const { return items_.size() >= kMaxIssues; }
    bool Empty() const { return items_.empty(); }
    size_t Size() const { return items_.size(); }
    // Adds the issue unless the list is full.
    void Add(std::string_view code, std::string path, std::string message);
    // Formats the message only when the list has room.
    template <class... Args>
    void Addf(std::string_view code, std::string_view path, std::string_view format, const Args&... args) {
        if (Full()) return;
        Add(code, std::string(path), base::Format(format, args...));
    }
    bool Has(std::string_view code) const;
    const std::vector<Issue>& Items() const { return items_; }
    std::vector<Issue> Take() { return std::move(items_); }

private:
    Reading reading_;
    std::vector<Issue> items_;
};

// A refused manifest or package. Its text is the first issue as "path: message"
// (the message alone without a path), " (y %d problemas más)" for the others,
// or "paquete inválido" without issues.
class ValidationError : public base::Error {
public:
    explicit ValidationError(std::vector<Issue> issues);

    const std::vector<Issue>& Issues() const noexcept { return issues_; }
    bool Has(std::string_view code) const;

private:
    std::vector<Issue> issues_;
};

// A user text fit for a message: characters below U+0020 and U+007F become
// "?", invalid UTF-8 bytes U+FFFD; past 60 bytes it is cut at a character
// boundary within the first 57 bytes and "..." follows.
std::string printable(std::string_view text);

// ---- the model --------------------------------------------------------------

struct MenuDecl {
    std::string Id;
    std::optional<std::string> Label;
    std::optional<std::string> Icon;
    std::optional<int64_t> Weight;

    bool operator==(const MenuDecl&) const = default;
};
QV_JSON_FIELDS(MenuDecl, (Id, "id"), (Label, "label", OmitEmpty), (Icon, "icon", OmitEmpty),
               (Weight, "weight", OmitEmpty))

struct EmitEvents {
    std::vector<std::string> Internal;
    std::vector<std::string> UI;

    bool operator==(const EmitEvents&) const = default;
};
QV_JSON_FIELDS(EmitEvents, (Internal, "internal", OmitEmpty), (UI, "ui", OmitEmpty))

struct ListenEvents {
    // Event-source id -> handler function.
    std::map<std::string, std::string> Source;
    // Full event name -> handler function.
    std::map<std::string, std::string> Internal;

    bool operator==(const ListenEvents&) const = default;
};
QV_JSON_FIELDS(ListenEvents, (Source, "source", OmitEmpty), (Internal, "internal", OmitEmpty))

struct Events {
    EmitEvents Emit;
    ListenEvents Listen;

    bool operator==(const Events&) const = default;
};
QV_JSON_FIELDS(Events, (Emit, "emit"), (Listen, "listen"))

struct FieldOption {
    std::string Value;
    std::string Label;

    bool operator==(const FieldOption&) const = default;
};
QV_JSON_FIELDS(FieldOption, (Value, "value"), (Label, "label"))

struct Field {
    std::string Name;
    std::string Label;
    std::string Type;
    bool Multiple = false;
    std::vector<FieldOption> Options;

    bool operator==(const Field&) const = default;
};
QV_JSON_FIELDS(Field, (Name, "name"), (Label, "label"), (Type, "type"), (Multiple, "multiple", OmitEmpty),
               (Options, "options", OmitEmpty))

struct Requirement {
    std::string Id;
    std::string Min;
    // Exclusive; empty: no upper bound.
    std::string Max;

    // Whether `version` lies in [Min, Max); a version that does not parse does not.
    bool Allows(std::string_view version) const;

    bool operator==(const Requirement&) const = default;
};
QV_JSON_FIELDS(Requirement, (Id, "id"), (Min, "min"), (Max, "max", OmitEmpty))

struct OptionalRequirement {
    std::string Id;

    bool operator==(const OptionalRequirement&) const = default;
};
QV_JSON_FIELDS(OptionalRequirement, (Id, "id"))

struct Permissions {
    std::vector<std::string> Actions;
    std::vector<std::string> Hosts;
    bool Storage = false;
    std::vector<std::string> Checkout;
    std::vector<std::string> Sources;
    std::vector<std::string> Background;

    bool operator==(const Permissions&) const = default;
};
QV_JSON_FIELDS(Permissions, (Actions, "actions", OmitEmpty), (Hosts, "hosts", OmitEmpty),
               (Storage, "storage", OmitEmpty), (Checkout, "checkout", OmitEmpty),
               (Sources, "sources", OmitEmpty), (Background, "background", OmitEmpty))

struct HeaderAction {
    std::string Id;
    std::string Label;
    std::string Icon;
    std::string Appearance;
    bool Disabled = false;
    bool Hidden = false;

    bool operator==(const HeaderAction&) const = default;
};
QV_JSON_FIELDS(HeaderAction, (Id, "id"), (Label, "label"), (Icon, "icon", OmitEmpty),
               (Appearance, "appearance", OmitEmpty), (Disabled, "disabled", OmitEmpty),
               (Hidden, "hidden", OmitEmpty))

struct Place {
    std::string In;
    std::optional<int64_t> Weight;

    bool operator==(const Place&) const = default;
};
QV_JSON_FIELDS(Place, (In, "in"), (Weight, "weight", OmitEmpty))

struct DashboardEntry {
    std::string Id;
    std::string Title;
    std::string View;
    std::string Description;
    std::string Icon;
    std::string Height;
    // Absent is not the same as an empty list.
    std::optional<std::vector<std::string>> Sizes;
    std::string DefaultSize;
    std::vector<domain::WidgetSetting> Settings;
    std::vector<std::string> Fns;
    std::vector<std::string> Events;

    bool operator==(const DashboardEntry&) const = default;
};
QV_JSON_FIELDS(DashboardEntry, (Id, "id"), (Title, "title"), (View, "view"),
               (Description, "description", OmitEmpty), (Icon, "icon", OmitEmpty),
               (Height, "height", OmitEmpty), (Sizes, "sizes", OmitEmpty),
               (DefaultSize, "defaultSize", OmitEmpty), (Settings, "settings", OmitEmpty),
               (Fns, "fns", OmitEmpty), (Events, "events", OmitEmpty))

struct ProviderColumn {
    std::string Label;
    std::string Fn;

    bool operator==(const ProviderColumn&) const = default;
};
QV_JSON_FIELDS(ProviderColumn, (Label, "label"), (Fn, "fn"))

// An administration view, or (filled by UI::Views) a slot view flattened into the same shape.
struct AdminEntry {
    std::optional<extension::Place> Place;
    std::string Title;
    std::string Description;
    std::vector<HeaderAction> Actions;
    std::string Menu;
    std::string Icon;
    std::string View;
    std::vector<std::string> Fns;
    std::vector<std::string> Events;
    bool Resident = false;
    std::vector<std::string> Accepts;
    // Never read from or written to JSON: filled by UI::Views.
    std::string Slot;  // empty, "dashboard", "provider", "link" or "product"
    std::string SlotId;
    std::string Height;
    std::optional<DashboardEntry> Widget;
    std::optional<ProviderColumn> Column;
    std::string Path;

    bool operator==(const AdminEntry&) const = default;
};
QV_JSON_FIELDS(AdminEntry, (Place, "place", OmitEmpty), (Title, "title", OmitEmpty),
               (Description, "description", OmitEmpty), (Actions, "actions", OmitEmpty), (Menu, "menu"),
               (Icon, "icon", OmitEmpty), (View, "view"), (Fns, "fns", OmitEmpty),
               (Events, "events", OmitEmpty), (Resident, "resident", OmitEmpty),
               (Accepts, "accepts", OmitEmpty))

struct CheckoutEntry {
    std::optional<extension::Place> Place;
    std::string Id;
    std::string Label;
    std::string Icon;
    std::string Shortcut;
    std::string View;
    std::string Fn;
    std::string Size;
    std::string Display;
    bool Resident = false;
    std::vector<std::string> Fns;
    std::vector<std::string> Events;

    bool operator==(const CheckoutEntry&) const = default;
};
QV_JSON_FIELDS(CheckoutEntry, (Place, "place", OmitEmpty), (Id, "id"), (Label, "label"),
               (Icon, "icon", OmitEmpty), (Shortcut, "shortcut", OmitEmpty), (View, "view", OmitEmpty),
               (Fn, "fn", OmitEmpty), (Size, "size", OmitEmpty), (Display, "display", OmitEmpty),
               (Resident, "resident", OmitEmpty), (Fns, "fns", OmitEmpty), (Events, "events", OmitEmpty))

struct ProviderEntry {
    std::string Id;
    std::string Label;
    std::string Icon;
    std::string View;
    std::vector<std::string> Fns;
    std::vector<std::string> Events;
    std::optional<ProviderColumn> Column;

    bool operator==(const ProviderEntry&) const = default;
};
QV_JSON_FIELDS(ProviderEntry, (Id, "id"), (Label, "label"), (Icon, "icon", OmitEmpty), (View, "view"),
               (Fns, "fns", OmitEmpty), (Events, "events", OmitEmpty), (Column, "column", OmitEmpty))

struct LinkEntry {
    std::string Kind;
    std::string View;
    std::vector<std::string> Fns;
    std::vector<std::string> Events;

    bool operator==(const LinkEntry&) const = default;
};
QV_JSON_FIELDS(LinkEntry, (Kind, "kind"), (View, "view"), (Fns, "fns", OmitEmpty),
               (Events, "events", OmitEmpty))

struct ProductEntry {
    std::string Id;
    std::string Label;
    std::string Icon;
    std::string View;
    std::vector<std::string> Fns;
    std::vector<std::string> Events;

    bool operator==(const ProductEntry&) const = default;
};
QV_JSON_FIELDS(ProductEntry, (Id, "id"), (Label, "label"), (Icon, "icon", OmitEmpty), (View, "view"),
               (Fns, "fns", OmitEmpty), (Events, "events", OmitEmpty))

// Values of AdminEntry::Slot.
inline constexpr std::string_view SlotDashboard = "dashboard";
inline constexpr std::string_view SlotProvider = "provider";
inline constexpr std::string_view SlotLink = "link";
inline constexpr std::string_view SlotProduct = "product";

struct UI {
    std::vector<AdminEntry> Admin;
    std::vector<CheckoutEntry> Checkout;
    std::vector<DashboardEntry> Dashboard;
    std::vector<ProviderEntry> Providers;
    std::vector<LinkEntry> Links;
    std::vector<ProductEntry> Products;

    // Every view-bearing entry but the checkout commands, as admin entries:
    // admin, dashboard, providers, links, products, each in manifest order,
    // with Path, Slot, SlotId and Accepts filled in.
    std::vector<AdminEntry> Views() const;

    bool operator==(const UI&) const = default;
};
QV_JSON_FIELDS(UI, (Admin, "admin", OmitEmpty), (Checkout, "checkout", OmitEmpty),
               (Dashboard, "dashboard", OmitEmpty), (Providers, "providers", OmitEmpty),
               (Links, "links", OmitEmpty), (Products, "products", OmitEmpty))

// What is known of an installed extension, for the requirement queries.
struct Presence {
    std::string Version;
    bool Enabled = false;
};
// An extension id -> its presence, or nothing when it is not installed.
using Lookup = std::function<std::optional<Presence>(std::string_view id)>;

struct Manifest {
    std::vector<MenuDecl> Menus;
    int64_t Sdk = 0;
    std::string Id;
    std::string Name;
    std::string Version;
    std::string Description;
    std::vector<std::string> Categories;
    struct Events Events;
    // Entity id -> the custom fields declared on it.
    std::map<std::string, std::vector<Field>> Fields;
    std::vector<domain::EntitySchema> Entities;
    std::vector<domain::ExportSpec> Exports;
    std::vector<domain::ImportSpec> Imports;
    std::vector<Requirement> Requires;
    std::vector<OptionalRequirement> Optional;
    struct Permissions Permissions;
    struct UI UI;
    std::string OnClose;
    std::string OnInstall;
    std::string OnUpdate;
    std::string OnUninstall;

    // ---- host-call queries (host_calls.cpp) ----
    // The dotted host calls the module may make, in registration order.
    std::vector<std::string> HostCalls() const;
    bool DeclaresSources() const { return !Permissions.Sources.empty(); }
    bool DeclaresEntities() const { return !Entities.empty(); }
    bool DeclaresEmit() const { return !Events.Emit.Internal.empty() || !Events.Emit.UI.empty(); }
    const std::vector<domain::ImportSpec>& ExtensionImports() const { return Imports; }

    // ---- requirement queries (requirements.cpp) ----
    // The first requires entry with `id`.
    std::optional<Requirement> RequirementOf(std::string_view id) const;
    bool RequiresID(std::string_view id) const;
    // Ids of requires then optional, in manifest order, repeats kept.
    std::vector<std::string> DeclaredIDs() const;
    // The same ids in byte order without repeats.
    std::vector<std::string> SortedDeclared() const;
    // Required ids that are missing, disabled (when requireEnabled) or outside their version range.
    std::vector<std::string> Unmet(const Lookup& lookup, bool requireEnabled) const;

    bool operator==(const Manifest&) const = default;
};
QV_JSON_FIELDS(Manifest, (Menus, "menus", OmitEmpty), (Sdk, "sdk"), (Id, "id"), (Name, "name"),
               (Version, "version"), (Description, "description", OmitEmpty),
               (Categories, "categories", OmitEmpty), (Events, "events"), (Fields, "fields", OmitEmpty),
               (Entities, "entities", OmitEmpty), (Exports, "exports", OmitEmpty),
               (Imports, "imports", OmitEmpty), (Requires, "requires", OmitEmpty),
               (Optional, "optional", OmitEmpty), (Permissions, "permissions"), (UI, "ui"),
               (OnClose, "onClose", OmitEmpty), (OnInstall, "onInstall", OmitEmpty),
               (OnUpdate, "onUpdate", OmitEmpty), (OnUninstall, "onUninstall", OmitEmpty))

// ---- event sources (read by the runtime and the action host) ----------------

// A refused event-source operation; its text is "code: message".
class SourceError : public base::Error {
public:
    SourceError(std::string code, std::string message);

    std::string Code;
    std::string Message;
};

struct SourceStatus {
    // "closed" when the source is not open.
    std::string State;
    std::string LastEventId;
    int64_t LastMessageAt = 0;
    std::string LastError;

    bool operator==(const SourceStatus&) const = default;
};

// ---- reading ------------------------------------------------------------------

struct ManifestReading {
    IssueList Issues;
    // Present whenever the document decoded, also when the rules then found issues.
    std::optional<extension::Manifest> Manifest;
};

// Reads, decodes and validates manifest bytes; the package reader goes on
// checking a decoded manifest against its module.
ManifestReading parseManifest(std::string_view data, Reading reading = Reading::New);

// A stored manifest (Reading::Stored) when no issue was found; throws
// ValidationError otherwise.
Manifest ParseManifest(std::string_view data);

}  // namespace qv::extension

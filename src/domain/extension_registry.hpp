#pragma once

// Installed extensions and their administration: the registry record with its
// permissions, the global switch, the install/update preview and the approval
// sent back, the custom fields an extension declares, storage usage and the
// plan of an extension-backup restore. Lists the server builds are written as
// [] rather than null; times are Unix milliseconds.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.hpp"
#include "domain/errors.hpp"

namespace qv::domain {

// Values of `ExtensionPermissionKind`.
inline constexpr std::string_view PermissionKindAction = "action";
inline constexpr std::string_view PermissionKindEvent = "event";
inline constexpr std::string_view PermissionKindHost = "host";
inline constexpr std::string_view PermissionKindSource = "source";
inline constexpr std::string_view PermissionKindStorage = "storage";
inline constexpr std::string_view PermissionKindCheckout = "checkout";
inline constexpr std::string_view PermissionKindBackground = "background";

// Names of the "checkout" permission.
inline constexpr std::string_view CheckoutSaleRead = "sale.read";
inline constexpr std::string_view CheckoutSaleModify = "sale.modify";

// Values of `ExtensionMode`.
inline constexpr std::string_view ExtensionModeInstall = "install";
inline constexpr std::string_view ExtensionModeUpdate = "update";

// Values of `ExtensionPreviewStatus`.
inline constexpr std::string_view PreviewStatusNew = "new";
inline constexpr std::string_view PreviewStatusKept = "kept";

// Values of `ExtensionFieldChange`.
inline constexpr std::string_view FieldChangeCreate = "create";
inline constexpr std::string_view FieldChangeUnchanged = "unchanged";
inline constexpr std::string_view FieldChangeLink = "link";
inline constexpr std::string_view FieldChangeUpdate = "update";
inline constexpr std::string_view FieldChangeConvert = "convert";
inline constexpr std::string_view FieldChangeArchive = "archive";

// Values of `ExtensionRestoreDirection`.
inline constexpr std::string_view RestoreDowngrade = "downgrade";
inline constexpr std::string_view RestoreReplace = "replace";
inline constexpr std::string_view RestoreUpgrade = "upgrade";

// Key-value storage quota of every extension.
inline constexpr int64_t ExtensionQuotaKeys = 10000;
inline constexpr int64_t ExtensionQuotaBytes = 8388608;
// Size quota of every extension's entity database: the bytes its pages in
// use take (free pages left by deletions are used again first).
inline constexpr int64_t ExtensionQuotaEntityBytes = 134217728;

struct ExtensionPermission {
    std::string Kind;
    // Empty exactly for "storage".
    std::string Name;
    bool Granted = false;
    // Added by an update and not decided yet; never together with Granted.
    bool Pending = false;

    bool operator==(const ExtensionPermission&) const = default;
};
QV_JSON_FIELDS(ExtensionPermission, (Kind, "kind"), (Name, "name"), (Granted, "granted"),
               (Pending, "pending"))

struct ExtensionPermissionRef {
    std::string Kind;
    std::string Name;

    bool operator==(const ExtensionPermissionRef&) const = default;
};
QV_JSON_FIELDS(ExtensionPermissionRef, (Kind, "kind"), (Name, "name"))

// Permissions (and previews and refs of them) are kept sorted by kind, then
// name, in byte order.
template <class P>
void SortExtensionPermissions(std::vector<P>& perms) {
    std::stable_sort(perms.begin(), perms.end(), [](const P& a, const P& b) {
        return std::tie(a.Kind, a.Name) < std::tie(b.Kind, b.Name);
    });
}

// How texts name a permission: the kind alone when the name is empty, else
// kind, colon and name ("storage", "checkout:sale.read").
std::string ExtensionPermissionLabel(std::string_view kind, std::string_view name);

struct Extension {
    std::string Id;
    std::string Name;
    std::string Version;
    int64_t Sdk = 0;
    std::string Description;
    // The stored manifest, written as the JSON object it is.
    base::json::Raw Manifest;
    std::string PackageSha256;
    bool Enabled = false;
    int64_t InstalledAt = 0;
    int64_t UpdatedAt = 0;
    std::string InstalledById;
    std::string InstalledByName;
    std::vector<ExtensionPermission> Permissions;
    // Came back disabled from a restored backup; its permissions await review.
    bool ReviewPending = false;

    bool operator==(const Extension&) const = default;
};
QV_JSON_FIELDS(Extension, (Id, "id"), (Name, "name"), (Version, "version"), (Sdk, "sdk"),
               (Description, "description"), (Manifest, "manifest"), (PackageSha256, "packageSha256"),
               (Enabled, "enabled"), (InstalledAt, "installedAt"), (UpdatedAt, "updatedAt"),
               (InstalledById, "installedById"), (InstalledByName, "installedByName"),
               (Permissions, "permissions"), (ReviewPending, "reviewPending"))

// The short identity of an extension inside view and checkout records.
struct ExtensionRef {
    std::string Id;
    std::string Name;
    std::string Version;

    bool operator==(const ExtensionRef&) const = default;
};
QV_JSON_FIELDS(ExtensionRef, (Id, "id"), (Name, "name"), (Version, "version"))

// The global switch; a switch never changed is on, with zero time and no user.
struct ExtensionSwitch {
    bool Enabled = true;
    int64_t ChangedAt = 0;
    std::string ChangedById;
    std::string ChangedByName;

    bool operator==(const ExtensionSwitch&) const = default;
};
QV_JSON_FIELDS(ExtensionSwitch, (Enabled, "enabled"), (ChangedAt, "changedAt"), (ChangedById, "changedById"),
               (ChangedByName, "changedByName"))

// What a checkout command or view may do with the sale in progress.
struct ExtensionSalePermissions {
    bool Read = false;
    bool Modify = false;

    bool operator==(const ExtensionSalePermissions&) const = default;
};
QV_JSON_FIELDS(ExtensionSalePermissions, (Read, "read"), (Modify, "modify"))

struct ExtensionPreviewPermission {
    std::string Kind;
    std::string Name;
    bool Sensitive = false;
    std::string Status;
    // For "kept": granted now; always false for "new".
    bool Granted = false;

    bool operator==(const ExtensionPreviewPermission&) const = default;
};
QV_JSON_FIELDS(ExtensionPreviewPermission, (Kind, "kind"), (Name, "name"), (Sensitive, "sensitive"),
               (Status, "status"), (Granted, "granted"))

struct ExtensionFieldFrom {
    std::string Type;
    bool Multiple = false;

    bool operator==(const ExtensionFieldFrom&) const = default;
};
QV_JSON_FIELDS(ExtensionFieldFrom, (Type, "type"), (Multiple, "multiple"))

struct ExtensionFieldRef {
    std::string Entity;
    std::string Key;
    std::string Label;

    bool operator==(const ExtensionFieldRef&) const = default;
};
QV_JSON_FIELDS(ExtensionFieldRef, (Entity, "entity"), (Key, "key"), (Label, "label"))

// One custom field a previewed package declares.
struct ExtensionPreviewField {
    std::string Entity;
    // As declared in the manifest; Key is the extension id, a dot and this name.
    std::string Name;
    std::string Key;
    std::string Label;
    std::string Type;
    bool Multiple = false;
    std::string Change;
    // The existing field's type, for "convert" and "archive".
    std::optional<ExtensionFieldFrom> From;
    int64_t Valid = 0;
    int64_t Invalid = 0;
    // Which of "label", "options", "order" differ, in that order.
    std::vector<std::string> Changes;

    bool operator==(const ExtensionPreviewField&) const = default;
};
QV_JSON_FIELDS(ExtensionPreviewField, (Entity, "entity"), (Name, "name"), (Key, "key"), (Label, "label"),
               (Type, "type"), (Multiple, "multiple"), (Change, "change"), (From, "from"), (Valid, "valid"),
               (Invalid, "invalid"), (Changes, "changes"))

// The heading a field change is summed up under after reconciling; empty for
// "unchanged" and values outside the table.
std::string_view ExtensionFieldChangeHeading(std::string_view change);
// The heading of the fields a package no longer declares.
inline constexpr std::string_view FieldsReleasedHeading = "Liberados (ya no se declaran)";

struct ExtensionPreview {
    std::string Mode;
    std::string Id;
    std::string Name;
    std::string Version;
    std::string Description;
    int64_t Sdk = 0;
    // The approval must repeat it.
    std::string Sha256;
    int64_t Size = 0;
    base::json::Raw Manifest;
    // Empty for an installation.
    std::string CurrentVersion;
    std::vector<ExtensionPreviewPermission> Permissions;
    std::vector<ExtensionPermissionRef> Removed;
    std::vector<ExtensionPreviewField> Fields;
    std::vector<ExtensionFieldRef> FieldsReleased;

    bool operator==(const ExtensionPreview&) const = default;
};
QV_JSON_FIELDS(ExtensionPreview, (Mode, "mode"), (Id, "id"), (Name, "name"), (Version, "version"),
               (Description, "description"), (Sdk, "sdk"), (Sha256, "sha256"), (Size, "size"),
               (Manifest, "manifest"), (CurrentVersion, "currentVersion"), (Permissions, "permissions"),
               (Removed, "removed"), (Fields, "fields"), (FieldsReleased, "fieldsReleased"))

// The administrator's answer to a preview, sent as the text of the form field
// "approval" with the package.
struct ExtensionApproval {
    std::string Sha256;
    std::vector<ExtensionPermissionRef> Granted;
    bool Enabled = false;

    bool operator==(const ExtensionApproval&) const = default;
};
QV_JSON_FIELDS(ExtensionApproval, (Sha256, "sha256"), (Granted, "granted"), (Enabled, "enabled"))

extern const Error ErrMissingApproval;
extern const Error ErrInvalidApproval;

// Reads the approval strictly (unknown keys refused; what follows the first
// value is not looked at). Throws ErrInvalidApproval for anything else.
ExtensionApproval DecodeExtensionApproval(std::string_view text);

// unknown-permission for a granted permission the package does not request,
// with the details "kind" and "name".
Error UnknownPermissionError(const ExtensionPermissionRef& ref);

// A custom field definition an installed extension declares.
struct ExtensionDeclaredField {
    std::string Entity;
    std::string Key;
    std::string Label;
    std::string Type;
    bool Multiple = false;
    // Records that hold a value for it.
    int64_t UsedBy = 0;

    bool operator==(const ExtensionDeclaredField&) const = default;
};
QV_JSON_FIELDS(ExtensionDeclaredField, (Entity, "entity"), (Key, "key"), (Label, "label"), (Type, "type"),
               (Multiple, "multiple"), (UsedBy, "usedBy"))

struct ExtensionDeclaredFields {
    std::vector<ExtensionDeclaredField> Fields;
    // Declared by the manifest but without a definition, with the declared label.
    std::vector<ExtensionFieldRef> Missing;

    bool operator==(const ExtensionDeclaredFields&) const = default;
};
QV_JSON_FIELDS(ExtensionDeclaredFields, (Fields, "fields"), (Missing, "missing"))

struct ExtensionStorageUsage {
    // Size of its entity database file; 0 when it has none.
    int64_t EntityBytes = 0;
    int64_t Keys = 0;
    // Keys and values counted.
    int64_t Bytes = 0;
    int64_t QuotaKeys = ExtensionQuotaKeys;
    int64_t QuotaBytes = ExtensionQuotaBytes;
    int64_t QuotaEntityBytes = ExtensionQuotaEntityBytes;

    bool operator==(const ExtensionStorageUsage&) const = default;
};
QV_JSON_FIELDS(ExtensionStorageUsage, (EntityBytes, "entityBytes"), (Keys, "keys"), (Bytes, "bytes"),
               (QuotaKeys, "quotaKeys"), (QuotaBytes, "quotaBytes"), (QuotaEntityBytes, "quotaEntityBytes"))

// Data left by an extension that is no longer installed.
struct ExtensionOrphanStorage {
    int64_t EntityBytes = 0;
    std::string ExtensionId;
    int64_t Keys = 0;
    int64_t Bytes = 0;
    // Entries named after its entity database that are not regular files
    // of their own, each as "extdata/x.db (enlace simbólico)": never opened,
    // removed by the purge (the entry itself, never what a link points to).
    std::vector<std::string> UnusualEntries;

    bool operator==(const ExtensionOrphanStorage&) const = default;
};
QV_JSON_FIELDS(ExtensionOrphanStorage, (EntityBytes, "entityBytes"), (ExtensionId, "extensionId"),
               (Keys, "keys"), (Bytes, "bytes"), (UnusualEntries, "unusualEntries", OmitEmpty))

// One extension of an extension backup.
struct ExtensionRestoreItem {
    std::string Id;
    // From the backup's manifest; the id when the package was unreadable.
    std::string Name;
    std::string Version;
    // Empty when not installed.
    std::string CurrentVersion;
    // Reconciled items only.
    std::string Direction;
    int64_t Keys = 0;
    // Rejected items only: why, in Spanish.
    std::string Reason;

    bool operator==(const ExtensionRestoreItem&) const = default;
};
QV_JSON_FIELDS(ExtensionRestoreItem, (Id, "id"), (Name, "name"), (Version, "version"),
               (CurrentVersion, "currentVersion"), (Direction, "direction"), (Keys, "keys"),
               (Reason, "reason"))

struct ExtensionRestoreEntityDB {
    std::string ExtensionId;
    int64_t Bytes = 0;
    // Put in place; only after applying.
    bool Restored = false;
    std::string Reason;

    bool operator==(const ExtensionRestoreEntityDB&) const = default;
};
QV_JSON_FIELDS(ExtensionRestoreEntityDB, (ExtensionId, "extensionId"), (Bytes, "bytes"),
               (Restored, "restored"), (Reason, "reason"))

// The plan of restoring an extension backup, and after applying, the result.
struct ExtensionRestoreReport {
    std::vector<ExtensionRestoreEntityDB> EntityDatabases;
    // Installed with the very same package: data restored in place.
    std::vector<ExtensionRestoreItem> Restored;
    // Installed with another package, which the backup's replaces.
    std::vector<ExtensionRestoreItem> Reconciled;
    // Not installed: registered disabled, every permission off, review pending.
    std::vector<ExtensionRestoreItem> Created;
    std::vector<ExtensionRestoreItem> Rejected;
    // Set when Reconciled is not empty: applying needs an explicit confirmation.
    bool NeedsConfirmation = false;

    bool operator==(const ExtensionRestoreReport&) const = default;
};
QV_JSON_FIELDS(ExtensionRestoreReport, (EntityDatabases, "entityDatabases"), (Restored, "restored"),
               (Reconciled, "reconciled"), (Created, "created"), (Rejected, "rejected"),
               (NeedsConfirmation, "needsConfirmation"))

}  // namespace qv::domain

#pragma once

// Statements over the extension registry: the installed extensions, the
// permissions each one declared with the administrator's decision, and the
// tenant's global on/off switch of the extension system.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A row of `extensions`.
struct Extension {
    std::string TenantID;
    std::string ID;
    std::string Name;
    std::string Version;
    int64_t Sdk = 0;
    std::string Description;
    // JSON text.
    std::string Manifest;
    std::string PackageSha256;
    bool Enabled = false;
    int64_t InstalledAt = 0;
    int64_t UpdatedAt = 0;
    std::string InstalledByID;
    std::string InstalledByName;
    bool ReviewPending = false;
    bool operator==(const Extension&) const = default;
};

// A row of `extension_permissions`.
struct ExtensionPermission {
    std::string TenantID;
    std::string ExtensionID;
    std::string Kind;
    // Empty for the "storage" kind, and only for it.
    std::string Name;
    bool Granted = false;
    bool Pending = false;
    bool operator==(const ExtensionPermission&) const = default;
};

using CreateExtensionParams = Extension;

struct GetExtensionParams {
    std::string TenantID;
    std::string ID;
};
using DeleteExtensionParams = GetExtensionParams;

struct UpdateExtensionParams {
    std::string Name;
    std::string Version;
    int64_t Sdk = 0;
    std::string Description;
    std::string Manifest;
    std::string PackageSha256;
    int64_t UpdatedAt = 0;
    std::string TenantID;
    std::string ID;
};

struct SetExtensionEnabledParams {
    bool Enabled = false;
    int64_t UpdatedAt = 0;
    std::string TenantID;
    std::string ID;
};

struct SetExtensionReviewPendingParams {
    bool ReviewPending = false;
    std::string TenantID;
    std::string ID;
};

using InsertExtensionPermissionParams = ExtensionPermission;

struct ListExtensionPermissionsParams {
    std::string TenantID;
    std::string ExtensionID;
};

struct SetExtensionPermissionParams {
    bool Granted = false;
    std::string TenantID;
    std::string ExtensionID;
    std::string Kind;
    std::string Name;
};

struct DeleteExtensionPermissionParams {
    std::string TenantID;
    std::string ExtensionID;
    std::string Kind;
    std::string Name;
};

struct GetExtensionSwitchRow {
    bool Enabled = false;
    int64_t ChangedAt = 0;
    std::string ChangedByID;
    std::string ChangedByName;
    bool operator==(const GetExtensionSwitchRow&) const = default;
};

struct SetExtensionSwitchParams {
    std::string TenantID;
    bool Enabled = false;
    int64_t ChangedAt = 0;
    std::string ChangedByID;
    std::string ChangedByName;
};

class ExtensionsQueries {
public:
    explicit ExtensionsQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    void CreateExtension(const Context& ctx, const CreateExtensionParams& arg) const;
    Extension GetExtension(const Context& ctx, const GetExtensionParams& arg) const;
    // Ordered by name, then id, byte by byte.
    std::vector<Extension> ListExtensions(const Context& ctx, std::string_view tenantID) const;
    // Leaves the on/off state, the installation and the review flag as they were.
    int64_t UpdateExtension(const Context& ctx, const UpdateExtensionParams& arg) const;
    int64_t SetExtensionEnabled(const Context& ctx, const SetExtensionEnabledParams& arg) const;
    int64_t SetExtensionReviewPending(const Context& ctx, const SetExtensionReviewPendingParams& arg) const;
    // Its permissions, delivery cursor, sources and role assignments go with it.
    int64_t DeleteExtension(const Context& ctx, const DeleteExtensionParams& arg) const;

    void InsertExtensionPermission(const Context& ctx, const InsertExtensionPermissionParams& arg) const;
    std::vector<ExtensionPermission> ListExtensionPermissions(
        const Context& ctx, const ListExtensionPermissionsParams& arg) const;
    std::vector<ExtensionPermission> ListTenantExtensionPermissions(const Context& ctx,
                                                                    std::string_view tenantID) const;
    // Decides the permission either way, which ends its pending state.
    int64_t SetExtensionPermission(const Context& ctx, const SetExtensionPermissionParams& arg) const;
    int64_t DeleteExtensionPermission(const Context& ctx, const DeleteExtensionPermissionParams& arg) const;

    // No row while the switch was never changed, which means it is on.
    std::optional<GetExtensionSwitchRow> GetExtensionSwitch(const Context& ctx,
                                                            std::string_view tenantID) const;
    // 1 when it stored the tenant's first value or a different one; 0 when
    // the stored value already equals it (the last change stays recorded).
    int64_t SetExtensionSwitch(const Context& ctx, const SetExtensionSwitchParams& arg) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db

/*
 * Binds and runs the fixed SQL for a tenant's extensions, their permissions and the tenant's
 * switch row. Placeholders are positional, so the order of an argument list has to match the order
 * of the question marks in its statement, and the order of a SELECT's columns has to match the
 * scan that reads it. Reads turn rows into structs through those scans. Updates, deletes and the
 * switch upsert return the number of rows affected, which is how a caller learns that nothing
 * matched, while the plain inserts return nothing and report trouble by failing. The tenant id is
 * bound in every statement, so an id belonging to another tenant behaves like an absent one.
 */
#include "store/sqlite/db/extensions.hpp"

#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// ---- extensions

constexpr std::string_view kCreateExtension = R"(INSERT INTO extensions (
    tenant_id, id, name, version, sdk, description, manifest, package_sha256,
    enabled, installed_at, updated_at, installed_by_id, installed_by_name, review_pending
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// The column order is the one scanExtension reads; kListExtensions repeats it because both share
// that scan, so a new column has to go into both texts and the scan together.
constexpr std::string_view kGetExtension = R"(SELECT tenant_id, id, name, version, sdk, description, manifest,
    package_sha256, enabled, installed_at, updated_at, installed_by_id, installed_by_name, review_pending
FROM extensions
WHERE tenant_id = ? AND id = ?)";

// The id breaks ties between equal names, which keeps the order the same from call to call.
constexpr std::string_view kListExtensions =
    R"(SELECT tenant_id, id, name, version, sdk, description, manifest,
    package_sha256, enabled, installed_at, updated_at, installed_by_id, installed_by_name, review_pending
FROM extensions
WHERE tenant_id = ?
ORDER BY name, id)";

// The key is bound last here, unlike in the insert, because the WHERE clause follows the SET list.
constexpr std::string_view kUpdateExtension = R"(UPDATE extensions
SET name = ?, version = ?, sdk = ?, description = ?, manifest = ?, package_sha256 = ?, updated_at = ?
WHERE tenant_id = ? AND id = ?)";

// SQLite counts matched rows, not altered ones, so storing the value already there still returns 1
// and moves updated_at.
constexpr std::string_view kSetExtensionEnabled =
    R"(UPDATE extensions SET enabled = ?, updated_at = ? WHERE tenant_id = ? AND id = ?)";

// Does not set updated_at, so marking or clearing a review does not look like a change to the
// extension.
constexpr std::string_view kSetExtensionReviewPending =
    R"(UPDATE extensions SET review_pending = ? WHERE tenant_id = ? AND id = ?)";

// Names a single table; the dependent rows are removed by the database as a result of this delete,
// not by further statements here.
constexpr std::string_view kDeleteExtension = R"(DELETE FROM extensions WHERE tenant_id = ? AND id = ?)";

// ---- extension_permissions

constexpr std::string_view kInsertExtensionPermission =
    R"(INSERT INTO extension_permissions (tenant_id, extension_id, kind, name, granted, pending)
VALUES (?, ?, ?, ?, ?, ?))";

constexpr std::string_view kListExtensionPermissions =
    R"(SELECT tenant_id, extension_id, kind, name, granted, pending
FROM extension_permissions
WHERE tenant_id = ? AND extension_id = ?
ORDER BY kind, name)";

// Sorting by extension first keeps the rows of one extension together, so a caller can group them
// in a single pass.
constexpr std::string_view kListTenantExtensionPermissions =
    R"(SELECT tenant_id, extension_id, kind, name, granted, pending
FROM extension_permissions
WHERE tenant_id = ?
ORDER BY extension_id, kind, name)";

// Clearing pending in the text itself means no caller can decide and leave the question open. A
// refusal ends as granted 0, pending 0, which stays distinct from an undecided 0, 1.
constexpr std::string_view kSetExtensionPermission = R"(UPDATE extension_permissions
SET granted = ?, pending = FALSE
WHERE tenant_id = ? AND extension_id = ? AND kind = ? AND name = ?)";

constexpr std::string_view kDeleteExtensionPermission = R"(DELETE FROM extension_permissions
WHERE tenant_id = ? AND extension_id = ? AND kind = ? AND name = ?)";

// ---- extension_switch

constexpr std::string_view kGetExtensionSwitch =
    R"(SELECT enabled, changed_at, changed_by_id, changed_by_name FROM extension_switch WHERE tenant_id = ?)";

// Written only when the value changes, so the time and user always describe
// the last real change.
constexpr std::string_view kSetExtensionSwitch =
    R"(INSERT INTO extension_switch (tenant_id, enabled, changed_at, changed_by_id, changed_by_name)
VALUES (?, ?, ?, ?, ?)
ON CONFLICT (tenant_id) DO UPDATE SET
    enabled = excluded.enabled,
    changed_at = excluded.changed_at,
    changed_by_id = excluded.changed_by_id,
    changed_by_name = excluded.changed_by_name
WHERE extension_switch.enabled <> excluded.enabled)";

// Fills the struct by position. Neighbours of the same type, such as Name and Version, would swap
// silently if this list and the SELECT columns disagreed.
Extension scanExtension(const Row& row) {
    Extension e;
    row.Scan(e.TenantID, e.ID, e.Name, e.Version, e.Sdk, e.Description, e.Manifest, e.PackageSha256,
             e.Enabled, e.InstalledAt, e.UpdatedAt, e.InstalledByID, e.InstalledByName, e.ReviewPending);
    return e;
}

// Serves both permission lists, whose SELECTs therefore keep the same six columns in the same
// order.
ExtensionPermission scanExtensionPermission(const Row& row) {
    ExtensionPermission p;
    row.Scan(p.TenantID, p.ExtensionID, p.Kind, p.Name, p.Granted, p.Pending);
    return p;
}

}  // namespace

// ---- extensions

void ExtensionsQueries::CreateExtension(const Context& ctx, const CreateExtensionParams& arg) const {
    // Fourteen values for fourteen placeholders, in the order of the column list. A tenant and id
    // pair that already exists fails with ErrConflict instead of replacing the row.
    exec(*db_, ctx, kCreateExtension,
         {arg.TenantID, arg.ID, arg.Name, arg.Version, arg.Sdk, arg.Description, arg.Manifest,
          arg.PackageSha256, arg.Enabled, arg.InstalledAt, arg.UpdatedAt, arg.InstalledByID,
          arg.InstalledByName, arg.ReviewPending});
}

// Expects the row to exist: a missing one fails with ErrNotFound, unlike GetExtensionSwitch, which
// returns an empty optional.
Extension ExtensionsQueries::GetExtension(const Context& ctx, const GetExtensionParams& arg) const {
    return queryOne<Extension>(*db_, ctx, kGetExtension, {arg.TenantID, arg.ID}, scanExtension);
}

// A tenant without extensions gives an empty vector, not an error.
std::vector<Extension> ExtensionsQueries::ListExtensions(const Context& ctx,
                                                         std::string_view tenantID) const {
    return queryMany<Extension>(*db_, ctx, kListExtensions, {tenantID}, scanExtension);
}

// Returns 1 when the tenant and id match a row and 0 otherwise; it does not create a missing
// extension.
int64_t ExtensionsQueries::UpdateExtension(const Context& ctx, const UpdateExtensionParams& arg) const {
    return execRows(*db_, ctx, kUpdateExtension,
                    {arg.Name, arg.Version, arg.Sdk, arg.Description, arg.Manifest, arg.PackageSha256,
                     arg.UpdatedAt, arg.TenantID, arg.ID});
}

int64_t ExtensionsQueries::SetExtensionEnabled(const Context& ctx,
                                               const SetExtensionEnabledParams& arg) const {
    return execRows(*db_, ctx, kSetExtensionEnabled, {arg.Enabled, arg.UpdatedAt, arg.TenantID, arg.ID});
}

int64_t ExtensionsQueries::SetExtensionReviewPending(const Context& ctx,
                                                     const SetExtensionReviewPendingParams& arg) const {
    return execRows(*db_, ctx, kSetExtensionReviewPending, {arg.ReviewPending, arg.TenantID, arg.ID});
}

int64_t ExtensionsQueries::DeleteExtension(const Context& ctx, const DeleteExtensionParams& arg) const {
    return execRows(*db_, ctx, kDeleteExtension, {arg.TenantID, arg.ID});
}

// ---- extension_permissions

void ExtensionsQueries::InsertExtensionPermission(const Context& ctx,
                                                  const InsertExtensionPermissionParams& arg) const {
    exec(*db_, ctx, kInsertExtensionPermission,
         {arg.TenantID, arg.ExtensionID, arg.Kind, arg.Name, arg.Granted, arg.Pending});
}

std::vector<ExtensionPermission> ExtensionsQueries::ListExtensionPermissions(
    const Context& ctx, const ListExtensionPermissionsParams& arg) const {
    return queryMany<ExtensionPermission>(*db_, ctx, kListExtensionPermissions,
                                          {arg.TenantID, arg.ExtensionID}, scanExtensionPermission);
}

std::vector<ExtensionPermission> ExtensionsQueries::ListTenantExtensionPermissions(
    const Context& ctx, std::string_view tenantID) const {
    return queryMany<ExtensionPermission>(*db_, ctx, kListTenantExtensionPermissions, {tenantID},
                                          scanExtensionPermission);
}

// Changes a declared permission and returns 0 for an undeclared one, so a decision cannot add a
// permission the extension lacks.
int64_t ExtensionsQueries::SetExtensionPermission(const Context& ctx,
                                                  const SetExtensionPermissionParams& arg) const {
    return execRows(*db_, ctx, kSetExtensionPermission,
                    {arg.Granted, arg.TenantID, arg.ExtensionID, arg.Kind, arg.Name});
}

int64_t ExtensionsQueries::DeleteExtensionPermission(const Context& ctx,
                                                     const DeleteExtensionPermissionParams& arg) const {
    return execRows(*db_, ctx, kDeleteExtensionPermission,
                    {arg.TenantID, arg.ExtensionID, arg.Kind, arg.Name});
}

// ---- extension_switch

std::optional<GetExtensionSwitchRow> ExtensionsQueries::GetExtensionSwitch(const Context& ctx,
                                                                           std::string_view tenantID) const {
    // Absence is a normal answer here, so it is kept apart from a stored false.
    return queryOptional<GetExtensionSwitchRow>(
        *db_, ctx, kGetExtensionSwitch, {tenantID}, [](const Row& row) {
            GetExtensionSwitchRow s;
            row.Scan(s.Enabled, s.ChangedAt, s.ChangedByID, s.ChangedByName);
            return s;
        });
}

// One upsert does the comparison and the write, so the caller needs no read beforehand. With false
// stored at time 10, sending false at 20 fails the WHERE and returns 0, leaving 10 in place;
// sending true at 30 rewrites the row and returns 1.
int64_t ExtensionsQueries::SetExtensionSwitch(const Context& ctx, const SetExtensionSwitchParams& arg) const {
    return execRows(*db_, ctx, kSetExtensionSwitch,
                    {arg.TenantID, arg.Enabled, arg.ChangedAt, arg.ChangedByID, arg.ChangedByName});
}

}  // namespace qv::store::sqlite::db

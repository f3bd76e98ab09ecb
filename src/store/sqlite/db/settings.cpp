/*
 * Reads and writes a tenant's settings and feature flags, and each user's shortcuts, tours and
 * dashboard layout. Every method runs one of the SQL constants above it through the shared query
 * helpers, binding values and scanning columns by position, so a change to a column list must be
 * repeated in the matching argument or Scan list. Settings, flags, shortcuts and tours are upserts
 * in which the last write wins. The dashboard layout is guarded instead: its insert never
 * overwrites, its update needs the version last read, and both return a row count that tells
 * whether they took effect.
 */
#include "store/sqlite/db/settings.hpp"

#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// ---- settings

constexpr std::string_view kGetSettings = R"(SELECT tenant_id, store_name, timezone, address, phone, rfc,
    receipt_footer, min_margin_pct, default_credit_limit_cents, backup_dir, logo_version,
    show_custom_fields, show_install_from_file
FROM settings
WHERE tenant_id = ?)";

// logo_version belongs to the store logo's statements: a first save leaves
// it at its default and a later one keeps it. A null credit limit is stored
// as null (no limit), not replaced by the column default.
constexpr std::string_view kUpsertSettings =
    R"(INSERT INTO settings (tenant_id, store_name, timezone, address,
    phone, rfc, receipt_footer, min_margin_pct, default_credit_limit_cents, backup_dir, show_custom_fields,
    show_install_from_file)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT (tenant_id) DO UPDATE SET
    store_name = excluded.store_name,
    timezone = excluded.timezone,
    address = excluded.address,
    phone = excluded.phone,
    rfc = excluded.rfc,
    receipt_footer = excluded.receipt_footer,
    min_margin_pct = excluded.min_margin_pct,
    default_credit_limit_cents = excluded.default_credit_limit_cents,
    backup_dir = excluded.backup_dir,
    show_custom_fields = excluded.show_custom_fields,
    show_install_from_file = excluded.show_install_from_file)";

// ---- feature_flags

constexpr std::string_view kListFeatureFlags =
    R"(SELECT flag, enabled FROM feature_flags WHERE tenant_id = ? ORDER BY flag)";

// One row per tenant and flag. A repeated write replaces the time and user as well, even when the
// flag's value stays the same.
constexpr std::string_view kUpsertFeatureFlag =
    R"(INSERT INTO feature_flags (tenant_id, flag, enabled, updated_at, updated_by)
VALUES (?, ?, ?, ?, ?)
ON CONFLICT (tenant_id, flag) DO UPDATE SET
    enabled = excluded.enabled,
    updated_at = excluded.updated_at,
    updated_by = excluded.updated_by)";

// ---- user_shortcuts

constexpr std::string_view kDeleteUserShortcuts =
    R"(DELETE FROM user_shortcuts WHERE tenant_id = ? AND user_id = ?)";

// A user has one row per action, so ordering by action alone gives a fixed order.
constexpr std::string_view kListUserShortcuts = R"(SELECT tenant_id, user_id, action, combo
FROM user_shortcuts
WHERE tenant_id = ? AND user_id = ?
ORDER BY action)";

// The action is the key, not the combo: giving an action a new combo replaces the old one, and
// nothing in this statement compares combos between actions.
constexpr std::string_view kUpsertUserShortcut =
    R"(INSERT INTO user_shortcuts (tenant_id, user_id, action, combo)
VALUES (?, ?, ?, ?)
ON CONFLICT (tenant_id, user_id, action) DO UPDATE SET combo = excluded.combo)";

// ---- user_tours

constexpr std::string_view kDeleteUserTour =
    R"(DELETE FROM user_tours WHERE tenant_id = ? AND user_id = ? AND tour_id = ?)";

// The tour id is unique within one user, so this order has no ties.
constexpr std::string_view kListUserTours = R"(SELECT tenant_id, user_id, tour_id, status, version, updated_at
FROM user_tours
WHERE tenant_id = ? AND user_id = ?
ORDER BY tour_id)";

// The last write wins, whatever version it carries.
constexpr std::string_view kUpsertUserTour =
    R"(INSERT INTO user_tours (tenant_id, user_id, tour_id, status, version, updated_at)
VALUES (?, ?, ?, ?, ?, ?)
ON CONFLICT (tenant_id, user_id, tour_id) DO UPDATE SET
    status = excluded.status,
    version = excluded.version,
    updated_at = excluded.updated_at)";

// ---- dashboard_layouts

constexpr std::string_view kDeleteDashboardLayout =
    R"(DELETE FROM dashboard_layouts WHERE tenant_id = ? AND user_id = ?)";

// The version is read along with the layout because the update must send it back.
constexpr std::string_view kGetDashboardLayout =
    R"(SELECT layout, version FROM dashboard_layouts WHERE tenant_id = ? AND user_id = ?)";

// The first version is always 1, set here and not by the caller. If the user already has a layout
// nothing changes and 0 rows are reported, so two first saves cannot overwrite each other.
constexpr std::string_view kInsertDashboardLayout =
    R"(INSERT INTO dashboard_layouts (tenant_id, user_id, layout, version, updated_at)
VALUES (?, ?, ?, 1, ?)
ON CONFLICT (tenant_id, user_id) DO NOTHING)";

// Succeeds only if the stored version is still the one the caller read. If two callers both read
// version 3, the first update matches and stores 4; the second still asks for 3, matches nothing
// and changes 0 rows. The numbered placeholders fix the argument order: new values first, then the
// key, then the expected version.
constexpr std::string_view kUpdateDashboardLayout = R"(UPDATE dashboard_layouts
SET layout = ?1, version = version + 1, updated_at = ?2
WHERE tenant_id = ?3 AND user_id = ?4 AND version = ?5)";

}  // namespace

// ---- settings

Setting SettingsQueries::GetSettings(const Context& ctx, std::string_view tenantID) const {
    return queryOne<Setting>(*db_, ctx, kGetSettings, {tenantID}, [](const Row& row) {
        Setting i;
        // Thirteen fields in the order of the SELECT. Neighbours such as address and phone could
        // trade places without an error if only one of the two lists were changed.
        row.Scan(i.TenantID, i.StoreName, i.Timezone, i.Address, i.Phone, i.Rfc, i.ReceiptFooter,
                 i.MinMarginPct, i.DefaultCreditLimitCents, i.BackupDir, i.LogoVersion, i.ShowCustomFields,
                 i.ShowInstallFromFile);
        return i;
    });
}

void SettingsQueries::UpsertSettings(const Context& ctx, const UpsertSettingsParams& arg) const {
    // Twelve values, one fewer than the read returns: logo_version is left out, so saving settings
    // read earlier cannot put back an old logo version.
    exec(*db_, ctx, kUpsertSettings,
         {arg.TenantID, arg.StoreName, arg.Timezone, arg.Address, arg.Phone, arg.Rfc, arg.ReceiptFooter,
          arg.MinMarginPct, arg.DefaultCreditLimitCents, arg.BackupDir, arg.ShowCustomFields,
          arg.ShowInstallFromFile});
}

// ---- feature_flags

std::vector<ListFeatureFlagsRow> SettingsQueries::ListFeatureFlags(const Context& ctx,
                                                                   std::string_view tenantID) const {
    // Gives only the flags that have a stored row; a flag never written for the tenant is absent,
    // not disabled.
    return queryMany<ListFeatureFlagsRow>(*db_, ctx, kListFeatureFlags, {tenantID}, [](const Row& row) {
        ListFeatureFlagsRow i;
        row.Scan(i.Flag, i.Enabled);
        return i;
    });
}

void SettingsQueries::UpsertFeatureFlag(const Context& ctx, const UpsertFeatureFlagParams& arg) const {
    exec(*db_, ctx, kUpsertFeatureFlag, {arg.TenantID, arg.Flag, arg.Enabled, arg.UpdatedAt, arg.UpdatedBy});
}

// ---- user_shortcuts

void SettingsQueries::DeleteUserShortcuts(const Context& ctx, const DeleteUserShortcutsParams& arg) const {
    // Removes all of the user's shortcuts at once. No count is returned, so a user who had none
    // looks the same to the caller.
    exec(*db_, ctx, kDeleteUserShortcuts, {arg.TenantID, arg.UserID});
}

std::vector<UserShortcut> SettingsQueries::ListUserShortcuts(const Context& ctx,
                                                             const ListUserShortcutsParams& arg) const {
    return queryMany<UserShortcut>(*db_, ctx, kListUserShortcuts, {arg.TenantID, arg.UserID},
                                   [](const Row& row) {
                                       UserShortcut i;
                                       // Tenant and user repeat the arguments in every row, so
                                       // each UserShortcut is complete by itself.
                                       row.Scan(i.TenantID, i.UserID, i.Action, i.Combo);
                                       return i;
                                   });
}

void SettingsQueries::UpsertUserShortcut(const Context& ctx, const UpsertUserShortcutParams& arg) const {
    // Writes a single action; the user's other shortcuts stay as they are.
    exec(*db_, ctx, kUpsertUserShortcut, {arg.TenantID, arg.UserID, arg.Action, arg.Combo});
}

// ---- user_tours

void SettingsQueries::DeleteUserTour(const Context& ctx, const DeleteUserTourParams& arg) const {
    // Removes the record of one tour, so it no longer appears in ListUserTours until it is written
    // again.
    exec(*db_, ctx, kDeleteUserTour, {arg.TenantID, arg.UserID, arg.TourID});
}

std::vector<UserTour> SettingsQueries::ListUserTours(const Context& ctx,
                                                     const ListUserToursParams& arg) const {
    return queryMany<UserTour>(*db_, ctx, kListUserTours, {arg.TenantID, arg.UserID}, [](const Row& row) {
        UserTour i;
        // Status, version and time come from the same last write, since the upsert replaces the
        // three together.
        row.Scan(i.TenantID, i.UserID, i.TourID, i.Status, i.Version, i.UpdatedAt);
        return i;
    });
}

void SettingsQueries::UpsertUserTour(const Context& ctx, const UpsertUserTourParams& arg) const {
    // Versions are not compared here, unlike in the dashboard update: a lower version replaces a
    // higher one.
    exec(*db_, ctx, kUpsertUserTour,
         {arg.TenantID, arg.UserID, arg.TourID, arg.Status, arg.Version, arg.UpdatedAt});
}

// ---- dashboard_layouts

void SettingsQueries::DeleteDashboardLayout(const Context& ctx,
                                            const DeleteDashboardLayoutParams& arg) const {
    // Takes no version, so it removes the layout whatever its state. The next insert starts again
    // at version 1.
    exec(*db_, ctx, kDeleteDashboardLayout, {arg.TenantID, arg.UserID});
}

GetDashboardLayoutRow SettingsQueries::GetDashboardLayout(const Context& ctx,
                                                          const GetDashboardLayoutParams& arg) const {
    return queryOne<GetDashboardLayoutRow>(*db_, ctx, kGetDashboardLayout, {arg.TenantID, arg.UserID},
                                           [](const Row& row) {
                                               GetDashboardLayoutRow i;
                                               // Keep the version with the layout:
                                               // UpdateDashboardLayout matches on it.
                                               row.Scan(i.Layout, i.Version);
                                               return i;
                                           });
}

int64_t SettingsQueries::InsertDashboardLayout(const Context& ctx,
                                               const InsertDashboardLayoutParams& arg) const {
    // Returns 1 when the layout was stored and 0 when the user already had one. The arguments
    // carry no version because the statement sets it.
    return execRows(*db_, ctx, kInsertDashboardLayout, {arg.TenantID, arg.UserID, arg.Layout, arg.UpdatedAt});
}

int64_t SettingsQueries::UpdateDashboardLayout(const Context& ctx,
                                               const UpdateDashboardLayoutParams& arg) const {
    // Bound in the order ?1 to ?5, not in the table's column order. Returns 1 when saved; 0 means
    // either that the version has moved on or that the user has no layout, and the count does not
    // tell which.
    return execRows(*db_, ctx, kUpdateDashboardLayout,
                    {arg.Layout, arg.UpdatedAt, arg.TenantID, arg.UserID, arg.Version});
}

}  // namespace qv::store::sqlite::db

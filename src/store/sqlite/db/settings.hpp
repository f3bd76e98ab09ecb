/*
 * Gives typed access to a tenant's settings row, its feature flags and each person's preferences
 * through one query class over a shared database handle. A caller fills a parameter struct and
 * passes it with a Context; reads come back as row structs, while writes return nothing or, for
 * dashboard saves, a row count. Dashboard calls depend on one another: the version from a read
 * goes back with the next update. Members are often filled by position in a brace list, so their
 * order is part of the interface.
 */
#pragma once

// Statements over the store's settings, its feature flags and each person's
// preferences: checkout shortcuts, guided tours and the home dashboard.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A row of `settings`.
struct Setting {
    std::string TenantID;
    std::string StoreName;
    std::string Timezone;
    std::string Address;
    std::string Phone;
    std::string Rfc;
    std::string ReceiptFooter;
    int64_t MinMarginPct = 0;
    // Absent: no limit.
    NullInt64 DefaultCreditLimitCents;
    std::string BackupDir;
    // Has no counterpart in UpsertSettingsParams, so saving the settings form leaves the stored
    // value alone.
    int64_t LogoVersion = 0;
    bool ShowCustomFields = false;
    bool ShowInstallFromFile = false;
    bool operator==(const Setting&) const = default;
};

// A row of `user_shortcuts`.
struct UserShortcut {
    std::string TenantID;
    std::string UserID;
    std::string Action;
    // Empty: the person removed the shortcut.
    std::string Combo;
    bool operator==(const UserShortcut&) const = default;
};

// A row of `user_tours`.
struct UserTour {
    std::string TenantID;
    std::string UserID;
    std::string TourID;
    // The table accepts "completed" and "skipped", and refuses a word such as "seen".
    std::string Status;
    int64_t Version = 0;
    int64_t UpdatedAt = 0;
    bool operator==(const UserTour&) const = default;
};

// Replaces the stored values as a whole. A caller that changes one field must first copy the
// others from GetSettings, because an empty string or a zero here overwrites what was stored.
struct UpsertSettingsParams {
    std::string TenantID;
    std::string StoreName;
    std::string Timezone;
    std::string Address;
    std::string Phone;
    std::string Rfc;
    std::string ReceiptFooter;
    int64_t MinMarginPct = 0;
    NullInt64 DefaultCreditLimitCents;
    std::string BackupDir;
    bool ShowCustomFields = false;
    bool ShowInstallFromFile = false;
};

struct ListFeatureFlagsRow {
    std::string Flag;
    // An integer limited to 0 or 1 by the table; writing 2 fails.
    int64_t Enabled = 0;
    bool operator==(const ListFeatureFlagsRow&) const = default;
};

struct UpsertFeatureFlagParams {
    std::string TenantID;
    std::string Flag;
    int64_t Enabled = 0;
    int64_t UpdatedAt = 0;
    std::string UpdatedBy;
};

// Also serves, through the aliases below, the two listings and the dashboard read and delete, so a
// member added here reaches all of those calls.
struct DeleteUserShortcutsParams {
    std::string TenantID;
    std::string UserID;
};
using ListUserShortcutsParams = DeleteUserShortcutsParams;
using ListUserToursParams = DeleteUserShortcutsParams;
using DeleteDashboardLayoutParams = DeleteUserShortcutsParams;
using GetDashboardLayoutParams = DeleteUserShortcutsParams;

struct UpsertUserShortcutParams {
    std::string TenantID;
    std::string UserID;
    std::string Action;
    std::string Combo;
};

struct DeleteUserTourParams {
    std::string TenantID;
    std::string UserID;
    std::string TourID;
};

struct UpsertUserTourParams {
    std::string TenantID;
    std::string UserID;
    std::string TourID;
    std::string Status;
    int64_t Version = 0;
    int64_t UpdatedAt = 0;
};

struct GetDashboardLayoutRow {
    std::string Layout;
    int64_t Version = 0;
    bool operator==(const GetDashboardLayoutRow&) const = default;
};

// Carries no version: the first save of a layout is stored as version 1.
struct InsertDashboardLayoutParams {
    std::string TenantID;
    std::string UserID;
    std::string Layout;
    int64_t UpdatedAt = 0;
};

// Layout and time come before the key here, unlike in InsertDashboardLayoutParams, so a positional
// brace list cannot be carried over from one to the other.
struct UpdateDashboardLayoutParams {
    std::string Layout;
    int64_t UpdatedAt = 0;
    std::string TenantID;
    std::string UserID;
    // The version the writer read; the row changes only while it is still stored.
    int64_t Version = 0;
};

class SettingsQueries {
public:
    explicit SettingsQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    // settings
    Setting GetSettings(const Context& ctx, std::string_view tenantID) const;
    void UpsertSettings(const Context& ctx, const UpsertSettingsParams& arg) const;

    // feature_flags
    std::vector<ListFeatureFlagsRow> ListFeatureFlags(const Context& ctx, std::string_view tenantID) const;
    void UpsertFeatureFlag(const Context& ctx, const UpsertFeatureFlagParams& arg) const;

    // user_shortcuts
    void DeleteUserShortcuts(const Context& ctx, const DeleteUserShortcutsParams& arg) const;
    std::vector<UserShortcut> ListUserShortcuts(const Context& ctx, const ListUserShortcutsParams& arg) const;
    void UpsertUserShortcut(const Context& ctx, const UpsertUserShortcutParams& arg) const;

    // user_tours
    void DeleteUserTour(const Context& ctx, const DeleteUserTourParams& arg) const;
    std::vector<UserTour> ListUserTours(const Context& ctx, const ListUserToursParams& arg) const;
    // Keeps the last write even when its version is lower than the stored one.
    void UpsertUserTour(const Context& ctx, const UpsertUserTourParams& arg) const;

    // dashboard_layouts: InsertDashboardLayout (expected version 0) and
    // UpdateDashboardLayout (expected version 1 or more) form one
    // compare-and-set; 0 rows means another save came first.
    void DeleteDashboardLayout(const Context& ctx, const DeleteDashboardLayoutParams& arg) const;
    // Fails with ErrNotFound when the person has no layout, which is the case where the next save
    // goes through InsertDashboardLayout.
    GetDashboardLayoutRow GetDashboardLayout(const Context& ctx, const GetDashboardLayoutParams& arg) const;
    int64_t InsertDashboardLayout(const Context& ctx, const InsertDashboardLayoutParams& arg) const;
    // A match also raises the stored version by one, so an update expecting 3 leaves 4 and the
    // same call repeated returns 0.
    int64_t UpdateDashboardLayout(const Context& ctx, const UpdateDashboardLayoutParams& arg) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db

/*
 * Reads and writes a tenant's settings and feature flags, and each user's shortcuts, tours and
 * dashboard layout, by running prepared queries on the store each repository points to. Every
 * query carries that store's tenant, so the same user or flag id in another tenant is a separate
 * key. Database errors pass through withMapErr, or mapErr directly where a missing row is a normal
 * answer. Replacing shortcuts needs a transaction the caller has already opened, while dashboard
 * saves rely on a version number handed back and forth with the caller.
 */
#include "store/sqlite/settings.hpp"

#include <utility>

#include "store/errors.hpp"
#include "store/sqlite/accounts.hpp"
#include "store/sqlite/conn.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace {

// ErrNotFound unless the user is in the tenant (any kind).
void requireUser(const Context& ctx, Store& s, std::string_view userId) {
    // The record is discarded; the call matters only for the exception it throws when the lookup
    // fails.
    userRepo(s).Get(ctx, userId);
}

}  // namespace

// ---- settings

domain::ConfigData settingsRepo::Get(const Context& ctx) {
    db::Setting row = withMapErr([&] { return s_->q().GetSettings(ctx, s_->tenant()); });
    return domain::ConfigData{
        .Name = std::move(row.StoreName),
        .Timezone = std::move(row.Timezone),
        .Address = std::move(row.Address),
        .Phone = std::move(row.Phone),
        .Rfc = std::move(row.Rfc),
        .ReceiptFooter = std::move(row.ReceiptFooter),
        .MinMarginPct = row.MinMarginPct,
        .DefaultCreditLimitCents = row.DefaultCreditLimitCents,
        .BackupDir = std::move(row.BackupDir),
        .LogoVersion = row.LogoVersion,
        .ShowCustomFields = row.ShowCustomFields,
        .ShowInstallFromFile = row.ShowInstallFromFile,
    };
}

// Writes the whole record at once, so a caller changing one field must start from the values Get
// returned or the others are overwritten. LogoVersion is not among the values passed, so altering
// it in config has no effect here.
void settingsRepo::Save(const Context& ctx, const domain::ConfigData& config) {
    withMapErr([&] {
        s_->q().UpsertSettings(ctx, {
                                        .TenantID = s_->tenant(),
                                        .StoreName = config.Name,
                                        .Timezone = config.Timezone,
                                        .Address = config.Address,
                                        .Phone = config.Phone,
                                        .Rfc = config.Rfc,
                                        .ReceiptFooter = config.ReceiptFooter,
                                        .MinMarginPct = config.MinMarginPct,
                                        .DefaultCreditLimitCents = config.DefaultCreditLimitCents,
                                        .BackupDir = config.BackupDir,
                                        .ShowCustomFields = config.ShowCustomFields,
                                        .ShowInstallFromFile = config.ShowInstallFromFile,
                                    });
    });
}

// ---- feature flags

flags::Values flagRepo::List(const Context& ctx) {
    flags::Values out;
    for (const db::ListFeatureFlagsRow& row :
         withMapErr([&] { return s_->q().ListFeatureFlags(ctx, s_->tenant()); })) {
        // A flag without a stored row is absent from the result rather than false, which leaves
        // the caller to decide its default.
        out[row.Flag] = row.Enabled != 0;
    }
    return out;
}

void flagRepo::Set(const Context& ctx, std::string_view flag, bool enabled, std::string_view updatedBy,
                   int64_t at) {
    withMapErr([&] {
        s_->q().UpsertFeatureFlag(
            ctx, {s_->tenant(), std::string(flag), enabled ? 1 : 0, at, std::string(updatedBy)});
    });
}

// ---- shortcuts

std::map<std::string, std::string> shortcutRepo::List(const Context& ctx, std::string_view userId) {
    // The user is not looked up here, so an empty map does not tell an unknown user from one
    // without shortcuts.
    std::map<std::string, std::string> out;
    for (db::UserShortcut& row : withMapErr([&] {
             return s_->q().ListUserShortcuts(ctx, {s_->tenant(), std::string(userId)});
         })) {
        out.emplace(std::move(row.Action), std::move(row.Combo));
    }
    return out;
}

void shortcutRepo::Replace(const Context& ctx, std::string_view userId,
                           const std::map<std::string, std::string>& shortcuts) {
    // Standing alone, a failure between the delete and the last write would
    // leave the user with half a set.
    requireTx(*s_);
    requireUser(ctx, *s_, userId);
    withMapErr([&] {
        writeTx(ctx, *s_, [&](Store& tx) {
            // Deleting first is what drops actions missing from the new map: with a and b stored,
            // passing b and c leaves b and c. An empty map clears the user's set.
            tx.q().DeleteUserShortcuts(ctx, {tx.tenant(), std::string(userId)});
            for (const auto& [action, combo] : shortcuts) {
                tx.q().UpsertUserShortcut(ctx, {tx.tenant(), std::string(userId), action, combo});
            }
        });
    });
}

// ---- tours

void tourRepo::Delete(const Context& ctx, std::string_view userId, std::string_view tourId) {
    // Whether a row was actually removed is not checked or reported to the caller.
    withMapErr([&] {
        s_->q().DeleteUserTour(ctx, {s_->tenant(), std::string(userId), std::string(tourId)});
    });
}

std::vector<domain::UserTour> tourRepo::List(const Context& ctx, std::string_view userId) {
    // Without this check an unknown user would look like one who has no tours yet.
    requireUser(ctx, *s_, userId);
    std::vector<domain::UserTour> out;
    for (db::UserTour& row : withMapErr([&] {
             return s_->q().ListUserTours(ctx, {s_->tenant(), std::string(userId)});
         })) {
        out.push_back({std::move(row.TourID), std::move(row.Status), row.Version});
    }
    return out;
}

void tourRepo::Put(const Context& ctx, std::string_view userId, const domain::UserTour& tour, int64_t at) {
    requireUser(ctx, *s_, userId);
    withMapErr([&] {
        s_->q().UpsertUserTour(
            ctx, {s_->tenant(), std::string(userId), tour.TourId, tour.Status, tour.Version, at});
    });
}

// ---- dashboards

void dashboardRepo::Delete(const Context& ctx, std::string_view userId) {
    withMapErr([&] { s_->q().DeleteDashboardLayout(ctx, {s_->tenant(), std::string(userId)}); });
}

std::optional<StoredDashboard> dashboardRepo::Get(const Context& ctx, std::string_view userId) {
    requireUser(ctx, *s_, userId);
    // Caught by hand instead of through withMapErr because a user with no saved layout is an
    // ordinary result. ErrNoRows is tested on the original exception, before mapErr translates it.
    try {
        db::GetDashboardLayoutRow row = s_->q().GetDashboardLayout(ctx, {s_->tenant(), std::string(userId)});
        return StoredDashboard{std::move(row.Layout), row.Version};
    } catch (...) {
        if (base::Is(std::current_exception(), ErrNoRows)) return std::nullopt;
        std::rethrow_exception(mapErr(std::current_exception()));
    }
}

// Optimistic locking: the caller passes the version it last read, or 0 if it found no layout, and
// gets the new version for its next save. With version 3 stored, expecting 3 returns 4; a second
// writer still expecting 3 then matches no row and gets ErrConflict.
int64_t dashboardRepo::Save(const Context& ctx, std::string_view userId, std::string_view layout,
                            int64_t expectedVersion, int64_t at) {
    requireUser(ctx, *s_, userId);
    // One conditional statement each: the version test and the write cannot
    // be split by another writer.
    const int64_t rows = withMapErr([&] {
        if (expectedVersion == 0) {
            return s_->q().InsertDashboardLayout(
                ctx, {s_->tenant(), std::string(userId), std::string(layout), at});
        }
        // The expected version goes in with the key, so a layout changed or deleted meanwhile
        // yields zero rows instead of being overwritten.
        return s_->q().UpdateDashboardLayout(
            ctx, {std::string(layout), at, s_->tenant(), std::string(userId), expectedVersion});
    });
    if (rows == 0) throw base::Error(ErrConflict);
    // Computed, not read back, so the queries must store 1 on insert and the old version plus one
    // on update.
    return expectedVersion + 1;
}

}  // namespace qv::store::sqlite

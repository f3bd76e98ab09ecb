#pragma once

// The store's settings and feature flag values, and each user's preferences
// (keyboard shortcuts, guided tours, the home dashboard) over the main
// database. Operations that name a user first make sure the user exists in
// the tenant, so a missing user is ErrNotFound rather than a foreign-key failure.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/preferences.hpp"
#include "domain/settings.hpp"
#include "store/accounts_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

// Every repository here runs on `s` (its pool, or its transaction) for its
// tenant; `s` must outlive it.

class settingsRepo final : public SettingsRepo {
public:
    explicit settingsRepo(Store& s) : s_(&s) {}

    domain::ConfigData Get(const Context& ctx) override;
    void Save(const Context& ctx, const domain::ConfigData& config) override;

private:
    Store* s_;
};

class flagRepo final : public FlagRepo {
public:
    explicit flagRepo(Store& s) : s_(&s) {}

    flags::Values List(const Context& ctx) override;
    void Set(const Context& ctx, std::string_view flag, bool enabled, std::string_view updatedBy,
             int64_t at) override;

private:
    Store* s_;
};

class shortcutRepo final : public ShortcutRepo {
public:
    explicit shortcutRepo(Store& s) : s_(&s) {}

    std::map<std::string, std::string> List(const Context& ctx, std::string_view userId) override;
    void Replace(const Context& ctx, std::string_view userId,
                 const std::map<std::string, std::string>& shortcuts) override;

private:
    Store* s_;
};

class tourRepo final : public TourRepo {
public:
    explicit tourRepo(Store& s) : s_(&s) {}

    void Delete(const Context& ctx, std::string_view userId, std::string_view tourId) override;
    std::vector<domain::UserTour> List(const Context& ctx, std::string_view userId) override;
    void Put(const Context& ctx, std::string_view userId, const domain::UserTour& tour, int64_t at) override;

private:
    Store* s_;
};

class dashboardRepo final : public DashboardRepo {
public:
    explicit dashboardRepo(Store& s) : s_(&s) {}

    void Delete(const Context& ctx, std::string_view userId) override;
    std::optional<StoredDashboard> Get(const Context& ctx, std::string_view userId) override;
    // The layout is not looked at: the table refuses text that is not JSON.
    int64_t Save(const Context& ctx, std::string_view userId, std::string_view layout,
                 int64_t expectedVersion, int64_t at) override;

private:
    Store* s_;
};

}  // namespace qv::store::sqlite

#pragma once

// The accounts over the main database: the people who sign in and the
// tenant's one system user, login sessions kept by the hash of their token,
// and roles with the sections they grant and the extensions assigned to them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "domain/users.hpp"
#include "store/accounts_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

// The factory roles. "super-admin" grants every section and every extension
// without rows of its own; "cashier" starts with the checkout.
inline constexpr std::string_view kSuperAdminRoleName = "Super admin";
inline constexpr std::string_view kCashierRoleId = "cashier";
inline constexpr std::string_view kCashierRoleName = "Cajero";

// The system user's full name.
inline constexpr std::string_view kSystemUserFullName = "Sistema";

class userRepo final : public UserRepo {
public:
    // Runs on `s` (its pool, or its transaction) for its tenant; `clock`
    // stamps new users. Both must outlive the repository.
    explicit userRepo(Store& s, const base::Clock& clock = base::RealClock()) : s_(&s), clock_(clock) {}

    int64_t CountByKind(const Context& ctx, std::string_view kind) override;
    std::string Create(const Context& ctx, const NewUserRecord& user) override;
    void Delete(const Context& ctx, std::string_view id) override;
    // Fails with a plain error when the schema's kind check predates "system",
    // or when a person already holds the name "__system__".
    std::string EnsureSystem(const Context& ctx) override;
    domain::UserResult Get(const Context& ctx, std::string_view id) override;
    domain::UserResult GetByUserName(const Context& ctx, std::string_view userName) override;
    std::vector<domain::UserResult> ListLookAlikes(const Context& ctx, std::string_view userName) override;
    std::vector<domain::User> List(const Context& ctx) override;
    void Update(const Context& ctx, const domain::User& user) override;
    void UpdateHash(const Context& ctx, std::string_view id, std::string_view hash) override;
    void UpdateProfile(const Context& ctx, std::string_view id, const domain::ProfileData& profile) override;

private:
    Store* s_;
    const base::Clock& clock_;
};

// Writes the name keys of every user whose keys are missing or were made
// with another rule or other Unicode data (domain::NameKeyVersion), in every
// tenant; returns how many. Run when the database is opened: it only reads
// and writes keys, so no stored name, twins included, is ever refused.
int64_t refreshUserNameKeys(const Context& ctx, Store& s);

class sessionRepo final : public SessionRepo {
public:
    // `s` must outlive the repository.
    explicit sessionRepo(Store& s) : s_(&s) {}

    void Create(const Context& ctx, const NewSessionRecord& session) override;
    void Delete(const Context& ctx, std::string_view tokenHash) override;
    void DeleteExpired(const Context& ctx, int64_t now) override;
    void DeleteAll(const Context& ctx) override;
    NewSessionRecord Get(const Context& ctx, std::string_view tokenHash) override;
    void DeleteUserSessions(const Context& ctx, std::string_view userId,
                            std::string_view keepTokenHash) override;
    domain::User GetUser(const Context& ctx, std::string_view tokenHash, int64_t now) override;

private:
    Store* s_;
};

class roleRepo final : public RoleRepo {
public:
    // `clock` stamps creations and updates. Both must outlive the repository.
    explicit roleRepo(Store& s, const base::Clock& clock = base::RealClock()) : s_(&s), clock_(clock) {}

    void AssignExtension(const Context& ctx, std::string_view roleId, std::string_view extensionId) override;
    int64_t CountUsers(const Context& ctx, std::string_view roleId) override;
    std::string Create(const Context& ctx, std::string_view name,
                       const std::vector<std::string>& sections) override;
    void Delete(const Context& ctx, std::string_view id) override;
    void EnsureDefaults(const Context& ctx) override;
    std::vector<std::string> ExtensionRoles(const Context& ctx, std::string_view extensionId) override;
    // Sections by key, extensions by id.
    domain::Role Get(const Context& ctx, std::string_view id) override;
    std::vector<domain::Role> List(const Context& ctx) override;
    void SetExtensionRoles(const Context& ctx, std::string_view extensionId,
                           const std::vector<std::string>& roleIds) override;
    void SetExtensions(const Context& ctx, std::string_view roleId,
                       const std::vector<std::string>& extensionIds) override;
    void Update(const Context& ctx, std::string_view id, std::string_view name,
                const std::vector<std::string>& sections) override;

private:
    Store* s_;
    const base::Clock& clock_;
};

}  // namespace qv::store::sqlite

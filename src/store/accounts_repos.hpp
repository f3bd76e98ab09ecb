#pragma once

// Repositories of the people who use the system and what belongs to each of
// them: users, login sessions, roles, the store's settings, feature flag
// values, shortcuts, guided tours and dashboard layouts.
//
// Every repository is bound to its store's tenant; times are Unix
// milliseconds. Reads by key throw ErrNotFound when nothing is there; list
// reads return an empty list. Table checks that an operation does not name
// arrive as plain errors: callers validate their input first.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/preferences.hpp"
#include "domain/settings.hpp"
#include "domain/users.hpp"
#include "flags/flags.hpp"

namespace qv::store {

// A user to create.
struct NewUserRecord {
    std::string UserName;  // unique within the tenant, compared exactly
    std::string FullName;
    std::string Hash;    // password hash
    std::string Kind;    // "admin" or "cashier"
    std::string RoleId;  // must not be empty
};

// A login session to store, keyed by the hash of its token.
struct NewSessionRecord {
    std::string TokenHash;
    std::string UserId;
    int64_t CreatedAt = 0;
    int64_t ExpiresAt = 0;  // first instant at which the session no longer holds
};

// Users of kinds "admin" and "cashier". The tenant's one "system" user is
// made by EnsureSystem and is otherwise never listed, counted, changed or
// deleted here: operations by id treat it as missing.
class UserRepo {
public:
    virtual ~UserRepo() = default;

    virtual int64_t CountByKind(const Context& ctx, std::string_view kind) = 0;
    // Returns the new id. Refuses kinds other than "admin" and "cashier" and an
    // empty role id (plain errors); a taken user name throws ErrConflict. The
    // role is not looked up.
    virtual std::string Create(const Context& ctx, const NewUserRecord& user) = 0;
    // The user's sessions, shortcuts, tours and dashboard go too. ErrNotFound;
    // ErrForeignKeyViolation while sales, cash sessions, moves... refer to it.
    virtual void Delete(const Context& ctx, std::string_view id) = 0;
    // Makes the system user unless there is one; returns its id either way.
    virtual std::string EnsureSystem(const Context& ctx) = 0;
    // Any kind, with the password hash. ErrNotFound.
    virtual domain::UserResult Get(const Context& ctx, std::string_view id) = 0;
    // By exact user name. ErrNotFound.
    virtual domain::UserResult GetByUserName(const Context& ctx, std::string_view userName) = 0;
    // The users whose name may be a twin of `userName`: those with one of its
    // keys (domain::KeysOf), of any kind, by user name; found through the keys
    // stored with each name, without reading the others.
    virtual std::vector<domain::UserResult> ListLookAlikes(const Context& ctx, std::string_view userName) = 0;
    // By user name. RoleName is empty and Sections absent (not resolved): the
    // caller fills them from the role.
    virtual std::vector<domain::User> List(const Context& ctx) = 0;
    // Sets user name, full name, kind and role id (empty: no role) of user.Id.
    // ErrNotFound; ErrConflict for a taken user name.
    virtual void Update(const Context& ctx, const domain::User& user) = 0;
    // ErrNotFound.
    virtual void UpdateHash(const Context& ctx, std::string_view id, std::string_view hash) = 0;
    // Sets user name and full name. ErrNotFound; ErrConflict.
    virtual void UpdateProfile(const Context& ctx, std::string_view id,
                               const domain::ProfileData& profile) = 0;
};

class SessionRepo {
public:
    virtual ~SessionRepo() = default;

    // ErrConflict for a stored token hash; ErrForeignKeyViolation for a missing user.
    virtual void Create(const Context& ctx, const NewSessionRecord& session) = 0;
    // No error when there is no such session.
    virtual void Delete(const Context& ctx, std::string_view tokenHash) = 0;
    // Deletes the sessions whose ExpiresAt is at or before now.
    virtual void DeleteExpired(const Context& ctx, int64_t now) = 0;
    // Deletes every session: everybody is signed out.
    virtual void DeleteAll(const Context& ctx) = 0;
    // The session stored under the token hash, expired or not. ErrNotFound.
    virtual NewSessionRecord Get(const Context& ctx, std::string_view tokenHash) = 0;
    // Deletes the user's sessions but the one with keepTokenHash (empty: keeps none).
    virtual void DeleteUserSessions(const Context& ctx, std::string_view userId,
                                    std::string_view keepTokenHash) = 0;
    // The user of a session still valid at now (ExpiresAt strictly after it),
    // with RoleName empty and Sections absent; the kind is not checked. ErrNotFound.
    virtual domain::User GetUser(const Context& ctx, std::string_view tokenHash, int64_t now) = 0;
};

// Roles with their sections and extensions. The built-in "super-admin" can be
// neither renamed, deleted nor given extensions. Names are unique within the
// tenant without regard to letter case. Every operation but Delete and
// CountUsers is atomic by itself.
class RoleRepo {
public:
    virtual ~RoleRepo() = default;

    // An assignment already there stays. ErrConflict for "super-admin";
    // ErrForeignKeyViolation for a missing role or extension.
    virtual void AssignExtension(const Context& ctx, std::string_view roleId,
                                 std::string_view extensionId) = 0;
    // Users of kinds "admin" and "cashier" holding the role.
    virtual int64_t CountUsers(const Context& ctx, std::string_view roleId) = 0;
    // Returns the new id; repeated sections are stored once. ErrConflict for a taken name.
    virtual std::string Create(const Context& ctx, std::string_view name,
                               const std::vector<std::string>& sections) = 0;
    // With its sections and assignments. ErrNotFound, also for "super-admin".
    // Users holding the role are not looked at: callers check CountUsers first.
    virtual void Delete(const Context& ctx, std::string_view id) = 0;
    // Makes "super-admin", and "cashier" with "checkout" when the tenant had
    // no role at all. ErrConflict when "super-admin" cannot be made.
    virtual void EnsureDefaults(const Context& ctx) = 0;
    // Role ids by id. ErrNotFound for a missing extension.
    virtual std::vector<std::string> ExtensionRoles(const Context& ctx, std::string_view extensionId) = 0;
    // Sections and extensions are never absent; UserCount is left 0. ErrNotFound.
    virtual domain::Role Get(const Context& ctx, std::string_view id) = 0;
    // "super-admin" first, then by name without regard to case.
    virtual std::vector<domain::Role> List(const Context& ctx) = 0;
    // Replaces the extension's roles. ErrNotFound for a missing extension;
    // ErrConflict, with nothing changed, when "super-admin" is listed.
    virtual void SetExtensionRoles(const Context& ctx, std::string_view extensionId,
                                   const std::vector<std::string>& roleIds) = 0;
    // Replaces the role's extensions. ErrConflict for "super-admin";
    // ErrNotFound; ErrForeignKeyViolation, with nothing changed, for a missing extension.
    virtual void SetExtensions(const Context& ctx, std::string_view roleId,
                               const std::vector<std::string>& extensionIds) = 0;
    // Renames the role and replaces its sections. ErrNotFound, also for
    // "super-admin"; ErrConflict for a taken name.
    virtual void Update(const Context& ctx, std::string_view id, std::string_view name,
                        const std::vector<std::string>& sections) = 0;
};

class SettingsRepo {
public:
    virtual ~SettingsRepo() = default;

    // ErrNotFound while the tenant never saved settings (callers then use defaults).
    virtual domain::ConfigData Get(const Context& ctx) = 0;
    // Creates or replaces the settings; LogoVersion is ignored (StoreLogoRepo keeps it).
    virtual void Save(const Context& ctx, const domain::ConfigData& config) = 0;
};

// A user's changed keyboard shortcuts: action name -> key combination.
class ShortcutRepo {
public:
    virtual ~ShortcutRepo() = default;

    // An empty map when none; the user is not looked up.
    virtual std::map<std::string, std::string> List(const Context& ctx, std::string_view userId) = 0;
    // Replaces the whole set (empty clears it). Only inside WithTx
    // (ErrRequiresTx); ErrNotFound for a missing user, before anything changes.
    virtual void Replace(const Context& ctx, std::string_view userId,
                         const std::map<std::string, std::string>& shortcuts) = 0;
};

class TourRepo {
public:
    virtual ~TourRepo() = default;

    // No error when nothing is stored.
    virtual void Delete(const Context& ctx, std::string_view userId, std::string_view tourId) = 0;
    // By tour id. ErrNotFound for a missing user.
    virtual std::vector<domain::UserTour> List(const Context& ctx, std::string_view userId) = 0;
    // Creates or replaces the state of tour.TourId. ErrNotFound for a missing user.
    virtual void Put(const Context& ctx, std::string_view userId, const domain::UserTour& tour,
                     int64_t at) = 0;
};

// A stored dashboard layout (JSON text) and its version.
struct StoredDashboard {
    std::string Layout;
    int64_t Version = 0;
};

// Dashboard layouts, saved optimistically by version.
class DashboardRepo {
public:
    virtual ~DashboardRepo() = default;

    // No error when there is none.
    virtual void Delete(const Context& ctx, std::string_view userId) = 0;
    // Absent when the user has no layout. ErrNotFound for a missing user.
    virtual std::optional<StoredDashboard> Get(const Context& ctx, std::string_view userId) = 0;
    // Expected version 0 stores the first layout (version 1); v above 0
    // replaces a layout still at v (version v + 1). Returns the new version;
    // ErrConflict when the stored version is not the expected one (a first
    // layout already there, or no layout to replace). ErrNotFound for a missing user.
    virtual int64_t Save(const Context& ctx, std::string_view userId, std::string_view layout,
                         int64_t expectedVersion, int64_t at) = 0;
};

// Stored feature flag values; as a FlagLister it feeds flags::Load.
class FlagRepo : public flags::FlagLister {
public:
    // Every flag ever stored for the tenant; flags never set are missing.
    flags::Values List(const Context& ctx) override = 0;
    // Creates or replaces the flag's value, stamped with who and when; the key
    // is not checked against the catalogue.
    virtual void Set(const Context& ctx, std::string_view flag, bool enabled, std::string_view updatedBy,
                     int64_t at) = 0;
};

}  // namespace qv::store

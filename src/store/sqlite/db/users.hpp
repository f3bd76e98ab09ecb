/*
 * Declares the values exchanged with the account tables and the class that runs the statements. A
 * caller fills a params struct, passes it with a Context to UsersQueries and gets back a row
 * struct, a list, a number or nothing. The structs are plain values that own their strings. Calls
 * that need the same fields share one struct through an alias, so a field added for one of them
 * reaches the others. Each method runs one statement; joining several into one change is left to
 * the caller.
 */
#pragma once

// Statements over the accounts: users (people and the one system user of a
// tenant), their login sessions, and the roles with the sections and
// extensions they grant.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A row of `users`.
struct User {
    std::string ID;
    std::string TenantID;
    std::string UserName;
    std::string FullName;
    // Empty for a system user made by EnsureSystemUser.
    std::string Hash;
    int64_t CreatedAt = 0;
    // The statements tell apart 'admin' and 'cashier', the people, and 'system'. Guarded changes
    // apply only to the first two.
    std::string Kind;
    // Null means no role; CountUsersByRole does not count such a user under any role.
    NullString RoleID;
    bool operator==(const User&) const = default;
};

// A row of `roles`.
struct Role {
    std::string TenantID;
    std::string ID;
    std::string Name;
    int64_t CreatedAt = 0;
    int64_t UpdatedAt = 0;
    bool operator==(const Role&) const = default;
};

struct CountUsersByKindParams {
    std::string TenantID;
    std::string Kind;
};

struct CreateUserParams {
    std::string ID;
    std::string TenantID;
    std::string UserName;
    std::string FullName;
    std::string Hash;
    std::string Kind;
    NullString RoleID;
    int64_t CreatedAt = 0;
    // The name's keys (users.name_key, users.shape_key); null leaves them to be filled.
    NullString NameKey;
    NullString ShapeKey;
};

// Also used as GetUserParams, though the two calls differ in reach: GetUser finds the system user,
// DeleteUser refuses it.
struct DeleteUserParams {
    std::string TenantID;
    std::string ID;
};
using GetUserParams = DeleteUserParams;

// Has no hash, kind or role, because the statement sets the first two itself and leaves the role
// out.
struct EnsureSystemUserParams {
    std::string ID;
    std::string TenantID;
    std::string UserName;
    std::string FullName;
    int64_t CreatedAt = 0;
    NullString NameKey;
    NullString ShapeKey;
};

struct GetUserByUserNameParams {
    std::string TenantID;
    std::string UserName;
};

// A user is found by either key, not only by both. The fields are plain strings because a null key
// would match nobody.
struct ListUsersByNameKeysParams {
    std::string TenantID;
    std::string NameKey;
    std::string ShapeKey;
};

// A user whose name keys were made with other data, or never.
struct StaleUserNameKeyRow {
    std::string ID;
    std::string UserName;
    bool operator==(const StaleUserNameKeyRow&) const = default;
};

// The keys cannot be null here, unlike in the create and update params: this call is what fills
// missing ones.
struct SetUserNameKeysParams {
    std::string NameKey;
    std::string ShapeKey;
    std::string ID;
};

// All the fields are written, so a caller that changes one of them must fill in the others from
// the current row. A null RoleID removes the role; it does not mean "leave as is".
struct UpdateUserParams {
    std::string UserName;
    std::string FullName;
    std::string Kind;
    std::string TenantID;
    std::string ID;
    NullString RoleID;
    NullString NameKey;
    NullString ShapeKey;
};

struct UpdateUserHashParams {
    std::string Hash;
    std::string TenantID;
    std::string ID;
};

// Carries no Kind or RoleID, so an edit through it cannot change what the user may do.
struct UpdateUserProfileParams {
    std::string UserName;
    std::string FullName;
    std::string TenantID;
    std::string ID;
    NullString NameKey;
    NullString ShapeKey;
};

// GetSessionUser looks for UserID within TenantID, so a session stored under another tenant than
// its user's finds nobody.
struct CreateSessionParams {
    std::string TokenHash;
    std::string TenantID;
    std::string UserID;
    int64_t CreatedAt = 0;
    int64_t ExpiresAt = 0;
};

// Now is compared directly with the stored ExpiresAt, so both must use the same clock and unit. A
// session with ExpiresAt equal to Now is deleted.
struct DeleteExpiredSessionsParams {
    std::string TenantID;
    int64_t Now = 0;
};

struct DeleteSessionParams {
    std::string TenantID;
    std::string TokenHash;
};

struct DeleteSessionsParams {
    std::string TenantID;
};

struct GetSessionParams {
    std::string TenantID;
    std::string TokenHash;
};

// The session may already have expired; a caller that cares compares ExpiresAt itself.
struct GetSessionRow {
    std::string TokenHash;
    std::string UserID;
    int64_t CreatedAt = 0;
    int64_t ExpiresAt = 0;
    bool operator==(const GetSessionRow&) const = default;
};

struct DeleteUserSessionsExceptParams {
    std::string TenantID;
    std::string UserID;
    // The session to keep; the empty text keeps none.
    std::string TokenHash;
};

// A session counts only while its ExpiresAt is greater than Now.
struct GetSessionUserParams {
    std::string TenantID;
    std::string TokenHash;
    int64_t Now = 0;
};

// The user behind a live session, without the password-bearing Hash field that User has.
struct GetSessionUserRow {
    std::string ID;
    std::string UserName;
    std::string FullName;
    std::string Kind;
    NullString RoleID;
    bool operator==(const GetSessionUserRow&) const = default;
};

struct AddRoleExtensionParams {
    std::string TenantID;
    std::string RoleID;
    std::string ExtensionID;
};

struct AddRoleSectionParams {
    std::string TenantID;
    std::string RoleID;
    std::string Section;
};

// A null RoleID gives 0, not the number of users without a role.
struct CountUsersByRoleParams {
    std::string TenantID;
    NullString RoleID;
};

// As EnsureRoleParams, the name and times are used only if the role is not there yet.
struct CreateRoleParams {
    std::string TenantID;
    std::string ID;
    std::string Name;
    int64_t CreatedAt = 0;
    int64_t UpdatedAt = 0;
};
using EnsureRoleParams = CreateRoleParams;

// Serves both for listing the roles that have an extension and for taking it from them.
struct DeleteExtensionRolesParams {
    std::string TenantID;
    std::string ExtensionID;
};
using ListExtensionRolesParams = DeleteExtensionRolesParams;

struct DeleteRoleParams {
    std::string TenantID;
    std::string ID;
};
using GetRoleParams = DeleteRoleParams;

// Three more calls use this struct under aliases; in all of them RoleID names the role whose
// grants are read or cleared.
struct DeleteRoleExtensionsParams {
    std::string TenantID;
    std::string RoleID;
};
using DeleteRoleSectionsParams = DeleteRoleExtensionsParams;
using ListRoleExtensionsParams = DeleteRoleExtensionsParams;
using ListRoleSectionsParams = DeleteRoleExtensionsParams;

struct ListAllRoleExtensionsRow {
    std::string RoleID;
    std::string ExtensionID;
    bool operator==(const ListAllRoleExtensionsRow&) const = default;
};

struct ListAllRoleSectionsRow {
    std::string RoleID;
    std::string Section;
    bool operator==(const ListAllRoleSectionsRow&) const = default;
};

// UpdatedAt is supplied by the caller; the statement does not read a clock.
struct TouchRoleParams {
    int64_t UpdatedAt = 0;
    std::string TenantID;
    std::string ID;
};

struct UpdateRoleNameParams {
    std::string Name;
    int64_t UpdatedAt = 0;
    std::string TenantID;
    std::string ID;
};

// Statements that guard a change (the system user is never edited or
// deleted, the role "super-admin" never renamed, touched or deleted) report
// a refused change as 0 rows.
class UsersQueries {
public:
    // db must not be null, as the methods dereference it without a test.
    explicit UsersQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    // users
    int64_t CountUsersByKind(const Context& ctx, const CountUsersByKindParams& arg) const;
    void CreateUser(const Context& ctx, const CreateUserParams& arg) const;
    int64_t DeleteUser(const Context& ctx, const DeleteUserParams& arg) const;
    void EnsureSystemUser(const Context& ctx, const EnsureSystemUserParams& arg) const;
    User GetSystemUser(const Context& ctx, std::string_view tenantID) const;
    User GetUser(const Context& ctx, const GetUserParams& arg) const;
    User GetUserByUserName(const Context& ctx, const GetUserByUserNameParams& arg) const;
    std::vector<User> ListUsers(const Context& ctx, std::string_view tenantID) const;
    // Users of any kind with that name key, by user name.
    std::vector<User> ListUsersByNameKeys(const Context& ctx, const ListUsersByNameKeysParams& arg) const;
    // Users of every tenant whose name key is null or does not begin with `prefix`.
    std::vector<StaleUserNameKeyRow> ListStaleUserNameKeys(const Context& ctx, std::string_view prefix) const;
    // Has no tenant and no kind guard, so it reaches system users as well.
    int64_t SetUserNameKeys(const Context& ctx, const SetUserNameKeysParams& arg) const;
    // Gives 0 also when the new kind is neither 'admin' nor 'cashier', even if the user exists.
    int64_t UpdateUser(const Context& ctx, const UpdateUserParams& arg) const;
    int64_t UpdateUserHash(const Context& ctx, const UpdateUserHashParams& arg) const;
    int64_t UpdateUserProfile(const Context& ctx, const UpdateUserProfileParams& arg) const;

    // sessions
    void CreateSession(const Context& ctx, const CreateSessionParams& arg) const;
    void DeleteExpiredSessions(const Context& ctx, const DeleteExpiredSessionsParams& arg) const;
    void DeleteSession(const Context& ctx, const DeleteSessionParams& arg) const;
    void DeleteSessions(const Context& ctx, const DeleteSessionsParams& arg) const;
    void DeleteUserSessionsExcept(const Context& ctx, const DeleteUserSessionsExceptParams& arg) const;
    // Finds expired sessions too, whereas GetSessionUser does not.
    GetSessionRow GetSession(const Context& ctx, const GetSessionParams& arg) const;
    GetSessionUserRow GetSessionUser(const Context& ctx, const GetSessionUserParams& arg) const;

    // roles, role_sections, role_extensions
    void AddRoleExtension(const Context& ctx, const AddRoleExtensionParams& arg) const;
    void AddRoleSection(const Context& ctx, const AddRoleSectionParams& arg) const;
    int64_t CountRoles(const Context& ctx, std::string_view tenantID) const;
    int64_t CountUsersByRole(const Context& ctx, const CountUsersByRoleParams& arg) const;
    void CreateRole(const Context& ctx, const CreateRoleParams& arg) const;
    void DeleteExtensionRoles(const Context& ctx, const DeleteExtensionRolesParams& arg) const;
    int64_t DeleteRole(const Context& ctx, const DeleteRoleParams& arg) const;
    void DeleteRoleExtensions(const Context& ctx, const DeleteRoleExtensionsParams& arg) const;
    void DeleteRoleSections(const Context& ctx, const DeleteRoleSectionsParams& arg) const;
    void EnsureRole(const Context& ctx, const EnsureRoleParams& arg) const;
    Role GetRole(const Context& ctx, const GetRoleParams& arg) const;
    std::vector<ListAllRoleExtensionsRow> ListAllRoleExtensions(const Context& ctx,
                                                                std::string_view tenantID) const;
    std::vector<ListAllRoleSectionsRow> ListAllRoleSections(const Context& ctx,
                                                            std::string_view tenantID) const;
    std::vector<std::string> ListExtensionRoles(const Context& ctx,
                                                const ListExtensionRolesParams& arg) const;
    std::vector<std::string> ListRoleExtensions(const Context& ctx,
                                                const ListRoleExtensionsParams& arg) const;
    std::vector<std::string> ListRoleSections(const Context& ctx, const ListRoleSectionsParams& arg) const;
    std::vector<Role> ListRoles(const Context& ctx, std::string_view tenantID) const;
    int64_t TouchRole(const Context& ctx, const TouchRoleParams& arg) const;
    int64_t UpdateRoleName(const Context& ctx, const UpdateRoleNameParams& arg) const;

private:
    // Shared ownership keeps the handle alive as long as this object or a copy of it. The methods
    // are const because they leave this pointer alone, though many of them write to the database.
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db

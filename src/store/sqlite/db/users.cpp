/*
 * Runs the SQL behind accounts: users, login sessions, and roles with their sections and
 * extensions. Each method pairs one statement constant with the fields of its argument, bound in
 * placeholder order, and hands both to a helper: queryOne or queryMany where rows come back,
 * execRows where a row count is returned, exec otherwise. Rows become structs by position, so a
 * column list and its scan call must change together. Apart from the two statements that refresh
 * name keys, each statement is confined to one tenant. The guards on the system user and
 * "super-admin" sit in the SQL itself, not in the methods.
 */
#include "store/sqlite/db/users.hpp"

#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// ---- users

constexpr std::string_view kCountUsersByKind =
    R"(SELECT CAST(COUNT(*) AS INTEGER) FROM users WHERE tenant_id = ? AND kind = ?)";

// There is no conflict clause, unlike kEnsureSystemUser: a taken id or user name makes the insert
// fail instead of being skipped.
constexpr std::string_view kCreateUser =
    R"(INSERT INTO users (id, tenant_id, user_name, full_name, hash, kind, role_id, created_at, name_key,
                   shape_key)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// The system user is never deleted.
constexpr std::string_view kDeleteUser =
    R"(DELETE FROM users WHERE tenant_id = ? AND id = ? AND kind IN ('admin', 'cashier'))";

// Without a conflict target the clause covers every uniqueness rule: the id,
// the tenant and name, and the one system user per tenant.
constexpr std::string_view kEnsureSystemUser =
    R"(INSERT INTO users (id, tenant_id, user_name, full_name, hash, kind, created_at, name_key, shape_key)
VALUES (?, ?, ?, ?, '', 'system', ?, ?, ?)
ON CONFLICT DO NOTHING)";

// No id is needed, since a tenant has at most one system user.
constexpr std::string_view kGetSystemUser =
    R"(SELECT id, tenant_id, user_name, full_name, hash, created_at, kind, role_id
FROM users
WHERE tenant_id = ? AND kind = 'system')";

// The kind is not tested, so the system user can be read by its id too.
constexpr std::string_view kGetUser =
    R"(SELECT id, tenant_id, user_name, full_name, hash, created_at, kind, role_id
FROM users
WHERE tenant_id = ? AND id = ?)";

// Matches the stored user name itself; lookups by the derived keys go through
// kListUsersByNameKeys.
constexpr std::string_view kGetUserByUserName =
    R"(SELECT id, tenant_id, user_name, full_name, hash, created_at, kind, role_id
FROM users
WHERE tenant_id = ? AND user_name = ?)";

// Each half through its index (INDEXED BY: without statistics the planner
// would rather walk the tenant's names, every user, in the order asked for).
constexpr std::string_view kListUsersByNameKeys =
    R"(SELECT id, tenant_id, user_name, full_name, hash, created_at, kind, role_id
FROM users INDEXED BY users_name_key
WHERE tenant_id = ?1 AND name_key = ?2
UNION
SELECT id, tenant_id, user_name, full_name, hash, created_at, kind, role_id
FROM users INDEXED BY users_shape_key
WHERE tenant_id = ?1 AND shape_key = ?3
ORDER BY user_name)";

// Every tenant's: the keys follow the program's data, not a tenant's. Both
// keys are written together, under one version.
constexpr std::string_view kListStaleUserNameKeys = R"(SELECT id, user_name
FROM users
WHERE name_key IS NULL OR substr(name_key, 1, length(?1)) <> ?1
ORDER BY id)";

// Goes by id alone, to fit kListStaleUserNameKeys, whose rows come from all tenants and include
// system users. Setting both keys in one statement keeps a row from holding keys of two versions.
constexpr std::string_view kSetUserNameKeys = R"(UPDATE users SET name_key = ?, shape_key = ? WHERE id = ?)";

// The kind test leaves out the system user, whereas kListUsersByNameKeys can return it.
constexpr std::string_view kListUsers =
    R"(SELECT id, tenant_id, user_name, full_name, hash, created_at, kind, role_id
FROM users
WHERE tenant_id = ? AND kind IN ('admin', 'cashier')
ORDER BY user_name)";

// The new kind (?3) is tested too, so that nobody becomes the system user.
constexpr std::string_view kUpdateUser = R"(UPDATE users
SET user_name = ?1, full_name = ?2, kind = ?3, role_id = ?6, name_key = ?7, shape_key = ?8
WHERE tenant_id = ?4
  AND id = ?5
  AND kind IN ('admin', 'cashier')
  AND ?3 IN ('admin', 'cashier'))";

// Rows in sessions are not touched by this statement; a caller that wants old logins ended after a
// new hash also calls DeleteUserSessionsExcept.
constexpr std::string_view kUpdateUserHash =
    R"(UPDATE users SET hash = ? WHERE tenant_id = ? AND id = ? AND kind IN ('admin', 'cashier'))";

// Works like kUpdateUser but leaves kind and role_id out, so neither can change this way. The
// numbers follow the bound list, not the text: the keys are ?5 and ?6 although they are written
// before ?3 and ?4.
constexpr std::string_view kUpdateUserProfile = R"(UPDATE users
SET user_name = ?1, full_name = ?2, name_key = ?5, shape_key = ?6
WHERE tenant_id = ?3 AND id = ?4 AND kind IN ('admin', 'cashier'))";

// ---- sessions

constexpr std::string_view kCreateSession =
    R"(INSERT INTO sessions (token_hash, tenant_id, user_id, created_at, expires_at)
VALUES (?, ?, ?, ?, ?))";

// The complement of GetSessionUser's test: a session stops authenticating
// and becomes purgeable at the same millisecond.
constexpr std::string_view kDeleteExpiredSessions =
    R"(DELETE FROM sessions WHERE tenant_id = ? AND expires_at <= ?)";

// Both values must match, so a hash that belongs to another tenant's session deletes nothing.
constexpr std::string_view kDeleteSession = R"(DELETE FROM sessions WHERE tenant_id = ? AND token_hash = ?)";

// Ends the sessions of all the tenant's users, expired or not.
constexpr std::string_view kDeleteSessions = R"(DELETE FROM sessions WHERE tenant_id = ?)";

// Expiry is not tested: a session past expires_at is still returned until kDeleteExpiredSessions
// removes it. Whether a login still holds is decided by kGetSessionUser.
constexpr std::string_view kGetSession =
    R"(SELECT token_hash, user_id, created_at, expires_at
FROM sessions
WHERE tenant_id = ? AND token_hash = ?)";

// With sessions h1, h2 and h3 for the user and h2 given, h1 and h3 are deleted and h2 stays.
constexpr std::string_view kDeleteUserSessionsExcept =
    R"(DELETE FROM sessions WHERE tenant_id = ? AND user_id = ? AND token_hash <> ?)";

// With expires_at = 1000, a query at 999 finds the session and one at 1000 does not. The join also
// compares tenants, so a session cannot pick up a user of another tenant, and a session whose user
// is gone yields no row. Kind and role are read from users at each lookup, so a change to them
// shows at once without a new login.
constexpr std::string_view kGetSessionUser =
    R"(SELECT users.id, users.user_name, users.full_name, users.kind, users.role_id
FROM sessions
JOIN users ON users.id = sessions.user_id AND users.tenant_id = sessions.tenant_id
WHERE sessions.tenant_id = ? AND sessions.token_hash = ? AND sessions.expires_at > ?)";

// ---- roles, role_sections, role_extensions

// The conflict clause keeps an existing row; a missing role or extension
// still fails its foreign key.
constexpr std::string_view kAddRoleExtension =
    R"(INSERT INTO role_extensions (tenant_id, role_id, extension_id)
VALUES (?, ?, ?)
ON CONFLICT DO NOTHING)";

// A section the role already has is skipped without an error, so the same grants can be written
// again.
constexpr std::string_view kAddRoleSection = R"(INSERT INTO role_sections (tenant_id, role_id, section)
VALUES (?, ?, ?)
ON CONFLICT DO NOTHING)";

// "super-admin" is counted as well: a tenant with it and two other roles gives 3.
constexpr std::string_view kCountRoles = R"(SELECT CAST(COUNT(*) AS INTEGER) FROM roles WHERE tenant_id = ?)";

// A null role equals nothing, so it counts nobody.
constexpr std::string_view kCountUsersByRole = R"(SELECT CAST(COUNT(*) AS INTEGER)
FROM users
WHERE tenant_id = ? AND kind IN ('admin', 'cashier') AND role_id = ?)";

// A plain insert, so a clash with an existing role is an error; kEnsureRole is the form that
// tolerates one.
constexpr std::string_view kCreateRole = R"(INSERT INTO roles (tenant_id, id, name, created_at, updated_at)
VALUES (?, ?, ?, ?, ?))";

// INDEXED BY: without statistics the planner would walk the primary key of
// every role of the tenant instead.
constexpr std::string_view kDeleteExtensionRoles =
    R"(DELETE FROM role_extensions INDEXED BY role_extensions_extension
WHERE tenant_id = ? AND extension_id = ?)";

// The last test makes "super-admin" match no row, so deleting it gives 0, the same as for a role
// that does not exist.
constexpr std::string_view kDeleteRole =
    R"(DELETE FROM roles WHERE tenant_id = ? AND id = ? AND id <> 'super-admin')";

// To replace a role's extensions, run this first and kAddRoleExtension after it; in the other
// order the new rows would be deleted too.
constexpr std::string_view kDeleteRoleExtensions =
    R"(DELETE FROM role_extensions WHERE tenant_id = ? AND role_id = ?)";

// Unlike the updates and the delete on roles, this does not exempt "super-admin"; the same holds
// for kDeleteRoleExtensions.
constexpr std::string_view kDeleteRoleSections =
    R"(DELETE FROM role_sections WHERE tenant_id = ? AND role_id = ?)";

// On a clash the existing row stays whole: its name and both times are kept even when other values
// are passed.
constexpr std::string_view kEnsureRole = R"(INSERT INTO roles (tenant_id, id, name, created_at, updated_at)
VALUES (?, ?, ?, ?, ?)
ON CONFLICT DO NOTHING)";

// Columns stand in the order scanRole reads them, as in kListRoles.
constexpr std::string_view kGetRole = R"(SELECT tenant_id, id, name, created_at, updated_at
FROM roles
WHERE tenant_id = ? AND id = ?)";

// Covers the whole tenant in one query. Sorting by role_id first keeps the rows of a role
// together, so they can be grouped in one pass. A role without extensions gives no row here, so
// the full set of roles has to come from kListRoles.
constexpr std::string_view kListAllRoleExtensions = R"(SELECT role_id, extension_id
FROM role_extensions
WHERE tenant_id = ?
ORDER BY role_id, extension_id)";

// Sorted like kListAllRoleExtensions and with the same gap: a role without sections does not
// appear.
constexpr std::string_view kListAllRoleSections = R"(SELECT role_id, section
FROM role_sections
WHERE tenant_id = ?
ORDER BY role_id, section)";

// INDEXED BY: the planner would rather walk the primary key to save the sort.
constexpr std::string_view kListExtensionRoles = R"(SELECT role_id
FROM role_extensions INDEXED BY role_extensions_extension
WHERE tenant_id = ? AND extension_id = ?
ORDER BY role_id)";

// An empty result does not tell a role without extensions from a role that does not exist.
constexpr std::string_view kListRoleExtensions = R"(SELECT extension_id
FROM role_extensions
WHERE tenant_id = ? AND role_id = ?
ORDER BY extension_id)";

constexpr std::string_view kListRoleSections = R"(SELECT section
FROM role_sections
WHERE tenant_id = ? AND role_id = ?
ORDER BY section)";

// "super-admin" first (false sorts before true), then by name ignoring ASCII case.
constexpr std::string_view kListRoles = R"(SELECT tenant_id, id, name, created_at, updated_at
FROM roles
WHERE tenant_id = ?
ORDER BY id <> 'super-admin', name COLLATE NOCASE)";

// The statements on role_sections and role_extensions do not write roles.updated_at; this one
// moves it when such a change should show on the role. The time is stored as given, without a test
// that it is later than the old one.
constexpr std::string_view kTouchRole =
    R"(UPDATE roles SET updated_at = ? WHERE tenant_id = ? AND id = ? AND id <> 'super-admin')";

// Name and time change together, so a rename needs no kTouchRole after it.
constexpr std::string_view kUpdateRoleName = R"(UPDATE roles
SET name = ?, updated_at = ?
WHERE tenant_id = ? AND id = ? AND id <> 'super-admin')";

// Shared by the five queries that return whole users. Scan fills its arguments by column position,
// so these must follow the select lists: id, tenant_id, user_name, full_name, hash, created_at,
// kind, role_id. Swapping two text columns in one list would put values in the wrong fields
// without a type mismatch to reveal it.
User scanUser(const Row& row) {
    User u;
    row.Scan(u.ID, u.TenantID, u.UserName, u.FullName, u.Hash, u.CreatedAt, u.Kind, u.RoleID);
    return u;
}

// Serves kGetRole and kListRoles, under the same rule of position as scanUser.
Role scanRole(const Row& row) {
    Role r;
    row.Scan(r.TenantID, r.ID, r.Name, r.CreatedAt, r.UpdatedAt);
    return r;
}

}  // namespace

// ---- users

int64_t UsersQueries::CountUsersByKind(const Context& ctx, const CountUsersByKindParams& arg) const {
    // A count without grouping yields exactly one row, so a tenant with no such users gives 0
    // rather than a missing row.
    return queryOne<int64_t>(*db_, ctx, kCountUsersByKind, {arg.TenantID, arg.Kind}, scanOne<int64_t>);
}

void UsersQueries::CreateUser(const Context& ctx, const CreateUserParams& arg) const {
    exec(*db_, ctx, kCreateUser,
         {arg.ID, arg.TenantID, arg.UserName, arg.FullName, arg.Hash, arg.Kind, arg.RoleID, arg.CreatedAt,
          arg.NameKey, arg.ShapeKey});
}

int64_t UsersQueries::DeleteUser(const Context& ctx, const DeleteUserParams& arg) const {
    // 0 stands for an unknown id, a user of another tenant or the system user alike; the caller
    // cannot tell which.
    return execRows(*db_, ctx, kDeleteUser, {arg.TenantID, arg.ID});
}

void UsersQueries::EnsureSystemUser(const Context& ctx, const EnsureSystemUserParams& arg) const {
    // Hash and kind are fixed in the statement and so are not bound. Whether a row was inserted is
    // not reported, and an existing system user may have another id than arg.ID, so read the id
    // back with GetSystemUser.
    exec(*db_, ctx, kEnsureSystemUser,
         {arg.ID, arg.TenantID, arg.UserName, arg.FullName, arg.CreatedAt, arg.NameKey, arg.ShapeKey});
}

User UsersQueries::GetSystemUser(const Context& ctx, std::string_view tenantID) const {
    return queryOne<User>(*db_, ctx, kGetSystemUser, {tenantID}, scanUser);
}

User UsersQueries::GetUser(const Context& ctx, const GetUserParams& arg) const {
    return queryOne<User>(*db_, ctx, kGetUser, {arg.TenantID, arg.ID}, scanUser);
}

User UsersQueries::GetUserByUserName(const Context& ctx, const GetUserByUserNameParams& arg) const {
    return queryOne<User>(*db_, ctx, kGetUserByUserName, {arg.TenantID, arg.UserName}, scanUser);
}

std::vector<User> UsersQueries::ListUsers(const Context& ctx, std::string_view tenantID) const {
    return queryMany<User>(*db_, ctx, kListUsers, {tenantID}, scanUser);
}

std::vector<User> UsersQueries::ListUsersByNameKeys(const Context& ctx,
                                                    const ListUsersByNameKeysParams& arg) const {
    // Three values serve four placeholders, because ?1, the tenant, is used in both halves. UNION
    // drops equal rows, so a user who matches on both keys is returned once. Null keys match
    // neither half.
    return queryMany<User>(*db_, ctx, kListUsersByNameKeys, {arg.TenantID, arg.NameKey, arg.ShapeKey},
                           scanUser);
}

// With the prefix "2:", a key "1:anna" is listed because its first two characters differ, and
// "2:anna" is not. Null keys need their own test, as comparing null gives null, not true. An empty
// prefix leaves only the null keys. The shape key is not looked at.
std::vector<StaleUserNameKeyRow> UsersQueries::ListStaleUserNameKeys(const Context& ctx,
                                                                     std::string_view prefix) const {
    return queryMany<StaleUserNameKeyRow>(*db_, ctx, kListStaleUserNameKeys, {prefix}, [](const Row& row) {
        StaleUserNameKeyRow r;
        row.Scan(r.ID, r.UserName);
        return r;
    });
}

// The new name key must begin with the prefix given to ListStaleUserNameKeys, or the user is
// listed again next time. 0 means that no user has this id, for instance because it was deleted
// after the listing.
int64_t UsersQueries::SetUserNameKeys(const Context& ctx, const SetUserNameKeysParams& arg) const {
    return execRows(*db_, ctx, kSetUserNameKeys, {arg.NameKey, arg.ShapeKey, arg.ID});
}

int64_t UsersQueries::UpdateUser(const Context& ctx, const UpdateUserParams& arg) const {
    // The list follows the numbers ?1 to ?8, not the order of the text, so RoleID comes sixth
    // although role_id is set fourth. A null RoleID clears the role, and a null NameKey puts the
    // user back among those ListStaleUserNameKeys returns.
    return execRows(
        *db_, ctx, kUpdateUser,
        {arg.UserName, arg.FullName, arg.Kind, arg.TenantID, arg.ID, arg.RoleID, arg.NameKey, arg.ShapeKey});
}

int64_t UsersQueries::UpdateUserHash(const Context& ctx, const UpdateUserHashParams& arg) const {
    return execRows(*db_, ctx, kUpdateUserHash, {arg.Hash, arg.TenantID, arg.ID});
}

int64_t UsersQueries::UpdateUserProfile(const Context& ctx, const UpdateUserProfileParams& arg) const {
    // As in UpdateUser, null keys overwrite the stored ones, so a changed name does not keep the
    // keys of the old one.
    return execRows(*db_, ctx, kUpdateUserProfile,
                    {arg.UserName, arg.FullName, arg.TenantID, arg.ID, arg.NameKey, arg.ShapeKey});
}

// ---- sessions

void UsersQueries::CreateSession(const Context& ctx, const CreateSessionParams& arg) const {
    exec(*db_, ctx, kCreateSession, {arg.TokenHash, arg.TenantID, arg.UserID, arg.CreatedAt, arg.ExpiresAt});
}

void UsersQueries::DeleteExpiredSessions(const Context& ctx, const DeleteExpiredSessionsParams& arg) const {
    // The number of purged sessions is not reported.
    exec(*db_, ctx, kDeleteExpiredSessions, {arg.TenantID, arg.Now});
}

void UsersQueries::DeleteSession(const Context& ctx, const DeleteSessionParams& arg) const {
    exec(*db_, ctx, kDeleteSession, {arg.TenantID, arg.TokenHash});
}

void UsersQueries::DeleteSessions(const Context& ctx, const DeleteSessionsParams& arg) const {
    exec(*db_, ctx, kDeleteSessions, {arg.TenantID});
}

GetSessionRow UsersQueries::GetSession(const Context& ctx, const GetSessionParams& arg) const {
    // The tenant is not selected, since the caller has just passed it in.
    return queryOne<GetSessionRow>(*db_, ctx, kGetSession, {arg.TenantID, arg.TokenHash}, [](const Row& row) {
        GetSessionRow i;
        row.Scan(i.TokenHash, i.UserID, i.CreatedAt, i.ExpiresAt);
        return i;
    });
}

void UsersQueries::DeleteUserSessionsExcept(const Context& ctx,
                                            const DeleteUserSessionsExceptParams& arg) const {
    exec(*db_, ctx, kDeleteUserSessionsExcept, {arg.TenantID, arg.UserID, arg.TokenHash});
}

GetSessionUserRow UsersQueries::GetSessionUser(const Context& ctx, const GetSessionUserParams& arg) const {
    // Now takes the third placeholder, the one compared with expires_at.
    return queryOne<GetSessionUserRow>(*db_, ctx, kGetSessionUser, {arg.TenantID, arg.TokenHash, arg.Now},
                                       [](const Row& row) {
                                           GetSessionUserRow i;
                                           row.Scan(i.ID, i.UserName, i.FullName, i.Kind, i.RoleID);
                                           return i;
                                       });
}

// ---- roles, role_sections, role_extensions

void UsersQueries::AddRoleExtension(const Context& ctx, const AddRoleExtensionParams& arg) const {
    exec(*db_, ctx, kAddRoleExtension, {arg.TenantID, arg.RoleID, arg.ExtensionID});
}

void UsersQueries::AddRoleSection(const Context& ctx, const AddRoleSectionParams& arg) const {
    exec(*db_, ctx, kAddRoleSection, {arg.TenantID, arg.RoleID, arg.Section});
}

int64_t UsersQueries::CountRoles(const Context& ctx, std::string_view tenantID) const {
    return queryOne<int64_t>(*db_, ctx, kCountRoles, {tenantID}, scanOne<int64_t>);
}

int64_t UsersQueries::CountUsersByRole(const Context& ctx, const CountUsersByRoleParams& arg) const {
    return queryOne<int64_t>(*db_, ctx, kCountUsersByRole, {arg.TenantID, arg.RoleID}, scanOne<int64_t>);
}

void UsersQueries::CreateRole(const Context& ctx, const CreateRoleParams& arg) const {
    exec(*db_, ctx, kCreateRole, {arg.TenantID, arg.ID, arg.Name, arg.CreatedAt, arg.UpdatedAt});
}

void UsersQueries::DeleteExtensionRoles(const Context& ctx, const DeleteExtensionRolesParams& arg) const {
    // Takes the extension away from all the tenant's roles at once; the roles themselves stay.
    exec(*db_, ctx, kDeleteExtensionRoles, {arg.TenantID, arg.ExtensionID});
}

int64_t UsersQueries::DeleteRole(const Context& ctx, const DeleteRoleParams& arg) const {
    return execRows(*db_, ctx, kDeleteRole, {arg.TenantID, arg.ID});
}

void UsersQueries::DeleteRoleExtensions(const Context& ctx, const DeleteRoleExtensionsParams& arg) const {
    exec(*db_, ctx, kDeleteRoleExtensions, {arg.TenantID, arg.RoleID});
}

void UsersQueries::DeleteRoleSections(const Context& ctx, const DeleteRoleSectionsParams& arg) const {
    exec(*db_, ctx, kDeleteRoleSections, {arg.TenantID, arg.RoleID});
}

void UsersQueries::EnsureRole(const Context& ctx, const EnsureRoleParams& arg) const {
    exec(*db_, ctx, kEnsureRole, {arg.TenantID, arg.ID, arg.Name, arg.CreatedAt, arg.UpdatedAt});
}

Role UsersQueries::GetRole(const Context& ctx, const GetRoleParams& arg) const {
    return queryOne<Role>(*db_, ctx, kGetRole, {arg.TenantID, arg.ID}, scanRole);
}

std::vector<ListAllRoleExtensionsRow> UsersQueries::ListAllRoleExtensions(const Context& ctx,
                                                                          std::string_view tenantID) const {
    return queryMany<ListAllRoleExtensionsRow>(*db_, ctx, kListAllRoleExtensions, {tenantID},
                                               [](const Row& row) {
                                                   ListAllRoleExtensionsRow i;
                                                   row.Scan(i.RoleID, i.ExtensionID);
                                                   return i;
                                               });
}

std::vector<ListAllRoleSectionsRow> UsersQueries::ListAllRoleSections(const Context& ctx,
                                                                      std::string_view tenantID) const {
    return queryMany<ListAllRoleSectionsRow>(*db_, ctx, kListAllRoleSections, {tenantID}, [](const Row& row) {
        ListAllRoleSectionsRow i;
        row.Scan(i.RoleID, i.Section);
        return i;
    });
}

std::vector<std::string> UsersQueries::ListExtensionRoles(const Context& ctx,
                                                          const ListExtensionRolesParams& arg) const {
    return queryMany<std::string>(*db_, ctx, kListExtensionRoles, {arg.TenantID, arg.ExtensionID},
                                  scanOne<std::string>);
}

std::vector<std::string> UsersQueries::ListRoleExtensions(const Context& ctx,
                                                          const ListRoleExtensionsParams& arg) const {
    return queryMany<std::string>(*db_, ctx, kListRoleExtensions, {arg.TenantID, arg.RoleID},
                                  scanOne<std::string>);
}

std::vector<std::string> UsersQueries::ListRoleSections(const Context& ctx,
                                                        const ListRoleSectionsParams& arg) const {
    return queryMany<std::string>(*db_, ctx, kListRoleSections, {arg.TenantID, arg.RoleID},
                                  scanOne<std::string>);
}

std::vector<Role> UsersQueries::ListRoles(const Context& ctx, std::string_view tenantID) const {
    return queryMany<Role>(*db_, ctx, kListRoles, {tenantID}, scanRole);
}

int64_t UsersQueries::TouchRole(const Context& ctx, const TouchRoleParams& arg) const {
    // The placeholders are unnumbered and so bind in text order: the SET value comes first, then
    // the WHERE values.
    return execRows(*db_, ctx, kTouchRole, {arg.UpdatedAt, arg.TenantID, arg.ID});
}

int64_t UsersQueries::UpdateRoleName(const Context& ctx, const UpdateRoleNameParams& arg) const {
    return execRows(*db_, ctx, kUpdateRoleName, {arg.Name, arg.UpdatedAt, arg.TenantID, arg.ID});
}

}  // namespace qv::store::sqlite::db

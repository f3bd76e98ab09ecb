/*
 * Runs the user, login session and role operations for the tenant of the store they are bound to,
 * turning rows into domain values and database errors into store errors. Single statements go
 * straight through the store's query object, while operations that must stand or fall together
 * open a transaction and use the `tx` store passed to the callback. User names are written along
 * with two derived keys, which the look-alike search compares and refreshUserNameKeys rebuilds
 * when their version is out of date. The super-admin role is special throughout: it gets no
 * section or extension rows here, and reads ignore such rows if they exist.
 */
#include "store/sqlite/accounts.hpp"

#include <map>
#include <utility>

#include "base/format.hpp"
#include "domain/names.hpp"
#include "store/errors.hpp"
#include "store/sqlite/conn.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace {

// SQLite's extended result code of a failed CHECK constraint.
constexpr int kConstraintCheck = 275;

// Being an admin follows from the user's kind alone; the role plays no part, so a "cashier" user
// holding the super-admin role is still not an admin here.
bool isAdmin(std::string_view kind) {
    return kind == domain::UserKindAdmin;
}

// Carries the password hash, which toUser leaves out. A NULL role becomes an empty string.
domain::UserResult toUserResult(const db::User& row) {
    return domain::UserResult{
        .Id = row.ID,
        .UserName = row.UserName,
        .FullName = row.FullName,
        .IsAdmin = isAdmin(row.Kind),
        .Kind = row.Kind,
        .RoleId = orEmpty(row.RoleID),
        .Hash = row.Hash,
    };
}

// RoleName stays empty and Sections absent: the caller resolves them from the role.
domain::User toUser(std::string id, std::string userName, std::string fullName, std::string kind,
                    const NullString& roleId) {
    domain::User u;
    u.Id = std::move(id);
    u.UserName = std::move(userName);
    u.FullName = std::move(fullName);
    // Must come before the next line, which moves `kind` away.
    u.IsAdmin = isAdmin(kind);
    u.Kind = std::move(kind);
    u.RoleId = orEmpty(roleId);
    return u;
}

// The comparison is on the role's id, so renaming a role can neither grant nor remove this status.
bool isSuperAdmin(std::string_view roleId) {
    return roleId == domain::SuperAdminRoleId;
}

domain::Role toRole(const db::Role& row, std::vector<std::string> sections,
                    std::vector<std::string> extensions) {
    const bool superAdmin = isSuperAdmin(row.ID);
    domain::Role r;
    r.Id = row.ID;
    r.Name = row.Name;
    r.SuperAdmin = superAdmin;
    // Rows stored for the super-admin role mean nothing: it holds every
    // section and may use every extension.
    r.Sections = superAdmin ? std::vector<std::string>{} : std::move(sections);
    r.Extensions = superAdmin ? std::vector<std::string>{} : std::move(extensions);
    r.CreatedAt = row.CreatedAt;
    r.UpdatedAt = row.UpdatedAt;
    return r;
}

// Inserts one row per section, so callers run it inside their transaction to keep a partial set
// from being committed. A section given twice is harmless: the second insert leaves the first row
// in place.
void addSections(const Context& ctx, const Store& s, std::string_view roleId,
                 const std::vector<std::string>& sections) {
    for (const std::string& section : sections) {
        s.q().AddRoleSection(ctx, {s.tenant(), std::string(roleId), section});
    }
}

// One assignment; "super-admin" refuses before anything is written.
void assignExtension(const Context& ctx, const Store& s, std::string_view roleId,
                     std::string_view extensionId) {
    if (isSuperAdmin(roleId)) throw base::Error(ErrConflict);
    s.q().AddRoleExtension(ctx, {s.tenant(), std::string(roleId), std::string(extensionId)});
}

// The extension must be installed in the tenant.
void requireExtension(const Context& ctx, const Store& s, std::string_view extensionId) {
    // The row itself is dropped; the call matters because it throws when no row matches, which the
    // callers' withMapErr turns into ErrNotFound. An extension of another tenant counts as
    // missing.
    s.q().GetExtension(ctx, {s.tenant(), std::string(extensionId)});
}

}  // namespace

// ---- users

namespace {

// What users.name_key and users.shape_key hold: each key after the data it
// was made with.
struct storedKeys {
    // Made from the folded form of the name, in which letter case is gone.
    std::string Name;
    // Made from the form that keeps letter case, which can match look-alike capitals that the
    // folded form misses.
    std::string Shape;
};
// Puts the version before both keys, so a stored key equals a fresh one only if the same rule and
// data made both. With version "v2", a folded key "ana" is stored as "v2:ana" and no longer
// matches an older "v1:ana".
storedKeys keysOf(std::string_view userName) {
    const std::string version = domain::NameKeyVersion() + ":";
    domain::NameKeys keys = domain::KeysOf(userName);
    return {version + keys.Folded, version + keys.Shape};
}

}  // namespace

int64_t userRepo::CountByKind(const Context& ctx, std::string_view kind) {
    return withMapErr([&] { return s_->q().CountUsersByKind(ctx, {s_->tenant(), std::string(kind)}); });
}

std::string userRepo::Create(const Context& ctx, const NewUserRecord& user) {
    // "system" is refused here as well, which leaves EnsureSystem as the way to make that user.
    // This check and the next stand outside withMapErr, so their messages reach the caller as
    // written.
    if (!domain::UserKindValid(user.Kind)) {
        throw base::Errorf("sqlite: tipo de usuario no permitido en Create: %q", user.Kind);
    }
    if (user.RoleId.empty()) {
        throw base::Errorf("sqlite: el rol es obligatorio para el tipo de usuario %q", user.Kind);
    }
    return withMapErr([&] {
        return singleWriteTx(ctx, *s_, [&](Store& tx) {
            std::string id = newID();
            storedKeys keys = keysOf(user.UserName);
            // Name and keys go into the same insert, so a new user can be found by ListLookAlikes
            // at once, without waiting for a refresh.
            tx.q().CreateUser(ctx, {id, tx.tenant(), user.UserName, user.FullName, user.Hash, user.Kind,
                                    user.RoleId, now(clock_), std::move(keys.Name), std::move(keys.Shape)});
            return id;
        });
    });
}

// The statement reports how many rows it removed, and requireRow turns zero into ErrNotFound. The
// system user is passed over by the statement, so its id also ends as not found.
void userRepo::Delete(const Context& ctx, std::string_view id) {
    requireRow(withMapErr([&] { return s_->q().DeleteUser(ctx, {s_->tenant(), std::string(id)}); }));
}

// Inserts the system user if it is absent, then reads back whichever one exists, so repeated and
// concurrent calls return the same id. No withMapErr surrounds the method; its catch blocks map
// the errors they do not replace with a message of their own.
std::string userRepo::EnsureSystem(const Context& ctx) {
    return singleWriteTx(ctx, *s_, [&](Store& tx) {
        try {
            storedKeys keys = keysOf(domain::SystemUserName);
            tx.q().EnsureSystemUser(ctx, {newID(), tx.tenant(), std::string(domain::SystemUserName),
                                          std::string(kSystemUserFullName), now(clock_), std::move(keys.Name),
                                          std::move(keys.Shape)});
        } catch (...) {
            // Looks for the driver's error inside the caught one, because only its extended code
            // tells a refused kind apart from other constraint failures.
            const auto* err = base::As<SqliteError>(std::current_exception());
            if (err != nullptr && err->Code() == kConstraintCheck) {
                // Migrations bring the kind check up to date when the file is
                // opened; a file whose check still refuses "system" was left
                // behind by something else, and nothing here can repair it.
                throw base::Errorf(
                    "sqlite: la base tiene un esquema anterior (su tabla users no admite el tipo de usuario "
                    "system): %w",
                    std::current_exception());
            }
            std::rethrow_exception(mapErr(std::current_exception()));
        }
        try {
            // The id has to be read back: when the user already existed, the one generated for the
            // insert was never stored.
            return tx.q().GetSystemUser(ctx, tx.tenant()).ID;
        } catch (...) {
            // The insert did nothing without making a system user: a person holds the name.
            if (base::Is(std::current_exception(), ErrNoRows)) {
                throw base::Errorf("sqlite: el nombre %s ya lo usa un usuario que no es de sistema",
                                   domain::SystemUserName);
            }
            std::rethrow_exception(mapErr(std::current_exception()));
        }
    });
}

domain::UserResult userRepo::Get(const Context& ctx, std::string_view id) {
    return toUserResult(withMapErr([&] { return s_->q().GetUser(ctx, {s_->tenant(), std::string(id)}); }));
}

// Matches the exact name, letter case included: "BETO" does not find "beto". Looser matching is
// the work of ListLookAlikes.
domain::UserResult userRepo::GetByUserName(const Context& ctx, std::string_view userName) {
    return toUserResult(withMapErr([&] {
        return s_->q().GetUserByUserName(ctx, {s_->tenant(), std::string(userName)});
    }));
}

// Returns users matching on either key, among them a user who holds exactly this name. Rows whose
// keys are missing or carry another version are not found until refreshUserNameKeys has run.
std::vector<domain::UserResult> userRepo::ListLookAlikes(const Context& ctx, std::string_view userName) {
    storedKeys keys = keysOf(userName);
    const std::vector<db::User> rows = withMapErr([&] {
        return s_->q().ListUsersByNameKeys(ctx, {s_->tenant(), std::move(keys.Name), std::move(keys.Shape)});
    });
    std::vector<domain::UserResult> out;
    out.reserve(rows.size());
    for (const db::User& row : rows) out.push_back(toUserResult(row));
    return out;
}

// Lists people; the system user is not among them.
std::vector<domain::User> userRepo::List(const Context& ctx) {
    std::vector<db::User> rows = withMapErr([&] { return s_->q().ListUsers(ctx, s_->tenant()); });
    std::vector<domain::User> out;
    out.reserve(rows.size());
    for (db::User& row : rows) {
        out.push_back(toUser(std::move(row.ID), std::move(row.UserName), std::move(row.FullName),
                             std::move(row.Kind), row.RoleID));
    }
    return out;
}

// A role is not demanded here, unlike in Create: an empty one is stored as NULL. IsAdmin, RoleName
// and Sections of the input are ignored, and the password hash is not part of the statement.
void userRepo::Update(const Context& ctx, const domain::User& user) {
    if (!domain::UserKindValid(user.Kind)) {
        throw base::Errorf("sqlite: tipo de usuario no permitido en Update: %q", user.Kind);
    }
    storedKeys keys = keysOf(user.UserName);
    requireRow(withMapErr([&] {
        return s_->q().UpdateUser(
            ctx, {user.UserName, user.FullName, user.Kind, s_->tenant(), user.Id, nullIfEmpty(user.RoleId),
                  std::move(keys.Name), std::move(keys.Shape)});
    }));
}

void userRepo::UpdateHash(const Context& ctx, std::string_view id, std::string_view hash) {
    requireRow(withMapErr([&] {
        return s_->q().UpdateUserHash(ctx, {std::string(hash), s_->tenant(), std::string(id)});
    }));
}

// A rename must write fresh keys too, or the look-alike search would go on answering for the old
// name.
void userRepo::UpdateProfile(const Context& ctx, std::string_view id, const domain::ProfileData& profile) {
    storedKeys keys = keysOf(profile.UserName);
    requireRow(withMapErr([&] {
        return s_->q().UpdateUserProfile(ctx, {profile.UserName, profile.FullName, s_->tenant(),
                                               std::string(id), std::move(keys.Name), std::move(keys.Shape)});
    }));
}

int64_t refreshUserNameKeys(const Context& ctx, Store& s) {
    int64_t columns = 0;
    // Counts the column in the table's description instead of selecting from it, because a missing
    // table or column then gives 0 rather than an error.
    s.runner().QueryRow(
        ctx, "SELECT CAST(COUNT(*) AS INTEGER) FROM pragma_table_info('users') WHERE name = 'name_key'", {},
        [&](const Row& row) { columns = row.Int64(0); });
    if (columns == 0) return 0;  // a schema of its own, a test's
    const std::string version = domain::NameKeyVersion() + ":";
    // Most opens find every key current and read nothing more.
    if (withMapErr([&] { return s.q().ListStaleUserNameKeys(ctx, version); }).empty()) return 0;
    return withMapErr([&] {
        return writeTx(ctx, s, [&](Store& tx) {
            // The list is read again inside the write transaction, since another connection may
            // have renamed or refreshed users after the first look. Keys made from that earlier
            // list could overwrite newer ones.
            const std::vector<db::StaleUserNameKeyRow> stale = tx.q().ListStaleUserNameKeys(ctx, version);
            for (const db::StaleUserNameKeyRow& row : stale) {
                storedKeys keys = keysOf(row.UserName);
                tx.q().SetUserNameKeys(ctx, {std::move(keys.Name), std::move(keys.Shape), row.ID});
            }
            return static_cast<int64_t>(stale.size());
        });
    });
}

// ---- sessions

void sessionRepo::Create(const Context& ctx, const NewSessionRecord& session) {
    // A token hash already stored becomes ErrConflict, and an unknown user ErrForeignKeyViolation.
    withMapErr([&] {
        s_->q().CreateSession(
            ctx, {session.TokenHash, s_->tenant(), session.UserId, session.CreatedAt, session.ExpiresAt});
    });
}

// The row count is not checked, so deleting a session that is already gone succeeds.
void sessionRepo::Delete(const Context& ctx, std::string_view tokenHash) {
    withMapErr([&] { s_->q().DeleteSession(ctx, {s_->tenant(), std::string(tokenHash)}); });
}

// A session whose expiry equals `now` goes too, in line with GetUser, which refuses it from that
// same instant.
void sessionRepo::DeleteExpired(const Context& ctx, int64_t now) {
    withMapErr([&] { s_->q().DeleteExpiredSessions(ctx, {s_->tenant(), now}); });
}

void sessionRepo::DeleteAll(const Context& ctx) {
    withMapErr([&] { s_->q().DeleteSessions(ctx, {s_->tenant()}); });
}

// Takes no current time, unlike GetUser, so judging ExpiresAt is left to the caller.
NewSessionRecord sessionRepo::Get(const Context& ctx, std::string_view tokenHash) {
    db::GetSessionRow row = withMapErr([&] {
        return s_->q().GetSession(ctx, {s_->tenant(), std::string(tokenHash)});
    });
    return {std::move(row.TokenHash), std::move(row.UserID), row.CreatedAt, row.ExpiresAt};
}

// Keeps the one session named by `keepTokenHash`. An empty value matches no stored token, so the
// user loses every session.
void sessionRepo::DeleteUserSessions(const Context& ctx, std::string_view userId,
                                     std::string_view keepTokenHash) {
    withMapErr([&] {
        s_->q().DeleteUserSessionsExcept(ctx,
                                         {s_->tenant(), std::string(userId), std::string(keepTokenHash)});
    });
}

// An unknown token and an expired one both end as ErrNotFound. A session expiring at 5000 still
// answers at 4999 and fails at 5000.
domain::User sessionRepo::GetUser(const Context& ctx, std::string_view tokenHash, int64_t now) {
    db::GetSessionUserRow row = withMapErr([&] {
        return s_->q().GetSessionUser(ctx, {s_->tenant(), std::string(tokenHash), now});
    });
    return toUser(std::move(row.ID), std::move(row.UserName), std::move(row.FullName), std::move(row.Kind),
                  row.RoleID);
}

// ---- roles

void roleRepo::AssignExtension(const Context& ctx, std::string_view roleId, std::string_view extensionId) {
    withMapErr([&] { assignExtension(ctx, *s_, roleId, extensionId); });
}

int64_t roleRepo::CountUsers(const Context& ctx, std::string_view roleId) {
    return withMapErr([&] { return s_->q().CountUsersByRole(ctx, {s_->tenant(), std::string(roleId)}); });
}

std::string roleRepo::Create(const Context& ctx, std::string_view name,
                             const std::vector<std::string>& sections) {
    return withMapErr([&] {
        return writeTx(ctx, *s_, [&](Store& tx) {
            std::string id = newID();
            // The clock is read once, so a new role starts with equal creation and update times.
            const int64_t at = now(clock_);
            tx.q().CreateRole(ctx, {tx.tenant(), id, std::string(name), at, at});
            addSections(ctx, tx, id, sections);
            return id;
        });
    });
}

void roleRepo::Delete(const Context& ctx, std::string_view id) {
    requireRow(withMapErr([&] { return s_->q().DeleteRole(ctx, {s_->tenant(), std::string(id)}); }));
}

// Restores the super-admin role whenever it is missing, but adds the cashier role only to a tenant
// that had no roles at all. It can be run repeatedly without changing the rows it made.
void roleRepo::EnsureDefaults(const Context& ctx) {
    withMapErr([&] {
        writeTx(ctx, *s_, [&](Store& tx) {
            // Must be counted before the insert below; afterwards there would be at least one role
            // and the cashier role would never be made.
            const int64_t before = tx.q().CountRoles(ctx, tx.tenant());
            const int64_t at = now(clock_);
            tx.q().EnsureRole(ctx, {tx.tenant(), std::string(domain::SuperAdminRoleId),
                                    std::string(kSuperAdminRoleName), at, at});
            try {
                tx.q().GetRole(ctx, {tx.tenant(), std::string(domain::SuperAdminRoleId)});
            } catch (...) {
                // The insert did nothing without the row: another role holds its name.
                if (base::Is(std::current_exception(), ErrNoRows)) throw base::Error(ErrConflict);
                throw;
            }
            // A tenant that already has roles chose them: a deleted cashier role stays deleted.
            if (before > 0) return;
            tx.q().EnsureRole(
                ctx, {tx.tenant(), std::string(kCashierRoleId), std::string(kCashierRoleName), at, at});
            tx.q().AddRoleSection(
                ctx, {tx.tenant(), std::string(kCashierRoleId), std::string(domain::SectionCheckout)});
        });
    });
}

// The check and the list share one read transaction, so an empty result means an installed
// extension without roles, not one removed in between.
std::vector<std::string> roleRepo::ExtensionRoles(const Context& ctx, std::string_view extensionId) {
    return withMapErr([&] {
        return readTx(ctx, *s_, [&](Store& tx) {
            requireExtension(ctx, tx, extensionId);
            return tx.q().ListExtensionRoles(ctx, {tx.tenant(), std::string(extensionId)});
        });
    });
}

domain::Role roleRepo::Get(const Context& ctx, std::string_view id) {
    return withMapErr([&] {
        return readTx(ctx, *s_, [&](Store& tx) {
            db::Role row = tx.q().GetRole(ctx, {tx.tenant(), std::string(id)});
            return toRole(row, tx.q().ListRoleSections(ctx, {tx.tenant(), row.ID}),
                          tx.q().ListRoleExtensions(ctx, {tx.tenant(), row.ID}));
        });
    });
}

// Reads roles, sections and extensions with three queries and groups the latter two by role id, so
// the number of queries does not grow with the roles.
std::vector<domain::Role> roleRepo::List(const Context& ctx) {
    return withMapErr([&] {
        return readTx(ctx, *s_, [&](Store& tx) {
            std::vector<db::Role> rows = tx.q().ListRoles(ctx, tx.tenant());
            std::map<std::string, std::vector<std::string>> sections;
            for (auto& r : tx.q().ListAllRoleSections(ctx, tx.tenant())) {
                sections[r.RoleID].push_back(std::move(r.Section));
            }
            std::map<std::string, std::vector<std::string>> extensions;
            for (auto& r : tx.q().ListAllRoleExtensions(ctx, tx.tenant())) {
                extensions[r.RoleID].push_back(std::move(r.ExtensionID));
            }
            std::vector<domain::Role> out;
            out.reserve(rows.size());
            for (const db::Role& row : rows) {
                // Indexing the map creates an empty list for a role without rows. Moving out of it
                // is fine because a role id comes up once per tenant.
                out.push_back(toRole(row, std::move(sections[row.ID]), std::move(extensions[row.ID])));
            }
            return out;
        });
    });
}

void roleRepo::SetExtensionRoles(const Context& ctx, std::string_view extensionId,
                                 const std::vector<std::string>& roleIds) {
    withMapErr([&] {
        writeTx(ctx, *s_, [&](Store& tx) {
            requireExtension(ctx, tx, extensionId);
            // Clears the old assignments first, so the list replaces them. If a later role is
            // unknown or is the super-admin role, the exception rolls this delete back as well.
            tx.q().DeleteExtensionRoles(ctx, {tx.tenant(), std::string(extensionId)});
            for (const std::string& roleId : roleIds) assignExtension(ctx, tx, roleId, extensionId);
        });
    });
}

void roleRepo::SetExtensions(const Context& ctx, std::string_view roleId,
                             const std::vector<std::string>& extensionIds) {
    // Checked up front because with an empty list assignExtension, which holds the same check,
    // would never be called.
    if (isSuperAdmin(roleId)) throw base::Error(ErrConflict);
    withMapErr([&] {
        writeTx(ctx, *s_, [&](Store& tx) {
            // Proves that the role exists. Without it, an empty list for an unknown role would
            // delete nothing and report success.
            tx.q().GetRole(ctx, {tx.tenant(), std::string(roleId)});
            tx.q().DeleteRoleExtensions(ctx, {tx.tenant(), std::string(roleId)});
            for (const std::string& extensionId : extensionIds) assignExtension(ctx, tx, roleId, extensionId);
        });
    });
}

void roleRepo::Update(const Context& ctx, std::string_view id, std::string_view name,
                      const std::vector<std::string>& sections) {
    withMapErr([&] {
        writeTx(ctx, *s_, [&](Store& tx) {
            // Comes first so that an unknown id, or the super-admin role, which the statement does
            // not rename, fails before any section is touched.
            requireRow(
                tx.q().UpdateRoleName(ctx, {std::string(name), now(clock_), tx.tenant(), std::string(id)}));
            tx.q().DeleteRoleSections(ctx, {tx.tenant(), std::string(id)});
            addSections(ctx, tx, id, sections);
        });
    });
}

}  // namespace qv::store::sqlite

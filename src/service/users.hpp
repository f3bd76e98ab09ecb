#pragma once

// User accounts. A user's kind follows its role: the role "super-admin"
// makes an "admin" (a Super admin), any other role a "cashier". Routes that
// reach these operations are open to holders of the "users" section, so the
// rules that protect Super admins, and the last of them, are enforced here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/users.hpp"
#include "service/module.hpp"
#include "store/repos.hpp"

namespace qv::service {

extern const domain::Error ErrMissingPassword;
extern const domain::Error ErrRoleNotFoundInput;
extern const domain::Error ErrRoleRequired;
extern const domain::Error ErrMissingUserName;
extern const domain::Error ErrMissingFullName;
extern const domain::Error ErrSuperAdminRequired;
extern const domain::Error ErrLastAdmin;
extern const domain::Error ErrUserNameNotFound;
extern const domain::Error ErrNameNotFound;
extern const domain::Error ErrUserNotFound;
extern const domain::Error ErrSelfDelete;
extern const domain::Error ErrOwnRole;
extern const domain::Error ErrRoleBeyondOwnSections;
extern const domain::Error ErrUserHasSales;

// "user-already-exist" for a taken user name.
domain::Error userAlreadyExists(std::string_view userName);

// A bcrypt hash of the password. Throws missing-password, password-too-long.
std::string hashPassword(std::string_view password);

// The role of that id, or without an id the default one ("super-admin" for
// an administrator, else "cashier"); makes the factory roles first. Runs in
// the caller's transaction.
domain::Role resolveRole(const Context& ctx, store::RoleRepo& roles, std::string_view roleId, bool isAdmin);

// Creates a user holding `role`; returns the new id. The user name is
// trimmed and must be free (requireFreeUserName). Runs in the caller's
// transaction.
std::string createUser(const Context& ctx, store::Store& st, const domain::Role& role,
                       std::string_view userName, std::string_view fullName, std::string_view password);

// Throws user-already-exist when a user other than `ownId` has the name
// `userName` (in NFC), "El usuario <name> ya existe.", or a twin of it
// (domain::AreTwins), "Ya existe un usuario que se confunde con este:
// «<the twin>».".
void requireFreeUserName(const Context& ctx, store::Store& st, std::string_view userName,
                         std::string_view ownId);

// The account that signs in as `userName` (of any kind): the one of exactly
// that name, else the one whose stored name is the same in NFC (stored before
// names were kept so), found through the stored name keys; none when there
// is none, or when several are.
std::optional<domain::UserResult> findByUserName(const Context& ctx, store::Store& st,
                                                 std::string_view userName);

// Throws last-admin when `target` is the only Super admin.
void requireOtherAdmin(const Context& ctx, store::Store& st, const domain::UserResult& target);

// The stored user `id` of kind "admin" or "cashier"; else user-not-found.
domain::UserResult getAccount(const Context& ctx, store::Store& st, std::string_view id);

// Throws the checks shared by every change of names that need no stored
// account, with the codes of a change: missing names, a reserved user name.
void checkNewNames(std::string_view userName, std::string_view fullName);

// The names an account keeps, in NFC. Throws invalid-name when one that
// differs from `stored`'s (none for a new account) breaks the rule.
struct accountNames {
    std::string UserName;
    std::string FullName;
};
accountNames keepAccountNames(std::string_view userName, std::string_view fullName,
                              const domain::UserResult* stored);

// Throws role-beyond-own-sections when `acting` is not an administrator and
// lacks a section of `role`: nobody hands out more than they hold.
void requireGrantable(const domain::User* acting, const domain::Role& role);

class UsersModule final {
public:
    explicit UsersModule(const Deps& deps) : st_(*deps.st) {}

    // `acting` may be null: then no Super-admin rule applies (but Delete needs one).
    void Create(const domain::User* acting, const domain::NewUser& user);
    // Every user but the acting one and the system user, by user name, with role names.
    std::vector<domain::User> GetAll(const domain::User* acting);
    void Update(const domain::User* acting, const domain::User& user);
    void Delete(const domain::User* acting, std::string_view id);

private:
    store::Store& st_;
};

}  // namespace qv::service

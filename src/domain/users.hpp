#pragma once

// Users, roles and the sections they grant. The section catalogue is the one
// source of section keys: roles name only these keys, keep them in catalogue
// order, and the API guards its routes with them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "domain/errors.hpp"

namespace qv::domain {

// Values of `UserKind`.
inline constexpr std::string_view UserKindAdmin = "admin";
inline constexpr std::string_view UserKindCashier = "cashier";
// The built-in user through which extensions act; never accepted as input.
inline constexpr std::string_view UserKindSystem = "system";

// The built-in system user's name.
inline constexpr std::string_view SystemUserName = "__system__";
// The built-in super-administrator role's id.
inline constexpr std::string_view SuperAdminRoleId = "super-admin";

// "admin" and "cashier"; "system" is not valid as input.
bool UserKindValid(std::string_view kind);

// Whether `name`, trimmed, is the system user's name under case folding.
bool IsReservedUserName(std::string_view name);

// A user name that is created or changed and IsReservedUserName.
extern const Error ErrReservedUserName;

// Values of `SectionArea`.
inline constexpr std::string_view SectionAreaAdmin = "admin";
inline constexpr std::string_view SectionAreaCheckout = "checkout";

// Section keys, in catalogue order.
inline constexpr std::string_view SectionDashboard = "dashboard";
inline constexpr std::string_view SectionHistory = "history";
inline constexpr std::string_view SectionCashSessions = "cash-sessions";
inline constexpr std::string_view SectionCustomers = "customers";
inline constexpr std::string_view SectionProducts = "products";
inline constexpr std::string_view SectionKits = "kits";
inline constexpr std::string_view SectionLots = "lots";
inline constexpr std::string_view SectionProviders = "providers";
inline constexpr std::string_view SectionPrinters = "printers";
inline constexpr std::string_view SectionBackups = "backups";
inline constexpr std::string_view SectionExtensions = "extensions";
inline constexpr std::string_view SectionUsers = "users";
inline constexpr std::string_view SectionSettings = "settings";
inline constexpr std::string_view SectionCheckout = "checkout";

struct Section {
    std::string Key;
    std::string Title;
    std::string Area;
    // Feature flag the section belongs to; empty when none.
    std::string Flag;

    bool operator==(const Section&) const = default;
};
QV_JSON_FIELDS(Section, (Key, "key"), (Title, "title"), (Area, "area"), (Flag, "flag"))

// The 14 sections in canonical order.
const std::vector<Section>& SectionCatalog();
// Whether `key` names a section of the catalogue.
bool IsSectionKey(std::string_view key);

// The acting user; also the body of a user update.
struct User {
    std::string Id;
    std::string UserName;
    std::string FullName;
    bool IsAdmin = false;
    std::string Kind;
    std::string RoleId;
    std::string RoleName;
    // The section keys the user holds; absent when not resolved from a role.
    // Absent and empty differ: absent falls back on the kind, empty grants nothing.
    std::optional<std::vector<std::string>> Sections;

    bool Has(std::string_view key) const;
    // True when Has is true for one of `keys`; false for none.
    bool HasAny(const std::vector<std::string_view>& keys) const;
    // Holds at least one section of the administration panel.
    bool InPanel() const;
};
QV_JSON_FIELDS(User, (Id, "id"), (UserName, "userName"), (FullName, "fullName"), (IsAdmin, "isAdmin"),
               (Kind, "kind"), (RoleId, "roleId"), (RoleName, "roleName"))

// The same questions for a user that may be missing: no user holds nothing.
bool Has(const User* user, std::string_view key);
bool HasAny(const User* user, const std::vector<std::string_view>& keys);
bool InPanel(const User* user);

// A user as read for signing in; carries the stored hash, never sent out.
struct UserResult {
    std::string Id;
    std::string UserName;
    std::string FullName;
    bool IsAdmin = false;
    std::string Kind;
    std::string RoleId;
    std::string Hash;
};
QV_JSON_FIELDS(UserResult, (Id, "id"), (UserName, "userName"), (FullName, "fullName"), (IsAdmin, "isAdmin"),
               (Kind, "kind"), (RoleId, "roleId"), (Hash, "hash"))

struct NewUser {
    std::string UserName;
    std::string FullName;
    bool IsAdmin = false;
    std::string RoleId;
    std::string Password;
};
QV_JSON_FIELDS(NewUser, (UserName, "userName"), (FullName, "fullName"), (IsAdmin, "isAdmin"),
               (RoleId, "roleId", OmitEmpty), (Password, "password"))

// Sign-in request.
struct Credentials {
    std::string UserName;
    std::string Password;
};
QV_JSON_FIELDS(Credentials, (UserName, "user_name"), (Password, "password"))

// Answer of a sign-in or of the first-administrator setup.
struct Session {
    std::string Token;
    int64_t ExpiresAt = 0;
    domain::User User;
};
QV_JSON_FIELDS(Session, (Token, "token"), (ExpiresAt, "expiresAt"), (User, "user"))

// A role named from elsewhere.
struct RoleRef {
    std::string Id;
    std::string Name;
    bool SuperAdmin = false;

    bool operator==(const RoleRef&) const = default;
};
QV_JSON_FIELDS(RoleRef, (Id, "id"), (Name, "name"), (SuperAdmin, "superAdmin"))

// The signed-in user's own profile.
struct Profile {
    domain::User User;
    // Null when the user has no role or it no longer exists.
    std::optional<RoleRef> Role;
    // Empty when there is no role.
    std::vector<std::string> Sections;

    bool Has(std::string_view key) const { return User.Has(key); }
    bool HasAny(const std::vector<std::string_view>& keys) const { return User.HasAny(keys); }
    bool InPanel() const { return User.InPanel(); }
};
QV_JSON_FIELDS(Profile, (User, Lifted), (Role, "role"), (Sections, "sections"))

struct ProfileData {
    std::string UserName;
    std::string FullName;
};
QV_JSON_FIELDS(ProfileData, (UserName, "userName"), (FullName, "fullName"))

struct PasswordProfileData {
    std::string CurrentPassword;
    std::string NewPassword;
};
QV_JSON_FIELDS(PasswordProfileData, (CurrentPassword, "currentPass"), (NewPassword, "newPass"))

// First-run setup request.
struct FirstAdmin {
    // Setup answers by question id; a true answer switches on its flags.
    std::map<std::string, bool> Answers;
    std::string UserName;
    std::string FullName;
    std::string Password;
};
QV_JSON_FIELDS(FirstAdmin, (Answers, "answers", OmitEmpty), (UserName, "userName"), (FullName, "fullName"),
               (Password, "password"))

struct Role {
    std::string Id;
    std::string Name;
    bool SuperAdmin = false;
    // Granted keys in catalogue order.
    std::optional<std::vector<std::string>> Sections;
    // Ids of the extensions assigned to the role.
    std::optional<std::vector<std::string>> Extensions;
    int64_t UserCount = 0;
    int64_t CreatedAt = 0;
    int64_t UpdatedAt = 0;

    // Every catalogue key for a super-administrator role, else a copy of Sections.
    std::vector<std::string> EffectiveSections() const;
};
QV_JSON_FIELDS(Role, (Id, "id"), (Name, "name"), (SuperAdmin, "superAdmin"), (Sections, "sections"),
               (Extensions, "extensions"), (UserCount, "userCount"), (CreatedAt, "createdAt"),
               (UpdatedAt, "updatedAt"))

// Request to create or change a role.
struct RoleInput {
    std::string Name;
    std::optional<std::vector<std::string>> Sections;
};
QV_JSON_FIELDS(RoleInput, (Name, "name"), (Sections, "sections"))

}  // namespace qv::domain

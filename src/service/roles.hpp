#pragma once

// Roles: each names the sections of the front end its holders may open and
// the extensions they may use. The factory role "super-admin" grants
// everything and can be neither changed nor deleted; "cashier" starts with
// "checkout" and is an ordinary role afterwards. Role names are unique under
// Unicode simple case folding; sections are kept in the catalogue's order.
//
// Also here: the guard the extension action host runs before an extension
// reads costs, reports, exports, cash or ledger data.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "domain/errors.hpp"
#include "domain/extension_registry.hpp"
#include "domain/names.hpp"
#include "domain/users.hpp"
#include "service/module.hpp"

namespace qv::store {
class RoleRepo;
}  // namespace qv::store

namespace qv::service {

extern const domain::Error ErrMissingRoleName;
extern const domain::Error ErrRoleNameTooLong;
extern const domain::Error ErrRoleEmpty;
extern const domain::Error ErrRoleNameTaken;
extern const domain::Error ErrRoleInUse;
extern const domain::Error ErrInsufficientRole;

inline constexpr size_t MaxRoleNameChars = 60;

// The name trimmed (1 to 60 characters, in NFC) and the section keys, each a
// key of the catalogue, repeats dropped, in canonical order. Throws
// missing-role-name, role-name-too-long, role-empty or unknown-section. A
// name that arrives as `stored` has it is kept as it is, unjudged.
std::pair<std::string, std::vector<std::string>> normalizeRoleInput(std::string_view name,
                                                                    const std::vector<std::string>& keys,
                                                                    domain::Stored stored = std::nullopt);

// Stable sort into catalogue order; keys outside the catalogue (only stored
// roles can hold one) come first, in their previous order.
void orderRoleSections(std::vector<std::string>& keys);

// Throws role-name-taken when a role other than `skipId` has the same name
// under case folding, or a twin of it (domain::NameClash). Repository
// failures pass on unchanged.
void requireUniqueRoleName(const Context& ctx, store::RoleRepo& roles, std::string_view skipId,
                           std::string_view name);

// The extensions a user may use: an administrator every one; a user without a
// role, or whose role is gone, none; else the role's extensions.
struct extensionAssignment {
    bool all = false;
    // Sorted, without repeats.
    std::vector<std::string> ids;

    bool contains(std::string_view extensionId) const;
};

// Reads the role through `st`; a read failure passes on.
extensionAssignment assignedExtensions(const Context& ctx, store::Store& st, const domain::User& user);

// Whether `user` may use the extension, as assignedExtensions decides.
bool extensionAssigned(const Context& ctx, store::Store& st, const domain::User& user,
                       std::string_view extensionId);

extern const domain::Error ErrExtensionNotAssigned;

// Throws extension-not-assigned when `user` may not use the extension, or
// internal-error when the role cannot be read.
void requireAssigned(const Context& ctx, store::Store& st, std::string_view extensionId,
                     const domain::User& user);

// The role guard of one extension action. `caller` is the person using a
// view of the extension, or null for an event delivery or a hook. Returns
// whether the action runs as a background read (no person behind it, allowed
// by a granted "background" permission). Throws insufficient-role,
// caller-required with the message of the action's group, or internal-error
// when the caller's role cannot be read. Actions outside the guarded groups pass.
bool roleGuard(const Context& ctx, store::Store& st, const domain::User* caller,
               const domain::Extension& extension, std::string_view action);

class RolesModule final {
public:
    explicit RolesModule(const Deps& deps) : st_(*deps.st) {}

    // The section catalogue, a copy in its order.
    std::vector<domain::Section> Sections() const;
    // Makes the factory roles when the store has none; "super-admin" first,
    // with its user counts and sections in canonical order.
    std::vector<domain::Role> List();
    // Returns the new role's id.
    std::string Create(const domain::RoleInput& input);
    void Update(std::string_view id, const domain::RoleInput& input);
    // Refused while a user holds the role.
    void Delete(std::string_view id);
    // Replaces the role's extensions.
    void SetExtensions(std::string_view roleId, const std::vector<std::string>& extensionIds);
    // Ids of the roles the extension is assigned to, ascending.
    std::vector<std::string> ExtensionRoles(std::string_view extensionId) {
        return ExtensionRoles(Context{}, st_, extensionId);
    }
    std::vector<std::string> ExtensionRoles(const Context& ctx, store::Store& st,
                                            std::string_view extensionId);
    // Replaces the roles the extension is assigned to.
    void SetExtensionRoles(std::string_view extensionId, const std::vector<std::string>& roleIds) {
        SetExtensionRoles(Context{}, st_, extensionId, roleIds);
    }
    void SetExtensionRoles(const Context& ctx, store::Store& st, std::string_view extensionId,
                           const std::vector<std::string>& roleIds);

private:
    store::Store& st_;
};

}  // namespace qv::service

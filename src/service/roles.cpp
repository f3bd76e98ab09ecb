/*
 * Manages roles with their sections and assigned extensions, and decides whether a call may act
 * through an extension. Role input is normalized first, then the name is compared and the row
 * written inside one transaction, and storage errors are turned into the domain errors they mean
 * for that operation. The super admin role is refused before the store is touched. Permission
 * checks for a person all rest on one read of the extensions assigned to the user's role; a
 * guarded action without a person behind it passes only with a granted background permission.
 */
#include "service/roles.hpp"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "domain/names.hpp"
#include "extension/host_calls.hpp"
#include "service/errors.hpp"
#include "service/store_calls.hpp"
#include "store/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

const domain::Error ErrMissingRoleName = domain::BadRequest("missing-role-name", "Falta el nombre del rol.");
// The limit is spelled out in this text, while the one applied is MaxRoleNameChars, so a change to
// either needs the other.
const domain::Error ErrRoleNameTooLong =
    domain::BadRequest("role-name-too-long", "El nombre del rol debe tener como máximo 60 caracteres.");
const domain::Error ErrRoleEmpty =
    domain::BadRequest("role-empty", "El rol debe tener al menos una sección.");
const domain::Error ErrRoleNameTaken =
    domain::NewError(409, "role-name-taken", "Ya existe un rol con ese nombre.");
const domain::Error ErrRoleInUse =
    domain::NewError(409, "role-in-use", "El rol está asignado a uno o más usuarios.");
const domain::Error ErrInsufficientRole =
    domain::NewError(403, "insufficient-role",
                     "Esta acción necesita que la extensión esté asignada al rol de quien usa la vista.");
const domain::Error ErrExtensionNotAssigned =
    domain::NewError(403, "extension-not-assigned", "Tu rol no tiene asignada esta extensión.");

namespace {

constexpr std::string_view kProtectedMessage = "El rol Super admin está protegido.";
constexpr std::string_view kRoleNotFoundMessage = "El rol no existe.";
constexpr std::string_view kExtensionNotFoundMessage = "La extensión no existe.";

// The status depends on where the role was named: 403 when it is the target of the operation, 400
// when it is one of the ids in a submitted list. The two not-found errors below split 404 and 400
// in the same way.
domain::Error roleProtected(int status) {
    return domain::NewError(status, "role-protected", std::string(kProtectedMessage));
}

domain::Error roleNotFound(int status) {
    return domain::NewError(status, "role-not-found", std::string(kRoleNotFoundMessage));
}

domain::Error extensionNotFound(int status) {
    return domain::NewError(status, "extension-not-found", std::string(kExtensionNotFoundMessage));
}

bool isSuperAdmin(std::string_view roleId) {
    return roleId == domain::SuperAdminRoleId;
}

// A storage error value and the domain error it means to the operation.
struct meaning {
    // Held by reference, so it must name an error that outlives the table, as the store's
    // namespace-level values do; the domain error is the table's own copy.
    const base::Error& sentinel;
    domain::Error err;
};

// For catch blocks: a domain error passes unchanged; a storage error of the
// table becomes its meaning; anything else the operation's internal error.
[[noreturn]] void rethrowMeaning(std::string_view message, std::initializer_list<meaning> table) {
    const std::exception_ptr err = std::current_exception();
    if (domain::AsDomainError(err) == nullptr) {
        for (const meaning& m : table) {
            if (base::Is(err, m.sentinel)) throw m.err;
        }
    }
    rethrowAsDomainError(message);
}

// The position in the catalog is the sort key for sections. A key the catalog does not have gives
// -1 and so sorts before the known ones.
ptrdiff_t sectionIndex(std::string_view key) {
    const std::vector<domain::Section>& catalog = domain::SectionCatalog();
    for (size_t i = 0; i < catalog.size(); ++i) {
        if (catalog[i].Key == key) return static_cast<ptrdiff_t>(i);
    }
    return -1;
}

// The caller-required refusal of a guarded action, or null for an action no group holds.
const domain::Error* callerRequired(std::string_view action) {
    static const domain::Error costs = domain::NewError(
        403, "caller-required",
        "La lectura de costos por proveedor lleva costos del negocio y solo la atiende una persona cuyo rol "
        "tenga asignada la extensión, desde una vista de la extensión, o un evento o gancho con el permiso "
        "de leerla en segundo plano; esta llamada no viene de una vista (la hizo un evento o un gancho) y la "
        "extensión no tiene ese permiso.");
    static const domain::Error exports =
        domain::NewError(403, "caller-required",
                         "Los reportes y las exportaciones llevan costos del negocio y solo los atiende una "
                         "persona cuyo rol tenga asignada la extensión, desde una vista de la extensión; "
                         "esta llamada no viene de una vista (la hizo un evento o un gancho).");
    static const domain::Error sensitive =
        domain::NewError(403, "caller-required",
                         "Esta lectura devuelve hechos sensibles del negocio y solo la atiende una persona "
                         "cuyo rol tenga asignada la extensión, desde una vista de la extensión, o un evento "
                         "o gancho con el permiso de leerla en segundo plano; esta llamada no viene de una "
                         "vista (la hizo un evento o un gancho) y la extensión no tiene ese permiso.");
    const extension::HostCallInfo* call = extension::FindHostCall(action);
    if (call == nullptr) return nullptr;
    switch (call->Guard) {
        case extension::CallerGuard::CostRead:
            return &costs;
        case extension::CallerGuard::Export:
            return &exports;
        case extension::CallerGuard::SensitiveRead:
            return &sensitive;
        case extension::CallerGuard::None:
            break;
    }
    return nullptr;
}

}  // namespace

// Checks in a fixed order, so input with several faults reports the first: the name, then an empty
// section list, then an unknown key. Repeated keys are dropped and the rest put in catalog order:
// keys at catalog positions 4, 1, 4 are kept as 4, 1 and returned as 1, 4. `stored` lets KeepName
// take the name already saved into account.
std::pair<std::string, std::vector<std::string>> normalizeRoleInput(std::string_view name,
                                                                    const std::vector<std::string>& keys,
                                                                    domain::Stored stored) {
    std::string trimmed = domain::KeepName(name, "El nombre del rol", stored, domain::Tidy::Trim,
                                           {MaxRoleNameChars, &ErrRoleNameTooLong});
    if (trimmed.empty()) throw ErrMissingRoleName;
    if (keys.empty()) throw ErrRoleEmpty;
    std::vector<std::string> kept;
    for (const std::string& key : keys) {
        if (!domain::IsSectionKey(key)) {
            throw domain::BadRequest("unknown-section", "Sección desconocida: " + key + ".");
        }
        if (std::find(kept.begin(), kept.end(), key) == kept.end()) kept.push_back(key);
    }
    orderRoleSections(kept);
    return {std::move(trimmed), std::move(kept)};
}

// Sorting is stable, so keys missing from the catalog, which share the index -1, keep their
// relative order at the front.
void orderRoleSections(std::vector<std::string>& keys) {
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return sectionIndex(a) < sectionIndex(b);
    });
}

// `skipId` keeps a role from clashing with itself when it is updated. Run it on the repository of
// the transaction that then writes, so the names compared belong to the same state as the write.
void requireUniqueRoleName(const Context& ctx, store::RoleRepo& roles, std::string_view skipId,
                           std::string_view name) {
    for (const domain::Role& role : roles.List(ctx)) {
        if (role.Id == skipId) continue;
        if (auto clash = domain::NameClash(name, role.Name, ErrRoleNameTaken, "un rol")) throw *clash;
    }
}

bool extensionAssignment::contains(std::string_view extensionId) const {
    // The binary search needs `ids` sorted, which assignedExtensions sees to; anything else that
    // fills the struct must sort it as well. With `all` set the list is not consulted.
    return all || std::binary_search(ids.begin(), ids.end(), extensionId);
}

// An administrator gets everything without a read of the role. A user without a role, or whose
// role has no extension list, gets nothing.
extensionAssignment assignedExtensions(const Context& ctx, store::Store& st, const domain::User& user) {
    extensionAssignment out;
    if (user.IsAdmin) {
        out.all = true;
        return out;
    }
    if (user.RoleId.empty()) return out;
    try {
        out.ids = st.Roles()->Get(ctx, user.RoleId).Extensions.value_or(std::vector<std::string>{});
    } catch (const base::Error& e) {
        // A user may point at a role that is no longer there; that counts as no assignments, not
        // as a failure. Other storage errors go on to the caller.
        if (base::Is(e, store::ErrNotFound)) return out;
        throw;
    }
    std::sort(out.ids.begin(), out.ids.end());
    out.ids.erase(std::unique(out.ids.begin(), out.ids.end()), out.ids.end());
    return out;
}

bool extensionAssigned(const Context& ctx, store::Store& st, const domain::User& user,
                       std::string_view extensionId) {
    return assignedExtensions(ctx, st, user).contains(extensionId);
}

void requireAssigned(const Context& ctx, store::Store& st, std::string_view extensionId,
                     const domain::User& user) {
    const bool assigned = guarded("No se pudo consultar la asignación de la extensión.",
                                  [&] { return extensionAssigned(ctx, st, user, extensionId); });
    // Thrown outside guarded, which wraps only the read, so a refusal is kept apart from a failure
    // to find out.
    if (!assigned) throw ErrExtensionNotAssigned;
}

// Returns true only when the call goes ahead on a background permission, with no person behind it.
// False means that the action has no guard or that the caller's role has the extension assigned.
// Every refusal is an exception, so the result must not be read as allowed or denied.
bool roleGuard(const Context& ctx, store::Store& st, const domain::User* caller,
               const domain::Extension& extension, std::string_view action) {
    const domain::Error* refusal = callerRequired(action);
    if (refusal == nullptr) return false;
    // A person is judged by role alone: the extension's background permission does not help a
    // caller who lacks the assignment.
    if (caller != nullptr) {
        const bool assigned = guarded("No se pudo consultar la asignación de la extensión.",
                                      [&] { return extensionAssigned(ctx, st, *caller, extension.Id); });
        if (!assigned) throw ErrInsufficientRole;
        return false;
    }
    // Being guarded is not enough to run in the background. An action outside the background reads
    // skips the permissions and is refused, even if a permission with its name was granted.
    if (extension::IsBackgroundRead(action)) {
        for (const domain::ExtensionPermission& p : extension.Permissions) {
            if (p.Kind != domain::PermissionKindBackground || p.Name != action) continue;
            // A permission still pending does not count, even with Granted set. The first entry
            // for this action decides, and the loop ends there.
            if (p.Granted && !p.Pending) return true;
            break;
        }
    }
    throw *refusal;
}

std::vector<domain::Section> RolesModule::Sections() const {
    return domain::SectionCatalog();
}

// Listing needs a transaction because it may also write: EnsureDefaults runs before the read, so
// the default roles are in the list from the first call. The user counts are asked for role by
// role inside the same transaction.
std::vector<domain::Role> RolesModule::List() {
    const Context ctx;
    std::vector<domain::Role> out;
    guarded("No se pudo obtener la lista de roles.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            std::unique_ptr<store::RoleRepo> roles = tx.Roles();
            roles->EnsureDefaults(ctx);
            out = roles->List(ctx);
            for (domain::Role& role : out) {
                role.UserCount = roles->CountUsers(ctx, role.Id);
                // Puts the stored sections in catalog order for the answer only; nothing is
                // written back.
                if (role.Sections) orderRoleSections(*role.Sections);
            }
        });
    });
    return out;
}

std::string RolesModule::Create(const domain::RoleInput& input) {
    // Normalized before the transaction opens, so bad input never reaches the store. Absent
    // sections become an empty list, which is refused as ErrRoleEmpty.
    auto [name, sections] =
        normalizeRoleInput(input.Name, input.Sections.value_or(std::vector<std::string>{}));
    const Context ctx;
    std::string id;
    guarded("No se pudo crear el rol.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            std::unique_ptr<store::RoleRepo> roles = tx.Roles();
            roles->EnsureDefaults(ctx);
            // No role is skipped here, since the new one has no id yet.
            requireUniqueRoleName(ctx, *roles, "", name);
            try {
                id = roles->Create(ctx, name, sections);
            } catch (const base::Error& e) {
                // The unique index on names backs the check above.
                if (base::Is(e, store::ErrConflict)) throw ErrRoleNameTaken;
                throw;
            }
        });
    });
    return id;
}

// Runs in a set order: the protected role, a read of the stored role, the input checks, then the
// write. With bad input for a role that does not exist, the input error is the one reported,
// because not-found comes from the update itself.
void RolesModule::Update(std::string_view id, const domain::RoleInput& input) {
    if (isSuperAdmin(id)) throw roleProtected(403);
    const Context ctx;
    // Its name left as it is passes unjudged; whether the role is there at
    // all is told after the checks.
    const std::optional<domain::Role> stored =
        findOrNone("No se pudo obtener el rol.", [&] { return st_.Roles()->Get(ctx, id); });
    auto [name, sections] =
        normalizeRoleInput(input.Name, input.Sections.value_or(std::vector<std::string>{}),
                           domain::StoredField(stored, &domain::Role::Name));
    try {
        st_.WithTx(ctx, [&](store::Store& tx) {
            std::unique_ptr<store::RoleRepo> roles = tx.Roles();
            // A name kept as stored is not compared again: a twin saved
            // before the rule must not block a change of the sections.
            if (!stored || name != stored->Name) requireUniqueRoleName(ctx, *roles, id, name);
            roles->Update(ctx, id, name, sections);
        });
    } catch (...) {
        rethrowMeaning("No se pudo actualizar el rol.",
                       {{store::ErrNotFound, roleNotFound(404)}, {store::ErrConflict, ErrRoleNameTaken}});
    }
}

void RolesModule::Delete(std::string_view id) {
    if (isSuperAdmin(id)) throw roleProtected(403);
    const Context ctx;
    try {
        st_.WithTx(ctx, [&](store::Store& tx) {
            std::unique_ptr<store::RoleRepo> roles = tx.Roles();
            // Counted in the transaction that deletes, so the count and the removal belong
            // together. The refusal is a domain error and passes through rethrowMeaning unchanged.
            if (roles->CountUsers(ctx, id) > 0) throw ErrRoleInUse;
            roles->Delete(ctx, id);
        });
    } catch (...) {
        rethrowMeaning("No se pudo eliminar el rol.", {{store::ErrNotFound, roleNotFound(404)}});
    }
}

// A missing role is 404 because it is the target, while an unknown extension is 400 because it
// came in the list. A conflict from the store is reported as the protected role, the same answer
// as the check at the top.
void RolesModule::SetExtensions(std::string_view roleId, const std::vector<std::string>& extensionIds) {
    if (isSuperAdmin(roleId)) throw roleProtected(403);
    try {
        st_.Roles()->SetExtensions(Context(), roleId, extensionIds);
    } catch (...) {
        rethrowMeaning("No se pudieron guardar las extensiones del rol.",
                       {{store::ErrNotFound, roleNotFound(404)},
                        {store::ErrForeignKeyViolation, extensionNotFound(400)},
                        {store::ErrConflict, roleProtected(403)}});
    }
}

// Takes the store from its caller instead of using st_, so it can run inside a transaction the
// caller already has open. The same holds for SetExtensionRoles.
std::vector<std::string> RolesModule::ExtensionRoles(const Context& ctx, store::Store& st,
                                                     std::string_view extensionId) {
    try {
        return st.Roles()->ExtensionRoles(ctx, extensionId);
    } catch (...) {
        rethrowMeaning("No se pudieron consultar los roles de la extensión.",
                       {{store::ErrNotFound, extensionNotFound(404)}});
    }
}

void RolesModule::SetExtensionRoles(const Context& ctx, store::Store& st, std::string_view extensionId,
                                    const std::vector<std::string>& roleIds) {
    // One super admin id refuses the whole list before anything is written.
    if (std::any_of(roleIds.begin(), roleIds.end(), [](const std::string& id) { return isSuperAdmin(id); })) {
        throw roleProtected(400);
    }
    try {
        st.Roles()->SetExtensionRoles(ctx, extensionId, roleIds);
    } catch (...) {
        // The reverse of SetExtensions: here the extension is the target, so its absence is 404,
        // and an unknown role in the list is 400.
        rethrowMeaning("No se pudieron guardar los roles de la extensión.",
                       {{store::ErrNotFound, extensionNotFound(404)},
                        {store::ErrForeignKeyViolation, roleNotFound(400)},
                        {store::ErrConflict, roleProtected(400)}});
    }
}

}  // namespace qv::service

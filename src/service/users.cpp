/*
 * Creates, lists, changes and deletes user accounts, turning store failures into domain errors
 * with a code and a Spanish message. Each writing method of the module runs in one transaction and
 * hands that transaction's store to the helpers, so the checks and the write belong together. An
 * update loads the target, resolves the role, applies the rules on rights, settles the names and
 * writes last. The stored kind comes from the resolved role, so the caller's admin flag counts
 * only when no role id is given. Helpers open no transaction of their own.
 */
#include "service/users.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/passwords.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "domain/names.hpp"
#include "service/errors.hpp"

namespace qv::service {

const domain::Error ErrMissingPassword = domain::BadRequest("missing-password", "Falta la contraseña.");
const domain::Error ErrRoleNotFoundInput = domain::BadRequest("role-not-found", "El rol no existe.");
const domain::Error ErrRoleRequired = domain::BadRequest("role-required", "Selecciona un rol.");
// The codes for missing names when an account is created; a change of names uses
// ErrUserNameNotFound and ErrNameNotFound, with the same messages.
const domain::Error ErrMissingUserName =
    domain::BadRequest("missing-user-name", "Falta el nombre de usuario.");
const domain::Error ErrMissingFullName = domain::BadRequest("missing-full-name", "Falta el nombre completo.");
const domain::Error ErrSuperAdminRequired = domain::NewError(
    403, "super-admin-required", "Solo un Super admin puede asignar o modificar a un Super admin.");
const domain::Error ErrLastAdmin =
    domain::NewError(409, "last-admin", "Debe quedar al menos un Super admin.");
const domain::Error ErrUserNameNotFound =
    domain::BadRequest("user-name-not-found", "Falta el nombre de usuario.");
const domain::Error ErrNameNotFound = domain::BadRequest("name-not-found", "Falta el nombre completo.");
// Also the answer for the system user, so that getAccount does not tell it apart from an unknown
// id.
const domain::Error ErrUserNotFound = domain::NotFound("user-not-found", "El usuario no existe.");
const domain::Error ErrSelfDelete =
    domain::NewError(403, "self-delete", "No puedes eliminar tu propio usuario.");
const domain::Error ErrOwnRole = domain::NewError(403, "own-role", "No puedes cambiar tu propio rol.");
const domain::Error ErrRoleBeyondOwnSections = domain::NewError(
    403, "role-beyond-own-sections", "Solo puedes asignar roles con secciones que tú también tienes.");
const domain::Error ErrUserHasSales =
    domain::NewError(409, "user-has-sales",
                     "El usuario tiene ventas, turnos de caja o movimientos de inventario registrados y no "
                     "se puede eliminar.");

namespace {

constexpr std::string_view kCashierRoleId = "cashier";

bool isSuperAdmin(const domain::Role& role) {
    return role.Id == domain::SuperAdminRoleId;
}

std::string kindOf(const domain::Role& role) {
    return std::string(isSuperAdmin(role) ? domain::UserKindAdmin : domain::UserKindCashier);
}

// Reads the exception being handled, so it is of use only inside a catch block.
bool caught(const base::Error& sentinel) {
    return base::Is(std::current_exception(), sentinel);
}

}  // namespace

domain::Error userAlreadyExists(std::string_view userName) {
    return domain::NewError(409, "user-already-exist", "El usuario " + std::string(userName) + " ya existe.");
}

std::string hashPassword(std::string_view password) {
    if (password.empty()) throw ErrMissingPassword;
    try {
        return auth::HashPassword(password);
    } catch (...) {
        // Only these two failures are the caller's input; they become input errors, and the rest
        // goes out under the general message.
        if (caught(auth::ErrPasswordTooLong)) throw auth::ErrPasswordTooLongInput;
        if (caught(auth::ErrPasswordHasNul)) throw auth::ErrPasswordNulInput;
        rethrowAsDomainError("No se pudo calcular el hash de la contraseña.");
    }
}

domain::Role resolveRole(const Context& ctx, store::RoleRepo& roles, std::string_view roleId, bool isAdmin) {
    // The factory roles must exist before the lookup, or the default ids could be missing in a
    // fresh store.
    guarded("No se pudieron asegurar los roles de fábrica.", [&] { roles.EnsureDefaults(ctx); });
    // A given id wins over the flag: "cashier" with isAdmin true stays a cashier. With no id, true
    // gives the Super admin role and false gives "cashier".
    std::string_view id = !roleId.empty() ? roleId : isAdmin ? domain::SuperAdminRoleId : kCashierRoleId;
    try {
        return roles.Get(ctx, id);
    } catch (...) {
        // With no id given, a missing default role means the caller has to choose one; with an id,
        // that id was wrong.
        if (caught(store::ErrNotFound)) throw roleId.empty() ? ErrRoleRequired : ErrRoleNotFoundInput;
        rethrowAsDomainError("No se pudo obtener el rol.");
    }
}

std::string createUser(const Context& ctx, store::Store& st, const domain::Role& role,
                       std::string_view userName, std::string_view fullName, std::string_view password) {
    const std::string trimmed(base::TrimSpace(userName));
    if (trimmed.empty()) throw ErrMissingUserName;
    if (fullName.empty()) throw ErrMissingFullName;
    // From here on the kept forms are used, not the typed ones: the reserved-name test, the search
    // for twins and the stored record must all see the same spelling.
    const accountNames names = keepAccountNames(trimmed, fullName, nullptr);
    if (domain::IsReservedUserName(names.UserName)) throw domain::ErrReservedUserName;
    requireFreeUserName(ctx, st, names.UserName, "");
    // Hashing with bcrypt is slow by design, so it waits until the names have passed.
    std::string hash = hashPassword(password);
    try {
        return st.Users()->Create(ctx, store::NewUserRecord{names.UserName, names.FullName, std::move(hash),
                                                            kindOf(role), role.Id});
    } catch (...) {
        // The store can still report a conflict after the check above; it gets the same error as a
        // name found taken there.
        if (caught(store::ErrConflict)) throw userAlreadyExists(names.UserName);
        rethrowAsDomainError("No se pudo crear el usuario.");
    }
}

void requireFreeUserName(const Context& ctx, store::Store& st, std::string_view userName,
                         std::string_view ownId) {
    // Signing in compares names exactly, so " JEFA " beside "jefa", a "josé"
    // typed with a combining accent beside one typed without, or "jefa"
    // beside "jefа" with a Cyrillic "а", would be two accounts that people
    // cannot tell apart.
    const std::vector<domain::UserResult> alike = guarded("No se pudo obtener la lista de usuarios.", [&] {
        // The list holds candidates only; the loop decides which of them really clash.
        return st.Users()->ListLookAlikes(ctx, userName);
    });
    const domain::UserResult* twin = nullptr;
    for (const domain::UserResult& u : alike) {
        // Lets an account keep a name that resembles its own. New accounts pass an empty ownId.
        if (u.Id == ownId) continue;
        // Only the stored name is normalised here, so userName must already be in NFC, as
        // keepAccountNames returns it.
        if (base::ToNFC(u.UserName) == userName) throw userAlreadyExists(userName);
        // A twin is remembered, not thrown at once, because a later entry may be the very same
        // name, and that error takes precedence whatever the order of the list.
        if (twin == nullptr && domain::AreTwins(u.UserName, userName)) twin = &u;
    }
    if (twin != nullptr) throw domain::TwinRefusal(userAlreadyExists(userName), "un usuario", twin->UserName);
}

std::optional<domain::UserResult> findByUserName(const Context& ctx, store::Store& st,
                                                 std::string_view userName) {
    const std::unique_ptr<store::UserRepo> users = st.Users();
    const auto exactly = [&](std::string_view name) -> std::optional<domain::UserResult> {
        try {
            return users->GetByUserName(ctx, name);
        } catch (...) {
            if (caught(store::ErrNotFound)) return std::nullopt;
            // Other store errors leave unchanged; unlike its neighbours, this function does not
            // turn them into domain errors.
            throw;
        }
    };
    if (auto found = exactly(userName)) return found;
    // The same name written in another form, found by its key: letter case
    // still counts, as it does for the name typed exactly. Two names stored
    // before names were kept in NFC that are the same in NFC are each reached
    // only as typed.
    const std::string nfc = base::ToNFC(userName);
    std::optional<domain::UserResult> found;
    for (domain::UserResult& u : users->ListLookAlikes(ctx, userName)) {
        if (base::ToNFC(u.UserName) != nfc) continue;
        // With two matches there is no telling which account is meant, so neither is returned.
        if (found) return std::nullopt;
        found = std::move(u);
    }
    return found;
}

void requireOtherAdmin(const Context& ctx, store::Store& st, const domain::UserResult& target) {
    // Other kinds do not affect the number of Super admins, so they cost no query.
    if (target.Kind != domain::UserKindAdmin) return;
    int64_t admins = guarded("No se pudo contar a los administradores.",
                             [&] { return st.Users()->CountByKind(ctx, domain::UserKindAdmin); });
    // The target is itself among those counted, so 1 means it is the last and 2 leaves one.
    // Callers pass the store of the transaction that then writes.
    if (admins <= 1) throw ErrLastAdmin;
}

domain::UserResult getAccount(const Context& ctx, store::Store& st, std::string_view id) {
    domain::UserResult user;
    try {
        user = st.Users()->Get(ctx, id);
    } catch (...) {
        if (caught(store::ErrNotFound)) throw ErrUserNotFound;
        rethrowAsDomainError("No se pudo obtener el usuario.");
    }
    // The system user is nobody's account.
    if (!domain::UserKindValid(user.Kind)) throw ErrUserNotFound;
    return user;
}

accountNames keepAccountNames(std::string_view userName, std::string_view fullName,
                              const domain::UserResult* stored) {
    // The stored values go along so that names the account already has can be told from new ones;
    // with no stored account both count as new.
    return {domain::KeepUserName(userName, "El nombre de usuario",
                                 domain::StoredField(stored, &domain::UserResult::UserName)),
            domain::KeepName(fullName, "El nombre completo",
                             domain::StoredField(stored, &domain::UserResult::FullName))};
}

void checkNewNames(std::string_view userName, std::string_view fullName) {
    if (userName.empty()) throw ErrUserNameNotFound;
    if (fullName.empty()) throw ErrNameNotFound;
    if (domain::IsReservedUserName(userName)) throw domain::ErrReservedUserName;
}

void requireGrantable(const domain::User* acting, const domain::Role& role) {
    // No acting user means no limit, the same as for an administrator.
    if (acting == nullptr || acting->IsAdmin) return;
    // One missing section is enough to refuse: someone holding only "users" cannot grant a role
    // that includes "checkout".
    for (const std::string& key : role.EffectiveSections()) {
        if (!acting->Has(key)) throw ErrRoleBeyondOwnSections;
    }
}

void UsersModule::Create(const domain::User* acting, const domain::NewUser& user) {
    const Context ctx;
    guarded("No se pudo crear el usuario.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            domain::Role role = resolveRole(ctx, *tx.Roles(), user.RoleId, user.IsAdmin);
            // Tested before requireGrantable so that the refusal names the real reason, the Super
            // admin role, and not a missing section.
            if (isSuperAdmin(role) && acting != nullptr && !acting->IsAdmin) throw ErrSuperAdminRequired;
            requireGrantable(acting, role);
            createUser(ctx, tx, role, user.UserName, user.FullName, user.Password);
        });
    });
}

std::vector<domain::User> UsersModule::GetAll(const domain::User* acting) {
    const Context ctx;
    std::vector<domain::User> users =
        guarded("No se pudo obtener la lista de usuarios.", [&] { return st_.Users()->List(ctx); });
    // Users and roles are read separately, outside a transaction, so a user's role may be absent
    // from the second list; the name is then left empty.
    std::vector<domain::Role> roles =
        guarded("No se pudieron obtener los nombres de los roles.", [&] { return st_.Roles()->List(ctx); });
    std::map<std::string, std::string> names;
    for (const domain::Role& r : roles) names[r.Id] = r.Name;

    std::vector<domain::User> out;
    for (domain::User& u : users) {
        // With no acting user nobody is left out.
        if (acting != nullptr && u.Id == acting->Id) continue;
        auto name = names.find(u.RoleId);
        u.RoleName = u.RoleId.empty() || name == names.end() ? std::string() : name->second;
        out.push_back(std::move(u));
    }
    return out;
}

void UsersModule::Update(const domain::User* acting, const domain::User& user) {
    checkNewNames(user.UserName, user.FullName);
    const Context ctx;
    guarded("No se pudo actualizar el usuario.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            // Loaded inside the transaction, because the rules below compare the request with the
            // account as it is stored.
            domain::UserResult target = getAccount(ctx, tx, user.Id);
            bool actingAdmin = acting == nullptr || acting->IsAdmin;
            // Protects the account as it is now; the test after resolveRole covers what it would
            // become. Both are needed, or a non-admin could demote a Super admin or appoint one.
            if (target.Kind == domain::UserKindAdmin && !actingAdmin) throw ErrSuperAdminRequired;
            // An empty role id does not mean "keep the role": it resolves to a default one, so a
            // caller who wants no change must send the current id.
            domain::Role role = resolveRole(ctx, *tx.Roles(), user.RoleId, user.IsAdmin);
            if (isSuperAdmin(role) && !actingAdmin) throw ErrSuperAdminRequired;
            // Applies only to a real change. People can save their own names with the same role,
            // and can rename a user whose role has sections they lack.
            if (role.Id != target.RoleId) {
                // Nobody raises (or otherwise changes) their own rights.
                if (acting != nullptr && acting->Id == target.Id) throw ErrOwnRole;
                requireGrantable(acting, role);
            }
            // Only taking the role away can leave no Super admin; keeping or granting it needs no
            // count.
            if (!isSuperAdmin(role)) requireOtherAdmin(ctx, tx, target);

            accountNames names = keepAccountNames(user.UserName, user.FullName, &target);
            // An unchanged name is not checked again, so an account that already has a twin can
            // still change its full name or role.
            if (names.UserName != target.UserName) requireFreeUserName(ctx, tx, names.UserName, target.Id);

            domain::User changed;
            changed.Id = user.Id;
            changed.UserName = std::move(names.UserName);
            changed.FullName = std::move(names.FullName);
            // Kind and flag are both derived from the role, so the three cannot disagree in the
            // record.
            changed.Kind = kindOf(role);
            changed.IsAdmin = isSuperAdmin(role);
            changed.RoleId = role.Id;
            try {
                tx.Users()->Update(ctx, changed);
            } catch (...) {
                // The name was moved into changed above, so the message must read it from there.
                if (caught(store::ErrConflict)) throw userAlreadyExists(changed.UserName);
                if (caught(store::ErrNotFound)) throw ErrUserNotFound;
                rethrowAsDomainError("No se pudo actualizar el usuario.");
            }
        });
    });
}

void UsersModule::Delete(const domain::User* acting, std::string_view id) {
    // Unlike Create and Update, this one needs an acting user, since the next line compares ids.
    const domain::User& actor = requireUser(acting);
    if (actor.Id == id) throw ErrSelfDelete;
    const Context ctx;
    guarded("No se pudo eliminar el usuario.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            domain::UserResult target = getAccount(ctx, tx, id);
            // Comes before the count, so a non-admin gets the refusal about rights whether or not
            // the target is the last Super admin.
            if (target.Kind == domain::UserKindAdmin && !actor.IsAdmin) throw ErrSuperAdminRequired;
            requireOtherAdmin(ctx, tx, target);
            try {
                tx.Users()->Delete(ctx, id);
            } catch (...) {
                if (caught(store::ErrNotFound)) throw ErrUserNotFound;
                // Rows that refer to the user block the deletion in the store, so sales, shifts
                // and stock movements need no query beforehand.
                if (caught(store::ErrForeignKeyViolation)) throw ErrUserHasSales;
                rethrowAsDomainError("No se pudo eliminar el usuario.");
            }
        });
    });
}

}  // namespace qv::service

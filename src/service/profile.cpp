/*
 * Reads and changes a user's account: the profile with its role and sections, the names, and the
 * password. Each change loads the stored account first, so its checks rest on current data and not
 * on what came with the request. Store failures are turned into domain errors with a message for
 * the user.
 */
#include "service/profile.hpp"

#include <utility>

#include "auth/passwords.hpp"
#include "auth/tokens.hpp"
#include "service/auth.hpp"
#include "service/errors.hpp"
#include "service/users.hpp"

namespace qv::service {

namespace {

const domain::Error ErrMissingCurrentPassword =
    domain::BadRequest("missing-current-password", "Falta al contraseña actual.");
const domain::Error ErrMissingNewPassword =
    domain::BadRequest("missing-new-password", "Falta la nueva contraseña.");

}  // namespace

domain::Profile ProfileModule::Get(const domain::User* user) {
    const domain::User& u = requireUser(user);
    domain::Profile profile;
    profile.User = u;
    if (!u.RoleId.empty()) {
        try {
            domain::Role role = st_.Roles()->Get(Context(), u.RoleId);
            bool superAdmin = role.Id == domain::SuperAdminRoleId;
            profile.Role = domain::RoleRef{role.Id, role.Name, superAdmin};
            profile.Sections = role.EffectiveSections();
        } catch (...) {
            // A role deleted since sign-in grants nothing.
            if (!base::Is(std::current_exception(), store::ErrNotFound)) {
                rethrowAsDomainError("No se pudo obtener el rol del usuario.");
            }
        }
    }
    // Replaces the sections that came with the caller's user, even when the role is gone and the
    // list is empty.
    profile.User.Sections = profile.Sections;
    return profile;
}

void ProfileModule::UpdateProfile(const UpdateProfileArgs& args) {
    const Context ctx;
    const domain::UserResult stored = getAccount(ctx, st_, args.Id);
    checkNewNames(args.Data.UserName, args.Data.FullName);
    accountNames names = keepAccountNames(args.Data.UserName, args.Data.FullName, &stored);
    if (names.UserName != stored.UserName) requireFreeUserName(ctx, st_, names.UserName, stored.Id);
    // This moves the strings out of names, so the code below has to use kept, including for the
    // error message.
    const domain::ProfileData kept{std::move(names.UserName), std::move(names.FullName)};
    try {
        st_.Users()->UpdateProfile(ctx, args.Id, kept);
    } catch (...) {
        // The name was checked beforehand, but another request can take it before this write, so
        // the conflict is handled here as well.
        if (base::Is(std::current_exception(), store::ErrConflict)) throw userAlreadyExists(kept.UserName);
        if (base::Is(std::current_exception(), store::ErrNotFound)) throw ErrUserNotFound;
        rethrowAsDomainError("No se pudo actualizar el perfil.");
    }
}

void ProfileModule::UpdatePassword(const UpdatePasswordArgs& args) {
    const domain::User& u = requireUser(args.Profile);
    const Context ctx;
    domain::UserResult stored = getAccount(ctx, st_, u.Id);
    if (args.Data.CurrentPassword.empty()) throw ErrMissingCurrentPassword;
    if (args.Data.NewPassword.empty()) throw ErrMissingNewPassword;
    if (!auth::CheckPassword(stored.Hash, args.Data.CurrentPassword)) throw ErrWrongPassword;
    // Hashed before the transaction opens, so this slow step does not hold it open.
    std::string hash = hashPassword(args.Data.NewPassword);
    std::string keep = args.Token.empty() ? std::string() : auth::HashToken(args.Token);

    guarded("No se pudo actualizar la contraseña.", [&] {
        // Both writes share one transaction, so a new password does not take effect while the
        // user's other sessions stay open. The session that matches the caller's token is the one
        // to keep.
        st_.WithTx(ctx, [&](store::Store& tx) {
            guarded("No se pudo actualizar la contraseña.",
                    [&] { tx.Users()->UpdateHash(ctx, stored.Id, hash); });
            guarded("No se pudieron cerrar las demás sesiones.",
                    [&] { tx.Sessions()->DeleteUserSessions(ctx, stored.Id, keep); });
        });
    });
}

}  // namespace qv::service

/*
 * Tells whether first-run setup is still open and carries it out. Both methods count the admin
 * users; CreateFirstAdmin does so inside its write transaction, then creates the user, sets the
 * flags and issues the session there, so a failure at any step undoes them all.
 */
#include "service/setup.hpp"

#include <string>

#include "base/text.hpp"
#include "service/auth.hpp"
#include "service/errors.hpp"
#include "service/users.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

const domain::Error ErrSetupDone =
    domain::NewError(409, "setup-done", "La configuración inicial ya se realizó.");

constexpr std::string_view kStatusFailed = "No se pudo consultar la configuración inicial.";

}  // namespace

flags::SetupStatus SetupModule::Status() {
    // This count is only a snapshot for display; the one in CreateFirstAdmin decides.
    int64_t admins =
        guarded(kStatusFailed, [&] { return st_.Users()->CountByKind(Context(), domain::UserKindAdmin); });
    // The questions are returned even when setup is already done.
    return flags::SetupStatus{admins == 0, flags::Questions()};
}

domain::Session SetupModule::CreateFirstAdmin(const domain::FirstAdmin& admin) {
    // Refuses unknown answers before anything is read.
    std::vector<std::string> switchOn = flags::SetupFlags(admin.Answers);
    const Context ctx;
    domain::Session session;
    guarded("No se pudo crear el administrador.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            // A failed count gets its own message here, which the outer guard passes on unchanged
            // because it is already a domain error.
            int64_t admins =
                guarded(kStatusFailed, [&] { return tx.Users()->CountByKind(ctx, domain::UserKindAdmin); });
            if (admins > 0) throw ErrSetupDone;
            domain::Role role = resolveRole(ctx, *tx.Roles(), domain::SuperAdminRoleId, true);
            // The user comes before the flags because its id is recorded as the one who set them.
            std::string id = createUser(ctx, tx, role, admin.UserName, admin.FullName, admin.Password);
            int64_t at = now_.Now();
            for (const std::string& flag : switchOn) tx.Flags()->Set(ctx, flag, true, id, at);

            // Filled from the input and not read back, so the name is trimmed here: \" ana \"
            // becomes \"ana\".
            domain::User user;
            user.Id = id;
            user.UserName = std::string(base::TrimSpace(admin.UserName));
            user.FullName = admin.FullName;
            user.IsAdmin = true;
            user.Kind = domain::UserKindAdmin;
            user.RoleId = domain::SuperAdminRoleId;
            session = issueSession(ctx, tx, now_, user);
        });
    });
    return session;
}

}  // namespace qv::service

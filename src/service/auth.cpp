/*
 * Turns a user name and password into a session, and a token back into its user. Login finds the
 * user, checks the password and hands over to issueSession, which stores the token's hash and
 * returns the plain token; Authenticate and Logout hash the token they are given to find that row
 * again. Device tokens are signed over the user's id and stored password hash, so TrustDevice and
 * DeviceOf both read the user afresh. Failed store reads and writes surface as domain errors,
 * except in the rehash and device code, which logs them and carries on.
 */
#include "service/auth.hpp"

#include <optional>
#include <string_view>

#include "auth/devices.hpp"
#include "auth/passwords.hpp"
#include "auth/tokens.hpp"
#include "base/log.hpp"
#include "service/errors.hpp"
#include "service/users.hpp"
#include "store/repos.hpp"

namespace qv::service {

const domain::Error ErrWrongPassword = domain::BadRequest("wrong-password", "La contraseña es incorrecta.");

namespace {

const domain::Error ErrMissingUsername =
    domain::BadRequest("missing-username", "El nombre de usuario es requerido.");
const domain::Error ErrMissingPasswordLogin =
    domain::BadRequest("missing-password", "La contraseña es requerida.");
const domain::Error ErrLoginUserNotFound = domain::BadRequest("user-not-found", "Usuario no encontrado.");
const domain::Error ErrInvalidSession =
    domain::NewError(401, "invalid-session", "La sesión expiró o no es válida; inicia sesión de nuevo.");

// A bcrypt hash of today's cost that no password is known for: checked
// against when the user name matches nobody, so that answer takes as long
// as a wrong password and the timing does not tell which names exist.
constexpr std::string_view kNoUserHash = "$2b$10$Ml/7ROC0Mp/RjGaKzPvlgu/5Kc7ExowqLxmyt1jPrGxoGYVQG3IUS";

// The answer of the check is dropped: only the time it takes matters, and the refusal follows
// whatever it says.
[[noreturn]] void refuseUnknownUser(std::string_view password) {
    auth::CheckPassword(kNoUserHash, password);
    throw ErrLoginUserNotFound;
}

// A password hash below today's standard is replaced; failing to do so
// never fails the sign-in.
void upgradeHash(const Context& ctx, store::Store& st, const domain::UserResult& user,
                 std::string_view password) {
    // Hashing and storing have separate try blocks, so the log tells which one failed. After a
    // failed hashing there is nothing to store, hence the early return.
    std::string hash;
    try {
        hash = auth::HashPassword(password);
    } catch (...) {
        base::Logf("service: no se pudo recalcular el hash de %s: %v", base::LogValue(user.UserName),
                   std::current_exception());
        return;
    }
    try {
        st.Users()->UpdateHash(ctx, user.Id, hash);
    } catch (...) {
        base::Logf("service: no se pudo guardar el hash de %s: %v", base::LogValue(user.UserName),
                   std::current_exception());
    }
}

}  // namespace

domain::Session issueSession(const Context& ctx, store::Store& st, const base::Clock& clock,
                             const domain::User& user) {
    // Made before anything is written, so a failure here leaves the sessions as they were.
    std::string token = guarded("No se pudo generar el token de sesión.", [] { return auth::NewToken(); });
    // One reading of the clock serves the purge, the creation time and the expiry: a session
    // issued at 1,000 expires at 604,801,000.
    int64_t now = clock.Now();
    int64_t expiresAt = now + SessionLifetimeMillis;
    guarded("No se pudieron purgar las sesiones vencidas.", [&] { st.Sessions()->DeleteExpired(ctx, now); });
    guarded("No se pudo crear la sesión.", [&] {
        st.Sessions()->Create(ctx, store::NewSessionRecord{auth::HashToken(token), user.Id, now, expiresAt});
    });
    return domain::Session{std::move(token), expiresAt, user};
}

domain::Session AuthModule::Login(const LoginArgs& args) {
    const Context ctx;
    if (args.UserName.empty()) throw ErrMissingUsername;
    if (args.Password.empty()) throw ErrMissingPasswordLogin;

    const std::optional<domain::UserResult> found =
        guarded("No se puede obtener el usuario.", [&] { return findByUserName(ctx, st_, args.UserName); });
    // A stored user of a kind that may not sign in gets the same answer, after the same hash
    // check, as a name nobody has.
    if (!found || !domain::UserKindValid(found->Kind)) refuseUnknownUser(args.Password);
    const domain::UserResult& stored = *found;
    if (!auth::CheckPassword(stored.Hash, args.Password)) throw ErrWrongPassword;
    // Only here is the plain password both at hand and proven right; any earlier, a wrong guess
    // could replace the stored hash.
    if (auth::NeedsRehash(stored.Hash)) upgradeHash(ctx, st_, stored, args.Password);

    // Sections stays absent in this user; Authenticate resolves it for each request.
    domain::User user;
    user.Id = stored.Id;
    user.UserName = stored.UserName;
    user.FullName = stored.FullName;
    user.IsAdmin = stored.Kind == domain::UserKindAdmin;
    user.Kind = stored.Kind;
    user.RoleId = stored.RoleId;
    return issueSession(ctx, st_, now_, user);
}

domain::User AuthModule::Authenticate(std::string_view token) {
    const Context ctx;
    if (token.empty()) throw ErrRequiredLogin;

    domain::User user;
    try {
        user = st_.Sessions()->GetUser(ctx, auth::HashToken(token), now_.Now());
    } catch (const base::Error& e) {
        // Only a missing session asks the user to sign in again; other store errors are reported
        // as failures of the check.
        if (base::Is(e, store::ErrNotFound)) throw ErrInvalidSession;
        rethrowAsDomainError("No se pudo verificar la sesión.");
    } catch (...) {
        rethrowAsDomainError("No se pudo verificar la sesión.");
    }
    if (!domain::UserKindValid(user.Kind)) throw ErrInvalidSession;
    user.IsAdmin = user.Kind == domain::UserKindAdmin;
    user.RoleName.clear();

    // Resolved for everyone signed in, so section checks decide by membership.
    user.Sections.emplace();
    if (!user.RoleId.empty()) {
        try {
            // Read on every call, so a change to the role reaches sessions that are already open.
            user.Sections = st_.Roles()->Get(ctx, user.RoleId).EffectiveSections();
        } catch (const base::Error& e) {
            // A deleted role leaves its holders signed in with no section.
            if (!base::Is(e, store::ErrNotFound))
                rethrowAsDomainError("No se pudo obtener el rol de la sesión.");
        } catch (...) {
            rethrowAsDomainError("No se pudo obtener el rol de la sesión.");
        }
    }
    return user;
}

std::optional<DeviceToken> AuthModule::TrustDevice(const domain::User& user) {
    try {
        // The hash comes from the store, not from the caller, so after a password change the token
        // is signed over the new one.
        const domain::UserResult stored = st_.Users()->Get(Context(), user.Id);
        const int64_t expiresAt = now_.Now() + DeviceLifetimeMillis;
        return DeviceToken{stored.Id, auth::SignDevice(deviceKey_, stored.Id, stored.Hash, expiresAt),
                           expiresAt};
    } catch (...) {
        base::Logf("service: no se pudo firmar el dispositivo de %s: %v", user.UserName,
                   std::current_exception());
        return std::nullopt;
    }
}

std::string AuthModule::DeviceOf(std::string_view userName,
                                 const std::function<std::string(std::string_view userId)>& tokenOf) {
    std::optional<domain::UserResult> found;
    try {
        found = findByUserName(Context(), st_, userName);
    } catch (...) {
        // A failed read counts the sign-in as one from an unknown device,
        // which is only stricter.
        base::Logf("service: no se pudo comprobar el dispositivo de %s: %v", userName,
                   std::current_exception());
        return {};
    }
    // An unknown name has no device.
    if (!found || !domain::UserKindValid(found->Kind)) return {};
    const domain::UserResult& stored = *found;
    // Tokens are looked up by user id, which is known only once the name has been resolved.
    const std::string token = tokenOf(stored.Id);
    if (token.empty()) return {};
    // Checked against the hash stored now, so a token signed before a password change no longer
    // matches.
    return auth::CheckDevice(deviceKey_, token, stored.Id, stored.Hash, now_.Now());
}

void AuthModule::Logout(std::string_view token) {
    if (token.empty()) return;
    guarded("No se pudo cerrar la sesión.",
            [&] { st_.Sessions()->Delete(Context(), auth::HashToken(token)); });
}

}  // namespace qv::service

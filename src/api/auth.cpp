// Sign-in and sign-out.

#include "service/auth.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "api/bind.hpp"
#include "api/device_cookie.hpp"
#include "api/guards.hpp"
#include "api/login_throttle.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "auth/tokens.hpp"
#include "base/context.hpp"
#include "base/log.hpp"
#include "domain/users.hpp"
#include "service/extensions/actions.hpp"
#include "service/services.hpp"
#include "service/ui_events.hpp"

namespace qv::api {

namespace {

const domain::Error ErrMissingCredentials =
    domain::BadRequest("missing-credentials", "Credenciales requeridas.");

// An administrator's sign-in refreshes an update check older than this.
constexpr std::chrono::hours kUpdateCheckMaxAge{24};

// The refusals that tell a guess went wrong.
bool isGuessFailure(const domain::Error& e) {
    return e.Code == "wrong-password" || e.Code == "user-not-found";
}

// What the sign-in's gate leaves for its handler. Written before the gate
// lets the request through, read by the handler after.
struct signInTurn {
    bool bound = false;
    domain::Credentials credentials;
    bool decided = false;
    LoginThrottle::Attempt attempt;
};
const base::ContextKey<std::shared_ptr<signInTurn>> kSignInTurn{"api.signInTurn"};

// The answer to a refused attempt: what to wait, and why, in words that
// do not hold the person signing in to account for other people's guesses.
domain::Error refusalOf(const LoginThrottle::Attempt& attempt) {
    const std::string wait = describeWait(attempt.Wait());
    switch (attempt.Refused()) {
        case LoginThrottle::Refusal::NameLocked:
            return domain::NewError(
                429, "user-locked-for-new-devices",
                "Hubo demasiados intentos fallidos con este usuario desde dispositivos no reconocidos. Desde "
                "aquí espera " +
                    wait +
                    ", o entra desde el equipo del servidor o desde un navegador donde ya hayas iniciado "
                    "sesión con este usuario.");
        case LoginThrottle::Refusal::Busy:
        case LoginThrottle::Refusal::Gone:
            return domain::NewError(429, "sign-in-busy",
                                    "Hay demasiados inicios de sesión en espera desde dispositivos no "
                                    "reconocidos. Espera " +
                                        wait + " y vuelve a intentarlo.");
        default:
            return domain::NewError(429, "too-many-attempts",
                                    "Demasiados intentos fallidos de inicio de sesión. Espera " + wait +
                                        " antes de volver a intentarlo.");
    }
}

struct AuthAPI {
    service::Services& s;
    std::shared_ptr<Updates> updates;
    std::unique_ptr<LoginThrottle> throttle;

    // Where the attempt comes from: a browser showing a device token of the
    // user it signs in as (wherever it is), this computer, or an address.
    LoginThrottle::Source SourceOf(const Request& r, const std::string& userName) const {
        // Guesses show no device cookie: they cost no lookup.
        const std::string device =
            showsDeviceCookie(r)
                ? s.Auth->DeviceOf(userName,
                                   [&](std::string_view userId) { return deviceTokenOf(r, userId); })
                : std::string();
        return LoginThrottle::Of(r.remoteAddress, device);
    }

    // Waits for the attempt's turn, holding no thread, before Login runs.
    void Gate(Request& r, std::function<void()> proceed) const {
        auto turn = std::make_shared<signInTurn>();
        r.ctx = base::WithValue(r.ctx, kSignInTurn, turn);
        try {
            turn->credentials = bindBody<domain::Credentials>(r, ErrMissingCredentials);
            turn->bound = true;
        } catch (const domain::Error&) {
            proceed();
            return;
        }
        // Refused by Login before any password is checked.
        if (turn->credentials.UserName.empty() || turn->credentials.Password.empty()) {
            proceed();
            return;
        }
        const LoginThrottle::Source source = SourceOf(r, turn->credentials.UserName);
        // The request is the handler's from the moment the attempt is decided.
        const Context ctx = r.ctx;
        throttle->Admit(ctx, turn->credentials.UserName, source,
                        [turn, proceed = std::move(proceed)](LoginThrottle::Attempt attempt) {
                            turn->attempt = std::move(attempt);
                            turn->decided = true;
                            proceed();
                        });
    }

    Response Login(Request& r) const {
        const std::shared_ptr<signInTurn>* held = r.ctx.Value(kSignInTurn);
        if (held == nullptr) throw base::Error("api: el inicio de sesión no pasó por su turno");
        signInTurn& turn = **held;
        if (!turn.bound) throw ErrMissingCredentials;
        const domain::Credentials& credentials = turn.credentials;
        if (!turn.decided) {
            // Only an empty name or password: refused without a check.
            if (!credentials.UserName.empty() && !credentials.Password.empty()) {
                throw base::Error("api: un inicio de sesión llegó sin turno");
            }
            s.Auth->Login({credentials.UserName, credentials.Password});
            throw base::Error("api: un inicio de sesión sin datos no fue rechazado");
        }
        LoginThrottle::Attempt attempt = std::move(turn.attempt);
        if (!attempt.Admitted()) {
            Response reply = processError(refusalOf(attempt), r);
            reply.SetHeader("Retry-After", std::to_string(attempt.Wait().count()));
            return reply;
        }
        domain::Session session;
        try {
            session = s.Auth->Login({credentials.UserName, credentials.Password});
        } catch (const domain::Error& e) {
            if (isGuessFailure(e)) {
                attempt.Failed();
                base::Logf("api: inicio de sesión fallido de %q desde %s: %s",
                           base::LogValue(credentials.UserName), r.remoteAddress, e.Code);
            }
            throw;
        }
        attempt.Succeeded();
        if (updates && session.User.IsAdmin) updates->CheckIfStale(kUpdateCheckMaxAge);
        Response reply = JSON(200, session);
        if (auto device = s.Auth->TrustDevice(session.User)) setDeviceCookie(reply, r, *device);
        return reply;
    }

    Response Logout(Request& r) const {
        const std::string token = currentToken(r);
        s.Auth->Logout(token);
        s.UIEvents->CloseSession(auth::HashToken(token));
        s.Actions->DropExportsOfSession(auth::HashToken(token));
        return JSON(200, true);
    }
};

}  // namespace

void registerAuthAPI(Server& s, service::Services& services, std::shared_ptr<Updates> updates,
                     const RouteGuards& g, base::TimerSource& timers) {
    auto h = std::make_shared<AuthAPI>(
        AuthAPI{services, std::move(updates), std::make_unique<LoginThrottle>(timers)});
    Route login{"POST", "/api/auth", {}, [h](Request& r) { return h->Login(r); }};
    login.gate = [h](Request& r, std::function<void()> proceed) { h->Gate(r, std::move(proceed)); };
    s.Add(std::move(login));
    s.Add({"DELETE", "/api/auth", g.auth, [h](Request& r) { return h->Logout(r); }});
}

}  // namespace qv::api

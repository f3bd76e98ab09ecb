// Sign-in and sign-out.

#include "service/auth.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "api/bind.hpp"
#include "api/guards.hpp"
#include "api/login_throttle.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "auth/tokens.hpp"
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

struct AuthAPI {
    service::Services& s;
    std::shared_ptr<Updates> updates;
    std::unique_ptr<LoginThrottle> throttle;

    Response Login(Request& r) const {
        auto credentials = bindBody<domain::Credentials>(r, ErrMissingCredentials);
        auto attempt = throttle->Admit(r.ctx, credentials.UserName, r.remoteAddress);
        if (!attempt.Admitted()) {
            Response reply = processError(
                domain::NewError(429, "too-many-attempts",
                                 "Demasiados intentos fallidos de inicio de sesión. Espera " +
                                     describeWait(attempt.Wait()) + " antes de volver a intentarlo."),
                r);
            reply.SetHeader("Retry-After", std::to_string(attempt.Wait().count()));
            return reply;
        }
        domain::Session session;
        try {
            session = s.Auth->Login({credentials.UserName, credentials.Password});
        } catch (const domain::Error& e) {
            if (isGuessFailure(e)) {
                attempt.Failed();
                base::Logf("api: inicio de sesión fallido de %q desde %s: %s", credentials.UserName,
                           r.remoteAddress, e.Code);
            }
            throw;
        }
        attempt.Succeeded();
        if (updates && session.User.IsAdmin) updates->CheckIfStale(kUpdateCheckMaxAge);
        return JSON(200, session);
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
    s.Add({"POST", "/api/auth", {}, [h](Request& r) { return h->Login(r); }});
    s.Add({"DELETE", "/api/auth", g.auth, [h](Request& r) { return h->Logout(r); }});
}

}  // namespace qv::api

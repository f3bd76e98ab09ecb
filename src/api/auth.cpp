// Sign-in and sign-out.

#include "service/auth.hpp"

#include <chrono>
#include <memory>

#include "api/bind.hpp"
#include "api/guards.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "domain/users.hpp"
#include "service/services.hpp"

namespace qv::api {

namespace {

const domain::Error ErrMissingCredentials =
    domain::BadRequest("missing-credentials", "Credenciales requeridas.");

// An administrator's sign-in refreshes an update check older than this.
constexpr std::chrono::hours kUpdateCheckMaxAge{24};

struct AuthAPI {
    service::Services& s;
    std::shared_ptr<Updates> updates;

    Response Login(Request& r) const {
        auto credentials = bindBody<domain::Credentials>(r, ErrMissingCredentials);
        auto session = s.Auth->Login({credentials.UserName, credentials.Password});
        if (updates && session.User.IsAdmin) updates->CheckIfStale(kUpdateCheckMaxAge);
        return JSON(200, session);
    }

    Response Logout(Request& r) const {
        s.Auth->Logout(currentToken(r));
        return JSON(200, true);
    }
};

}  // namespace

void registerAuthAPI(Server& s, service::Services& services, std::shared_ptr<Updates> updates,
                     const RouteGuards& g) {
    auto h = std::make_shared<AuthAPI>(AuthAPI{services, std::move(updates)});
    s.Add({"POST", "/api/auth", {}, [h](Request& r) { return h->Login(r); }});
    s.Add({"DELETE", "/api/auth", g.auth, [h](Request& r) { return h->Logout(r); }});
}

}  // namespace qv::api

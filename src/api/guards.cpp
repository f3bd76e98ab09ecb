/*
 * Builds the middleware that decides whether a request reaches its handler. RequireAuth turns the
 * bearer token into a user and writes both into the request's context, where requireAccess and the
 * current* functions read them back. The session guard must therefore run before an access guard,
 * which otherwise answers required-login even to a good token. A refusal is an exception, so the
 * next handler is never called after one.
 */
#include "api/guards.hpp"

#include <memory>
#include <utility>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "service/auth.hpp"
#include "service/errors.hpp"
#include "service/services.hpp"

namespace qv::api {

namespace {

const domain::Error ErrAdminRequired =
    domain::NewError(403, "admin-required", "Esta acción requiere permisos de administrador.");
const domain::Error ErrPanelRequired = domain::NewError(403, "panel-required", "Necesitas acceso al panel.");

// The reference points at the user held in the request's context, not at a copy.
const domain::User& requireUser(const Request& r) {
    const domain::User* user = currentUser(r);
    if (user == nullptr) throw service::ErrRequiredLogin;
    return *user;
}

}  // namespace

// The scheme ends at the first space and the rest is trimmed, so "bearer   abc " gives "abc".
std::string bearerToken(const Request& request) {
    std::string_view header = request.Header("Authorization");
    size_t space = header.find(' ');
    if (space == std::string_view::npos) return {};
    if (!base::EqualFold(header.substr(0, space), "Bearer")) return {};
    return std::string(base::TrimSpace(header.substr(space + 1)));
}

const domain::User* currentUser(const Request& request) {
    return request.ctx.Value(kUserKey);
}

std::string currentToken(const Request& request) {
    const std::string* token = request.ctx.Value(kTokenKey);
    return token ? *token : std::string();
}

// `services` is held by reference and must outlive every handler built here. An empty token is
// passed on too: refusing it is left to Authenticate, whose exception leaves the context
// untouched.
Middleware RequireAuth(service::Services& services) {
    return [&services](Handler next) -> Handler {
        return [&services, next = std::move(next)](Request& r) -> Response {
            std::string token = bearerToken(r);
            domain::User user = services.Auth->Authenticate(token);
            r.ctx = base::WithValue(base::WithValue(r.ctx, kUserKey, std::move(user)), kTokenKey,
                                    std::move(token));
            return next(r);
        };
    };
}

// One middleware may wrap many routes, so each handler gets its own copy of `test` and `refusal`;
// moving them would leave nothing for the next route.
Middleware requireAccess(std::function<bool(const domain::User&)> test, domain::Error refusal) {
    return [test = std::move(test), refusal = std::move(refusal)](Handler next) -> Handler {
        return [test, refusal, next = std::move(next)](Request& r) -> Response {
            if (!test(requireUser(r))) throw refusal;
            return next(r);
        };
    };
}

Middleware RequireAdmin() {
    return requireAccess([](const domain::User& u) { return u.IsAdmin; }, ErrAdminRequired);
}

Middleware RequirePanel() {
    return requireAccess([](const domain::User& u) { return u.InPanel(); }, ErrPanelRequired);
}

// Keys are checked when the guard is built, so a mistyped one fails at registration and not at a
// request. `first` points into the catalogue and is read after the loop, so SectionCatalog must
// return lasting storage.
Middleware RequireSection(const std::vector<std::string_view>& keys) {
    if (keys.empty()) throw base::Error("RequireSection: se necesita al menos una sección");
    const domain::Section* first = nullptr;
    for (auto key : keys) {
        const domain::Section* found = nullptr;
        for (const auto& section : domain::SectionCatalog()) {
            if (section.Key == key) found = &section;
        }
        if (found == nullptr) throw base::Error("RequireSection: sección desconocida " + std::string(key));
        if (first == nullptr) first = found;
    }
    auto refusal = domain::NewError(403, "section-required", "Necesitas la sección " + first->Title + ".");
    // The keys are copied: a registration may pass views of texts it does not keep.
    struct Keys {
        std::vector<std::string> owned;
        std::vector<std::string_view> views;
    };
    // The views point into `owned`. Sharing one object keeps them valid when the guard is copied;
    // a copied Keys would have views into the strings of its source.
    auto held = std::make_shared<Keys>();
    held->owned.assign(keys.begin(), keys.end());
    held->views.assign(held->owned.begin(), held->owned.end());
    return requireAccess([held](const domain::User& u) { return u.HasAny(held->views); }, std::move(refusal));
}

RouteGuards newRouteGuards(service::Services& services) {
    Middleware auth = RequireAuth(services);
    RouteGuards g;
    g.auth = {auth};
    g.admin = {auth, RequireAdmin()};
    g.panel = {auth, RequirePanel()};
    // `auth` is captured by copy because this function outlives the local variable.
    g.section = [auth](const std::vector<std::string_view>& keys) {
        return GuardList{auth, RequireSection(keys)};
    };
    return g;
}

}  // namespace qv::api

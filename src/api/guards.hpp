#pragma once

// Sessions and guards. The bearer token of the Authorization header is the
// only credential: RequireAuth asks the auth module who holds it and keeps
// the user and the token in the request's context; the other guards refuse
// a user who lacks what the route needs. Refusals are thrown as
// domain::Error and answered by the error middleware.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.hpp"
#include "api/server.hpp"
#include "base/context.hpp"
#include "domain/errors.hpp"
#include "domain/users.hpp"

namespace qv::api {

// Request values set by RequireAuth.
inline constexpr base::ContextKey<domain::User> kUserKey{"api.user"};
inline constexpr base::ContextKey<std::string> kTokenKey{"api.token"};

// The token of "Authorization: Bearer <token>" (the scheme in any letter
// case, the token trimmed); empty for no header, no space or another scheme.
std::string bearerToken(const Request& request);

// The signed-in user, or null on a public route.
const domain::User* currentUser(const Request& request);
// The session token of the signed-in user, or empty.
std::string currentToken(const Request& request);

// The session guard: 401 required-login without a token, 401
// invalid-session without a live session, 500 when the check fails.
Middleware RequireAuth(service::Services& services);
// A guard that lets through the signed-in users passing `test` and
// refuses the others with `refusal` (401 required-login without a user).
Middleware requireAccess(std::function<bool(const domain::User&)> test, domain::Error refusal);
// Administrators only (the IsAdmin flag, not the kind or the sections).
Middleware RequireAdmin();
// Users holding a section of the administration panel.
Middleware RequirePanel();
// Users holding one of `keys`; the refusal names the first key's title.
// Throws base::Error for an empty list or a key outside the section table.
Middleware RequireSection(const std::vector<std::string_view>& keys);

// The guard lists of every route family, over one session guard.
RouteGuards newRouteGuards(service::Services& services);

}  // namespace qv::api

// The people who use the shop (section "users") and their roles: the
// section table and the role list for holders of "users", role changes for
// administrators only. The rules protecting the Super admin role and the
// last Super admin live in the modules.

#include "domain/users.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/bind.hpp"
#include "api/guards.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "service/roles.hpp"
#include "service/services.hpp"
#include "service/users.hpp"

namespace qv::api {

namespace {

// Built once at start-up; SetExtensions throws a copy of it.
const domain::Error ErrMissingExtensionList =
    domain::BadRequest("missing-data", "Falta la lista de extensiones.");

// The body of a role's extension list.
struct RoleExtensions {
    // Optional so that an absent list differs from an empty one: `{}` leaves it unset and is
    // refused, while `{"extensionIds": []}` reaches the service as an empty list.
    std::optional<std::vector<std::string>> ExtensionIds;
};
QV_JSON_FIELDS(RoleExtensions, (ExtensionIds, "extensionIds"))
QV_JSON_DEFINE(RoleExtensions)

// The answer of a role creation.
struct CreatedRole {
    std::string Id;
};
QV_JSON_FIELDS(CreatedRole, (Id, "id"))
QV_JSON_DEFINE(CreatedRole)

struct UsersAPI {
    // Borrowed, not owned: the services must outlive the server, because its routes keep this
    // object and call through the reference on each request.
    service::Services& s;

    Response Create(Request& r) const {
        // The body is bound before the service is called, so a body that makes the binding throw
        // changes nothing.
        auto user = bindBody<domain::NewUser>(r);
        s.Users->Create(currentUser(r), user);
        return NoContent(202);
    }

    Response GetAll(Request& r) const { return JSON(200, s.Users->GetAll(currentUser(r))); }

    // The route has no `:id`, so the user to change is told only by the body, unlike Delete, which
    // takes the id from the path.
    Response Update(Request& r) const {
        auto user = bindBody<domain::User>(r);
        s.Users->Update(currentUser(r), user);
        return NoContent(202);
    }

    Response Delete(Request& r) const {
        // The signed-in user goes along with the id because nothing here compares the two; any
        // rule about who may delete whom has to be applied by the service.
        s.Users->Delete(currentUser(r), r.Param("id"));
        return NoContent(202);
    }
};

struct RolesAPI {
    service::Services& s;

    Response Sections(Request&) const { return JSON(200, s.Roles->Sections()); }

    Response List(Request&) const { return JSON(200, s.Roles->List()); }

    Response Create(Request& r) const {
        auto input = bindBody<domain::RoleInput>(r);
        // The service returns the new role's id, and the reply wraps it in an object, so the
        // client can address the role in the `/api/roles/:id` routes without listing them again.
        return JSON(201, CreatedRole{s.Roles->Create(input)});
    }

    Response Update(Request& r) const {
        auto input = bindBody<domain::RoleInput>(r);
        s.Roles->Update(r.Param("id"), input);
        return NoContent(202);
    }

    Response SetExtensions(Request& r) const {
        auto body = decodeJSON<RoleExtensions>(r);
        // Must come before the dereference below, which is undefined on an unset optional.
        if (!body.ExtensionIds) throw ErrMissingExtensionList;
        s.Roles->SetExtensions(r.Param("id"), *body.ExtensionIds);
        return NoContent(202);
    }

    Response Delete(Request& r) const {
        s.Roles->Delete(r.Param("id"));
        return NoContent(202);
    }
};

}  // namespace

// Each lambda copies the shared pointer, so the handler object lives as long as the last route
// that uses it, well past the end of this function. The handlers are const and keep no state of
// their own between requests.
void registerUsersAPI(Server& s, service::Services& services, const RouteGuards& g) {
    auto h = std::make_shared<UsersAPI>(UsersAPI{services});
    auto users = g.section({domain::SectionUsers});
    s.Add({"POST", "/api/users", users, [h](Request& r) { return h->Create(r); }});
    s.Add({"GET", "/api/users", users, [h](Request& r) { return h->GetAll(r); }});
    s.Add({"PUT", "/api/users", users, [h](Request& r) { return h->Update(r); }});
    s.Add({"DELETE", "/api/users/:id", users, [h](Request& r) { return h->Delete(r); }});
}

// The guard is picked here per route and the handlers check nothing themselves. A new route that
// changes roles therefore needs `g.admin`; with `users` it would open to anyone holding that
// section.
void registerRolesAPI(Server& s, service::Services& services, const RouteGuards& g) {
    auto h = std::make_shared<RolesAPI>(RolesAPI{services});
    auto users = g.section({domain::SectionUsers});
    s.Add({"GET", "/api/sections", users, [h](Request& r) { return h->Sections(r); }});
    s.Add({"GET", "/api/roles", users, [h](Request& r) { return h->List(r); }});
    s.Add({"POST", "/api/roles", g.admin, [h](Request& r) { return h->Create(r); }});
    s.Add({"PUT", "/api/roles/:id", g.admin, [h](Request& r) { return h->Update(r); }});
    s.Add({"PUT", "/api/roles/:id/extensions", g.admin, [h](Request& r) { return h->SetExtensions(r); }});
    s.Add({"DELETE", "/api/roles/:id", g.admin, [h](Request& r) { return h->Delete(r); }});
}

}  // namespace qv::api

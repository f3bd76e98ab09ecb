// What belongs to the signed-in user alone: the profile (names, password),
// keyboard shortcuts, guided tours and the start page ("Inicio"). Every
// route acts on the session's user; none takes a user id.

#include "service/profile.hpp"

#include <memory>

#include "api/bind.hpp"
#include "api/device_cookie.hpp"
#include "api/guards.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "domain/dashboards.hpp"
#include "domain/preferences.hpp"
#include "domain/users.hpp"
#include "service/auth.hpp"
#include "service/dashboards.hpp"
#include "service/services.hpp"
#include "service/shortcuts.hpp"
#include "service/tours.hpp"

namespace qv::api {

namespace {

// The password change words its binding refusal differently.
const domain::Error ErrNoData = domain::BadRequest("missing-data", "No hay datos.");

// Holds nothing but a reference to the services, so no state passes from one request to the next.
struct Profile {
    service::Services& s;

    Response Get(Request& r) const { return JSON(200, s.Profile->Get(currentUser(r))); }

    // Binding comes first, so a body that does not bind ends the request by exception before the
    // service is called. The service gets the user's id and not the user; with no user it gets an
    // empty id instead of a null being dereferenced.
    Response Update(Request& r) const {
        auto data = bindBody<domain::ProfileData>(r);
        const domain::User* user = currentUser(r);
        s.Profile->UpdateProfile({data, user ? user->Id : std::string()});
        return NoContent(202);
    }

    // The service gets the user, the token of the session making the call and the bound data. If
    // it throws, no device is trusted and no cookie is set.
    Response UpdatePassword(Request& r) const {
        auto data = bindBody<domain::PasswordProfileData>(r, ErrNoData);
        const domain::User* user = currentUser(r);
        // This has to come before TrustDevice: the change voids the user's device tokens, and one
        // issued earlier would go with them.
        s.Profile->UpdatePassword({user, currentToken(r), data});
        Response reply = NoContent(202);
        // The new password voided this browser's device token with the
        // others; the browser that proved it gets a new one.
        if (user != nullptr) {
            // TrustDevice may give nothing. The reply is then the plain 202 without a cookie, and
            // the password change still stands.
            if (auto device = s.Auth->TrustDevice(*user)) setDeviceCookie(reply, r, *device);
        }
        return reply;
    }
};

struct Shortcuts {
    service::Services& s;

    Response List(Request& r) const { return JSON(200, s.Shortcuts->List(currentUser(r))); }

    // The bound list is handed over whole. A body that does not bind throws before Replace is
    // called, so the stored shortcuts are not touched by it.
    Response Replace(Request& r) const {
        auto data = bindBody<domain::ShortcutsData>(r);
        s.Shortcuts->Replace(currentUser(r), data.Shortcuts);
        return NoContent(202);
    }

    Response Delete(Request& r) const {
        s.Shortcuts->Delete(currentUser(r));
        return NoContent(202);
    }
};

struct Tours {
    service::Services& s;

    Response List(Request& r) const { return JSON(200, s.Tours->List(currentUser(r))); }

    // The tour comes from the path and its new state from the body, so one call writes one tour.
    Response Put(Request& r) const {
        auto put = bindBody<domain::UserTourPut>(r);
        s.Tours->Put(currentUser(r), r.Param("tourId"), put);
        return NoContent(202);
    }

    Response Delete(Request& r) const {
        s.Tours->Delete(currentUser(r), r.Param("tourId"));
        return NoContent(202);
    }
};

struct Dashboard {
    service::Services& s;

    Response Get(Request& r) const { return JSON(200, s.Dashboard->Get(currentUser(r))); }

    // Unlike the other writes here, which answer 202 with no body, this one returns what the
    // service gives back, so the client need not ask again with GET.
    Response Put(Request& r) const {
        auto put = bindBody<domain::DashboardPut>(r);
        return JSON(200, s.Dashboard->Put(currentUser(r), put));
    }

    // Answers with no body, so a client that wants the start page as it stands after the delete
    // has to ask for it with GET.
    Response Delete(Request& r) const {
        s.Dashboard->Delete(currentUser(r));
        return NoContent(202);
    }
};

}  // namespace

// Each route's lambda holds its own shared_ptr to the handler, which keeps the handler alive after
// this function returns. The services inside it are only a reference and must outlive the server's
// routes.
void registerProfileAPI(Server& s, service::Services& services, const RouteGuards& g) {
    auto h = std::make_shared<Profile>(Profile{services});
    s.Add({"GET", "/api/profile", g.auth, [h](Request& r) { return h->Get(r); }});
    s.Add({"PUT", "/api/profile", g.auth, [h](Request& r) { return h->Update(r); }});
    // On this path POST changes the password and PUT the other profile data; swapping the two
    // would bind each body to the wrong type.
    s.Add({"POST", "/api/profile", g.auth, [h](Request& r) { return h->UpdatePassword(r); }});
}

void registerShortcutsAPI(Server& s, service::Services& services, const RouteGuards& g) {
    auto h = std::make_shared<Shortcuts>(Shortcuts{services});
    s.Add({"GET", "/api/profile/shortcuts", g.auth, [h](Request& r) { return h->List(r); }});
    s.Add({"PUT", "/api/profile/shortcuts", g.auth, [h](Request& r) { return h->Replace(r); }});
    s.Add({"DELETE", "/api/profile/shortcuts", g.auth, [h](Request& r) { return h->Delete(r); }});
}

void registerToursAPI(Server& s, service::Services& services, const RouteGuards& g) {
    auto h = std::make_shared<Tours>(Tours{services});
    s.Add({"GET", "/api/profile/tours", g.auth, [h](Request& r) { return h->List(r); }});
    // The name after the colon must match the one the handlers pass to r.Param.
    s.Add({"PUT", "/api/profile/tours/:tourId", g.auth, [h](Request& r) { return h->Put(r); }});
    s.Add({"DELETE", "/api/profile/tours/:tourId", g.auth, [h](Request& r) { return h->Delete(r); }});
}

void registerDashboardAPI(Server& s, service::Services& services, const RouteGuards& g) {
    auto h = std::make_shared<Dashboard>(Dashboard{services});
    // The other routes of this file ask for g.auth alone; the start page asks for the dashboard
    // section. The list is built once and given to all three routes, so reading and writing need
    // the same section.
    auto guards = g.section({domain::SectionDashboard});
    s.Add({"GET", "/api/profile/dashboard", guards, [h](Request& r) { return h->Get(r); }});
    s.Add({"PUT", "/api/profile/dashboard", guards, [h](Request& r) { return h->Put(r); }});
    s.Add({"DELETE", "/api/profile/dashboard", guards, [h](Request& r) { return h->Delete(r); }});
}

}  // namespace qv::api

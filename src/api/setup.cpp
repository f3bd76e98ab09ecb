// First-run setup: its state (read by the front end before anything else)
// and the creation of the first administrator, who is signed in at once.
// Creating is further limited to this computer by requireLoopbackForSetup.

#include "service/setup.hpp"

#include <memory>

#include "api/bind.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "domain/users.hpp"
#include "service/services.hpp"

namespace qv::api {

namespace {

struct SetupAPI {
    service::Services& s;

    Response Status(Request&) const { return JSON(200, s.Setup->Status()); }

    Response CreateFirstAdmin(Request& r) const {
        auto admin = bindBody<domain::FirstAdmin>(r);
        return JSON(200, s.Setup->CreateFirstAdmin(admin));
    }
};

}  // namespace

void registerSetupAPI(Server& s, service::Services& services) {
    auto h = std::make_shared<SetupAPI>(SetupAPI{services});
    s.Add({"GET", "/api/setup", {}, [h](Request& r) { return h->Status(r); }});
    s.Add({"POST", "/api/setup", {}, [h](Request& r) { return h->CreateFirstAdmin(r); }});
}

}  // namespace qv::api

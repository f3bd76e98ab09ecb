// Feature modules ("flags") and the first-run questions that choose them.

#include "flags/flags.hpp"

#include <memory>
#include <optional>

#include "api/bind.hpp"
#include "api/guards.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "service/flags.hpp"
#include "service/services.hpp"

namespace qv::api {

namespace {

// The body of a flag change.
struct FlagChange {
    std::optional<bool> Enabled;
};
QV_JSON_FIELDS(FlagChange, (Enabled, "enabled"))
QV_JSON_DEFINE(FlagChange)

// The module whose flags only an administrator may switch.
constexpr std::string_view kAdminModule = "users";

// After the session guard: a flag of the users module needs an
// administrator; any other key, also one outside the catalogue (the module
// then answers unknown-flag), needs the section "products".
Middleware requireFlagAccess() {
    Middleware admin = RequireAdmin();
    Middleware products = RequireSection({domain::SectionProducts});
    return [admin, products](const Handler& next) -> Handler {
        return [viaAdmin = admin(next), viaProducts = products(next)](Request& r) -> Response {
            const flags::FlagDef* def = flags::Find(r.Param("key"));
            if (def != nullptr && def->Module == kAdminModule) return viaAdmin(r);
            return viaProducts(r);
        };
    };
}

}  // namespace

void registerFlagsAPI(Server& s, service::Services& services, const RouteGuards& g) {
    auto* mod = services.Flags.get();
    auto readers = g.section({domain::SectionProducts, domain::SectionUsers});
    GuardList change = g.auth;
    change.push_back(requireFlagAccess());

    s.Add({"GET", "/api/flags", g.auth, [mod](Request&) { return JSON(200, mod->Effective()); }});
    s.Add({"GET", "/api/flags/catalog", readers, [mod](Request&) { return JSON(200, mod->Catalog()); }});
    s.Add({"GET", "/api/flags/questions", readers, [mod](Request&) { return JSON(200, mod->Questions()); }});
    s.Add({"PUT", "/api/flags/:key", change, [mod](Request& r) {
               auto body = bindBody<FlagChange>(r);
               if (!body.Enabled) throw ErrMissingData;
               return JSON(200, mod->Set(currentUser(r), r.Param("key"), *body.Enabled));
           }});
}

}  // namespace qv::api

// Providers (section "providers"; the product screens also read the list),
// the custom fields of an entity (the section of the entity's own screen, or
// "extensions" for an extension's entity) and the entities fields attach to.

#include "service/providers.hpp"

#include <memory>
#include <string>
#include <vector>

#include "api/bind.hpp"
#include "api/guards.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "domain/catalog.hpp"
#include "domain/custom_fields.hpp"
#include "domain/entities.hpp"
#include "domain/users.hpp"
#include "service/entities.hpp"
#include "service/fields.hpp"
#include "service/services.hpp"

namespace qv::api {

namespace {

// The writes answer 202 with no body, so a client learns the id of a new provider by reading the
// list.
struct ProvidersAPI {
    service::Services& s;

    Response Save(Request& r) const {
        s.Providers->Create(bindBody<domain::NewProvider>(r));
        return NoContent(202);
    }

    Response GetAll(Request&) const { return JSON(200, s.Providers->GetAll()); }

    // The provider's id travels in the body here, while Delete takes it from the path.
    Response Update(Request& r) const {
        s.Providers->Update(bindBody<domain::Provider>(r));
        return NoContent(202);
    }

    Response Delete(Request& r) const {
        s.Providers->Delete(r.Param("id"));
        return NoContent(202);
    }
};

// The handlers pass the entity on as the path spells it. The normalized id that
// requireFieldSection works out serves only to pick a guard and is not handed down.
struct FieldsAPI {
    service::Services& s;

    Response List(Request& r) const { return JSON(200, s.Fields->List(r.Param("entity"))); }

    // Answers with the created field, whose id the client needs for later updates and deletes.
    Response Create(Request& r) const {
        auto field = bindBody<domain::NewCustomField>(r);
        return JSON(201, s.Fields->Create(r.Param("entity"), field));
    }

    Response Update(Request& r) const {
        // The body must be a JSON array even for one field; a lone object is refused as missing
        // data.
        auto updates = bindBody<std::vector<domain::CustomFieldUpdate>>(r);
        s.Fields->Update(r.Param("entity"), updates);
        return NoContent(202);
    }

    Response Delete(Request& r) const {
        s.Fields->Delete(r.Param("entity"), r.Param("id"));
        return NoContent(202);
    }
};

// After the session guard: the section of the entity in the path. An id
// that is not valid asks for "extensions", and the fields module then
// refuses it.
Middleware requireFieldSection() {
    // The four guards are built once, when the routes are registered, and not on each request.
    Middleware products = RequireSection({domain::SectionProducts});
    Middleware customers = RequireSection({domain::SectionCustomers});
    Middleware providers = RequireSection({domain::SectionProviders});
    Middleware extensions = RequireSection({domain::SectionExtensions});
    // The copies matter: the returned middleware runs after this function has ended, when
    // references to its locals would dangle.
    return [=](const Handler& next) -> Handler {
        // Each guard wraps the same next handler, so a request passes exactly one of them and then
        // reaches that handler.
        return [viaProducts = products(next), viaCustomers = customers(next), viaProviders = providers(next),
                viaExtensions = extensions(next)](Request& r) -> Response {
            // Both spellings of an entity have to land on the same guard: "customer" and
            // "core.customer" both go through viaCustomers. Comparing the raw text would send one
            // of them to the extensions guard.
            auto [id, ok] = domain::NormalizeEntityId(r.Param("entity"));
            if (ok && id == domain::EntityProduct) return viaProducts(r);
            if (ok && id == domain::EntityCustomer) return viaCustomers(r);
            if (ok && id == domain::EntityProvider) return viaProviders(r);
            // Takes valid ids of other entities as well as invalid ones. A user without the
            // extensions section therefore gets 403 for an unknown entity, and one with it gets
            // the module's 400.
            return viaExtensions(r);
        };
    };
}

}  // namespace

void registerProvidersAPI(Server& s, service::Services& services, const RouteGuards& g) {
    auto h = std::make_shared<ProvidersAPI>(ProvidersAPI{services});
    auto providers = g.section({domain::SectionProviders});
    // One of the two sections is enough, so a user who has only products can fill a product screen
    // but still cannot change providers.
    auto readers = g.section({domain::SectionProviders, domain::SectionProducts});
    s.Add({"POST", "/api/providers", providers, [h](Request& r) { return h->Save(r); }});
    s.Add({"GET", "/api/providers", readers, [h](Request& r) { return h->GetAll(r); }});
    s.Add({"PUT", "/api/providers", providers, [h](Request& r) { return h->Update(r); }});
    s.Add({"DELETE", "/api/providers/:id", providers, [h](Request& r) { return h->Delete(r); }});
}

void registerFieldsAPI(Server& s, service::Services& services, const RouteGuards& g) {
    auto h = std::make_shared<FieldsAPI>(FieldsAPI{services});
    // A copy, since the section guard is added to this list alone and g.auth is shared by other
    // routes. The order counts: the session guard has to run before the section guard.
    GuardList guards = g.auth;
    guards.push_back(requireFieldSection());
    s.Add({"GET", "/api/fields/:entity", guards, [h](Request& r) { return h->List(r); }});
    s.Add({"POST", "/api/fields/:entity", guards, [h](Request& r) { return h->Create(r); }});
    s.Add({"PUT", "/api/fields/:entity", guards, [h](Request& r) { return h->Update(r); }});
    s.Add({"DELETE", "/api/fields/:entity/:id", guards, [h](Request& r) { return h->Delete(r); }});
}

void registerEntitiesAPI(Server& s, service::Services& services, const RouteGuards& g) {
    // The lambda keeps a plain pointer, so the services must go on owning the object for as long
    // as the route can be called.
    auto* entities = services.Entities.get();
    s.Add({"GET", "/api/entities", g.section({domain::SectionExtensions}),
           [entities](Request&) { return JSON(200, entities->List()); }});
}

}  // namespace qv::api

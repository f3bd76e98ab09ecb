// A product's presentations (its pack sizes) with their pictures, and the
// scanning of a code at the counter. Scanning and pictures are open to every
// signed-in user; the rest needs the section "products".

#include "service/presentations.hpp"

#include <memory>
#include <string>

#include "api/bind.hpp"
#include "api/guards.hpp"
#include "api/images.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "domain/catalog.hpp"
#include "domain/users.hpp"
#include "service/products.hpp"
#include "service/services.hpp"

namespace qv::api {

namespace {

// Handlers of the routes registered below. The services are held by reference, not owned, so they
// must outlive the server's routes.
struct PresentationsAPI {
    service::Services& s;

    Response List(Request& r) const { return JSON(200, s.Presentations->List(r.Query("productId"))); }

    Response Create(Request& r) const {
        auto presentation = bindBody<domain::NewPresentation>(r);
        s.Presentations->Create(presentation);
        return NoContent(202);
    }

    Response Update(Request& r) const {
        auto presentation = bindBody<domain::Presentation>(r);
        // PUT carries no id in its path, so the body alone says which presentation changes; DELETE
        // takes the id from the path instead.
        s.Presentations->Update(presentation);
        return NoContent(202);
    }

    Response Delete(Request& r) const {
        s.Presentations->Delete(r.Param("id"));
        return NoContent(202);
    }

    // Goes to the products service, not the presentations one, and needs no more than a signed-in
    // user.
    Response Scan(Request& r) const { return JSON(200, s.Products->Scan(r.Param("code"))); }
};

}  // namespace

void registerPresentationsAPI(Server& s, service::Services& services, const RouteGuards& g) {
    // Each route's lambda copies this shared pointer, so the handler lives as long as any of its
    // routes, well after this function returns.
    auto h = std::make_shared<PresentationsAPI>(PresentationsAPI{services});
    auto products = g.section({domain::SectionProducts});
    // Two guards go in: g.auth lets any signed-in user see pictures, while changing them takes the
    // products section. The service is passed as a bare pointer, which does not keep it alive.
    addPictureRoutes(s, "/api/presentation-images", services.Presentations.get(), g.auth, products);
    s.Add({"GET", "/api/presentations", products, [h](Request& r) { return h->List(r); }});
    s.Add({"POST", "/api/presentations", products, [h](Request& r) { return h->Create(r); }});
    s.Add({"PUT", "/api/presentations", products, [h](Request& r) { return h->Update(r); }});
    s.Add({"DELETE", "/api/presentations/:id", products, [h](Request& r) { return h->Delete(r); }});
    s.Add({"GET", "/api/scan/:code", g.auth, [h](Request& r) { return h->Scan(r); }});
}

}  // namespace qv::api

// The catalogue: the products screen's pages, the whole list, the sale
// screen's search, changes to products, restock suggestions and each
// product's picture. Searching and pictures are open to every signed-in user
// (the counter needs them); everything else needs the section "products",
// whose lists the kits and lots screens may also read.

#include "service/products.hpp"

#include <memory>
#include <string>

#include "api/bind.hpp"
#include "api/guards.hpp"
#include "api/images.hpp"
#include "api/query.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "domain/catalog.hpp"
#include "domain/users.hpp"
#include "service/services.hpp"

namespace qv::api {

namespace {

// A page number of the query: absent is 0, anything but an integer refused.
int64_t pageNumber(const Request& r, std::string_view key) {
    auto values = r.QueryAll(key);
    if (values.empty()) return 0;
    auto n = parseInteger(values.front());
    if (!n) throw service::ErrInvalidPage;
    return *n;
}

struct ProductsAPI {
    service::Services& s;

    Response GetPage(Request& r) const {
        service::ProductPageParams params;
        params.IncludeArchived = r.Query("archived") == "1";
        params.ProviderIds = r.QueryAll("providerId");
        params.Query = r.Query("query");
        params.NoCostOnly = queryFlag(r, "noCost");
        params.Order = r.Query("order");
        params.Limit = pageNumber(r, "limit");
        params.Offset = pageNumber(r, "offset");
        return JSON(200, s.Products->Page(params));
    }

    Response Archive(Request& r) const {
        auto body = bindBody<ArchivedBody>(r);
        return JSON(200, s.Products->SetArchived(currentUser(r), r.Param("id"), body.Archived));
    }

    Response Create(Request& r) const {
        auto product = bindBody<domain::NewProduct>(r);
        s.Products->Create(currentUser(r), product);
        return NoContent(202);
    }

    Response GetAll(Request&) const { return JSON(200, s.Products->GetAll()); }

    Response Find(Request& r) const { return JSON(200, s.Products->Find(r.Param("query"))); }

    Response Update(Request& r) const {
        auto product = bindBody<domain::DataProduct>(r);
        s.Products->Update(currentUser(r), product);
        return NoContent(202);
    }

    Response Delete(Request& r) const {
        s.Products->Delete(r.Param("id"));
        return NoContent(202);
    }

    Response Restock(Request&) const { return JSON(200, s.Products->Restock()); }
};

}  // namespace

void registerProductsAPI(Server& s, service::Services& services, const RouteGuards& g) {
    auto h = std::make_shared<ProductsAPI>(ProductsAPI{services});
    auto products = g.section({domain::SectionProducts});
    auto readers = g.section({domain::SectionProducts, domain::SectionKits, domain::SectionLots});
    addPictureRoutes(s, "/api/product-images", services.Products.get(), g.auth, products);
    s.Add({"GET", "/api/catalog/products", readers, [h](Request& r) { return h->GetPage(r); }});
    s.Add({"POST", "/api/products/:id/archive", products, [h](Request& r) { return h->Archive(r); },
           SmallJSONBody()});
    s.Add({"POST", "/api/products", products, [h](Request& r) { return h->Create(r); }});
    s.Add({"GET", "/api/products", readers, [h](Request& r) { return h->GetAll(r); }});
    s.Add({"GET", "/api/products/:query", g.auth, [h](Request& r) { return h->Find(r); }});
    s.Add({"PUT", "/api/products", products, [h](Request& r) { return h->Update(r); }});
    s.Add({"DELETE", "/api/products/:id", products, [h](Request& r) { return h->Delete(r); }});
    s.Add({"GET", "/api/restock", products, [h](Request& r) { return h->Restock(r); }});
}

}  // namespace qv::api

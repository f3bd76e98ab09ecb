// The counter's sales: recording a sale, the cashier's own history, returns
// and voids, and what each provider still holds of a product being sold.
// Every rule of prices, stock, payments and refunds is the checkout
// module's. The receipts of a sale live with the printers.

#include "domain/sales.hpp"

#include <memory>

#include "api/bind.hpp"
#include "api/guards.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "domain/action_payloads.hpp"
#include "domain/users.hpp"
#include "service/checkout.hpp"
#include "service/services.hpp"

namespace qv::api {

namespace {

struct Checkout {
    service::Services& s;

    Response ProductProviderStock(Request& r) const {
        return JSON(200, s.Checkout->ProductProviderStock(currentUser(r), r.Param("productId")));
    }

    Response GetHistory(Request& r) const { return JSON(200, s.Checkout->GetHistory(currentUser(r))); }

    Response SaveCheckout(Request& r) const {
        auto request = bindBody<domain::CheckoutRequest>(
            r, ErrMissingData, {"idempotencyKey", &domain::ErrInvalidIdempotencyKey});
        const service::CreatedSale created = s.Checkout->CreateSale(currentUser(r), request);
        Response reply = JSON(200, created.Sale);
        // Tells the page the sale was recorded by an earlier request.
        if (created.Replayed) reply.SetHeader("Idempotent-Replayed", "true");
        return reply;
    }

    Response ReturnSale(Request& r) const {
        auto request = bindBody<domain::ReturnRequest>(r);
        return JSON(201, s.Checkout->ReturnSale(currentUser(r), r.Param("id"), request));
    }

    Response GetReturns(Request& r) const {
        return JSON(200, s.Checkout->ListReturns(currentUser(r), r.Param("id")));
    }

    Response RestoreHistory(Request& r) const {
        s.Checkout->VoidSale(currentUser(r), r.Param("id"));
        return NoContent(200);
    }
};

}  // namespace

void registerCheckoutAPI(Server& s, service::Services& services, const RouteGuards& g) {
    auto h = std::make_shared<Checkout>(Checkout{services});
    auto counter = g.section({domain::SectionCheckout});
    auto sales = g.section({domain::SectionCheckout, domain::SectionHistory});
    s.Add({"GET", "/api/checkout/provider-stock/:productId", counter,
           [h](Request& r) { return h->ProductProviderStock(r); }});
    s.Add({"GET", "/api/sales", sales, [h](Request& r) { return h->GetHistory(r); }});
    s.Add({"PUT", "/api/sales", counter, [h](Request& r) { return h->SaveCheckout(r); }});
    s.Add({"POST", "/api/sales/:id/returns", sales, [h](Request& r) { return h->ReturnSale(r); }});
    s.Add({"GET", "/api/sales/:id/returns", sales, [h](Request& r) { return h->GetReturns(r); }});
    s.Add({"DELETE", "/api/sales/:id", sales, [h](Request& r) { return h->RestoreHistory(r); }});
}

}  // namespace qv::api

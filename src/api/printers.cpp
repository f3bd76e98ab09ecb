// The saved receipt printers and what is printed on them: a test page, a
// free document, and the receipts of sales and returns, which the front end
// may also read as JSON to preview or print from the browser. Without
// printers every route here answers 501, except the two receipt reads.

#include <memory>
#include <string>

#include "api/bind.hpp"
#include "api/guards.hpp"
#include "api/printing.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "base/log.hpp"
#include "domain/print_document.hpp"
#include "domain/receipts.hpp"
#include "domain/users.hpp"
#include "service/checkout.hpp"
#include "service/config.hpp"
#include "service/services.hpp"

namespace qv::api {

namespace {

// `printing` may be null on a server without printers, so handlers reach it only through
// needPrinting, which turns null into the 501. The two receipt reads never touch it and keep
// working.
struct PrintersAPI {
    service::Services& s;
    std::shared_ptr<Printing> printing;

    Response List(Request&) const { return JSON(200, needPrinting(printing).List()); }

    Response Available(Request&) const { return JSON(200, needPrinting(printing).Available()); }

    // A new printer, whatever id the body names.
    Response Create(Request& r) const {
        // Asked for before the body is bound: without printers even a malformed body gets the 501,
        // not a 400. The other handlers that bind a body and print or save keep this order.
        Printing& p = needPrinting(printing);
        auto printer = bindBody<domain::Printer>(r);
        // Save adds a printer when the id is empty and replaces one otherwise. Without this line a
        // POST naming a saved printer's id would overwrite that printer.
        printer.Id.clear();
        return JSON(200, p.Save(std::move(printer)));
    }

    Response Update(Request& r) const {
        Printing& p = needPrinting(printing);
        auto printer = bindBody<domain::Printer>(r);
        // The reverse of Create: an empty id would make Save add a printer, so a PUT without one
        // is refused.
        if (printer.Id.empty()) throw ErrMissingPrinter;
        return JSON(200, p.Save(std::move(printer)));
    }

    Response Delete(Request& r) const {
        needPrinting(printing).Delete(std::string(r.Param("id")));
        return NoContent(202);
    }

    Response Test(Request& r) const {
        Printing& p = needPrinting(printing);
        // The path's id is the printer here and there is no body to bind. The name is read from
        // the settings on each request, so a renamed store shows at once.
        p.PrintTest(r.ctx, std::string(r.Param("id")), s.Config->GetConfig().Name);
        return NoContent(200);
    }

    Response PrintDocument(Request& r) const {
        Printing& p = needPrinting(printing);
        auto request = bindPrintRequest<domain::PrintDocumentRequest>(r);
        // Throws on an invalid document, before anything reaches the printer. The printer id was
        // checked by then, so a body lacking both answers missing-printer.
        request.Document.Validate();
        p.PrintDocument(r.ctx, request.PrinterId, request.Document);
        return NoContent(200);
    }

    // Once the paper is out the sale is marked printed; a failure to mark it
    // is only logged, so that the client does not print it again.
    Response PrintSale(Request& r) const {
        Printing& p = needPrinting(printing);
        auto request = bindPrintRequest<domain::PrintRequest>(r);
        const std::string saleId(r.Param("id"));
        // Built for the current user before printing: a sale that does not exist or that this user
        // may not print ends here, with no paper spent.
        auto receipt = s.Checkout->Receipt(currentUser(r), saleId, request.Reprint);
        p.PrintReceipt(r.ctx, request.PrinterId, receipt, storeLogo(s));
        try {
            // Runs only once PrintReceipt has returned. If printing throws, the sale stays
            // unmarked and the printer's error goes to the client.
            s.Checkout->MarkPrinted(saleId);
        } catch (const domain::Error& e) {
            base::Logf("api: la venta %s se imprimió pero no se pudo marcar como impresa: %v", saleId, e);
        }
        return NoContent(200);
    }

    Response SaleReceipt(Request& r) const {
        // Reading does not mark the sale as printed; only PrintSale does that. The flag comes from
        // the query here and from the body when printing.
        return JSON(200, s.Checkout->Receipt(currentUser(r), r.Param("id"), queryFlag(r, "reprint")));
    }

    Response ReturnReceipt(Request& r) const {
        return JSON(200, s.Checkout->ReturnReceipt(currentUser(r), r.Param("id"), r.Param("returnId"),
                                                   queryFlag(r, "reprint")));
    }

    // Same order as PrintSale, but nothing is marked afterwards, so a failed print is the only
    // thing left to report once the receipt is built.
    Response PrintReturn(Request& r) const {
        Printing& p = needPrinting(printing);
        auto request = bindPrintRequest<domain::PrintRequest>(r);
        auto receipt =
            s.Checkout->ReturnReceipt(currentUser(r), r.Param("id"), r.Param("returnId"), request.Reprint);
        p.PrintReturnReceipt(r.ctx, request.PrinterId, receipt, storeLogo(s));
        return NoContent(200);
    }
};

}  // namespace

void registerPrintersAPI(Server& s, service::Services& services, std::shared_ptr<Printing> printing,
                         const RouteGuards& g) {
    // A null `printing` is accepted: the routes are registered all the same and answer 501 when
    // called, rather than being unknown paths.
    auto h = std::make_shared<PrintersAPI>(PrintersAPI{services, std::move(printing)});
    auto printers = g.section({domain::SectionPrinters});
    // Checkout alone passes this guard. Whether the user may see this particular sale is decided
    // later, by the checkout service, which gets the current user.
    auto sales = g.section({domain::SectionCheckout, domain::SectionHistory});
    // Open to any signed-in user, so a cashier without the printers section can still find the
    // printer id that a print body must name.
    s.Add({"GET", "/api/printers", g.auth, [h](Request& r) { return h->List(r); }});
    s.Add({"GET", "/api/printers/available", printers, [h](Request& r) { return h->Available(r); }});
    s.Add({"POST", "/api/printers", printers, [h](Request& r) { return h->Create(r); }, SmallJSONBody()});
    s.Add({"PUT", "/api/printers", printers, [h](Request& r) { return h->Update(r); }, SmallJSONBody()});
    s.Add({"DELETE", "/api/printers/:id", printers, [h](Request& r) { return h->Delete(r); }});
    s.Add({"POST", "/api/printers/:id/test", printers, [h](Request& r) { return h->Test(r); }});
    // Guarded by g.panel rather than a section; a plain cashier gets a 403 before the body is
    // looked at.
    s.Add({"POST", "/api/documents/print", g.panel, [h](Request& r) { return h->PrintDocument(r); }});
    s.Add({"POST", "/api/sales/:id/print", sales, [h](Request& r) { return h->PrintSale(r); },
           SmallJSONBody()});
    s.Add({"GET", "/api/sales/:id/receipt", sales, [h](Request& r) { return h->SaleReceipt(r); }});
    s.Add({"GET", "/api/sales/:id/returns/:returnId/receipt", sales,
           [h](Request& r) { return h->ReturnReceipt(r); }});
    s.Add({"POST", "/api/sales/:id/returns/:returnId/print", sales,
           [h](Request& r) { return h->PrintReturn(r); }, SmallJSONBody()});
}

}  // namespace qv::api

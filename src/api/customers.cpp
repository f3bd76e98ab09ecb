// The customer file and each customer's credit account. The counter
// (section "checkout") searches, reads and creates customers, takes payments
// and prints their receipts and statements; editing, archiving, adjustments,
// the CSV statement and the receivables need the section "customers". The
// rules of names, limits, balances and aging are the customers module's.

#include "service/customers.hpp"

#include <memory>
#include <string>

#include "api/bind.hpp"
#include "api/guards.hpp"
#include "api/printing.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "domain/customer_accounts.hpp"
#include "domain/receipts.hpp"
#include "domain/users.hpp"
#include "service/services.hpp"

namespace qv::api {

namespace {

constexpr std::string_view kCSVType = "text/csv; charset=utf-8";

// Turns each request into calls of the customers service and the result into a reply. The services
// are held by reference, so they must outlive the routes; the handlers are const and keep nothing
// between requests.
struct CustomersAPI {
    service::Services& s;
    std::shared_ptr<Printing> printing;
    std::shared_ptr<const base::Clock> clock;

    // The service gets the user along with the archived flag because the answer depends on both: a
    // cashier who asks for archived customers gets none.
    Response GetCustomers(Request& r) const {
        return JSON(200, s.Customers->List(currentUser(r), r.Query("query"), queryFlag(r, "archived")));
    }

    Response CreateCustomer(Request& r) const {
        auto input = bindBody<domain::CustomerInput>(r);
        return JSON(200, s.Customers->Create(currentUser(r), input));
    }

    Response GetCustomer(Request& r) const {
        return JSON(200, s.Customers->GetFor(currentUser(r), r.Param("id")));
    }

    // The body is bound before the service is called, so a malformed one is refused with no
    // payment recorded.
    Response Pay(Request& r) const {
        auto request = bindBody<domain::CustomerPaymentRequest>(r);
        return JSON(200, s.Customers->Pay(currentUser(r), r.Param("id"), request));
    }

    // The id is that of the payment's ledger entry, which Pay returns under "entry", not the
    // customer's.
    Response GetPaymentReceipt(Request& r) const {
        return JSON(200, s.Customers->PaymentReceipt(currentUser(r), r.Param("id"), queryFlag(r, "reprint")));
    }

    // Printing, the body and the receipt are obtained in that order, and the print comes last: a
    // throw at an earlier step leaves the printer untouched.
    Response PrintPayment(Request& r) const {
        Printing& p = needPrinting(printing);
        auto request = bindPrintRequest<domain::PrintRequest>(r);
        auto receipt = s.Customers->PaymentReceipt(currentUser(r), r.Param("id"), request.Reprint);
        p.PrintPaymentReceipt(r.ctx, request.PrinterId, receipt, storeLogo(s));
        return NoContent(200);
    }

    // Takes no user, unlike the receipts: whoever passes the route's guard gets the same
    // statement. Without days it covers the whole ledger.
    Response GetStatement(Request& r) const {
        return JSON(200, s.Customers->Statement(r.Param("id"), r.Query("from"), r.Query("to")));
    }

    // Asks the service the same question as GetStatement, so paper and screen agree for the same
    // days.
    Response PrintStatement(Request& r) const {
        Printing& p = needPrinting(printing);
        auto request = bindPrintRequest<domain::StatementPrintRequest>(r);
        auto statement = s.Customers->Statement(r.Param("id"), request.From, request.To);
        p.PrintStatement(r.ctx, request.PrinterId, statement, storeLogo(s));
        return NoContent(200);
    }

    // The id comes from the body: the route has none in its path.
    Response UpdateCustomer(Request& r) const {
        auto input = bindBody<domain::CustomerInput>(r);
        // CreateCustomer binds the same type without an id, so binding alone lets an empty one
        // through; it has to be refused here, before the update.
        if (input.Id.empty()) throw ErrMissingData;
        return JSON(200, s.Customers->Update(input));
    }

    // One route both archives and restores: the body carries the wanted state, and `{}` restores.
    Response Archive(Request& r) const {
        auto body = bindBody<ArchivedBody>(r);
        return JSON(200, s.Customers->SetArchived(r.Param("id"), body.Archived));
    }

    Response Adjust(Request& r) const {
        auto request = bindBody<domain::CustomerAdjustmentRequest>(r);
        return JSON(200, s.Customers->Adjust(currentUser(r), r.Param("id"), request));
    }

    Response GetStatementCSV(Request& r) const {
        auto file = s.Customers->StatementCSV(r.Param("id"), r.Query("from"), r.Query("to"));
        // Only the content is moved out; the name is still read in the same call.
        return Attachment(file.Name, std::string(kCSVType), std::move(file.Content));
    }

    // The clock is read at each request, so a debt moves to an older bucket as time passes,
    // without any write.
    Response GetReceivables(Request&) const { return JSON(200, s.Customers->Receivables(clock->Now())); }
};

}  // namespace

void registerCustomersAPI(Server& s, service::Services& services, std::shared_ptr<Printing> printing,
                          std::shared_ptr<const base::Clock> clock, const RouteGuards& g) {
    // Each route's lambda copies this pointer, so the object lives as long as the last route that
    // uses it.
    auto h = std::make_shared<CustomersAPI>(CustomersAPI{services, std::move(printing), std::move(clock)});
    auto either = g.section({domain::SectionCheckout, domain::SectionCustomers});
    auto customers = g.section({domain::SectionCustomers});
    // Given to the routes whose bodies hold a few fields; create and update, which carry a whole
    // customer, go without it.
    auto small = SmallJSONBody();
    s.Add({"GET", "/api/customers", either, [h](Request& r) { return h->GetCustomers(r); }});
    s.Add({"POST", "/api/customers", either, [h](Request& r) { return h->CreateCustomer(r); }});
    s.Add({"GET", "/api/customers/:id", either, [h](Request& r) { return h->GetCustomer(r); }});
    s.Add({"POST", "/api/customers/:id/payments", either, [h](Request& r) { return h->Pay(r); }, small});
    s.Add({"GET", "/api/customer-payments/:id/receipt", either,
           [h](Request& r) { return h->GetPaymentReceipt(r); }});
    s.Add({"POST", "/api/customer-payments/:id/print", either, [h](Request& r) { return h->PrintPayment(r); },
           small});
    s.Add({"GET", "/api/customers/:id/statement", either, [h](Request& r) { return h->GetStatement(r); }});
    s.Add({"POST", "/api/customers/:id/statement/print", either,
           [h](Request& r) { return h->PrintStatement(r); }, small});
    s.Add({"PUT", "/api/customers", customers, [h](Request& r) { return h->UpdateCustomer(r); }});
    s.Add(
        {"POST", "/api/customers/:id/archive", customers, [h](Request& r) { return h->Archive(r); }, small});
    s.Add({"POST", "/api/customers/:id/adjustments", customers, [h](Request& r) { return h->Adjust(r); },
           small});
    // The narrower guard is what separates this from the statement routes above: the counter may
    // read and print a statement but not download it.
    s.Add({"GET", "/api/customers/:id/statement.csv", customers,
           [h](Request& r) { return h->GetStatementCSV(r); }});
    s.Add({"GET", "/api/reports/receivables", customers, [h](Request& r) { return h->GetReceivables(r); }});
}

}  // namespace qv::api

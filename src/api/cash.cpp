// The drawer's shifts: a cashier opens a shift with its float, puts cash in
// or takes it out, closes with a count and sees the cut; the panel lists
// shifts, sums a day, closes anyone's shift and prints a cut. The rules of
// cash, blind counts and closing are the cash module's.

#include "service/cash.hpp"

#include <memory>
#include <string>

#include "api/bind.hpp"
#include "api/guards.hpp"
#include "api/printing.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "domain/cash_sessions.hpp"
#include "domain/receipts.hpp"
#include "domain/users.hpp"
#include "service/services.hpp"

namespace qv::api {

namespace {

// A cashier's own cut is printed once the shift is closed, never blind.
const domain::Error ErrSessionOpen =
    domain::NewError(409, "session-open", "El turno sigue abierto: el corte se imprime al cerrarlo.");

// The handlers share one shape: bind the body where there is one, resolve the user where the rule
// depends on who asks, call the cash service and wrap its result as JSON. Refusals leave as thrown
// errors, not as return values. Services is held by reference, so it must outlive the registered
// routes.
struct CashAPI {
    service::Services& s;
    std::shared_ptr<Printing> printing;

    Response GetCurrent(Request& r) const { return JSON(200, s.Cash->Current(currentUser(r))); }

    // The body is bound before the service is called, so a malformed one is refused without
    // opening a shift.
    Response Open(Request& r) const {
        auto request = bindBody<domain::OpenCashSessionRequest>(r);
        return JSON(200, s.Cash->Open(currentUser(r), request));
    }

    Response Registers(Request&) const { return JSON(200, s.Cash->Registers()); }

    Response AddMovement(Request& r) const {
        auto request = bindBody<domain::CashMovementRequest>(r);
        return JSON(200, s.Cash->AddMovement(currentUser(r), request));
    }

    Response CloseCurrent(Request& r) const {
        auto request = bindBody<domain::CloseCashSessionRequest>(r);
        return JSON(200, s.Cash->CloseCurrent(currentUser(r), request));
    }

    // Here the reprint flag comes from the query string; Print takes it from the request body
    // instead. Both end in the same Report call.
    Response GetReport(Request& r) const {
        return JSON(200, s.Cash->Report(currentUser(r), r.Param("id"), queryFlag(r, "reprint")));
    }

    // The checks run in order: printing, body, report, blindness. A request with no printer is
    // therefore answered 400 even when the shift is still open.
    Response Print(Request& r) const {
        Printing& p = needPrinting(printing);
        auto request = bindPrintRequest<domain::PrintRequest>(r);
        auto report = s.Cash->Report(currentUser(r), r.Param("id"), request.Reprint);
        // Report decides blindness for the user who asks, so the same open shift may be refused to
        // its cashier and printed for the panel. Throwing here keeps a blind cut from reaching the
        // printer.
        if (report.Blind) throw ErrSessionOpen;
        p.PrintCashReport(r.ctx, request.PrinterId, report);
        return NoContent(200);
    }

    // The filters go on as raw text; the service checks the dates and the status.
    Response List(Request& r) const {
        return JSON(200, s.Cash->List(r.Query("from"), r.Query("to"), r.Query("userId"), r.Query("status")));
    }

    Response Day(Request& r) const { return JSON(200, s.Cash->Day(r.Query("date"))); }

    // Unlike CloseCurrent, the shift is named by the path id and need not belong to the user who
    // closes it.
    Response Close(Request& r) const {
        auto request = bindBody<domain::CloseCashSessionRequest>(r);
        return JSON(200, s.Cash->Close(currentUser(r), r.Param("id"), request));
    }
};

}  // namespace

void registerCashAPI(Server& s, service::Services& services, std::shared_ptr<Printing> printing,
                     const RouteGuards& g) {
    // Every route lambda copies this shared pointer, so the handler lives as long as any route
    // that uses it.
    auto h = std::make_shared<CashAPI>(CashAPI{services, std::move(printing)});
    auto counter = g.section({domain::SectionCheckout});
    // For routes that the counter and the panel both use; what a report shows is then settled by
    // the service from the user.
    auto either = g.section({domain::SectionCheckout, domain::SectionCashSessions});
    auto panel = g.section({domain::SectionCashSessions});
    auto small = SmallJSONBody();
    s.Add({"GET", "/api/cash-sessions/current", counter, [h](Request& r) { return h->GetCurrent(r); }});
    s.Add({"POST", "/api/cash-sessions/open", counter, [h](Request& r) { return h->Open(r); }, small});
    // Two paths lead to the same handler and give the same answer.
    s.Add({"GET", "/api/cash-sessions/registers", either, [h](Request& r) { return h->Registers(r); }});
    s.Add({"GET", "/api/cash/registers", either, [h](Request& r) { return h->Registers(r); }});
    s.Add({"POST", "/api/cash-sessions/current/movements", counter,
           [h](Request& r) { return h->AddMovement(r); }, small});
    s.Add({"POST", "/api/cash-sessions/current/close", counter,
           [h](Request& r) { return h->CloseCurrent(r); }, small});
    s.Add({"GET", "/api/cash-sessions/:id", either, [h](Request& r) { return h->GetReport(r); }});
    s.Add({"POST", "/api/cash-sessions/:id/print", either, [h](Request& r) { return h->Print(r); }, small});
    s.Add({"GET", "/api/cash-sessions", panel, [h](Request& r) { return h->List(r); }});
    // This literal path has the same shape as the :id route above and has to win over it: taken as
    // an id, day would be looked up as a shift and answered 404.
    s.Add({"GET", "/api/cash-sessions/day", panel, [h](Request& r) { return h->Day(r); }});
    s.Add({"POST", "/api/cash-sessions/:id/close", panel, [h](Request& r) { return h->Close(r); }, small});
}

}  // namespace qv::api

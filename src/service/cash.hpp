#pragma once

// Cash sessions (shifts, "turnos"): one cashier's drawer from the opening
// float to the counted close, the money put in and taken out by hand, and the
// cash report ("corte") worked out from the shift's sales, returns and
// movements. Only the expected cash is stored, frozen when the shift closes.
//
// One open shift per user: the store's unique index decides, also between
// two opens that race. The lookups below run on the store they are given, so
// the checkout, returns and customer payments find the shift inside their
// own transaction.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/action_payloads_sales.hpp"
#include "domain/cash_sessions.hpp"
#include "domain/errors.hpp"
#include "domain/users.hpp"
#include "service/events.hpp"
#include "service/module.hpp"

namespace qv::service {

extern const domain::Error ErrNoOpenSession;
extern const domain::Error ErrSessionNotFound;
extern const domain::Error ErrSessionClosed;
extern const domain::Error ErrSessionAlreadyOpen;
extern const domain::Error ErrInvalidOpening;
extern const domain::Error ErrInvalidMovementKind;
extern const domain::Error ErrInvalidMovementAmount;
extern const domain::Error ErrMissingReason;
extern const domain::Error ErrInvalidCounted;
extern const domain::Error ErrInvalidDenominationCount;
extern const domain::Error ErrCloseAdminRequired;
extern const domain::Error ErrCashReportForbidden;
extern const domain::Error ErrInvalidSessionStatus;

inline constexpr size_t MaxCashReasonChars = 200;
inline constexpr size_t MaxCloseNoteChars = 300;
inline constexpr int64_t MaxDenominationCount = 100'000;

// The user's open shift, read through `st`. ErrNoOpenSession when there is
// none; internal-error "No se pudo obtener el turno." for a store failure.
domain::CashSession openSessionOf(const Context& ctx, store::Store& st, std::string_view userId);

// A shift by id, open or closed. ErrSessionNotFound; internal-error "No se
// pudo obtener el turno." for a store failure.
domain::CashSession getSession(const Context& ctx, store::Store& st, std::string_view sessionId);

// Every open shift of every user, newest opening first. Store failures pass on.
std::vector<domain::CashSession> openSessions(const Context& ctx, store::Store& st);

// The drawer of a shift as it stands: its movements (oldest first, with user
// names), what they put in and took out, the cash its sales took in, and the
// cash it should hold (the stored figure once the shift is closed).
struct Drawer {
    std::vector<domain::CashMovement> Movements;
    int64_t InCents = 0;
    int64_t OutCents = 0;
    int64_t CashSalesCents = 0;
    int64_t ExpectedCents = 0;
};
// Failures are internal errors naming what could not be read.
Drawer readDrawer(const Context& ctx, store::Store& st, const domain::CashSession& session);

// The cash report of the shift as it stands, read through `st`: never blind,
// reprint not set. Failures are internal errors naming what could not be read.
domain::CashReport buildReport(const Context& ctx, store::Store& st, const domain::CashSession& session);

// The reason with its white space collapsed, after the checks of a movement
// in their order: kind, amount, missing reason, reason length.
std::string validateCashMovement(std::string_view kind, int64_t amountCents, std::string_view reason);

// The counted cash of a close: `countedCents` alone, or the sum of the
// denominations, which a non-zero `countedCents` must equal.
int64_t countedOf(int64_t countedCents, const std::vector<domain::Denomination>& denominations);

class CashModule final {
public:
    explicit CashModule(const Deps& deps) : now_(*deps.clock), st_(*deps.st), ev_(*deps.ev) {}

    // Opens the user's shift with its float and records "core.cash.opened".
    domain::CashSession Open(const domain::User* user, const domain::OpenCashSessionRequest& request);
    domain::CashRegisters Registers();
    // The user's open shift with its movements; the expected cash only for
    // holders of the cash-sessions section. No shift is an empty answer.
    domain::CurrentCashSession Current(const domain::User* user);

    domain::CashMovement AddMovement(const domain::User* user, const domain::CashMovementRequest& request);
    // Puts a movement into the user's own open shift; joins the transaction of
    // `st` when it is one. `refId` names what caused it (empty when entered by hand).
    domain::CashMovement addMovement(const Context& ctx, store::Store& st, const domain::User* user,
                                     std::string_view kind, int64_t amountCents, std::string_view reason,
                                     std::string_view refId);

    // Closes the user's own open shift; the answer is the final report.
    domain::CashReport CloseCurrent(const domain::User* user, const domain::CloseCashSessionRequest& request);
    // Closes any shift by id; only for holders of the cash-sessions section.
    domain::CashReport Close(const domain::User* user, std::string_view sessionId,
                             const domain::CloseCashSessionRequest& request);

    // One shift's report: for its cashier or a holder of the cash-sessions
    // section; blind for the cashier while it is open.
    domain::CashReport Report(const domain::User* user, std::string_view sessionId, bool reprint);
    // Shifts opened in the days (both included, empty for no bound), of one
    // user or all (empty), with status "", "open" or "closed"; newest first.
    std::vector<domain::CashSession> List(std::string_view from, std::string_view to, std::string_view userId,
                                          std::string_view status);
    // The reports of the shifts opened on the day, oldest first, with their totals.
    domain::CashDay Day(std::string_view day);

    // Pages for extensions, outside any transaction, by ascending id after
    // `after`: the shifts opened in [from, to), and the movements of one
    // shift (empty: of all). `limit` is the page size; one row more is read
    // to tell whether another page follows.
    domain::ActionCashSessionsPage ActionSessionsList(const Context& ctx, int64_t from, int64_t to,
                                                      std::string_view after, int64_t limit);
    domain::ActionCashMovementsPage ActionMovementsList(const Context& ctx, std::string_view sessionId,
                                                        std::string_view after, int64_t limit);

private:
    using sessionLookup = std::function<domain::CashSession(const Context&, store::Store&)>;
    domain::CashReport close(const domain::User& user, const sessionLookup& lookup,
                             const domain::CloseCashSessionRequest& request);

    const base::Clock& now_;
    store::Store& st_;
    eventEmitter& ev_;
};

}  // namespace qv::service

#pragma once

// A user's cash session (shift), the cash put in or taken out during it, the
// requests that open and close it, and the cash report ("cut") of one session
// or of a whole day.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "domain/receipts.hpp"
#include "domain/reports.hpp"

namespace qv::domain {

// Values of `CashMovementKind`.
inline constexpr std::string_view CashIn = "in";
inline constexpr std::string_view CashOut = "out";

// "Entrada" / "Salida"; a kind outside the table is its own label.
std::string CashMovementKindLabel(std::string_view kind);
// "Entradas" / "Salidas", the receipts' totals; a kind outside the table is its own label.
std::string CashMovementKindTotalLabel(std::string_view kind);

// Bills and coins a count accepts, in cents, largest first.
inline constexpr std::array<int64_t, 13> CashDenominations = {100000, 50000, 20000, 10000, 5000, 2000, 1000,
                                                              500,    200,   100,   50,    20,   10};
bool DenominationValid(int64_t valueCents);

struct CashSession {
    std::string Id;
    std::string UserId;
    std::string User;
    int64_t OpenedAt = 0;
    int64_t OpeningCents = 0;
    std::optional<int64_t> ClosedAt;  // absent while open
    std::string ClosedBy;
    std::string ClosedByName;
    std::optional<int64_t> CountedCents;
    std::optional<int64_t> ExpectedCents;  // frozen at closing
    std::optional<int64_t> DifferenceCents;
    std::string Note;
};
QV_JSON_FIELDS(CashSession, (Id, "id"), (UserId, "userId"), (User, "user"), (OpenedAt, "openedAt"),
               (OpeningCents, "openingCents"), (ClosedAt, "closedAt", OmitEmpty),
               (ClosedBy, "closedBy", OmitEmpty), (ClosedByName, "closedByName", OmitEmpty),
               (CountedCents, "countedCents", OmitEmpty), (ExpectedCents, "expectedCents", OmitEmpty),
               (DifferenceCents, "differenceCents", OmitEmpty), (Note, "note"))

// Counted minus expected, present only when both are.
std::optional<int64_t> CashDifference(std::optional<int64_t> countedCents,
                                      std::optional<int64_t> expectedCents);

// Money put into or taken out of a session.
struct CashMovement {
    std::string Id;
    std::string SessionId;
    std::string Kind;
    int64_t AmountCents = 0;  // above 0; the kind gives the direction
    std::string Reason;
    std::string RefId;  // the return or customer payment behind it; '' when entered by hand
    std::string UserId;
    std::string User;
    int64_t CreatedAt = 0;
};
QV_JSON_FIELDS(CashMovement, (Id, "id"), (SessionId, "sessionId"), (Kind, "kind"),
               (AmountCents, "amountCents"), (Reason, "reason"), (RefId, "refId", OmitEmpty),
               (UserId, "userId"), (User, "user"), (CreatedAt, "createdAt"))

struct CashMovementRequest {
    std::string Kind;
    int64_t AmountCents = 0;
    std::string Reason;
};
QV_JSON_FIELDS(CashMovementRequest, (Kind, "kind"), (AmountCents, "amountCents"), (Reason, "reason"))

struct OpenCashSessionRequest {
    int64_t OpeningCents = 0;
};
QV_JSON_FIELDS(OpenCashSessionRequest, (OpeningCents, "openingCents"))

// One bill or coin of a count.
struct Denomination {
    int64_t ValueCents = 0;
    int64_t Count = 0;
};
QV_JSON_FIELDS(Denomination, (ValueCents, "valueCents"), (Count, "count"))

struct CloseCashSessionRequest {
    int64_t CountedCents = 0;  // with denominations, 0 takes their sum
    std::vector<Denomination> Denominations;
    std::string Note;
};
QV_JSON_FIELDS(CloseCashSessionRequest, (CountedCents, "countedCents"),
               (Denominations, "denominations", OmitEmpty), (Note, "note"))

// One best seller of a cut, grouped by name and unit as sold.
struct TopProduct {
    std::string Name;
    std::string Unit;
    int64_t QuantityMilli = 0;  // less what was returned
    int64_t TotalCents = 0;     // less the returned amounts
    int64_t Lines = 0;          // a line returned in full is not counted
};
QV_JSON_FIELDS(TopProduct, (Name, "name"), (Unit, "unit"), (QuantityMilli, "quantityMilli"),
               (TotalCents, "totalCents"), (Lines, "lines"))

// The five best sellers: largest total first, equal totals by name.
std::vector<TopProduct> RankTopProducts(std::vector<TopProduct> products);

// The cut of one session: the screen, the printed cut and the day summary.
struct CashReport {
    CashSession Session;
    ReceiptStore Store;
    std::string Opened;  // "DD/MM/YYYY HH:MM" in the store's zone
    std::string Closed;  // same; '' while open
    bool Blind = false;
    int64_t SalesCount = 0;
    std::vector<PaymentTotal> ByMethod;
    int64_t VoidedCount = 0;
    int64_t VoidedCents = 0;
    int64_t ReturnsCount = 0;
    int64_t ReturnedCents = 0;
    std::vector<CashMovement> Movements;  // in time order
    int64_t InCents = 0;
    int64_t OutCents = 0;  // cash refunds of returns included
    int64_t CashSalesCents = 0;
    std::optional<int64_t> ExpectedCents;
    std::optional<int64_t> CountedCents;
    std::optional<int64_t> DifferenceCents;
    std::vector<TopProduct> TopProducts;
    bool Reprint = false;
};
QV_JSON_FIELDS(CashReport, (Session, "session"), (Store, "store"), (Opened, "opened"),
               (Closed, "closed", OmitEmpty), (Blind, "blind"), (SalesCount, "salesCount"),
               (ByMethod, "byMethod"), (VoidedCount, "voidedCount"), (VoidedCents, "voidedCents"),
               (ReturnsCount, "returnsCount"), (ReturnedCents, "returnedCents"), (Movements, "movements"),
               (InCents, "inCents"), (OutCents, "outCents"), (CashSalesCents, "cashSalesCents"),
               (ExpectedCents, "expectedCents", OmitEmpty), (CountedCents, "countedCents", OmitEmpty),
               (DifferenceCents, "differenceCents", OmitEmpty), (TopProducts, "topProducts"),
               (Reprint, "reprint"))

// A cut is a blind count while its session is open and the viewer lacks the
// cash-sessions section: the cashier counts without seeing what to expect.
bool CashReportBlind(const CashSession& session, bool viewerHoldsCashSessions);

// Hides what a blind count must not show: the methods, the returns, the cash
// sales and the expected amount.
void MakeBlind(CashReport& report);

// One method's total in the data of the cash-closed event.
struct CashPaymentTotal {
    std::string Method;
    int64_t Count = 0;
    int64_t TotalCents = 0;
};
QV_JSON_FIELDS(CashPaymentTotal, (Method, "method"), (Count, "count"), (TotalCents, "totalCents"))

// The cuts of one calendar day.
struct CashDay {
    std::string Date;                 // "YYYY-MM-DD"
    std::vector<CashReport> Reports;  // sessions opened that day, oldest first
    std::vector<PaymentTotal> ByMethod;
    int64_t OpenCount = 0;
    int64_t ExpectedCents = 0;  // over the day's closed sessions
    int64_t CountedCents = 0;
    int64_t DifferenceCents = 0;
};
QV_JSON_FIELDS(CashDay, (Date, "date"), (Reports, "reports", NeverNull), (ByMethod, "byMethod"),
               (OpenCount, "openCount"), (ExpectedCents, "expectedCents"), (CountedCents, "countedCents"),
               (DifferenceCents, "differenceCents"))

struct CashRegisters {
    int64_t Open = 0;  // open sessions of all users
};
QV_JSON_FIELDS(CashRegisters, (Open, "open"))

// The caller's own open session.
struct CurrentCashSession {
    std::optional<CashSession> Session;  // null when there is none
    std::vector<CashMovement> Movements;
    std::optional<int64_t> ExpectedCents;  // only for holders of the cash-sessions section
};
QV_JSON_FIELDS(CurrentCashSession, (Session, "session"), (Movements, "movements", NeverNull),
               (ExpectedCents, "expectedCents", OmitEmpty))

}  // namespace qv::domain

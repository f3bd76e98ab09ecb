/*
 * Pins the JSON of cash sessions, movements, requests and reports, and checks the rules for
 * differences, denominations, labels and best sellers. Most tests build a value by hand and
 * compare the full text, so they fix field order and which empty fields are left out. The report
 * test also follows one report through the blind count: it is compared in full, blinded in place
 * and compared again.
 */
#include "domain/cash_sessions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"

namespace qv::domain {
namespace {

using base::json::Decode;
using base::json::Marshal;

// Leaves the closing time absent, which is what makes the session count as open; tests that need a
// closed one set it on the result.
CashSession OpenSession() {
    CashSession s;
    s.Id = "cs1";
    s.UserId = "u1";
    s.User = "ana";
    s.OpenedAt = 1000;
    s.OpeningCents = 50000;
    return s;
}

TEST(CashJson, SessionFamily) {
    // The closing fields are left out while empty, but the note is written even as an empty
    // string.
    EXPECT_EQ(Marshal(OpenSession()),
              R"({"id":"cs1","userId":"u1","user":"ana","openedAt":1000,"openingCents":50000,"note":""})");

    CashSession closed = OpenSession();
    closed.ClosedAt = 2000;
    closed.ClosedBy = "u2";
    closed.ClosedByName = "beto";
    closed.CountedCents = 10000;
    closed.ExpectedCents = 10000;
    // Both amounts are 10000, so the difference is 0. It is present, and so it appears in the
    // JSON, unlike the absent one above.
    closed.DifferenceCents = CashDifference(closed.CountedCents, closed.ExpectedCents);
    closed.Note = "ok";
    EXPECT_EQ(
        Marshal(closed),
        R"({"id":"cs1","userId":"u1","user":"ana","openedAt":1000,"openingCents":50000,"closedAt":2000,)"
        R"("closedBy":"u2","closedByName":"beto","countedCents":10000,"expectedCents":10000,)"
        R"("differenceCents":0,"note":"ok"})");

    CashMovement m{"m1", "cs1", "out", 300, "Devolución", "", "u1", "", 5};
    EXPECT_EQ(Marshal(m),
              R"({"id":"m1","sessionId":"cs1","kind":"out","amountCents":300,"reason":"Devolución",)"
              R"("userId":"u1","user":"","createdAt":5})");
    // The reference is left out while empty; once set, it comes between the reason and the user.
    m.RefId = "r1";
    EXPECT_NE(Marshal(m).find(R"("reason":"Devolución","refId":"r1","userId")"), std::string::npos);

    EXPECT_EQ(Marshal(CashMovementRequest{"in", 100, "Cambio"}),
              R"({"kind":"in","amountCents":100,"reason":"Cambio"})");
    EXPECT_EQ(Marshal(OpenCashSessionRequest{0}), R"({"openingCents":0})");
    EXPECT_EQ(Marshal(CloseCashSessionRequest{0, {}, ""}), R"({"countedCents":0,"note":""})");
    // Two of 50000 and three of 100 make 100300, yet the counted amount stays 0: writing the
    // request does not work out the sum.
    EXPECT_EQ(
        Marshal(CloseCashSessionRequest{0, {{50000, 2}, {100, 3}}, "fin"}),
        R"({"countedCents":0,"denominations":[{"valueCents":50000,"count":2},{"valueCents":100,"count":3}],)"
        R"("note":"fin"})");
    EXPECT_EQ(Marshal(CashRegisters{2}), R"({"open":2})");
    EXPECT_EQ(Marshal(CashPaymentTotal{"cash", 3, 900}), R"({"method":"cash","count":3,"totalCents":900})");
}

TEST(CashJson, ReportFamily) {
    CashReport r;
    r.Session = OpenSession();
    r.Store = {"Tienda", "Calle 1", "555", "XAXX010101000"};
    r.Opened = "05/03/2026 09:30";
    r.SalesCount = 2;
    // Just cash is given, and the other methods are filled in at 0 in a fixed order: cash, card,
    // transfer, credit. Wallet gets no row.
    r.ByMethod = PaymentTotalsByMethod({{"cash", 2, 1500}});
    r.ReturnsCount = 1;
    r.ReturnedCents = 200;
    r.Movements = {{"m1", "cs1", "in", 100, "Cambio", "", "u1", "ana", 1500}};
    r.InCents = 100;
    r.CashSalesCents = 1500;
    // Opening 50000 plus cash sales 1500 plus 100 put in. It is set by hand here, as nothing in
    // the report type calculates it.
    r.ExpectedCents = 51600;
    r.TopProducts = {{"Pan", "piece", 3000, 1500, 2}};
    // Session, store and opening time are the same before and after blinding, so both comparisons
    // share this start.
    const std::string head =
        R"({"session":{"id":"cs1","userId":"u1","user":"ana","openedAt":1000,"openingCents":50000,"note":""},)"
        R"("store":{"name":"Tienda","address":"Calle 1","phone":"555","rfc":"XAXX010101000"},)"
        R"("opened":"05/03/2026 09:30",)";
    EXPECT_EQ(
        Marshal(r),
        head + R"("blind":false,"salesCount":2,"byMethod":[{"method":"cash","count":2,"totalCents":1500},)"
               R"({"method":"card","count":0,"totalCents":0},{"method":"transfer","count":0,"totalCents":0},)"
               R"({"method":"credit","count":0,"totalCents":0}],"voidedCount":0,"voidedCents":0,)"
               R"("returnsCount":1,"returnedCents":200,"movements":[{"id":"m1","sessionId":"cs1",)"
               R"("kind":"in","amountCents":100,"reason":"Cambio","userId":"u1","user":"ana",)"
               R"("createdAt":1500}],"inCents":100,"outCents":0,"cashSalesCents":1500,)"
               R"("expectedCents":51600,"topProducts":[{"name":"Pan","unit":"piece",)"
               R"("quantityMilli":3000,"totalCents":1500,"lines":2}],"reprint":false})");

    // The session's own cashier without the cash-sessions section counts blind
    // while the session is open.
    ASSERT_TRUE(CashReportBlind(r.Session, false));
    // The same open session is not blind for a viewer who holds the section.
    EXPECT_FALSE(CashReportBlind(r.Session, true));
    // Changes the report itself and cannot be undone, so the full comparison has to come first.
    MakeBlind(r);
    // The methods become an empty list, the returns and cash sales turn to 0, and the expected
    // amount disappears. The sales count, the movements with their totals and the best sellers
    // stay.
    EXPECT_EQ(Marshal(r),
              head + R"("blind":true,"salesCount":2,"byMethod":[],"voidedCount":0,"voidedCents":0,)"
                     R"("returnsCount":0,"returnedCents":0,"movements":[{"id":"m1","sessionId":"cs1",)"
                     R"("kind":"in","amountCents":100,"reason":"Cambio","userId":"u1","user":"ana",)"
                     R"("createdAt":1500}],"inCents":100,"outCents":0,"cashSalesCents":0,)"
                     R"("topProducts":[{"name":"Pan","unit":"piece","quantityMilli":3000,"totalCents":1500,)"
                     R"("lines":2}],"reprint":false})");

    // Once closed the same cashier sees the whole report.
    CashSession closed = OpenSession();
    // The presence of a closing time decides, not its value: 9 is earlier than the opening at 1000
    // and still means closed.
    closed.ClosedAt = 9;
    EXPECT_FALSE(CashReportBlind(closed, false));
}

TEST(CashJson, DayAndCurrentSession) {
    // A day without sessions: no reports and every method but wallet at 0.
    CashDay day;
    day.Date = "2026-03-05";
    day.ByMethod = PaymentTotalsByMethod({});
    EXPECT_EQ(Marshal(day),
              R"({"date":"2026-03-05","reports":[],"byMethod":[{"method":"cash","count":0,"totalCents":0},)"
              R"({"method":"card","count":0,"totalCents":0},{"method":"transfer","count":0,"totalCents":0},)"
              R"({"method":"credit","count":0,"totalCents":0}],"openCount":0,"expectedCents":0,)"
              R"("countedCents":0,"differenceCents":0})");

    // A caller without an open session.
    EXPECT_EQ(Marshal(CurrentCashSession{}), R"({"session":null,"movements":[]})");
    CurrentCashSession cur;
    cur.Session = OpenSession();
    // A present 0 is written, which keeps "nothing expected" apart from "not shown to this
    // caller".
    cur.ExpectedCents = 0;
    EXPECT_EQ(Marshal(cur),
              R"({"session":{"id":"cs1","userId":"u1","user":"ana","openedAt":1000,"openingCents":50000,)"
              R"("note":""},"movements":[],"expectedCents":0})");
    // The type has no equality operator, so the round trip is compared as text.
    EXPECT_EQ(Marshal(Decode<CurrentCashSession>(Marshal(cur))), Marshal(cur));
}

TEST(Cash, DifferenceNeedsBothAmounts) {
    // A shortage is negative: 9500 counted less 10000 expected is -500.
    EXPECT_EQ(CashDifference(9500, 10000), -500);
    EXPECT_EQ(CashDifference(10000, 10000), 0);
    // One missing amount gives no difference at all, not a difference from 0.
    EXPECT_EQ(CashDifference(std::nullopt, 10000), std::nullopt);
    EXPECT_EQ(CashDifference(10000, std::nullopt), std::nullopt);
}

TEST(Cash, DenominationsAndLabels) {
    int64_t sum = 0;
    for (int64_t v : CashDenominations) {
        EXPECT_TRUE(DenominationValid(v)) << v;
        sum += v;
    }
    // The loop alone would accept any table; the sum also fails when one value is added, dropped
    // or changed.
    EXPECT_EQ(sum, 188880);
    // These lie between accepted values, below the smallest (10), above the largest (100000), or
    // are not positive.
    for (int64_t v : {25, 0, -100, 5, 200000, 2500}) EXPECT_FALSE(DenominationValid(v)) << v;

    EXPECT_EQ(CashMovementKindLabel("in"), "Entrada");
    EXPECT_EQ(CashMovementKindLabel("out"), "Salida");
    EXPECT_EQ(CashMovementKindTotalLabel("in"), "Entradas");
    EXPECT_EQ(CashMovementKindTotalLabel("out"), "Salidas");
    // Matching is case-sensitive, so this is an unknown kind and comes back unchanged.
    EXPECT_EQ(CashMovementKindLabel("OUT"), "OUT");
}

TEST(Cash, TopProductsKeepFiveBest) {
    // Arroz and Café tie at 900, Pan and Queso at 300. Queso stands before Pan in the input, so
    // the name rule has to swap them. Agua, with 50, is sixth and drops out.
    std::vector<TopProduct> all = {{"Queso", "kg", 1, 300, 1},  {"Arroz", "kg", 1, 900, 1},
                                   {"Pan", "piece", 1, 300, 1}, {"Leche", "l", 1, 100, 1},
                                   {"Agua", "l", 1, 50, 1},     {"Café", "kg", 1, 900, 1}};
    std::vector<std::string> names;
    for (const auto& p : RankTopProducts(all)) names.push_back(p.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"Arroz", "Café", "Pan", "Queso", "Leche"}));
}

}  // namespace
}  // namespace qv::domain

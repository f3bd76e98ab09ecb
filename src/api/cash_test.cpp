// The drawer's shifts over the real server: the cashier's own shift, its
// blind cut, printing it, and the panel's list, day and close.

#include <gtest/gtest.h>

#include <string>

#include "api/shop_test_util.hpp"

namespace qv::api {
namespace {

using namespace testing;
using printing::testing::LoopbackPrinter;

// Adds nothing of its own: the tokens and cashier_ come from ShopTest.
class Cash : public ShopTest {};

// One continuous story: every step leans on the state left by the earlier ones, so the order of
// the requests matters.
TEST_F(Cash, ACashierOpensMovesAndClosesAShiftAndPrintsItsCutOnlyOnceClosed) {
    // Having no shift is not an error: the answer is an object whose session is null.
    auto none = Body(Send(http::verb::get, "/api/cash-sessions/current", cashierToken_));
    EXPECT_TRUE(none.Find("session")->IsNull());
    // Text in a numeric field fails while the body is bound, so no shift is opened and the next
    // request can still succeed.
    EXPECT_EQ(ErrorLine(Send(http::verb::post, "/api/cash-sessions/open", cashierToken_,
                             R"({"openingCents":"x"})")),
              "400 missing-data Datos requeridos.");
    auto opened =
        Send(http::verb::post, "/api/cash-sessions/open", cashierToken_, R"({"openingCents":10000})");
    ASSERT_EQ(opened.result_int(), 200) << opened.body();
    const std::string id(Body(opened).Find("id")->AsString());
    // A cashier holds one open shift at a time, so a second opening conflicts even with a valid
    // float.
    EXPECT_EQ(Send(http::verb::post, "/api/cash-sessions/open", cashierToken_, R"({"openingCents":0})")
                  .result_int(),
              409);

    const std::string movements = "/api/cash-sessions/current/movements";
    // The refused movement must leave no trace; the count of one movement further down proves it.
    EXPECT_EQ(ErrorLine(Send(http::verb::post, movements, cashierToken_, R"({"kind":"x","amountCents":1})")),
              "400 invalid-movement-kind El movimiento debe ser entrada o salida.");
    // The drawer should now hold 10000 + 500 = 10500 cents, the sum counted at closing.
    EXPECT_EQ(Send(http::verb::post, movements, cashierToken_,
                   R"({"kind":"in","amountCents":500,"reason":"Cambio"})")
                  .result_int(),
              200);
    EXPECT_EQ(Body(Send(http::verb::get, "/api/cash-sessions/current", cashierToken_))
                  .Find("movements")
                  ->AsArray()
                  .size(),
              1u);
    // The whole body is compared, its final newline included, and both paths must give the same
    // bytes.
    EXPECT_EQ(Send(http::verb::get, "/api/cash/registers", cashierToken_).body(), "{\"open\":1}\n");
    EXPECT_EQ(Send(http::verb::get, "/api/cash-sessions/registers", cashierToken_).body(), "{\"open\":1}\n");

    // The cashier's cut of an open shift is blind: readable, never printed.
    const std::string report = "/api/cash-sessions/" + id;
    // The value yes does not raise the reprint flag, while 1 does. Reading a blind report is
    // allowed either way.
    auto blind = Body(Send(http::verb::get, report + "?reprint=yes", cashierToken_));
    EXPECT_TRUE(blind.Find("blind")->AsBool());
    EXPECT_FALSE(blind.Find("reprint")->AsBool());
    EXPECT_TRUE(Body(Send(http::verb::get, report + "?reprint=1", cashierToken_)).Find("reprint")->AsBool());

    LoopbackPrinter printer;
    const std::string printerId = Printer(printer.Address());
    const std::string body = R"({"printerId":")" + printerId + "\"}";
    // The shift is open and the printer is missing; the 400 shows that the body is checked before
    // the blind cut is refused.
    EXPECT_EQ(ErrorLine(Send(http::verb::post, report + "/print", cashierToken_, R"({"reprint":true})")),
              "400 missing-printer Falta la impresora.");
    // The same body is later accepted from the administrator, and from this cashier after closing,
    // so blindness alone causes this refusal.
    EXPECT_EQ(ErrorLine(Send(http::verb::post, report + "/print", cashierToken_, body)),
              "409 session-open El turno sigue abierto: el corte se imprime al cerrarlo.");
    // Whoever holds the cash-sessions section sees the whole cut while it is open.
    auto [adminPrint, adminJob] = PrintOn(printer, report + "/print", adminToken_, body);
    EXPECT_EQ(adminPrint.result_int(), 200) << adminPrint.body();
    EXPECT_FALSE(adminJob.empty());

    // Counted by denomination: 1 x 10000 + 1 x 500 = 10500 cents, which matches the float plus the
    // cash put in.
    auto closed = Send(http::verb::post, "/api/cash-sessions/current/close", cashierToken_,
                       R"({"denominations":[{"valueCents":10000,"count":1},{"valueCents":500,"count":1}]})");
    ASSERT_EQ(closed.result_int(), 200) << closed.body();
    // Closing lifts the blindness, so the cashier's own answer now carries the whole cut.
    EXPECT_FALSE(Body(closed).Find("blind")->AsBool());
    auto [print, job] = PrintOn(printer, report + "/print", cashierToken_, body);
    EXPECT_EQ(print.result_int(), 200);
    // Success is a 200 with an empty body, not a 204.
    EXPECT_EQ(print.body(), "");
    EXPECT_FALSE(job.empty());
    // The movement itself is well formed; it fails because closing left the cashier without a
    // current shift.
    EXPECT_EQ(ErrorLine(Send(http::verb::post, movements, cashierToken_,
                             R"({"kind":"in","amountCents":1,"reason":"x"})")),
              "409 no-open-session No tienes un turno de caja abierto; ábrelo con el fondo inicial.");
}

// The cashier opens the shift and the administrator does the rest, which shows that the panel's
// routes act on another user's shift.
TEST_F(Cash, ThePanelListsShiftsSumsADayAndClosesAnyonesShift) {
    // The id is copied into its own string because the parsed body is a temporary that ends with
    // this statement.
    const std::string id(
        Body(Send(http::verb::post, "/api/cash-sessions/open", cashierToken_, R"({"openingCents":2500})"))
            .Find("id")
            ->AsString());
    EXPECT_EQ(Body(Send(http::verb::get, "/api/cash-sessions", adminToken_)).AsArray().size(), 1u);
    // Both filters apply together, and the open shift of this cashier meets both.
    EXPECT_EQ(Body(Send(http::verb::get, "/api/cash-sessions?status=open&userId=" + cashier_.Id, adminToken_))
                  .AsArray()
                  .size(),
              1u);
    // The shift is still open, so the closed filter finds nothing, and an empty result is an empty
    // array rather than null.
    EXPECT_EQ(Send(http::verb::get, "/api/cash-sessions?status=closed", adminToken_).body(), "[]\n");
    // The shift was opened on 14 November, so a range that starts on the 15th leaves it out.
    EXPECT_EQ(Send(http::verb::get, "/api/cash-sessions?from=2023-11-15", adminToken_).body(), "[]\n");
    // An unknown status is refused instead of being ignored, which would have listed every shift.
    EXPECT_EQ(ErrorLine(Send(http::verb::get, "/api/cash-sessions?status=abierto", adminToken_)),
              "400 invalid-status El estado debe ser open o closed.");
    // Three ways to fail: a range that ends before it starts, a day-first date, and a month
    // written with one digit.
    for (const std::string query : {"?from=2023-11-15&to=2023-11-14", "?from=14/11/2023", "?to=2023-2-01"}) {
        EXPECT_EQ(ErrorLine(Send(http::verb::get, "/api/cash-sessions" + query, adminToken_)),
                  "400 invalid-date La fecha solicitada no es válida.")
            << query;
    }

    // The test clock stands on 14 November 2023 in the store's zone.
    auto day = Body(Send(http::verb::get, "/api/cash-sessions/day?date=2023-11-14", adminToken_));
    // The day's reports include a shift that has not been closed yet.
    EXPECT_EQ(day.Find("reports")->AsArray().size(), 1u);
    // The date is required: there is no falling back to the current day.
    EXPECT_EQ(ErrorLine(Send(http::verb::get, "/api/cash-sessions/day", adminToken_)),
              "400 invalid-date La fecha solicitada no es válida.");

    const std::string close = "/api/cash-sessions/" + id + "/close";
    // Broken JSON is refused before the shift is touched, so the proper close that follows still
    // finds it open.
    EXPECT_EQ(ErrorLine(Send(http::verb::post, close, adminToken_, "{")),
              "400 missing-data Datos requeridos.");
    // This close gives the count as one total instead of by denomination. With no movements, 2500
    // equals the float.
    EXPECT_EQ(
        Send(http::verb::post, close, adminToken_, R"({"countedCents":2500,"note":"Cierre"})").result_int(),
        200);
    // Closing is not repeatable: the same count sent again is a conflict, not a silent success.
    EXPECT_EQ(ErrorLine(Send(http::verb::post, close, adminToken_, R"({"countedCents":2500})")),
              "409 session-closed El turno ya está cerrado.");
    EXPECT_EQ(ErrorLine(Send(http::verb::get, "/api/cash-sessions/nope", adminToken_)),
              "404 session-not-found El turno no existe.");
}

}  // namespace
}  // namespace qv::api

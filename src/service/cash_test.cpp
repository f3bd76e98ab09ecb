/*
 * Runs the cash module against a SQLite store and checks its answers together with the rows and
 * outbox events it leaves behind. The fixture supplies the store, the users and a clock that moves
 * only when a test moves it, which is why exact times and JSON texts can be compared. Refusals are
 * compared as one string of code, status and message, so a reworded message fails here too. Within
 * a test the steps build on each other: shifts opened, sales made and movements added earlier
 * decide the later figures. Two tests add a second thread or a second connection to check racing
 * opens and reads beside a writer.
 */
#include "service/cash.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/test_thread.hpp"
#include "service/money_test_util.hpp"
#include "store/repos.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

// Adds two shortcuts to the shared money fixture: opening a shift through the module, with its
// checks and event, and writing a refund straight into the store.
class CashTest : public testing::MoneyServiceTest {
protected:
    domain::CashSession Open(const domain::User& u, int64_t opening = 0) {
        return s_->Cash->Open(&u, {opening});
    }

    // A movement as the return path writes it: straight into the shift.
    void Refund(const std::string& sessionId, const std::string& returnId, int64_t cents) {
        // The Return helper records the return but takes no cash out of the drawer, so tests that
        // want the refund in the drawer's sums call this with the id it gives back.
        store_->Cash()->AddMovement(
            ctx_, {sessionId, "out", cents, "Devolución", returnId, cashier_.Id, clock_->Now()});
    }
};

TEST_F(CashTest, OpenRefusalsAndOneOpenShiftPerUser) {
    // The amount is wrong as well, which shows that the login is checked first.
    EXPECT_EQ(ErrorOf([&] { s_->Cash->Open(nullptr, {-1}); }),
              "required-login 401 Inicio de sesión requerido.");
    EXPECT_EQ(ErrorOf([&] { Open(cashier_, -1); }),
              "invalid-amount 400 El fondo inicial no puede ser negativo.");
    EXPECT_EQ(ErrorOf([&] { Open(cashier_, 10'000'000'001); }),
              "invalid-amount 400 El importe es demasiado grande: el máximo es $100,000,000.00.");
    domain::CashSession first = Open(cashier_, 0);
    EXPECT_EQ(first.User, "beto");
    EXPECT_FALSE(first.ClosedAt);
    EXPECT_EQ(ErrorOf([&] { Open(cashier_, 100); }), "session-already-open 409 Ya tienes un turno abierto.");
    // Exactly the limit is allowed; one cent more was refused above. It also shows that another
    // user's open shift does not stand in the way.
    Open(other_, 10'000'000'000);
    EXPECT_EQ(s_->Cash->Registers().Open, 2);

    s_->Cash->CloseCurrent(&cashier_, {0, {}, ""});
    // After the close the same user can open again, so the rule covers open shifts and not the
    // shifts a user has had.
    EXPECT_NE(Open(cashier_, 5).Id, first.Id);
    const std::vector<std::string> events =
        Rows("SELECT data FROM event_outbox WHERE type = 'core.cash.opened'");
    // Three opens succeeded, two by the cashier and one by the other user; the refused ones left
    // no event.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], R"({"sessionId":")" + first.Id + R"(","userId":")" + cashier_.Id +
                             R"(","user":"beto","openedAt":1700000000000,"openingCents":0})");
}

// Both threads may find no open shift before either has written one, so an earlier lookup alone
// could not decide this. The store must let one through and the loser must get the ordinary
// refusal.
TEST_F(CashTest, TwoOpensRacingLeaveOneShift) {
    std::atomic<int> opened{0};
    std::atomic<int> refused{0};
    std::vector<base::testing::TestThread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            // ErrorOf gives an empty string when nothing was thrown. Any other failure, such as a
            // lock error, raises neither counter and so fails the test.
            std::string err = ErrorOf([&] { Open(cashier_, 100); });
            if (err.empty()) ++opened;
            if (err == "session-already-open 409 Ya tienes un turno abierto.") ++refused;
        });
    }
    // Both threads must be done before the counters and the tables are read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM cash_sessions"), 1);
    // The losing open leaves no event either, not just no row.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM event_outbox WHERE type = 'core.cash.opened'"), 1);
}

TEST_F(CashTest, AFailedEventUndoesTheOpen) {
    // Without its table the event cannot be written, so the open fails for a reason that has
    // nothing to do with the shift itself.
    Exec("DROP TABLE event_outbox");
    EXPECT_EQ(ErrorOf([&] { Open(cashier_); }), "internal-error 500 No se pudo registrar el evento de caja.");
    // No row remains, so a shift is never kept without its event.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM cash_sessions"), 0);
}

TEST_F(CashTest, MovementChecksInOrder) {
    std::string e200;
    // The letter takes two bytes in UTF-8, so this text has 200 characters but 400 bytes. It is
    // accepted below, which shows that the limit counts characters.
    for (int i = 0; i < 200; ++i) e200 += "é";
    struct Case {
        const char* name;
        const domain::User* user;
        domain::CashMovementRequest request;
        std::string want;
    };
    // Several cases break more than one rule, and the expected error names the rule that must come
    // first: the case without a user also has a bad kind, a zero amount and no reason. No shift is
    // open during the whole table, so each refusal before the last case also shows that the
    // request is checked before the shift is looked up.
    const std::vector<Case> cases = {
        {"no user", nullptr, {"bad", 0, ""}, "required-login 401 Inicio de sesión requerido."},
        {"kind before amount",
         &cashier_,
         {"IN", 0, ""},
         "invalid-movement-kind 400 El movimiento debe ser entrada o salida."},
        {"zero", &cashier_, {"in", 0, "x"}, "invalid-amount 400 El importe debe ser mayor que cero."},
        {"over the limit",
         &cashier_,
         {"out", 10'000'000'001, "x"},
         "invalid-amount 400 El importe es demasiado grande: el máximo es $100,000,000.00."},
        {"blank reason", &cashier_, {"in", 1, " \t\n "}, "missing-reason 400 Falta el motivo."},
        {"201 letters",
         &cashier_,
         {"in", 1, e200 + "é"},
         "reason-too-long 400 El motivo admite hasta 200 caracteres."},
        {"no shift",
         &cashier_,
         {"in", 1, "x"},
         "no-open-session 409 No tienes un turno de caja abierto; ábrelo con el fondo inicial."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { s_->Cash->AddMovement(c.user, c.request); }), c.want) << c.name;
    }

    // The shift is opened only now, because the last case above needs the cashier to have none.
    const domain::CashSession shift = Open(cashier_);
    // The amount is exactly the limit. The reason mixes leading and trailing spaces, a tab, a run
    // of spaces and a line break, each of which must end up as one space or none.
    domain::CashMovement m =
        s_->Cash->AddMovement(&cashier_, {"in", 10'000'000'000, "  cambio\tpara   la\n caja "});
    EXPECT_EQ(m.Reason, "cambio para la caja");
    EXPECT_EQ(m.SessionId, shift.Id);
    EXPECT_EQ(m.User, "beto");
    EXPECT_EQ(m.RefId, "");
    s_->Cash->AddMovement(&cashier_, {"out", 1, e200});
    // A movement entered by hand answers with an empty reference but is stored with NULL.
    EXPECT_EQ(Rows("SELECT kind, amount_cents, reason, ref_id IS NULL FROM cash_movements ORDER BY id")[0],
              "in|10000000000|cambio para la caja|1");
}

TEST_F(CashTest, LookupsAndMovementsJoinTheCallersTransaction) {
    const domain::CashSession shift = Open(cashier_);
    // The movement is written before the callback throws. If addMovement committed on its own, the
    // row would outlive the rollback and the count below would be 1.
    EXPECT_THROW(store_->WithTx(ctx_,
                                [&](store::Store& tx) {
                                    EXPECT_EQ(openSessionOf(ctx_, tx, cashier_.Id).Id, shift.Id);
                                    EXPECT_EQ(getSession(ctx_, tx, shift.Id).User, "beto");
                                    s_->Cash->addMovement(ctx_, tx, &cashier_, "out", 300, "devolución",
                                                          "r-1");
                                    throw domain::BadRequest("later", "Un paso posterior falló.");
                                }),
                 domain::Error);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM cash_movements"), 0);
    // The same call without the later failure keeps the row, so the zero above comes from the
    // rollback and not from a movement that was never written.
    store_->WithTx(ctx_, [&](store::Store& tx) {
        s_->Cash->addMovement(ctx_, tx, &cashier_, "out", 300, "devolución", "r-1");
    });
    EXPECT_EQ(Rows("SELECT kind, amount_cents, ref_id FROM cash_movements"),
              std::vector<std::string>{"out|300|r-1"});
    // The error of a lookup leaves the transaction with its own code and is not turned into a
    // store failure.
    EXPECT_EQ(ErrorOf([&] { store_->WithTx(ctx_, [&](store::Store& tx) { getSession(ctx_, tx, "nope"); }); }),
              "session-not-found 404 El turno no existe.");
}

// The table covers a plain amount, denominations alone and both together.
TEST_F(CashTest, CountedCash) {
    struct Case {
        int64_t counted;
        std::vector<domain::Denomination> denominations;
        std::string want;  // the counted cash, or the error
    };
    // Three notes of 10000 and two coins of 500 make 31000, which is taken when the amount is 0 or
    // equal and refused when it says 30000. With denominations present a negative amount is
    // reported as a mismatch, not as negative. A value listed twice adds up: 2 and 3 of 100 give
    // 500. The list is checked in order, so the bad value 2500 is reported before the count of -1
    // behind it, and a bad value is refused even with a count of 0.
    const std::vector<Case> cases = {
        {0, {}, "0"},
        {10'000'000'000, {}, "10000000000"},
        {-1, {}, "invalid-amount 400 El efectivo contado no puede ser negativo."},
        {10'000'000'001,
         {},
         "invalid-amount 400 El importe es demasiado grande: el máximo es $100,000,000.00."},
        {0, {{10000, 3}, {500, 2}}, "31000"},
        {31000, {{10000, 3}, {500, 2}}, "31000"},
        {30000,
         {{10000, 3}, {500, 2}},
         "denominations-mismatch 400 Las denominaciones suman $310.00 y el contado dice $300.00."},
        {-5,
         {{10, 1}},
         "denominations-mismatch 400 Las denominaciones suman $0.10 y el contado dice -$0.05."},
        {0, {{100, 2}, {100, 3}}, "500"},
        {0, {{10, 100'000}}, "1000000"},
        {0, {{10, 100'001}}, "invalid-denomination 400 La cantidad de billetes o monedas no es válida."},
        {0, {{10, -1}}, "invalid-denomination 400 La cantidad de billetes o monedas no es válida."},
        {0, {{2500, 1}, {10, -1}}, "invalid-denomination 400 $25.00 no es un billete ni una moneda."},
        {0,
         {{100000, 100'000}, {123456, 0}},
         "invalid-denomination 400 $1,234.56 no es un billete ni una moneda."},
    };
    for (const Case& c : cases) {
        std::string got;
        // When the call throws, `got` stays empty and the error text is compared instead, so one
        // `want` column serves both outcomes.
        std::string err = ErrorOf([&] { got = std::to_string(countedOf(c.counted, c.denominations)); });
        EXPECT_EQ(err.empty() ? got : err, c.want) << c.counted;
    }
}

// Goes from the refusals to a close by the cashier and one by a manager. The refusals must leave
// the shift open, since the same shift is closed further down.
TEST_F(CashTest, Closing) {
    const domain::CloseCashSessionRequest plain{0, {}, ""};
    EXPECT_EQ(ErrorOf([&] { s_->Cash->CloseCurrent(nullptr, plain); }),
              "required-login 401 Inicio de sesión requerido.");
    EXPECT_EQ(ErrorOf([&] { s_->Cash->CloseCurrent(&cashier_, plain); }),
              "no-open-session 409 No tienes un turno de caja abierto; ábrelo con el fondo inicial.");
    const domain::CashSession own = Open(cashier_, 1000);
    // Closing by id needs the section even for the user's own shift; without it the way is
    // CloseCurrent.
    EXPECT_EQ(ErrorOf([&] { s_->Cash->Close(&cashier_, own.Id, plain); }),
              "admin-required 403 Solo quien tiene la sección Cortes puede cerrar el turno de otro usuario.");
    EXPECT_EQ(ErrorOf([&] { s_->Cash->Close(&manager_, "nope", plain); }),
              "session-not-found 404 El turno no existe.");
    EXPECT_EQ(ErrorOf([&] {
                  s_->Cash->CloseCurrent(&cashier_, {-1, {}, ""});
              }),
              "invalid-amount 400 El efectivo contado no puede ser negativo.");
    EXPECT_EQ(ErrorOf([&] {
                  s_->Cash->CloseCurrent(&cashier_, {0, {}, std::string(301, 'n')});
              }),
              "note-too-long 400 La nota admite hasta 300 caracteres.");

    s_->Cash->AddMovement(&cashier_, {"in", 500, "cambio"});
    // One minute on the fixture clock, from 16:13 to 16:14 in the store's zone, which is the
    // closing time checked below.
    Advance(60'000);
    // The cashier closing the own shift sees the whole answer.
    domain::CashReport closed = s_->Cash->CloseCurrent(&cashier_, {0, {{500, 2}}, "  falta  algo "});
    EXPECT_FALSE(closed.Blind);
    EXPECT_EQ(closed.Session.ClosedBy, cashier_.Id);
    // A note loses only the white space at its ends. The double space inside stays, unlike in the
    // reason of a movement.
    EXPECT_EQ(closed.Session.Note, "falta  algo");
    EXPECT_EQ(closed.ExpectedCents, 1500);
    EXPECT_EQ(closed.CountedCents, 1000);
    EXPECT_EQ(closed.DifferenceCents, -500);
    EXPECT_EQ(closed.Closed, "14/11/2023 16:14");
    // The figures are stored with the shift, not just worked out for the answer.
    EXPECT_EQ(Rows("SELECT expected_cents, counted_cents FROM cash_sessions")[0], "1500|1000");
    // A second close is refused in two ways: the cashier has no open shift to find any more, while
    // the id still finds the shift and reports it as closed.
    EXPECT_EQ(ErrorOf([&] { s_->Cash->CloseCurrent(&cashier_, plain); }),
              "no-open-session 409 No tienes un turno de caja abierto; ábrelo con el fondo inicial.");
    EXPECT_EQ(ErrorOf([&] { s_->Cash->Close(&manager_, own.Id, plain); }),
              "session-closed 409 El turno ya está cerrado.");

    // Someone else may close a shift by id; the cashier stays its owner.
    const domain::CashSession second = Open(cashier_, 200);
    // The count equals the float of 200 and nothing else happened in the shift, so the difference
    // is 0.
    domain::CashReport byManager = s_->Cash->Close(&manager_, second.Id, {200, {}, ""});
    EXPECT_EQ(byManager.Session.UserId, cashier_.Id);
    EXPECT_EQ(byManager.Session.ClosedByName, "dani");
    EXPECT_EQ(byManager.DifferenceCents, 0);
    const std::vector<std::string> events =
        Rows("SELECT data FROM event_outbox WHERE type = 'core.cash.closed'");
    // One event for each successful close; the refused ones wrote none.
    ASSERT_EQ(events.size(), 2u);
    // The event must carry the same figures as the report handed back, so it is compared with the
    // data built from that report.
    EXPECT_EQ(events[1], base::json::Marshal(cashClosedData(byManager)));
}

TEST_F(CashTest, CurrentShowsExpectedCashOnlyToTheCutsSection) {
    domain::CurrentCashSession none = s_->Cash->Current(&cashier_);
    // Without a shift the expected cash is absent from the JSON, not zero, and the movements are
    // an empty list, not null.
    EXPECT_EQ(base::json::Marshal(none), R"({"session":null,"movements":[]})");
    EXPECT_EQ(ErrorOf([&] { s_->Cash->Current(nullptr); }), "required-login 401 Inicio de sesión requerido.");

    Open(cashier_, 700);
    // Current only shows the user's own shift, so the manager needs one to have an expected figure
    // at all.
    Open(manager_, 300);
    s_->Cash->AddMovement(&cashier_, {"out", 200, "hielo"});
    domain::CurrentCashSession mine = s_->Cash->Current(&cashier_);
    ASSERT_TRUE(mine.Session);
    EXPECT_EQ(mine.Movements.size(), 1u);
    // The cashier gets the shift and its movements but no expected cash, which would give away the
    // figure before the count.
    EXPECT_FALSE(mine.ExpectedCents);
    EXPECT_EQ(s_->Cash->Current(&manager_).ExpectedCents, 300);
}

// The shift, its cut and the day's summary read without the write lock, so
// they answer while a checkout holds it (they would wait for it and fail
// otherwise).
TEST_F(CashTest, ShiftReadsRunWhileAWriterHoldsTheLock) {
    const domain::CashSession shift = Open(manager_, 300);
    // A second connection to the same database file stands in for another writer.
    auto writer = store::sqlite::testing::RawConn((dir_ / "main.db").string());
    // BEGIN IMMEDIATE takes the write lock at once. The update stays uncommitted, so the float of
    // 300 read below also shows that the readers see the last committed state and not the 1.
    writer->ExecScript("BEGIN IMMEDIATE; UPDATE cash_sessions SET opening_cents = 1;");
    EXPECT_EQ(s_->Cash->Current(&manager_).ExpectedCents, 300);
    EXPECT_EQ(s_->Cash->Report(&manager_, shift.Id, false).ExpectedCents, 300);
    EXPECT_EQ(s_->Cash->Day("2023-11-14").OpenCount, 1);  // the fixture clock's day in the store's zone
    writer->ExecScript("ROLLBACK");
}

// One shift with every kind of sale the report tells apart; the figures are
// worked out by hand from the rows.
TEST_F(CashTest, ReportOfAShift) {
    const std::string luz = store_->Customers()->Create(ctx_, {"Luz", "", "", std::nullopt});
    const domain::CashSession shift = Open(cashier_, 50'000);
    const std::string s = shift.Id;
    // Quantities are in thousandths of the unit and amounts in cents: 1000 is one piece, and 1500
    // of a kg below is one and a half kilos.
    Sale(cashier_, s, {{"cash", 10'000, 0}}, {{"Café", "piece", 1000, 6'000}, {"Pan", "piece", 2000, 4'000}});
    Sale(cashier_, s, {{"card", 5'000, 0}}, {{"Leche", "piece", 1000, 5'000}});
    // One sale paid in three ways, which adds a line to each of the three methods but only one to
    // the sales count.
    Sale(cashier_, s, {{"cash", 3'000, 0}, {"credit", 2'000, 0}, {"wallet", 2'500, 0}},
         {{"Queso", "kg", 1500, 7'500}}, luz);
    const std::string plainVoid = Sale(cashier_, s, {{"cash", 1'000, 0}}, {{"Chicle", "piece", 1000, 1'000}});
    const std::string returnedVoid =
        Sale(cashier_, s, {{"cash", 2'000, 0}}, {{"Refresco", "piece", 2000, 2'000}});
    const std::string partly = Sale(cashier_, s, {{"cash", 4'000, 0}}, {{"Café", "piece", 2000, 4'000}});
    const std::string laterReturned =
        Sale(cashier_, s, {{"cash", 3'000, 0}}, {{"Jugo", "piece", 1000, 3'000}});
    const std::string laterVoided = Sale(cashier_, s, {{"cash", 3'000, 0}}, {{"Atún", "piece", 1000, 3'000}});
    Sale(cashier_, s, {{"card", 500, 0}}, {{"Sal", "piece", 1000, 500}});
    Advance(1000);
    Void(plainVoid, cashier_);
    // Returned in full and then voided: the sale must show up among the voided ones only, and its
    // return must not be counted a second time.
    Refund(s, Return(cashier_, returnedVoid, s, {{ItemId(returnedVoid, 1), 2000, 2'000, 0}}, 2'000), 2'000);
    Void(returnedVoid, cashier_);
    // One of two pieces goes back for 2000, so the sale stays in the report with half its quantity
    // and half its cash.
    Refund(s, Return(cashier_, partly, s, {{ItemId(partly, 1), 1000, 2'000, 0}}, 2'000), 2'000);
    s_->Cash->AddMovement(&cashier_, {"in", 2'000, "cambio"});
    s_->Cash->AddMovement(&cashier_, {"out", 500, "hielo"});

    const std::string full = base::json::Marshal(s_->Cash->Report(&manager_, s, false));
    // Nine sales less two voided leave 7. Cash is 10000 + 3000 + 2000 (4000 less the return) +
    // 3000 + 3000 = 21000 over 5 lines, and card is 5000 + 500. The voided sales make 1000 + 2000
    // = 3000. One return is left, because the other belongs to a voided sale.
    const std::string figures =
        R"("salesCount":7,"byMethod":[{"method":"cash","count":5,"totalCents":21000},)"
        R"({"method":"card","count":2,"totalCents":5500},)"
        R"({"method":"transfer","count":0,"totalCents":0},)"
        R"({"method":"credit","count":1,"totalCents":2000},)"
        R"({"method":"wallet","count":1,"totalCents":2500}],)"
        R"("voidedCount":2,"voidedCents":3000,"returnsCount":1,"returnedCents":2000,)";
    EXPECT_NE(full.find(figures), std::string::npos) << full;
    domain::CashReport open = s_->Cash->Report(&manager_, s, true);
    EXPECT_EQ(open.InCents, 2'000);
    // Two refunds of 2000 and the 500 taken out by hand.
    EXPECT_EQ(open.OutCents, 4'500);
    // This is cash taken in before refunds, so it differs from the 21000 above. The sale returned
    // and then voided still counts with its 2000, since its refund is already among the movements;
    // the sale that was only voided does not count.
    EXPECT_EQ(open.CashSalesCents, 25'000);
    // 50000 float + 25000 cash sales + 2000 in - 4500 out = 72500.
    EXPECT_EQ(open.ExpectedCents, 72'500);
    EXPECT_TRUE(open.Reprint);
    // Café joins two sales: 6000 plus the 2000 left of the partly returned one, over 2 lines. Five
    // products are listed, and Atún and Jugo tie at 3000 for the last place, which goes to Atún.
    EXPECT_EQ(base::json::Marshal(open.TopProducts),
              R"([{"name":"Café","unit":"piece","quantityMilli":2000,"totalCents":8000,"lines":2},)"
              R"({"name":"Queso","unit":"kg","quantityMilli":1500,"totalCents":7500,"lines":1},)"
              R"({"name":"Leche","unit":"piece","quantityMilli":1000,"totalCents":5000,"lines":1},)"
              R"({"name":"Pan","unit":"piece","quantityMilli":2000,"totalCents":4000,"lines":1},)"
              R"({"name":"Atún","unit":"piece","quantityMilli":1000,"totalCents":3000,"lines":1}])");

    // The cashier counts blind while the shift is open; others may not look.
    domain::CashReport blind = s_->Cash->Report(&cashier_, s, false);
    // The figures that lead to the expected cash are emptied or set to zero: methods, cash sales,
    // returns and the expected cash itself. The sales count, the voids, the movement sums and the
    // products stay visible.
    EXPECT_TRUE(blind.Blind);
    EXPECT_TRUE(blind.ByMethod.empty());
    EXPECT_FALSE(blind.ExpectedCents);
    EXPECT_EQ(blind.CashSalesCents, 0);
    EXPECT_EQ(blind.ReturnsCount, 0);
    EXPECT_EQ(blind.SalesCount, 7);
    EXPECT_EQ(blind.VoidedCents, 3'000);
    EXPECT_EQ(blind.OutCents, 4'500);
    EXPECT_EQ(base::json::Marshal(blind.TopProducts), base::json::Marshal(open.TopProducts));
    EXPECT_EQ(ErrorOf([&] { s_->Cash->Report(&other_, s, false); }),
              "forbidden 403 Solo el cajero del turno o quien tiene la sección Cortes puede ver su corte.");
    EXPECT_EQ(ErrorOf([&] { s_->Cash->Report(&manager_, "nope", false); }),
              "session-not-found 404 El turno no existe.");
    EXPECT_EQ(ErrorOf([&] { s_->Cash->Report(nullptr, s, false); }),
              "required-login 401 Inicio de sesión requerido.");

    Advance(1000);
    // The 500 missing from the expected 72500 must come out as a negative difference.
    domain::CashReport closed = s_->Cash->CloseCurrent(&cashier_, {72'000, {}, ""});
    EXPECT_EQ(closed.ExpectedCents, 72'500);
    EXPECT_EQ(closed.DifferenceCents, -500);

    // After the close: a return made from another drawer and a void change
    // nothing of the closed shift, whose expected cash stays as stored.
    const domain::CashSession next = Open(manager_, 0);
    Advance(1000);
    // The sale belongs to the closed shift, but the money leaves the manager's drawer, so the
    // closed report must still show the sale whole.
    Return(manager_, laterReturned, next.Id, {{ItemId(laterReturned, 1), 1000, 3'000, 0}}, 3'000);
    // A void after the close likewise does not take the sale out of the shift in which it was
    // sold.
    Void(laterVoided, manager_);
    domain::CashReport after = s_->Cash->Report(&cashier_, s, false);
    EXPECT_FALSE(after.Blind);
    // Comparing the whole JSON catches a change in any field, including the totals recomputed from
    // the sales. Both reports are not blind and not marked as reprints, so nothing but the later
    // events could make them differ.
    EXPECT_EQ(base::json::Marshal(after), base::json::Marshal(closed));
}

// With no sales the four standard methods are still listed at zero and the wallet is missing. The
// expected cash is just the float. The manager asks, because for the cashier the open shift would
// be blind.
TEST_F(CashTest, EmptyShiftReport) {
    const domain::CashSession shift = Open(cashier_, 4'000);
    const std::string got = base::json::Marshal(s_->Cash->Report(&manager_, shift.Id, false));
    EXPECT_NE(got.find(R"("opened":"14/11/2023 16:13","blind":false,"salesCount":0,)"
                       R"("byMethod":[{"method":"cash","count":0,"totalCents":0},)"
                       R"({"method":"card","count":0,"totalCents":0},)"
                       R"({"method":"transfer","count":0,"totalCents":0},)"
                       R"({"method":"credit","count":0,"totalCents":0}],)"),
              std::string::npos)
        << got;
    EXPECT_NE(got.find(R"("movements":[],"inCents":0,"outCents":0,"cashSalesCents":0,"expectedCents":4000,)"
                       R"("topProducts":[],"reprint":false})"),
              std::string::npos)
        << got;
}

TEST_F(CashTest, ListAndDayByTheStoresDays) {
    // 2023-11-14 in Mexico City; the store's zone is the default one.
    const int64_t day = 1'699'941'600'000;  // 2023-11-14 00:00 -06:00
    clock_->Set(day + int64_t{9} * 3'600'000);
    const domain::CashSession a = Open(cashier_, 1000);
    clock_->Set(day + int64_t{10} * 3'600'000);
    const domain::CashSession b = Open(other_, 2000);
    // One minute before midnight, so the shift must still fall on this day.
    clock_->Set(day + int64_t{23} * 3'600'000 + int64_t{59} * 60'000);
    const domain::CashSession c = Open(manager_, 3000);
    // Two shifts are closed only on the next day. They stay in the lists of the 14th because a
    // shift belongs to the day it was opened.
    clock_->Set(day + int64_t{24} * 3'600'000 + 3'600'000);  // the next day
    // Counted 900 against 1000 gives -100, and the next close, 3100 against 3000, gives +100.
    s_->Cash->Close(&manager_, a.Id, {900, {}, ""});
    s_->Cash->Close(&manager_, c.Id, {3100, {}, ""});
    const domain::CashSession tomorrow = Open(cashier_, 0);

    auto ids = [](const std::vector<domain::CashSession>& sessions) {
        std::vector<std::string> out;
        for (const domain::CashSession& s : sessions) out.push_back(s.Id);
        return out;
    };
    // Without bounds or filters every shift is listed, newest opening first.
    EXPECT_EQ(ids(s_->Cash->List("", "", "", "")), (std::vector<std::string>{tomorrow.Id, c.Id, b.Id, a.Id}));
    EXPECT_EQ(ids(s_->Cash->List("2023-11-14", "2023-11-14", "", "closed")),
              (std::vector<std::string>{c.Id, a.Id}));
    // With no end day the range stays open, so the shift of the next day is included.
    EXPECT_EQ(ids(s_->Cash->List("2023-11-14", "", "", "open")),
              (std::vector<std::string>{tomorrow.Id, b.Id}));
    // The cashier also has a shift on the 15th, which the end day leaves out.
    EXPECT_EQ(ids(s_->Cash->List("", "2023-11-14", cashier_.Id, "")), (std::vector<std::string>{a.Id}));
    EXPECT_EQ(ErrorOf([&] { s_->Cash->List("", "", "", "abierto"); }),
              "invalid-status 400 El estado debe ser open o closed.");
    // A range that ends before it starts and a day in the wrong format get the same error.
    for (auto [from, to] : {std::pair{"2023-11-15", "2023-11-14"}, std::pair{"14/11/2023", ""}}) {
        EXPECT_EQ(ErrorOf([&] { s_->Cash->List(from, to, "", ""); }),
                  "invalid-date 400 La fecha solicitada no es válida.");
    }

    domain::CashDay summary = s_->Cash->Day("2023-11-14");
    EXPECT_EQ(summary.Date, "2023-11-14");
    // A day's reports run from the oldest shift to the newest, the reverse of List.
    ASSERT_EQ(ids({summary.Reports[0].Session, summary.Reports[1].Session, summary.Reports[2].Session}),
              (std::vector<std::string>{a.Id, b.Id, c.Id}));
    EXPECT_EQ(summary.OpenCount, 1);
    // Only the two closed shifts count: 1000 + 3000 expected and 900 + 3100 counted. The open
    // shift's float of 2000 is left out, and the differences of -100 and +100 cancel out.
    EXPECT_EQ(summary.ExpectedCents, 4000);
    EXPECT_EQ(summary.CountedCents, 4000);
    EXPECT_EQ(summary.DifferenceCents, 0);
    // The second report belongs to the shift that is still open; the day's summary shows it in
    // full.
    EXPECT_FALSE(summary.Reports[1].Blind);
    // A day without shifts is an answer with zeros and an empty list, not an error.
    EXPECT_EQ(base::json::Marshal(s_->Cash->Day("2023-11-13")),
              R"({"date":"2023-11-13","reports":[],"byMethod":[{"method":"cash","count":0,"totalCents":0},)"
              R"({"method":"card","count":0,"totalCents":0},{"method":"transfer","count":0,"totalCents":0},)"
              R"({"method":"credit","count":0,"totalCents":0}],"openCount":0,"expectedCents":0,)"
              R"("countedCents":0,"differenceCents":0})");
    // List takes an empty day as no bound, but a summary needs an actual day.
    EXPECT_EQ(ErrorOf([&] { s_->Cash->Day(""); }), "invalid-date 400 La fecha solicitada no es válida.");
}

}  // namespace
}  // namespace qv::service

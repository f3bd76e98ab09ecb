/*
 * Drives the cash reads and writes of extensions through their hosts against a store, as a person
 * or as an event delivery. Two extensions get the same grants and the same role, so that a test
 * can vary the extension, the person or the reference one at a time. Refusals come back as JSON,
 * which lets the tests compare complete answers, and SQL queries then confirm what was written. A
 * table of cases covers the checks of a single write, one long scenario follows movements through
 * replay, deletion and the close of a shift, and the rest covers reading, paging and who may read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "service/cash.hpp"
#include "service/customers.hpp"
#include "service/extensions/actions.hpp"
#include "service/extensions/extension_install_test_util.hpp"
#include "service/money_test_util.hpp"

namespace qv::service {
namespace {

constexpr std::string_view kCallerRequired =
    R"({"ok":false,"code":"caller-required","message":"Esta llamada requiere una persona con turno de caja; no )"
    R"(puede venir de un evento ni un gancho."})";
constexpr std::string_view kNotFound =
    R"({"ok":false,"code":"movement-not-found","message":"El movimiento no existe."})";

// Puts both arguments in without escaping them, so a message with a quote or a backslash would not
// match the host's JSON.
std::string Refusal(std::string_view code, std::string_view message) {
    return R"({"ok":false,"code":")" + std::string(code) + R"(","message":")" + std::string(message) +
           R"("})";
}

// acme is the extension that calls by default. otra differs only in its id, so a refusal between
// the two can be put down to ownership and not to a missing permission.
class CashActionsTest : public testing::MoneyServiceTest {
protected:
    void SetUp() override {
        MoneyServiceTest::SetUp();
        for (const char* id : {"acme", "otra"}) {
            testing::InstallExtension(
                ctx_, *store_, id,
                testing::GrantedActions({"cash.movements.create", "cash.movements.delete",
                                         "cash.movements.list", "cash.sessions.list"}));
        }
        // The grants alone do not let a person read: the extension must also be assigned to that
        // person's role.
        store_->Roles()->SetExtensions(ctx_, "cashier", {"acme", "otra"});
    }

    // A call of a person, or of an event delivery when `who` is null.
    std::string Call(const domain::User* who, std::string_view name, std::string_view body,
                     const std::string& ext = "acme") {
        // Used only when there is no person; HostForCaller needs no event.
        domain::StoredEvent event;
        event.Id = "ev-1";
        std::unique_ptr<extension::Host> host =
            who != nullptr ? s_->Actions->HostForCaller(ext, who) : s_->Actions->HostFor(ext, event);
        return host->Call(ctx_, name, body);
    }

    // Creates a movement of 5.00 as `who` through `ext` and returns its id.
    std::string Create(const domain::User& who, const std::string& key, const std::string& refId,
                       const std::string& ext = "acme") {
        const std::string answer = Call(&who, "cash.movements.create",
                                        R"({"kind":"in","amountCents":500,"reason":"Fondo","refId":")" +
                                            refId + R"(","idempotencyKey":")" + key + R"("})",
                                        ext);
        const base::json::Value v = base::json::Parse(answer);
        // An ASSERT macro cannot be used in a function that returns a value, so the lookup is
        // tested again below, and a failed creation yields an empty id instead of a null
        // dereference.
        EXPECT_TRUE(v.Find("movementId") != nullptr) << answer;
        return v.Find("movementId") != nullptr ? std::string(v.Find("movementId")->AsString()) : "";
    }

    std::string Delete(const domain::User& who, const std::string& key, const std::string& id,
                       const std::string& refId, const std::string& ext = "acme") {
        return Call(
            &who, "cash.movements.delete",
            R"({"movementId":")" + id + R"(","refId":")" + refId + R"(","idempotencyKey":")" + key + R"("})",
            ext);
    }

    // Counts across all shifts, people and extensions, so an unexpected write anywhere shows up.
    int64_t Movements() const { return Int("SELECT COUNT(*) FROM cash_movements"); }
};

// The state of the cashier's shift before the call; None means that no shift was ever opened.
enum class CashShift { None, Open, Closed };

struct CashWriteCase {
    std::string title;
    // False sends the call as an event delivery.
    bool person;
    std::string name;
    std::string body;
    CashShift shift;
    std::string want;  // the answer, or for an accepted write a part of it
};

const std::string kCreate = "cash.movements.create";
const std::string kDelete = "cash.movements.delete";
const std::string kRefRule =
    "refId admite hasta 128 caracteres entre A-Z, a-z, 0-9, punto, guion bajo, dos puntos, barra y guion.";
// Two characters and 126 more make 128, the longest reference allowed. The slash is deliberate,
// because a refId may contain one and a movementId may not.
const std::string kRef128 = "a/" + std::string(126, 'b');
// Several bodies hold more than one fault to pin down which check comes first: the one with refId
// "a b" also lacks a reason and a key, yet is refused for the reference. The strings above must
// stay above, since globals of one file are initialised in order and this table copies them.
const std::vector<CashWriteCase> kCashWriteCases = {
    {"create from an event, before the body is read", false, kCreate, "no es JSON", CashShift::Open,
     std::string(kCallerRequired)},
    {"delete from an event", false, kDelete, "[", CashShift::Open, std::string(kCallerRequired)},
    {"create without key", true, kCreate, R"({"kind":"in","amountCents":1,"reason":"x"})", CashShift::Open,
     Refusal(
         "idempotency-required",
         "Esta operación necesita una idempotencyKey: repetirla sin ella aplicaría el cambio dos veces.")},
    {"create with a null key", true, kCreate,
     R"({"kind":"in","amountCents":1,"reason":"x","idempotencyKey":null})", CashShift::Open,
     Refusal(
         "idempotency-required",
         "Esta operación necesita una idempotencyKey: repetirla sin ella aplicaría el cambio dos veces.")},
    {"reference checked before the key", true, kCreate, R"({"kind":"in","amountCents":1,"refId":"a b"})",
     CashShift::Open, Refusal("invalid-request", kRefRule)},
    {"reference of 129 characters", true, kCreate,
     R"({"kind":"in","amountCents":1,"reason":"x","idempotencyKey":"k","refId":")" + kRef128 + R"(x"})",
     CashShift::Open, Refusal("invalid-request", kRefRule)},
    {"unknown key", true, kCreate,
     R"({"kind":"in","amountCents":1,"reason":"x","idempotencyKey":"k","by":1})", CashShift::Open,
     Refusal("invalid-request", "El campo «by» no existe.")},
    {"empty key goes to the key rule", true, kCreate,
     R"({"kind":"in","amountCents":1,"reason":"x","idempotencyKey":""})", CashShift::Open,
     Refusal(
         "invalid-request",
         "idempotencyKey admite de 1 a 64 caracteres entre A-Z, a-z, 0-9, punto, guion bajo, dos puntos y "
         "guion.")},
    {"empty reference accepted", true, kCreate,
     R"({"kind":"in","amountCents":250,"reason":"  Fondo  extra ","idempotencyKey":"k"})", CashShift::Open,
     R"("kind":"in","amountCents":250,"reason":"Fondo extra","refId":"","createdAt":1700000000000})"},
    {"reference of 128 characters accepted", true, kCreate,
     R"({"kind":"out","amountCents":1,"reason":"x","idempotencyKey":"k","refId":")" + kRef128 + R"("})",
     CashShift::Open, R"("refId":")" + kRef128 + R"(")"},
    {"movement rules apply", true, kCreate,
     R"({"kind":"x","amountCents":1,"reason":"x","idempotencyKey":"k"})", CashShift::Open,
     Refusal("invalid-movement-kind", "El movimiento debe ser entrada o salida.")},
    {"amount over the bound", true, kCreate,
     R"({"kind":"in","amountCents":10000000001,"reason":"x","idempotencyKey":"k"})", CashShift::Open,
     Refusal("invalid-amount", "El importe es demasiado grande: el máximo es $100,000,000.00.")},
    {"no shift of one's own", true, kCreate,
     R"({"kind":"in","amountCents":1,"reason":"x","idempotencyKey":"k"})", CashShift::None,
     Refusal("no-open-session", "No tienes un turno de caja abierto; ábrelo con el fondo inicial.")},
    {"only a closed shift", true, kCreate,
     R"({"kind":"in","amountCents":1,"reason":"x","idempotencyKey":"k"})", CashShift::Closed,
     Refusal("no-open-session", "No tienes un turno de caja abierto; ábrelo con el fondo inicial.")},
    {"movement id with a slash", true, kDelete, R"({"movementId":"a/b","refId":"r","idempotencyKey":"k"})",
     CashShift::Open,
     Refusal("invalid-request",
             "movementId admite de 1 a 64 caracteres entre A-Z, a-z, 0-9, punto, guion bajo, dos puntos y "
             "guion.")},
    {"delete with an empty reference", true, kDelete,
     R"({"movementId":"m1","refId":"","idempotencyKey":"k"})", CashShift::Open,
     Refusal("invalid-request",
             "refId admite de 1 a 128 caracteres entre A-Z, a-z, 0-9, punto, guion bajo, dos puntos, barra y "
             "guion.")},
    {"delete without key", true, kDelete, R"({"movementId":"m1","refId":"r"})", CashShift::Open,
     Refusal(
         "idempotency-required",
         "Esta operación necesita una idempotencyKey: repetirla sin ella aplicaría el cambio dos veces.")},
    {"delete of a missing movement", true, kDelete, R"({"movementId":"m1","refId":"r","idempotencyKey":"k"})",
     CashShift::Open, std::string(kNotFound)},
};

class CashWritesCheckCallerBodyAndShift : public CashActionsTest,
                                          public ::testing::WithParamInterface<CashWriteCase> {};

TEST_P(CashWritesCheckCallerBodyAndShift, AnswersAndWritesAtMostOneMovement) {
    const CashWriteCase& c = GetParam();
    // The float is 100, and the close counts the same 100, so a closed shift has no difference in
    // it.
    if (c.shift != CashShift::None) s_->Cash->Open(&cashier_, {100});
    if (c.shift == CashShift::Closed) s_->Cash->CloseCurrent(&cashier_, {100, {}, ""});
    const std::string got = Call(c.person ? &cashier_ : nullptr, c.name, c.body);
    // A refusal is known in full and must leave the table empty. An accepted write contains a
    // generated id, so only a part of it can be compared, and exactly one movement must exist.
    if (c.want.starts_with(R"({"ok":false)")) {
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(Movements(), 0);
    } else {
        EXPECT_NE(got.find(c.want), std::string::npos) << got;
        EXPECT_EQ(Movements(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CashWritesCheckCallerBodyAndShift, ::testing::ValuesIn(kCashWriteCases),
                         testing::CaseName<CashWriteCase>);

// One continuous story in which the later steps depend on the movements and keys of the earlier
// ones. Each new request takes a key of its own; a key is used again only where a replay or a
// conflict is the point.
TEST_F(CashActionsTest, RepeatedCreateReplaysAndDeleteTakesOnlyWhatTheExtensionPutIn) {
    const domain::CashSession shift = s_->Cash->Open(&cashier_, {1000});
    // The second person needs an open shift too, because Create puts a movement into the shift of
    // whoever calls.
    s_->Cash->Open(&other_, {0});

    const std::string body =
        R"({"kind":"in","amountCents":700,"reason":"Fondo","refId":"r-1","idempotencyKey":"k1"})";
    const std::string first = Call(&cashier_, "cash.movements.create", body);
    // Moves time on, so that a second creation would carry another createdAt. An identical answer
    // therefore shows the stored one being replayed.
    clock_->Set(clock_->Now() + 1000);
    EXPECT_EQ(Call(&cashier_, "cash.movements.create", body), first);
    EXPECT_EQ(Movements(), 1);
    // The key k1 with 701 instead of 700 is a different request, which is refused and not
    // replayed.
    EXPECT_EQ(Call(&cashier_, "cash.movements.create",
                   R"({"kind":"in","amountCents":701,"reason":"Fondo","refId":"r-1","idempotencyKey":"k1"})"),
              Refusal("idempotency-conflict", "Esa idempotencyKey ya se usó con otra petición."));
    const std::string mine = std::string(base::json::Parse(first).Find("movementId")->AsString());
    // The row keeps the shift it went into and the extension that made it; the deletes below are
    // judged by the latter.
    EXPECT_EQ(Rows("SELECT session_id, extension_id FROM cash_movements WHERE id = ?", {mine}),
              std::vector<std::string>{shift.Id + "|acme"});

    // The shop's own cash carries references too: a customer payment's names its ledger entry.
    const std::string luz = store_->Customers()->Create(ctx_, {"Luz", "", "", std::nullopt});
    store_->Customers()->AddEntry(ctx_, {luz, "adjust", 3000, "", "", "", "", cashier_.Id, clock_->Now()});
    const domain::PaymentResult paid = s_->Customers->Pay(&cashier_, luz, {2500, "cash", ""});
    // A payment without a cash movement would make at throw and end the test here, rather than
    // leave an empty id for the checks below.
    const std::string payment = Rows("SELECT id FROM cash_movements WHERE ref_id = ?", {paid.Entry.Id}).at(0);
    // Same person, other extension; the movement after it is the reverse, with the reference r-1
    // shared with the first movement so that only the person differs.
    const std::string others = Create(cashier_, "k2", "r-2", "otra");
    const std::string ofOther = Create(other_, "k3", "r-1");

    // Each of these four deletes breaks one condition and meets the others: the reference, the
    // person, and twice the extension, once for cash of the shop and once for that of otra. All
    // get the same answer as a missing movement.
    EXPECT_EQ(Delete(cashier_, "d1", mine, "r-2"), kNotFound) << "another reference";
    EXPECT_EQ(Delete(cashier_, "d2", ofOther, "r-1"), kNotFound) << "another person's";
    EXPECT_EQ(Delete(cashier_, "d3", payment, paid.Entry.Id), kNotFound) << "the shop's own";
    EXPECT_EQ(Delete(cashier_, "d4", others, "r-2"), kNotFound) << "another extension's";
    // The first movement, the payment and the two made for the other extension and the other
    // person are all still there.
    EXPECT_EQ(Movements(), 4);

    EXPECT_EQ(Delete(cashier_, "d5", mine, "r-1"), R"({"movementId":")" + mine + R"(","deleted":true})");
    // The row is already gone, so a fresh run would answer that it does not exist; the key d5
    // brings back the first answer instead.
    EXPECT_EQ(Delete(cashier_, "d5", mine, "r-1"), R"({"movementId":")" + mine + R"(","deleted":true})")
        << "a repeated delete replays";
    // With a new key the delete does run again, and finds nothing.
    EXPECT_EQ(Delete(cashier_, "d6", mine, "r-1"), kNotFound);
    EXPECT_EQ(Movements(), 3);

    // After the close the movement belongs to a cut.
    const std::string late = Create(cashier_, "k4", "r-3");
    s_->Cash->CloseCurrent(&cashier_, {0, {}, ""});
    // Extension, person and reference all match here, so the closed shift is what stops it.
    EXPECT_EQ(Delete(cashier_, "d7", late, "r-3"),
              Refusal("session-closed",
                      "El movimiento es de un turno ya cerrado; no se puede borrar sin cambiar su corte."));

    // Rows written at the same instant are put in order by rowid, which makes the first creation
    // the first row. Its summary shows no reason.
    EXPECT_EQ(Rows("SELECT action, summary FROM extension_action_log WHERE ok = 1 AND extension_id = 'acme' "
                   "ORDER BY at, rowid LIMIT 1 OFFSET 0"),
              std::vector<std::string>{
                  R"(cash.movements.create|{"cashMovement":{"kind":"in","amountCents":700,"refId":"r-1"}})"});
    // One row although d5 was sent twice: a replay adds no second successful delete to the log.
    EXPECT_EQ(
        Rows("SELECT summary FROM extension_action_log WHERE ok = 1 AND action = 'cash.movements.delete'"),
        std::vector<std::string>{R"({"cashMovementDelete":{"movementId":")" + mine + R"(","refId":"r-1"}})"});

    // The cash of every closed shift is its float and its movements.
    EXPECT_EQ(Rows(R"(SELECT s.id FROM cash_sessions s WHERE s.closed_at IS NOT NULL AND s.expected_cents <>
        s.opening_cents + COALESCE((SELECT SUM(CASE m.kind WHEN 'in' THEN m.amount_cents ELSE -m.amount_cents END)
        FROM cash_movements m WHERE m.session_id = s.id), 0))"),
              std::vector<std::string>{});
    // Kept for a look with the sqlite3 shell when asked.
    if (const char* keep = std::getenv("QV_KEEP_CASH_SCENARIO")) Exec("VACUUM INTO ?", {std::string(keep)});
}

// Each refusal has the code invalid-request, so the message is what shows which check answered.
// Bodies with two faults fix the order of the checks.
TEST_F(CashActionsTest, ReadsCheckTheirBodies) {
    struct Case {
        std::string name;
        std::string body;
        std::string want;  // the refusal's message, or "" when the read answers
    };
    // 366 days of 86,400,000 milliseconds.
    constexpr int64_t kYear = 31'622'400'000;
    const std::string s = "cash.sessions.list";
    const std::string m = "cash.movements.list";
    // A period of exactly 366 days is accepted and one millisecond more is refused, ahead of the
    // bad cursor in the same body. The two reads differ on a blank body: shifts need a period and
    // refuse it, while movements take it as no filter. A limit of 501 is answered, not refused.
    const std::vector<Case> cases = {
        {s, "", "Manda from y to."},
        {s, "null", "Manda from y to."},
        {s, R"({"from":0})", "Manda from y to."},
        {s, R"({"from":null,"to":5})", "Manda from y to."},
        {s, R"({"from":0,"to":5,"after":null})", "Los campos de esta lectura no admiten null."},
        {s, R"({"from":0,"to":5,"limit":null})", "Los campos de esta lectura no admiten null."},
        {s, R"({"from":5,"to":5,"limit":-1})", "to debe ser mayor que from."},
        {s, R"({"from":0,"to":)" + std::to_string(kYear) + "}", ""},
        {s, R"({"from":0,"to":)" + std::to_string(kYear + 1) + R"(,"after":"X"})",
         "El rango admite hasta 366 días."},
        {s, R"({"from":0,"to":5,"limit":-1})", "El campo limit no puede ser negativo."},
        {s, R"({"from":0,"to":5,"after":"0190F0C2-59A8-7000-8000-000000000000"})",
         "El campo after debe ser un UUID canónico en minúsculas."},
        {s, R"({"from":0,"to":5} x)", "El cuerpo tiene datos de más después del objeto."},
        {m, "null", "El cuerpo debe ser un objeto JSON."},
        {m, "  ", ""},
        {m, R"({"limit":null})", "Los campos de esta lectura no admiten null."},
        {m, R"({"sessionId":"0190F0C2-59A8-7000-8000-000000000000"})",
         "El campo sessionId debe ser un UUID canónico en minúsculas."},
        {m, R"({"after":"m-1"})", "El campo after debe ser un UUID canónico en minúsculas."},
        {m, R"({"limit":-1})", "El campo limit no puede ser negativo."},
        {m, R"({"limit":501})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.body);
        const std::string got = Call(&cashier_, c.name, c.body);
        if (c.want.empty()) {
            // What the data holds does not matter here, only that the read was answered.
            EXPECT_TRUE(got.starts_with(R"({"data":[)")) << got;
        } else {
            EXPECT_EQ(got, Refusal("invalid-request", c.want));
        }
    }
}

TEST_F(CashActionsTest, ReadsPageByIdAndShowOpenShiftsWithNullClosing) {
    // 101 shifts, the last one still open.
    std::vector<std::string> ids;
    // All shifts belong to one person, so each is closed before the next is opened. Shift i opens
    // at 1000 + i and closes at 2000 + i, which lets the queries below pick one by its time.
    for (int i = 0; i < 101; ++i) {
        ids.push_back(store_->Cash()->Open(ctx_, cashier_.Id, 1000 + i, 50));
        if (i < 100) store_->Cash()->Close(ctx_, ids.back(), {manager_.Id, 2000 + i, 60, 50, ""});
    }
    // Pages follow the order of the ids, not that of the opening times, so the expected order is
    // the sorted one.
    std::sort(ids.begin(), ids.end());
    // The limit 0 stands for the default page of 100, which leaves one of the 101 shifts for a
    // second page.
    const base::json::Value first =
        base::json::Parse(Call(&cashier_, "cash.sessions.list", R"({"from":0,"to":10000,"limit":0})"));
    ASSERT_EQ(first.Find("data")->AsArray().size(), 100u);
    // The cursor is the id of the last shift handed out, and the next page starts after it without
    // repeating it.
    EXPECT_EQ(first.Find("next")->AsString(), ids[99]);
    const base::json::Value second = base::json::Parse(
        Call(&cashier_, "cash.sessions.list", R"({"from":0,"to":10000,"after":")" + ids[99] + R"("})"));
    ASSERT_EQ(second.Find("data")->AsArray().size(), 1u);
    EXPECT_EQ(second.Find("data")->AsArray()[0].Find("sessionId")->AsString(), ids[100]);
    // A null next marks the last page.
    EXPECT_TRUE(second.Find("next")->IsNull());

    // Asked of the store, because after sorting the last id need not be that of the shift opened
    // last.
    const std::string open = store_->Cash()->OpenSessionOf(ctx_, cashier_.Id);
    // 1100 is when shift 100 opened, the one never closed. Its four closing fields are present and
    // null, not left out.
    EXPECT_EQ(Call(&cashier_, "cash.sessions.list", R"({"from":1100,"to":1101})"),
              R"({"data":[{"sessionId":")" + open + R"(","userId":")" + cashier_.Id +
                  R"(","user":"beto","openedAt":1100,"openingCents":50,"closedAt":null,"closedBy":null,)"
                  R"("countedCents":null,"expectedCents":null}],"next":null})");
    // Shift 50 opened at 1050 and closed at 2050, counted at 60 against an expected 50.
    EXPECT_NE(Call(&cashier_, "cash.sessions.list", R"({"from":1050,"to":1051})")
                  .find(R"(,"closedAt":2050,"closedBy":")" + manager_.Id +
                        R"(","countedCents":60,"expectedCents":50})"),
              std::string::npos);

    // Movements: every shift or one, with the reference always present.
    const std::string a = store_->Cash()->AddMovement(ctx_, {open, "in", 5, "x", "", cashier_.Id, 3000});
    // Written straight to the store, which lets one person's movement sit in another person's
    // shift; the answer must name the person of the movement, not the owner of the shift.
    const std::string b =
        store_->Cash()->AddMovement(ctx_, {ids[0], "out", 7, "y", "ret-1", other_.Id, 3001});
    const std::string all = Call(&cashier_, "cash.movements.list", "");
    EXPECT_NE(
        all.find(R"({"movementId":")" + a + R"(","sessionId":")" + open +
                 R"(","kind":"in","amountCents":5,"reason":"x","refId":"","createdAt":3000,"userId":")" +
                 cashier_.Id + R"("})"),
        std::string::npos)
        << all;
    // The single match fills the page of one, and next is still null: a full page alone does not
    // promise another.
    EXPECT_EQ(
        Call(&cashier_, "cash.movements.list", R"({"sessionId":")" + ids[0] + R"(","limit":1})"),
        R"({"data":[{"movementId":")" + b + R"(","sessionId":")" + ids[0] +
            R"(","kind":"out","amountCents":7,"reason":"y","refId":"ret-1","createdAt":3001,"userId":")" +
            other_.Id + R"("}],"next":null})");
}

// Two separate ways to a read: a person needs the extension assigned to their role, and an event
// needs the background permission. Neither makes up for the lack of the other.
TEST_F(CashActionsTest, ReadsAreForAssignedPeopleOrGrantedBackground) {
    // Replaces the list from SetUp, so acme keeps its granted permissions but loses the role.
    store_->Roles()->SetExtensions(ctx_, "cashier", {"otra"});
    EXPECT_EQ(Call(&cashier_, "cash.movements.list", "{}"),
              Refusal("insufficient-role",
                      "Esta acción necesita que la extensión esté asignada al rol de quien usa la vista."));
    EXPECT_EQ(
        Call(nullptr, "cash.movements.list", "{}"),
        Refusal("caller-required",
                "Esta lectura devuelve hechos sensibles del negocio y solo la atiende una persona cuyo rol "
                "tenga asignada la extensión, desde una vista de la extensión, o un evento o gancho con el "
                "permiso de leerla en segundo plano; esta llamada no viene de una vista (la hizo un evento o "
                "un gancho) y la extensión no tiene ese permiso."));
    std::vector<domain::ExtensionPermission> perms = testing::GrantedActions({"cash.movements.list"});
    // The background entry names the same action and comes on top of the ordinary grant, which did
    // not suffice for acme just above.
    perms.push_back({"background", "cash.movements.list", true, false});
    testing::InstallExtension(ctx_, *store_, "fondo", perms);
    // fondo is assigned to no role, so the background permission alone opens the read. No movement
    // was made in this test, hence the empty page.
    EXPECT_EQ(Call(nullptr, "cash.movements.list", "{}", "fondo"), R"({"data":[],"next":null})");
}

}  // namespace
}  // namespace qv::service

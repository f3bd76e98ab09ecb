/*
 * Tests customers and their ledger through the service: input checks, the credit check, creation
 * and archiving, payments, adjustments, receipts, statements and receivables. Customers and past
 * ledger entries are mostly written straight to the store, which allows dates and kinds the
 * service would not produce on request, and the service is then asked about them. Errors are
 * compared as one string of code, status and message. Where a refusal must leave nothing behind,
 * the tables are counted with SQL instead of asking the module.
 */
#include "service/customers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "service/cash.hpp"
#include "service/money_test_util.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

// In milliseconds, the unit of the clock and of ledger times: 24 * 60 * 60 * 1000.
constexpr int64_t kDay = 86'400'000;

// Its helpers go past the service's checks and defaults, so a customer made here has no credit
// limit unless one is given.
class CustomersTest : public testing::MoneyServiceTest {
protected:
    std::string Customer(const std::string& name, std::optional<int64_t> limit = std::nullopt) {
        return store_->Customers()->Create(ctx_, {name, "", "", limit});
    }

    // A ledger entry written as the checkout or a return would write it; a
    // kind that needs a sale gets one of its own.
    std::string Entry(const std::string& customerId, const std::string& kind, int64_t amount, int64_t at,
                      std::string saleId = "") {
        // The sale is only there to be referred to: the entry's amount is the caller's and need
        // not match it. Tests that count ledger rows rely on Sale adding none itself.
        if (saleId.empty() && kind != "adjust" && kind != "payment") {
            saleId = Sale(cashier_, "", {{"credit", 100, 0}}, {{"Algo", "piece", 1000, 100}}, customerId);
        }
        // Payments are written as card payments without a shift, so no cash session has to exist.
        return store_->Customers()
            ->AddEntry(ctx_, {customerId, kind, amount, saleId, "", kind == "payment" ? "card" : "", "",
                              cashier_.Id, at})
            .Id;
    }

    int64_t Balance(const std::string& id) { return s_->Customers->Get(id).BalanceCents; }
};

// Several rows carry more than one fault, and the error that comes out shows which check runs
// first.
TEST_F(CustomersTest, RecordChecksInOrder) {
    // Each "á" takes two bytes in UTF-8, so this is 100 characters in 200 bytes and would be
    // refused if the limit counted bytes.
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "á";
    struct Case {
        const char* name;
        domain::CustomerInput input;
        std::string want;
    };
    // The phone "x" in the two length rows would fail as well, which shows that both lengths are
    // judged before the phone; the row with "abc" does the same for phone before limit.
    const std::vector<Case> cases = {
        {"blank name before a long note",
         {.Name = " \t ", .Note = std::string(501, 'n')},
         "missing-name 400 Falta el nombre del cliente."},
        {"101 letters",
         {.Name = hundred + "a", .Phone = "x"},
         "name-too-long 400 El nombre admite hasta 100 caracteres."},
        {"501 letters of note",
         {.Name = "Luz", .Phone = "x", .Note = std::string(501, 'n')},
         "note-too-long 400 La nota admite hasta 500 caracteres."},
        {"letters for a phone",
         {.Name = "Luz", .Phone = "abc", .CreditLimitCents = -1},
         "missing-phone 400 Falta el número de teléfono."},
        {"short phone",
         {.Name = "Luz", .Phone = "123"},
         "invalid-phone 400 El teléfono debe tener 10 dígitos, o empezar con + si es internacional."},
        {"negative limit",
         {.Name = "Luz", .CreditLimitCents = -1},
         "invalid-credit-limit 400 El límite de crédito no puede ser negativo."},
        {"limit over the top",
         {.Name = "Luz", .CreditLimitCents = 10'000'000'001},
         "invalid-credit-limit 400 El límite de crédito no puede ser negativo."},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { customerRecord(c.input); }), c.want) << c.name;

    // The accepted side of the same bounds: a note of exactly 500 characters once trimmed, a limit
    // exactly at the maximum, and a blank phone that counts as none.
    store::CustomerRecord r = customerRecord({.Name = "  Ana \t  María ",
                                              .Phone = "  ",
                                              .Note = "  " + std::string(500, 'n') + "\n",
                                              .CreditLimitCents = 10'000'000'000});
    EXPECT_EQ(r.Name, "Ana María");
    EXPECT_EQ(r.Phone, "");
    EXPECT_EQ(r.Note.size(), 500u);
    EXPECT_EQ(r.CreditLimitCents, 10'000'000'000);
    // A name of exactly 100 characters passes, and the phone loses its punctuation.
    EXPECT_EQ(customerRecord({.Name = hundred, .Phone = "(55) 1234-5678"}).Phone, "5512345678");
}

// Pure arithmetic on a customer built in memory; nothing is stored.
TEST_F(CustomersTest, CreditCheck) {
    domain::Customer luz;
    luz.Name = "Luz";
    struct Case {
        const char* name;
        std::optional<int64_t> limit;
        int64_t balance;
        int64_t charge;
        bool archived = false;
        bool overLimit = false;
        const domain::User* user = nullptr;
        std::string want;  // "" when the charge passes
    };
    // Room is the limit less the balance: 50000 with -10000 gives 60000, so 60000 passes and 60001
    // is one cent over. Owing 70000 against 50000 shows $0.00 available, not a negative amount.
    // The last two rows differ only in the user, as the request's wish counts just for a holder of
    // the customers section.
    const std::vector<Case> cases = {
        {"no limit", std::nullopt, 1'000'000, 1'000'000, false, false, nullptr, ""},
        {"archived, even allowed over the limit", std::nullopt, 0, 1, true, true, &manager_,
         "customer-archived 409 Luz está archivado: no se le vende a crédito."},
        {"limit 0", 0, 0, 1, false, false, nullptr,
         "credit-limit 409 A Luz no se le fía (límite de crédito $0.00)."},
        {"limit 0 with money in favour", 0, -1000, 1000, false, false, nullptr, ""},
        {"limit 0 past the money in favour", 0, -1000, 1001, false, false, nullptr,
         "credit-limit 409 A Luz no se le fía (límite de crédito $0.00)."},
        {"in favour raises the room", 50'000, -10'000, 60'000, false, false, nullptr, ""},
        {"one cent over", 50'000, -10'000, 60'001, false, false, nullptr,
         "credit-limit 409 La venta de $600.01 rebasa el crédito de Luz: saldo -$100.00, límite $500.00, "
         "disponible $600.00."},
        {"already over", 50'000, 70'000, 1, false, false, nullptr,
         "credit-limit 409 La venta de $0.01 rebasa el crédito de Luz: saldo $700.00, límite $500.00, "
         "disponible $0.00."},
        {"over the limit, allowed by the customers section", 50'000, 70'000, 1, false, true, &manager_, ""},
        {"over the limit, asked by a cashier", 50'000, 70'000, 1, false, true, &cashier_,
         "credit-limit 409 La venta de $0.01 rebasa el crédito de Luz: saldo $700.00, límite $500.00, "
         "disponible $0.00."},
    };
    for (const Case& c : cases) {
        // One customer serves every row, so both members are set each time, also to nothing;
        // otherwise a row would inherit the one before.
        luz.CreditLimitCents = c.limit;
        luz.ArchivedAt = c.archived ? std::optional<int64_t>(1) : std::nullopt;
        domain::CheckoutRequest request;
        request.AllowOverLimit = c.overLimit;
        // The inner check compares addresses: the very customer passed in must come back, not a
        // copy. ErrorOf gives an empty string when nothing is thrown.
        EXPECT_EQ(
            ErrorOf([&] { EXPECT_EQ(&creditCustomer(luz, c.user, c.charge, c.balance, request), &luz); }),
            c.want)
            << c.name;
    }
}

// One continuous story: each step works on the customers and values the earlier ones left, so
// moving a step changes what later ones expect.
TEST_F(CustomersTest, CreateUpdateAndArchive) {
    EXPECT_EQ(ErrorOf([&] { s_->Customers->Create(nullptr, {.Name = "x"}); }),
              "required-login 401 Inicio de sesión requerido.");
    // The name is valid so that this check is reached, and the empty list shows that presence
    // alone is refused.
    EXPECT_EQ(
        ErrorOf([&] {
            s_->Customers->Create(&cashier_,
                                  {.Name = "x", .Fields = std::vector<domain::CustomFieldValue>{}});
        }),
        "fields-admin-only 403 Solo quien tiene la sección Clientes puede guardar campos personalizados.");
    // Creates the custom field that the values below refer to by id.
    const std::string field =
        store_->CustomFields()->Create(ctx_, {"customer", "rfc", "RFC", "text", std::nullopt, ""}, 1);

    // Only the customers section chooses a limit; everyone else gets the store's default.
    domain::Customer byCashier =
        s_->Customers->Create(&cashier_, {.Name = "Caja", .CreditLimitCents = 1, .Unlimited = true});
    // The cashier sent both a limit of 1 and Unlimited; both give way to the default of 50000.
    // Nothing is owed yet, so all of it is available.
    EXPECT_EQ(byCashier.CreditLimitCents, 50'000);
    EXPECT_EQ(byCashier.AvailableCents, 50'000);
    EXPECT_TRUE(byCashier.Fields.empty());
    // Unlimited wins over the 5 sent with it.
    EXPECT_FALSE(
        s_->Customers->Create(&manager_, {.Name = "Sin límite", .CreditLimitCents = 5, .Unlimited = true})
            .CreditLimitCents);
    // 0 is a choice of no credit and must not be taken for a missing limit, which would bring in
    // the default.
    EXPECT_EQ(s_->Customers->Create(&manager_, {.Name = "Cero", .CreditLimitCents = 0}).CreditLimitCents, 0);
    domain::Customer luz = s_->Customers->Create(
        &manager_, {.Name = "Luz",
                    .Phone = "55 1234 5678",
                    .Fields = std::vector<domain::CustomFieldValue>{{field, " XAXX "}}});
    // A holder who names no limit gets the default too.
    EXPECT_EQ(luz.CreditLimitCents, 50'000);
    EXPECT_EQ(luz.Phone, "5512345678");
    // The value was sent with blanks around it and comes back trimmed.
    EXPECT_EQ(base::json::Marshal(luz.Fields), R"([{"fieldId":")" + field + R"(","value":"XAXX"}])");

    // A refused field value leaves no customer behind.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Customers->Create(
                      &manager_,
                      {.Name = "Otra", .Fields = std::vector<domain::CustomFieldValue>{{"nope", "x"}}});
              }),
              "field-not-found 404 El campo personalizado no existe.");
    // Counted in the table itself, so a row left by a transaction that was not undone would show.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM customers WHERE name = 'Otra'"), 0);

    // Updates keep the limit unless told otherwise; an absent field list keeps the values.
    domain::Customer kept = s_->Customers->Update({.Id = luz.Id, .Name = "Luz Ma", .Note = " vecina "});
    EXPECT_EQ(kept.Name, "Luz Ma");
    EXPECT_EQ(kept.Note, "vecina");
    EXPECT_EQ(kept.CreditLimitCents, 50'000);
    EXPECT_EQ(kept.Fields.size(), 1u);
    // An amount sent with the update replaces the kept one.
    EXPECT_EQ(s_->Customers->Update({.Id = luz.Id, .Name = "Luz", .CreditLimitCents = 7}).CreditLimitCents,
              7);
    // The list is present but empty, which clears the values, unlike the absent list of the update
    // before.
    domain::Customer unlimited = s_->Customers->Update(
        {.Id = luz.Id, .Name = "Luz", .Unlimited = true, .Fields = std::vector<domain::CustomFieldValue>{}});
    EXPECT_FALSE(unlimited.CreditLimitCents);
    EXPECT_TRUE(unlimited.Fields.empty());
    // Keeping the limit also holds when there is none: the customer stays unlimited and the
    // default does not return.
    EXPECT_FALSE(s_->Customers->Update({.Id = luz.Id, .Name = "Luz"}).CreditLimitCents);
    // The name is valid, so the input checks pass and the missing customer is what gets told.
    EXPECT_EQ(ErrorOf([&] { s_->Customers->Update({.Id = "nope", .Name = "Luz"}); }),
              "customer-not-found 404 El cliente no existe.");
    EXPECT_EQ(ErrorOf([&] { s_->Customers->Update({.Id = luz.Id, .Name = ""}); }),
              "missing-name 400 Falta el nombre del cliente.");

    // Archived customers leave the lists, except for the customers section asking for them.
    s_->Customers->Update(
        {.Id = luz.Id, .Name = "Luz", .Fields = std::vector<domain::CustomFieldValue>{{field, "RFC1"}}});
    // Moved on so that the archive time cannot match the creation time by chance.
    clock_->Set(clock_->Now() + 5);
    EXPECT_EQ(s_->Customers->SetArchived(luz.Id, true).ArchivedAt, clock_->Now());
    EXPECT_EQ(ErrorOf([&] { s_->Customers->SetArchived("nope", true); }),
              "customer-not-found 404 El cliente no existe.");
    // Puts a whole list in one string, with "*" after customers that carry field values, so order,
    // visibility and fields are compared at once.
    auto names = [](const std::vector<domain::Customer>& list) {
        std::string out;
        for (const domain::Customer& c : list) out += c.Name + (c.Fields.empty() ? "" : "*") + ";";
        return out;
    };
    // The cashier asks for archived customers too, and gets the list without Luz instead of an
    // error.
    EXPECT_EQ(names(s_->Customers->List(&cashier_, "", true)), "Caja;Cero;Sin límite;");
    EXPECT_EQ(names(s_->Customers->List(&manager_, "", true)), "Caja;Cero;Luz*;Sin límite;");
    // The query is trimmed and matched regardless of case. Luz would match as well but is
    // archived, and this call does not ask for those.
    EXPECT_EQ(names(s_->Customers->List(&manager_, " L ", false)), "Sin límite;");
    EXPECT_EQ(ErrorOf([&] { s_->Customers->List(nullptr, "", false); }),
              "required-login 401 Inicio de sesión requerido.");
    // The same customer read three ways: only GetFor with a holder of the section brings the field
    // values.
    EXPECT_TRUE(s_->Customers->GetFor(&cashier_, luz.Id).Fields.empty());
    EXPECT_EQ(s_->Customers->GetFor(&manager_, luz.Id).Fields.size(), 1u);
    EXPECT_TRUE(s_->Customers->Get(luz.Id).Fields.empty());
    // Done twice: bringing back a customer who is not archived is no error.
    EXPECT_FALSE(s_->Customers->SetArchived(luz.Id, false).ArchivedAt);
    EXPECT_FALSE(s_->Customers->SetArchived(luz.Id, false).ArchivedAt);
    EXPECT_EQ(ErrorOf([&] { s_->Customers->GetFor(&manager_, "nope"); }),
              "customer-not-found 404 El cliente no existe.");

    // With no default limit saved, the cashier's customers have none.
    domain::ConfigData config = domain::DefaultConfig();
    config.DefaultCreditLimitCents.reset();
    store_->Settings()->Save(ctx_, config);
    EXPECT_FALSE(s_->Customers->Create(&cashier_, {.Name = "Libre"}).CreditLimitCents);
}

// Each row gets past the checks before the one it names, so the table fixes their order from login
// to open shift.
TEST_F(CustomersTest, PaymentChecksInOrder) {
    const std::string luz = Customer("Luz");
    Entry(luz, "charge", 1000, clock_->Now());
    struct Case {
        const char* name;
        const domain::User* user;
        std::string customer;
        domain::CustomerPaymentRequest request;
        std::string want;
    };
    // Rows with the customer "nope" and another error show that the request is judged before the
    // customer is looked up. An empty method passes as cash, which is why the "zero" row gets as
    // far as the amount. The last row pays exactly the 1000 owed, so it clears the overpayment
    // check and stops at the missing shift.
    const std::vector<Case> cases = {
        {"no user", nullptr, "nope", {0, "cheque", ""}, "required-login 401 Inicio de sesión requerido."},
        {"method before amount",
         &cashier_,
         "nope",
         {0, "cheque", ""},
         "invalid-payment-method 400 El abono se paga en efectivo, tarjeta o transferencia."},
        {"credit is no method for a payment",
         &cashier_,
         luz,
         {1, "credit", ""},
         "invalid-payment-method 400 El abono se paga en efectivo, tarjeta o transferencia."},
        {"zero", &cashier_, "nope", {0, "", ""}, "invalid-amount 400 El abono debe ser mayor que cero."},
        {"over the top",
         &cashier_,
         "nope",
         {10'000'000'001, "card", ""},
         "invalid-amount 400 El abono debe ser mayor que cero."},
        {"long note",
         &cashier_,
         "nope",
         {1, "card", std::string(201, 'n')},
         "note-too-long 400 La nota admite hasta 200 caracteres."},
        {"no customer", &cashier_, "nope", {1, "card", ""}, "customer-not-found 404 El cliente no existe."},
        {"more than owed",
         &cashier_,
         luz,
         {1001, "card", ""},
         "overpayment 409 El abono ($10.01) es mayor que el saldo de Luz ($10.00)."},
        {"cash without a shift",
         &cashier_,
         luz,
         {1000, "", ""},
         "no-open-session 409 No tienes un turno de caja abierto; ábrelo con el fondo inicial."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { s_->Customers->Pay(c.user, c.customer, c.request); }), c.want) << c.name;
    }
    // Just the charge from the setup: no refused payment left an entry.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM customer_ledger"), 1);
}

// Follows one debt of 3000 through a card payment of 500 and a cash payment of 2500, and checks
// each place a cash payment leaves its mark: ledger, customer, receipt, cash movement, event and
// shift report.
TEST_F(CustomersTest, CashPaymentEntersThePayersShift) {
    const std::string luz = Customer("Luz");
    Entry(luz, "charge", 3000, clock_->Now() - kDay);
    // Only the cashier has a shift, opened with nothing in it, so whatever the report expects
    // later came from payments.
    const domain::CashSession shift = s_->Cash->Open(&cashier_, {0});

    // By card: no shift involved.
    domain::PaymentResult card = s_->Customers->Pay(&other_, luz, {500, "card", "  a  cuenta "});
    EXPECT_EQ(card.Entry.PaymentMethod, "card");
    EXPECT_EQ(card.Entry.CashSessionId, "");
    EXPECT_EQ(card.Entry.Note, "a cuenta");
    EXPECT_EQ(card.Receipt.Cashier, "caro");  // no full name: the login name
    EXPECT_EQ(Int("SELECT COUNT(*) FROM cash_movements"), 0);

    // A minute on, so that the times checked below can only belong to the second payment.
    clock_->Set(clock_->Now() + 60'000);
    domain::PaymentResult paid = s_->Customers->Pay(&cashier_, luz, {2500, "", ""});
    // The request gives a positive amount, while the ledger stores payments as negative.
    EXPECT_EQ(paid.Entry.AmountCents, -2500);
    // The request left the method empty, which is recorded as cash.
    EXPECT_EQ(paid.Entry.PaymentMethod, "cash");
    EXPECT_EQ(paid.Entry.CashSessionId, shift.Id);
    EXPECT_EQ(paid.Entry.User, "beto");
    EXPECT_EQ(paid.Customer.BalanceCents, 0);
    EXPECT_EQ(paid.Customer.LastPaymentAt, clock_->Now());
    // The previous balance is 2500 because the card payment has already taken 500 off the 3000.
    EXPECT_EQ(
        base::json::Marshal(paid.Receipt),
        R"({"store":{"name":"Mi Tienda","address":"","phone":"","rfc":""},"entryId":")" + paid.Entry.Id +
            R"(","customer":"Luz","date":"14/11/2023 16:14","cashier":"Beto Caja","paymentMethod":"cash",)"
            R"("previousBalanceCents":2500,"amountCents":2500,"newBalanceCents":0,"note":"","reprint":false,)"
            R"("notice":"Este ticket no es un comprobante fiscal"})");
    // The first row is the only one, as the card payment made no movement. It points back to the
    // ledger entry through ref_id.
    EXPECT_EQ(
        Rows("SELECT session_id, kind, amount_cents, reason, ref_id, created_at FROM cash_movements")[0],
        shift.Id + "|in|2500|Abono de Luz|" + paid.Entry.Id + "|" + std::to_string(clock_->Now()));
    // The second event in order; the first belongs to the card payment, which is announced as
    // well.
    EXPECT_EQ(
        Rows("SELECT data FROM event_outbox WHERE type = 'core.customer.payment' ORDER BY seq")[1],
        R"({"entryId":")" + paid.Entry.Id + R"(","customerId":")" + luz +
            R"(","customer":"Luz","amountCents":2500,"paymentMethod":"cash","balanceCents":0,"userId":")" +
            cashier_.Id + R"(","user":"beto","createdAt":)" + std::to_string(clock_->Now()) + "}");
    // The payment opened no shift for anyone else.
    EXPECT_EQ(s_->Cash->Current(&manager_).Session, std::nullopt);
    // The opening 0 plus the 2500 in cash; the 500 by card never enters the drawer.
    EXPECT_EQ(s_->Cash->Report(&manager_, shift.Id, false).ExpectedCents, 2500);
    EXPECT_EQ(ErrorOf([&] {
                  s_->Customers->Pay(&cashier_, luz, {1, "", ""});
              }),
              "overpayment 409 El abono ($0.01) es mayor que el saldo de Luz ($0.00).");

    // A name too long for a movement's reason is cut to fit, with an ellipsis.
    const std::string longName(195, 'x');
    const std::string other = Customer(longName);
    Entry(other, "charge", 100, clock_->Now());
    s_->Customers->Pay(&cashier_, other, {100, "cash", ""});
    // The prefix "Abono de " has 9 characters, so with a name of 195 the reason would come to 204.
    // Cut to 190 letters plus the ellipsis it is exactly 200.
    const std::string reason = Rows("SELECT reason FROM cash_movements ORDER BY id DESC LIMIT 1")[0];
    // Counted in characters, as the ellipsis alone takes three bytes.
    EXPECT_EQ(base::CountRunes(reason), 200u);
    EXPECT_EQ(reason, "Abono de " + std::string(190, 'x') + "…");
}

// The ledger entry, the cash movement and the event stand or fall together.
TEST_F(CustomersTest, AFailedPaymentEventLeavesNothing) {
    const std::string luz = Customer("Luz");
    Entry(luz, "charge", 3000, clock_->Now());
    // Without an open shift the cash payment would be refused before it reached the event.
    s_->Cash->Open(&cashier_, {0});
    // Makes the write of the event fail, while everything else the payment needs still works.
    Exec("DROP TABLE event_outbox");
    EXPECT_EQ(ErrorOf([&] {
                  s_->Customers->Pay(&cashier_, luz, {1000, "cash", ""});
              }),
              "internal-error 500 No se pudo registrar el evento del abono.");
    EXPECT_EQ(Balance(luz), 3000);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM customer_ledger"), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM cash_movements"), 0);
}

// Adjustments may raise or lower a balance, but lowering it stops at 0.
TEST_F(CustomersTest, Adjustments) {
    const std::string luz = Customer("Luz");
    Entry(luz, "charge", 300, clock_->Now());
    struct Case {
        const char* name;
        const domain::User* user;
        std::string customer;
        domain::CustomerAdjustmentRequest request;
        std::string want;
    };
    // The "zero" row also lacks a note, so the amount is judged first. The bounds hold on both
    // sides of 0. In the last row 300 - 500 gives -200, the -$2.00 of the message.
    const std::vector<Case> cases = {
        {"no user", nullptr, luz, {0, ""}, "required-login 401 Inicio de sesión requerido."},
        {"zero", &cashier_, luz, {0, ""}, "invalid-amount 400 El ajuste no puede ser cero."},
        {"over the top",
         &cashier_,
         luz,
         {10'000'000'001, "x"},
         "invalid-amount 400 El ajuste no puede ser cero."},
        {"under the bottom",
         &cashier_,
         luz,
         {-10'000'000'001, "x"},
         "invalid-amount 400 El ajuste no puede ser cero."},
        {"no note", &cashier_, luz, {5, "  "}, "missing-note 400 Falta la nota."},
        {"long note",
         &cashier_,
         luz,
         {5, std::string(201, 'n')},
         "note-too-long 400 La nota admite hasta 200 caracteres."},
        {"no customer", &cashier_, "nope", {5, "x"}, "customer-not-found 404 El cliente no existe."},
        {"into favour",
         &cashier_,
         luz,
         {-500, "x"},
         "negative-balance 409 El ajuste dejaría a Luz con saldo a favor (-$2.00)."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { s_->Customers->Adjust(c.user, c.customer, c.request); }), c.want) << c.name;
    }

    // Takes off exactly the 300 owed: reaching 0 is allowed, and only going below is refused. The
    // note's inner blanks are collapsed.
    domain::LedgerEntry down = s_->Customers->Adjust(&cashier_, luz, {-300, " descuento   pactado "});
    EXPECT_EQ(down.Kind, "adjust");
    EXPECT_EQ(down.Note, "descuento pactado");
    EXPECT_EQ(down.User, "beto");
    EXPECT_EQ(Balance(luz), 0);

    // Raising is always allowed, also from a balance in favour, and on an archived customer.
    const std::string favour = Customer("Favor");
    Entry(favour, "refund", -800, clock_->Now());
    s_->Customers->SetArchived(favour, true);
    s_->Customers->Adjust(&cashier_, favour, {500, "corrección"});
    // -800 + 500 leaves -300. The balance is still in favour, yet the adjustment passes because it
    // raises it.
    EXPECT_EQ(Balance(favour), -300);
    // The maximum itself is accepted; one cent more is refused in the table above.
    EXPECT_EQ(ErrorOf([&] { s_->Customers->Adjust(&cashier_, favour, {10'000'000'000, "x"}); }), "");
}

// A receipt printed later must give the balances as they stood at the payment, not those of today.
TEST_F(CustomersTest, PaymentReceipts) {
    const std::string luz = Customer("Luz");
    const std::string charge = Entry(luz, "charge", 5000, clock_->Now());
    Entry(luz, "charge", 700, clock_->Now());
    const domain::PaymentResult paid = s_->Customers->Pay(&cashier_, luz, {1200, "transfer", "abono 1"});
    Entry(luz, "charge", 999, clock_->Now());  // the same millisecond, later: not before the payment

    EXPECT_EQ(ErrorOf([&] { s_->Customers->PaymentReceipt(nullptr, paid.Entry.Id, false); }),
              "required-login 401 Inicio de sesión requerido.");
    // A charge is a real entry but no payment, and gets the same answer as an unknown id.
    EXPECT_EQ(ErrorOf([&] { s_->Customers->PaymentReceipt(&manager_, charge, false); }),
              "payment-not-found 404 El abono no existe.");
    EXPECT_EQ(ErrorOf([&] { s_->Customers->PaymentReceipt(&manager_, "nope", false); }),
              "payment-not-found 404 El abono no existe.");
    // This user neither took the payment nor holds the customers section; either one would do, as
    // the calls below show.
    EXPECT_EQ(ErrorOf([&] { s_->Customers->PaymentReceipt(&other_, paid.Entry.Id, false); }),
              "forbidden 403 Solo quien cobró el abono o quien tiene la sección Clientes puede imprimirlo.");

    domain::PaymentReceipt again = s_->Customers->PaymentReceipt(&cashier_, paid.Entry.Id, true);
    EXPECT_TRUE(again.Reprint);
    // The two charges before the payment, 5000 + 700. Less the 1200 paid, that leaves 4500, and
    // the 999 charged afterwards has no part in it.
    EXPECT_EQ(again.PreviousBalanceCents, 5700);
    EXPECT_EQ(again.AmountCents, 1200);
    EXPECT_EQ(again.NewBalanceCents, 4500);
    EXPECT_EQ(again.PaymentMethod, "transfer");
    EXPECT_EQ(again.Note, "abono 1");
    // With the reprint mark taken off, the receipt rebuilt from the ledger must equal the one
    // handed out at the payment in every member.
    again.Reprint = false;
    EXPECT_EQ(again, paid.Receipt);
    EXPECT_EQ(s_->Customers->PaymentReceipt(&manager_, paid.Entry.Id, false), paid.Receipt);
}

// Gives each test one customer with four entries on both sides of the new year of 2024. In order
// of time they are -400 on 14 November, 2000 on 22 November, 1000 on 1 January and -600 on 2
// January, which is not the order they are written in.
class StatementTest : public CustomersTest {
protected:
    void SetUp() override {
        CustomersTest::SetUp();
        // The accent, the blanks and the "&" are there for the file name of the CSV test.
        luz_ = Customer("Peña & Hijos");
        // 2024-01-01 12:00 in Mexico City.
        const int64_t noon = 1'704'132'000'000;
        Entry(luz_, "charge", 2000, noon - 40 * kDay);
        Entry(luz_, "charge", 1000, noon);
        // Accepted because the charges above are already stored, although its own date comes
        // before both. The note starts with "=" for the CSV test.
        s_->Customers->Pay(&manager_, luz_, {400, "card", "=HYPERLINK(\"x\")"});  // at the clock's time
        // Written to the store directly, as Pay would date it by the clock and not on 2 January.
        store_->Customers()->AddEntry(
            ctx_, {luz_, "payment", -600, "", "", "transfer", "", cashier_.Id, noon + kDay});
    }

    std::string luz_;
};

TEST_F(StatementTest, RangesAndTotals) {
    // Noon of 3 January, which comes back as the time of printing.
    clock_->Set(1'704'132'000'000 + 2 * kDay);
    // The fixture's card payment was taken at the test clock's start, in 2023.
    domain::CustomerStatement all = s_->Customers->Statement(luz_, "", "");
    EXPECT_EQ(all.OpeningCents, 0);
    ASSERT_EQ(all.Entries.size(), 4u);
    // Charges are 2000 + 1000 and credits 400 + 600, the latter given as a positive sum. Starting
    // from 0, that closes at 2000.
    EXPECT_EQ(all.ChargesCents, 3000);
    EXPECT_EQ(all.CreditsCents, 1000);
    EXPECT_EQ(all.ClosingCents, 2000);
    EXPECT_EQ(all.Printed, "03/01/2024 12:00");

    domain::CustomerStatement january = s_->Customers->Statement(luz_, "2024-01-01", "2024-01-31");
    EXPECT_EQ(january.From, "2024-01-01");
    // What came before the range: -400 + 2000.
    EXPECT_EQ(january.OpeningCents, 1600);
    ASSERT_EQ(january.Entries.size(), 2u);
    EXPECT_EQ(january.Entries[0].Date, "01/01/2024 12:00");
    // Each entry carries the balance after it, starting from the opening: 1600 + 1000 = 2600, then
    // 2600 - 600 = 2000.
    EXPECT_EQ(january.Entries[0].BalanceAfterCents, 2600);
    EXPECT_EQ(january.Entries[1].BalanceAfterCents, 2000);
    EXPECT_EQ(january.Entries[1].PaymentMethod, "transfer");
    EXPECT_EQ(january.ChargesCents, 1000);
    EXPECT_EQ(january.CreditsCents, 600);
    EXPECT_EQ(january.ClosingCents, 2000);
    EXPECT_EQ(january.Customer.Name, "Peña & Hijos");
    EXPECT_EQ(january.Store.Name, "Mi Tienda");

    // With the same day as both bounds the range covers that whole day, so the payment made at
    // noon is found; the day after has none.
    EXPECT_EQ(s_->Customers->Statement(luz_, "2024-01-02", "2024-01-02").Entries.size(), 1u);
    EXPECT_EQ(s_->Customers->Statement(luz_, "2024-01-03", "2024-01-03").Entries.size(), 0u);
    // A range that ends before it starts gets the same error as a date that cannot be read.
    EXPECT_EQ(ErrorOf([&] { s_->Customers->Statement(luz_, "2024-01-31", "2024-01-01"); }),
              "invalid-date 400 La fecha solicitada no es válida.");
    EXPECT_EQ(ErrorOf([&] { s_->Customers->Statement("nope", "", ""); }),
              "customer-not-found 404 El cliente no existe.");
    // Month and day must have two digits.
    EXPECT_EQ(ErrorOf([&] { s_->Customers->StatementCSV(luz_, "2024-1-1", ""); }),
              "invalid-date 400 La fecha solicitada no es válida.");
}

TEST_F(StatementTest, CSVFile) {
    ExportFile january = s_->Customers->StatementCSV(luz_, "2024-01-01", "2024-01-31");
    // The accent is folded, " & " becomes a single "-", and both dates follow the name.
    EXPECT_EQ(january.Name, "estado-cuenta_pena-hijos_2024-01-01_2024-01-31.csv");
    EXPECT_EQ(january.ContentType, "");
    // The file begins with the UTF-8 byte order mark. The opening balance is a row of its own with
    // just the balance filled in. Charges and payments have a column each, so the payment of 600
    // appears as 6.00 without a sign. Folio 2 is the sale made for the second charge.
    EXPECT_EQ(january.Content,
              "\xEF\xBB\xBF"
              "Fecha,Movimiento,Folio,Forma de pago,Nota,Cargo,Abono,Saldo,Registró\r\n"
              ",Saldo inicial,,,,,,16.00,\r\n"
              "01/01/2024 12:00,Venta a crédito,2,,,10.00,,26.00,beto\r\n"
              "02/01/2024 12:00,Abono,,Transferencia,,,6.00,20.00,beto\r\n");

    ExportFile all = s_->Customers->StatementCSV(luz_, "", "2024-01-31");
    // A missing start leaves no gap or extra "_" in the name.
    EXPECT_EQ(all.Name, "estado-cuenta_pena-hijos_2024-01-31.csv");
    // A note that begins with "=" gets an apostrophe in front, so a spreadsheet shows it as text
    // and does not run it as a formula; its own quotes are doubled. The balance is -4.00 because
    // this payment is the earliest entry and starts from 0.
    EXPECT_NE(
        all.Content.find("14/11/2023 16:13,Abono,,Tarjeta,\"'=HYPERLINK(\"\"x\"\")\",,4.00,-4.00,dani\r\n"),
        std::string::npos)
        << all.Content;

    s_->Customers->Update({.Id = luz_, .Name = "¡¿ & ?!"});
    // A name without letters or digits falls back to "cliente", and with no dates nothing follows
    // it.
    EXPECT_EQ(s_->Customers->StatementCSV(luz_, "", "").Name, "estado-cuenta_cliente.csv");
}

// A plain test, as fileSlug needs no store. A run of blanks or signs gives a single "-", and none
// is left at either end.
TEST(FileSlug, NamesToFileNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Peña & Hijos", "pena-hijos"},
        {"  ÁRBOL  Ñandú ", "arbol-nandu"},
        {"Über 2000", "uber-2000"},
        {"ça va", "a-va"},
        {"--x--", "x"},
        {"¡¿!?", "cliente"},
        {"", "cliente"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(fileSlug(name), want) << name;
}

// Ages debts as of day 100, counted from start. Beto's payment of 500 goes to his oldest charge,
// which leaves 500 at 100 days and 2000 at 60 days, the latter still in the days31 group.
TEST_F(CustomersTest, ReceivablesAgeWhatIsStillOwed) {
    const int64_t start = 1'700'000'000'000;
    const std::string beto = Customer("Beto Cliente");
    Entry(beto, "charge", 1000, start);
    Entry(beto, "charge", 2000, start + 40 * kDay);
    Entry(beto, "payment", -500, start + 50 * kDay);  // pays the oldest charge first
    const std::string ana = Customer("Ana");
    Entry(ana, "charge", 2500, start + 99 * kDay);
    const std::string returned = Customer("Devuelto");
    // Charge and void share this sale, so the void cancels the 4000 it belongs to and leaves only
    // the 300 of day 95, five days old in the report.
    const std::string sale =
        Sale(cashier_, "", {{"credit", 100, 0}}, {{"Algo", "piece", 1000, 100}}, returned);
    Entry(returned, "charge", 4000, start, sale);
    Entry(returned, "charge", 300, start + 95 * kDay);
    Entry(returned, "void", -4000, start + 95 * kDay, sale);  // after 90 days: still no debt of its own
    const std::string favour = Customer("Favor");
    Entry(favour, "refund", -700, start);
    s_->Customers->SetArchived(favour, true);
    // Has no entries, so no balance, and must be missing from the report.
    Customer("Sin saldo");

    domain::ReceivablesReport report = s_->Customers->Receivables(start + 100 * kDay);
    // 500 + 2000 + 2500 + 300. The 700 in favour is not taken off but reported apart.
    EXPECT_EQ(report.TotalCents, 5300);
    EXPECT_EQ(report.CreditBalanceCents, 700);
    std::string order;
    // Writes the age of the oldest unpaid charge as its day counted from start, and "-" where
    // nothing is owed.
    for (const domain::Receivable& r : report.Customers) {
        order += r.Customer.Name + ":" + base::json::Marshal(r.Aging) + ":" +
                 (r.OldestChargeAt ? std::to_string((*r.OldestChargeAt - start) / kDay) : "-") + "\n";
    }
    // Sorted by name. Favor is listed although archived and owing nothing, as a balance in favour
    // counts too.
    EXPECT_EQ(order,
              "Ana:{\"current\":2500,\"days31\":0,\"days61\":0,\"over90\":0}:99\n"
              "Beto Cliente:{\"current\":0,\"days31\":2000,\"days61\":0,\"over90\":500}:0\n"
              "Devuelto:{\"current\":300,\"days31\":0,\"days61\":0,\"over90\":0}:95\n"
              "Favor:{\"current\":0,\"days31\":0,\"days61\":0,\"over90\":0}:-\n");
    // The groups summed over the customers: current is 2500 + 300.
    EXPECT_EQ(base::json::Marshal(report.Aging), R"({"current":2800,"days31":2000,"days61":0,"over90":500})");
    // Even as of day 0 all four are listed, Ana included, whose one charge is from day 99: the
    // moment passed in sets the ages and does not choose who appears.
    EXPECT_EQ(base::json::Marshal(s_->Customers->Receivables(start).Customers.size()), "4");
}

}  // namespace
}  // namespace qv::service

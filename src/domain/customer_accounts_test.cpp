/*
 * Pins the JSON text of the customer account types and the arithmetic behind customer statements
 * and available credit. The expected strings are compared whole, so key order, omitted keys and
 * explicit nulls are all part of what is tested. The statement test sets the opening balance and
 * the entries first, then calls CompleteStatement, which has to run before the totals, running
 * balances and local dates can be checked. AvailableCreditCents is tested by a table of its own
 * and also supplies one value in the customer test.
 */
#include "domain/customer_accounts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/zones.hpp"

namespace qv::domain {
namespace {

using base::json::Decode;
using base::json::Marshal;

// Shared fixture with the credit limit, payment time, archive time and custom fields left at their
// defaults, so a test sets just the ones it wants to see in the output.
Customer NoLimit() {
    Customer c;
    c.Id = "c1";
    c.Name = "Luis";
    c.Phone = "5512345678";
    c.BalanceCents = 1200;
    c.CreatedAt = 10;
    return c;
}

TEST(CustomerJson, CustomerFamily) {
    // Without a limit both limit and available are null but present; never
    // paid, not archived and without fields those keys are left out.
    EXPECT_EQ(Marshal(NoLimit()),
              R"({"id":"c1","name":"Luis","phone":"5512345678","note":"","creditLimitCents":null,)"
              R"("balanceCents":1200,"availableCents":null,"createdAt":10})");

    Customer c = NoLimit();
    // A limit of 0 is a real limit, unlike an absent one: the key must show 0 rather than null.
    c.CreditLimitCents = 0;
    // Marshal does not work this out, so the test stores it first. With limit 0 and balance 1200
    // the difference is -1200, which is expected to come out as 0.
    c.AvailableCents = AvailableCreditCents(c.CreditLimitCents, c.BalanceCents);
    c.ArchivedAt = 20;
    c.LastPaymentAt = 30;
    c.Fields = {{"f1", "x"}};
    EXPECT_EQ(Marshal(c),
              R"({"id":"c1","name":"Luis","phone":"5512345678","note":"","creditLimitCents":0,)"
              R"("balanceCents":1200,"availableCents":0,"createdAt":10,"archivedAt":20,"lastPaymentAt":30,)"
              R"("fields":[{"fieldId":"f1","value":"x"}]})");

    CustomerInput in;
    in.Name = "Luis";
    EXPECT_EQ(Marshal(in), R"({"name":"Luis","phone":"","note":""})");
    in.Id = "c1";
    // A present zero must still be written. The input above, with no limit set, has no
    // creditLimitCents key at all, so leaving the key out depends on presence and not on the
    // value.
    in.CreditLimitCents = 0;
    in.Unlimited = true;
    in.Fields = std::vector<CustomFieldValue>{{"f1", "x"}};
    EXPECT_EQ(Marshal(in),
              R"({"id":"c1","name":"Luis","phone":"","note":"","creditLimitCents":0,"unlimited":true,)"
              R"("fields":[{"fieldId":"f1","value":"x"}]})");
    // A present empty list replaces the stored values; an absent one keeps them.
    EXPECT_TRUE(Decode<CustomerInput>(R"({"fields":[]})").Fields.has_value());
    EXPECT_FALSE(Decode<CustomerInput>(R"({"name":"x"})").Fields.has_value());

    // Empty strings stay in the request JSON as "" instead of being dropped.
    EXPECT_EQ(Marshal(CustomerPaymentRequest{100, "", ""}),
              R"({"amountCents":100,"paymentMethod":"","note":""})");
    EXPECT_EQ(Marshal(CustomerAdjustmentRequest{-50, "Error"}), R"({"amountCents":-50,"note":"Error"})");
}

TEST(CustomerJson, LedgerStatementAndPayment) {
    LedgerEntry charge;
    charge.Id = "e1";
    charge.CustomerId = "c1";
    charge.Kind = "charge";
    charge.AmountCents = 1500;
    charge.SaleId = "s1";
    charge.SaleFolio = 12;
    charge.Note = "Folio 12";
    charge.UserId = "u1";
    charge.User = "ana";
    charge.CreatedAt = 1772724600000;  // 2026-03-05 15:30 UTC
    // An entry outside a statement has balanceAfterCents 0 and no date key; both change once the
    // entry has gone through CompleteStatement.
    EXPECT_EQ(
        Marshal(charge),
        R"({"id":"e1","customerId":"c1","kind":"charge","amountCents":1500,"saleId":"s1","saleFolio":12,)"
        R"("note":"Folio 12","userId":"u1","user":"ana","createdAt":1772724600000,"balanceAfterCents":0})");

    LedgerEntry payment;
    payment.Id = "e2";
    payment.CustomerId = "c1";
    payment.Kind = "payment";
    // Payments carry a negative amount, because a positive balance is what the customer owes.
    payment.AmountCents = -2000;
    payment.CashSessionId = "cs1";
    payment.PaymentMethod = "cash";
    payment.UserId = "u1";
    payment.User = "ana";
    payment.CreatedAt = 1772728200000;  // an hour later

    CustomerStatement st;
    st.Store = {"Tienda", "", "", ""};
    st.Customer = NoLimit();
    st.From = "2026-03-01";
    st.To = "2026-03-31";
    st.OpeningCents = 300;
    // The list holds copies, so completing the statement leaves the local charge and payment as
    // they were.
    st.Entries = {charge, payment};
    st.Printed = "06/03/2026 10:00";
    // The zone decides the printed dates: 15:30 UTC becomes 09:30 in Mexico City, six hours
    // behind.
    CompleteStatement(st, base::LoadZone("America/Mexico_City"));
    // Opening 300 plus 1500 gives 1800 after the charge, and 1800 minus 2000 gives the closing
    // -200. Credits are reported as a positive total although the entry itself is negative.
    EXPECT_EQ(st.ChargesCents, 1500);
    EXPECT_EQ(st.CreditsCents, 2000);
    EXPECT_EQ(st.ClosingCents, -200);
    EXPECT_EQ(
        Marshal(st),
        R"({"store":{"name":"Tienda","address":"","phone":"","rfc":""},"customer":)" + Marshal(NoLimit()) +
            R"(,"from":"2026-03-01","to":"2026-03-31","openingCents":300,"entries":[)"
            R"({"id":"e1","customerId":"c1","kind":"charge","amountCents":1500,"saleId":"s1","saleFolio":12,)"
            R"("note":"Folio 12","userId":"u1","user":"ana","createdAt":1772724600000,)"
            R"("balanceAfterCents":1800,"date":"05/03/2026 09:30"},)"
            R"({"id":"e2","customerId":"c1","kind":"payment","amountCents":-2000,"cashSessionId":"cs1",)"
            R"("paymentMethod":"cash","note":"","userId":"u1","user":"ana","createdAt":1772728200000,)"
            R"("balanceAfterCents":-200,"date":"05/03/2026 10:30"}],"chargesCents":1500,)"
            R"("creditsCents":2000,"closingCents":-200,"printed":"06/03/2026 10:00"})");

    // A period without entries closes where it opened.
    CustomerStatement quiet;
    quiet.OpeningCents = 700;
    CompleteStatement(quiet, base::Zone());
    EXPECT_EQ(quiet.ClosingCents, 700);
    EXPECT_EQ(quiet.ChargesCents, 0);
    EXPECT_EQ(quiet.CreditsCents, 0);
    // An empty list must be written as [] and not be null or missing.
    EXPECT_NE(Marshal(quiet).find(R"("entries":[])"), std::string::npos);

    PaymentResult res;
    res.Entry = payment;
    res.Customer = NoLimit();
    res.Receipt.EntryId = "e2";
    std::string json = Marshal(res);
    // Only the start and the joins between members are compared, which fixes the order entry,
    // customer, receipt without repeating their full contents.
    EXPECT_EQ(json.substr(0, 16), R"({"entry":{"id":")");
    EXPECT_NE(json.find(R"(},"customer":{"id":"c1")"), std::string::npos);
    EXPECT_NE(json.find(R"(},"receipt":{"store":)"), std::string::npos);
}

TEST(CustomerAccounts, AvailableCredit) {
    struct Case {
        std::optional<int64_t> limit;
        int64_t balance;
        std::optional<int64_t> want;
    };
    // The expected value is limit minus balance, never below zero: 50000 and 60000 give 0, while a
    // balance of -300 in the customer's favour raises 50000 to 50300. No limit gives no value,
    // whatever the balance.
    for (const Case& c : std::vector<Case>{{std::nullopt, 500, std::nullopt},
                                           {50000, 60000, 0},
                                           {50000, -300, 50300},
                                           {50000, 50000, 0},
                                           {0, -100, 100},
                                           {50000, 1, 49999}}) {
        EXPECT_EQ(AvailableCreditCents(c.limit, c.balance), c.want)
            << c.limit.value_or(-1) << " " << c.balance;
    }
}

}  // namespace
}  // namespace qv::domain

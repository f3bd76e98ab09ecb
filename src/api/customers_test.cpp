// Customers and their accounts over the real server: the counter's
// customers and payments, the panel's editing and archiving, statements on
// paper and as a CSV download, and the receivables.

#include <gtest/gtest.h>

#include <string>

#include "api/shop_test_util.hpp"

namespace qv::api {
namespace {

using namespace testing;
using printing::testing::LoopbackPrinter;

// Helpers that reach the starting state through the API itself, so the tests depend on the same
// routes they check. Both use non-fatal checks: after a failed setup the test runs on.
class Customers : public ShopTest {
protected:
    // A customer created at the counter; returns its id.
    std::string Create(const std::string& name) {
        // The name is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
        auto created = Send(http::verb::post, "/api/customers", cashierToken_,
                            R"({"name":")" + name + R"(","phone":"5512345678"})");
        EXPECT_EQ(created.result_int(), 200) << created.body();
        return std::string(Body(created).Find("id")->AsString());
    }
    // Gives the customer a debt through an adjustment, which takes the admin's token because the
    // cashier's section does not cover that route. A positive amount raises the balance.
    void Owe(const std::string& customerId, int64_t cents) {
        auto adjusted = Send(http::verb::post, "/api/customers/" + customerId + "/adjustments", adminToken_,
                             R"({"amountCents":)" + std::to_string(cents) + R"(,"note":"Saldo inicial"})");
        EXPECT_EQ(adjusted.result_int(), 200) << adjusted.body();
    }
};

// Follows one debt through the counter: 5000 owed, 2000 paid, 3000 left. The later steps reuse the
// payment's entry id and the ledger built here, so their order matters.
TEST_F(Customers, TheCounterTakesAPaymentAndPrintsItsReceiptAndTheStatement) {
    const std::string id = Create("Rosa Díaz");
    Owe(id, 5000);
    Send(http::verb::post, "/api/cash-sessions/open", cashierToken_, R"({"openingCents":0})");
    // A cut-off body is refused before any payment is recorded; the balance checked below would
    // show it otherwise.
    EXPECT_EQ(ErrorLine(Send(http::verb::post, "/api/customers/" + id + "/payments", cashierToken_, "{")),
              "400 missing-data Datos requeridos.");
    auto paid = Send(http::verb::post, "/api/customers/" + id + "/payments", cashierToken_,
                     R"({"amountCents":2000,"paymentMethod":"cash"})");
    // Fatal, because the lines below read fields that only a successful payment returns.
    ASSERT_EQ(paid.result_int(), 200) << paid.body();
    EXPECT_EQ(Body(paid).Find("customer")->Find("balanceCents")->AsNumber().Int64(), 3000);
    const std::string entry(Body(paid).Find("entry")->Find("id")->AsString());
    // 9000 is more than the 3000 still owed, so the payment conflicts with the balance.
    EXPECT_EQ(Send(http::verb::post, "/api/customers/" + id + "/payments", cashierToken_,
                   R"({"amountCents":9000,"paymentMethod":"cash"})")
                  .result_int(),
              409);

    auto receipt = Body(
        Send(http::verb::get, "/api/customer-payments/" + entry + "/receipt?reprint=true", cashierToken_));
    EXPECT_EQ(receipt.Find("amountCents")->AsNumber().Int64(), 2000);
    EXPECT_TRUE(receipt.Find("reprint")->AsBool());
    // A second cashier is refused the very receipt that the first one has just read.
    auto other = SignIn(MakeUser("otra", "cashier"));
    EXPECT_EQ(Send(http::verb::get, "/api/customer-payments/" + entry + "/receipt", other).result_int(), 403);

    LoopbackPrinter printer;
    const std::string printerId = Printer(printer.Address());
    // The printer exists by now, so the error comes from the body that fails to name it.
    EXPECT_EQ(
        ErrorLine(Send(http::verb::post, "/api/customer-payments/" + entry + "/print", cashierToken_, "{}")),
        "400 missing-printer Falta la impresora.");
    auto [printed, job] = PrintOn(printer, "/api/customer-payments/" + entry + "/print", cashierToken_,
                                  R"({"printerId":")" + printerId + "\"}");
    EXPECT_EQ(printed.result_int(), 200) << printed.body();
    // The search stops before the "í", whose bytes in the print job need not be those of this
    // source file.
    EXPECT_NE(job.find("Rosa D"), std::string::npos);

    auto statement = Body(Send(http::verb::get, "/api/customers/" + id + "/statement", cashierToken_));
    // The opening adjustment and the 2000 payment; the refused 9000 left no entry, nor did
    // printing the receipt.
    EXPECT_EQ(statement.Find("entries")->AsArray().size(), 2u);
    EXPECT_EQ(ErrorLine(Send(http::verb::post, "/api/customers/" + id + "/statement/print", cashierToken_,
                             R"({"from":"2023-11-01"})")),
              "400 missing-printer Falta la impresora.");
    // Without days, the whole ledger.
    auto [whole, statementJob] = PrintOn(printer, "/api/customers/" + id + "/statement/print", cashierToken_,
                                         R"({"printerId":")" + printerId + R"(","from":"","to":""})");
    EXPECT_EQ(whole.result_int(), 200) << whole.body();
    EXPECT_NE(statementJob.find("Saldo inicial"), std::string::npos);
    // The printer is valid here, so what is refused is the range that ends a day before it starts.
    EXPECT_EQ(
        ErrorLine(Send(http::verb::post, "/api/customers/" + id + "/statement/print", cashierToken_,
                       R"({"printerId":")" + printerId + R"(","from":"2023-11-02","to":"2023-11-01"})")),
        "400 invalid-date La fecha solicitada no es válida.");
}

TEST_F(Customers, ThePanelEditsAndArchivesCustomersAndTheListShowsArchivedOnesOnlyWhenAsked) {
    const std::string id = Create("Luis Gómez");
    // The update takes its id from the body, and this one has none.
    EXPECT_EQ(ErrorLine(Send(http::verb::put, "/api/customers", adminToken_, R"({"name":"Luis G."})")),
              "400 missing-data Datos requeridos.");
    // The refused update changed nothing, and the counter can read the customer by id.
    EXPECT_EQ(Body(Send(http::verb::get, "/api/customers/" + id, cashierToken_)).Find("name")->AsString(),
              "Luis Gómez");
    auto updated =
        Send(http::verb::put, "/api/customers", adminToken_,
             R"({"id":")" + id + R"(","name":"Luis G.","phone":"5512345678","creditLimitCents":100000})");
    ASSERT_EQ(updated.result_int(), 200) << updated.body();
    EXPECT_EQ(Body(updated).Find("name")->AsString(), "Luis G.");
    EXPECT_EQ(ErrorLine(Send(http::verb::put, "/api/customers", adminToken_, R"({"id":"nope","name":"X"})")),
              "404 customer-not-found El cliente no existe.");

    const std::string archive = "/api/customers/" + id + "/archive";
    // A string where a boolean belongs is an error; it is not read as true.
    EXPECT_EQ(ErrorLine(Send(http::verb::post, archive, adminToken_, R"({"archived":"sí"})")),
              "400 missing-data Datos requeridos.");
    EXPECT_NE(Body(Send(http::verb::post, archive, adminToken_, R"({"archived":true})")).Find("archivedAt"),
              nullptr);
    // Returns how many customers the list shows for a query string and a user, so each rule below
    // is one line.
    auto count = [&](const std::string& query, const std::string& token) {
        return Body(Send(http::verb::get, "/api/customers" + query, token)).AsArray().size();
    };
    // Archived customers stay out of the list unless the flag asks for them.
    EXPECT_EQ(count("", adminToken_), 0u);
    // The flag takes "1" and "true"; "yes" counts as not asked.
    EXPECT_EQ(count("?archived=yes", adminToken_), 0u);
    EXPECT_EQ(count("?archived=1", adminToken_), 1u);
    // The search narrows the archived list too, and ignores case: "luis" finds "Luis G.", "rosa"
    // finds nobody.
    EXPECT_EQ(count("?archived=true&query=luis", adminToken_), 1u);
    EXPECT_EQ(count("?archived=true&query=rosa", adminToken_), 0u);
    EXPECT_EQ(count("?archived=1", cashierToken_), 0u) << "archived customers are the panel's";
    // A body without the key restores.
    EXPECT_EQ(Body(Send(http::verb::post, archive, adminToken_, "{}")).Find("archivedAt"), nullptr);
    // The query decodes to " luis ", and its outer spaces do not keep it from matching. The
    // cashier sees the customer again now that it is restored.
    EXPECT_EQ(count("?query=%20luis%20", cashierToken_), 1u);
}

TEST_F(Customers, TheStatementDownloadsAsACSVFileNamedAfterTheCustomerAndTheDays) {
    const std::string id = Create("José Núñez");
    Owe(id, 1234);
    auto csv = Send(http::verb::get, "/api/customers/" + id + "/statement.csv?from=2024-01-01&to=2024-01-31",
                    adminToken_);
    ASSERT_EQ(csv.result_int(), 200) << csv.body();
    EXPECT_EQ(csv[http::field::content_type], "text/csv; charset=utf-8");
    // The file name takes the customer's name in lower case, without accents and with a hyphen for
    // the space, then both days. Without days, as below, it ends after the name.
    EXPECT_EQ(csv[http::field::content_disposition],
              "attachment; filename=estado-cuenta_jose-nunez_2024-01-01_2024-01-31.csv");
    auto whole = Send(http::verb::get, "/api/customers/" + id + "/statement.csv", adminToken_);
    EXPECT_EQ(whole[http::field::content_disposition], "attachment; filename=estado-cuenta_jose-nunez.csv");
    // The 1234 cents owed are written as 12.34. This looks at the download without days, which no
    // range can leave empty.
    EXPECT_NE(whole.body().find("12.34"), std::string::npos);
    // Days need two-digit months and days: 2024-1-1 is refused, not read as 2024-01-01.
    EXPECT_EQ(ErrorLine(Send(http::verb::get, "/api/customers/" + id + "/statement.csv?from=2024-1-1",
                             adminToken_)),
              "400 invalid-date La fecha solicitada no es válida.");
}

// The same debt is read twice with only the clock moved between: 7000 leaves "current" and appears
// whole under "days31" once it is 45 days old.
TEST_F(Customers, ReceivablesAreAgedAsOfTheMomentAsked) {
    Owe(Create("Ana"), 7000);
    auto report = Body(Send(http::verb::get, "/api/reports/receivables", adminToken_));
    EXPECT_EQ(report.Find("totalCents")->AsNumber().Int64(), 7000);
    EXPECT_EQ(report.Find("aging")->Find("current")->AsNumber().Int64(), 7000);
    clock_->Advance(std::chrono::hours(24 * 45));
    // Signs in again because the first token was issued 45 days earlier by this clock.
    report = Body(Send(http::verb::get, "/api/reports/receivables", SignIn(admin_)));
    EXPECT_EQ(report.Find("aging")->Find("current")->AsNumber().Int64(), 0);
    EXPECT_EQ(report.Find("aging")->Find("days31")->AsNumber().Int64(), 7000);
}

}  // namespace
}  // namespace qv::api

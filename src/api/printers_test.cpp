// Saved printers and printing over the real server, with the real printer
// registry sending its jobs to loopback stand-ins of network printers.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/shop_test_util.hpp"
#include "base/log.hpp"
#include "receipt/image.hpp"
#include "receipt/image_test_util.hpp"
#include "service/config.hpp"

namespace qv::api {
namespace {

using namespace testing;
using printing::testing::LoopbackPrinter;

// Every test starts with one product and one cash sale, made by the cashier in a session that
// cashier opened. The sale therefore belongs to cashierToken_, which the tests use to tell the
// seller from another cashier.
class Printers : public ShopTest {
protected:
    void SetUp() override {
        ShopTest::SetUp();
        std::string product = Product("Jabón", 1000, 10'000);
        Send(http::verb::post, "/api/cash-sessions/open", cashierToken_, R"({"openingCents":0})");
        // Quantities are in thousandths: 2000 is two units, which leaves room for the return of
        // 1000, one unit, in a later test.
        auto sale = Body(
            Send(http::verb::put, "/api/sales", cashierToken_,
                 R"({"items":[{"id":")" + product + R"(","quantityMilli":2000}],"paymentMethod":"cash"})"));
        saleId_ = sale.Find("id")->AsString();
        // A return names the line of the sale, not the product, so the line's id is kept as well.
        itemId_ = sale.Find("items")->AsArray()[0].Find("id")->AsString();
    }
    // Puts the id into the JSON unescaped, which is enough for ids the server made. An id of p1
    // gives {"printerId":"p1","reprint":false}.
    std::string PrintBody(const std::string& printerId, bool reprint = false) const {
        return R"({"printerId":")" + printerId + R"(","reprint":)" + (reprint ? "true" : "false") + "}";
    }
    std::string saleId_;
    std::string itemId_;
};

TEST_F(Printers, WithoutPrintersEveryPrinterRouteAnswers501BeforeReadingTheBodyAndReceiptsStillRead) {
    // Serves again with no outside services, so the printing pointer is null; the sale made in
    // SetUp is still there for the receipt read at the end.
    Serve({});
    struct Case {
        http::verb method;
        std::string target;
    };
    // Printer, session, customer and return ids are plain "x": a 501 rather than a 404 shows that
    // the printers are asked for before anything is looked up.
    const std::vector<Case> cases = {
        {http::verb::get, "/api/printers"},
        {http::verb::get, "/api/printers/available"},
        {http::verb::post, "/api/printers"},
        {http::verb::put, "/api/printers"},
        {http::verb::delete_, "/api/printers/x"},
        {http::verb::post, "/api/printers/x/test"},
        {http::verb::post, "/api/documents/print"},
        {http::verb::post, "/api/sales/" + saleId_ + "/print"},
        {http::verb::post, "/api/sales/" + saleId_ + "/returns/x/print"},
        {http::verb::post, "/api/cash-sessions/x/print"},
        {http::verb::post, "/api/customer-payments/x/print"},
        {http::verb::post, "/api/customers/x/statement/print"},
    };
    for (const auto& c : cases) {
        // An empty body, broken JSON and an empty printer id would each be refused if the body
        // were read first. With 12 targets that makes 36 requests, all with the same answer.
        for (const std::string body : {"", "{", R"({"printerId":""})"}) {
            SCOPED_TRACE(c.target + " " + body);
            EXPECT_EQ(
                ErrorLine(Send(c.method, c.target, adminToken_, body)),
                "501 printing-unavailable Este servidor no tiene impresoras; imprime desde el navegador o "
                "desde la app.");
        }
    }
    auto receipt = Send(http::verb::get, "/api/sales/" + saleId_ + "/receipt", cashierToken_);
    EXPECT_EQ(receipt.result_int(), 200);
    // The folio is 1 because the sale of SetUp is the only one.
    EXPECT_EQ(Body(receipt).Find("folio")->AsNumber().Int64(), 1);
}

TEST_F(Printers, ANewPrinterIsAlwaysNewAndAReplacementNamesItsPrinter) {
    const std::string first = Printer("127.0.0.1:9100");
    // The body names the first printer's id on purpose: if Create did not clear it, Save would
    // replace "Caja 1" and the list would stay at one.
    auto created = Send(http::verb::post, "/api/printers", adminToken_,
                        R"({"id":")" + first + R"(","name":"Barra","kind":"network","target":"10.0.0.9"})");
    ASSERT_EQ(created.result_int(), 200) << created.body();
    const std::string second(Body(created).Find("id")->AsString());
    EXPECT_NE(second, first);
    // The target was sent without a port, and the stored printer has 9100 added.
    EXPECT_EQ(Body(created).Find("target")->AsString(), "10.0.0.9:9100");
    EXPECT_EQ(registry_->List().size(), 2u);
    // With two printers saved, index 1 being "Caja 1" means the new "Barra" is listed first.
    EXPECT_EQ(registry_->List()[1].Name, "Caja 1") << "the printer the body named is unchanged";

    EXPECT_EQ(ErrorLine(Send(http::verb::put, "/api/printers", adminToken_, R"({"name":"Sin id"})")),
              "400 missing-printer Falta la impresora.");
    // Text in a numeric field does not bind, so this gets the general error of bindBody; only
    // print bodies turn a failed bind into missing-printer.
    EXPECT_EQ(ErrorLine(Send(http::verb::post, "/api/printers", adminToken_, R"({"widthChars":"ancho"})")),
              "400 missing-data Datos requeridos.");
    EXPECT_EQ(
        ErrorLine(Send(http::verb::post, "/api/printers", adminToken_,
                       R"({"name":"X","kind":"fax","target":"10.0.0.9"})")),
        "400 invalid-printer-kind El tipo de impresora debe ser network, windows-spooler o linux-device.");
    auto replaced =
        Send(http::verb::put, "/api/printers", adminToken_,
             R"({"id":")" + second + R"(","name":"Barra 2","kind":"network","target":"10.0.0.9"})");
    EXPECT_EQ(Body(replaced).Find("name")->AsString(), "Barra 2");

    // Any signed-in user reads the list; changing it needs the section.
    EXPECT_EQ(Body(Send(http::verb::get, "/api/printers", cashierToken_)).AsArray().size(), 2u);
    // The refused delete must leave the printer in place: the administrator's delete then succeeds
    // and the list goes from two to one.
    EXPECT_EQ(Send(http::verb::delete_, "/api/printers/" + second, cashierToken_).result_int(), 403);
    EXPECT_EQ(Send(http::verb::delete_, "/api/printers/" + second, adminToken_).result_int(), 202);
    EXPECT_EQ(Body(Send(http::verb::get, "/api/printers", cashierToken_)).AsArray().size(), 1u);
}

TEST_F(Printers, ASaleReceiptIsPrintedThenMarkedAndAFailedMarkDoesNotAskForAnotherPrint) {
    LoopbackPrinter printer;
    const std::string id = Printer(printer.Address());
    const std::string print = "/api/sales/" + saleId_ + "/print";
    // Two bodies that do not parse, an empty id and an id of the wrong type: bindPrintRequest
    // gives them all the same error, whether binding fails or the id is empty.
    for (const std::string body : {"", "{", R"({"printerId":""})", R"({"printerId":7})"}) {
        EXPECT_EQ(ErrorLine(Send(http::verb::post, print, cashierToken_, body)),
                  "400 missing-printer Falta la impresora.")
            << body;
    }
    // Another cashier is refused before anything is printed.
    auto other = SignIn(MakeUser("otra", "cashier"));
    EXPECT_EQ(
        ErrorLine(Send(http::verb::post, print, other, PrintBody(id))),
        "403 forbidden Solo quien registró la venta o quien tiene la sección Historial puede imprimirla.");

    // Capturing starts after the refused requests, so the check for an empty log covers the first
    // successful print alone. The same capture later receives the failed mark.
    base::LogCapture log;
    auto [reply, job] = PrintOn(printer, print, cashierToken_, PrintBody(id));
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_EQ(reply.body(), "");
    EXPECT_NE(job.find("Mi Tienda"), std::string::npos);
    // The word is cut before its accented letter, so the match does not depend on how the job
    // encodes that letter.
    EXPECT_EQ(job.find("REIMPRESI"), std::string::npos);
    // The comparison is exact: one sale, stamped with the time of the test's clock.
    EXPECT_EQ(Rows("SELECT printed_at FROM sales"), std::vector<std::string>{std::to_string(clock_->Now())});
    EXPECT_EQ(log.Messages(), std::vector<std::string>{}) << "no logo is no failure";

    // The paper is out: a mark that fails is logged and the print is still a success.
    Exec("CREATE TRIGGER no_mark BEFORE UPDATE ON sales BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
    // The trigger aborts updates on sales, so MarkPrinted fails after the paper is out. The reply
    // must still be 200, and this job carries the reprint mark because the body asked for it.
    auto [again, reprinted] = PrintOn(printer, print, cashierToken_, PrintBody(id, true));
    EXPECT_EQ(again.result_int(), 200) << again.body();
    EXPECT_NE(reprinted.find("REIMPRESI"), std::string::npos);
    const std::string logged =
        "api: la venta " + saleId_ + " se imprimió pero no se pudo marcar como impresa: ";
    auto messages = log.Messages();
    // Only the start of the message is compared, since the rest is the text of the database error.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
        return m.starts_with(logged);
    })) << ::testing::PrintToString(messages);
}

TEST_F(Printers, ReceiptsPrintTheStoreLogoUnlessThePrinterSkipsIt) {
    LoopbackPrinter printer;
    const std::string id = Printer(printer.Address());
    const std::string print = "/api/sales/" + saleId_ + "/print";
    auto [plain, withoutLogo] = PrintOn(printer, print, cashierToken_, PrintBody(id));
    ASSERT_EQ(plain.result_int(), 200);
    // Set between two otherwise equal prints, so the logo accounts for the difference in job size.
    s_->Config->SetLogo(&admin_, receipt::EncodePNG(receipt::testing::Solid(64, 64, {0, 0, 0, 255})));
    auto [logo, withLogo] = PrintOn(printer, print, cashierToken_, PrintBody(id));
    ASSERT_EQ(logo.result_int(), 200);
    // At one bit per dot, 64 by 64 is 4096 bits or 512 bytes. Asking for more than half, 256
    // bytes, shows the image went out without fixing the exact size of the job.
    EXPECT_GT(withLogo.size(), withoutLogo.size() + 64 * 64 / 8 / 2);
}

TEST_F(Printers, ReceiptReadsTakeTheReprintFlagOnlyAsOneOrTrue) {
    const std::string receipt = "/api/sales/" + saleId_ + "/receipt";
    // Other values are not refused but read as false, and the comparison is case-sensitive: "TRUE"
    // is not a reprint.
    for (const auto& [query, reprint] : std::vector<std::pair<std::string, bool>>{{"", false},
                                                                                  {"?reprint=1", true},
                                                                                  {"?reprint=true", true},
                                                                                  {"?reprint=yes", false},
                                                                                  {"?reprint=TRUE", false}}) {
        EXPECT_EQ(Body(Send(http::verb::get, receipt + query, cashierToken_)).Find("reprint")->AsBool(),
                  reprint)
            << query;
    }
    EXPECT_EQ(ErrorLine(Send(http::verb::get, "/api/sales/nope/receipt", cashierToken_)),
              "404 sale-not-found La venta no existe.");

    // Returns 1000 of the 2000 sold, so the sale gets a return whose receipt can be read and
    // printed.
    auto returned = Body(Send(http::verb::post, "/api/sales/" + saleId_ + "/returns", cashierToken_,
                              R"({"items":[{"saleItemId":")" + itemId_ + R"(","quantityMilli":1000}]})"));
    const std::string returnPath =
        "/api/sales/" + saleId_ + "/returns/" + std::string(returned.Find("id")->AsString());
    auto read = Body(Send(http::verb::get, returnPath + "/receipt?reprint=1", cashierToken_));
    EXPECT_TRUE(read.Find("reprint")->AsBool());
    EXPECT_EQ(
        ErrorLine(Send(http::verb::get, "/api/sales/" + saleId_ + "/returns/nope/receipt", cashierToken_)),
        "404 sale-return-not-found La devolución no existe.");

    LoopbackPrinter printer;
    const std::string id = Printer(printer.Address());
    auto [reply, job] = PrintOn(printer, returnPath + "/print", cashierToken_, PrintBody(id));
    EXPECT_EQ(reply.result_int(), 200);
    // Checks only that something reached the printer; the content of a return receipt is not
    // examined here.
    EXPECT_FALSE(job.empty());
}

TEST_F(Printers, DocumentsAndTestPagesAreCheckedThenPrintedAndPrinterFailuresPassThrough) {
    LoopbackPrinter printer;
    const std::string id = Printer(printer.Address());
    // Lacks a printer and has an empty document: the missing printer is reported, because
    // bindPrintRequest runs before Validate.
    EXPECT_EQ(ErrorLine(Send(http::verb::post, "/api/documents/print", adminToken_, R"({"document":{}})")),
              "400 missing-printer Falta la impresora.");
    // The printer exists this time, so the refusal comes from the document, which has no title and
    // no rows.
    auto invalid = Send(http::verb::post, "/api/documents/print", adminToken_,
                        R"({"printerId":")" + id + R"(","document":{"title":"","rows":[]}})");
    EXPECT_EQ(invalid.result_int(), 400);
    EXPECT_EQ(Body(invalid).Find("code")->AsString(), "invalid-document");
    // An empty body would be a 400, so the 403 shows that the guard runs before the handler.
    EXPECT_EQ(Send(http::verb::post, "/api/documents/print", cashierToken_, "").result_int(), 403);

    auto [doc, docJob] =
        PrintOn(printer, "/api/documents/print", adminToken_,
                R"({"printerId":")" + id + R"(","document":{"title":"Pedido 12","rows":[{"text":"Hola"}]}})");
    EXPECT_EQ(doc.result_int(), 200) << doc.body();
    EXPECT_NE(docJob.find("Pedido 12"), std::string::npos);

    // An empty body is fine here, as the test page takes the printer from the path and binds
    // nothing.
    auto [test, testJob] = PrintOn(printer, "/api/printers/" + id + "/test", adminToken_, "");
    EXPECT_EQ(test.result_int(), 200);
    EXPECT_NE(testJob.find("Mi Tienda"), std::string::npos);

    EXPECT_EQ(ErrorLine(Send(http::verb::post, "/api/printers/nope/test", adminToken_)),
              "404 printer-not-found La impresora no existe en este equipo.");
    // Nothing listens at this address. Saving the printer works all the same; the failure appears
    // only when a job is sent, as a 503.
    const std::string off = Printer(printing::testing::closedAddress(), "Apagada");
    auto offline = Send(http::verb::post, "/api/printers/" + off + "/test", adminToken_);
    EXPECT_EQ(offline.result_int(), 503);
    EXPECT_EQ(Body(offline).Find("code")->AsString(), "printer-offline");
}

}  // namespace
}  // namespace qv::api

// Random and mutated requests against every route of the shop's families:
// bodies, query strings and path segments. Whatever arrives, the answer is
// never a 5xx and the process never breaks (the sanitizer build runs it too).

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/fuzz_test_util.hpp"
#include "api/shop_test_util.hpp"

namespace qv::api {
namespace {

using namespace testing;

// Adds nothing to the shop fixture; the separate class gives these tests a suite name of their
// own, and each test still starts from the users, tokens, provider and in-memory printers that the
// fixture's SetUp makes.
class ShopFuzz : public ShopTest {};

// Works in three steps: real calls build the scene and yield its ids, the seeds are checked
// against the routes the server has registered, and then the seeds, ids and both tokens go to the
// fuzzer. A route added to one of these families without a seed fails the middle step.
TEST_F(ShopFuzz, NoRequestGetsA5xx) {
    // The scene the seeds name: a sale with a return, a customer with a
    // payment, an open shift.
    const std::string product = Product("Jabón", 1000, 1'000'000);
    // The id is copied into a string within the same statement, because the parsed reply it is
    // read from is a temporary that ends there.
    const std::string session(
        Body(Send(http::verb::post, "/api/cash-sessions/open", adminToken_, R"({"openingCents":1000})"))
            .Find("id")
            ->AsString());
    // Sells 5000 milli, five pieces at 1000 cents. The parsed reply stays in a variable because
    // two ids are read from it: the sale's own and that of its single line.
    auto sale =
        Body(Send(http::verb::put, "/api/sales", adminToken_,
                  R"({"items":[{"id":")" + product + R"(","quantityMilli":5000}],"paymentMethod":"cash"})"));
    const std::string saleId(sale.Find("id")->AsString());
    const std::string item(sale.Find("items")->AsArray()[0].Find("id")->AsString());
    // Returns 1000 of the 5000 milli sold, leaving 4000, so the 500 asked for by the return seed
    // below is still within what was sold.
    const std::string returnId(
        Body(Send(http::verb::post, "/api/sales/" + saleId + "/returns", adminToken_,
                  R"({"items":[{"saleItemId":")" + item + R"(","quantityMilli":1000}]})"))
            .Find("id")
            ->AsString());
    // This customer's id serves twice: as a path segment through `:customer`, and spliced straight
    // into the bodies of the credit sale and of the customer update.
    const std::string customer(
        Body(Send(http::verb::post, "/api/customers", adminToken_, R"({"name":"Rosa","phone":"5512345678"})"))
            .Find("id")
            ->AsString());
    // No id is needed from this reply, so it is dropped. The 50000 cents go on the account ahead
    // of the payment of 100 below.
    Send(http::verb::post, "/api/customers/" + customer + "/adjustments", adminToken_,
         R"({"amountCents":50000,"note":"inicial"})");
    // The payment's id sits one level down, inside the reply's `entry` object, unlike the ids read
    // above from the top of a reply.
    const std::string payment(Body(Send(http::verb::post, "/api/customers/" + customer + "/payments",
                                        adminToken_, R"({"amountCents":100,"paymentMethod":"cash"})"))
                                  .Find("entry")
                                  ->Find("id")
                                  ->AsString());

    // Shared by the four seeds that print a stored record: sale, return, shift and customer
    // payment.
    const std::string print = R"({"printerId":"x","reprint":true})";
    // Each seed is a method, a path and a well-formed sample body, empty where the route takes
    // none. A route may have several seeds to reach different branches: the first sale splits its
    // payment, 600 cash plus 400 card for one piece at 1000 cents, while the second sells by
    // amount on credit to the scene's customer.
    const std::vector<Seed> seeds = {
        {http::verb::get, "/api/checkout/provider-stock/:product", ""},
        {http::verb::get, "/api/sales", ""},
        {http::verb::put, "/api/sales",
         R"({"items":[{"id":")" + product +
             R"(","quantityMilli":1000,"providerId":"","origin":{"extension":"a","command":"b"}}],)"
             R"("payments":[{"method":"cash","amountCents":600,"tenderedCents":1000},{"method":"card","amountCents":400}],)"
             R"("customerId":"","allowShortage":false,"allowOverLimit":false})"},
        {http::verb::put, "/api/sales",
         R"({"items":[{"id":")" + product +
             R"(","amountCents":500}],"paymentMethod":"credit","paidCents":0,"customerId":")" + customer +
             R"("})"},
        {http::verb::post, "/api/sales/:sale/returns",
         R"({"items":[{"saleItemId":":item","quantityMilli":500,"presentationCount":0}],"refundKind":"cash","customerId":""})"},
        {http::verb::get, "/api/sales/:sale/returns", ""},
        {http::verb::delete_, "/api/sales/:sale", ""},
        {http::verb::get, "/api/printers", ""},
        {http::verb::post, "/api/printers",
         R"({"id":"","name":"Caja","kind":"network","target":"10.0.0.9:9100","widthChars":48,"codePage":"cp850","cut":true,"openDrawer":true,"skipLogo":false})"},
        {http::verb::put, "/api/printers",
         R"({"id":"x","name":"Caja","kind":"linux-device","target":"/dev/usb/lp0","widthChars":32})"},
        {http::verb::delete_, "/api/printers/:printer", ""},
        {http::verb::post, "/api/printers/:printer/test", ""},
        {http::verb::post, "/api/documents/print",
         R"({"printerId":"x","document":{"title":"T","rows":[{"text":"a","align":"center","bold":true,"double":true},{"left":"l","right":"r"},{"separator":true}]}})"},
        {http::verb::post, "/api/sales/:sale/print", print},
        {http::verb::get, "/api/sales/:sale/receipt", ""},
        {http::verb::get, "/api/sales/:sale/returns/:return/receipt", ""},
        {http::verb::post, "/api/sales/:sale/returns/:return/print", print},
        {http::verb::get, "/api/cash-sessions/current", ""},
        {http::verb::post, "/api/cash-sessions/open", R"({"openingCents":100})"},
        {http::verb::get, "/api/cash-sessions/registers", ""},
        {http::verb::get, "/api/cash/registers", ""},
        {http::verb::post, "/api/cash-sessions/current/movements",
         R"({"kind":"out","amountCents":100,"reason":"Cambio"})"},
        {http::verb::post, "/api/cash-sessions/current/close",
         R"({"countedCents":0,"denominations":[{"valueCents":500,"count":2}],"note":"n"})"},
        {http::verb::get, "/api/cash-sessions/:session", ""},
        {http::verb::post, "/api/cash-sessions/:session/print", print},
        {http::verb::get, "/api/cash-sessions", ""},
        {http::verb::get, "/api/cash-sessions/day", ""},
        {http::verb::post, "/api/cash-sessions/:session/close", R"({"countedCents":1000,"note":""})"},
        {http::verb::get, "/api/customers", ""},
        {http::verb::post, "/api/customers",
         R"({"name":"Luis","phone":"5512345678","note":"n","creditLimitCents":1000,"unlimited":false,"fields":[{"fieldId":"f","value":"v"}]})"},
        {http::verb::get, "/api/customers/:customer", ""},
        {http::verb::post, "/api/customers/:customer/payments",
         R"({"amountCents":100,"paymentMethod":"card","note":"n"})"},
        {http::verb::get, "/api/customer-payments/:payment/receipt", ""},
        {http::verb::post, "/api/customer-payments/:payment/print", print},
        {http::verb::get, "/api/customers/:customer/statement", ""},
        {http::verb::post, "/api/customers/:customer/statement/print",
         R"({"printerId":"x","from":"2023-01-01","to":"2024-12-31"})"},
        {http::verb::put, "/api/customers",
         R"({"id":")" + customer +
             R"(","name":"Rosa","phone":"5512345678","note":"","creditLimitCents":5000,"unlimited":true})"},
        {http::verb::post, "/api/customers/:customer/archive", R"({"archived":true})"},
        {http::verb::post, "/api/customers/:customer/adjustments", R"({"amountCents":-100,"note":"ajuste"})"},
        {http::verb::get, "/api/customers/:customer/statement.csv", ""},
        {http::verb::get, "/api/reports/receivables", ""},
    };
    // Each entry ties a seed's placeholder to a real id and to the parameter name the registered
    // route uses. Thus `/api/sales/:sale/returns/:return/receipt` stands for the route
    // `/api/sales/:id/returns/:returnId/receipt`. The placeholders must differ from each other
    // because many routes call their parameter just `:id`. `:item` appears only in a body, that of
    // the return seed.
    const std::vector<SceneId> ids = {
        {":sale", saleId, ":id"},
        {":return", returnId, ":returnId"},
        {":item", item, ":id"},
        {":customer", customer, ":id"},
        {":payment", payment, ":id"},
        {":session", session, ":id"},
        {":product", product, ":productId"},
        {":printer", "x", ":id"},
    };

    // Every route of these families but the list of the system's printers,
    // which reads nothing of the request and asks the machine's spooler.
    std::set<std::string> covered = SeedRoutes(seeds, ids);
    // Goes from the server's own route list to the seeds, so the list of routes is not kept by
    // hand here.
    for (const auto& route : api_->Routes()) {
        if (route.path.starts_with("/api/printers/available")) continue;
        // Prefixes take in whole families: `/api/customer` matches both `/api/customers` and
        // `/api/customer-payments`, and `/api/cash` matches the sessions and the registers. The
        // receivables report is compared in full so that other reports are not demanded here.
        bool mine = route.path.starts_with("/api/sales") ||
                    route.path.starts_with("/api/checkout/provider") ||
                    route.path.starts_with("/api/printers") || route.path.starts_with("/api/documents") ||
                    route.path.starts_with("/api/cash") || route.path.starts_with("/api/customer") ||
                    route.path == "/api/reports/receivables";
        if (!mine) continue;
        // An EXPECT rather than an ASSERT, so one run names every route that lacks a seed.
        EXPECT_TRUE(covered.count(route.method + " " + route.path)) << route.method << " " << route.path;
    }

    // Both tokens are passed because the administrator holds every section and the cashier only
    // the checkout, so the same routes are met with different permissions.
    FuzzRoutes(Port(), seeds, ids, {adminToken_, cashierToken_}, 20240131);
}

}  // namespace
}  // namespace qv::api

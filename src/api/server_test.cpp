/*
 * Exercises the HTTP API from the client's side: who may call which route, how errors look to the
 * caller and in the log, which origins get CORS headers, and from where the first administrator
 * can be created. The guard tests run a table of expected statuses through the API served by the
 * GuardMatrix fixture, signing in a new session for each call of a signed-in user. The error and
 * CORS tests build small TestServer instances whose handlers reply or throw on purpose, and
 * LogCapture collects the lines logged meanwhile. The last test rebuilds the fixture's server on
 * every interface and reaches it from a network namespace that stands for another computer.
 */
#include "api/server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/guards.hpp"
#include "api/middleware.hpp"
#include "api/redact.hpp"
#include "api/reply.hpp"
#include "api/test_util.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/test_thread.hpp"
#include "printing/registry.hpp"
#include "printing/test_util.hpp"

namespace qv::api {
namespace {

using namespace testing;

// ---- the guard matrix ------------------------------------------------------

// Who calls: nobody signed in, a cashier whose role holds only "checkout", a
// user whose role holds only "products", and a Super admin.
enum Caller { kNone, kCashier, kProducts, kAdmin };

// One request and what it must answer. The four statuses are indexed by Caller, so their order is
// nobody, cashier, products, admin: {401, 403, 200, 200} means that a session is required, that
// "checkout" is not enough and that "products" is. Reordering the enum changes the meaning of
// every row.
struct Row {
    // Spelled in capitals as the route registers it: it is compared as text with the registered
    // method and also turned into a verb by string_to_verb, which knows only the exact names.
    std::string method;
    // The route as registered.
    std::string route;
    // What is requested (the route with its parameters filled).
    std::string target;
    // The status each caller gets, with no body sent.
    std::array<int, 4> status;
};

// Every route of the API. A route missing here, or a row without a route,
// fails the test: a new route family adds its rows.
const std::vector<Row>& Matrix() {
    // Built once, on the first call, and shared by reference afterwards. The order of the rows
    // matters where one changes what a later one finds, because they all run from top to bottom
    // against the same server: the row that closes the current cash session expects 200 because
    // the open row came earlier. With the empty body that is sent, a 400 or 415 here shows that
    // the caller got past the guards and was stopped by the content.
    static const std::vector<Row> rows = {
        // setup and sign-in
        {"GET", "/api/setup", "/api/setup", {200, 200, 200, 200}},
        {"POST", "/api/setup", "/api/setup", {409, 409, 409, 409}},
        {"POST", "/api/auth", "/api/auth", {400, 400, 400, 400}},
        {"DELETE", "/api/auth", "/api/auth", {401, 200, 200, 200}},
        // the program
        {"GET", "/api/about", "/api/about", {401, 200, 200, 200}},
        {"GET", "/api/updates", "/api/updates", {401, 403, 403, 200}},
        {"POST", "/api/updates/check", "/api/updates/check", {401, 403, 403, 200}},
        {"GET", "/api/help/videos", "/api/help/videos", {401, 200, 200, 200}},
        // profile and preferences
        {"GET", "/api/profile", "/api/profile", {401, 200, 200, 200}},
        {"PUT", "/api/profile", "/api/profile", {401, 400, 400, 400}},
        {"POST", "/api/profile", "/api/profile", {401, 400, 400, 400}},
        {"GET", "/api/profile/shortcuts", "/api/profile/shortcuts", {401, 200, 200, 200}},
        {"PUT", "/api/profile/shortcuts", "/api/profile/shortcuts", {401, 202, 202, 202}},
        {"DELETE", "/api/profile/shortcuts", "/api/profile/shortcuts", {401, 202, 202, 202}},
        {"GET", "/api/profile/tours", "/api/profile/tours", {401, 200, 200, 200}},
        {"PUT", "/api/profile/tours/:tourId", "/api/profile/tours/x", {401, 400, 400, 400}},
        {"DELETE", "/api/profile/tours/:tourId", "/api/profile/tours/x", {401, 400, 400, 400}},
        {"GET", "/api/profile/dashboard", "/api/profile/dashboard", {401, 403, 403, 200}},
        {"PUT", "/api/profile/dashboard", "/api/profile/dashboard", {401, 403, 403, 400}},
        {"DELETE", "/api/profile/dashboard", "/api/profile/dashboard", {401, 403, 403, 202}},
        // users and roles
        {"POST", "/api/users", "/api/users", {401, 403, 403, 400}},
        {"GET", "/api/users", "/api/users", {401, 403, 403, 200}},
        {"PUT", "/api/users", "/api/users", {401, 403, 403, 400}},
        {"DELETE", "/api/users/:id", "/api/users/x", {401, 403, 403, 404}},
        {"GET", "/api/sections", "/api/sections", {401, 403, 403, 200}},
        {"GET", "/api/roles", "/api/roles", {401, 403, 403, 200}},
        {"POST", "/api/roles", "/api/roles", {401, 403, 403, 400}},
        {"PUT", "/api/roles/:id", "/api/roles/x", {401, 403, 403, 400}},
        {"PUT", "/api/roles/:id/extensions", "/api/roles/x/extensions", {401, 403, 403, 400}},
        {"DELETE", "/api/roles/:id", "/api/roles/x", {401, 403, 403, 404}},
        // feature flags
        {"GET", "/api/flags", "/api/flags", {401, 200, 200, 200}},
        {"GET", "/api/flags/catalog", "/api/flags/catalog", {401, 403, 200, 200}},
        {"GET", "/api/flags/questions", "/api/flags/questions", {401, 403, 200, 200}},
        {"PUT", "/api/flags/:key", "/api/flags/kits", {401, 403, 400, 400}},
        // providers, custom fields and entities
        {"POST", "/api/providers", "/api/providers", {401, 403, 403, 400}},
        {"GET", "/api/providers", "/api/providers", {401, 403, 200, 200}},
        {"PUT", "/api/providers", "/api/providers", {401, 403, 403, 400}},
        {"DELETE", "/api/providers/:id", "/api/providers/x", {401, 403, 403, 404}},
        {"GET", "/api/fields/:entity", "/api/fields/product", {401, 403, 200, 200}},
        {"POST", "/api/fields/:entity", "/api/fields/core.product", {401, 403, 400, 400}},
        {"PUT", "/api/fields/:entity", "/api/fields/product", {401, 403, 202, 202}},
        {"DELETE", "/api/fields/:entity/:id", "/api/fields/product/x", {401, 403, 404, 404}},
        {"GET", "/api/entities", "/api/entities", {401, 403, 403, 200}},
        // products and their pictures
        {"GET", "/api/product-images/:id", "/api/product-images/x", {401, 404, 404, 404}},
        {"POST", "/api/product-images/:id", "/api/product-images/x", {401, 403, 415, 415}},
        {"DELETE", "/api/product-images/:id", "/api/product-images/x", {401, 403, 404, 404}},
        {"GET", "/api/catalog/products", "/api/catalog/products", {401, 403, 200, 200}},
        {"POST", "/api/products/:id/archive", "/api/products/x/archive", {401, 403, 404, 404}},
        {"POST", "/api/products", "/api/products", {401, 403, 400, 400}},
        {"GET", "/api/products", "/api/products", {401, 403, 200, 200}},
        {"GET", "/api/products/:query", "/api/products/x", {401, 200, 200, 200}},
        {"PUT", "/api/products", "/api/products", {401, 403, 400, 400}},
        {"DELETE", "/api/products/:id", "/api/products/x", {401, 403, 404, 404}},
        {"GET", "/api/restock", "/api/restock", {401, 403, 200, 200}},
        // presentations and scanning
        {"GET", "/api/presentation-images/:id", "/api/presentation-images/x", {401, 404, 404, 404}},
        {"POST", "/api/presentation-images/:id", "/api/presentation-images/x", {401, 403, 415, 415}},
        {"DELETE", "/api/presentation-images/:id", "/api/presentation-images/x", {401, 403, 404, 404}},
        {"GET", "/api/presentations", "/api/presentations", {401, 403, 400, 400}},
        {"POST", "/api/presentations", "/api/presentations", {401, 403, 400, 400}},
        {"PUT", "/api/presentations", "/api/presentations", {401, 403, 404, 404}},
        {"DELETE", "/api/presentations/:id", "/api/presentations/x", {401, 403, 404, 404}},
        {"GET", "/api/scan/:code", "/api/scan/x", {401, 404, 404, 404}},
        // stock, lots and kits (both modules are off)
        {"POST", "/api/stock/moves", "/api/stock/moves", {401, 403, 400, 400}},
        {"GET", "/api/stock/moves", "/api/stock/moves", {401, 403, 200, 200}},
        {"GET", "/api/lots/:id/ledger", "/api/lots/x/ledger", {401, 403, 403, 404}},
        {"GET", "/api/products/:id/lots", "/api/products/x/lots", {401, 403, 403, 404}},
        {"GET", "/api/lots/expiring", "/api/lots/expiring", {401, 403, 403, 404}},
        {"GET", "/api/kits", "/api/kits", {401, 403, 403, 404}},
        {"GET", "/api/kits/:id", "/api/kits/x", {401, 403, 403, 404}},
        {"POST", "/api/kits/:id/assemble", "/api/kits/x/assemble", {401, 403, 403, 404}},
        {"POST", "/api/kits/:id/disassemble", "/api/kits/x/disassemble", {401, 403, 403, 404}},
        {"POST", "/api/kits", "/api/kits", {401, 403, 403, 404}},
        {"PUT", "/api/kits/:id", "/api/kits/x", {401, 403, 403, 404}},
        // history, reports and exports
        {"GET", "/api/history/day/:year/:month/:day", "/api/history/day/2023/11/1", {401, 403, 403, 200}},
        {"GET", "/api/history/week/:year/:week", "/api/history/week/2023/1", {401, 403, 403, 200}},
        {"GET", "/api/history/month/:year/:month", "/api/history/month/2023/11", {401, 403, 403, 200}},
        {"GET", "/api/providers/:id/history", "/api/providers/x/history", {401, 403, 403, 404}},
        {"GET", "/api/reports/profit", "/api/reports/profit", {401, 403, 403, 400}},
        {"GET", "/api/exports/:file", "/api/exports/x", {401, 403, 404, 404}},
        // store settings and logo
        {"GET", "/api/config", "/api/config", {200, 200, 200, 200}},
        {"PUT", "/api/config", "/api/config", {401, 403, 403, 400}},
        {"GET", "/api/store-logo", "/api/store-logo", {404, 404, 404, 404}},
        {"POST", "/api/store-logo", "/api/store-logo", {401, 403, 403, 415}},
        {"DELETE", "/api/store-logo", "/api/store-logo", {401, 403, 403, 204}},
        // backups
        {"GET", "/api/backups", "/api/backups", {401, 403, 403, 200}},
        {"POST", "/api/backups", "/api/backups", {401, 403, 403, 200}},
        {"GET", "/api/backups/:id/download", "/api/backups/x/download", {401, 403, 403, 404}},
        {"POST", "/api/backups/restore", "/api/backups/restore", {401, 403, 403, 200}},
        {"POST",
         "/api/extension-backups/restore/preview",
         "/api/extension-backups/restore/preview",
         {401, 403, 403, 200}},
        {"POST", "/api/extension-backups/restore", "/api/extension-backups/restore", {401, 403, 403, 200}},
        // sales at the counter
        {"GET",
         "/api/checkout/provider-stock/:productId",
         "/api/checkout/provider-stock/x",
         {401, 404, 403, 404}},
        {"GET", "/api/sales", "/api/sales", {401, 200, 403, 200}},
        {"PUT", "/api/sales", "/api/sales", {401, 400, 403, 400}},
        {"POST", "/api/sales/:id/returns", "/api/sales/x/returns", {401, 404, 403, 404}},
        {"GET", "/api/sales/:id/returns", "/api/sales/x/returns", {401, 404, 403, 404}},
        {"DELETE", "/api/sales/:id", "/api/sales/x", {401, 404, 403, 404}},
        // printers and receipts
        {"GET", "/api/printers", "/api/printers", {401, 200, 200, 200}},
        {"GET", "/api/printers/available", "/api/printers/available", {401, 403, 403, 200}},
        {"POST", "/api/printers", "/api/printers", {401, 403, 403, 400}},
        {"PUT", "/api/printers", "/api/printers", {401, 403, 403, 400}},
        {"DELETE", "/api/printers/:id", "/api/printers/x", {401, 403, 403, 404}},
        {"POST", "/api/printers/:id/test", "/api/printers/x/test", {401, 403, 403, 404}},
        {"POST", "/api/documents/print", "/api/documents/print", {401, 403, 400, 400}},
        {"POST", "/api/sales/:id/print", "/api/sales/x/print", {401, 400, 403, 400}},
        {"GET", "/api/sales/:id/receipt", "/api/sales/x/receipt", {401, 404, 403, 404}},
        {"GET",
         "/api/sales/:id/returns/:returnId/receipt",
         "/api/sales/x/returns/y/receipt",
         {401, 404, 403, 404}},
        {"POST",
         "/api/sales/:id/returns/:returnId/print",
         "/api/sales/x/returns/y/print",
         {401, 400, 403, 400}},
        // cash sessions (the open row opens a shift, the close-current row closes it)
        {"GET", "/api/cash-sessions/current", "/api/cash-sessions/current", {401, 200, 403, 200}},
        {"POST", "/api/cash-sessions/open", "/api/cash-sessions/open", {401, 200, 403, 200}},
        {"GET", "/api/cash-sessions/registers", "/api/cash-sessions/registers", {401, 200, 403, 200}},
        {"GET", "/api/cash/registers", "/api/cash/registers", {401, 200, 403, 200}},
        {"POST",
         "/api/cash-sessions/current/movements",
         "/api/cash-sessions/current/movements",
         {401, 400, 403, 400}},
        {"POST",
         "/api/cash-sessions/current/close",
         "/api/cash-sessions/current/close",
         {401, 200, 403, 200}},
        {"GET", "/api/cash-sessions/:id", "/api/cash-sessions/x", {401, 404, 403, 404}},
        {"POST", "/api/cash-sessions/:id/print", "/api/cash-sessions/x/print", {401, 400, 403, 400}},
        {"GET", "/api/cash-sessions", "/api/cash-sessions", {401, 403, 403, 200}},
        {"GET", "/api/cash-sessions/day", "/api/cash-sessions/day", {401, 403, 403, 400}},
        {"POST", "/api/cash-sessions/:id/close", "/api/cash-sessions/x/close", {401, 403, 403, 404}},
        // customers and their accounts
        {"GET", "/api/customers", "/api/customers", {401, 200, 403, 200}},
        {"POST", "/api/customers", "/api/customers", {401, 400, 403, 400}},
        {"GET", "/api/customers/:id", "/api/customers/x", {401, 404, 403, 404}},
        {"POST", "/api/customers/:id/payments", "/api/customers/x/payments", {401, 400, 403, 400}},
        {"GET",
         "/api/customer-payments/:id/receipt",
         "/api/customer-payments/x/receipt",
         {401, 404, 403, 404}},
        {"POST", "/api/customer-payments/:id/print", "/api/customer-payments/x/print", {401, 400, 403, 400}},
        {"GET", "/api/customers/:id/statement", "/api/customers/x/statement", {401, 404, 403, 404}},
        {"POST",
         "/api/customers/:id/statement/print",
         "/api/customers/x/statement/print",
         {401, 400, 403, 400}},
        {"PUT", "/api/customers", "/api/customers", {401, 403, 403, 400}},
        {"POST", "/api/customers/:id/archive", "/api/customers/x/archive", {401, 403, 403, 404}},
        {"POST", "/api/customers/:id/adjustments", "/api/customers/x/adjustments", {401, 403, 403, 400}},
        {"GET", "/api/customers/:id/statement.csv", "/api/customers/x/statement.csv", {401, 403, 403, 404}},
        {"GET", "/api/reports/receivables", "/api/reports/receivables", {401, 403, 403, 200}},
        // the stream of UI events (a signed-in caller is asked for its head: the stream never ends)
        {"GET", "/api/extensions/events", "/api/extensions/events", {401, 200, 200, 200}},
        // extension management
        {"GET", "/api/extensions", "/api/extensions", {401, 403, 403, 200}},
        {"POST", "/api/extensions/preview", "/api/extensions/preview", {401, 403, 403, 400}},
        {"POST", "/api/extensions", "/api/extensions", {401, 403, 403, 400}},
        {"GET", "/api/extensions/:id", "/api/extensions/x", {401, 403, 403, 404}},
        {"GET", "/api/extensions/:id/roles", "/api/extensions/x/roles", {401, 403, 403, 404}},
        {"PUT", "/api/extensions/:id/roles", "/api/extensions/x/roles", {401, 403, 403, 400}},
        {"PUT", "/api/extensions/:id", "/api/extensions/x", {401, 403, 403, 400}},
        {"DELETE", "/api/extensions/:id", "/api/extensions/x", {401, 403, 403, 404}},
        {"PUT", "/api/extensions/:id/enabled", "/api/extensions/x/enabled", {401, 403, 403, 400}},
        {"PUT", "/api/extensions/:id/permissions", "/api/extensions/x/permissions", {401, 403, 403, 400}},
        {"POST", "/api/extensions/:id/resume", "/api/extensions/x/resume", {401, 403, 403, 400}},
        {"GET", "/api/extensions/:id/sources", "/api/extensions/x/sources", {401, 403, 403, 404}},
        {"GET", "/api/extensions/:id/log", "/api/extensions/x/log", {401, 403, 403, 200}},
        {"GET", "/api/extensions/:id/actions", "/api/extensions/x/actions", {401, 403, 403, 200}},
        {"GET", "/api/extensions/:id/fields", "/api/extensions/x/fields", {401, 403, 403, 404}},
        {"GET", "/api/extensions/:id/storage", "/api/extensions/x/storage", {401, 403, 403, 404}},
        {"GET", "/api/extension-storage/orphans", "/api/extension-storage/orphans", {401, 403, 403, 200}},
        {"DELETE",
         "/api/extension-storage/orphans/:id",
         "/api/extension-storage/orphans/x",
         {401, 403, 403, 404}},
        {"GET", "/api/extension-switch", "/api/extension-switch", {401, 403, 403, 200}},
        {"PUT", "/api/extension-switch", "/api/extension-switch", {401, 403, 403, 400}},
        // extension views, menus and checkout commands
        {"GET", "/api/extension-views", "/api/extension-views", {401, 403, 200, 200}},
        {"GET", "/api/extensions/menu", "/api/extensions/menu", {401, 403, 200, 200}},
        {"GET", "/api/extension-slots", "/api/extension-slots", {401, 403, 200, 200}},
        {"POST",
         "/api/extensions/:id/views/:index/open",
         "/api/extensions/x/views/0/open",
         {401, 403, 403, 403}},
        {"POST", "/api/extensions/:id/invoke", "/api/extensions/x/invoke", {401, 403, 400, 400}},
        {"POST",
         "/api/extensions/:id/widget-options",
         "/api/extensions/x/widget-options",
         {401, 403, 400, 400}},
        {"GET", "/api/extension-exports/:token", "/api/extension-exports/x", {401, 403, 404, 404}},
        {"GET", "/api/checkout/extensions", "/api/checkout/extensions", {401, 200, 403, 200}},
        {"GET", "/api/checkout/extensions/menu", "/api/checkout/extensions/menu", {401, 200, 403, 200}},
        {"POST",
         "/api/checkout/extensions/:id/:cmd/open",
         "/api/checkout/extensions/x/y/open",
         {401, 403, 403, 403}},
        {"POST",
         "/api/checkout/extensions/:id/:cmd/run",
         "/api/checkout/extensions/x/y/run",
         {401, 400, 403, 400}},
        {"POST",
         "/api/checkout/extensions/:id/:cmd/invoke",
         "/api/checkout/extensions/x/y/invoke",
         {401, 400, 403, 400}},
        // the files of views: the token is the credential, never a session
        {"GET", "/_ext/:token/*", "/_ext/x/ui/index.html", {404, 404, 404, 404}},
        {"HEAD", "/_ext/:token/*", "/_ext/x/ui/index.html", {404, 404, 404, 404}},
        {"GET", "/_quorvaine/sdk.js", "/_quorvaine/sdk.js", {200, 200, 200, 200}},
        {"HEAD", "/_quorvaine/sdk.js", "/_quorvaine/sdk.js", {200, 200, 200, 200}},
    };
    return rows;
}

// Serves the API with fakes for help, updates and backups and with printing backed by memory, and
// keeps one user for each kind of signed-in caller. The tests below sign these users in when they
// need a session.
class GuardMatrix : public ApiTest {
protected:
    // The base fixture is prepared first, then the server, then the users, whose roles decide
    // which guards let them through.
    void SetUp() override {
        ApiTest::SetUp();
        // Made before Serve, whose printing option takes the registry by dereferencing this
        // pointer; a null one would be dereferenced there.
        registry_ = printing::NewRegistry(std::make_shared<printing::testing::MemoryStore>());
        // The fixed version and the fakes stand in for services outside the API, so the statuses
        // in the table do not depend on the machine that runs the test.
        Serve({WithHelp(std::make_shared<FakeHelp>()), WithUpdates(std::make_shared<FakeUpdates>()),
               WithBackups(std::make_shared<FakeBackups>()), WithVersion("v0.20.0"),
               WithPrinting(FixedSpooler(RegistryPrinting(*registry_)))});
        // The slot of kNone is left out on purpose: that caller sends no Authorization header and
        // needs no user. The cashier takes the existing "cashier" role, while the products user
        // gets a role made here with that one section.
        users_[kCashier] = MakeUser("caja", "cashier");
        users_[kProducts] = MakeUser("almacen", MakeRole("Almacén", {"products"}));
        users_[kAdmin] = MakeUser("jefa", std::string(domain::SuperAdminRoleId));
    }
    // The base goes first: the printing given to Serve was built on the registry, which therefore
    // has to outlive whatever the base tears down.
    void TearDown() override {
        ApiTest::TearDown();
        registry_.reset();
    }
    // Owned by the fixture; the server gets only what RegistryPrinting makes from a reference to
    // it.
    std::unique_ptr<printing::Registry> registry_;
    // Indexed by Caller. The element at kNone stays default-constructed and must not be signed in.
    std::array<domain::User, 4> users_;
};

// Works in two steps: the registered routes and the table are compared as sets, then every row is
// requested as each of the four callers. The first step keeps the second complete, since a route
// without a row would otherwise go untested.
TEST_F(GuardMatrix, EveryRouteAnswersEachKindOfCallerAsItsGuardsSay) {
    // A key is the method and the registered path, such as "PUT /api/roles/:id", not the target
    // with its parameters filled. Sets make the comparison independent of the order of
    // registration.
    std::set<std::string> rows;
    for (const auto& row : Matrix()) rows.insert(row.method + " " + row.route);
    std::set<std::string> routes;
    for (const auto& route : api_->Routes()) routes.insert(route.method + " " + route.path);
    // An EXPECT and not an ASSERT, so a missing row is reported and the statuses of the other rows
    // are still checked in the same run.
    EXPECT_EQ(routes, rows) << "every registered route has one row, and every row a route";

    // Same order as Caller, which indexes it below.
    const std::array<const char*, 4> names = {"nobody", "cashier", "products", "admin"};
    // Rows are the outer loop, so the four callers meet a route one after another. For a row that
    // changes data, a later caller sees what an earlier one did.
    for (const auto& row : Matrix()) {
        for (int caller : {kNone, kCashier, kProducts, kAdmin}) {
            // Hundreds of calls share the one EXPECT below; the trace tells which row and caller
            // failed, for example "GET /api/users as cashier".
            SCOPED_TRACE(row.method + " " + row.target + " as " + names[caller]);
            // A fresh session each time: the sign-out row ends the one it uses.
            Headers headers = caller == kNone ? Headers{} : Bearer(SignIn(users_[caller]));
            // A GET by a signed-in caller would wait for the end of a reply that has none, so HEAD
            // asks for the status alone. Nobody's request stays a GET because its 401 is an
            // ordinary reply that ends.
            const bool stream = row.route == "/api/extensions/events" && caller != kNone;
            // The empty body is what the expected statuses rest on: PUT /api/users gives the admin
            // 400 here, not a success.
            auto reply = Call(http::string_to_verb(stream ? "HEAD" : row.method), row.target, "", headers);
            // The reply's body is added to the failure, as its error code usually tells which
            // check answered in place of the expected one.
            EXPECT_EQ(reply.result_int(), row.status[caller]) << reply.body();
        }
    }
}

// Checks the code and the message of each kind of refusal, where the table checks only the status.
// ErrorLine puts status, code and message on one line, so a single comparison covers the three.
TEST_F(GuardMatrix, RefusalsSayWhatIsMissing) {
    // One session per user serves the whole test, since none of the requests below signs out.
    std::string cashier = SignIn(users_[kCashier]);
    std::string products = SignIn(users_[kProducts]);
    // No token at all gives "required-login", while the unknown token in the next check gives
    // "invalid-session". Both are 401, so a client can tell them apart only by the code.
    EXPECT_EQ(ErrorLine(Get("/api/about")), "401 required-login Inicio de sesión requerido.");
    EXPECT_EQ(ErrorLine(Get("/api/about", "no-such-token")),
              "401 invalid-session La sesión expiró o no es válida; inicia sesión de nuevo.");
    // The message names the section by its Spanish title, not by its key.
    EXPECT_EQ(ErrorLine(Get("/api/users", cashier)), "403 section-required Necesitas la sección Usuarios.");
    // The title of the route's first key.
    EXPECT_EQ(ErrorLine(Get("/api/flags/catalog", cashier)),
              "403 section-required Necesitas la sección Almacén.");
    // This route asks for an administrator and not for a section, so the refusal has a code of its
    // own and names no section.
    EXPECT_EQ(ErrorLine(Get("/api/updates", products)),
              "403 admin-required Esta acción requiere permisos de administrador.");
    // The flag of the users module needs an administrator even with "products".
    EXPECT_EQ(ErrorLine(Call(http::verb::put, "/api/flags/roles", R"({"enabled":true})", Bearer(products))),
              "403 admin-required Esta acción requiere permisos de administrador.");
    // The counterpart of the refusal above: with the same session and body, the "kits" flag is
    // accepted. The table expects 400 for this caller and route only because it sends no body.
    EXPECT_EQ(Call(http::verb::put, "/api/flags/kits", R"({"enabled":true})", Bearer(products)).result_int(),
              200);
}

// Pins how tolerant the reading of the Authorization header is: the case of the scheme and extra
// spaces do not matter, but the scheme itself must be there.
TEST_F(GuardMatrix, TheBearerSchemeIsReadInAnyCaseWithSpacesAroundTheToken) {
    // A real session's token, so the refusals in the second loop can come only from the form of
    // the header.
    std::string token = SignIn(users_[kCashier]);
    // Covers the usual spelling, a lowercase scheme with three spaces before the token and two
    // after it, and an uppercase scheme.
    for (const std::string& header : {"Bearer " + token, "bearer   " + token + "  ", "BEARER " + token}) {
        SCOPED_TRACE(header);
        EXPECT_EQ(Call(http::verb::get, "/api/about", "", {{"Authorization", header}}).result_int(), 200);
    }
    // A scheme without a token, another scheme, and a token without a scheme. The first is wrapped
    // in std::string because the elements of a braced list in a range-for must share one type, and
    // the other two are strings already.
    for (const std::string& header : {std::string("Bearer"), "Basic " + token, token}) {
        SCOPED_TRACE(header);
        // The code is "required-login" and not "invalid-session": a header of another form counts
        // as no credential, even when it contains a valid token.
        EXPECT_EQ(ErrorLine(Call(http::verb::get, "/api/about", "", {{"Authorization", header}})),
                  "401 required-login Inicio de sesión requerido.");
    }
}

// RequireSection checks its keys when it is called, as the routes are being declared, and not when
// a request arrives. A mistyped key therefore shows at once instead of as a route that refuses
// people.
TEST(Guards, AWrongSectionDeclarationStopsTheServerFromBeingBuilt) {
    try {
        RequireSection({});
        // Reached only if the call above did not throw. ADD_FAILURE records the failure without
        // throwing, so the catch below is not entered by it.
        ADD_FAILURE() << "no error";
    } catch (const base::Error& e) {
        EXPECT_STREQ(e.what(), "RequireSection: se necesita al menos una sección");
    }
    try {
        // "checkout" is a known key and comes first, which shows that the later keys are checked
        // too and that the message names the one that is wrong.
        RequireSection({"checkout", "tesoreria"});
        ADD_FAILURE() << "no error";
    } catch (const base::Error& e) {
        // The exact text matters to whoever declares a route, as it is what points at the bad key.
        EXPECT_STREQ(e.what(), "RequireSection: sección desconocida tesoreria");
    }
}

// ---- the error format and the failure log ------------------------------------

TEST(ErrorFormat, DetailsSitBesideCodeAndMessageAndA500ShowsNothingOfItsOwn) {
    // Tries to replace the two reserved fields through details named "code" and "message"; the
    // reply below must keep the error's own values and add only "blockedBy".
    auto detailed = domain::NewError(409, "flag-requires", "Primero enciende: Lotes.")
                        .With("blockedBy", base::json::Value::Array{"lots"})
                        .With("code", "impostor")
                        .With("message", "impostor");
    // Carries a code, a message and a detail that the client must not see. The path is a marker:
    // it must turn up neither in the reply nor in the expected log lines.
    auto hidden = domain::NewError(500, "db-broken", "tabla dañada").With("path", "/secreto");
    // The handlers capture both errors by reference, so the errors are declared before the server
    // and outlive it.
    TestServer server(
        {{"GET", "/detailed", {}, [&](Request&) -> Response { throw detailed; }},
         {"GET", "/hidden", {}, [&](Request&) -> Response { throw hidden; }},
         {"GET", "/http", {}, [](Request&) -> Response { throw HTTPError(418, "I'm a teapot"); }}});
    Client client(server.Port());
    auto reply = client.Send(http::verb::get, "/detailed");
    EXPECT_EQ(reply.result_int(), 409);
    // Compared byte for byte, which also fixes the flat layout, the order of the keys and the
    // newline at the end. The word "impostor" must not appear.
    EXPECT_EQ(
        reply.body(),
        "{\"blockedBy\":[\"lots\"],\"code\":\"flag-requires\",\"message\":\"Primero enciende: Lotes.\"}\n");

    // Capturing starts after the first request, so the list checked below holds the lines of the
    // failing one alone.
    base::LogCapture log;
    reply = client.Send(http::verb::get, "/hidden");
    EXPECT_EQ(reply.result_int(), 500);
    // The status is the error's own, but code and message are replaced by generic ones:
    // "db-broken" and "tabla dañada" stay on the server.
    EXPECT_EQ(
        reply.body(),
        "{\"code\":\"internal-error\",\"message\":\"Ocurrió un error interno, intentalo más tarde.\"}\n");
    // Two lines are expected, in this order: the cause, which the client was not told, and then
    // the request with its status.
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"api: error interno en GET /hidden: tabla dañada",
                                                        "api: GET /hidden -> 500"}));
    // An HTTPError has a status and a text but no code of its own, so it is answered with the
    // general code "http-error".
    EXPECT_EQ(ErrorLine(client.Send(http::verb::get, "/http")), "418 http-error I'm a teapot");
}

// The write error is wrapped in another error before it leaves the handler, so the 507 proves that
// the cause is looked for inside the wrapping and not only in the outermost exception.
TEST(ErrorFormat, AFullDiskAnywhereIsAnsweredAsDiskFullWithItsCauseLogged) {
    TestServer server({{"POST", "/api/config", {}, [](Request&) -> Response {
                            throw base::Errorf(
                                "no se pudo guardar conf.ini: %w",
                                std::make_exception_ptr(base::WriteError("write conf.ini", ENOSPC)));
                        }}});
    // The route is an ordinary one with no handling of its own for a full disk; the translation
    // happens outside the handler.
    Client client(server.Port());
    base::LogCapture log;
    EXPECT_EQ(ErrorLine(client.Send(http::verb::post, "/api/config")),
              "507 disk-full El disco del servidor está lleno: libera espacio para seguir registrando.");
    // The client reads general advice, while the first log line keeps the whole chain: the outer
    // message followed by "write conf.ini", the operation that failed.
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"api: POST /api/config: no se pudo guardar conf.ini: write conf.ini",
                                        "api: POST /api/config -> 507"}));
}

// Sends four requests that all fail with 404 and expects three log lines: the plain /api/x is left
// out. The export path has no route on this server and is still logged, so the choice depends on
// the path and not on the handler.
TEST(ErrorFormat, FourHundredsAreLoggedOnlyOnExtensionPathsAndTokensNeverWhole) {
    TestServer server(
        {{"GET", "/_ext/*", {}, [](Request&) -> Response { throw HTTPError(404, "Not Found"); }},
         {"GET", "/api/x", {}, [](Request&) -> Response { throw HTTPError(404, "Not Found"); }}});
    // One client sends the requests in turn, which makes the order of the log lines predictable.
    Client client(server.Port());
    base::LogCapture log;
    client.Send(http::verb::get, "/api/x");
    client.Send(http::verb::get, "/_ext/abcdefghij/index.html");
    client.Send(http::verb::get, "/api/extension-exports/0123456789");
    // %5F is an escaped underscore, so this is the /_ext/ path written another way. It must be
    // recognized for both logging and cutting, and it is logged as the client wrote it.
    client.Send(http::verb::get, "/%5Fext/abcdefghij/index.html");
    // Each ten-character token is cut to its first six and an ellipsis: "abcdefghij" becomes
    // "abcdef…". That is enough to match lines of the same token without writing down one that
    // works.
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"api: GET /_ext/abcdef…/index.html -> 404",
                                                        "api: GET /api/extension-exports/012345… -> 404",
                                                        "api: GET /%5Fext/abcdef…/index.html -> 404"}));
}

// Calls RedactTarget directly with pairs of target and expected text, including forms that the log
// test above does not send.
TEST(Redaction, CutsViewExportAndQueryTokensAndLeavesTheRest) {
    // A token longer than six characters keeps the first six, so "secretsecret" becomes "secret…"
    // and the "&x=1" after it survives; "abc" is short enough to stay whole. A view path that ends
    // at its token gains a slash after the ellipsis. In the long case "/api/products?q=" is 16
    // characters and 240 of the x follow, so 256 are kept before the ellipsis.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/_ext/abcdefghij/app.js", "/_ext/abcdef…/app.js"},
        {"/_ext/abcdefghij", "/_ext/abcdef…/"},
        {"/_ext/abc/x", "/_ext/abc/x"},
        {"/api/extension-exports/0123456789abcdef", "/api/extension-exports/012345…"},
        {"/api/extensions/events?access_token=secretsecret&x=1",
         "/api/extensions/events?access_token=secret…&x=1"},
        {"/api/users/42?q=a", "/api/users/42?q=a"},
        // Escaped prefixes reach the same routes: their tokens are cut too.
        {"/%5Fext/abcdefghij/app.js", "/%5Fext/abcdef…/app.js"},
        {"/api/extension%2Dexports/0123456789abcdef", "/api/extension%2Dexports/012345…"},
        // However long a client makes it, a logged target stays short.
        {"/api/products?q=" + std::string(900'000, 'x'), "/api/products?q=" + std::string(240, 'x') + "…"},
    };
    // The input is added to the failure message because the loop gives no other sign of which pair
    // failed.
    for (const auto& [in, out] : cases) EXPECT_EQ(RedactTarget(in), out) << in;
}

// ---- network guards ----------------------------------------------------------

TEST(Cors, OnlyConfiguredOriginsGetTheHeadersAndEveryPreflightIsAnswered) {
    // One route that succeeds and one that throws, to see the headers on both kinds of reply.
    std::vector<Route> routes = {
        {"GET", "/api/x", {}, [](Request&) { return JSON(200, true); }},
        {"GET", "/api/fail", {}, [](Request&) -> Response { throw domain::BadRequest("bad", "Mal."); }}};
    TestServer server(routes, {.ioThreads = 1}, {"", "*", "http://tienda.local:*", "https://caja-?.example"});
    Client client(server.Port());
    // An origin as a browser would send it, and whether the list above admits it.
    struct Case {
        std::string origin;
        bool allowed;
    };
    // "?" stands for exactly one character, so caja-1 matches and caja-12 does not. The port 5173
    // is admitted by the "*" after the colon.
    for (const auto& c : std::vector<Case>{{"http://tienda.local:5173", true},
                                           {"https://caja-1.example", true},
                                           {"https://caja-12.example", false},
                                           {"https://evil.example", false}}) {
        SCOPED_TRACE(c.origin);
        auto get = client.Send(http::verb::get, "/api/x", "", {{"Origin", c.origin}});
        // A refused origin still gets its 200: the server does not block the request, it only
        // leaves out the header without which a browser keeps the reply from the page.
        EXPECT_EQ(get.result_int(), 200);
        // Expected for admitted and refused origins alike, because the reply differs by origin and
        // a cache must not hand one origin's copy to another.
        EXPECT_EQ(get[http::field::vary], "Origin");
        // The origin is echoed back exactly and not as "*". A field that is absent reads as an
        // empty string, so the comparison with "" checks that the header was not sent.
        EXPECT_EQ(get[http::field::access_control_allow_origin], c.allowed ? c.origin : "");
        // Refusals carry the headers too.
        auto failed = client.Send(http::verb::get, "/api/fail", "", {{"Origin", c.origin}});
        // Without the header on errors, the page could not read the code and message of a refusal
        // from its own API.
        EXPECT_EQ(failed.result_int(), 400);
        EXPECT_EQ(failed[http::field::access_control_allow_origin], c.allowed ? c.origin : "");

        // No route is registered at this path: a preflight is answered before a route is needed,
        // whatever the path.
        auto preflight = client.Send(http::verb::options, "/api/anything", "",
                                     {{"Origin", c.origin}, {"Access-Control-Request-Method", "PUT"}});
        // The same 204 for every origin; what tells a refused one is that the two headers checked
        // next are missing.
        EXPECT_EQ(preflight.result_int(), 204);
        EXPECT_EQ(preflight[http::field::access_control_allow_methods],
                  c.allowed ? "GET,POST,PUT,DELETE,OPTIONS" : "");
        EXPECT_EQ(preflight[http::field::access_control_allow_headers],
                  c.allowed ? "Origin,Content-Type,Accept,Authorization" : "");
    }
}

// With only an empty entry and "*", the list has no usable origin and CORS stays off altogether,
// unlike the test above where the same two entries sit beside real ones.
TEST(Cors, WithoutARealOriginThereIsNoCorsAtAll) {
    TestServer server({{"GET", "/api/x", {}, [](Request&) { return JSON(200, true); }}}, {.ioThreads = 1},
                      {"", "*"});
    Client client(server.Port());
    auto get = client.Send(http::verb::get, "/api/x", "", {{"Origin", "https://evil.example"}});
    // Even Vary is missing, since no reply depends on the origin when no origin can be admitted.
    EXPECT_EQ(get[http::field::vary], "");
    EXPECT_EQ(get[http::field::access_control_allow_origin], "");
    // OPTIONS is then a method like the others, and /api/x has only a GET, hence 405 in place of
    // the 204 of a preflight.
    EXPECT_EQ(client.Send(http::verb::options, "/api/x").result_int(), 405);
}

// Addresses come with or without a port, in brackets, and as IPv4 inside IPv6, the form a
// dual-stack socket reports. All of them have to be understood, because the rule on creating the
// first administrator depends on where a request came from.
TEST(Loopback, OnlyLoopbackAddressesCount) {
    for (std::string address :
         {"127.0.0.1", "127.9.8.7:5000", "::1", "[::1]:80", "::ffff:127.0.0.1", "[::ffff:127.1.2.3]:8080"}) {
        EXPECT_TRUE(isLoopback(address)) << address;
    }
    for (std::string address : {"192.168.1.10", "10.0.0.1:80", "::ffff:192.168.1.10", "fe80::1", "",
                                "localhost", "128.0.0.1", "::2"}) {
        EXPECT_FALSE(isLoopback(address)) << address;
    }
}

// A network namespace joined to this one by a veth pair: a client inside it
// reaches the server from a real non-loopback address.
class OtherComputer {
public:
    // Runs the steps with the ip tool and gives up quietly at the first that fails, leaving
    // Ready() false. Returning early still completes the object, so the destructor runs and
    // removes what was made up to then.
    OtherComputer() : name_("qvapi" + std::to_string(::getpid())) {
        // Kept short because Linux limits interface names to 15 characters, and a letter for each
        // end of the pair is still to be added.
        std::string veth = "qv" + std::to_string(::getpid());
        // A /30 of the benchmarking range of its own per process, so runs side by side do not meet.
        unsigned block = static_cast<unsigned>(::getpid()) % 16384;
        std::string net = "198.18." + std::to_string(block * 4 / 256) + ".";
        hostAddress_ = net + std::to_string(block * 4 % 256 + 1);
        address_ = net + std::to_string(block * 4 % 256 + 2);
        const std::string& inside = address_;
        // The order counts. The pair must exist before its "b" end can be moved, and that end gets
        // its address only after the move, because changing namespace drops the addresses of an
        // interface. From then on it is visible only inside, hence "ip netns exec" in the last two
        // steps.
        const std::vector<std::string> steps = {
            "ip netns add " + name_,
            "ip link add " + veth + "a type veth peer name " + veth + "b",
            "ip link set " + veth + "b netns " + name_,
            "ip addr add " + hostAddress_ + "/30 dev " + veth + "a",
            "ip link set " + veth + "a up",
            "ip netns exec " + name_ + " ip addr add " + inside + "/30 dev " + veth + "b",
            "ip netns exec " + name_ + " ip link set " + veth + "b up",
        };
        // Set before the steps run, so that the destructor knows the name even if one of them
        // fails.
        veth_ = veth + "a";
        for (const auto& step : steps) {
            // The shell returns nonzero when ip is missing or refused, for instance without root.
            // The output is hidden because this is a reason to skip the test and not an error.
            if (std::system((step + " 2>/dev/null").c_str()) != 0) return;
        }
        // Reached only when every step succeeded.
        ready_ = true;
    }
    // Leaves the machine as it was, also after a setup that stopped halfway.
    ~OtherComputer() {
        // Removing the namespace removes its end of the pair, and with it ours.
        [[maybe_unused]] int rc = std::system(("ip netns del " + name_ + " 2>/dev/null").c_str());
        // Needed when the setup stopped after creating the pair but before moving one end:
        // removing the namespace does not touch the pair then. Otherwise there may be nothing left
        // to delete, so the result is ignored.
        rc = std::system(("ip link del " + veth_ + " 2>/dev/null").c_str());
    }
    // To be asked before Run, which needs the namespace to exist.
    bool Ready() const { return ready_; }
    // This computer's address as the other one sees it.
    const std::string& HostAddress() const { return hostAddress_; }
    // The other computer's own address.
    const std::string& Address() const { return address_; }

    // Runs `fn` on a thread inside the namespace, so its sockets are there.
    template <class F>
    void Run(F fn) {
        // setns changes the namespace of the calling thread alone, so the work is done on a thread
        // that ends with it and the caller never leaves its own network. Joining at once also
        // keeps the captured references valid.
        base::testing::TestThread([&] {
            // "ip netns add" leaves a file with the name of the namespace here, and an open
            // descriptor of it is what setns takes.
            int fd = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            // A failed ASSERT leaves only this lambda: `fn` is not run, and the test is marked as
            // failed.
            ASSERT_GE(fd, 0);
            // Has to come before `fn`: a socket belongs to the namespace its thread was in when it
            // was created, so one opened earlier would still reach the server from this computer.
            ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
            ::close(fd);
            fn();
        }).join();
    }

private:
    // Serves both as the argument of the ip commands and as the file name that Run opens.
    std::string name_;
    // The end that stays on this side, kept for the destructor.
    std::string veth_;
    std::string hostAddress_;
    std::string address_;
    // Stays false if any step of the setup failed.
    bool ready_ = false;
};

// Adds nothing to ApiTest: the test replaces the fixture's API and server with its own.
class FirstAdminSetup : public ApiTest {};

// Follows one story: refusals from the other computer, proof that they changed nothing, then a
// success from this one. In the escaped targets %73 is "s" and %61 is "a", so after decoding they
// all name /api/setup.
TEST_F(FirstAdminSetup, IsCreatedOnlyFromThisComputerWhileReadingItsStateWorksFromAnywhere) {
    OtherComputer lan;
    // Skipped and not failed, since making a namespace takes rights that an ordinary run may lack.
    if (!lan.Ready()) GTEST_SKIP() << "no network namespace here (needs root and ip netns)";
    // A server is built from its API, as below, so the old server goes before the API it was made
    // from is replaced.
    http_.reset();
    api_ = New(*s_);
    // Applied before Freeze, which turns the API into what the server runs.
    Harden(*api_, {});
    http_ = std::make_unique<HttpServer>(api_->Freeze(), ServerOptions{.ioThreads = 1});
    // Port 0 lets the system pick a free one, which the clients then ask for with Port().
    http_->Listen("", 0);  // every interface: loopback and the veth address
    http_->Start();

    // Complete and valid: the same body is accepted at the end, so the refusals before cannot be
    // due to its content.
    const std::string body = R"({"userName":"jefa","fullName":"Ana Jefa","password":"secreto1"})";
    // Escaped forms of the path reach the same route, so they meet the same rule.
    const std::vector<std::string> targets = {"/api/setup", "/api/%73etup", "/%61pi/setup",
                                              "/%61%70%69/%73%65%74%75%70", "/api/setup?x=1"};
    // Begins before the other computer connects and covers everything it sends.
    base::LogCapture log;
    // Returns only when its thread has finished, so the replies and log lines of the other
    // computer are complete before the checks below.
    lan.Run([&] {
        // Created inside Run so that its socket opens in the namespace. It connects to this side's
        // veth address, and the server sees the other end's address as the source.
        Client fromLan(Port(), lan.HostAddress());
        // Reading the state is allowed from afar; only the POST is tied to this computer.
        EXPECT_EQ(fromLan.Send(http::verb::get, "/api/setup").result_int(), 200);
        // Refused before anything else, whatever the body and any forwarded-for header.
        for (const auto& target : targets) {
            EXPECT_EQ(
                ErrorLine(fromLan.Send(http::verb::post, target, body, {{"X-Forwarded-For", "127.0.0.1"}})),
                "403 setup-forbidden El asistente de primer administrador solo está disponible desde este "
                "equipo.")
                << target;
        }
    });
    // One line per refusal, naming the address it came from (a dual-stack
    // socket shows it as ::ffff:a.b.c.d).
    const std::string line = "api: asistente de primer administrador rechazado: la petición llegó desde ";
    auto messages = log.Messages();
    // Five targets, five lines: neither the GET that was answered nor a second line per refusal
    // may appear.
    EXPECT_EQ(messages.size(), targets.size());
    for (const auto& m : messages) {
        // Only the beginning and the end are compared, which leaves room for the ::ffff: prefix
        // between them.
        EXPECT_TRUE(m.starts_with(line) && m.ends_with(lan.Address())) << m;
    }
    // Still true after five POST requests with a valid body, so none of the refusals created the
    // user.
    EXPECT_TRUE(Body(Get("/api/setup")).Find("needsSetup")->AsBool());
    // From this computer an escaped path reaches setup like the plain one.
    auto created = Call(http::verb::post, "/api/%73etup", body);
    // Sent over loopback, the body that was refused five times now creates the administrator.
    EXPECT_EQ(created.result_int(), 200);
    // The state has changed: with an administrator present, setup is no longer needed.
    EXPECT_FALSE(Body(Get("/api/setup")).Find("needsSetup")->AsBool());
}

}  // namespace
}  // namespace qv::api

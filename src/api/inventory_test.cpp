// The stock, lot and kit routes on the real server over a real database:
// the module checks that come before the body, the query numbers, empty
// lists, and the status of each answer.

#include <gtest/gtest.h>

#include <string>

#include "api/catalog_test_util.hpp"
#include "service/lots.hpp"

namespace qv::api {
namespace {

using namespace testing;

// Adds the kit body builder to the catalog fixture, whose helpers make the products, switch the
// flags and send the requests.
class Inventory : public CatalogTest {
protected:
    // A kit body of `quantityMilli` of the component.
    std::string KitBody(const std::string& mode, const std::string& componentId, int64_t quantityMilli) {
        // Joined as plain text without escaping, so `mode` and `componentId` must hold nothing
        // that needs escaping in JSON.
        return R"({"mode":")" + mode +
               R"(","name":"Despensa","description":"kit","sku":"KIT-1","priceCents":9000,)"
               R"("idProvider":")" +
               provider_ + R"(","components":[{"componentId":")" + componentId + R"(","quantityMilli":)" +
               std::to_string(quantityMilli) + "}]}";
    }
};

// Walks one kit through its life: refused while the module is off, then created, updated,
// assembled, taken apart and archived. Each step relies on the stock and state left by the one
// before.
TEST_F(Inventory, KitChangesAskForTheModuleBeforeReadingTheBody) {
    const std::string rice = Product("Arroz", 1500, 10'000);
    // The id "x" names no kit, so the answer also shows that the flag is asked before the kit is
    // looked up. The GET has no check in its handler and is refused by the module.
    for (const auto& [method, path] : std::vector<std::pair<http::verb, std::string>>{
             {http::verb::post, "/api/kits"},
             {http::verb::put, "/api/kits/x"},
             {http::verb::post, "/api/kits/x/assemble"},
             {http::verb::post, "/api/kits/x/disassemble"},
             {http::verb::get, "/api/kits"},
         }) {
        // The broken body would give 400 missing-data if it were read first; the 404 proves the
        // order.
        EXPECT_EQ(ErrorLine(Ask(method, path, "{no es json")),
                  "404 feature-disabled Kits no está disponible.")
            << path;
    }

    SetFlag("kits", true);
    EXPECT_EQ(Ask(http::verb::get, "/api/kits").body(), "[]\n");
    // The same broken body as above now gets past the flag and fails in the binding.
    EXPECT_EQ(ErrorLine(Ask(http::verb::post, "/api/kits", "{no es json")),
              "400 missing-data Datos requeridos.");
    auto created = Ask(http::verb::post, "/api/kits", KitBody("stocked", rice, 2000));
    ASSERT_EQ(created.result_int(), 201) << created.body();
    // Copied into a string of its own, since the parsed body is a temporary that ends with this
    // statement.
    const std::string kit(Body(created).Find("id")->AsString());
    // Halves the rice in each kit from 2000 to 1000 thousandths; the list of components is
    // replaced, not added to, so one remains.
    auto updated = Ask(http::verb::put, "/api/kits/" + kit, KitBody("stocked", rice, 1000));
    EXPECT_EQ(updated.result_int(), 200) << updated.body();
    EXPECT_EQ(Body(Ask(http::verb::get, "/api/kits/" + kit)).Find("components")->AsArray().size(), 1u);

    // A quantity that is not a whole number is the handler's refusal; 0 the module's.
    for (std::string body : {R"({"quantity":"dos"})", R"({"quantity":1.5})", "[", R"({"quantity":1e30})"}) {
        EXPECT_EQ(ErrorLine(Ask(http::verb::post, "/api/kits/" + kit + "/assemble", body)),
                  "400 kit-quantity-invalid La cantidad de kits no es válida.")
            << body;
    }
    // Zero is a whole number, so it passes the binding and the module refuses it. The code is the
    // same in both cases; only the message tells which layer answered.
    auto zero = Body(Ask(http::verb::post, "/api/kits/" + kit + "/assemble", R"({"quantity":0})"));
    EXPECT_EQ(zero.Find("code")->AsString(), "kit-quantity-invalid");
    EXPECT_NE(zero.Find("message")->AsString(), "La cantidad de kits no es válida.");

    auto assembled = Ask(http::verb::post, "/api/kits/" + kit + "/assemble", R"({"quantity":3})");
    ASSERT_EQ(assembled.result_int(), 200) << assembled.body();
    // The new kit starts without stock, so 3 assembled kits make 3000 thousandths; taking 1 apart
    // below leaves 2000.
    EXPECT_EQ(*Body(assembled).Find("stockAfterMilli")->AsNumber().Int64(), 3000);
    auto taken = Ask(http::verb::post, "/api/kits/" + kit + "/disassemble", R"({"quantity":1})");
    EXPECT_EQ(*Body(taken).Find("stockAfterMilli")->AsNumber().Int64(), 2000);

    // Only "1" lists archived kits.
    ASSERT_EQ(Ask(http::verb::post, "/api/products/" + kit + "/archive", R"({"archived":true})").result_int(),
              200);
    // The kit was archived through the products route with its own id, so it is gone from the
    // plain list, and "true" does not bring it back.
    EXPECT_EQ(Ask(http::verb::get, "/api/kits?archived=true").body(), "[]\n");
    EXPECT_EQ(Body(Ask(http::verb::get, "/api/kits?archived=1")).AsArray().size(), 1u);
}

// Uses a single lot, ten days from its end, to probe the horizon from both sides, then switches
// the module off to see which refusal comes first.
TEST_F(Inventory, LotsListEmptyAsArraysAndReadTheirDaysAsAWholeNumber) {
    SetFlag("lots", true);
    // Starts with no stock, so that the later move brings in the product's only lot.
    const std::string milk = Product("Leche", 1500, 0);
    EXPECT_EQ(Ask(http::verb::get, "/api/products/" + milk + "/lots").body(), "[]\n");
    EXPECT_EQ(Ask(http::verb::get, "/api/lots/expiring").body(), "[]\n");

    // A lot that expires in ten days: in the default 30, not in 5.
    const int64_t tenDays = clock_->Now() + 10LL * 24 * 3600 * 1000;
    // An adjustment that carries a lot code and an expiry is what creates the lot; the expiry is
    // in milliseconds, like the clock.
    auto move = Ask(http::verb::post, "/api/stock/moves",
                    R"({"productId":")" + milk +
                        R"(","kind":"adjust","deltaMilli":4000,"reason":"entrada",)"
                        R"("lotCode":"L-7","expiresAt":)" +
                        std::to_string(tenDays) + "}");
    ASSERT_EQ(move.result_int(), 200) << move.body();
    auto lots = Body(Ask(http::verb::get, "/api/products/" + milk + "/lots")).AsArray();
    ASSERT_EQ(lots.size(), 1u);
    EXPECT_EQ(lots[0].Find("lotCode")->AsString(), "L-7");
    const std::string lot(lots[0].Find("id")->AsString());
    EXPECT_EQ(Body(Ask(http::verb::get, "/api/lots/" + lot + "/ledger")).Find("lot")->Find("id")->AsString(),
              lot);
    EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/lots/nada/ledger")),
              "404 lot-not-found El lote no existe.");

    // One string holds either outcome, so good and refused queries share a table.
    struct Case {
        std::string query;
        std::string answer;  // the error line, or the number of lots
    };
    // An empty value falls back to 30 days like an absent one. %2B is a plus sign, which is
    // accepted, and %20 a space, which is not. 0 and 3650 are the ends of the range, with -1 and
    // 3651 just outside.
    for (const auto& c : std::vector<Case>{
             {"", "1"},
             {"?days=", "1"},
             {"?days=%2B10", "1"},
             {"?days=5", "0"},
             {"?days=0", "0"},
             {"?days=3650", "1"},
             {"?days=1.5", "400 invalid-days Los días deben ser un número entero."},
             {"?days=diez", "400 invalid-days Los días deben ser un número entero."},
             {"?days=%2010", "400 invalid-days Los días deben ser un número entero."},
             {"?days=-1", "400 invalid-days Los días deben estar entre 0 y 3650."},
             {"?days=3651", "400 invalid-days Los días deben estar entre 0 y 3650."},
         }) {
        auto reply = Ask(http::verb::get, "/api/lots/expiring" + c.query);
        // A 200 is reduced to the number of lots and anything else to its error line, to match
        // `answer`.
        std::string got =
            reply.result_int() == 200 ? std::to_string(Body(reply).AsArray().size()) : ErrorLine(reply);
        EXPECT_EQ(got, c.answer) << c.query;
    }

    // With the module off, unreadable days still win, because the handler parses them before it
    // calls the module. Without days the call goes through and the module refuses.
    SetFlag("lots", false);
    EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/lots/expiring?days=x")),
              "400 invalid-days Los días deben ser un número entero.");
    EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/lots/expiring")),
              "404 feature-disabled Lotes no está disponible.");
}

// Follows one product from 5000: waste of 1000 leaves 4000, a count of 4000 changes nothing, and
// waste of 9000 is more than is left.
TEST_F(Inventory, ManualMovesRecordWhatChangedAndTheStockCardReadsItsDays) {
    const std::string soap = Product("Jabón", 1500, 5000);
    // A number where the product's id should be text fails the binding, before any stock is
    // touched.
    EXPECT_EQ(ErrorLine(Ask(http::verb::post, "/api/stock/moves", R"({"productId":5})")),
              "400 missing-data Datos requeridos.");
    auto waste =
        Body(Ask(http::verb::post, "/api/stock/moves",
                 R"({"productId":")" + soap + R"(","kind":"waste","deltaMilli":1000,"reason":"roto"})"));
    // Waste is sent as a positive amount and recorded as a negative change.
    EXPECT_EQ(*waste.Find("move")->Find("deltaMilli")->AsNumber().Int64(), -1000);
    // A count that finds the stock right records nothing.
    auto count = Ask(http::verb::post, "/api/stock/moves",
                     R"({"productId":")" + soap + R"(","kind":"count","countedMilli":4000})");
    EXPECT_EQ(count.body(), "{}\n");
    auto beyond = Ask(http::verb::post, "/api/stock/moves",
                      R"({"productId":")" + soap + R"(","kind":"waste","deltaMilli":9000,"reason":"robo"})");
    // Too little stock is a conflict with the present state, hence 409 and not 400.
    EXPECT_EQ(beyond.result_int(), 409);
    EXPECT_EQ(Body(beyond).Find("code")->AsString(), "insufficient-stock");

    auto card = Body(Ask(http::verb::get, "/api/stock/moves?productId=" + soap)).AsArray();
    // Neither the count without a difference nor the refused waste left an entry.
    EXPECT_EQ(card.size(), 2u);  // the initial stock and the waste
    EXPECT_EQ(
        Ask(http::verb::get, "/api/stock/moves?productId=" + soap + "&from=2000-01-01&to=2000-01-02").body(),
        "[]\n");
    // 2024 is a leap year, but February still ends on the 29th: the day is well formed and does
    // not exist.
    EXPECT_EQ(ErrorLine(Ask(http::verb::get, "/api/stock/moves?from=2024-02-30")),
              "400 invalid-date La fecha solicitada no es válida.");
}

}  // namespace
}  // namespace qv::api

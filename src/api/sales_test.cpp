// The counter's sales over the real server: recording, history, returns,
// voids and the provider stock.

#include <gtest/gtest.h>

#include <string>

#include "api/shop_test_util.hpp"

namespace qv::api {
namespace {

using namespace testing;

// These tests drive the sales routes through HTTP requests and check status, error line, body and
// sometimes the number of rows in the sales table. Setup gives each test one product and an open
// cash session, and the shared product id is spliced into the JSON bodies. Inside a test the steps
// build on each other: a sale made first supplies the ids that later returns, voids and replays
// use, so their order matters.
class Sales : public ShopTest {
protected:
    void SetUp() override {
        ShopTest::SetUp();
        // The price of 1000 cents a piece is what the expected amounts below rest on: 2000
        // thousandths are two pieces, so 2000 cents.
        product_ = Product("Jabón", 1000, 10'000);
        // A fatal failure here keeps the test body from running, so a session that did not open is
        // reported once and not as a string of refused sales.
        ASSERT_EQ(Send(http::verb::post, "/api/cash-sessions/open", cashierToken_, R"({"openingCents":5000})")
                      .result_int(),
                  200);
    }
    // Two pieces paid half in cash, half by card.
    std::string SplitSale() const {
        // The payments must cover the total: 1000 in cash plus 1000 by card is 2000. The cash
        // tendered equals its amount, so no change is due. The text ends in the closing brace,
        // which the key helper of the last test depends on.
        return R"({"items":[{"id":")" + product_ +
               R"(","quantityMilli":2000}],"payments":[{"method":"cash","amountCents":1000,"tenderedCents":1000},)"
               R"({"method":"card","amountCents":1000}]})";
    }
    std::string product_;
};

// Follows one sale through its whole life, from refused bodies to a second void.
TEST_F(Sales, ASaleIsRecordedListedReturnedAndVoided) {
    // A body cut short and a well-formed body with items of the wrong type get the same refusal,
    // because SaveCheckout passes its own error to bindBody. The count after them shows that
    // neither left a row.
    EXPECT_EQ(ErrorLine(Send(http::verb::put, "/api/sales", cashierToken_, R"({"items":[)")),
              "400 missing-data Datos requeridos.");
    EXPECT_EQ(ErrorLine(Send(http::verb::put, "/api/sales", cashierToken_, R"({"items":"x"})")),
              "400 missing-data Datos requeridos.");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales"), 0);

    auto sold = Send(http::verb::put, "/api/sales", cashierToken_, SplitSale());
    ASSERT_EQ(sold.result_int(), 200) << sold.body();
    auto sale = Body(sold);
    EXPECT_EQ(sale.Find("totalCents")->AsNumber().Int64(), 2000);
    EXPECT_EQ(sale.Find("payments")->AsArray().size(), 2u);
    // Searches the raw text instead of one field, so a cost nested at any depth, such as inside an
    // item, would be caught.
    EXPECT_EQ(sold.body().find("costCents"), std::string::npos) << "no cost reaches the counter";
    const std::string saleId(sale.Find("id")->AsString());
    const std::string itemId(sale.Find("items")->AsArray()[0].Find("id")->AsString());

    // Only the caller's own sales, also for an administrator.
    EXPECT_EQ(Body(Send(http::verb::get, "/api/sales", cashierToken_, "")).AsArray().size(), 1u);
    // Comparing the exact text shows that a caller with no sales gets an empty array and not null.
    EXPECT_EQ(Send(http::verb::get, "/api/sales", adminToken_, "").body(), "[]\n");

    const std::string returns = "/api/sales/" + saleId + "/returns";
    EXPECT_EQ(Send(http::verb::get, returns, cashierToken_, "").body(), "[]\n");
    EXPECT_EQ(ErrorLine(Send(http::verb::post, returns, cashierToken_, "[")),
              "400 missing-data Datos requeridos.");
    // Gives back one of the two pieces: 1000 of 2000 thousandths, hence 1000 of the 2000 cents.
    auto returned = Send(http::verb::post, returns, cashierToken_,
                         R"({"items":[{"saleItemId":")" + itemId + R"(","quantityMilli":1000}]})");
    ASSERT_EQ(returned.result_int(), 201) << returned.body();
    EXPECT_EQ(Body(returned).Find("totalCents")->AsNumber().Int64(), 1000);
    EXPECT_EQ(Body(Send(http::verb::get, returns, cashierToken_, "")).AsArray().size(), 1u);

    auto voided = Send(http::verb::delete_, "/api/sales/" + saleId, cashierToken_);
    EXPECT_EQ(voided.result_int(), 200);
    EXPECT_EQ(voided.body(), "");
    // Voiding a partly returned sale adds an entry of its own to the returns, so the list grows
    // from one to two.
    EXPECT_EQ(Body(Send(http::verb::get, returns, cashierToken_, "")).AsArray().size(), 2u);
    // A repeated void answers 409 while an unknown id answers 404, so a client can tell a finished
    // void from a wrong sale.
    EXPECT_EQ(ErrorLine(Send(http::verb::delete_, "/api/sales/" + saleId, cashierToken_)),
              "409 sale-already-voided La venta ya fue anulada.");
    EXPECT_EQ(ErrorLine(Send(http::verb::delete_, "/api/sales/nope", cashierToken_)),
              "404 sale-not-found La venta no existe.");
}

// The listing, returns and void routes accept either the checkout or the history section, while
// selling and provider stock ask for checkout alone. A role holding only history shows the
// difference.
TEST_F(Sales, HistoryWorksOnSalesButOnlyTheCheckoutSells) {
    auto sale = Body(Send(http::verb::put, "/api/sales", cashierToken_, SplitSale()));
    const std::string saleId(sale.Find("id")->AsString());
    auto history = SignIn(MakeUser("historia", MakeRole("Historial", {"history"})));

    // Holding history does not widen this list: the cashier's sale exists, yet the caller made
    // none.
    EXPECT_EQ(Send(http::verb::get, "/api/sales", history).body(), "[]\n");
    EXPECT_EQ(Send(http::verb::get, "/api/sales/" + saleId + "/returns", history).result_int(), 200);
    // Here the section does reach further, since the voided sale belongs to another user.
    EXPECT_EQ(Send(http::verb::delete_, "/api/sales/" + saleId, history).result_int(), 200);
    EXPECT_EQ(ErrorLine(Send(http::verb::put, "/api/sales", history, SplitSale())),
              "403 section-required Necesitas la sección Caja.");
    EXPECT_EQ(Send(http::verb::get, "/api/checkout/provider-stock/" + product_, history).result_int(), 403);

    // Another cashier without history may not touch the sale.
    auto other = SignIn(MakeUser("otra", "cashier"));
    // The route guard admits holders of the checkout section as well, so whose sale it is has to
    // be checked beyond that guard.
    EXPECT_EQ(Send(http::verb::get, "/api/sales/" + saleId + "/returns", other).result_int(), 403);

    auto stock = Body(Send(http::verb::get, "/api/checkout/provider-stock/" + product_, cashierToken_));
    ASSERT_EQ(stock.AsArray().size(), 1u);
    EXPECT_EQ(ErrorLine(Send(http::verb::get, "/api/checkout/provider-stock/nope", cashierToken_)),
              "404 product-not-found El producto no existe.");
}

// One key is sent with the same sale, with a different sale, and in forms that are refused.
TEST_F(Sales, ASaleSentAgainWithItsKeyIsAnsweredMarkedAsGivenBack) {
    const auto keyed = [&](const std::string& key, const std::string& sale) {
        // Drops the closing brace, appends the key as a last field and closes again: {"items":[]}
        // with key v becomes {"items":[],"idempotencyKey":"v"}. The sale must therefore end in its
        // brace with nothing after it, and the key is not escaped.
        return sale.substr(0, sale.size() - 1) + R"(,"idempotencyKey":")" + key + R"("})";
    };
    auto first = Send(http::verb::put, "/api/sales", cashierToken_, keyed("venta-1", SplitSale()));
    ASSERT_EQ(first.result_int(), 200) << first.body();
    // SaveCheckout sets the header only for a replay, so a first recording must lack it
    // altogether.
    EXPECT_EQ(first.count("Idempotent-Replayed"), 0u);
    const std::string saleId(Body(first).Find("id")->AsString());

    // The same request, its keys in another order.
    const std::string reordered =
        R"({"idempotencyKey":"venta-1","payments":[{"method":"cash","amountCents":1000,)"
        R"("tenderedCents":1000},{"method":"card","amountCents":1000}],"items":[{"id":")" +
        product_ + R"(","quantityMilli":2000}]})";
    // Field order does not count as a difference, so this is a replay with status 200 and not a
    // conflict.
    auto again = Send(http::verb::put, "/api/sales", cashierToken_, reordered);
    ASSERT_EQ(again.result_int(), 200) << again.body();
    EXPECT_EQ(again["Idempotent-Replayed"], "true");
    // The replay repeats the first answer byte for byte; only the header tells them apart.
    EXPECT_EQ(again.body(), first.body());

    // Same key, but one piece instead of two and no payments. This must be refused, since
    // answering with the first sale would hide that the new one was not recorded.
    auto other = Send(http::verb::put, "/api/sales", cashierToken_,
                      keyed("venta-1", R"({"items":[{"id":")" + product_ + R"(","quantityMilli":1000}]})"));
    EXPECT_EQ(ErrorLine(other),
              "409 sale-already-recorded Esta venta ya se registró con el folio 1; no se registró de nuevo.");
    EXPECT_EQ(other.count("Idempotent-Replayed"), 0u);
    // The refusal carries the folio and id of the recorded sale, so the client can find it.
    EXPECT_EQ(Body(other).Find("folio")->AsNumber().Int64(), 1);
    EXPECT_EQ(Body(other).Find("saleId")->AsString(), saleId);

    const std::string badKey =
        "400 invalid-request idempotencyKey admite de 1 a 64 caracteres entre A-Z, a-z, 0-9, punto, "
        "guion bajo, dos puntos y guion.";
    // The slash is outside the accepted characters.
    EXPECT_EQ(ErrorLine(Send(http::verb::put, "/api/sales", cashierToken_, keyed("venta/1", SplitSale()))),
              badKey);
    // A key of another JSON type is told as the key it is, not as a body that does not bind.
    for (const std::string key : {"7", "true", R"(["venta-1"])", R"({"k":"venta-1"})"}) {
        // The key goes in without added quotes, so 7 stays a number and the array stays an array.
        const std::string body = R"({"items":[],"idempotencyKey":)" + key + "}";
        EXPECT_EQ(ErrorLine(Send(http::verb::put, "/api/sales", cashierToken_, body)), badKey) << key;
    }
    // The reverse case: the key is good and the items do not bind, so the general refusal returns.
    EXPECT_EQ(
        ErrorLine(Send(http::verb::put, "/api/sales", cashierToken_, R"({"items":7,"idempotencyKey":"v"})")),
        "400 missing-data Datos requeridos.");
    // Of all the requests above only the first added a row.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sales"), 1);
}

}  // namespace
}  // namespace qv::api

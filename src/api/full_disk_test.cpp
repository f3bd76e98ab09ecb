// A disk that fills up under the running server: every write route answers
// disk-full with the message for the cashier, keeps nothing of the write,
// and works again once there is room.

#include <gtest/gtest.h>

#include <string>

#include "api/shop_test_util.hpp"
#include "store/sqlite/full_disk_test_util.hpp"

namespace qv::api {
namespace {

using namespace testing;
using store::sqlite::testing::FullDisk;

// The fixture does not own the disk: SetUp stores the address of what Install returns, and nothing
// here deletes it.
class OnAFullDisk : public ShopTest {
protected:
    // The databases are opened on the disk that can fill up.
    void SetUp() override {
        // The disk has to be in place before the base SetUp runs, because files opened earlier
        // would not be on it.
        disk_ = &FullDisk::Install();
        ShopTest::SetUp();
    }
    void TearDown() override {
        // Room comes back first, so that a test that stopped early with the disk still full does
        // not hand that state to the base teardown.
        disk_->Fill(false);
        ShopTest::TearDown();
    }
    FullDisk* disk_ = nullptr;
};

TEST_F(OnAFullDisk, EveryWriteAnswersDiskFullAndKeepsNothingOfIt) {
    const std::string product = Product("Jabón", 1000, 10'000);
    // Opened while there is still room, since the movements route below works on the current cash
    // session.
    ASSERT_EQ(Send(http::verb::post, "/api/cash-sessions/open", cashierToken_, R"({"openingCents":5000})")
                  .result_int(),
              200);
    // The same requests go out twice, first without room and then with it; `status` is checked
    // only the second time. Sign-in belongs here because it is expected to add a row to sessions,
    // and its empty token means no Authorization header is sent.
    const struct {
        http::verb method;
        std::string target;
        std::string token;
        std::string body;
        int status;  // with room on the disk
    } writes[] = {
        {http::verb::put, "/api/sales", cashierToken_,
         R"({"items":[{"id":")" + product +
             R"(","quantityMilli":1000}],"payments":[{"method":"cash","amountCents":1000,"tenderedCents":1000}]})",
         200},
        {http::verb::post, "/api/products", adminToken_,
         R"({"name":"Crema","description":"250 ml","sku":"CRE-1","priceCents":2100,"costCents":1500,)"
         R"("idProvider":")" +
             provider_ + R"("})",
         202},
        {http::verb::post, "/api/cash-sessions/current/movements", cashierToken_,
         R"({"kind":"in","amountCents":500,"reason":"Cambio"})", 200},
        {http::verb::post, "/api/auth", "", R"({"user_name":"caja","password":"secreto-caja"})", 200},
    };
    // One table for each write, joined into a single text such as "0 1 0 2", so one comparison
    // covers all four.
    const char* const counts =
        "SELECT (SELECT COUNT(*) FROM sales) || ' ' || (SELECT COUNT(*) FROM products) || ' ' || "
        "(SELECT COUNT(*) FROM cash_movements) || ' ' || (SELECT COUNT(*) FROM sessions)";
    const std::vector<std::string> before = Rows(counts);

    disk_->Fill(true);
    for (const auto& w : writes) {
        const Reply reply = Call(w.method, w.target, w.body, w.token.empty() ? Headers{} : Bearer(w.token));
        EXPECT_EQ(ErrorLine(reply),
                  "507 disk-full El disco del servidor está lleno: libera espacio para seguir registrando.")
            << w.target;
    }
    // The rows are counted before the second pass, whose successful writes would change them.
    disk_->Fill(false);
    EXPECT_EQ(Rows(counts), before);

    for (const auto& w : writes) {
        const Reply reply = Call(w.method, w.target, w.body, w.token.empty() ? Headers{} : Bearer(w.token));
        EXPECT_EQ(reply.result_int(), w.status) << w.target << ": " << reply.body();
    }
}

}  // namespace
}  // namespace qv::api

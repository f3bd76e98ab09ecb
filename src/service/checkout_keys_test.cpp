/*
 * Pins how idempotency keys make a checkout repeatable: the same user, key and request get the
 * recorded sale back, and a different request under that key is refused. Each test builds requests
 * with Keyed, sends them through Create and then counts sales, stock and key rows to prove what
 * was written. The remaining tests cover the key's allowed form, its scope per user, its expiry
 * and simultaneous use.
 */
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/test_thread.hpp"
#include "service/checkout.hpp"
#include "service/checkout_test_util.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;
using testing::Qty;

class SaleKeyTest : public testing::CheckoutTest {
protected:
    void SetUp() override {
        CheckoutTest::SetUp();
        // Ten pieces at 1000 cents each; the stock figures in the tests start from here.
        bread_ = Stocked("Pan", "piece", 1000, 10'000);
    }

    domain::CheckoutRequest Keyed(const std::string& key, int64_t milli = 2000, int64_t tendered = 0) {
        // At 1000 cents a piece, `milli` is also the amount due: 2000 is two pieces and 2000
        // cents. Another price in SetUp would break this payment.
        domain::CheckoutRequest r = Request({Qty(bread_, milli)}, {{"cash", milli, tendered}});
        r.IdempotencyKey = key;
        return r;
    }

    CreatedSale Create(const domain::User& user, const domain::CheckoutRequest& request) {
        return s_->Checkout->CreateSale(&user, request);
    }

    int64_t Sales() { return Int("SELECT COUNT(*) FROM sales"); }

    std::string bread_;
};

TEST_F(SaleKeyTest, TheSameRequestAgainGivesBackTheSaleItRecorded) {
    // Gives the product a cost, so the later search for cost fields has something to catch.
    Exec("UPDATE products SET cost_cents = 400 WHERE id = ?", {bread_});
    const CreatedSale first = Create(cashier_, Keyed("venta-1"));
    EXPECT_FALSE(first.Replayed);
    EXPECT_EQ(Stock(bread_), 8'000);

    // The price changed since: the sale given back is the one recorded.
    Exec("UPDATE products SET price_cents = 1200 WHERE id = ?", {bread_});
    // Priced anew, the two pieces would come to 2400 cents; the recorded 2000 must come back.
    const CreatedSale again = Create(cashier_, Keyed("venta-1"));
    EXPECT_TRUE(again.Replayed);
    EXPECT_EQ(base::json::Marshal(again.Sale), base::json::Marshal(first.Sale));
    EXPECT_EQ(again.Sale.TotalCents, 2000);
    // Leaving out the first letter matches the field name whether it is written costCents or
    // UnitCostCents.
    EXPECT_EQ(base::json::Marshal(again.Sale).find("ostCents"), std::string::npos);

    // The replay must not repeat any side effect: no second sale, stock move or outbox event.
    EXPECT_EQ(Sales(), 1);
    EXPECT_EQ(Stock(bread_), 8'000);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM event_outbox WHERE type = 'core.sale.completed'"), 1);
    EXPECT_EQ(Rows("SELECT idem_key, sale_id FROM sale_idempotency_keys"),
              std::vector<std::string>{"venta-1|" + first.Sale.Id});

    // Given back even once the shift that recorded it is closed.
    s_->Cash->CloseCurrent(&cashier_, {4000, {}, ""});
    EXPECT_TRUE(Create(cashier_, Keyed("venta-1")).Replayed);
}

TEST_F(SaleKeyTest, AnotherRequestWithAUsedKeyIsRefusedNamingTheSale) {
    const domain::Sale sale = Create(cashier_, Keyed("venta-1")).Sale;
    // The first differs in quantity and payment, the second only in the cash tendered, so even
    // that field counts as part of the request.
    for (const domain::CheckoutRequest& other : {Keyed("venta-1", 3000), Keyed("venta-1", 2000, 5000)}) {
        try {
            Create(cashier_, other);
            ADD_FAILURE() << "recorded";
        } catch (const domain::Error& e) {
            EXPECT_EQ(e.Code + " " + std::to_string(e.Status) + " " + e.Message,
                      "sale-already-recorded 409 Esta venta ya se registró con el folio 1; no se registró de "
                      "nuevo.");
            EXPECT_EQ(base::json::Marshal(e.Details), R"({"folio":1,"saleId":")" + sale.Id + R"("})");
        }
    }
    EXPECT_EQ(Sales(), 1);
    EXPECT_EQ(Stock(bread_), 8'000);
}

TEST_F(SaleKeyTest, KeysAreEachUsersOwnAndARefusedSaleLeavesItsKeyUnused) {
    const domain::Sale mine = Create(cashier_, Keyed("venta-1")).Sale;
    // The same key with another quantity would be a conflict for the cashier; for another user it
    // is simply a new sale.
    const CreatedSale theirs = Create(user_, Keyed("venta-1", 3000));
    EXPECT_FALSE(theirs.Replayed);
    EXPECT_EQ(theirs.Sale.Folio, 2);
    EXPECT_NE(theirs.Sale.Id, mine.Id);

    // Nothing was recorded under the key, so the corrected sale goes through.
    EXPECT_EQ(ErrorOf([&] { Create(cashier_, Keyed("venta-2", 9000)); }),
              "insufficient-stock 409 No hay suficiente stock de Pan (disponible: 5 pz).");
    const CreatedSale corrected = Create(cashier_, Keyed("venta-2", 1000));
    EXPECT_FALSE(corrected.Replayed);
    // Folio 3 follows directly on 2, so the refused attempt used up no folio.
    EXPECT_EQ(corrected.Sale.Folio, 3);

    // Without a key every request is a sale of its own.
    Create(cashier_, Request({Qty(bread_, 1000)}));
    Create(cashier_, Request({Qty(bread_, 1000)}));
    EXPECT_EQ(Sales(), 5);
    // Three keyed sales and two without a key: five sales, but only three key rows.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sale_idempotency_keys"), 3);
}

TEST_F(SaleKeyTest, AKeyOutsideTheRuleIsRefusedBeforeAnythingIsRead) {
    const std::string longest(64, 'k');
    const domain::User noShift = Cashier("sin-turno");
    // One character too many, then a slash, a space, a letter outside ASCII and a piece of JSON.
    for (const std::string& bad : {longest + "k", std::string("venta/1"), std::string("venta 1"),
                                   std::string("caña"), std::string("{\"a\":1}")}) {
        SCOPED_TRACE(bad);
        // A user without a shift: the key is refused ahead of the shift check.
        EXPECT_EQ(
            ErrorOf([&] { Create(noShift, Keyed(bad)); }),
            "invalid-request 400 idempotencyKey admite de 1 a 64 caracteres entre A-Z, a-z, 0-9, punto, "
            "guion bajo, dos puntos y guion.");
    }
    EXPECT_EQ(Sales(), 0);
    // The longest length allowed, and one key that uses each permitted punctuation mark.
    for (const std::string& good : {longest, std::string("Venta.1_a:b-C")}) {
        EXPECT_FALSE(Create(cashier_, Keyed(good, 1000)).Replayed) << good;
    }
    EXPECT_EQ(Sales(), 2);
}

TEST_F(SaleKeyTest, KeysAreForgottenAWeekAfterTheirSale) {
    const int64_t soldAt = clock_->Now();
    Create(cashier_, Keyed("venta-1"));
    // The limit is inclusive: a key exactly as old as the retention stays, and one millisecond
    // more removes it.
    EXPECT_EQ(s_->Checkout->PurgeSaleKeys(soldAt + SaleKeyRetentionMillis), 0);
    EXPECT_TRUE(Create(cashier_, Keyed("venta-1")).Replayed);
    EXPECT_EQ(s_->Checkout->PurgeSaleKeys(soldAt + SaleKeyRetentionMillis + 1), 1);
    // Forgotten, the key names a new sale.
    EXPECT_FALSE(Create(cashier_, Keyed("venta-1")).Replayed);
    EXPECT_EQ(Sales(), 2);
}

TEST_F(SaleKeyTest, TwoRequestsWithOneKeyAtOnceRecordOneSale) {
    constexpr int kTries = 4;
    // Holds every thread until all have arrived, so the requests really compete.
    std::latch start(kTries);
    // Sized before the threads start, so each writes its own element and no lock is needed.
    std::vector<CreatedSale> got(kTries);
    std::vector<base::testing::TestThread> threads;
    for (int i = 0; i < kTries; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            got[i] = Create(cashier_, Keyed("venta-1"));
        });
    }
    // The results may be read only after every thread has finished writing.
    for (auto& t : threads) t.join();
    int replayed = 0;
    for (const CreatedSale& c : got) {
        replayed += c.Replayed ? 1 : 0;
        EXPECT_EQ(c.Sale.Id, got[0].Sale.Id);
    }
    // Exactly one call records the sale; the other three must be told theirs was a replay.
    EXPECT_EQ(replayed, kTries - 1);
    EXPECT_EQ(Sales(), 1);
    EXPECT_EQ(Stock(bread_), 8'000);
}

}  // namespace
}  // namespace qv::service

/*
 * Runs the lot reads against a store that the fixture fills with four lots of one product: one
 * drawn empty, one with no expiry, one expiring at now and one a millisecond before. now_ is read
 * once in SetUp, and the expected flags count on the clock standing still after that.
 */
#include "service/lots.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/catalog_test_util.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

class LotsTest : public testing::CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        SetModule("lots", true);
        now_ = clock_->Now();
        milk_ = Product("Leche", "l");
        // Drawn empty by a waste before the other lots come in.
        emptied_ = Lot(milk_, 1000, "VACIO", now_ - 10'000);
        // Drawn while VACIO is the only lot, so the waste must come from it; with the others in
        // stock the draw could fall elsewhere.
        Move(milk_, "waste", -1000);
        Lot(milk_, 1000, "SIN", std::nullopt);
        Lot(milk_, 2000, "HOY", now_);
        Lot(milk_, 3000, "AYER", now_ - 1);
    }

    // Stock in on a lot of its own; returns the lot's id.
    std::string Lot(const std::string& productId, int64_t milli, const std::string& code,
                    std::optional<int64_t> expiresAt) {
        Move(productId, "adjust", milli, 100, code, expiresAt);
        // Found by its code, so a test must give each lot a code of its own; at(0) throws when no
        // row matches.
        return Rows("SELECT id FROM stock_layers WHERE lot_code = ?", {code}).at(0);
    }

    int64_t now_ = 0;
    std::string milk_;
    std::string emptied_;
};

TEST_F(LotsTest, EveryReadAnswersDisabledWhileLotsAreOff) {
    SetModule("lots", false);
    const std::string want = "feature-disabled 404 Lotes no está disponible.";
    // The unknown id here and the -1 below show that the module is checked before the arguments.
    EXPECT_EQ(ErrorOf([&] { s_->Lots->ProductLots("nada"); }), want);
    EXPECT_EQ(ErrorOf([&] { s_->Lots->Expiring(-1); }), want);
    EXPECT_EQ(ErrorOf([&] { s_->Lots->Ledger("nada"); }), want);
}

TEST_F(LotsTest, AProductsOpenLotsExpireStrictlyBeforeNow) {
    std::vector<std::string> got;
    for (const domain::StockLot& l : s_->Lots->ProductLots(milk_)) {
        got.push_back(l.LotCode + "|" + std::to_string(l.RemainingMilli) + "|" +
                      (l.Expired ? "expired" : "good"));
    }
    // AYER expires first, then HOY, still good at its very instant, then SIN without expiry; VACIO
    // is left out as empty.
    EXPECT_EQ(got, (std::vector<std::string>{"AYER|3000|expired", "HOY|2000|good", "SIN|1000|good"}));
    EXPECT_EQ(ErrorOf([&] { s_->Lots->ProductLots("nada"); }),
              "product-not-found 404 El producto no existe.");
}

TEST_F(LotsTest, ExpiringLotsWithinAHorizonOfWholeDays) {
    const std::string butter = Product("Mantequilla");
    // Exactly one day ahead, so it falls outside a horizon of 0 days and on the edge of 1, which
    // is included.
    Lot(butter, 1000, "M1", now_ + 86'400'000);
    auto codes = [&](int64_t days) {
        std::vector<std::string> out;
        for (const domain::ExpiringLot& l : s_->Lots->Expiring(days)) {
            out.push_back(l.LotCode + (l.Expired ? " expired" : ""));
        }
        return out;
    };
    EXPECT_EQ(codes(0), (std::vector<std::string>{"AYER expired", "HOY"}));
    EXPECT_EQ(codes(1), (std::vector<std::string>{"AYER expired", "HOY", "M1"}));
    // SIN has no expiry and stays out even of the widest horizon.
    EXPECT_EQ(codes(3650).size(), 3u);
    for (int64_t days : {-1, 3651}) {
        EXPECT_EQ(ErrorOf([&] { s_->Lots->Expiring(days); }),
                  "invalid-days 400 Los días deben estar entre 0 y 3650.");
    }
    // Archiving takes butter off sale, and its lot M1 leaves the list though it still holds stock.
    s_->Products->SetArchived(&user_, butter, true);
    EXPECT_EQ(codes(1), (std::vector<std::string>{"AYER expired", "HOY"}));
}

TEST_F(LotsTest, AnEmptiedLotKeepsItsHistory) {
    const domain::LotLedger ledger = s_->Lots->Ledger(emptied_);
    EXPECT_EQ(ledger.Lot.LotCode, "VACIO");
    EXPECT_EQ(ledger.Lot.ProductName, "Leche");
    EXPECT_EQ(ledger.Lot.RemainingMilli, 0);
    EXPECT_TRUE(ledger.Lot.Expired);
    ASSERT_EQ(ledger.Entries.size(), 2u);
    EXPECT_EQ(ledger.Entries[0].Type, "in");
    EXPECT_EQ(ledger.Entries[0].Kind, "adjust");
    EXPECT_EQ(ledger.Entries[0].QuantityMilli, 1000);
    EXPECT_EQ(ledger.Entries[1].Type, "out");
    EXPECT_EQ(ledger.Entries[1].Kind, "waste");
    EXPECT_EQ(ledger.Entries[1].QuantityMilli, 1000);
    EXPECT_EQ(ErrorOf([&] { s_->Lots->Ledger("nada"); }), "lot-not-found 404 El lote no existe.");
}

}  // namespace
}  // namespace qv::service

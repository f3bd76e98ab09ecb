/*
 * Pins down the lot rule at its edges: which codes and expiries normalizeLot takes and how it
 * tidies them, and when expiredLotError refuses a draw and with what message. The first test runs
 * a table of inputs; the second holds one expiry fixed and moves now by one millisecond around it.
 */
#include "service/lot_rule.hpp"

#include <gtest/gtest.h>

#include "base/zones.hpp"
#include "service/test_util.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

TEST(NormalizeLot, TrimsCountsCodePointsAndRefusesExpiriesNotAboveZero) {
    // 38 letters, so that adding ñÑ reaches the limit of 40 and one more x, 41, passes it.
    const std::string forty(38, 'A');
    struct Case {
        std::string code;
        std::optional<int64_t> expires;
        std::string wantCode;
        std::string wantError;
    } cases[] = {
        {"  " + forty + "ñÑ \t", 5, forty + "ñÑ", ""},  // 40 code points once trimmed, 42 bytes
        {forty + "ñÑx", std::nullopt, "", "invalid-lot-code 400 El lote admite hasta 40 caracteres."},
        {"   ", std::nullopt, "", ""},  // blanks are no lot code
        {"L1", 0, "", "invalid-expiry 400 La caducidad no es válida."},
        {"L1", -1, "", "invalid-expiry 400 La caducidad no es válida."},
    };
    for (const Case& c : cases) {
        LotInput got;
        EXPECT_EQ(ErrorOf([&] { got = normalizeLot(c.code, c.expires); }), c.wantError) << c.code;
        // A refused case leaves got at its defaults, so there is nothing more to compare.
        if (!c.wantError.empty()) continue;
        EXPECT_EQ(got.LotCode, c.wantCode);
        EXPECT_EQ(got.ExpiresAt, c.expires);
    }
}

TEST(ExpiredLotError, RefusesOnlyLotsExpiredBeforeNowAndDatesThemInTheStoreZone) {
    // 23:30 on 14 March in Mexico City is 05:30 on 15 March in UTC.
    const int64_t expiry = 1'710'480'600'000;
    const base::Zone mexico = base::LoadZone("America/Mexico_City");

    EXPECT_FALSE(expiredLotError("Leche", {"L1", std::nullopt, 1000}, expiry + 1, mexico));
    // The bound is strict: at the very millisecond of its expiry the lot can still be drawn.
    EXPECT_FALSE(expiredLotError("Leche", {"L1", expiry, 1000}, expiry, mexico));

    auto err = expiredLotError("Leche", {"L1", expiry, 1000}, expiry + 1, mexico);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Code, "expired-lot");
    EXPECT_EQ(err->Status, 409);
    EXPECT_EQ(
        err->Message,
        "No se puede vender Leche: el lote L1 venció el 14/03/2024. Dalo de baja con una merma antes de "
        "vender.");

    // The same instant falls on 15 March in a default Zone, and an empty code is shown as «sin
    // código».
    err = expiredLotError("Leche", {"", expiry, 1000}, expiry + 1, base::Zone());
    ASSERT_TRUE(err);
    EXPECT_EQ(
        err->Message,
        "No se puede vender Leche: el lote «sin código» venció el 15/03/2024. Dalo de baja con una merma "
        "antes de vender.");
}

}  // namespace
}  // namespace qv::service

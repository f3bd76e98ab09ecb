/*
 * Cleans and checks the lot code and expiry given for stock, and refuses a sale that would draw
 * from an expired lot. expiredLotError builds the refusal for one draw, and refuseExpiredLots
 * throws the first one it finds.
 */
#include "service/lot_rule.hpp"

#include "base/format.hpp"
#include "base/text.hpp"
#include "domain/inventory.hpp"
#include "domain/names.hpp"

namespace qv::service {

const domain::Error ErrInvalidLotCode =
    domain::BadRequest("invalid-lot-code", "El lote admite hasta 40 caracteres.");
const domain::Error ErrInvalidExpiry = domain::BadRequest("invalid-expiry", "La caducidad no es válida.");

namespace {

constexpr size_t kMaxLotCodeChars = 40;

}  // namespace

LotInput normalizeLot(std::string_view lotCode, std::optional<int64_t> expiresAt) {
    std::string_view code = base::TrimSpace(lotCode);
    domain::CheckText(code, "El lote");
    // The limit counts characters, not bytes, and applies after trimming, so accents and outer
    // spaces do not use it up.
    if (base::CountRunes(code) > kMaxLotCodeChars) throw ErrInvalidLotCode;
    if (expiresAt && *expiresAt <= 0) throw ErrInvalidExpiry;
    return LotInput{std::string(code), expiresAt};
}

std::optional<domain::Error> expiredLotError(std::string_view productName, const store::LotDraw& draw,
                                             int64_t now, const base::Zone& zone) {
    // Must stay ahead of the next line, which reads the expiry without checking that there is one.
    if (!domain::LotExpired(draw.ExpiresAt, now)) return std::nullopt;
    const base::CivilSecond day = base::CivilIn(*draw.ExpiresAt, zone);
    const std::string date = base::Format("%02d/%02d/%04d", day.day(), day.month(), day.year());
    const std::string_view lot = draw.LotCode.empty() ? std::string_view("«sin código»") : draw.LotCode;
    return domain::NewError(
        409, "expired-lot",
        base::Format(
            "No se puede vender %s: el lote %s venció el %s. Dalo de baja con una merma antes de vender.",
            productName, lot, date));
}

void refuseExpiredLots(std::string_view productName, const std::vector<store::LotDraw>& draws, int64_t now,
                       const base::Zone& zone) {
    // Draws are checked in the given order, and an empty list passes.
    for (const store::LotDraw& draw : draws) {
        if (auto refused = expiredLotError(productName, draw, now, zone)) throw *refused;
    }
}

}  // namespace qv::service

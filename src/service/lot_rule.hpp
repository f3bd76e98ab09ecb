#pragma once

// The two rules every lot passes through: the lot code and expiry of stock
// coming in (product creation, incoming adjustments, receiving), and the
// refusal to draw stock from an expired lot while expired lots are blocked
// (sales, kit assembly). Callers apply them only while the modules "lots" and
// "block-expired-lots" are on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/zones.hpp"
#include "domain/errors.hpp"
#include "store/stock_repo.hpp"

namespace qv::service {

extern const domain::Error ErrInvalidLotCode;
extern const domain::Error ErrInvalidExpiry;

// A lot code and expiry as they are stored.
struct LotInput {
    std::string LotCode;               // empty: no lot code
    std::optional<int64_t> ExpiresAt;  // absent: the stock does not expire
};

// The trimmed lot code, of at most 40 code points (ErrInvalidLotCode), and the
// expiry, above 0 when given (ErrInvalidExpiry).
LotInput normalizeLot(std::string_view lotCode, std::optional<int64_t> expiresAt);

// "expired-lot" (409) when the draw comes from a lot that expired before
// `now`; nothing otherwise. The message names the product, the lot and the day
// of its expiry in `zone`, the store's time zone, where the shop sees it.
std::optional<domain::Error> expiredLotError(std::string_view productName, const store::LotDraw& draw,
                                             int64_t now, const base::Zone& zone);

// Throws the expiredLotError of the first of `draws`, the lots one move drew,
// that expired before `now`.
void refuseExpiredLots(std::string_view productName, const std::vector<store::LotDraw>& draws, int64_t now,
                       const base::Zone& zone);

}  // namespace qv::service

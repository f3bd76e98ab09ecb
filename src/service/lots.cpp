/*
 * Answers the three reads of lots by joining stored rows with the clock. Each read first checks
 * the module, then its argument or the row asked for, and last marks as expired what the store
 * returned, since Expired depends on now. Store calls go through storeCall or guarded, which take
 * the message for the user; a missing product or lot becomes a not-found error of its own.
 */
#include "service/lots.hpp"

#include <string>

#include "base/context.hpp"
#include "flags/flags.hpp"
#include "service/errors.hpp"
#include "service/products.hpp"
#include "service/store_calls.hpp"
#include "store/repos.hpp"

namespace qv::service {

const domain::Error ErrLotsDisabled = domain::NotFound("feature-disabled", "Lotes no está disponible.");
const domain::Error ErrInvalidDays =
    domain::BadRequest("invalid-days", "Los días deben estar entre 0 y 3650.");
const domain::Error ErrLotNotFound = domain::NotFound("lot-not-found", "El lote no existe.");

namespace {

constexpr int64_t kDayMillis = 86'400'000;

// Throws ErrLotsDisabled while the module "lots" is off.
void lotsEnabled(const Context& ctx, store::Store& st) {
    if (!loadModules(ctx, st).at(std::string(flags::FlagLots))) throw ErrLotsDisabled;
}

}  // namespace

std::vector<domain::StockLot> LotsModule::ProductLots(std::string_view productId) {
    const Context ctx;
    lotsEnabled(ctx, st_);
    // Fetched for its failure alone: an unknown id must answer ErrProductNotFound before the lots
    // are listed.
    storeCall("No se pudo obtener el producto.", {{store::ErrNotFound, ErrProductNotFound}},
              [&] { st_.Products()->Get(ctx, productId); });
    std::vector<domain::StockLot> lots =
        guarded("No se pudieron obtener los lotes.", [&] { return st_.Stock()->ListLots(ctx, productId); });
    const int64_t now = now_.Now();
    for (domain::StockLot& lot : lots) lot.Expired = domain::LotExpired(lot.ExpiresAt, now);
    return lots;
}

std::vector<domain::ExpiringLot> LotsModule::Expiring(int64_t days) {
    const Context ctx;
    lotsEnabled(ctx, st_);
    // Checked before the multiplication below, which at 3650 days adds 315,360,000,000 ms and so
    // stays far inside int64_t.
    if (days < 0 || days > MaxExpiringDays) throw ErrInvalidDays;
    // One now serves both the horizon and the flags, so a lot is not judged by two instants.
    const int64_t now = now_.Now();
    std::vector<domain::ExpiringLot> lots = guarded("No se pudieron obtener los lotes por caducar.", [&] {
        return st_.Stock()->ListExpiring(ctx, now + days * kDayMillis);
    });
    for (domain::ExpiringLot& lot : lots) lot.Expired = domain::LotExpired(lot.ExpiresAt, now);
    return lots;
}

domain::LotLedger LotsModule::Ledger(std::string_view lotId) {
    const Context ctx;
    lotsEnabled(ctx, st_);
    domain::LotLedger ledger =
        storeCall("No se pudo obtener el kardex del lote.", {{store::ErrNotFound, ErrLotNotFound}},
                  [&] { return st_.Stock()->LotLedger(ctx, lotId); });
    ledger.Lot.Expired = domain::LotExpired(ledger.Lot.ExpiresAt, now_.Now());
    return ledger;
}

}  // namespace qv::service

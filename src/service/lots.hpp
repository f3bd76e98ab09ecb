#pragma once

// The lots of the stock (cost layers with their lot codes and expiries): a
// product's open lots, the lots expiring soon and one lot's history. Every
// read answers only while the module "lots" is on, and flags each lot expired
// when its expiry lies strictly before the clock's now.

#include <cstdint>
#include <string_view>
#include <vector>

#include "domain/errors.hpp"
#include "domain/inventory.hpp"
#include "service/module.hpp"

namespace qv::service {

extern const domain::Error ErrLotsDisabled;
extern const domain::Error ErrInvalidDays;
extern const domain::Error ErrLotNotFound;

// The widest horizon of the expiring lots, in days.
inline constexpr int64_t MaxExpiringDays = 3650;

class LotsModule final {
public:
    explicit LotsModule(const Deps& deps) : now_(*deps.clock), st_(*deps.st) {}

    // The product's lots still holding stock: those that expire first, by
    // expiry, then those that do not.
    std::vector<domain::StockLot> ProductLots(std::string_view productId);
    // Lots holding stock of products on sale that expire within `days` days
    // from now, the expired ones included; by expiry, product name, lot.
    std::vector<domain::ExpiringLot> Expiring(int64_t days);
    // The lot with what entered it and every draw from it, even when empty.
    domain::LotLedger Ledger(std::string_view lotId);

private:
    const base::Clock& now_;
    store::Store& st_;
};

}  // namespace qv::service

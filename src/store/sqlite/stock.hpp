/*
 * Declares the SQLite side of the StockRepo contract. Each method works through the Store the
 * repository was made from, which supplies the tenant and the statement set. A repository taken
 * from a transactional copy therefore reads that transaction's uncommitted moves, and its own
 * moves join it.
 */
#pragma once

// The stock repository over `products`, `stock_movements`, `stock_layers` and
// `stock_draws`. Move is the only place where a product's stock and average
// cost change; the rest reads what it wrote.

#include <cstdint>
#include <string_view>
#include <vector>

#include "store/sqlite/sqlite.hpp"
#include "store/stock_repo.hpp"

namespace qv::store::sqlite {

class stockRepo final : public StockRepo {
public:
    // Keeps a pointer to `s` and does not copy it, so the store must outlive the repository. In a
    // transaction callback the repository must not be kept after the callback returns.
    explicit stockRepo(Store& s) : s_(&s) {}

    int64_t CountProductMovements(const Context& ctx, std::string_view productId) override;
    std::vector<domain::StockMove> List(const Context& ctx, std::string_view productId, int64_t start,
                                        int64_t end) override;
    std::vector<StockMoveEntry> ListAfter(const Context& ctx, std::string_view productId,
                                          std::string_view afterId, int64_t limit) override;
    std::vector<StockMoveEntry> ListCostsAfter(const Context& ctx, const StockMoveCostsQuery& query,
                                               std::string_view cursorId, int64_t limit) override;
    std::vector<domain::ExpiringLot> ListExpiring(const Context& ctx, int64_t until) override;
    std::vector<StockLayerRow> ListLayersPage(const Context& ctx, const StockLayerQuery& query,
                                              std::string_view afterId, int64_t limit) override;
    std::vector<domain::StockLot> ListLots(const Context& ctx, std::string_view productId) override;
    domain::LotLedger LotLedger(const Context& ctx, std::string_view layerId) override;
    domain::StockMove Move(const Context& ctx, const StockMoveRecord& move) override;
    std::vector<MovementDraw> MovementDraws(const Context& ctx, std::string_view moveId) override;
    std::vector<LotDraw> MovementLotDraws(const Context& ctx, std::string_view moveId) override;

private:
    // Not owned and never null, since it is taken from a reference.
    Store* s_;
};

}  // namespace qv::store::sqlite

#pragma once

// The report reads of the main database: the sales of a window by payment
// method, in total and by product, net of their returns; the sales with
// uncosted lines; the valued manual stock moves; and the whole sales for the
// export. Read-only; a sale counts by its own creation time and so do its
// returns, whenever they were made.

#include <cstdint>
#include <vector>

#include "base/context.hpp"
#include "domain/reports.hpp"
#include "domain/sales.hpp"
#include "store/sales_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

class reportRepo final : public ReportRepo {
public:
    // Runs on `s` (its pool, or its transaction) for its tenant; `s` must
    // outlive the repository.
    explicit reportRepo(Store& s) : s_(&s) {}

    std::vector<domain::PaymentTotal> SalesByMethod(const Context& ctx, int64_t start, int64_t end) override;
    std::vector<domain::ProductProfit> SalesByProduct(const Context& ctx, int64_t start,
                                                      int64_t end) override;
    std::vector<domain::Sale> SalesForExport(const Context& ctx, int64_t start, int64_t end) override;
    SalesTotalsResult SalesTotals(const Context& ctx, int64_t start, int64_t end) override;
    int64_t UncostedSales(const Context& ctx, int64_t start, int64_t end) override;
    std::vector<ValuedMove> ValuedMoves(const Context& ctx, int64_t start, int64_t end) override;

private:
    Store* s_;
};

}  // namespace qv::store::sqlite

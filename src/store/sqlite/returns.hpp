#pragma once

// The sale-returns repository over `sale_returns` and `sale_return_items`:
// returns are written once, on the caller's transaction, with their own folio
// sequence, and read per sale, per cash session or as a page by folio.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/sales.hpp"
#include "store/sales_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

class saleReturnRepo final : public SaleReturnRepo {
public:
    explicit saleReturnRepo(Store& s) : s_(&s) {}

    std::string Create(const Context& ctx, const NewSaleReturnRecord& saleReturn) override;
    std::vector<domain::SaleReturn> ListByCashSession(const Context& ctx,
                                                      std::string_view cashSessionId) override;
    std::vector<domain::SaleReturn> ListBySale(const Context& ctx, std::string_view saleId) override;
    std::vector<SaleReturnPageRow> ListPage(const Context& ctx, int64_t start, int64_t end,
                                            int64_t afterFolio, int64_t limit) override;
    int64_t NextFolio(const Context& ctx) override;

private:
    Store* s_;
};

}  // namespace qv::store::sqlite

#pragma once

// The sales repository over `sales`, `sale_items`, `sale_item_components` and
// `sale_payments`. A sale is written whole on the caller's transaction and read
// back whole: lines with their kit components and returned sums, payment lines
// in method order, and the method a sale shows. Beside them, the users'
// idempotency keys of sales (`sale_idempotency_keys`).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/sales.hpp"
#include "store/sales_repos.hpp"
#include "store/sqlite/db/sales.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

class saleRepo final : public SaleRepo {
public:
    explicit saleRepo(Store& s) : s_(&s) {}

    std::string Create(const Context& ctx, const NewSaleRecord& sale) override;
    domain::Sale Get(const Context& ctx, std::string_view id) override;
    domain::Sale GetByFolio(const Context& ctx, int64_t folio) override;
    std::vector<domain::Sale> ListByRange(const Context& ctx, int64_t start, int64_t end) override;
    std::vector<domain::Sale> ListBySession(const Context& ctx, std::string_view cashSessionId) override;
    std::vector<domain::Sale> ListByUser(const Context& ctx, std::string_view userId) override;
    std::map<std::string, std::vector<SaleMovementDraws>> ListMovementDraws(
        const Context& ctx, const std::vector<std::string>& saleIds, int64_t from, int64_t to) override;
    std::vector<domain::Sale> ListPage(const Context& ctx, int64_t start, int64_t end, int64_t afterFolio,
                                       int64_t limit) override;
    void MarkPrinted(const Context& ctx, std::string_view id, int64_t at) override;
    int64_t NextFolio(const Context& ctx) override;
    void SetCustomer(const Context& ctx, std::string_view id, std::string_view customerId) override;
    void Void(const Context& ctx, std::string_view id, std::string_view voidedBy, int64_t at) override;
    std::optional<SaleKeyRecord> FindKey(const Context& ctx, std::string_view userId,
                                         std::string_view key) override;
    void AddKey(const Context& ctx, const SaleKeyRecord& key) override;
    int64_t PurgeKeysBefore(const Context& ctx, int64_t at) override;

private:
    Store* s_;
};

// The summary method stored with a sale: the largest payment line not paid
// from the balance in favour ("wallet", which the sales table refuses); equal
// amounts go to cash, card, transfer, then the rest, and then to the earlier
// line. "cash" when there is no such line.
std::string summaryPaymentMethod(const std::vector<NewSalePaymentRecord>& payments);

// The stored payment lines of the sales, by sale id, in method order. A sale
// stored without any has no entry.
std::unordered_map<std::string, std::vector<domain::SalePayment>> salePayments(
    const Context& ctx, const Store& s, const std::vector<std::string>& saleIds);

// A read of whole sales: runs its statement with the sink it is given.
using SaleRowsRead = std::function<void(const RowSink<db::GetSaleRow>&)>;

// The rows of a read of whole sales (one per sale line, a sale's rows
// adjacent), which `read` hands to the sink it is given, as sales in the
// rows' order, complete: payment lines (one made up from the sale's own
// columns when it has none), the shown method, kit components and returned
// sums. Each row becomes part of a sale as it comes, so a long list is never
// held as rows too.
std::vector<domain::Sale> readSales(const Context& ctx, const Store& s, const SaleRowsRead& read);

}  // namespace qv::store::sqlite

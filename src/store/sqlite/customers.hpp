#pragma once

// The customers repository over `customers` and `customer_ledger`. A
// customer's balance is a cache of the sum of its ledger: AddEntry is the one
// way it changes, together with exactly one new entry, in one transaction.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "domain/customer_accounts.hpp"
#include "store/sales_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

class customerRepo final : public CustomerRepo {
public:
    // Runs on `s` (its pool, or its transaction) for its tenant; `clock`
    // stamps new customers. Both must outlive the repository.
    explicit customerRepo(Store& s, const base::Clock& clock = base::RealClock()) : s_(&s), clock_(clock) {}

    LedgerEntryResult AddEntry(const Context& ctx, const LedgerRecord& entry) override;
    int64_t BalanceBefore(const Context& ctx, std::string_view customerId, int64_t at) override;
    std::string Create(const Context& ctx, const CustomerRecord& customer) override;
    std::map<std::string, std::vector<domain::LedgerEntry>> DebtorEntries(const Context& ctx) override;
    domain::Customer Get(const Context& ctx, std::string_view id) override;
    domain::LedgerEntry GetEntry(const Context& ctx, std::string_view entryId) override;
    std::vector<domain::LedgerEntry> Ledger(const Context& ctx, std::string_view customerId, int64_t start,
                                            int64_t end) override;
    int64_t LedgerSum(const Context& ctx, std::string_view customerId) override;
    std::vector<domain::Customer> List(const Context& ctx, const CustomerFilter& filter) override;
    std::vector<LedgerPageRow> ListLedgerPage(const Context& ctx, std::string_view customerId,
                                              std::string_view afterId, int64_t limit) override;
    int64_t ReceivablesTotal(const Context& ctx) override;
    void SetArchived(const Context& ctx, std::string_view id, std::optional<int64_t> at) override;
    void Update(const Context& ctx, std::string_view id, const CustomerRecord& customer) override;

private:
    Store* s_;
    const base::Clock& clock_;
};

}  // namespace qv::store::sqlite

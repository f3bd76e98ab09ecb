// Customers and the customer ledger as extensions read them.

#include <algorithm>
#include <utility>

#include "service/customers.hpp"
#include "service/errors.hpp"

namespace qv::service {

namespace {

// Filled by position, so the order must follow the members of ActionCustomer. The archive time is
// reduced to a yes or no, and the balance and credit limit are not passed on.
domain::ActionCustomer actionCustomer(const domain::Customer& c) {
    return {c.Id, c.Name, c.Phone, c.Note, c.CreatedAt, c.ArchivedAt.has_value()};
}

}  // namespace

domain::ActionCustomersPage CustomersModule::ActionList(const Context& ctx,
                                                        const domain::ActionCustomerFilter& f) {
    std::vector<domain::Customer> all = guarded("No se pudo obtener los clientes.", [&] {
        return st_.Customers()->List(ctx, {"", f.IncludeArchived});
    });
    // Paging goes by id, so the rows must be in id order before After is applied; otherwise pages
    // could skip or repeat customers.
    std::sort(all.begin(), all.end(),
              [](const domain::Customer& a, const domain::Customer& b) { return a.Id < b.Id; });
    const int64_t limit = domain::ActionPageLimit(f.Limit);
    std::vector<domain::ActionCustomer> rows;
    for (const domain::Customer& c : all) {
        // After is the last id already delivered and is itself left out; an empty one lets every
        // id through.
        if (c.Id <= f.After) continue;
        if (!f.CustomerId.empty() && c.Id != f.CustomerId) continue;
        rows.push_back(actionCustomer(c));
        // Stops one row past the limit: with a limit of 50, up to 51 rows reach MakeActionPage,
        // which can tell from the extra one that more follow.
        if (static_cast<int64_t>(rows.size()) > limit) break;
    }
    return domain::MakeActionPage(std::move(rows), limit,
                                  [](const domain::ActionCustomer& c) { return c.CustomerId; });
}

domain::ActionCustomer CustomersModule::ActionGet(const Context& ctx, std::string_view id) {
    return actionCustomer(getCustomer(ctx, st_, id));
}

// Checks the filter before touching the store. The store does the filtering and paging here, asked
// for limit + 1 rows for the same reason as in ActionList.
domain::ActionCustomerLedgerPage CustomersModule::ActionLedgerList(
    const Context& ctx, const domain::ActionCustomerLedgerFilter& f) {
    domain::CheckActionUUID("customerId", f.CustomerId);
    domain::CheckActionUUID("after", f.After);
    if (f.Limit < 0) throw domain::ErrActionNegativeLimit;
    const int64_t limit = domain::ActionPageLimit(f.Limit);
    std::vector<store::LedgerPageRow> rows =
        guarded("No se pudieron obtener los renglones del libro de clientes.",
                [&] { return st_.Customers()->ListLedgerPage(ctx, f.CustomerId, f.After, limit + 1); });
    std::vector<domain::ActionCustomerLedgerEntry> out;
    out.reserve(rows.size());
    // Not const, so that the strings can be moved out of rows that are dropped afterwards. The
    // order must follow the members of ActionCustomerLedgerEntry.
    for (store::LedgerPageRow& r : rows) {
        out.push_back({std::move(r.Id), std::move(r.CustomerId), std::move(r.Kind), r.AmountCents,
                       std::move(r.SaleId), std::move(r.CashSessionId), std::move(r.PaymentMethod),
                       std::move(r.Note), std::move(r.UserId), std::move(r.User), r.CreatedAt});
    }
    return domain::MakeActionPage(std::move(out), limit,
                                  [](const domain::ActionCustomerLedgerEntry& e) { return e.EntryId; });
}

}  // namespace qv::service

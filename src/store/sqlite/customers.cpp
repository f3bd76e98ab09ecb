/*
 * Stores a tenant's customers together with their credit ledger and turns query rows into domain
 * objects. Database calls pass through withMapErr, so callers meet the store's errors and not the
 * driver's. Reads run straight on the store, while creating a customer or adding an entry runs in
 * a transaction. Adding an entry is where the stored balance and the ledger change together; the
 * sum methods work from the ledger itself.
 */
#include "store/sqlite/customers.hpp"

#include <utility>

#include "store/sqlite/errors.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace {

// Moves the strings out, so the row is spent afterwards. List passes its own row type, which must
// therefore keep binding to this reference.
domain::Customer customerOf(db::GetCustomerRow& row) {
    db::Customer& c = row.Customer;
    domain::Customer out;
    out.Id = std::move(c.ID);
    out.Name = std::move(c.Name);
    out.Phone = std::move(c.Phone);
    out.Note = std::move(c.Note);
    out.CreditLimitCents = c.CreditLimitCents;
    out.BalanceCents = c.BalanceCents;
    // Worked out on each read from the limit and the balance, so there is no third figure to keep
    // in step.
    out.AvailableCents = domain::AvailableCreditCents(c.CreditLimitCents, c.BalanceCents);
    out.CreatedAt = c.CreatedAt;
    out.ArchivedAt = c.ArchivedAt;
    // A payment stamped at the epoch cannot be told from none.
    if (row.LastPaymentAt > 0) out.LastPaymentAt = row.LastPaymentAt;
    return out;
}

// Moves from the row as customerOf does. Sale, cash session and payment method are optional in the
// table and come out as empty strings, the reverse of nullIfEmpty in AddEntry.
domain::LedgerEntry entryOf(db::GetLedgerEntryRow& row) {
    db::CustomerLedger& e = row.CustomerLedger;
    domain::LedgerEntry out;
    out.Id = std::move(e.ID);
    out.CustomerId = std::move(e.CustomerID);
    out.Kind = std::move(e.Kind);
    out.AmountCents = e.AmountCents;
    out.SaleId = orEmpty(e.SaleID);
    out.SaleFolio = row.SaleFolio;
    out.CashSessionId = orEmpty(e.CashSessionID);
    out.PaymentMethod = orEmpty(e.PaymentMethod);
    out.Note = std::move(e.Note);
    out.UserId = std::move(e.UserID);
    out.User = std::move(row.UserName);
    out.CreatedAt = e.CreatedAt;
    return out;
}

}  // namespace

std::string customerRepo::Create(const Context& ctx, const CustomerRecord& c) {
    // Wraps the whole transaction and not just the insert, so an error on commit is mapped too.
    return withMapErr([&] {
        return singleWriteTx(ctx, *s_, [&](Store& tx) {
            std::string id = newID();
            // Goes through `tx`; using s_ here would run the insert outside the transaction. No
            // balance is passed for a new customer.
            tx.q().CreateCustomer(
                ctx, {id, tx.tenant(), c.Name, c.Phone, c.Note, c.CreditLimitCents, now(clock_)});
            return id;
        });
    });
}

domain::Customer customerRepo::Get(const Context& ctx, std::string_view id) {
    db::GetCustomerRow row = withMapErr([&] {
        return s_->q().GetCustomer(ctx, {s_->tenant(), std::string(id)});
    });
    return customerOf(row);
}

std::vector<domain::Customer> customerRepo::List(const Context& ctx, const CustomerFilter& filter) {
    std::vector<db::ListCustomersRow> rows = withMapErr([&] {
        return s_->q().ListCustomers(ctx, {s_->tenant(), filter.Query, filter.IncludeArchived ? 1 : 0});
    });
    std::vector<domain::Customer> out;
    out.reserve(rows.size());
    for (db::ListCustomersRow& row : rows) out.push_back(customerOf(row));
    return out;
}

void customerRepo::Update(const Context& ctx, std::string_view id, const CustomerRecord& c) {
    // An UPDATE that matches no row is no error in SQL, so the result goes to requireRow to report
    // an unknown id.
    requireRow(withMapErr([&] {
        // Values are bound by position: the new column values first, then the tenant and id that
        // pick the row. Balance is absent, as it moves with ledger entries.
        return s_->q().UpdateCustomer(
            ctx, {c.Name, c.Phone, c.Note, c.CreditLimitCents, s_->tenant(), std::string(id)});
    }));
}

// An empty `at` clears the stamp and so brings the customer back.
void customerRepo::SetArchived(const Context& ctx, std::string_view id, std::optional<int64_t> at) {
    requireRow(withMapErr([&] {
        return s_->q().SetCustomerArchived(ctx, {at, s_->tenant(), std::string(id)});
    }));
}

LedgerEntryResult customerRepo::AddEntry(const Context& ctx, const LedgerRecord& e) {
    // Both statements in one transaction (the caller's when there is one):
    // the balance never moves without its entry, and the balance read back is
    // the one right after this entry even with other writers about.
    return withMapErr([&] {
        return writeTx(ctx, *s_, [&](Store& tx) {
            LedgerEntryResult out;
            out.Id = newID();
            // No row for a customer that does not exist: ErrNotFound, and nothing written.
            out.BalanceAfterCents =
                tx.q().AddCustomerBalance(ctx, {e.AmountCents, tx.tenant(), e.CustomerId});
            // Uses the same AmountCents as the balance change, so the two stay equal in sum. Empty
            // ids become NULL, since an empty string would be stored as if it were a reference.
            tx.q().CreateLedgerEntry(ctx, {out.Id, tx.tenant(), e.CustomerId, e.Kind, e.AmountCents,
                                           nullIfEmpty(e.SaleId), nullIfEmpty(e.CashSessionId),
                                           nullIfEmpty(e.PaymentMethod), e.Note, e.UserId, e.CreatedAt});
            return out;
        });
    });
}

domain::LedgerEntry customerRepo::GetEntry(const Context& ctx, std::string_view entryId) {
    db::GetLedgerEntryRow row = withMapErr([&] {
        return s_->q().GetLedgerEntry(ctx, {s_->tenant(), std::string(entryId)});
    });
    return entryOf(row);
}

std::vector<domain::LedgerEntry> customerRepo::Ledger(const Context& ctx, std::string_view customerId,
                                                      int64_t start, int64_t end) {
    std::vector<db::ListLedgerRow> rows = withMapErr([&] {
        return s_->q().ListLedger(ctx, {s_->tenant(), std::string(customerId), start, end});
    });
    std::vector<domain::LedgerEntry> out;
    out.reserve(rows.size());
    for (db::ListLedgerRow& row : rows) out.push_back(entryOf(row));
    return out;
}

std::vector<LedgerPageRow> customerRepo::ListLedgerPage(const Context& ctx, std::string_view customerId,
                                                        std::string_view afterId, int64_t limit) {
    // SQLite reads a negative limit as none.
    if (limit <= 0) return {};
    std::vector<db::ListLedgerPageRow> rows = withMapErr([&] {
        // The after id is bound before the customer id. Both are strings, so swapping them would
        // compile and return the wrong rows.
        return s_->q().ListLedgerPage(ctx,
                                      {s_->tenant(), std::string(afterId), std::string(customerId), limit});
    });
    std::vector<LedgerPageRow> out;
    out.reserve(rows.size());
    for (db::ListLedgerPageRow& row : rows) {
        db::CustomerLedger& e = row.CustomerLedger;
        // Filled by position, so the order must follow LedgerPageRow. Unlike entryOf, it passes
        // the optional columns on without orEmpty, which keeps NULL distinct from empty text.
        out.push_back({std::move(e.ID), std::move(e.CustomerID), std::move(e.Kind), e.AmountCents,
                       std::move(e.SaleID), std::move(e.CashSessionID), std::move(e.PaymentMethod),
                       std::move(e.Note), std::move(e.UserID), std::move(row.UserName), e.CreatedAt});
    }
    return out;
}

int64_t customerRepo::BalanceBefore(const Context& ctx, std::string_view customerId, int64_t at) {
    return withMapErr([&] {
        return s_->q().SumLedgerBefore(ctx, {s_->tenant(), std::string(customerId), at});
    });
}

int64_t customerRepo::LedgerSum(const Context& ctx, std::string_view customerId) {
    return withMapErr([&] { return s_->q().SumLedger(ctx, {s_->tenant(), std::string(customerId)}); });
}

// Groups the rows by customer and fills in just the customer, kind, amount, sale and time; the
// other members, Id included, keep their defaults.
std::map<std::string, std::vector<domain::LedgerEntry>> customerRepo::DebtorEntries(const Context& ctx) {
    std::vector<db::ListLedgerOfDebtorsRow> rows =
        withMapErr([&] { return s_->q().ListLedgerOfDebtors(ctx, s_->tenant()); });
    std::map<std::string, std::vector<domain::LedgerEntry>> out;
    for (db::ListLedgerOfDebtorsRow& row : rows) {
        domain::LedgerEntry e;
        // Copied, not moved, because the same string is the map key at the end of the loop.
        e.CustomerId = row.CustomerID;
        e.Kind = std::move(row.Kind);
        e.AmountCents = row.AmountCents;
        e.SaleId = orEmpty(row.SaleID);
        e.CreatedAt = row.CreatedAt;
        // operator[] creates the list at a customer's first row, and appending keeps the query's
        // order within it.
        out[row.CustomerID].push_back(std::move(e));
    }
    return out;
}

int64_t customerRepo::ReceivablesTotal(const Context& ctx) {
    return withMapErr([&] { return s_->q().SumPositiveBalances(ctx, s_->tenant()); });
}

}  // namespace qv::store::sqlite

/*
 * Runs the SQL behind customer accounts and their ledger, with every statement that reads or
 * changes existing rows limited to one tenant. A method binds its parameters, in placeholder
 * order, to one of the constants and passes it to a query helper. Rows become structs through
 * scanners that read columns by position, so a SELECT list, its scanner and the row struct have to
 * change together. The cached balance and the ledger are written by separate statements and
 * nothing here joins them, so keeping the two in step is up to the caller.
 */
#include "store/sqlite/db/customers.hpp"

#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// Every column of `customers`, in table order, and the time of the
// customer's latest payment (0 without one).
#define QV_DB_CUSTOMER_WITH_LAST_PAYMENT                                                                    \
    "SELECT customers.id, customers.tenant_id, customers.name, customers.phone, customers.note,\n"          \
    "    customers.credit_limit_cents, customers.balance_cents, customers.created_at,\n"                    \
    "    customers.archived_at,\n"                                                                          \
    "    CAST(COALESCE((SELECT MAX(l.created_at) FROM customer_ledger l WHERE l.customer_id = customers.id" \
    " AND l.kind = 'payment'), 0) AS INTEGER) AS last_payment_at\n"                                         \
    "FROM customers\n"

// Every column of `customer_ledger`, in table order.
#define QV_DB_LEDGER_COLUMNS                                                                              \
    "customer_ledger.id, customer_ledger.tenant_id, customer_ledger.customer_id, customer_ledger.kind,\n" \
    "    customer_ledger.amount_cents, customer_ledger.sale_id, customer_ledger.cash_session_id,\n"       \
    "    customer_ledger.payment_method, customer_ledger.note, customer_ledger.user_id,\n"                \
    "    customer_ledger.created_at"

// An entry with the recording user's name and its sale's folio.
#define QV_DB_LEDGER_WITH_USER_AND_FOLIO                                                                 \
    "SELECT " QV_DB_LEDGER_COLUMNS                                                                       \
    ",\n    users.user_name, sales.folio AS sale_folio\n"                                                \
    "FROM customer_ledger\n"                                                                             \
    "JOIN users ON users.id = customer_ledger.user_id AND users.tenant_id = customer_ledger.tenant_id\n" \
    "LEFT JOIN sales ON sales.id = customer_ledger.sale_id\n"                                            \
    "    AND sales.tenant_id = customer_ledger.tenant_id\n"

// The addition happens inside the UPDATE, so a balance the caller read earlier can't overwrite a
// newer one. RETURNING gives the value after the change: 1000 with a delta of -400 yields 600.
constexpr std::string_view kAddCustomerBalance = R"(UPDATE customers SET balance_cents = balance_cents + ?1
WHERE tenant_id = ?2 AND id = ?3
RETURNING balance_cents)";

// The balance and archiving time are not listed, so a new row takes the table's defaults for them.
// The plain placeholders bind by position and must follow the argument order in CreateCustomer.
constexpr std::string_view kCreateCustomer = R"(INSERT INTO customers (
    id, tenant_id, name, phone, note, credit_limit_cents, created_at
) VALUES (?, ?, ?, ?, ?, ?, ?))";

// Leaves customers.balance_cents alone. The statement doesn't test the kind, sign or references
// itself; a combination the table refuses surfaces as a failed insert.
constexpr std::string_view kCreateLedgerEntry = R"(INSERT INTO customer_ledger (
    id, tenant_id, customer_id, kind, amount_cents, sale_id, cash_session_id, payment_method, note, user_id,
    created_at
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// The macro ends in a newline, which keeps the appended WHERE apart from the table name. An id
// that belongs to another tenant matches nothing.
constexpr std::string_view kGetCustomer =
    QV_DB_CUSTOMER_WITH_LAST_PAYMENT R"(WHERE customers.tenant_id = ?1 AND customers.id = ?2)";

// The LEFT JOIN keeps entries without a sale, while the inner join on users would drop an entry
// whose user is not in the same tenant.
constexpr std::string_view kGetLedgerEntry =
    QV_DB_LEDGER_WITH_USER_AND_FOLIO R"(WHERE customer_ledger.tenant_id = ?1 AND customer_ledger.id = ?2)";

// LIKE ignores the case of ASCII letters only.
constexpr std::string_view kListCustomers = QV_DB_CUSTOMER_WITH_LAST_PAYMENT R"(WHERE customers.tenant_id = ?1
  AND (CAST(?2 AS TEXT) = ''
       OR customers.name LIKE '%' || ?2 || '%'
       OR customers.phone LIKE '%' || ?2 || '%')
  AND (CAST(?3 AS INTEGER) = 1 OR customers.archived_at IS NULL)
ORDER BY customers.name COLLATE NOCASE, customers.id)";

// The half-open window lets adjacent periods meet without sharing or losing an entry. The id
// breaks ties between entries of the same time, so the order is stable.
constexpr std::string_view kListLedger = QV_DB_LEDGER_WITH_USER_AND_FOLIO
    R"(WHERE customer_ledger.tenant_id = ?1 AND customer_ledger.customer_id = ?2
  AND customer_ledger.created_at >= ?3 AND customer_ledger.created_at < ?4
ORDER BY customer_ledger.created_at, customer_ledger.id)";

// A customer in favour (a negative balance) counts as well as one who owes.
constexpr std::string_view kListLedgerOfDebtors = R"(SELECT customer_ledger.customer_id, customer_ledger.kind,
    customer_ledger.amount_cents, customer_ledger.sale_id, customer_ledger.created_at
FROM customer_ledger
JOIN customers ON customers.id = customer_ledger.customer_id
    AND customers.tenant_id = customer_ledger.tenant_id
WHERE customer_ledger.tenant_id = ?1 AND customers.balance_cents <> 0
ORDER BY customer_ledger.customer_id, customer_ledger.created_at, customer_ledger.id)";

// Pages by key rather than by offset: the caller passes the last id it received and gets the ids
// above it. The sort must stay on id, because ordering by time would make the cursor skip or
// repeat entries.
constexpr std::string_view kListLedgerPage = "SELECT " QV_DB_LEDGER_COLUMNS R"(,
    users.user_name
FROM customer_ledger
JOIN users ON users.id = customer_ledger.user_id AND users.tenant_id = customer_ledger.tenant_id
WHERE customer_ledger.tenant_id = ?1 AND customer_ledger.id > ?2
  AND (CAST(?3 AS TEXT) = '' OR customer_ledger.customer_id = ?3)
ORDER BY customer_ledger.id
LIMIT ?4)";

// One statement both archives and restores, since a null ?1 clears the time. Archiving again
// replaces the earlier time.
constexpr std::string_view kSetCustomerArchived =
    R"(UPDATE customers SET archived_at = ?1 WHERE tenant_id = ?2 AND id = ?3)";

// SUM over no rows is NULL, which COALESCE turns into 0. The aggregate still yields one row, so an
// unknown customer gives 0 and not a missing-row error.
constexpr std::string_view kSumLedger = R"(SELECT CAST(COALESCE(SUM(amount_cents), 0) AS INTEGER)
FROM customer_ledger
WHERE tenant_id = ?1 AND customer_id = ?2)";

// The strict bound complements the included start of kListLedger: given the same time, this is the
// balance brought forward into that window.
constexpr std::string_view kSumLedgerBefore = R"(SELECT CAST(COALESCE(SUM(amount_cents), 0) AS INTEGER)
FROM customer_ledger
WHERE tenant_id = ?1 AND customer_id = ?2 AND created_at < ?3)";

// The filter drops negative balances before summing, so balances of -300 and 500 give 500 and not
// 200.
constexpr std::string_view kSumPositiveBalances = R"(SELECT CAST(COALESCE(SUM(balance_cents), 0) AS INTEGER)
FROM customers
WHERE tenant_id = ?1 AND balance_cents > 0)";

// The balance, creation and archiving times are not editable here.
constexpr std::string_view kUpdateCustomer = R"(UPDATE customers SET
    name = ?1, phone = ?2, note = ?3, credit_limit_cents = ?4
WHERE tenant_id = ?5 AND id = ?6)";

#undef QV_DB_CUSTOMER_WITH_LAST_PAYMENT
#undef QV_DB_LEDGER_WITH_USER_AND_FOLIO
#undef QV_DB_LEDGER_COLUMNS

// Serves both GetCustomer and ListCustomers, whose row types are the same. The targets follow the
// column order of the customer macro, with the computed payment time last.
GetCustomerRow scanCustomerRow(const Row& row) {
    GetCustomerRow r;
    Customer& c = r.Customer;
    row.Scan(c.ID, c.TenantID, c.Name, c.Phone, c.Note, c.CreditLimitCents, c.BalanceCents, c.CreatedAt,
             c.ArchivedAt, r.LastPaymentAt);
    return r;
}

// Reads the eleven ledger columns from col on and returns the position after them, so a caller can
// go on with the columns its own query adds. Starting at 0, the next one is 11.
int scanLedger(const Row& row, int col, CustomerLedger& e) {
    return row.ScanAt(col, e.ID, e.TenantID, e.CustomerID, e.Kind, e.AmountCents, e.SaleID, e.CashSessionID,
                      e.PaymentMethod, e.Note, e.UserID, e.CreatedAt);
}

GetLedgerEntryRow scanLedgerWithUserAndFolio(const Row& row) {
    GetLedgerEntryRow r;
    // The inner scan runs first, because its result is the position where the user name and folio
    // are read.
    row.ScanAt(scanLedger(row, 0, r.CustomerLedger), r.UserName, r.SaleFolio);
    return r;
}

}  // namespace

// Fails with ErrNotFound when the tenant and id match no customer. Called before
// CreateLedgerEntry, it therefore stops a posting before the entry is written.
int64_t CustomersQueries::AddCustomerBalance(const Context& ctx, const AddCustomerBalanceParams& arg) const {
    return queryOne<int64_t>(*db_, ctx, kAddCustomerBalance, {arg.DeltaCents, arg.TenantID, arg.ID},
                             scanOne<int64_t>);
}

void CustomersQueries::CreateCustomer(const Context& ctx, const CreateCustomerParams& arg) const {
    exec(*db_, ctx, kCreateCustomer,
         {arg.ID, arg.TenantID, arg.Name, arg.Phone, arg.Note, arg.CreditLimitCents, arg.CreatedAt});
}

// If this fails after AddCustomerBalance, the balance has already moved, and only rolling back the
// surrounding transaction undoes that.
void CustomersQueries::CreateLedgerEntry(const Context& ctx, const CreateLedgerEntryParams& arg) const {
    exec(*db_, ctx, kCreateLedgerEntry,
         {arg.ID, arg.TenantID, arg.CustomerID, arg.Kind, arg.AmountCents, arg.SaleID, arg.CashSessionID,
          arg.PaymentMethod, arg.Note, arg.UserID, arg.CreatedAt});
}

// A customer of another tenant fails with ErrNotFound, just like one that doesn't exist.
GetCustomerRow CustomersQueries::GetCustomer(const Context& ctx, const GetCustomerParams& arg) const {
    return queryOne<GetCustomerRow>(*db_, ctx, kGetCustomer, {arg.TenantID, arg.ID}, scanCustomerRow);
}

GetLedgerEntryRow CustomersQueries::GetLedgerEntry(const Context& ctx,
                                                   const GetLedgerEntryParams& arg) const {
    return queryOne<GetLedgerEntryRow>(*db_, ctx, kGetLedgerEntry, {arg.TenantID, arg.ID},
                                       scanLedgerWithUserAndFolio);
}

std::vector<ListCustomersRow> CustomersQueries::ListCustomers(const Context& ctx,
                                                              const ListCustomersParams& arg) const {
    // The search text is bound once, though ?2 appears three times in the statement.
    return queryMany<ListCustomersRow>(*db_, ctx, kListCustomers,
                                       {arg.TenantID, arg.Query, arg.IncludeArchived}, scanCustomerRow);
}

std::vector<ListLedgerRow> CustomersQueries::ListLedger(const Context& ctx,
                                                        const ListLedgerParams& arg) const {
    return queryMany<ListLedgerRow>(*db_, ctx, kListLedger,
                                    {arg.TenantID, arg.CustomerID, arg.StartAt, arg.EndAt},
                                    scanLedgerWithUserAndFolio);
}

std::vector<ListLedgerOfDebtorsRow> CustomersQueries::ListLedgerOfDebtors(const Context& ctx,
                                                                          std::string_view tenantID) const {
    // The filter looks at the customer's cached balance, not at single entries, so a settled
    // customer disappears with the whole history. Each customer's rows are contiguous, so a reader
    // can process them in one pass.
    return queryMany<ListLedgerOfDebtorsRow>(*db_, ctx, kListLedgerOfDebtors, {tenantID}, [](const Row& row) {
        ListLedgerOfDebtorsRow r;
        row.Scan(r.CustomerID, r.Kind, r.AmountCents, r.SaleID, r.CreatedAt);
        return r;
    });
}

std::vector<ListLedgerPageRow> CustomersQueries::ListLedgerPage(const Context& ctx,
                                                                const ListLedgerPageParams& arg) const {
    // Arguments follow ?1 to ?4, and the customer filter reuses ?3. This query doesn't join sales,
    // so its scanner stops after the user name.
    return queryMany<ListLedgerPageRow>(*db_, ctx, kListLedgerPage,
                                        {arg.TenantID, arg.AfterID, arg.CustomerID, arg.RowLimit},
                                        [](const Row& row) {
                                            ListLedgerPageRow r;
                                            row.ScanAt(scanLedger(row, 0, r.CustomerLedger), r.UserName);
                                            return r;
                                        });
}

// Returns the number of rows changed: 0 when the tenant and id match nothing, with no ErrNotFound.
int64_t CustomersQueries::SetCustomerArchived(const Context& ctx,
                                              const SetCustomerArchivedParams& arg) const {
    return execRows(*db_, ctx, kSetCustomerArchived, {arg.ArchivedAt, arg.TenantID, arg.ID});
}

// Computed from the entries without looking at balance_cents, so it can be compared with the
// cached balance.
int64_t CustomersQueries::SumLedger(const Context& ctx, const SumLedgerParams& arg) const {
    return queryOne<int64_t>(*db_, ctx, kSumLedger, {arg.TenantID, arg.CustomerID}, scanOne<int64_t>);
}

int64_t CustomersQueries::SumLedgerBefore(const Context& ctx, const SumLedgerBeforeParams& arg) const {
    return queryOne<int64_t>(*db_, ctx, kSumLedgerBefore, {arg.TenantID, arg.CustomerID, arg.CreatedAt},
                             scanOne<int64_t>);
}

int64_t CustomersQueries::SumPositiveBalances(const Context& ctx, std::string_view tenantID) const {
    return queryOne<int64_t>(*db_, ctx, kSumPositiveBalances, {tenantID}, scanOne<int64_t>);
}

// Overwrites all four editable fields, so the caller must also send the values it wants to keep;
// an absent credit limit removes the limit. Returns 0 when no customer matches.
int64_t CustomersQueries::UpdateCustomer(const Context& ctx, const UpdateCustomerParams& arg) const {
    return execRows(*db_, ctx, kUpdateCustomer,
                    {arg.Name, arg.Phone, arg.Note, arg.CreditLimitCents, arg.TenantID, arg.ID});
}

}  // namespace qv::store::sqlite::db

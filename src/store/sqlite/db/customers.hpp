#pragma once

// Statements over the customers' accounts: the customers with their cached
// balance, and the signed ledger whose amounts add up to it (a positive
// amount is owed to the shop, a negative one is money in the customer's
// favour). The balance moves only together with a new entry, in one
// transaction: AddCustomerBalance, then CreateLedgerEntry.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A row of `customers`.
struct Customer {
    std::string ID;
    std::string TenantID;
    std::string Name;
    std::string Phone;
    std::string Note;
    // Absent: no limit; 0: no credit at all.
    NullInt64 CreditLimitCents;
    int64_t BalanceCents = 0;
    int64_t CreatedAt = 0;
    NullInt64 ArchivedAt;
    bool operator==(const Customer&) const = default;
};

// A row of `customer_ledger`.
struct CustomerLedger {
    std::string ID;
    std::string TenantID;
    std::string CustomerID;
    std::string Kind;
    int64_t AmountCents = 0;
    NullString SaleID;
    NullString CashSessionID;
    NullString PaymentMethod;
    std::string Note;
    std::string UserID;
    int64_t CreatedAt = 0;
    bool operator==(const CustomerLedger&) const = default;
};

struct AddCustomerBalanceParams {
    int64_t DeltaCents = 0;
    std::string TenantID;
    std::string ID;
};

struct CreateCustomerParams {
    std::string ID;
    std::string TenantID;
    std::string Name;
    std::string Phone;
    std::string Note;
    NullInt64 CreditLimitCents;
    int64_t CreatedAt = 0;
};

struct CreateLedgerEntryParams {
    std::string ID;
    std::string TenantID;
    std::string CustomerID;
    std::string Kind;
    int64_t AmountCents = 0;
    NullString SaleID;
    NullString CashSessionID;
    NullString PaymentMethod;
    std::string Note;
    std::string UserID;
    int64_t CreatedAt = 0;
};

struct GetCustomerParams {
    std::string TenantID;
    std::string ID;
};

// A customer with the time of its latest payment (0 without one).
struct GetCustomerRow {
    db::Customer Customer;
    int64_t LastPaymentAt = 0;
    bool operator==(const GetCustomerRow&) const = default;
};
using ListCustomersRow = GetCustomerRow;

struct GetLedgerEntryParams {
    std::string TenantID;
    std::string ID;
};

// An entry with the recording user's name and its sale's folio (absent
// without a sale).
struct GetLedgerEntryRow {
    db::CustomerLedger CustomerLedger;
    std::string UserName;
    NullInt64 SaleFolio;
    bool operator==(const GetLedgerEntryRow&) const = default;
};
using ListLedgerRow = GetLedgerEntryRow;

// The empty Query lists every customer, any other the ones whose name or
// phone contains it (ASCII letters without regard to case); archived ones
// only when IncludeArchived is 1.
struct ListCustomersParams {
    std::string TenantID;
    std::string Query;
    int64_t IncludeArchived = 0;
};

// A window from StartAt (included) to EndAt (excluded) on `created_at`.
struct ListLedgerParams {
    std::string TenantID;
    std::string CustomerID;
    int64_t StartAt = 0;
    int64_t EndAt = 0;
};

struct ListLedgerOfDebtorsRow {
    std::string CustomerID;
    std::string Kind;
    int64_t AmountCents = 0;
    NullString SaleID;
    int64_t CreatedAt = 0;
    bool operator==(const ListLedgerOfDebtorsRow&) const = default;
};

// At most RowLimit entries after AfterID ('' for the first page), of one
// customer or, with the empty CustomerID, of all.
struct ListLedgerPageParams {
    std::string TenantID;
    std::string AfterID;
    std::string CustomerID;
    int64_t RowLimit = 0;
};

struct ListLedgerPageRow {
    db::CustomerLedger CustomerLedger;
    std::string UserName;
    bool operator==(const ListLedgerPageRow&) const = default;
};

struct SetCustomerArchivedParams {
    // Absent restores the customer.
    NullInt64 ArchivedAt;
    std::string TenantID;
    std::string ID;
};

struct SumLedgerParams {
    std::string TenantID;
    std::string CustomerID;
};

// The entries strictly before CreatedAt.
struct SumLedgerBeforeParams {
    std::string TenantID;
    std::string CustomerID;
    int64_t CreatedAt = 0;
};

struct UpdateCustomerParams {
    std::string Name;
    std::string Phone;
    std::string Note;
    NullInt64 CreditLimitCents;
    std::string TenantID;
    std::string ID;
};

// The sums give 0, never null, when nothing matches.
class CustomersQueries {
public:
    explicit CustomersQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    // The balance after the change; no row when the customer does not exist.
    int64_t AddCustomerBalance(const Context& ctx, const AddCustomerBalanceParams& arg) const;
    void CreateCustomer(const Context& ctx, const CreateCustomerParams& arg) const;
    void CreateLedgerEntry(const Context& ctx, const CreateLedgerEntryParams& arg) const;
    GetCustomerRow GetCustomer(const Context& ctx, const GetCustomerParams& arg) const;
    GetLedgerEntryRow GetLedgerEntry(const Context& ctx, const GetLedgerEntryParams& arg) const;
    std::vector<ListCustomersRow> ListCustomers(const Context& ctx, const ListCustomersParams& arg) const;
    std::vector<ListLedgerRow> ListLedger(const Context& ctx, const ListLedgerParams& arg) const;
    // Every entry of every customer whose balance is not 0, by customer and in time order.
    std::vector<ListLedgerOfDebtorsRow> ListLedgerOfDebtors(const Context& ctx,
                                                            std::string_view tenantID) const;
    std::vector<ListLedgerPageRow> ListLedgerPage(const Context& ctx, const ListLedgerPageParams& arg) const;
    int64_t SetCustomerArchived(const Context& ctx, const SetCustomerArchivedParams& arg) const;
    int64_t SumLedger(const Context& ctx, const SumLedgerParams& arg) const;
    int64_t SumLedgerBefore(const Context& ctx, const SumLedgerBeforeParams& arg) const;
    // What customers owe, archived ones included; money in favour does not reduce it.
    int64_t SumPositiveBalances(const Context& ctx, std::string_view tenantID) const;
    int64_t UpdateCustomer(const Context& ctx, const UpdateCustomerParams& arg) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db

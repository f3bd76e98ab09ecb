#pragma once

// Repositories of the money side of the shop: sales, returns, cash sessions
// with their movements, customers with their credit ledger, and the report
// queries.
//
// Sales and returns each carry a folio, consecutive per tenant: NextFolio
// read inside the transaction that stores the record, and a folio already
// used throws ErrConflict. Every sale read returns complete sales: lines with
// their components and returned sums, payment lines in method order (a sale
// stored without payment lines reads back with one made up from its own
// method and total), and PaymentMethod "mixed" for several lines.
//
// Keyset pages by id take the last id received (empty starts at the
// beginning); pages by folio take the last folio (0 starts at the beginning).
// Windows are half-open: start <= time < end.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/cash_sessions.hpp"
#include "domain/customer_accounts.hpp"
#include "domain/reports.hpp"
#include "domain/sales.hpp"

namespace qv::store {

struct NewSalePaymentRecord {
    std::string Method;
    int64_t AmountCents = 0;
    // Cash handed over; stored only for "cash" above 0.
    int64_t TenderedCents = 0;
};

struct NewSaleItemComponentRecord {
    std::string ComponentId;  // empty: none
    std::string ComponentName;
    std::string Unit;
    int64_t QuantityMilli = 0;
    std::optional<int64_t> UnitCostCents;
};

struct NewSaleItemRecord {
    // Virtual kits: the components taken from stock, numbered from 1.
    std::vector<NewSaleItemComponentRecord> Components;
    std::string ProductId;  // empty: none
    std::string ProductName;
    int64_t UnitPriceCents = 0;
    std::string Unit;
    int64_t QuantityMilli = 0;
    int64_t SubtotalCents = 0;
    std::string PresentationId;  // empty: none
    std::string PresentationName;
    int64_t PresentationCount = 0;  // 0: none
    std::optional<int64_t> UnitCostCents;
    std::optional<int64_t> CostCents;
};

// A sale to store.
struct NewSaleRecord {
    std::vector<NewSalePaymentRecord> Payments;  // may be empty
    std::string UserId;
    int64_t CreatedAt = 0;
    int64_t TotalCents = 0;
    int64_t Folio = 0;
    int64_t PaidCents = 0;
    std::string CashSessionId;  // empty: none
    // Used when Payments is empty; otherwise the stored summary method replaces it.
    std::string PaymentMethod;
    std::string CustomerId;                // empty: none
    std::vector<NewSaleItemRecord> Items;  // numbered from 1 in this order
};

// A user's idempotency key of a sale: the hash of the request that recorded
// the sale under it.
struct SaleKeyRecord {
    std::string UserId;
    std::string Key;
    std::string RequestHash;
    std::string SaleId;
    int64_t CreatedAt = 0;
};

struct NewSaleReturnItemRecord {
    std::string SaleItemId;
    int64_t QuantityMilli = 0;
    int64_t AmountCents = 0;
    int64_t PresentationCount = 0;  // 0 is stored as none
};

// A return to store.
struct NewSaleReturnRecord {
    std::string SaleId;
    std::string UserId;
    std::string CustomerId;     // empty: none
    std::string CashSessionId;  // empty: none
    int64_t Folio = 0;
    int64_t CreatedAt = 0;
    std::string RefundKind;
    int64_t TotalCents = 0;
    int64_t CashCents = 0;
    int64_t AccountCents = 0;
    std::vector<NewSaleReturnItemRecord> Items;
};

// One draw of a "sale" stock move.
struct SaleDraw {
    std::optional<std::string> ProviderId;  // absent for the uncovered part
    int64_t QuantityMilli = 0;
    int64_t ReturnedMilli = 0;
};

// The stock draws of one "sale" stock move.
struct SaleMovementDraws {
    std::string MovementId;
    std::string ProductId;
    std::vector<SaleDraw> Draws;  // in the order they were made
};

struct SaleReturnPageItem {
    std::string SaleItemId;
    std::string ProductId;  // empty: none
    int64_t QuantityMilli = 0;
    int64_t AmountCents = 0;
    std::optional<int64_t> PresentationCount;
};

// One return in a page.
struct SaleReturnPageRow {
    std::string ReturnId;
    std::string SaleId;
    std::string UserId;
    int64_t Folio = 0;
    int64_t SaleFolio = 0;
    int64_t CreatedAt = 0;
    std::string RefundKind;
    std::optional<std::string> CustomerId;
    std::optional<std::string> CashSessionId;
    int64_t TotalCents = 0;
    int64_t CashCents = 0;
    int64_t AccountCents = 0;
    std::vector<SaleReturnPageItem> Items;  // in the sale's line order
};

struct NewCashMovementRecord {
    std::string SessionId;
    std::string Kind;
    int64_t AmountCents = 0;
    std::string Reason;
    std::string RefId;  // empty: none
    std::string UserId;
    int64_t CreatedAt = 0;
    std::string ExtensionId;  // the extension that recorded it; empty for none
};

struct CloseCashSessionRecord {
    std::string ClosedBy;
    int64_t ClosedAt = 0;
    int64_t CountedCents = 0;
    int64_t ExpectedCents = 0;
    std::string Note;
};

struct CashSessionFilter {
    int64_t Start = 0;   // opened at or after
    int64_t End = 0;     // opened before
    std::string UserId;  // empty keeps all
    bool OpenOnly = false;
};

// One session in a page.
struct CashSessionRow {
    std::string SessionId;
    std::string UserId;
    std::string User;  // the cashier's user name
    int64_t OpenedAt = 0;
    int64_t OpeningCents = 0;
    std::optional<int64_t> ClosedAt;
    std::optional<std::string> ClosedBy;
    std::optional<int64_t> CountedCents;
    std::optional<int64_t> ExpectedCents;
};

// A cash movement, whether its session is closed and the extension that
// recorded it (empty for none).
struct CashMovementResult {
    domain::CashMovement Movement;
    bool SessionClosed = false;
    std::string ExtensionId;
};

struct CustomerRecord {
    std::string Name;
    std::string Phone;
    std::string Note;
    std::optional<int64_t> CreditLimitCents;  // absent: no limit
};

struct CustomerFilter {
    std::string Query;  // name or phone contains it; empty keeps all
    bool IncludeArchived = false;
};

// One entry of a customer's ledger.
struct LedgerRecord {
    std::string CustomerId;
    std::string Kind;
    int64_t AmountCents = 0;    // signed; positive: the customer owes more
    std::string SaleId;         // empty: none
    std::string CashSessionId;  // empty: none
    std::string PaymentMethod;  // empty: none
    std::string Note;
    std::string UserId;
    int64_t CreatedAt = 0;
};

// A stored ledger entry and the customer's balance after it.
struct LedgerEntryResult {
    std::string Id;
    int64_t BalanceAfterCents = 0;
};

// One ledger entry in a page.
struct LedgerPageRow {
    std::string Id;
    std::string CustomerId;
    std::string Kind;
    int64_t AmountCents = 0;
    std::optional<std::string> SaleId;
    std::optional<std::string> CashSessionId;
    std::optional<std::string> PaymentMethod;
    std::string Note;
    std::string UserId;
    std::string User;  // that user's name
    int64_t CreatedAt = 0;
};

// A "waste", "adjust" or "count" stock move with its value.
struct ValuedMove {
    std::string Kind;
    int64_t DeltaMilli = 0;
    std::optional<int64_t> UnitCostCents;
};

// The number of sales of a period and their totals less what was returned.
struct SalesTotalsResult {
    int64_t Count = 0;
    int64_t TotalCents = 0;
};

class SaleRepo {
public:
    virtual ~SaleRepo() = default;

    // Stores the sale, its payment lines, lines and components; returns the
    // new id. Several writes without a transaction of their own: call it only
    // inside WithTx. ErrConflict for a used folio; ErrForeignKeyViolation for
    // a missing user, cash session or customer.
    virtual std::string Create(const Context& ctx, const NewSaleRecord& sale) = 0;
    // ErrNotFound.
    virtual domain::Sale Get(const Context& ctx, std::string_view id) = 0;
    // ErrNotFound.
    virtual domain::Sale GetByFolio(const Context& ctx, int64_t folio) = 0;
    // Voided ones included; oldest first.
    virtual std::vector<domain::Sale> ListByRange(const Context& ctx, int64_t start, int64_t end) = 0;
    // Oldest first.
    virtual std::vector<domain::Sale> ListBySession(const Context& ctx, std::string_view cashSessionId) = 0;
    // Oldest first.
    virtual std::vector<domain::Sale> ListByUser(const Context& ctx, std::string_view userId) = 0;
    // Sale id -> its "sale" stock moves made in [from, to] (both included)
    // with their draws; sales without such moves are missing.
    virtual std::map<std::string, std::vector<SaleMovementDraws>> ListMovementDraws(
        const Context& ctx, const std::vector<std::string>& saleIds, int64_t from, int64_t to) = 0;
    // Keyset page by folio of the sales made in [start, end).
    virtual std::vector<domain::Sale> ListPage(const Context& ctx, int64_t start, int64_t end,
                                               int64_t afterFolio, int64_t limit) = 0;
    // Keeps the first printing time. ErrNotFound.
    virtual void MarkPrinted(const Context& ctx, std::string_view id, int64_t at) = 0;
    virtual int64_t NextFolio(const Context& ctx) = 0;
    // Only a sale without a customer. ErrNotFound otherwise.
    virtual void SetCustomer(const Context& ctx, std::string_view id, std::string_view customerId) = 0;
    // ErrNotFound for a missing or already voided sale.
    virtual void Void(const Context& ctx, std::string_view id, std::string_view voidedBy, int64_t at) = 0;

    // Keys are the user's own: another user's same key is another key.
    // Nothing when the user holds no such key.
    virtual std::optional<SaleKeyRecord> FindKey(const Context& ctx, std::string_view userId,
                                                 std::string_view key) = 0;
    // ErrConflict when the user holds the key already; ErrForeignKeyViolation
    // for a missing user or sale.
    virtual void AddKey(const Context& ctx, const SaleKeyRecord& key) = 0;
    // Deletes the keys stored before `at`; returns how many went.
    virtual int64_t PurgeKeysBefore(const Context& ctx, int64_t at) = 0;
};

class SaleReturnRepo {
public:
    virtual ~SaleReturnRepo() = default;

    // Stores the return and its lines; returns the new id. Call it only
    // inside WithTx. ErrConflict for a used folio; ErrForeignKeyViolation for
    // a missing sale, sale line, user, customer or session.
    virtual std::string Create(const Context& ctx, const NewSaleReturnRecord& saleReturn) = 0;
    // Returns paid out in the session or whose sale belongs to it, oldest
    // first; lines carry only sale line, quantity, amount and packs.
    virtual std::vector<domain::SaleReturn> ListByCashSession(const Context& ctx,
                                                              std::string_view cashSessionId) = 0;
    // Oldest first, with the user's name and lines named from the sale.
    virtual std::vector<domain::SaleReturn> ListBySale(const Context& ctx, std::string_view saleId) = 0;
    // Keyset page by folio of the returns made in [start, end): up to limit + 1
    // rows, the extra one (without lines) only telling that more follow.
    virtual std::vector<SaleReturnPageRow> ListPage(const Context& ctx, int64_t start, int64_t end,
                                                    int64_t afterFolio, int64_t limit) = 0;
    virtual int64_t NextFolio(const Context& ctx) = 0;
};

// Cash sessions (one open session per user) and their movements.
class CashRepo {
public:
    virtual ~CashRepo() = default;

    // Returns the new id. ErrForeignKeyViolation for a missing session or user.
    virtual std::string AddMovement(const Context& ctx, const NewCashMovementRecord& movement) = 0;
    // ErrNotFound for a missing or already closed session.
    virtual void Close(const Context& ctx, std::string_view sessionId,
                       const CloseCashSessionRecord& close) = 0;
    // ErrNotFound.
    virtual void DeleteMovement(const Context& ctx, std::string_view id) = 0;
    // With the cashier's and closer's user names. ErrNotFound.
    virtual domain::CashSession Get(const Context& ctx, std::string_view id) = 0;
    // With its user's name. ErrNotFound.
    virtual CashMovementResult GetMovement(const Context& ctx, std::string_view id) = 0;
    // Newest first, each as Get reads it.
    virtual std::vector<domain::CashSession> List(const Context& ctx, const CashSessionFilter& filter) = 0;
    // Keyset page of the session's movements (empty: all sessions), user name empty.
    virtual std::vector<domain::CashMovement> ListMovementsPage(const Context& ctx,
                                                                std::string_view sessionId,
                                                                std::string_view afterId, int64_t limit) = 0;
    // Keyset page of the sessions opened in [start, end).
    virtual std::vector<CashSessionRow> ListSessionsPage(const Context& ctx, int64_t start, int64_t end,
                                                         std::string_view afterId, int64_t limit) = 0;
    // The cash the session's sales took in, by their payment lines; a sale
    // voided while the session was open with nothing returned takes none.
    virtual int64_t CashSalesCents(const Context& ctx, std::string_view sessionId) = 0;
    // Oldest first, with user names.
    virtual std::vector<domain::CashMovement> Movements(const Context& ctx, std::string_view sessionId) = 0;
    // Returns the new session's id. ErrConflict when the user has an open
    // session; ErrForeignKeyViolation for a missing user.
    virtual std::string Open(const Context& ctx, std::string_view userId, int64_t openedAt,
                             int64_t openingCents) = 0;
    // The id of the user's open session. ErrNotFound.
    virtual std::string OpenSessionOf(const Context& ctx, std::string_view userId) = 0;
};

// Customers and their ledger. A customer's balance is the sum of its ledger
// entries and changes only together with a new entry.
class CustomerRepo {
public:
    virtual ~CustomerRepo() = default;

    // Adds the entry and its amount to the balance, atomic by itself. ErrNotFound.
    virtual LedgerEntryResult AddEntry(const Context& ctx, const LedgerRecord& entry) = 0;
    // Sum of the customer's entries made before `at`.
    virtual int64_t BalanceBefore(const Context& ctx, std::string_view customerId, int64_t at) = 0;
    // Returns the new id; balance 0.
    virtual std::string Create(const Context& ctx, const CustomerRecord& customer) = 0;
    // Customer id -> entries oldest first, for every balance other than 0;
    // entries carry customer, kind, amount, sale id and time only.
    virtual std::map<std::string, std::vector<domain::LedgerEntry>> DebtorEntries(const Context& ctx) = 0;
    // With balance, available credit and last payment time; Fields empty. ErrNotFound.
    virtual domain::Customer Get(const Context& ctx, std::string_view id) = 0;
    // With the user's name and the sale's folio; BalanceAfterCents and Date
    // are left for the caller. ErrNotFound.
    virtual domain::LedgerEntry GetEntry(const Context& ctx, std::string_view entryId) = 0;
    // Entries made in [start, end), oldest first.
    virtual std::vector<domain::LedgerEntry> Ledger(const Context& ctx, std::string_view customerId,
                                                    int64_t start, int64_t end) = 0;
    virtual int64_t LedgerSum(const Context& ctx, std::string_view customerId) = 0;
    // By name without regard to case, then id.
    virtual std::vector<domain::Customer> List(const Context& ctx, const CustomerFilter& filter) = 0;
    // Keyset page of the customer's entries (empty: all customers).
    virtual std::vector<LedgerPageRow> ListLedgerPage(const Context& ctx, std::string_view customerId,
                                                      std::string_view afterId, int64_t limit) = 0;
    // Sum of the positive balances.
    virtual int64_t ReceivablesTotal(const Context& ctx) = 0;
    // Archives at `at`, or brings back when absent. ErrNotFound.
    virtual void SetArchived(const Context& ctx, std::string_view id, std::optional<int64_t> at) = 0;
    // Replaces name, phone, note and credit limit; the balance stays. ErrNotFound.
    virtual void Update(const Context& ctx, std::string_view id, const CustomerRecord& customer) = 0;
};

// Read-only report queries over [start, end). Voided sales are left out of
// everything but SalesForExport.
class ReportRepo {
public:
    virtual ~ReportRepo() = default;

    // Per method: payment lines and amounts net of returns; no particular order.
    virtual std::vector<domain::PaymentTotal> SalesByMethod(const Context& ctx, int64_t start,
                                                            int64_t end) = 0;
    // Per product and unit, net of returns; ProfitCents and MarginBp are left
    // for the caller; no particular order.
    virtual std::vector<domain::ProductProfit> SalesByProduct(const Context& ctx, int64_t start,
                                                              int64_t end) = 0;
    // Every sale, voided ones included, complete, oldest first.
    virtual std::vector<domain::Sale> SalesForExport(const Context& ctx, int64_t start, int64_t end) = 0;
    virtual SalesTotalsResult SalesTotals(const Context& ctx, int64_t start, int64_t end) = 0;
    // Sales with at least one line without a cost.
    virtual int64_t UncostedSales(const Context& ctx, int64_t start, int64_t end) = 0;
    // Every "waste", "adjust" and "count" move; no particular order.
    virtual std::vector<ValuedMove> ValuedMoves(const Context& ctx, int64_t start, int64_t end) = 0;
};

}  // namespace qv::store

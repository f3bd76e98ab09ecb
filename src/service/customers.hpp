#pragma once

// Customers who may buy on credit, and their accounts. A customer's balance
// is the sum of its ledger: above 0 the customer owes the shop, below 0 the
// shop owes the customer (a balance in favour, spent at the checkout). Every
// change of a balance is a new ledger entry; nothing is ever edited or
// deleted. Customers are archived, never deleted.
//
// Who sees and sets what: holders of the "customers" section see custom
// field values, list archived customers, choose credit limits, may let a
// sale go over a limit and print anyone's payment receipts; anyone else gets
// the store's default limit for the customers they create.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/action_payloads_sales.hpp"
#include "domain/aging.hpp"
#include "domain/customer_accounts.hpp"
#include "domain/errors.hpp"
#include "domain/receipts.hpp"
#include "domain/sales.hpp"
#include "domain/users.hpp"
#include "service/events.hpp"
#include "service/export_cells.hpp"
#include "service/module.hpp"
#include "store/sales_repos.hpp"

namespace qv::service {

extern const domain::Error ErrCustomerNotFound;
extern const domain::Error ErrMissingCustomerName;
extern const domain::Error ErrInvalidCreditLimit;
extern const domain::Error ErrFieldsAdminOnly;
extern const domain::Error ErrInvalidPaymentMethod;
extern const domain::Error ErrInvalidPaymentAmount;
extern const domain::Error ErrInvalidAdjustment;
extern const domain::Error ErrMissingNote;
extern const domain::Error ErrPaymentNotFound;
extern const domain::Error ErrPaymentReceiptForbidden;

inline constexpr std::string_view CustomerEntity = "customer";
inline constexpr size_t MaxCustomerNameChars = 100;
inline constexpr size_t MaxCustomerNoteChars = 500;
inline constexpr size_t MaxLedgerNoteChars = 200;
inline constexpr int64_t MaxCustomerCents = 10'000'000'000;

// A customer by id, without custom field values, read through `st`.
// ErrCustomerNotFound; internal-error "No se pudo obtener el cliente." for a
// store failure.
domain::Customer getCustomer(const Context& ctx, store::Store& st, std::string_view id);

// The credit check of a charge: returns `customer` when it may take
// `chargeCents` more on credit with `balanceCents` owed, else throws
// customer-archived or credit-limit. Going over the limit takes the
// request's AllowOverLimit and a user holding the customers section. Reads
// nothing but its arguments.
const domain::Customer& creditCustomer(const domain::Customer& customer, const domain::User* user,
                                       int64_t chargeCents, int64_t balanceCents,
                                       const domain::CheckoutRequest& request);

// The stored form of the input (its Id, Unlimited and Fields aside), after the
// checks in their order: name, name length, note length, phone, limit range.
// The name is kept in NFC. `stored`: the customer being changed, whose name
// and note pass unjudged while they stay as they are.
store::CustomerRecord customerRecord(const domain::CustomerInput& input,
                                     const domain::Customer* stored = nullptr);

// Fills Fields of every customer with one read of the custom-field store.
void attachCustomerFields(const Context& ctx, store::Store& st, std::vector<domain::Customer>& customers);
void attachOne(const Context& ctx, store::Store& st, domain::Customer& customer);

// The note of a ledger entry with its white space collapsed; missing-note
// when required and empty, note-too-long past 200 characters.
std::string ledgerNote(std::string_view note, bool required);

// The receipt data of a payment entry, read through `st`.
domain::PaymentReceipt paymentReceipt(const Context& ctx, store::Store& st, bool reprint,
                                      const domain::LedgerEntry& entry);

// A customer's name as a file-name fragment: lower-case ASCII letters and
// digits joined by "-"; "cliente" when nothing is left.
std::string fileSlug(std::string_view name);

class CustomersModule final {
public:
    explicit CustomersModule(const Deps& deps) : now_(*deps.clock), st_(*deps.st), ev_(*deps.ev) {}

    // By name or phone containing `query`; archived ones only for holders of
    // the customers section who ask for them.
    std::vector<domain::Customer> List(const domain::User* user, std::string_view query,
                                       bool includeArchived);
    domain::Customer Get(std::string_view id);
    // With custom field values for holders of the customers section.
    domain::Customer GetFor(const domain::User* user, std::string_view id);
    domain::Customer Create(const domain::User* user, const domain::CustomerInput& input);
    // Callers guard who reaches it.
    domain::Customer Update(const domain::CustomerInput& input);
    domain::Customer SetArchived(std::string_view id, bool archived);

    // A payment on account by cash, card or transfer; cash goes into the
    // payer's open shift. Records "core.customer.payment".
    domain::PaymentResult Pay(const domain::User* user, std::string_view customerId,
                              const domain::CustomerPaymentRequest& request);
    // A manual correction; it never leaves a balance in the customer's favour.
    domain::LedgerEntry Adjust(const domain::User* user, std::string_view customerId,
                               const domain::CustomerAdjustmentRequest& request);
    // For whoever took the payment or holds the customers section.
    domain::PaymentReceipt PaymentReceipt(const domain::User* user, std::string_view entryId, bool reprint);
    // The account over the days (both included, empty for no bound).
    domain::CustomerStatement Statement(std::string_view customerId, std::string_view from,
                                        std::string_view to);
    ExportFile StatementCSV(std::string_view customerId, std::string_view from, std::string_view to);
    // Every customer with a balance, aged as of `nowMilli`.
    domain::ReceivablesReport Receivables(int64_t nowMilli);

    // The reads of customers and their ledger extensions make.
    domain::ActionCustomersPage ActionList(const Context& ctx, const domain::ActionCustomerFilter& filter);
    domain::ActionCustomer ActionGet(const Context& ctx, std::string_view id);
    domain::ActionCustomerLedgerPage ActionLedgerList(const Context& ctx,
                                                      const domain::ActionCustomerLedgerFilter& filter);

private:
    const base::Clock& now_;
    store::Store& st_;
    eventEmitter& ev_;
};

}  // namespace qv::service

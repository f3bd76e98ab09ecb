#pragma once

// A credit customer and its account: the customer as read, the requests that
// edit it, pay and adjust, one ledger entry, the account statement and the
// answer to a payment. A positive balance or amount is owed by the customer;
// a negative one is money in the customer's favour.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/zones.hpp"
#include "domain/custom_fields.hpp"
#include "domain/receipts.hpp"

namespace qv::domain {

struct Customer {
    std::string Id;
    std::string Name;
    std::string Phone;  // normalised on input; '' when none
    std::string Note;
    std::optional<int64_t> CreditLimitCents;  // null = no limit; 0 = no credit
    int64_t BalanceCents = 0;
    std::optional<int64_t> AvailableCents;  // null when there is no limit
    int64_t CreatedAt = 0;
    std::optional<int64_t> ArchivedAt;  // archived: pays but cannot buy on credit
    std::optional<int64_t> LastPaymentAt;
    std::vector<CustomFieldValue> Fields;  // only for holders of the customers section
};
QV_JSON_FIELDS(Customer, (Id, "id"), (Name, "name"), (Phone, "phone"), (Note, "note"),
               (CreditLimitCents, "creditLimitCents"), (BalanceCents, "balanceCents"),
               (AvailableCents, "availableCents"), (CreatedAt, "createdAt"),
               (ArchivedAt, "archivedAt", OmitEmpty), (LastPaymentAt, "lastPaymentAt", OmitEmpty),
               (Fields, "fields", OmitEmpty))

// Credit still available: the limit less the balance, never below 0; absent
// without a limit.
std::optional<int64_t> AvailableCreditCents(std::optional<int64_t> creditLimitCents, int64_t balanceCents);

// The body of creating or editing a customer.
struct CustomerInput {
    std::string Id;  // '' when creating
    std::string Name;
    std::string Phone;
    std::string Note;
    std::optional<int64_t> CreditLimitCents;
    bool Unlimited = false;  // remove the limit
    // Absent leaves the stored values alone; present (even empty) replaces them.
    std::optional<std::vector<CustomFieldValue>> Fields;
};
QV_JSON_FIELDS(CustomerInput, (Id, "id", OmitEmpty), (Name, "name"), (Phone, "phone"), (Note, "note"),
               (CreditLimitCents, "creditLimitCents", OmitEmpty), (Unlimited, "unlimited", OmitEmpty),
               (Fields, "fields", OmitEmpty))

// A payment on account (stored as a negative "payment" entry).
struct CustomerPaymentRequest {
    int64_t AmountCents = 0;
    std::string PaymentMethod;  // empty = cash
    std::string Note;
};
QV_JSON_FIELDS(CustomerPaymentRequest, (AmountCents, "amountCents"), (PaymentMethod, "paymentMethod"),
               (Note, "note"))

// A manual adjustment: positive raises the debt, negative lowers it.
struct CustomerAdjustmentRequest {
    int64_t AmountCents = 0;
    std::string Note;
};
QV_JSON_FIELDS(CustomerAdjustmentRequest, (AmountCents, "amountCents"), (Note, "note"))

// One entry of a customer's account.
struct LedgerEntry {
    std::string Id;
    std::string CustomerId;
    std::string Kind;
    int64_t AmountCents = 0;  // positive raises the debt
    std::string SaleId;
    std::optional<int64_t> SaleFolio;
    std::string CashSessionId;  // of a cash payment
    std::string PaymentMethod;  // of a payment
    std::string Note;
    std::string UserId;
    std::string User;
    int64_t CreatedAt = 0;
    int64_t BalanceAfterCents = 0;  // filled in a statement; 0 when read alone
    std::string Date;               // filled in a statement
};
QV_JSON_FIELDS(LedgerEntry, (Id, "id"), (CustomerId, "customerId"), (Kind, "kind"),
               (AmountCents, "amountCents"), (SaleId, "saleId", OmitEmpty),
               (SaleFolio, "saleFolio", OmitEmpty), (CashSessionId, "cashSessionId", OmitEmpty),
               (PaymentMethod, "paymentMethod", OmitEmpty), (Note, "note"), (UserId, "userId"),
               (User, "user"), (CreatedAt, "createdAt"), (BalanceAfterCents, "balanceAfterCents"),
               (Date, "date", OmitEmpty))

// A customer's account statement over a period, for screen and print.
struct CustomerStatement {
    ReceiptStore Store;
    domain::Customer Customer;
    std::string From;  // as asked
    std::string To;
    int64_t OpeningCents = 0;          // balance before the first day
    std::vector<LedgerEntry> Entries;  // oldest first
    int64_t ChargesCents = 0;          // the period's positive amounts
    int64_t CreditsCents = 0;          // the period's negative amounts, as a positive number
    int64_t ClosingCents = 0;
    std::string Printed;  // "DD/MM/YYYY HH:MM" in the store's zone
};
QV_JSON_FIELDS(CustomerStatement, (Store, "store"), (Customer, "customer"), (From, "from"), (To, "to"),
               (OpeningCents, "openingCents"), (Entries, "entries", NeverNull),
               (ChargesCents, "chargesCents"), (CreditsCents, "creditsCents"), (ClosingCents, "closingCents"),
               (Printed, "printed"))

// From OpeningCents and the entries' amounts: each entry's running balance and
// date in `zone`, the period's charges and credits, and the closing balance.
void CompleteStatement(CustomerStatement& statement, const base::Zone& zone);

// The answer to a customer payment.
struct PaymentResult {
    LedgerEntry Entry;          // as stored, with its user name
    domain::Customer Customer;  // after the payment
    PaymentReceipt Receipt;
};
QV_JSON_FIELDS(PaymentResult, (Entry, "entry"), (Customer, "customer"), (Receipt, "receipt"))

}  // namespace qv::domain

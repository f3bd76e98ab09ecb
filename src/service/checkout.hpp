#pragma once

// The checkout: recording a sale, its receipt and printing mark, the
// cashier's own history, and returns and voids.
//
// A sale is written whole in one transaction or not at all: the sale with its
// lines, kit components and payment lines, the customer's ledger entries, one
// stock move per line (per component for a virtual kit) and its events, with
// "core.sale.completed" ahead of the stock events. Prices and costs times
// quantities are worked out in 128 bits; a line or a sale worth more than
// 10,000,000,000 cents is refused, so every recorded sale can be returned
// whole. No cost ever leaves this module: sales answered to cashiers carry
// none.
//
// A return takes back part or all of what is pending on a sale's lines, puts
// the goods back at the cost they were sold at, refunds cash from a drawer,
// credit to the customer's account and the rest outside the system, and
// voids the sale once nothing is pending. A void is a return of everything
// still pending.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/catalog.hpp"
#include "domain/customer_accounts.hpp"
#include "domain/errors.hpp"
#include "domain/receipts.hpp"
#include "domain/sales.hpp"
#include "domain/users.hpp"
#include "service/events.hpp"
#include "service/module.hpp"

namespace qv::service {

extern const domain::Error ErrEmptySale;
extern const domain::Error ErrInvalidItem;
extern const domain::Error ErrInvalidCount;
extern const domain::Error ErrCountTooLarge;
extern const domain::Error ErrInvalidItemAmount;
extern const domain::Error ErrInvalidItemQuantity;
// A sale worth more than one return can give back.
extern const domain::Error ErrSaleTooLarge;
extern const domain::Error ErrInvalidPayment;
extern const domain::Error ErrMixedPaymentForms;
extern const domain::Error ErrTooManyPaymentLines;
extern const domain::Error ErrPaymentMethodUnavailable;
extern const domain::Error ErrDuplicatePaymentMethod;
extern const domain::Error ErrInvalidSaleMethod;
extern const domain::Error ErrMissingAccountCustomer;
extern const domain::Error ErrMissingCreditCustomer;
// "sale-already-recorded" (409) naming the folio, with `folio` and `saleId`
// in its details: the key was used for another request.
domain::Error saleAlreadyRecorded(const domain::Sale& sale);

// How long a sale's idempotency key is kept: a week.
inline constexpr int64_t SaleKeyRetentionMillis = 7 * 24 * 60 * 60 * 1000LL;

extern const domain::Error ErrSaleNotFound;
extern const domain::Error ErrReceiptForbidden;

extern const domain::Error ErrSaleAlreadyVoided;
extern const domain::Error ErrInvalidRefundKind;
extern const domain::Error ErrRefundCustomerMismatch;
extern const domain::Error ErrRefundCreditCash;
extern const domain::Error ErrRefundCashForbidden;
extern const domain::Error ErrRefundCustomerRequired;
extern const domain::Error ErrCashRefundCustomer;
extern const domain::Error ErrSaleCustomerChanged;
extern const domain::Error ErrEmptyReturn;
extern const domain::Error ErrDuplicateReturnItem;
extern const domain::Error ErrSaleItemNotFound;
extern const domain::Error ErrInvalidReturnQuantity;
extern const domain::Error ErrReturnsForbidden;
extern const domain::Error ErrReturnReceiptForbidden;
extern const domain::Error ErrSaleReturnNotFound;

// One requested line after merging: exactly one of quantityMilli,
// amountCents and count is above 0.
struct saleLine {
    std::string id;  // may be empty on a pack line
    int64_t quantityMilli = 0;
    int64_t amountCents = 0;
    std::string presentationId;
    int64_t count = 0;
    std::string providerId;
};

// A sale by id through `st`: ErrSaleNotFound, or internal-error "No se pudo
// obtener la venta." for a store failure.
domain::Sale getSale(const Context& ctx, store::Store& st, std::string_view saleId);

// Whether the user may act on the sale: its own cashier, or a holder of the
// history section.
bool ownSaleOrHistory(const domain::User& user, const domain::Sale& sale);

// The name a receipt prints for the user: the full name when the user can be
// read and has one, else `stored`.
std::string cashierName(const Context& ctx, store::Store& st, std::string_view userId,
                        std::string_view stored);

// The requested lines checked and merged, in order of first appearance:
// quantity lines by (product, provider), pack lines by (presentation,
// provider); amount lines never merge. Every failure is a 400.
std::vector<saleLine> mergeItems(const std::vector<domain::CheckoutItem>& items);

// "wallet-insufficient" (409) naming the customer, its balance in favour and
// the amount wanted; or that it has none.
domain::Error walletInsufficient(const domain::Customer& customer, int64_t amountCents);

// The part of a line's subtotal that `quantityMilli` of `soldMilli` is worth,
// rounded half up, with the product taken in 128 bits.
int64_t returnProportion(int64_t subtotalCents, int64_t quantityMilli, int64_t soldMilli);

// The customer's balance right after the entries of `kinds` that the sale or
// return made at `at` for sale `saleId`; nothing when it made none. Reads
// through `st`; store failures pass on.
std::optional<int64_t> ledgerBalanceAfter(const Context& ctx, store::Store& st, std::string_view customerId,
                                          std::string_view saleId, int64_t at,
                                          const std::vector<std::string_view>& kinds);

// The sale items that the requested items of one checkout command led to,
// named with their quantities: "renglones de la venta" when none, at most 20
// names and " y N más" for the rest.
std::string originNames(const std::vector<domain::CheckoutItem>& items, const domain::Sale& sale);

// Removes every cost from the sale, so that it can be shown to a cashier.
void stripCosts(domain::Sale& sale);

// The hash a sale's idempotency key is kept with: the request without its key.
std::string checkoutRequestHash(const domain::CheckoutRequest& request);

// A recorded sale, and whether it was recorded by an earlier request with the
// same key and is only given back.
struct CreatedSale {
    domain::Sale Sale;
    bool Replayed = false;
};

class CheckoutModule final {
public:
    explicit CheckoutModule(const Deps& deps) : now_(*deps.clock), st_(*deps.st), ev_(*deps.ev) {}

    // Records the sale of the user's open shift; the answer carries the lot
    // warnings and no cost. With an idempotency key the user already used,
    // nothing is recorded: the same request gets that sale back as it
    // stands now (without lot warnings), another request
    // "sale-already-recorded".
    CreatedSale CreateSale(const domain::User* user, const domain::CheckoutRequest& request);
    // Forgets the idempotency keys kept longer than SaleKeyRetentionMillis
    // before `now`; returns how many went.
    int64_t PurgeSaleKeys(int64_t now);

    // The printable sale, for its cashier or a holder of the history section.
    domain::Receipt Receipt(const domain::User* user, std::string_view saleId, bool reprint);
    // Keeps the first printing time of the sale.
    void MarkPrinted(std::string_view saleId);
    // The user's own sales, oldest first, voided ones with who voided them.
    std::vector<domain::Sale> GetHistory(const domain::User* user);
    // Returns everything still pending on the sale, which voids it.
    void VoidSale(const domain::User* user, std::string_view saleId);
    // What each provider still holds of the product.
    std::vector<domain::ProductProviderStock> ProductProviderStock(const domain::User* user,
                                                                   std::string_view productId);

    domain::SaleReturn ReturnSale(const domain::User* user, std::string_view saleId,
                                  const domain::ReturnRequest& request);
    // Oldest first; for the sale's cashier or a holder of the history section.
    std::vector<domain::SaleReturn> ListReturns(const domain::User* user, std::string_view saleId);
    domain::ReturnReceipt ReturnReceipt(const domain::User* user, std::string_view saleId,
                                        std::string_view returnId, bool reprint);

private:
    // The return shared by ReturnSale and VoidSale; `isVoid` adds every
    // pending line to the request.
    domain::SaleReturn returnSale(const domain::User* user, std::string_view saleId, bool isVoid,
                                  domain::ReturnRequest request);

    // Notes in each extension's log the lines its checkout commands added to
    // the committed sale. Never fails the sale.
    void auditExtensionOrigins(const domain::User& user, const std::vector<domain::CheckoutItem>& items,
                               const domain::Sale& sale);

    const base::Clock& now_;
    store::Store& st_;
    eventEmitter& ev_;
};

}  // namespace qv::service

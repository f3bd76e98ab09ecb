#pragma once

// A sale and its returns as the store, the services, the API and the receipts
// exchange them: the recorded sale with its lines, kit components and payment
// lines, the checkout request, the return request and the recorded return.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "domain/inventory.hpp"

namespace qv::domain {

// Values of `SaleStatus`, as extension actions report a sale.
inline constexpr std::string_view SaleCompleted = "completed";
inline constexpr std::string_view SaleVoided = "voided";

// Values of `RefundKind`.
inline constexpr std::string_view RefundCash = "cash";
inline constexpr std::string_view RefundAccount = "account";

// One component of a kit line, frozen at the sale.
struct SaleItemComponent {
    std::string ComponentId;  // '' when the product was deleted
    std::string Name;
    std::string Unit;
    int64_t QuantityMilli = 0;  // in ONE kit
    std::optional<int64_t> UnitCostCents;
};
QV_JSON_FIELDS(SaleItemComponent, (ComponentId, "componentId"), (Name, "name"), (Unit, "unit"),
               (QuantityMilli, "quantityMilli"), (UnitCostCents, "unitCostCents", OmitEmpty))

// One line of a sale. Costs are left absent for cashiers.
struct SaleItem {
    std::vector<SaleItemComponent> Components;
    int64_t ReturnedMilli = 0;
    int64_t ReturnedCents = 0;
    int64_t ReturnedPresentationCount = 0;
    std::string Id;
    std::string ProductId;  // '' (key kept) when the product was deleted
    std::string ProductName;
    int64_t UnitPriceCents = 0;  // per base unit, or per presentation
    std::string Unit;
    int64_t QuantityMilli = 0;  // taken from stock: count × factor for a presentation
    int64_t SubtotalCents = 0;
    std::string PresentationId;
    std::string PresentationName;
    int64_t PresentationCount = 0;
    std::optional<int64_t> UnitCostCents;
    std::optional<int64_t> CostCents;
};
QV_JSON_FIELDS(SaleItem, (Components, "components", OmitEmpty), (ReturnedMilli, "returnedMilli", OmitEmpty),
               (ReturnedCents, "returnedCents", OmitEmpty),
               (ReturnedPresentationCount, "returnedPresentationCount", OmitEmpty), (Id, "id"),
               (ProductId, "productId"), (ProductName, "productName"), (UnitPriceCents, "unitPriceCents"),
               (Unit, "unit"), (QuantityMilli, "quantityMilli"), (SubtotalCents, "subtotalCents"),
               (PresentationId, "presentationId", OmitEmpty),
               (PresentationName, "presentationName", OmitEmpty),
               (PresentationCount, "presentationCount", OmitEmpty),
               (UnitCostCents, "unitCostCents", OmitEmpty), (CostCents, "costCents", OmitEmpty))

// One payment line of a recorded sale.
struct SalePayment {
    std::string Method;
    int64_t AmountCents = 0;
    int64_t TenderedCents = 0;  // cash handed over; 0 when not captured or not cash
};
QV_JSON_FIELDS(SalePayment, (Method, "method"), (AmountCents, "amountCents"),
               (TenderedCents, "tenderedCents"))

// A recorded sale.
struct Sale {
    std::vector<LotWarning> LotWarnings;  // only in the checkout's answer
    std::vector<SalePayment> Payments;
    std::string Id;
    int64_t Folio = 0;
    std::string UserId;
    std::string User;
    int64_t CreatedAt = 0;
    int64_t TotalCents = 0;
    int64_t PaidCents = 0;
    std::string PaymentMethod;  // of the only payment line, or "mixed"
    std::string CashSessionId;
    std::string CustomerId;
    std::string CustomerName;
    std::optional<int64_t> PrintedAt;  // present: later prints are reprints
    std::optional<int64_t> VoidedAt;
    std::optional<std::string> VoidedBy;  // present exactly when VoidedAt is
    std::string VoidedByName;
    std::vector<SaleItem> Items;
};
QV_JSON_FIELDS(Sale, (LotWarnings, "lotWarnings", OmitEmpty), (Payments, "payments"), (Id, "id"),
               (Folio, "folio"), (UserId, "userId"), (User, "user"), (CreatedAt, "createdAt"),
               (TotalCents, "totalCents"), (PaidCents, "paidCents"), (PaymentMethod, "paymentMethod"),
               (CashSessionId, "cashSessionId", OmitEmpty), (CustomerId, "customerId", OmitEmpty),
               (CustomerName, "customerName", OmitEmpty), (PrintedAt, "printedAt", OmitEmpty),
               (VoidedAt, "voidedAt", OmitEmpty), (VoidedBy, "voidedBy", OmitEmpty),
               (VoidedByName, "voidedByName", OmitEmpty), (Items, "items"))

// Position of a method among a sale's payment lines: cash, card, transfer,
// wallet, then any other (credit).
int SalePaymentRank(std::string_view method);

// Puts payment lines in that order, keeping the given order among equals.
void SortSalePayments(std::vector<SalePayment>& payments);

// The method a read sale shows: its only line's, "mixed" for several lines,
// and `stored` when it has none.
std::string ShownPaymentMethod(const std::vector<SalePayment>& payments, std::string_view stored);

// "voided" once the sale was voided (explicitly or by returning everything), else "completed".
std::string SaleStatusOf(const Sale& sale);

// One payment line of a checkout request.
struct SalePaymentInput {
    std::string Method;
    int64_t AmountCents = 0;
    int64_t TenderedCents = 0;  // cash lines only; 0 = not given
};
QV_JSON_FIELDS(SalePaymentInput, (Method, "method"), (AmountCents, "amountCents"),
               (TenderedCents, "tenderedCents", OmitEmpty))

// The extension and checkout command that added or changed a checkout line.
struct ExtensionOrigin {
    std::string Extension;
    std::string Command;
};
QV_JSON_FIELDS(ExtensionOrigin, (Extension, "extension"), (Command, "command"))

// An origin counts only when both texts are 1 to 64 characters of lower-case
// ASCII letters, digits and hyphens; any other is ignored.
bool ExtensionOriginValid(const ExtensionOrigin& origin);

// One line of a checkout request. A number is present when the JSON gives it,
// even as 0.
struct CheckoutItem {
    std::string Id;  // required unless a presentation names the product
    std::optional<int64_t> QuantityMilli;
    std::optional<int64_t> AmountCents;  // bulk products: money's worth
    std::string PresentationId;
    std::optional<int64_t> Count;  // presentations
    std::string ProviderId;        // empty = the product's default
    std::optional<ExtensionOrigin> Origin;
};
QV_JSON_FIELDS(CheckoutItem, (Id, "id"), (QuantityMilli, "quantityMilli", OmitEmpty),
               (AmountCents, "amountCents", OmitEmpty), (PresentationId, "presentationId", OmitEmpty),
               (Count, "count", OmitEmpty), (ProviderId, "providerId", OmitEmpty),
               (Origin, "origin", OmitEmpty))

// Exactly one of quantity, amount and count is given, and a count comes with
// a presentation and only with one. Ranges are the checkout's to judge.
bool CheckoutItemShapeValid(const CheckoutItem& item);

// The body of a sale at the checkout: payment lines, or the single-method
// form (PaymentMethod with PaidCents), never both.
struct CheckoutRequest {
    std::vector<SalePaymentInput> Payments;
    std::vector<CheckoutItem> Items;
    bool AllowShortage = false;
    int64_t PaidCents = 0;
    std::string PaymentMethod;
    std::string CustomerId;
    bool AllowOverLimit = false;
    // The cashier's name for this one sale: sent again, it gives back the
    // sale it recorded instead of a second one. Empty: none.
    std::string IdempotencyKey;
};
QV_JSON_FIELDS(CheckoutRequest, (Payments, "payments", OmitEmpty), (Items, "items"),
               (AllowShortage, "allowShortage"), (PaidCents, "paidCents", OmitEmpty),
               (PaymentMethod, "paymentMethod", OmitEmpty), (CustomerId, "customerId", OmitEmpty),
               (AllowOverLimit, "allowOverLimit", OmitEmpty), (IdempotencyKey, "idempotencyKey", OmitEmpty))

// One returned line.
struct SaleReturnItem {
    std::string SaleItemId;
    std::string ProductName;
    std::string Unit;
    std::string PresentationName;
    int64_t QuantityMilli = 0;
    int64_t AmountCents = 0;
    int64_t PresentationCount = 0;
};
QV_JSON_FIELDS(SaleReturnItem, (SaleItemId, "saleItemId"), (ProductName, "productName"), (Unit, "unit"),
               (PresentationName, "presentationName", OmitEmpty), (QuantityMilli, "quantityMilli"),
               (AmountCents, "amountCents"), (PresentationCount, "presentationCount", OmitEmpty))

// A recorded return. What TotalCents holds beyond CashCents and AccountCents
// went back outside the system (card or transfer).
struct SaleReturn {
    std::string Id;
    std::string SaleId;
    int64_t SaleFolio = 0;
    int64_t Folio = 0;
    std::string UserId;
    std::string User;
    int64_t CreatedAt = 0;
    std::string RefundKind;
    std::string CustomerId;
    std::string CashSessionId;
    int64_t TotalCents = 0;
    int64_t AccountCents = 0;
    std::optional<int64_t> BalanceAfterCents;  // only in the answer of a return touching an account
    int64_t CashCents = 0;
    bool FullyReturned = false;
    std::vector<SaleReturnItem> Items;
};
QV_JSON_FIELDS(SaleReturn, (Id, "id"), (SaleId, "saleId"), (SaleFolio, "saleFolio"), (Folio, "folio"),
               (UserId, "userId"), (User, "user"), (CreatedAt, "createdAt"), (RefundKind, "refundKind"),
               (CustomerId, "customerId", OmitEmpty), (CashSessionId, "cashSessionId", OmitEmpty),
               (TotalCents, "totalCents"), (AccountCents, "accountCents"),
               (BalanceAfterCents, "balanceAfterCents", OmitEmpty), (CashCents, "cashCents"),
               (FullyReturned, "fullyReturned"), (Items, "items"))

// One line of a return request.
struct ReturnItemInput {
    std::string SaleItemId;
    int64_t QuantityMilli = 0;
    int64_t PresentationCount = 0;
};
QV_JSON_FIELDS(ReturnItemInput, (SaleItemId, "saleItemId"), (QuantityMilli, "quantityMilli", OmitEmpty),
               (PresentationCount, "presentationCount", OmitEmpty))

// The body of a return.
struct ReturnRequest {
    std::vector<ReturnItemInput> Items;
    std::string RefundKind;  // empty lets the checkout choose
    std::string CustomerId;
};
QV_JSON_FIELDS(ReturnRequest, (Items, "items"), (RefundKind, "refundKind", OmitEmpty),
               (CustomerId, "customerId", OmitEmpty))

}  // namespace qv::domain

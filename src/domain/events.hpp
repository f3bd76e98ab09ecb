#pragma once

// What happens in the shop is recorded as events in the outbox and delivered
// to the extensions that listen to them: the catalogue of core event types,
// their payloads, the stored form of an event and the envelope an extension
// receives. Every key here is part of the contract with extensions. Lists in
// payloads are never null; optional payload fields are always written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "domain/cash_sessions.hpp"

namespace qv::domain {

// Core event types, in catalogue order.
inline constexpr std::string_view EventSaleCompleted = "core.sale.completed";
inline constexpr std::string_view EventSaleVoided = "core.sale.voided";
inline constexpr std::string_view EventSaleReturned = "core.sale.returned";
inline constexpr std::string_view EventCashOpened = "core.cash.opened";
inline constexpr std::string_view EventCashClosed = "core.cash.closed";
inline constexpr std::string_view EventStockMoved = "core.stock.moved";
inline constexpr std::string_view EventStockLow = "core.stock.low";
inline constexpr std::string_view EventStockOut = "core.stock.out";
inline constexpr std::string_view EventProductCreated = "core.product.created";
inline constexpr std::string_view EventProductUpdated = "core.product.updated";
inline constexpr std::string_view EventProductDeleted = "core.product.deleted";
inline constexpr std::string_view EventProviderCreated = "core.provider.created";
inline constexpr std::string_view EventProviderUpdated = "core.provider.updated";
inline constexpr std::string_view EventProviderDeleted = "core.provider.deleted";
inline constexpr std::string_view EventCustomerPayment = "core.customer.payment";

inline constexpr std::array<std::string_view, 15> CoreEventTypes = {
    EventSaleCompleted,   EventSaleVoided,      EventSaleReturned,    EventCashOpened,
    EventCashClosed,      EventStockMoved,      EventStockLow,        EventStockOut,
    EventProductCreated,  EventProductUpdated,  EventProductDeleted,  EventProviderCreated,
    EventProviderUpdated, EventProviderDeleted, EventCustomerPayment,
};

// Levels at which extensions listen. Every core type is "internal" only.
inline constexpr std::string_view EventLevelInternal = "internal";
inline constexpr std::string_view EventLevelUI = "ui";

bool IsCoreEventType(std::string_view type);

// The stock alert that follows a move of `deltaMilli` leaving `stockAfterMilli`
// on a product with minimum `minStockMilli`: EventStockLow when the stock went
// from "ok" to "low", EventStockOut when it went from "ok" or "low" to "out",
// empty otherwise. A move that adds stock never gives one.
std::string_view StockAlert(int64_t deltaMilli, int64_t stockAfterMilli, int64_t minStockMilli);

// Values of EventSource.Type.
inline constexpr std::string_view EventSourceUser = "user";
inline constexpr std::string_view EventSourceExtension = "extension";

struct EventSource {
    std::string Type;
    // Only with "extension".
    std::string ExtensionId;

    bool operator==(const EventSource&) const = default;
};
QV_JSON_FIELDS(EventSource, (Type, "type"), (ExtensionId, "extensionId", OmitEmpty))

// What an extension receives.
struct EventEnvelope {
    int64_t V = 0;
    std::string Id;
    int64_t Seq = 0;
    std::string Type;
    // RFC 3339 in UTC with whole seconds.
    std::string OccurredAt;
    std::string MachineId;
    EventSource Source;
    // The stored payload, unchanged.
    base::json::Raw Data;

    bool operator==(const EventEnvelope&) const = default;
};
QV_JSON_FIELDS(EventEnvelope, (V, "v"), (Id, "id"), (Seq, "seq"), (Type, "type"), (OccurredAt, "occurredAt"),
               (MachineId, "machineId"), (Source, "source"), (Data, "data"))

// An event as read from the outbox; used inside the server, never sent as such.
struct StoredEvent {
    // Position in the outbox, increasing.
    int64_t Seq = 0;
    std::string Id;
    // Version of the event's record shape; the outbox writes 1.
    int64_t V = 0;
    std::string Type;
    base::json::Raw Data;
    // Unix milliseconds of the change.
    int64_t OccurredAt = 0;
    // Empty when a person caused the event.
    std::string ExtensionId;
    // 0 unless an extension emitted it while handling another event (then one more than that one).
    int64_t Depth = 0;

    // The envelope of this event for the receiving machine.
    EventEnvelope Envelope(std::string_view machineId) const;

    bool operator==(const StoredEvent&) const = default;
};

// ---- payloads -------------------------------------------------------------

struct SaleEventItem {
    std::string ProductId;
    // Empty when the product has none or no longer exists.
    std::string ExternalId;
    std::string Name;
    std::string Unit;
    int64_t QuantityMilli = 0;
    int64_t UnitPriceCents = 0;
    int64_t SubtotalCents = 0;
    // Empty when sold by the base unit.
    std::string PresentationName;
    int64_t PresentationCount = 0;

    bool operator==(const SaleEventItem&) const = default;
};
QV_JSON_FIELDS(SaleEventItem, (ProductId, "productId"), (ExternalId, "externalId"), (Name, "name"),
               (Unit, "unit"), (QuantityMilli, "quantityMilli"), (UnitPriceCents, "unitPriceCents"),
               (SubtotalCents, "subtotalCents"), (PresentationName, "presentationName"),
               (PresentationCount, "presentationCount"))

struct SaleEventPayment {
    std::string Method;
    int64_t AmountCents = 0;
    // Cash handed over on a cash line.
    int64_t TenderedCents = 0;

    bool operator==(const SaleEventPayment&) const = default;
};
QV_JSON_FIELDS(SaleEventPayment, (Method, "method"), (AmountCents, "amountCents"),
               (TenderedCents, "tenderedCents", OmitEmpty))

// "core.sale.completed", filled from the sale as read back after it was written.
struct SaleCompletedData {
    std::string SaleId;
    int64_t Folio = 0;
    int64_t CreatedAt = 0;
    std::string UserId;
    std::string User;
    std::string CashSessionId;
    std::string CustomerId;
    std::string CustomerName;
    // "mixed" when the sale has more than one payment line.
    std::string PaymentMethod;
    // Ordered cash, card, transfer, wallet, credit.
    std::vector<SaleEventPayment> Payments;
    int64_t TotalCents = 0;
    int64_t PaidCents = 0;
    std::vector<SaleEventItem> Items;

    bool operator==(const SaleCompletedData&) const = default;
};
QV_JSON_FIELDS(SaleCompletedData, (SaleId, "saleId"), (Folio, "folio"), (CreatedAt, "createdAt"),
               (UserId, "userId"), (User, "user"), (CashSessionId, "cashSessionId"),
               (CustomerId, "customerId"), (CustomerName, "customerName"), (PaymentMethod, "paymentMethod"),
               (Payments, "payments"), (TotalCents, "totalCents"), (PaidCents, "paidCents"), (Items, "items"))

struct SaleReturnedItem {
    std::string SaleItemId;
    std::string ProductId;
    std::string ExternalId;
    std::string Name;
    std::string Unit;
    int64_t QuantityMilli = 0;
    int64_t AmountCents = 0;
    std::string PresentationName;
    int64_t PresentationCount = 0;

    bool operator==(const SaleReturnedItem&) const = default;
};
QV_JSON_FIELDS(SaleReturnedItem, (SaleItemId, "saleItemId"), (ProductId, "productId"),
               (ExternalId, "externalId"), (Name, "name"), (Unit, "unit"), (QuantityMilli, "quantityMilli"),
               (AmountCents, "amountCents"), (PresentationName, "presentationName"),
               (PresentationCount, "presentationCount"))

// "core.sale.returned".
struct SaleReturnedData {
    std::string SaleId;
    int64_t SaleFolio = 0;
    std::string ReturnId;
    int64_t ReturnFolio = 0;
    std::string UserId;
    std::string User;
    int64_t CreatedAt = 0;
    std::string RefundKind;
    std::string CustomerId;
    std::string CustomerName;
    int64_t TotalCents = 0;
    int64_t CashCents = 0;
    int64_t AccountCents = 0;
    // Only when the return touched the customer's account.
    std::optional<int64_t> BalanceAfterCents;
    // A "core.sale.voided" event follows.
    bool FullyReturned = false;
    std::vector<SaleReturnedItem> Items;

    bool operator==(const SaleReturnedData&) const = default;
};
QV_JSON_FIELDS(SaleReturnedData, (SaleId, "saleId"), (SaleFolio, "saleFolio"), (ReturnId, "returnId"),
               (ReturnFolio, "returnFolio"), (UserId, "userId"), (User, "user"), (CreatedAt, "createdAt"),
               (RefundKind, "refundKind"), (CustomerId, "customerId"), (CustomerName, "customerName"),
               (TotalCents, "totalCents"), (CashCents, "cashCents"), (AccountCents, "accountCents"),
               (BalanceAfterCents, "balanceAfterCents"), (FullyReturned, "fullyReturned"), (Items, "items"))

// "core.sale.voided".
struct SaleVoidedData {
    std::string SaleId;
    int64_t Folio = 0;
    std::string UserId;
    std::string User;
    int64_t VoidedAt = 0;

    bool operator==(const SaleVoidedData&) const = default;
};
QV_JSON_FIELDS(SaleVoidedData, (SaleId, "saleId"), (Folio, "folio"), (UserId, "userId"), (User, "user"),
               (VoidedAt, "voidedAt"))

// "core.stock.moved".
struct StockMovedEventData {
    std::string MoveId;
    std::string ProductId;
    std::string ExternalId;
    std::string Kind;
    int64_t DeltaMilli = 0;
    int64_t StockAfterMilli = 0;
    // Reference of the move, such as the sale it belongs to.
    std::string RefId;
    int64_t CreatedAt = 0;

    bool operator==(const StockMovedEventData&) const = default;
};
QV_JSON_FIELDS(StockMovedEventData, (MoveId, "moveId"), (ProductId, "productId"), (ExternalId, "externalId"),
               (Kind, "kind"), (DeltaMilli, "deltaMilli"), (StockAfterMilli, "stockAfterMilli"),
               (RefId, "refId"), (CreatedAt, "createdAt"))

// "core.stock.low" and "core.stock.out".
struct StockEventData {
    std::string ProductId;
    std::string ExternalId;
    std::string Name;
    std::string Unit;
    // After the move.
    int64_t StockMilli = 0;
    int64_t MinStockMilli = 0;

    bool operator==(const StockEventData&) const = default;
};
QV_JSON_FIELDS(StockEventData, (ProductId, "productId"), (ExternalId, "externalId"), (Name, "name"),
               (Unit, "unit"), (StockMilli, "stockMilli"), (MinStockMilli, "minStockMilli"))

// "core.product.created", "core.product.updated", "core.product.deleted": the
// product after the change, or the deleted product as it was.
struct ProductEventData {
    // "kit" for a kit; empty for a simple product.
    std::string Kind;
    bool Archived = false;
    std::string ProductId;
    std::string ExternalId;
    std::string Name;
    std::string Description;
    std::string Sku;
    int64_t PriceCents = 0;
    std::string Unit;
    int64_t StockMilli = 0;
    int64_t MinStockMilli = 0;
    int64_t TargetStockMilli = 0;
    // The default provider; empty when none.
    std::string ProviderId;

    bool operator==(const ProductEventData&) const = default;
};
QV_JSON_FIELDS(ProductEventData, (Kind, "kind", OmitEmpty), (Archived, "archived"), (ProductId, "productId"),
               (ExternalId, "externalId"), (Name, "name"), (Description, "description"), (Sku, "sku"),
               (PriceCents, "priceCents"), (Unit, "unit"), (StockMilli, "stockMilli"),
               (MinStockMilli, "minStockMilli"), (TargetStockMilli, "targetStockMilli"),
               (ProviderId, "providerId"))

// "core.provider.created", "core.provider.updated", "core.provider.deleted".
struct ProviderEventData {
    std::string ProviderId;
    std::string Name;
    int64_t CreditDays = 0;
    std::string Rfc;
    std::string LegalName;

    bool operator==(const ProviderEventData&) const = default;
};
QV_JSON_FIELDS(ProviderEventData, (ProviderId, "providerId"), (Name, "name"), (CreditDays, "creditDays"),
               (Rfc, "rfc"), (LegalName, "legalName"))

// "core.cash.opened".
struct CashOpenedData {
    std::string SessionId;
    std::string UserId;
    std::string User;
    int64_t OpenedAt = 0;
    int64_t OpeningCents = 0;

    bool operator==(const CashOpenedData&) const = default;
};
QV_JSON_FIELDS(CashOpenedData, (SessionId, "sessionId"), (UserId, "userId"), (User, "user"),
               (OpenedAt, "openedAt"), (OpeningCents, "openingCents"))

// "core.cash.closed", filled from the cash report of the closed session.
struct CashClosedData {
    std::string SessionId;
    std::string UserId;
    std::string User;
    int64_t OpenedAt = 0;
    int64_t ClosedAt = 0;
    // User id of who closed it.
    std::string ClosedBy;
    std::string ClosedByName;
    int64_t OpeningCents = 0;
    std::optional<int64_t> CountedCents;
    std::optional<int64_t> ExpectedCents;
    // Counted minus expected.
    std::optional<int64_t> DifferenceCents;
    int64_t SalesCount = 0;
    int64_t VoidedCount = 0;
    int64_t VoidedCents = 0;
    int64_t InCents = 0;
    int64_t OutCents = 0;
    int64_t CashSalesCents = 0;
    // Net of returns, in the report's order.
    std::vector<CashPaymentTotal> ByMethod;
};
QV_JSON_FIELDS(CashClosedData, (SessionId, "sessionId"), (UserId, "userId"), (User, "user"),
               (OpenedAt, "openedAt"), (ClosedAt, "closedAt"), (ClosedBy, "closedBy"),
               (ClosedByName, "closedByName"), (OpeningCents, "openingCents"), (CountedCents, "countedCents"),
               (ExpectedCents, "expectedCents"), (DifferenceCents, "differenceCents"),
               (SalesCount, "salesCount"), (VoidedCount, "voidedCount"), (VoidedCents, "voidedCents"),
               (InCents, "inCents"), (OutCents, "outCents"), (CashSalesCents, "cashSalesCents"),
               (ByMethod, "byMethod"))

// "core.customer.payment".
struct CustomerPaymentData {
    // The ledger entry of the payment.
    std::string EntryId;
    std::string CustomerId;
    std::string Customer;
    // Above zero.
    int64_t AmountCents = 0;
    std::string PaymentMethod;
    // After the payment.
    int64_t BalanceCents = 0;
    std::string UserId;
    std::string User;
    int64_t CreatedAt = 0;

    bool operator==(const CustomerPaymentData&) const = default;
};
QV_JSON_FIELDS(CustomerPaymentData, (EntryId, "entryId"), (CustomerId, "customerId"), (Customer, "customer"),
               (AmountCents, "amountCents"), (PaymentMethod, "paymentMethod"), (BalanceCents, "balanceCents"),
               (UserId, "userId"), (User, "user"), (CreatedAt, "createdAt"))

}  // namespace qv::domain

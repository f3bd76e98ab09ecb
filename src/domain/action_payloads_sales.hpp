#pragma once

// The JSON extensions exchange with the actions over sales and their costs,
// returns, cash sessions and movements, customers and their ledger, custom
// field values, exports and the store settings. Every key is part of the
// contract with extensions' code. Requests are read with DecodeActionPayload
// (action_payloads.hpp).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "domain/action_payloads.hpp"
#include "domain/custom_fields.hpp"
#include "domain/errors.hpp"
#include "domain/events.hpp"

namespace qv::domain {

struct ActionSettings {
    std::string Name;
    // The store's time zone name.
    std::string Timezone;

    bool operator==(const ActionSettings&) const = default;
};
QV_JSON_FIELDS(ActionSettings, (Name, "name"), (Timezone, "timezone"))

// ---- sales -----------------------------------------------------------------------

// A sale as extensions see it: the sale-completed event's data and its state.
struct ActionSale {
    std::string SaleId;
    int64_t Folio = 0;
    int64_t CreatedAt = 0;
    std::string UserId;
    std::string User;
    std::string CashSessionId;
    // Empty when none.
    std::string CustomerId;
    std::string CustomerName;
    std::string PaymentMethod;
    std::vector<SaleEventPayment> Payments;
    int64_t TotalCents = 0;
    int64_t PaidCents = 0;
    std::string Status;
    // Null unless voided.
    std::optional<int64_t> VoidedAt;
    std::vector<SaleEventItem> Items;

    bool operator==(const ActionSale&) const = default;
};
QV_JSON_FIELDS(ActionSale, (SaleId, "saleId"), (Folio, "folio"), (CreatedAt, "createdAt"), (UserId, "userId"),
               (User, "user"), (CashSessionId, "cashSessionId"), (CustomerId, "customerId"),
               (CustomerName, "customerName"), (PaymentMethod, "paymentMethod"), (Payments, "payments"),
               (TotalCents, "totalCents"), (PaidCents, "paidCents"), (Status, "status"),
               (VoidedAt, "voidedAt"), (Items, "items"))

// The selection of "sales.list" and "sales.costs.list": one of a folio, a
// list of ids, or a period with a cursor folio and a page size.
struct ActionSaleFilter {
    int64_t Folio = 0;
    std::vector<std::string> Ids;
    int64_t From = 0;
    int64_t To = 0;
    // A folio.
    int64_t After = 0;
    int64_t Limit = 0;

    bool operator==(const ActionSaleFilter&) const = default;
};

// The request of "sales.list" and "sales.costs.list" as received: which keys
// came decides the selection, and `ids` is judged by the read's own messages,
// so it is kept raw (null included).
struct ActionSalesListRequest {
    std::optional<int64_t> Folio;
    base::json::Tri<base::json::Value> Ids;
    std::optional<int64_t> From;
    std::optional<int64_t> To;
    std::optional<int64_t> After;
    std::optional<int64_t> Limit;

    bool operator==(const ActionSalesListRequest&) const = default;
};
QV_JSON_FIELDS(ActionSalesListRequest, (Folio, "folio"), (Ids, "ids"), (From, "from"), (To, "to"),
               (After, "after"), (Limit, "limit"))

// The request of "sales.get".
struct ActionSaleGetRequest {
    std::string SaleId;

    bool operator==(const ActionSaleGetRequest&) const = default;
};
QV_JSON_FIELDS(ActionSaleGetRequest, (SaleId, "saleId"))

// `next`: the folio to continue after.
using ActionSalesPage = ActionPage<ActionSale, int64_t>;

// Stock taken from one provider's cost layers for a line.
struct ActionSaleCostDraw {
    // Null when no provider's layer covered it.
    std::optional<std::string> ProviderId;
    int64_t QuantityMilli = 0;
    // Of it, given back by returns so far.
    int64_t ReturnedMilli = 0;

    bool operator==(const ActionSaleCostDraw&) const = default;
};
QV_JSON_FIELDS(ActionSaleCostDraw, (ProviderId, "providerId"), (QuantityMilli, "quantityMilli"),
               (ReturnedMilli, "returnedMilli"))

struct ActionSaleCostComponent {
    std::string ProductId;
    int64_t QuantityMilli = 0;
    std::optional<int64_t> UnitCostCents;
    std::vector<ActionSaleCostDraw> Draws;

    bool operator==(const ActionSaleCostComponent&) const = default;
};
QV_JSON_FIELDS(ActionSaleCostComponent, (ProductId, "productId"), (QuantityMilli, "quantityMilli"),
               (UnitCostCents, "unitCostCents"), (Draws, "draws"))

struct ActionSaleCostItem {
    std::string SaleItemId;
    std::string ProductId;
    int64_t QuantityMilli = 0;
    std::optional<int64_t> UnitCostCents;
    std::optional<int64_t> CostCents;
    // Empty for a kit line: its components carry the draws.
    std::vector<ActionSaleCostDraw> Draws;
    std::vector<ActionSaleCostComponent> Components;

    bool operator==(const ActionSaleCostItem&) const = default;
};
QV_JSON_FIELDS(ActionSaleCostItem, (SaleItemId, "saleItemId"), (ProductId, "productId"),
               (QuantityMilli, "quantityMilli"), (UnitCostCents, "unitCostCents"), (CostCents, "costCents"),
               (Draws, "draws"), (Components, "components", OmitEmpty))

struct ActionSaleCost {
    std::string SaleId;
    int64_t Folio = 0;
    std::vector<ActionSaleCostItem> Items;

    bool operator==(const ActionSaleCost&) const = default;
};
QV_JSON_FIELDS(ActionSaleCost, (SaleId, "saleId"), (Folio, "folio"), (Items, "items"))

using ActionSaleCostsPage = ActionPage<ActionSaleCost, int64_t>;

// ---- returns -----------------------------------------------------------------------

// The request of "sales.returns.list" (nulls refused; `from` and `to` required).
struct ActionSaleReturnFilter {
    int64_t From = 0;
    int64_t To = 0;
    // A return folio.
    int64_t After = 0;
    int64_t Limit = 0;

    bool operator==(const ActionSaleReturnFilter&) const = default;
};
QV_JSON_FIELDS(ActionSaleReturnFilter, (From, "from"), (To, "to"), (After, "after", OmitEmpty),
               (Limit, "limit", OmitEmpty))

struct ActionSaleReturnItem {
    std::string SaleItemId;
    std::string ProductId;
    int64_t QuantityMilli = 0;
    int64_t AmountCents = 0;
    // Null unless the line was sold by presentation.
    std::optional<int64_t> PresentationCount;

    bool operator==(const ActionSaleReturnItem&) const = default;
};
QV_JSON_FIELDS(ActionSaleReturnItem, (SaleItemId, "saleItemId"), (ProductId, "productId"),
               (QuantityMilli, "quantityMilli"), (AmountCents, "amountCents"),
               (PresentationCount, "presentationCount"))

struct ActionSaleReturn {
    std::string ReturnId;
    int64_t Folio = 0;
    std::string SaleId;
    int64_t SaleFolio = 0;
    std::string UserId;
    int64_t CreatedAt = 0;
    std::string RefundKind;
    std::optional<std::string> CustomerId;
    std::optional<std::string> CashSessionId;
    int64_t TotalCents = 0;
    int64_t CashCents = 0;
    int64_t AccountCents = 0;
    std::vector<ActionSaleReturnItem> Items;

    bool operator==(const ActionSaleReturn&) const = default;
};
QV_JSON_FIELDS(ActionSaleReturn, (ReturnId, "returnId"), (Folio, "folio"), (SaleId, "saleId"),
               (SaleFolio, "saleFolio"), (UserId, "userId"), (CreatedAt, "createdAt"),
               (RefundKind, "refundKind"), (CustomerId, "customerId"), (CashSessionId, "cashSessionId"),
               (TotalCents, "totalCents"), (CashCents, "cashCents"), (AccountCents, "accountCents"),
               (Items, "items"))

// `next`: the return folio to continue after.
using ActionSaleReturnsPage = ActionPage<ActionSaleReturn, int64_t>;

// ---- cash --------------------------------------------------------------------------

// The request of "cash.sessions.list" (nulls refused; `from` and `to` required).
struct ActionCashSessionFilter {
    int64_t From = 0;
    int64_t To = 0;
    // A session id.
    std::string After;
    int64_t Limit = 0;

    bool operator==(const ActionCashSessionFilter&) const = default;
};
QV_JSON_FIELDS(ActionCashSessionFilter, (From, "from"), (To, "to"), (After, "after", OmitEmpty),
               (Limit, "limit", OmitEmpty))

struct ActionCashSession {
    std::string SessionId;
    std::string UserId;
    std::string User;
    int64_t OpenedAt = 0;
    int64_t OpeningCents = 0;
    // The closing four are null while the session is open.
    std::optional<int64_t> ClosedAt;
    std::optional<std::string> ClosedBy;
    std::optional<int64_t> CountedCents;
    std::optional<int64_t> ExpectedCents;

    bool operator==(const ActionCashSession&) const = default;
};
QV_JSON_FIELDS(ActionCashSession, (SessionId, "sessionId"), (UserId, "userId"), (User, "user"),
               (OpenedAt, "openedAt"), (OpeningCents, "openingCents"), (ClosedAt, "closedAt"),
               (ClosedBy, "closedBy"), (CountedCents, "countedCents"), (ExpectedCents, "expectedCents"))

using ActionCashSessionsPage = ActionPage<ActionCashSession>;

// The request of "cash.movements.list" (an object, nulls refused).
struct ActionCashMovementFilter {
    std::string SessionId;
    // A movement id.
    std::string After;
    int64_t Limit = 0;

    bool operator==(const ActionCashMovementFilter&) const = default;
};
QV_JSON_FIELDS(ActionCashMovementFilter, (SessionId, "sessionId", OmitEmpty), (After, "after", OmitEmpty),
               (Limit, "limit", OmitEmpty))

// The request of "cash.movements.create", read as
// ActionWrite<ActionCashMovementRequest> (the key is required).
struct ActionCashMovementRequest {
    std::string Kind;
    int64_t AmountCents = 0;
    std::string Reason;
    // The caller's reference; may be empty.
    std::string RefId;

    bool operator==(const ActionCashMovementRequest&) const = default;
};
QV_JSON_FIELDS(ActionCashMovementRequest, (Kind, "kind"), (AmountCents, "amountCents"), (Reason, "reason"),
               (RefId, "refId"))

inline constexpr size_t ActionRefIdMax = 128;

extern const Error ErrActionCashRefId;
extern const Error ErrActionCashDeleteRefId;
extern const Error ErrActionCashMovementId;
extern const Error ErrMovementNotFound;
extern const Error ErrMovementSessionClosed;

// The reference of a movement to create: up to 128 characters of the
// reference alphabet (ErrActionCashRefId).
void CheckActionCashMovementRequest(const ActionCashMovementRequest& req);
// A movement id of 1 to 64 characters (ErrActionCashMovementId), then a
// non-empty reference (ErrActionCashDeleteRefId).
void CheckActionCashMovementDeleteRequest(const ActionCashMovementDeleteRequest& req);

// A cash movement; the answer of "cash.movements.create".
struct ActionCashMovement {
    std::string MovementId;
    std::string SessionId;
    std::string Kind;
    int64_t AmountCents = 0;
    std::string Reason;
    std::string RefId;
    int64_t CreatedAt = 0;

    bool operator==(const ActionCashMovement&) const = default;
};
QV_JSON_FIELDS(ActionCashMovement, (MovementId, "movementId"), (SessionId, "sessionId"), (Kind, "kind"),
               (AmountCents, "amountCents"), (Reason, "reason"), (RefId, "refId"), (CreatedAt, "createdAt"))

// A movement in a list: the movement's keys and who recorded it.
struct ActionCashMovementFact {
    domain::ActionCashMovement ActionCashMovement;
    std::string UserId;

    bool operator==(const ActionCashMovementFact&) const = default;
};
QV_JSON_FIELDS(ActionCashMovementFact, (ActionCashMovement, Lifted), (UserId, "userId"))

using ActionCashMovementsPage = ActionPage<ActionCashMovementFact>;

struct ActionCashMovementDeleted {
    std::string MovementId;
    bool Deleted = true;

    bool operator==(const ActionCashMovementDeleted&) const = default;
};
QV_JSON_FIELDS(ActionCashMovementDeleted, (MovementId, "movementId"), (Deleted, "deleted"))

// ---- customers ---------------------------------------------------------------------

struct ActionCustomer {
    std::string CustomerId;
    std::string Name;
    std::string Phone;
    std::string Note;
    int64_t CreatedAt = 0;
    bool Archived = false;

    bool operator==(const ActionCustomer&) const = default;
};
QV_JSON_FIELDS(ActionCustomer, (CustomerId, "customerId"), (Name, "name"), (Phone, "phone"), (Note, "note"),
               (CreatedAt, "createdAt"), (Archived, "archived"))

// The selection of "customers.list"; its request keys are these fields', so
// the request is read straight into it.
struct ActionCustomerFilter {
    std::string CustomerId;
    bool IncludeArchived = false;
    // A customer id.
    std::string After;
    int64_t Limit = 0;

    bool operator==(const ActionCustomerFilter&) const = default;
};
QV_JSON_FIELDS(ActionCustomerFilter, (CustomerId, "customerId"), (IncludeArchived, "includeArchived"),
               (After, "after"), (Limit, "limit"))

// The request of "customers.get".
struct ActionCustomerGetRequest {
    std::string CustomerId;

    bool operator==(const ActionCustomerGetRequest&) const = default;
};
QV_JSON_FIELDS(ActionCustomerGetRequest, (CustomerId, "customerId"))

extern const Error ErrActionMissingCustomerId;

using ActionCustomersPage = ActionPage<ActionCustomer>;

// The request of "customers.ledger.list" (an object, nulls refused).
struct ActionCustomerLedgerFilter {
    std::string CustomerId;
    // An entry id.
    std::string After;
    int64_t Limit = 0;

    bool operator==(const ActionCustomerLedgerFilter&) const = default;
};
QV_JSON_FIELDS(ActionCustomerLedgerFilter, (CustomerId, "customerId", OmitEmpty), (After, "after", OmitEmpty),
               (Limit, "limit", OmitEmpty))

struct ActionCustomerLedgerEntry {
    std::string EntryId;
    std::string CustomerId;
    std::string Kind;
    // Signed: positive is owed by the customer.
    int64_t AmountCents = 0;
    std::optional<std::string> SaleId;
    std::optional<std::string> CashSessionId;
    std::optional<std::string> PaymentMethod;
    std::string Note;
    std::string UserId;
    std::string User;
    int64_t CreatedAt = 0;

    bool operator==(const ActionCustomerLedgerEntry&) const = default;
};
QV_JSON_FIELDS(ActionCustomerLedgerEntry, (EntryId, "entryId"), (CustomerId, "customerId"), (Kind, "kind"),
               (AmountCents, "amountCents"), (SaleId, "saleId"), (CashSessionId, "cashSessionId"),
               (PaymentMethod, "paymentMethod"), (Note, "note"), (UserId, "userId"), (User, "user"),
               (CreatedAt, "createdAt"))

using ActionCustomerLedgerPage = ActionPage<ActionCustomerLedgerEntry>;

// ---- custom fields ---------------------------------------------------------------

// Field operators of "fields.query".
inline constexpr std::string_view FieldOpEq = "eq";
inline constexpr std::string_view FieldOpNe = "ne";
inline constexpr std::string_view FieldOpPrefix = "prefix";
inline constexpr std::string_view FieldOpIn = "in";
inline constexpr std::string_view FieldOpLt = "lt";
inline constexpr std::string_view FieldOpLte = "lte";
inline constexpr std::string_view FieldOpGt = "gt";
inline constexpr std::string_view FieldOpGte = "gte";
inline constexpr std::string_view FieldOpContains = "contains";

// A custom field definition of an entity.
struct ActionField {
    std::string Key;
    std::string Label;
    std::string Type;
    bool Multiple = false;
    std::vector<CustomFieldOption> Options;

    bool operator==(const ActionField&) const = default;
};
QV_JSON_FIELDS(ActionField, (Key, "key"), (Label, "label"), (Type, "type"), (Multiple, "multiple", OmitEmpty),
               (Options, "options", OmitEmpty))

// The request of "fields.list".
struct ActionFieldsListRequest {
    std::string Entity;

    bool operator==(const ActionFieldsListRequest&) const = default;
};
QV_JSON_FIELDS(ActionFieldsListRequest, (Entity, "entity"))

// The request of "fields.get": the record by exactly one of Id and
// ExternalId, and the keys wanted (absent: every field with a value).
struct ActionFieldsGetRequest {
    std::optional<std::vector<std::string>> Keys;
    std::string Entity;
    std::string Id;
    std::string ExternalId;

    bool operator==(const ActionFieldsGetRequest&) const = default;
};
QV_JSON_FIELDS(ActionFieldsGetRequest, (Keys, "keys"), (Entity, "entity"), (Id, "id"),
               (ExternalId, "externalId"))

// The answer of "fields.get": field key to its typed value.
struct ActionFieldValues {
    std::map<std::string, base::json::Value> Values;

    bool operator==(const ActionFieldValues&) const = default;
};
QV_JSON_FIELDS(ActionFieldValues, (Values, "values"))

// One condition of a field query.
struct ActionFieldFilter {
    std::string Key;
    std::string Op;
    // For "prefix" a text; for "in" a list.
    base::json::Value Value;

    bool operator==(const ActionFieldFilter&) const = default;
};
QV_JSON_FIELDS(ActionFieldFilter, (Key, "key"), (Op, "op"), (Value, "value"))

// The request of "fields.query": records whose values meet every condition.
struct ActionFieldsQuery {
    std::string Entity;
    std::vector<ActionFieldFilter> Where;
    int64_t Limit = 0;
    // A record id.
    std::string After;

    bool operator==(const ActionFieldsQuery&) const = default;
};
QV_JSON_FIELDS(ActionFieldsQuery, (Entity, "entity"), (Where, "where"), (Limit, "limit", OmitEmpty),
               (After, "after", OmitEmpty))

struct ActionFieldsQueryResult {
    std::vector<std::string> Ids;
    // Null on the last page.
    std::optional<std::string> Next;

    bool operator==(const ActionFieldsQueryResult&) const = default;
};
QV_JSON_FIELDS(ActionFieldsQueryResult, (Ids, "ids"), (Next, "next"))

// The answer of "fields.query": the result's keys and `ok` true.
struct ActionFieldsQueryAnswer {
    ActionFieldsQueryResult Result;
    bool Ok = true;

    bool operator==(const ActionFieldsQueryAnswer&) const = default;
};
QV_JSON_FIELDS(ActionFieldsQueryAnswer, (Result, Lifted), (Ok, "ok"))

// The request of "fields.set" (never keyed): the record as for "fields.get"
// and the new values, each kept as the JSON received.
struct ActionFieldsSetRequest {
    std::string Entity;
    std::string Id;
    std::string ExternalId;
    std::map<std::string, base::json::Raw> Values;

    bool operator==(const ActionFieldsSetRequest&) const = default;
};
QV_JSON_FIELDS(ActionFieldsSetRequest, (Entity, "entity"), (Id, "id"), (ExternalId, "externalId"),
               (Values, "values"))

struct ActionFieldsSetResult {
    bool Changed = false;
    // Each written field's value after the write, typed as in ActionFieldValues.
    std::map<std::string, base::json::Value> Values;
    ActionSummary Summary;

    bool operator==(const ActionFieldsSetResult&) const = default;
};
QV_JSON_FIELDS(ActionFieldsSetResult, (Changed, "changed"), (Values, "values"))

// ---- exports -----------------------------------------------------------------------

// Exports open to extensions.
inline constexpr std::string_view ActionExportSales = "sales";
inline constexpr std::string_view ActionExportSaleItems = "sale-items";
inline constexpr std::string_view ActionExportStockMoves = "stock-moves";

// Formats and their types.
inline constexpr std::string_view ActionFormatCSV = "csv";
inline constexpr std::string_view ActionFormatXLSX = "xlsx";
inline constexpr std::string_view ActionMimeCSV = "text/csv; charset=utf-8";
inline constexpr std::string_view ActionMimeXLSX =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Kinds of the columns of "exports.table".
inline constexpr std::string_view ColumnKindText = "text";
inline constexpr std::string_view ColumnKindDate = "date";
inline constexpr std::string_view ColumnKindInteger = "integer";
inline constexpr std::string_view ColumnKindMoney = "money";
inline constexpr std::string_view ColumnKindQuantity = "quantity";
inline constexpr std::string_view ColumnKindDatetime = "datetime";

extern const Error ErrExportCallerRequired;

// A generated file that the same person, in the same session, can download
// once, for a short time.
struct ActionExportFile {
    // "/api/extension-exports/" and the file's one-time token.
    std::string Url;
    std::string FileName;
    std::string Mime;
    int64_t Size = 0;

    bool operator==(const ActionExportFile&) const = default;
};
QV_JSON_FIELDS(ActionExportFile, (Url, "url"), (FileName, "fileName"), (Mime, "mime"), (Size, "size"))

// The request of "exports.export": days as YYYY-MM-DD, both included.
struct ActionExportRequest {
    std::string Name;
    std::string Format;
    std::string From;
    std::string To;

    bool operator==(const ActionExportRequest&) const = default;
};
QV_JSON_FIELDS(ActionExportRequest, (Name, "name"), (Format, "format"), (From, "from"), (To, "to"))

struct ActionExportTableColumn {
    std::string Label;
    std::string Kind;

    bool operator==(const ActionExportTableColumn&) const = default;
};
QV_JSON_FIELDS(ActionExportTableColumn, (Label, "label"), (Kind, "kind"))

// The request of "exports.table": a table the extension builds, written as a file.
struct ActionExportTable {
    std::string Format;
    // Without extension.
    std::string FileName;
    // "Datos" when empty.
    std::string Sheet;
    std::vector<ActionExportTableColumn> Columns;
    std::vector<std::vector<base::json::Value>> Rows;

    bool operator==(const ActionExportTable&) const = default;
};
QV_JSON_FIELDS(ActionExportTable, (Format, "format"), (FileName, "fileName"), (Sheet, "sheet"),
               (Columns, "columns"), (Rows, "rows"))

}  // namespace qv::domain

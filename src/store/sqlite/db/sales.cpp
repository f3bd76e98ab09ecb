/*
 * Holds the SQL for sales, their lines and components, their payments and the idempotency keys,
 * and the methods that bind arguments to it. A method passes its values in placeholder order to a
 * helper that runs the statement on the shared db_ handle, and reads go through a scan function
 * that takes columns in the order of the SELECT. Reads of whole sales share one SELECT head and
 * one scanner and give a row per sale line, with the sale's own columns repeated. Updates and the
 * purge return the number of rows changed, which is how a caller learns whether a guarded change
 * took place.
 */
#include "store/sqlite/db/sales.hpp"

#include "store/sqlite/db/id_batches.hpp"
#include "store/sqlite/db/sale_rows.hpp"
#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// ---- sales, sale_items, sale_item_components

constexpr std::string_view kCreateSale = R"(INSERT INTO sales (
    id, tenant_id, user_id, created_at, total_cents, folio, paid_cents, cash_session_id, payment_method,
    customer_id
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// The placeholders have no numbers, so the columns here and the values in CreateSaleItem must stay
// in the same order. Two swapped columns of the same type would be stored without an error.
constexpr std::string_view kCreateSaleItem = R"(INSERT INTO sale_items (
    id, tenant_id, sale_id, line, product_id, product_name, unit_price_cents, unit, quantity_milli,
    subtotal_cents, presentation_id, presentation_name, presentation_count, unit_cost_cents, cost_cents
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// A component row names its sale line but not the sale, which is why reading components by sale
// has to join sale_items.
constexpr std::string_view kCreateSaleItemComponent = R"(INSERT INTO sale_item_components (
    tenant_id, sale_item_id, line, component_id, component_name, unit, quantity_milli, unit_cost_cents
) VALUES (?, ?, ?, ?, ?, ?, ?, ?))";

// The shared head joins sale_items with an inner join, so a sale without lines gives no rows, just
// like a sale that does not exist.
constexpr std::string_view kGetSale = QV_DB_SALE_WITH_ITEMS R"(WHERE sales.tenant_id = ?1 AND sales.id = ?2
ORDER BY sale_items.line)";

constexpr std::string_view kGetSaleByFolio = QV_DB_SALE_WITH_ITEMS
    R"(WHERE sales.tenant_id = ?1 AND sales.folio = ?2
ORDER BY sale_items.line)";

// Reached through the listed sales' lines; the unary + keeps the tenant test,
// true of every row, from steering SQLite to a scan of the tenant's index.
constexpr std::string_view kListSaleItemComponentsBySales = R"(SELECT sale_item_components.sale_item_id,
    sale_item_components.line, sale_item_components.component_id, sale_item_components.component_name,
    sale_item_components.unit, sale_item_components.quantity_milli, sale_item_components.unit_cost_cents
FROM sale_item_components
JOIN sale_items ON sale_items.id = sale_item_components.sale_item_id
    AND sale_items.tenant_id = sale_item_components.tenant_id
WHERE +sale_item_components.tenant_id = ?1
  AND sale_items.sale_id IN (/*SLICE:sale_ids*/?)
ORDER BY sale_items.sale_id, sale_items.line, sale_item_components.line)";

// The start is included and the end is not, so adjoining ranges never share a sale. The sale id
// breaks ties between sales made at the same time; without it their lines could mix.
constexpr std::string_view kListSalesByRange = QV_DB_SALE_WITH_ITEMS
    R"(WHERE sales.tenant_id = ?1 AND sales.created_at >= ?2 AND sales.created_at < ?3
ORDER BY sales.created_at, sales.id, sale_items.line)";

// The tenant test carries a unary + so that `sales_user` finds the sales (see
// sale_rows.hpp).
constexpr std::string_view kListSalesByUser = QV_DB_SALE_WITH_ITEMS
    R"(WHERE +sales.tenant_id = ?1 AND sales.user_id = ?2
ORDER BY sales.created_at, sales.id, sale_items.line)";

// The limit counts sales, not lines: the page's sales are chosen first and
// their lines joined afterwards, the sales found by id (hence the unary +).
constexpr std::string_view kListSalesPage =
    QV_DB_SALE_WITH_ITEMS R"(WHERE +sales.tenant_id = ?1 AND sales.id IN (
    SELECT page.id
    FROM sales AS page
    WHERE page.tenant_id = ?1 AND page.created_at >= ?2 AND page.created_at < ?3 AND page.folio > ?4
    ORDER BY page.folio
    LIMIT ?5
)
ORDER BY sales.folio, sale_items.line)";

// SQLite counts the row as changed even when printed_at keeps its value.
constexpr std::string_view kMarkSalePrinted = R"(UPDATE sales SET printed_at = coalesce(printed_at, ?1)
WHERE tenant_id = ?2 AND id = ?3)";

// Voided sales keep their folios, so they count here too.
constexpr std::string_view kNextSaleFolio =
    R"(SELECT CAST(COALESCE(MAX(folio), 0) + 1 AS INTEGER) FROM sales WHERE tenant_id = ?)";

// A customer can be set just once: the statement changes a row only while customer_id is null, and
// a second call changes none.
constexpr std::string_view kSetSaleCustomer = R"(UPDATE sales SET customer_id = ?1
WHERE tenant_id = ?2 AND id = ?3 AND customer_id IS NULL)";

// The test for null keeps the first voided_at and voided_by. Voiding a sale again changes 0 rows
// instead of overwriting them.
constexpr std::string_view kVoidSale = R"(UPDATE sales SET voided_at = ?1, voided_by = ?2
WHERE tenant_id = ?3 AND id = ?4 AND voided_at IS NULL)";

// ---- sale_payments

constexpr std::string_view kCreateSalePayment = R"(INSERT INTO sale_payments (
    id, tenant_id, sale_id, method, amount_cents, tendered_cents
) VALUES (?, ?, ?, ?, ?, ?))";

// Gives payment methods a fixed rank instead of the alphabetical one, which would put 'card'
// before 'cash'. A method not named here sorts last. It is a macro so that the compiler can join
// it to the string literals around it.
#define QV_DB_PAYMENT_METHOD_ORDER                                                                    \
    "CASE method WHEN 'cash' THEN 0 WHEN 'card' THEN 1 WHEN 'transfer' THEN 2 WHEN 'wallet' THEN 3\n" \
    "    ELSE 4 END"

// The method is the only sort key, since the rows all belong to one sale.
constexpr std::string_view kListSalePaymentsBySale =
    R"(SELECT id, tenant_id, sale_id, method, amount_cents, tendered_cents
FROM sale_payments
WHERE tenant_id = ?1 AND sale_id = ?2
ORDER BY )" QV_DB_PAYMENT_METHOD_ORDER;

// Sorting by sale first keeps a sale's payments together, so a caller can group them in one pass.
constexpr std::string_view kListSalePaymentsBySales =
    R"(SELECT id, tenant_id, sale_id, method, amount_cents, tendered_cents
FROM sale_payments
WHERE tenant_id = ?1 AND sale_id IN (/*SLICE:sale_ids*/?)
ORDER BY sale_id, )" QV_DB_PAYMENT_METHOD_ORDER;

#undef QV_DB_PAYMENT_METHOD_ORDER

// Serves both payment reads, so their SELECT lists must keep the same six columns in this order.
SalePayment scanSalePayment(const Row& row) {
    SalePayment p;
    row.Scan(p.ID, p.TenantID, p.SaleID, p.Method, p.AmountCents, p.TenderedCents);
    return p;
}

// ---- sale_idempotency_keys

constexpr std::string_view kCreateSaleIdempotencyKey = R"(INSERT INTO sale_idempotency_keys (
    tenant_id, user_id, idem_key, req_hash, sale_id, created_at
) VALUES (?, ?, ?, ?, ?, ?))";

// The user is part of the key, so two users may send the same idem_key without meeting. The stored
// req_hash is returned, not tested here; comparing it with a new request is left to the caller.
constexpr std::string_view kGetSaleIdempotencyKey =
    R"(SELECT tenant_id, user_id, idem_key, req_hash, sale_id, created_at
FROM sale_idempotency_keys
WHERE tenant_id = ? AND user_id = ? AND idem_key = ?)";

// The limit itself is kept: with 1000 as the limit, a key created at 999 goes and one created at
// 1000 stays.
constexpr std::string_view kPurgeSaleIdempotencyKeys =
    R"(DELETE FROM sale_idempotency_keys WHERE tenant_id = ? AND created_at < ?)";

}  // namespace

// ---- sales, sale_items, sale_item_components

void SalesQueries::CreateSale(const Context& ctx, const CreateSaleParams& arg) const {
    // The voiding and printing columns are not written here; VoidSale and MarkSalePrinted fill
    // them later.
    exec(*db_, ctx, kCreateSale,
         {arg.ID, arg.TenantID, arg.UserID, arg.CreatedAt, arg.TotalCents, arg.Folio, arg.PaidCents,
          arg.CashSessionID, arg.PaymentMethod, arg.CustomerID});
}

void SalesQueries::CreateSaleItem(const Context& ctx, const CreateSaleItemParams& arg) const {
    // The product's name, price, unit and cost are stored on the line itself, so reading a sale
    // does not need the products table.
    exec(*db_, ctx, kCreateSaleItem,
         {arg.ID, arg.TenantID, arg.SaleID, arg.Line, arg.ProductID, arg.ProductName, arg.UnitPriceCents,
          arg.Unit, arg.QuantityMilli, arg.SubtotalCents, arg.PresentationID, arg.PresentationName,
          arg.PresentationCount, arg.UnitCostCents, arg.CostCents});
}

void SalesQueries::CreateSaleItemComponent(const Context& ctx,
                                           const CreateSaleItemComponentParams& arg) const {
    exec(*db_, ctx, kCreateSaleItemComponent,
         {arg.TenantID, arg.SaleItemID, arg.Line, arg.ComponentID, arg.ComponentName, arg.Unit,
          arg.QuantityMilli, arg.UnitCostCents});
}

// The result has one element per sale line, in line order, and an empty vector stands for no
// match.
std::vector<GetSaleRow> SalesQueries::GetSale(const Context& ctx, const GetSaleParams& arg) const {
    return queryMany<GetSaleRow>(*db_, ctx, kGetSale, {arg.TenantID, arg.ID}, scanSaleWithItem);
}

std::vector<GetSaleByFolioRow> SalesQueries::GetSaleByFolio(const Context& ctx,
                                                            const GetSaleByFolioParams& arg) const {
    return queryMany<GetSaleByFolioRow>(*db_, ctx, kGetSaleByFolio, {arg.TenantID, arg.Folio},
                                        scanSaleWithItem);
}

std::vector<ListSaleItemComponentsBySalesRow> SalesQueries::ListSaleItemComponentsBySales(
    const Context& ctx, const ListSaleItemComponentsBySalesParams& arg) const {
    // "sale_ids" must match the name in the SLICE marker of the SQL, where the ids are put in. The
    // tenant is ?1, and SQLite numbers a bare ? after the highest number so far, so the ids follow
    // it.
    return queryManyByIDs<ListSaleItemComponentsBySalesRow>(
        *db_, ctx, kListSaleItemComponentsBySales, "sale_ids", {arg.TenantID}, arg.SaleIds,
        [](const Row& row) {
            ListSaleItemComponentsBySalesRow r;
            row.Scan(r.SaleItemID, r.Line, r.ComponentID, r.ComponentName, r.Unit, r.QuantityMilli,
                     r.UnitCostCents);
            return r;
        });
}

// Rows go to the sink one by one instead of being gathered in a vector. A sale with three lines
// arrives as three rows in a row, so the sink can tell a new sale by the change of sale id.
void SalesQueries::ListSalesByRange(const Context& ctx, const ListSalesByRangeParams& arg,
                                    const RowSink<ListSalesByRangeRow>& each) const {
    queryEach(*db_, ctx, kListSalesByRange, {arg.TenantID, arg.StartAt, arg.EndAt}, scanSaleWithItem, each);
}

// No time range applies: the sink gets every sale of the user, oldest first.
void SalesQueries::ListSalesByUser(const Context& ctx, const ListSalesByUserParams& arg,
                                   const RowSink<ListSalesByUserRow>& each) const {
    queryEach(*db_, ctx, kListSalesByUser, {arg.TenantID, arg.UserID}, scanSaleWithItem, each);
}

// PageLimit counts sales, so a page of 2 can pass four rows to the sink if the sales have three
// lines and one. To go on, the caller passes the last folio received as AfterFolio.
void SalesQueries::ListSalesPage(const Context& ctx, const ListSalesPageParams& arg,
                                 const RowSink<ListSalesPageRow>& each) const {
    queryEach(*db_, ctx, kListSalesPage,
              {arg.TenantID, arg.StartAt, arg.EndAt, arg.AfterFolio, arg.PageLimit}, scanSaleWithItem, each);
}

// The first time is kept: a sale printed at 500 and marked again at 900 still says 500. The result
// is 1 in both cases, so 0 means that the tenant has no such sale.
int64_t SalesQueries::MarkSalePrinted(const Context& ctx, const MarkSalePrintedParams& arg) const {
    return execRows(*db_, ctx, kMarkSalePrinted, {arg.PrintedAt, arg.TenantID, arg.ID});
}

// Without sales the result is 1, and after a highest folio of 7 it is 8. The number is computed,
// not reserved: until a sale is inserted with it, another call returns the same one.
int64_t SalesQueries::NextSaleFolio(const Context& ctx, std::string_view tenantID) const {
    return queryOne<int64_t>(*db_, ctx, kNextSaleFolio, {tenantID}, scanOne<int64_t>);
}

int64_t SalesQueries::SetSaleCustomer(const Context& ctx, const SetSaleCustomerParams& arg) const {
    // The new value is ?1 and the keys follow, unlike the reads, where the tenant comes first.
    return execRows(*db_, ctx, kSetSaleCustomer, {arg.CustomerID, arg.TenantID, arg.ID});
}

// A result of 0 means that the sale is missing or was already voided; the count does not tell
// which.
int64_t SalesQueries::VoidSale(const Context& ctx, const VoidSaleParams& arg) const {
    return execRows(*db_, ctx, kVoidSale, {arg.VoidedAt, arg.VoidedBy, arg.TenantID, arg.ID});
}

// ---- sale_payments

void SalesQueries::CreateSalePayment(const Context& ctx, const CreateSalePaymentParams& arg) const {
    exec(*db_, ctx, kCreateSalePayment,
         {arg.ID, arg.TenantID, arg.SaleID, arg.Method, arg.AmountCents, arg.TenderedCents});
}

std::vector<SalePayment> SalesQueries::ListSalePaymentsBySale(const Context& ctx,
                                                              const ListSalePaymentsBySaleParams& arg) const {
    return queryMany<SalePayment>(*db_, ctx, kListSalePaymentsBySale, {arg.TenantID, arg.SaleID},
                                  scanSalePayment);
}

// Payments of different sales come in one flat list, so a caller matches them to their sales by
// SaleID.
std::vector<SalePayment> SalesQueries::ListSalePaymentsBySales(
    const Context& ctx, const ListSalePaymentsBySalesParams& arg) const {
    return queryManyByIDs<SalePayment>(*db_, ctx, kListSalePaymentsBySales, "sale_ids", {arg.TenantID},
                                       arg.SaleIds, scanSalePayment);
}

// ---- sale_idempotency_keys

void SalesQueries::CreateSaleIdempotencyKey(const Context& ctx, const SaleIdempotencyKey& arg) const {
    exec(*db_, ctx, kCreateSaleIdempotencyKey,
         {arg.TenantID, arg.UserID, arg.IdemKey, arg.ReqHash, arg.SaleID, arg.CreatedAt});
}

// An empty optional means that this user has not stored the key, or that it has since been purged.
std::optional<SaleIdempotencyKey> SalesQueries::GetSaleIdempotencyKey(
    const Context& ctx, const GetSaleIdempotencyKeyParams& arg) const {
    return queryOptional<SaleIdempotencyKey>(
        *db_, ctx, kGetSaleIdempotencyKey, {arg.TenantID, arg.UserID, arg.IdemKey}, [](const Row& row) {
            SaleIdempotencyKey k;
            row.Scan(k.TenantID, k.UserID, k.IdemKey, k.ReqHash, k.SaleID, k.CreatedAt);
            return k;
        });
}

// Purges one tenant at a time and returns how many keys were deleted.
int64_t SalesQueries::PurgeSaleIdempotencyKeys(const Context& ctx, std::string_view tenantID,
                                               int64_t before) const {
    return execRows(*db_, ctx, kPurgeSaleIdempotencyKeys, {tenantID, before});
}

}  // namespace qv::store::sqlite::db

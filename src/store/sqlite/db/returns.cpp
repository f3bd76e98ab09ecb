/*
 * Stores returns of sales and their items, and reads them back by sale, by cash session, by page
 * or summed per sale line. Each method binds its arguments to one constant statement, and shared
 * scan functions turn full rows into structs by column position. The column macros supply the
 * SELECT lists those functions read, so macro and scan have to change together. A new return takes
 * its number from NextSaleReturnFolio, then goes in with CreateSaleReturn, followed by one
 * CreateSaleReturnItem per line returned.
 */
#include "store/sqlite/db/returns.hpp"

#include "store/sqlite/db/id_batches.hpp"
#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// Every column of `sale_returns`, in table order.
#define QV_DB_SALE_RETURN_COLUMNS                                                             \
    "sale_returns.id, sale_returns.tenant_id, sale_returns.sale_id, sale_returns.folio,\n"    \
    "    sale_returns.user_id, sale_returns.created_at, sale_returns.refund_kind,\n"          \
    "    sale_returns.customer_id, sale_returns.cash_session_id, sale_returns.total_cents,\n" \
    "    sale_returns.cash_cents, sale_returns.account_cents"

// Every column of `sale_return_items`, in table order.
#define QV_DB_SALE_RETURN_ITEM_COLUMNS                                                  \
    "sale_return_items.id, sale_return_items.tenant_id, sale_return_items.return_id,\n" \
    "    sale_return_items.sale_item_id, sale_return_items.quantity_milli,\n"           \
    "    sale_return_items.amount_cents, sale_return_items.presentation_count"

// The question marks are unnumbered, so the values bound in CreateSaleReturn must follow this
// column list exactly. The last three are all amounts in cents, and swapping two of them would
// raise no type error.
constexpr std::string_view kCreateSaleReturn = R"(INSERT INTO sale_returns (
    id, tenant_id, sale_id, folio, user_id, created_at, refund_kind, customer_id, cash_session_id,
    total_cents, cash_cents, account_cents
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// quantity_milli and amount_cents are what this one return took back, not running totals.
// kSumReturnedBySales adds them up over all returns of a line.
constexpr std::string_view kCreateSaleReturnItem = R"(INSERT INTO sale_return_items (
    id, tenant_id, return_id, sale_item_id, quantity_milli, amount_cents, presentation_count
) VALUES (?, ?, ?, ?, ?, ?, ?))";

// sale_items is joined for the product and for the line number to sort by, neither of which the
// return item holds. The product id reads as '' when the sale line has none. The SLICE marker
// names the place where the list of ids goes.
constexpr std::string_view kListSaleReturnItemsByReturns = R"(SELECT sale_return_items.return_id,
    sale_return_items.sale_item_id, CAST(COALESCE(sale_items.product_id, '') AS TEXT) AS product_id,
    sale_return_items.quantity_milli, sale_return_items.amount_cents, sale_return_items.presentation_count
FROM sale_return_items
JOIN sale_items ON sale_items.id = sale_return_items.sale_item_id
    AND sale_items.tenant_id = sale_return_items.tenant_id
WHERE sale_return_items.tenant_id = ?1
  AND sale_return_items.return_id IN (/*SLICE:return_ids*/?)
ORDER BY sale_return_items.return_id, sale_items.line)";

// sale_items is joined only to sort by line number. Creation time and folio come first, as in
// kListSaleReturnsBySale, so the items arrive in the same order as the returns they belong to.
constexpr std::string_view kListSaleReturnItemsBySale = "SELECT " QV_DB_SALE_RETURN_ITEM_COLUMNS R"(
FROM sale_return_items
JOIN sale_returns ON sale_returns.id = sale_return_items.return_id
    AND sale_returns.tenant_id = sale_return_items.tenant_id
JOIN sale_items ON sale_items.id = sale_return_items.sale_item_id
    AND sale_items.tenant_id = sale_return_items.tenant_id
WHERE sale_returns.tenant_id = ?1 AND sale_returns.sale_id = ?2
ORDER BY sale_returns.created_at, sale_returns.folio, sale_items.line)";

// Reached from the session's sales; the unary + keeps the tenant test, true of
// every row, from steering SQLite to a scan of all the tenant's returns.
constexpr std::string_view kListSaleReturnItemsForCashSession = "SELECT " QV_DB_SALE_RETURN_ITEM_COLUMNS R"(
FROM sale_return_items
JOIN sale_returns ON sale_returns.id = sale_return_items.return_id
    AND sale_returns.tenant_id = sale_return_items.tenant_id
JOIN sales ON sales.id = sale_returns.sale_id AND sales.tenant_id = sale_returns.tenant_id
WHERE +sale_returns.tenant_id = ?1 AND sales.cash_session_id = ?2
ORDER BY sale_returns.created_at, sale_returns.folio, sale_return_items.id)";

// The raw string opens with a comma because it continues the column list, which puts user_name
// right after the return's own columns. The join is an inner one, so a return is listed only if
// its user exists in the same tenant.
constexpr std::string_view kListSaleReturnsBySale = "SELECT " QV_DB_SALE_RETURN_COLUMNS R"(,
    users.user_name
FROM sale_returns
JOIN users ON users.id = sale_returns.user_id AND users.tenant_id = sale_returns.tenant_id
WHERE sale_returns.tenant_id = ?1 AND sale_returns.sale_id = ?2
ORDER BY sale_returns.created_at, sale_returns.folio)";

// A return both paid out in the session and made against one of its sales is
// listed once.
constexpr std::string_view kListSaleReturnsForCashSession = "SELECT " QV_DB_SALE_RETURN_COLUMNS R"(
FROM sale_returns
WHERE sale_returns.tenant_id = ?1
  AND (sale_returns.cash_session_id = ?2
       OR sale_returns.sale_id IN (
           SELECT sales.id FROM sales WHERE sales.tenant_id = ?1 AND sales.cash_session_id = ?2))
ORDER BY sale_returns.created_at, sale_returns.folio)";

// Pages by folio instead of by offset: the caller passes the last folio it received as ?4 and gets
// the rows after it, so returns added in the meantime do not shift the pages. This relies on a
// folio being unique within a tenant, since a second row with the same one could be skipped. The
// window here tests the return's own time, not the sale's as the reports do.
constexpr std::string_view kListSaleReturnsPage = "SELECT " QV_DB_SALE_RETURN_COLUMNS R"(,
    sales.folio AS sale_folio
FROM sale_returns
JOIN sales ON sales.id = sale_returns.sale_id AND sales.tenant_id = sale_returns.tenant_id
WHERE sale_returns.tenant_id = ?1 AND sale_returns.created_at >= ?2 AND sale_returns.created_at < ?3
  AND sale_returns.folio > ?4
ORDER BY sale_returns.folio
LIMIT ?5)";

// MAX over no rows is NULL, so a tenant without returns starts at folio 1, and one whose highest
// is 7 gets 8.
constexpr std::string_view kNextSaleReturnFolio =
    R"(SELECT CAST(COALESCE(MAX(folio), 0) + 1 AS INTEGER) FROM sale_returns WHERE tenant_id = ?)";

// The sale is found through the sale line, so sale_returns need not be joined. SUM skips null
// presentation counts, and COALESCE gives 0 when a line's returns have none. Each group lies
// within one sale, so its sums do not depend on which other sales are in the list.
constexpr std::string_view kSumReturnedBySales = R"(SELECT sale_items.sale_id, sale_return_items.sale_item_id,
    CAST(COALESCE(SUM(sale_return_items.quantity_milli), 0) AS INTEGER) AS returned_milli,
    CAST(COALESCE(SUM(sale_return_items.amount_cents), 0) AS INTEGER) AS returned_cents,
    CAST(COALESCE(SUM(sale_return_items.presentation_count), 0) AS INTEGER) AS returned_count
FROM sale_return_items
JOIN sale_items ON sale_items.id = sale_return_items.sale_item_id
    AND sale_items.tenant_id = sale_return_items.tenant_id
WHERE sale_return_items.tenant_id = ?1
  AND sale_items.sale_id IN (/*SLICE:sale_ids*/?)
GROUP BY sale_items.sale_id, sale_return_items.sale_item_id)";

#undef QV_DB_SALE_RETURN_COLUMNS
#undef QV_DB_SALE_RETURN_ITEM_COLUMNS

// Reads the twelve columns of QV_DB_SALE_RETURN_COLUMNS starting at `col` and returns the position
// after them. A statement that appends a column can thus go on from there: starting at 0, the
// extra column is at 12.
int scanSaleReturn(const Row& row, int col, SaleReturn& r) {
    return row.ScanAt(col, r.ID, r.TenantID, r.SaleID, r.Folio, r.UserID, r.CreatedAt, r.RefundKind,
                      r.CustomerID, r.CashSessionID, r.TotalCents, r.CashCents, r.AccountCents);
}

// For statements that select the return's columns and nothing else, so the next position is not
// needed.
SaleReturn scanWholeSaleReturn(const Row& row) {
    SaleReturn r;
    scanSaleReturn(row, 0, r);
    return r;
}

// The fields follow QV_DB_SALE_RETURN_ITEM_COLUMNS one by one, and both item lists that select
// through that macro share this function.
SaleReturnItem scanSaleReturnItem(const Row& row) {
    SaleReturnItem i;
    row.Scan(i.ID, i.TenantID, i.ReturnID, i.SaleItemID, i.QuantityMilli, i.AmountCents, i.PresentationCount);
    return i;
}

}  // namespace

// The customer and the cash session may be null. A return stored without a session can still be
// found by ListSaleReturnsForCashSession through the session of its sale.
void ReturnsQueries::CreateSaleReturn(const Context& ctx, const CreateSaleReturnParams& arg) const {
    exec(*db_, ctx, kCreateSaleReturn,
         {arg.ID, arg.TenantID, arg.SaleID, arg.Folio, arg.UserID, arg.CreatedAt, arg.RefundKind,
          arg.CustomerID, arg.CashSessionID, arg.TotalCents, arg.CashCents, arg.AccountCents});
}

// ReturnID and SaleItemID tie the item to its return and to the line sold. Several returns may
// name the same sale line, which is how a line comes back in parts.
void ReturnsQueries::CreateSaleReturnItem(const Context& ctx, const CreateSaleReturnItemParams& arg) const {
    exec(*db_, ctx, kCreateSaleReturnItem,
         {arg.ID, arg.TenantID, arg.ReturnID, arg.SaleItemID, arg.QuantityMilli, arg.AmountCents,
          arg.PresentationCount});
}

std::vector<ListSaleReturnItemsByReturnsRow> ReturnsQueries::ListSaleReturnItemsByReturns(
    const Context& ctx, const ListSaleReturnItemsByReturnsParams& arg) const {
    // The name "return_ids" has to match the SLICE marker in the statement, or the ids have no
    // place to go. The tenant is bound apart from the list, as ?1.
    return queryManyByIDs<ListSaleReturnItemsByReturnsRow>(
        *db_, ctx, kListSaleReturnItemsByReturns, "return_ids", {arg.TenantID}, arg.ReturnIds,
        [](const Row& row) {
            ListSaleReturnItemsByReturnsRow r;
            row.Scan(r.ReturnID, r.SaleItemID, r.ProductID, r.QuantityMilli, r.AmountCents,
                     r.PresentationCount);
            return r;
        });
}

std::vector<SaleReturnItem> ReturnsQueries::ListSaleReturnItemsBySale(
    const Context& ctx, const ListSaleReturnItemsBySaleParams& arg) const {
    // Returns the items of all the sale's returns in one list, so the caller separates them by
    // ReturnID.
    return queryMany<SaleReturnItem>(*db_, ctx, kListSaleReturnItemsBySale, {arg.TenantID, arg.SaleID},
                                     scanSaleReturnItem);
}

std::vector<SaleReturnItem> ReturnsQueries::ListSaleReturnItemsForCashSession(
    const Context& ctx, const ListSaleReturnItemsForCashSessionParams& arg) const {
    // Goes by the session of the sale, not by the one that paid the refund.
    // ListSaleReturnsForCashSession accepts either, so it can list a return paid out in this
    // session for an older sale whose items are not among these rows.
    return queryMany<SaleReturnItem>(*db_, ctx, kListSaleReturnItemsForCashSession,
                                     {arg.TenantID, arg.CashSessionID}, scanSaleReturnItem);
}

std::vector<ListSaleReturnsBySaleRow> ReturnsQueries::ListSaleReturnsBySale(
    const Context& ctx, const ListSaleReturnsBySaleParams& arg) const {
    return queryMany<ListSaleReturnsBySaleRow>(
        *db_, ctx, kListSaleReturnsBySale, {arg.TenantID, arg.SaleID}, [](const Row& row) {
            ListSaleReturnsBySaleRow r;
            // scanSaleReturn runs first, as the inner argument, and its result tells ScanAt where
            // the user name is. Adding a column to the macro and to that function moves this read
            // along without a change here.
            row.ScanAt(scanSaleReturn(row, 0, r.SaleReturn), r.UserName);
            return r;
        });
}

std::vector<SaleReturn> ReturnsQueries::ListSaleReturnsForCashSession(
    const Context& ctx, const ListSaleReturnsForCashSessionParams& arg) const {
    // The statement joins the two conditions with OR over one table, so no duplicates need
    // removing. A null cash_session_id makes the first condition NULL, which still lets the second
    // one select the row.
    return queryMany<SaleReturn>(*db_, ctx, kListSaleReturnsForCashSession, {arg.TenantID, arg.CashSessionID},
                                 scanWholeSaleReturn);
}

std::vector<ListSaleReturnsPageRow> ReturnsQueries::ListSaleReturnsPage(
    const Context& ctx, const ListSaleReturnsPageParams& arg) const {
    // Folios start at 1 when numbered by NextSaleReturnFolio, so an AfterFolio of 0 asks for the
    // first page. Fewer rows than RowLimit mean that the window has no more at that moment.
    return queryMany<ListSaleReturnsPageRow>(
        *db_, ctx, kListSaleReturnsPage, {arg.TenantID, arg.StartAt, arg.EndAt, arg.AfterFolio, arg.RowLimit},
        [](const Row& row) {
            ListSaleReturnsPageRow r;
            // The sale's folio follows the return's columns and is a different number from the
            // return's own, which is the one to pass on as AfterFolio.
            row.ScanAt(scanSaleReturn(row, 0, r.SaleReturn), r.SaleFolio);
            return r;
        });
}

int64_t ReturnsQueries::NextSaleReturnFolio(const Context& ctx, std::string_view tenantID) const {
    // This only reads the next number and reserves nothing. The call and the insert that uses the
    // number belong in the same write transaction, since two callers that both read before either
    // inserts would get the same folio.
    return queryOne<int64_t>(*db_, ctx, kNextSaleReturnFolio, {tenantID}, scanOne<int64_t>);
}

std::vector<SumReturnedBySalesRow> ReturnsQueries::SumReturnedBySales(
    const Context& ctx, const SumReturnedBySalesParams& arg) const {
    // A line that was never returned has no row, so the caller must read a missing line as nothing
    // returned. With returns of 1000 and 500 milli on one line, its single row says 1500.
    return queryManyByIDs<SumReturnedBySalesRow>(
        *db_, ctx, kSumReturnedBySales, "sale_ids", {arg.TenantID}, arg.SaleIds, [](const Row& row) {
            SumReturnedBySalesRow r;
            row.Scan(r.SaleID, r.SaleItemID, r.ReturnedMilli, r.ReturnedCents, r.ReturnedCount);
            return r;
        });
}

}  // namespace qv::store::sqlite::db

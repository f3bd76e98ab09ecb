/*
 * Runs fixed SQL statements that sum up or list one tenant's sales, payments, returns and stock
 * movements for a time window. Each method binds tenant, start and end as ?1, ?2 and ?3 to its
 * statement, and a scan function fills the result struct from the columns by position, so a SELECT
 * list and its scan must change together. Statements over sales pick rows by the sale's creation
 * time, while stock movements go by their own. The methods keep no state beyond the shared
 * database handle and can be called in any order.
 */
#include "store/sqlite/db/reports.hpp"

#include "store/sqlite/db/sale_rows.hpp"
#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// The join gives one row per line without a cost, so DISTINCT is what keeps a sale with two such
// lines from counting twice. Returns are not looked at: a sale whose only uncosted line came back
// whole is still counted.
constexpr std::string_view kCountUncostedSales = R"(SELECT CAST(COUNT(DISTINCT sales.id) AS INTEGER)
FROM sales
JOIN sale_items ON sale_items.sale_id = sales.id AND sale_items.tenant_id = sales.tenant_id
WHERE sales.tenant_id = ?1 AND sales.created_at >= ?2 AND sales.created_at < ?3
  AND sales.voided_at IS NULL
  AND sale_items.cost_cents IS NULL)";

// The window tests the sale's time, not the return's, so these rows belong to the same set of
// sales that kSalesTotals and kSalesTotalsByMethod cover. Sorting by sale first keeps the returns
// of one sale next to each other, and the folio settles returns made at the same instant.
constexpr std::string_view kListSaleReturnsForNetMethods =
    R"(SELECT sale_returns.sale_id, sale_returns.refund_kind,
    sale_returns.total_cents, sale_returns.cash_cents, sale_returns.account_cents
FROM sales
JOIN sale_returns ON sale_returns.sale_id = sales.id AND sale_returns.tenant_id = sales.tenant_id
WHERE sales.tenant_id = ?1 AND sales.created_at >= ?2 AND sales.created_at < ?3
  AND sales.voided_at IS NULL
ORDER BY sale_returns.sale_id, sale_returns.created_at, sale_returns.folio)";

// There is no test on voided_at here, unlike in the other statements over sales. The sale id in
// the ORDER BY keeps the lines of two sales created at the same instant from interleaving, so a
// consumer of the stream can tell a new sale by a change of id.
constexpr std::string_view kListSalesForExport = QV_DB_SALE_WITH_ITEMS
    R"(WHERE sales.tenant_id = ?1 AND sales.created_at >= ?2 AND sales.created_at < ?3
ORDER BY sales.created_at, sales.id, sale_items.line)";

// Only these three kinds are read, so movements of kind 'sale' or 'purchase' stay out. A movement
// without a unit cost is still returned, with the cost null, and the caller has to decide how to
// value it.
constexpr std::string_view kListValuedStockMovements = R"(SELECT kind, delta_milli, unit_cost_cents
FROM stock_movements
WHERE tenant_id = ?1 AND kind IN ('waste', 'adjust', 'count')
  AND created_at >= ?2 AND created_at < ?3)";

// The returns of the whole tenant are summed per sale line first, whenever
// they were made. A line's cost is lowered by the returned share of it,
// rounded half up in integers: (cost × returned + sold / 2) / sold.
constexpr std::string_view kSaleItemsByProduct = R"(WITH returned AS (
    SELECT sale_return_items.sale_item_id,
        SUM(sale_return_items.quantity_milli) AS quantity_milli,
        SUM(sale_return_items.amount_cents) AS amount_cents
    FROM sale_return_items
    WHERE sale_return_items.tenant_id = ?1
    GROUP BY sale_return_items.sale_item_id
),
net AS (
    SELECT sale_items.product_id, sale_items.product_name, sale_items.unit, sale_items.quantity_milli,
        sale_items.subtotal_cents, sale_items.cost_cents,
        COALESCE(returned.quantity_milli, 0) AS returned_milli,
        COALESCE(returned.amount_cents, 0) AS returned_cents
    FROM sales
    JOIN sale_items ON sale_items.sale_id = sales.id AND sale_items.tenant_id = sales.tenant_id
    LEFT JOIN returned ON returned.sale_item_id = sale_items.id
    WHERE sales.tenant_id = ?1 AND sales.created_at >= ?2 AND sales.created_at < ?3
      AND sales.voided_at IS NULL
      AND sale_items.quantity_milli > COALESCE(returned.quantity_milli, 0)
)
SELECT CAST(COALESCE(net.product_id, '') AS TEXT) AS product_id,
    CAST(MAX(COALESCE(products.name, net.product_name)) AS TEXT) AS product_name,
    net.unit,
    CAST(COUNT(*) AS INTEGER) AS lines,
    CAST(SUM(net.quantity_milli - net.returned_milli) AS INTEGER) AS quantity_milli,
    CAST(SUM(net.subtotal_cents - net.returned_cents) AS INTEGER) AS sales_cents,
    CAST(SUM(CASE WHEN net.cost_cents IS NULL THEN 1 ELSE 0 END) AS INTEGER) AS uncosted_lines,
    CAST(COALESCE(SUM(
        CASE WHEN net.cost_cents IS NOT NULL THEN net.subtotal_cents - net.returned_cents END
    ), 0) AS INTEGER) AS costed_sales_cents,
    CAST(COALESCE(SUM(CASE
        WHEN net.cost_cents IS NULL THEN NULL
        WHEN net.returned_milli = 0 THEN net.cost_cents
        ELSE net.cost_cents
            - (net.cost_cents * net.returned_milli + net.quantity_milli / 2) / net.quantity_milli
    END), 0) AS INTEGER) AS cost_cents
FROM net
LEFT JOIN products ON products.id = net.product_id AND products.tenant_id = ?1
GROUP BY COALESCE(net.product_id, 'name:' || net.product_name), net.unit)";

// Returns are summed in a subquery per sale instead of being joined, because a join would repeat a
// sale once per return and inflate both the count and the total. The inner COALESCE keeps sales
// without returns in the sum, since total minus NULL would be NULL and SUM would skip it. The
// outer one turns an empty window into 0. A sale of 1000 with 300 returned adds 700.
constexpr std::string_view kSalesTotals = R"(SELECT CAST(COUNT(*) AS INTEGER) AS sales,
    CAST(COALESCE(SUM(sales.total_cents - COALESCE((
        SELECT SUM(sale_returns.total_cents)
        FROM sale_returns
        WHERE sale_returns.tenant_id = sales.tenant_id AND sale_returns.sale_id = sales.id
    ), 0)), 0) AS INTEGER) AS total_cents
FROM sales
WHERE sales.tenant_id = ?1 AND sales.created_at >= ?2 AND sales.created_at < ?3
  AND sales.voided_at IS NULL)";

// COUNT(*) counts payment lines, not sales: a sale paid 600 in cash and 400 by card adds one line
// to each method. Adding up the lines of all methods can therefore exceed the number of sales.
constexpr std::string_view kSalesTotalsByMethod = R"(SELECT sale_payments.method,
    CAST(COUNT(*) AS INTEGER) AS lines,
    CAST(COALESCE(SUM(sale_payments.amount_cents), 0) AS INTEGER) AS total_cents
FROM sales
JOIN sale_payments ON sale_payments.sale_id = sales.id AND sale_payments.tenant_id = sales.tenant_id
WHERE sales.tenant_id = ?1 AND sales.created_at >= ?2 AND sales.created_at < ?3
  AND sales.voided_at IS NULL
GROUP BY sale_payments.method)";

}  // namespace

int64_t ReportsQueries::CountUncostedSales(const Context& ctx, const CountUncostedSalesParams& arg) const {
    // COUNT without GROUP BY yields exactly one row even when nothing matches, so an empty window
    // gives 0 and not a missing row.
    return queryOne<int64_t>(*db_, ctx, kCountUncostedSales, {arg.TenantID, arg.StartAt, arg.EndAt},
                             scanOne<int64_t>);
}

std::vector<ListSaleReturnsForNetMethodsRow> ReportsQueries::ListSaleReturnsForNetMethods(
    const Context& ctx, const ListSaleReturnsForNetMethodsParams& arg) const {
    // The refund is handed over split into its cash and account parts, so that a caller can take
    // it off the gross figures of SalesTotalsByMethod, which does not subtract returns itself.
    return queryMany<ListSaleReturnsForNetMethodsRow>(
        *db_, ctx, kListSaleReturnsForNetMethods, {arg.TenantID, arg.StartAt, arg.EndAt}, [](const Row& row) {
            ListSaleReturnsForNetMethodsRow r;
            row.Scan(r.SaleID, r.RefundKind, r.TotalCents, r.CashCents, r.AccountCents);
            return r;
        });
}

void ReportsQueries::ListSalesForExport(const Context& ctx, const ListSalesForExportParams& arg,
                                        const RowSink<ListSalesForExportRow>& each) const {
    // The rows go straight to the caller's sink instead of into a vector, so a long window need
    // not be held in memory here. A sale with several lines reaches the sink once per line.
    queryEach(*db_, ctx, kListSalesForExport, {arg.TenantID, arg.StartAt, arg.EndAt}, scanSaleWithItem, each);
}

std::vector<ListValuedStockMovementsRow> ReportsQueries::ListValuedStockMovements(
    const Context& ctx, const ListValuedStockMovementsParams& arg) const {
    // UnitCostCents is nullable so that an unknown cost stays distinct from a cost of 0.
    return queryMany<ListValuedStockMovementsRow>(*db_, ctx, kListValuedStockMovements,
                                                  {arg.TenantID, arg.StartAt, arg.EndAt}, [](const Row& row) {
                                                      ListValuedStockMovementsRow r;
                                                      row.Scan(r.Kind, r.DeltaMilli, r.UnitCostCents);
                                                      return r;
                                                  });
}

std::vector<SaleItemsByProductRow> ReportsQueries::SaleItemsByProduct(
    const Context& ctx, const SaleItemsByProductParams& arg) const {
    // Rows group by product id and unit, so quantities in kg and in pieces are never added
    // together. Lines without a product id group by 'name:' plus their frozen name, and the prefix
    // keeps such a name from being taken for an id. Only lines with more sold than returned get
    // in, which also keeps the divisor of the cost share above zero as long as returned quantities
    // are not negative.
    return queryMany<SaleItemsByProductRow>(
        *db_, ctx, kSaleItemsByProduct, {arg.TenantID, arg.StartAt, arg.EndAt}, [](const Row& row) {
            SaleItemsByProductRow r;
            // CostedSalesCents covers the same lines as CostCents, so a margin has to be taken
            // from those two and not from SalesCents, which includes uncosted lines. For a line of
            // 3000 milli that cost 500, with 1000 returned, the share is (500 × 1000 + 1500) /
            // 3000 = 167, leaving a cost of 333.
            row.Scan(r.ProductID, r.ProductName, r.Unit, r.Lines, r.QuantityMilli, r.SalesCents,
                     r.UncostedLines, r.CostedSalesCents, r.CostCents);
            return r;
        });
}

SalesTotalsRow ReportsQueries::SalesTotals(const Context& ctx, const SalesTotalsParams& arg) const {
    // Like the count above, this is an aggregate without GROUP BY, so there is one row to read for
    // any window, with both fields 0 when no sale matches.
    return queryOne<SalesTotalsRow>(*db_, ctx, kSalesTotals, {arg.TenantID, arg.StartAt, arg.EndAt},
                                    [](const Row& row) {
                                        SalesTotalsRow r;
                                        row.Scan(r.Sales, r.TotalCents);
                                        return r;
                                    });
}

std::vector<SalesTotalsByMethodRow> ReportsQueries::SalesTotalsByMethod(
    const Context& ctx, const SalesTotalsByMethodParams& arg) const {
    // A method without payments in the window has no row at all, so callers must treat a missing
    // method as zero.
    return queryMany<SalesTotalsByMethodRow>(*db_, ctx, kSalesTotalsByMethod,
                                             {arg.TenantID, arg.StartAt, arg.EndAt}, [](const Row& row) {
                                                 SalesTotalsByMethodRow r;
                                                 row.Scan(r.Method, r.Lines, r.TotalCents);
                                                 return r;
                                             });
}

}  // namespace qv::store::sqlite::db

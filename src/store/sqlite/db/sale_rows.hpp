#pragma once

// Reading whole sales out of a result, for the statement files that select
// them (not part of the statement set's API).

#include "store/sqlite/db/sales.hpp"

namespace qv::store::sqlite::db {

// The head of every read of whole sales: every column of `sales`, the
// recording user's name, the customer's name ('' without one), then every
// column of `sale_items`, one row per line; the statement adds its WHERE and
// ORDER BY. A shop has one tenant, whose test alone picks every sale, so the
// tenant tests that other keys make redundant are written with a unary +,
// which keeps SQLite from choosing an index by them.
#define QV_DB_SALE_WITH_ITEMS                                                                                \
    "SELECT sales.id, sales.tenant_id, sales.user_id, sales.created_at, sales.total_cents,\n"                \
    "    sales.voided_at, sales.voided_by, sales.folio, sales.paid_cents, sales.printed_at,\n"               \
    "    sales.cash_session_id, sales.payment_method, sales.customer_id,\n"                                  \
    "    users.user_name,\n"                                                                                 \
    "    CAST(COALESCE(customers.name, '') AS TEXT) AS customer_name,\n"                                     \
    "    sale_items.id, sale_items.tenant_id, sale_items.sale_id, sale_items.line, sale_items.product_id,\n" \
    "    sale_items.product_name, sale_items.unit_price_cents, sale_items.unit,\n"                           \
    "    sale_items.quantity_milli, sale_items.subtotal_cents, sale_items.presentation_id,\n"                \
    "    sale_items.presentation_name, sale_items.presentation_count, sale_items.unit_cost_cents,\n"         \
    "    sale_items.cost_cents\n"                                                                            \
    "FROM sales\n"                                                                                           \
    "JOIN users ON users.id = sales.user_id AND users.tenant_id = +sales.tenant_id\n"                        \
    "LEFT JOIN customers ON customers.id = sales.customer_id AND customers.tenant_id = +sales.tenant_id\n"   \
    "JOIN sale_items ON sale_items.sale_id = sales.id AND sale_items.tenant_id = +sales.tenant_id\n"

inline GetSaleRow scanSaleWithItem(const Row& row) {
    GetSaleRow r;
    Sale& s = r.Sale;
    SaleItem& i = r.SaleItem;
    int col = row.ScanAt(0, s.ID, s.TenantID, s.UserID, s.CreatedAt, s.TotalCents, s.VoidedAt, s.VoidedBy,
                         s.Folio, s.PaidCents, s.PrintedAt, s.CashSessionID, s.PaymentMethod, s.CustomerID,
                         r.UserName, r.CustomerName);
    row.ScanAt(col, i.ID, i.TenantID, i.SaleID, i.Line, i.ProductID, i.ProductName, i.UnitPriceCents, i.Unit,
               i.QuantityMilli, i.SubtotalCents, i.PresentationID, i.PresentationName, i.PresentationCount,
               i.UnitCostCents, i.CostCents);
    return r;
}

}  // namespace qv::store::sqlite::db

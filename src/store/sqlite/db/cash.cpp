/*
 * Stores and reads cash sessions, their movements and the sales rung up in them. A session counts
 * as open while closed_at is NULL: opening leaves that column out, closing sets it along with the
 * counted and expected amounts, and the searches for open sessions test it. The column macros and
 * the scan functions are two halves of one agreement on column order, and the macros are dropped
 * once the statements are built. Every statement is held to one tenant, by its conditions or by
 * the row it inserts.
 */
#include "store/sqlite/db/cash.hpp"

#include "store/sqlite/db/sale_rows.hpp"
#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// Every column of `cash_sessions`, in table order.
#define QV_DB_CASH_SESSION_COLUMNS                                                                 \
    "cash_sessions.id, cash_sessions.tenant_id, cash_sessions.user_id, cash_sessions.opened_at,\n" \
    "    cash_sessions.opening_cents, cash_sessions.closed_at, cash_sessions.closed_by,\n"         \
    "    cash_sessions.counted_cents, cash_sessions.expected_cents, cash_sessions.note"

// Every column of `cash_movements`, in table order.
#define QV_DB_CASH_MOVEMENT_COLUMNS                                                                  \
    "cash_movements.id, cash_movements.tenant_id, cash_movements.session_id, cash_movements.kind,\n" \
    "    cash_movements.amount_cents, cash_movements.reason, cash_movements.ref_id,\n"               \
    "    cash_movements.user_id, cash_movements.created_at"

// A session with its owner's and its closer's names.
#define QV_DB_CASH_SESSION_WITH_NAMES                                                                \
    "SELECT " QV_DB_CASH_SESSION_COLUMNS                                                             \
    ",\n    users.user_name, CAST(COALESCE(closer.user_name, '') AS TEXT) AS closed_by_name\n"       \
    "FROM cash_sessions\n"                                                                           \
    "JOIN users ON users.id = cash_sessions.user_id AND users.tenant_id = cash_sessions.tenant_id\n" \
    "LEFT JOIN users AS closer ON closer.id = cash_sessions.closed_by\n"                             \
    "    AND closer.tenant_id = cash_sessions.tenant_id\n"

// Only an open session closes, so its frozen amounts never change afterwards.
constexpr std::string_view kCloseCashSession = R"(UPDATE cash_sessions SET
    closed_at = ?1, closed_by = ?2, counted_cents = ?3, expected_cents = ?4, note = ?5
WHERE tenant_id = ?6 AND id = ?7 AND closed_at IS NULL)";

constexpr std::string_view kCreateCashMovement = R"(INSERT INTO cash_movements (
    id, tenant_id, session_id, kind, amount_cents, reason, ref_id, user_id, created_at, extension_id
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

constexpr std::string_view kDeleteCashMovement =
    R"(DELETE FROM cash_movements WHERE tenant_id = ? AND id = ?)";

// The closer is joined with a LEFT JOIN because an open session has none; a plain join would drop
// it. The closer's name then reads as an empty string.
constexpr std::string_view kGetCashSession =
    QV_DB_CASH_SESSION_WITH_NAMES R"(WHERE cash_sessions.tenant_id = ?1 AND cash_sessions.id = ?2)";

constexpr std::string_view kGetOpenCashSessionID =
    R"(SELECT id FROM cash_sessions WHERE tenant_id = ?1 AND user_id = ?2 AND closed_at IS NULL)";

// The id breaks ties between movements of the same moment, so the order is stable from one call to
// the next.
constexpr std::string_view kListCashMovements = "SELECT " QV_DB_CASH_MOVEMENT_COLUMNS R"(,
    users.user_name
FROM cash_movements
JOIN users ON users.id = cash_movements.user_id AND users.tenant_id = cash_movements.tenant_id
WHERE cash_movements.tenant_id = ?1 AND cash_movements.session_id = ?2
ORDER BY cash_movements.created_at, cash_movements.id)";

// Pages by id rather than by offset: the caller passes the last id it has read, or an empty string
// for the first page, and rows added meanwhile do not shift the pages. An empty session id takes
// in the movements of all sessions.
constexpr std::string_view kListCashMovementsPage = "SELECT " QV_DB_CASH_MOVEMENT_COLUMNS R"(
FROM cash_movements
WHERE cash_movements.tenant_id = ?1 AND cash_movements.id > ?2
  AND (CAST(?3 AS TEXT) = '' OR cash_movements.session_id = ?3)
ORDER BY cash_movements.id
LIMIT ?4)";

// The window includes its start and excludes its end, so neighbouring windows share no session. An
// empty user id and an open-only flag of 0 each switch their filter off.
constexpr std::string_view kListCashSessions = QV_DB_CASH_SESSION_WITH_NAMES
    R"(WHERE cash_sessions.tenant_id = ?1 AND cash_sessions.opened_at >= ?2 AND cash_sessions.opened_at < ?3
  AND (CAST(?4 AS TEXT) = '' OR cash_sessions.user_id = ?4)
  AND (CAST(?5 AS INTEGER) = 0 OR cash_sessions.closed_at IS NULL)
ORDER BY cash_sessions.opened_at DESC, cash_sessions.id DESC)";

// Ordered by id, not by opening time as the full list is, because the next page resumes from an
// id. The closer's name is not selected, so the row has one name column and a scan of its own.
constexpr std::string_view kListCashSessionsPage = "SELECT " QV_DB_CASH_SESSION_COLUMNS R"(,
    users.user_name
FROM cash_sessions
JOIN users ON users.id = cash_sessions.user_id AND users.tenant_id = cash_sessions.tenant_id
WHERE cash_sessions.tenant_id = ?1 AND cash_sessions.opened_at >= ?2 AND cash_sessions.opened_at < ?3
  AND cash_sessions.id > ?4
ORDER BY cash_sessions.id
LIMIT ?5)";

// The tenant test carries a unary + so that `sales_cash_session` finds the
// sales (see sale_rows.hpp).
constexpr std::string_view kListSalesBySession = QV_DB_SALE_WITH_ITEMS
    R"(WHERE +sales.tenant_id = ?1 AND sales.cash_session_id = ?2
ORDER BY sales.created_at, sales.id, sale_items.line)";

// The closing columns are left to the table's defaults. The new session is found as open as long
// as closed_at starts out NULL.
constexpr std::string_view kOpenCashSession = R"(INSERT INTO cash_sessions (
    id, tenant_id, user_id, opened_at, opening_cents
) VALUES (?, ?, ?, ?, ?))";

// A void that went through returns leaves return lines behind; a plain void
// does not, and only a plain void within the session takes its cash back.
constexpr std::string_view kSumSessionCashSales = R"(SELECT CAST(COALESCE(SUM(CASE
    WHEN EXISTS (SELECT 1 FROM sale_payments
                 WHERE sale_payments.sale_id = sales.id AND sale_payments.tenant_id = sales.tenant_id)
    THEN (SELECT COALESCE(SUM(sale_payments.amount_cents), 0) FROM sale_payments
          WHERE sale_payments.sale_id = sales.id AND sale_payments.tenant_id = sales.tenant_id
            AND sale_payments.method = 'cash')
    WHEN sales.payment_method = 'cash' THEN sales.total_cents
    ELSE 0 END), 0) AS INTEGER)
FROM sales
JOIN cash_sessions ON cash_sessions.id = sales.cash_session_id AND cash_sessions.tenant_id = +sales.tenant_id
WHERE +sales.tenant_id = ?1 AND sales.cash_session_id = ?2
  AND NOT (sales.voided_at IS NOT NULL
           AND (cash_sessions.closed_at IS NULL OR sales.voided_at < cash_sessions.closed_at)
           AND NOT EXISTS (SELECT 1 FROM sale_items
                           JOIN sale_return_items ON sale_return_items.sale_item_id = sale_items.id
                           WHERE sale_items.sale_id = sales.id AND sale_items.tenant_id = sales.tenant_id)))";

#undef QV_DB_CASH_SESSION_WITH_NAMES
#undef QV_DB_CASH_SESSION_COLUMNS
#undef QV_DB_CASH_MOVEMENT_COLUMNS

// Reads the ten session columns from `col` on and returns the column after them, where a caller
// goes on with what its own select adds. The order must match the session column macro.
int scanCashSession(const Row& row, int col, CashSession& s) {
    return row.ScanAt(col, s.ID, s.TenantID, s.UserID, s.OpenedAt, s.OpeningCents, s.ClosedAt, s.ClosedBy,
                      s.CountedCents, s.ExpectedCents, s.Note);
}

// The same arrangement for the nine movement columns.
int scanCashMovement(const Row& row, int col, CashMovement& m) {
    return row.ScanAt(col, m.ID, m.TenantID, m.SessionID, m.Kind, m.AmountCents, m.Reason, m.RefID, m.UserID,
                      m.CreatedAt);
}

// The session takes columns 0 to 9, so the inner call returns 10 and the two names are read from
// 10 and 11.
GetCashSessionRow scanCashSessionWithNames(const Row& row) {
    GetCashSessionRow r;
    row.ScanAt(scanCashSession(row, 0, r.CashSession), r.UserName, r.ClosedByName);
    return r;
}

}  // namespace

// Returns 0 both for an unknown session and for one already closed, so a second close changes
// nothing and the caller can tell from the count. The placeholders are numbered, and the list
// gives their values from ?1 to ?7.
int64_t CashQueries::CloseCashSession(const Context& ctx, const CloseCashSessionParams& arg) const {
    return execRows(
        *db_, ctx, kCloseCashSession,
        {arg.ClosedAt, arg.ClosedBy, arg.CountedCents, arg.ExpectedCents, arg.Note, arg.TenantID, arg.ID});
}

void CashQueries::CreateCashMovement(const Context& ctx, const CreateCashMovementParams& arg) const {
    exec(*db_, ctx, kCreateCashMovement,
         {arg.ID, arg.TenantID, arg.SessionID, arg.Kind, arg.AmountCents, arg.Reason, arg.RefID, arg.UserID,
          arg.CreatedAt, arg.ExtensionID});
}

// The count is 0 when the tenant has no movement with that id.
int64_t CashQueries::DeleteCashMovement(const Context& ctx, const DeleteCashMovementParams& arg) const {
    return execRows(*db_, ctx, kDeleteCashMovement, {arg.TenantID, arg.ID});
}

GetCashSessionRow CashQueries::GetCashSession(const Context& ctx, const GetCashSessionParams& arg) const {
    return queryOne<GetCashSessionRow>(*db_, ctx, kGetCashSession, {arg.TenantID, arg.ID},
                                       scanCashSessionWithNames);
}

// With no open session the query has no row; that is queryOne's not-found case, not an empty id.
std::string CashQueries::GetOpenCashSessionID(const Context& ctx,
                                              const GetOpenCashSessionIDParams& arg) const {
    return queryOne<std::string>(*db_, ctx, kGetOpenCashSessionID, {arg.TenantID, arg.UserID},
                                 scanOne<std::string>);
}

std::vector<ListCashMovementsRow> CashQueries::ListCashMovements(const Context& ctx,
                                                                 const ListCashMovementsParams& arg) const {
    return queryMany<ListCashMovementsRow>(
        *db_, ctx, kListCashMovements, {arg.TenantID, arg.SessionID}, [](const Row& row) {
            ListCashMovementsRow r;
            // The movement fills columns 0 to 8 and the user's name is read from column 9.
            row.ScanAt(scanCashMovement(row, 0, r.CashMovement), r.UserName);
            return r;
        });
}

std::vector<CashMovement> CashQueries::ListCashMovementsPage(const Context& ctx,
                                                             const ListCashMovementsPageParams& arg) const {
    return queryMany<CashMovement>(*db_, ctx, kListCashMovementsPage,
                                   {arg.TenantID, arg.AfterID, arg.SessionID, arg.RowLimit},
                                   [](const Row& row) {
                                       CashMovement m;
                                       scanCashMovement(row, 0, m);
                                       return m;
                                   });
}

// Uses the same select and row scan as GetCashSession, so a listed session carries the same names
// as one read alone.
std::vector<ListCashSessionsRow> CashQueries::ListCashSessions(const Context& ctx,
                                                               const ListCashSessionsParams& arg) const {
    return queryMany<ListCashSessionsRow>(*db_, ctx, kListCashSessions,
                                          {arg.TenantID, arg.StartAt, arg.EndAt, arg.UserID, arg.OpenOnly},
                                          scanCashSessionWithNames);
}

std::vector<ListCashSessionsPageRow> CashQueries::ListCashSessionsPage(
    const Context& ctx, const ListCashSessionsPageParams& arg) const {
    return queryMany<ListCashSessionsPageRow>(
        *db_, ctx, kListCashSessionsPage, {arg.TenantID, arg.StartAt, arg.EndAt, arg.AfterID, arg.RowLimit},
        [](const Row& row) {
            ListCashSessionsPageRow r;
            row.ScanAt(scanCashSession(row, 0, r.CashSession), r.UserName);
            return r;
        });
}

// Hands the rows to `each` one at a time instead of gathering them in a vector. They are ordered
// by time, sale and line, which keeps the lines of one sale together, so a receiver can tell a new
// sale by the change of id.
void CashQueries::ListSalesBySession(const Context& ctx, const ListSalesBySessionParams& arg,
                                     const RowSink<ListSalesBySessionRow>& each) const {
    queryEach(*db_, ctx, kListSalesBySession, {arg.TenantID, arg.CashSessionID}, scanSaleWithItem, each);
}

void CashQueries::OpenCashSession(const Context& ctx, const OpenCashSessionParams& arg) const {
    exec(*db_, ctx, kOpenCashSession, {arg.ID, arg.TenantID, arg.UserID, arg.OpenedAt, arg.OpeningCents});
}

// A sale with payment rows counts its cash rows only: 6'000 in cash and 4'000 by card add 6'000.
// Without such rows, a cash sale adds its whole total and any other adds 0. A plain void drops out
// while the session is open, or if it came before the close: with a close at 100, a void at 90 is
// left out and one at 100 still counts. The sum has no grouping, so there is one row even for a
// session without sales, and COALESCE makes it 0.
int64_t CashQueries::SumSessionCashSales(const Context& ctx, const SumSessionCashSalesParams& arg) const {
    return queryOne<int64_t>(*db_, ctx, kSumSessionCashSales, {arg.TenantID, arg.CashSessionID},
                             scanOne<int64_t>);
}

}  // namespace qv::store::sqlite::db

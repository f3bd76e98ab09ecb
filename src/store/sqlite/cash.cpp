/*
 * Stores cash sessions and their movements, binding the Store's tenant into each statement. Open
 * and AddMovement insert a row under a new id inside a write transaction and return that id; Close
 * and DeleteMovement act on an existing row and fail when there is none. Reads go through
 * sessionOf and movementOf, except for the session pages and the single movement, which fill their
 * own result types. Amounts are whole cents, and the times of new and closed records come from the
 * caller, since nothing here reads a clock.
 */
#include "store/sqlite/cash.hpp"

#include <utility>

#include "store/sqlite/errors.hpp"
#include "store/sqlite/query.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace {

// One movement with whether its session is closed and the extension that
// recorded it; the statement layer has no statement of its own for it.
constexpr std::string_view kGetCashMovement = R"(SELECT cash_movements.id, cash_movements.session_id,
    cash_movements.kind, cash_movements.amount_cents, cash_movements.reason,
    CAST(COALESCE(cash_movements.ref_id, '') AS TEXT), cash_movements.user_id, users.user_name,
    cash_movements.created_at, cash_sessions.closed_at IS NOT NULL,
    CAST(COALESCE(cash_movements.extension_id, '') AS TEXT)
FROM cash_movements
JOIN cash_sessions ON cash_sessions.id = cash_movements.session_id
    AND cash_sessions.tenant_id = cash_movements.tenant_id
JOIN users ON users.id = cash_movements.user_id
WHERE cash_movements.tenant_id = ? AND cash_movements.id = ?)";

// Moves the strings out of the row, so the row must not be read afterwards. List passes its own
// row type here as well, so the two must stay interchangeable.
domain::CashSession sessionOf(db::GetCashSessionRow& row) {
    db::CashSession& s = row.CashSession;
    domain::CashSession out;
    out.Id = std::move(s.ID);
    out.UserId = std::move(s.UserID);
    out.User = std::move(row.UserName);
    out.OpenedAt = s.OpenedAt;
    out.OpeningCents = s.OpeningCents;
    out.ClosedAt = s.ClosedAt;
    // A session without a closer gets "" here, while ListSessionsPage hands the stored value on as
    // it is.
    out.ClosedBy = orEmpty(s.ClosedBy);
    out.ClosedByName = std::move(row.ClosedByName);
    out.CountedCents = s.CountedCents;
    out.ExpectedCents = s.ExpectedCents;
    // Close writes no difference; it is worked out at each read from the counted and expected
    // amounts.
    out.DifferenceCents = domain::CashDifference(s.CountedCents, s.ExpectedCents);
    out.Note = std::move(s.Note);
    return out;
}

// Empties the strings of `m`. The user's name is a separate argument because a movement row holds
// only the user's id.
domain::CashMovement movementOf(db::CashMovement& m, std::string user) {
    domain::CashMovement out;
    out.Id = std::move(m.ID);
    out.SessionId = std::move(m.SessionID);
    out.Kind = std::move(m.Kind);
    out.AmountCents = m.AmountCents;
    out.Reason = std::move(m.Reason);
    // Undoes nullIfEmpty in AddMovement: a NULL reference comes back as "".
    out.RefId = orEmpty(m.RefID);
    out.UserId = std::move(m.UserID);
    out.User = std::move(user);
    out.CreatedAt = m.CreatedAt;
    return out;
}

}  // namespace

std::string cashRepo::Open(const Context& ctx, std::string_view userId, int64_t openedAt,
                           int64_t openingCents) {
    // The mapping surrounds the whole transaction, so an error from beginning or committing it is
    // translated too, not just one from the insert.
    return withMapErr([&] {
        return singleWriteTx(ctx, *s_, [&](Store& tx) {
            std::string id = newID();
            tx.q().OpenCashSession(ctx, {id, tx.tenant(), std::string(userId), openedAt, openingCents});
            return id;
        });
    });
}

domain::CashSession cashRepo::Get(const Context& ctx, std::string_view id) {
    db::GetCashSessionRow row = withMapErr([&] {
        return s_->q().GetCashSession(ctx, {s_->tenant(), std::string(id)});
    });
    return sessionOf(row);
}

std::string cashRepo::OpenSessionOf(const Context& ctx, std::string_view userId) {
    return withMapErr([&] { return s_->q().GetOpenCashSessionID(ctx, {s_->tenant(), std::string(userId)}); });
}

std::vector<domain::CashSession> cashRepo::List(const Context& ctx, const CashSessionFilter& filter) {
    std::vector<db::ListCashSessionsRow> rows = withMapErr([&] {
        // The filter goes to the statement as it is, with OpenOnly turned into 1 or 0 because
        // SQLite has no boolean type.
        return s_->q().ListCashSessions(
            ctx, {s_->tenant(), filter.Start, filter.End, filter.UserId, filter.OpenOnly ? 1 : 0});
    });
    std::vector<domain::CashSession> out;
    out.reserve(rows.size());
    for (db::ListCashSessionsRow& row : rows) out.push_back(sessionOf(row));
    return out;
}

std::vector<CashSessionRow> cashRepo::ListSessionsPage(const Context& ctx, int64_t start, int64_t end,
                                                       std::string_view afterId, int64_t limit) {
    // SQLite reads a negative limit as none.
    if (limit <= 0) return {};
    std::vector<db::ListCashSessionsPageRow> rows = withMapErr([&] {
        return s_->q().ListCashSessionsPage(ctx, {s_->tenant(), start, end, std::string(afterId), limit});
    });
    std::vector<CashSessionRow> out;
    out.reserve(rows.size());
    for (db::ListCashSessionsPageRow& row : rows) {
        db::CashSession& s = row.CashSession;
        // Filled by position, so the order must follow the fields of CashSessionRow. The note and
        // the difference are not part of a page row.
        out.push_back({std::move(s.ID), std::move(s.UserID), std::move(row.UserName), s.OpenedAt,
                       s.OpeningCents, s.ClosedAt, std::move(s.ClosedBy), s.CountedCents, s.ExpectedCents});
    }
    return out;
}

void cashRepo::Close(const Context& ctx, std::string_view sessionId, const CloseCashSessionRecord& close) {
    // Both amounts are stored as the caller worked them out. requireRow makes an update that
    // changed no row an error, so a close that did nothing cannot pass for a success.
    requireRow(withMapErr([&] {
        return s_->q().CloseCashSession(
            ctx, {close.ClosedAt, close.ClosedBy, close.CountedCents, close.ExpectedCents, close.Note,
                  s_->tenant(), std::string(sessionId)});
    }));
}

std::string cashRepo::AddMovement(const Context& ctx, const NewCashMovementRecord& m) {
    return withMapErr([&] {
        return singleWriteTx(ctx, *s_, [&](Store& tx) {
            std::string id = newID();
            // An empty RefId or ExtensionId is stored as NULL, not as ""; kGetCashMovement turns
            // both back into "" with COALESCE.
            tx.q().CreateCashMovement(
                ctx, {id, tx.tenant(), m.SessionId, m.Kind, m.AmountCents, m.Reason, nullIfEmpty(m.RefId),
                      m.UserId, m.CreatedAt, nullIfEmpty(m.ExtensionId)});
            return id;
        });
    });
}

int64_t cashRepo::CashSalesCents(const Context& ctx, std::string_view sessionId) {
    return withMapErr([&] {
        return s_->q().SumSessionCashSales(ctx, {s_->tenant(), std::string(sessionId)});
    });
}

std::vector<domain::CashMovement> cashRepo::Movements(const Context& ctx, std::string_view sessionId) {
    std::vector<db::ListCashMovementsRow> rows = withMapErr([&] {
        return s_->q().ListCashMovements(ctx, {s_->tenant(), std::string(sessionId)});
    });
    std::vector<domain::CashMovement> out;
    out.reserve(rows.size());
    for (db::ListCashMovementsRow& row : rows) {
        // The movement and the name are separate members of the row, so moving the name does not
        // disturb what movementOf reads.
        out.push_back(movementOf(row.CashMovement, std::move(row.UserName)));
    }
    return out;
}

std::vector<domain::CashMovement> cashRepo::ListMovementsPage(const Context& ctx, std::string_view sessionId,
                                                              std::string_view afterId, int64_t limit) {
    // Zero and negative limits end here, before the query; a negative one would otherwise return
    // every remaining movement.
    if (limit <= 0) return {};
    std::vector<db::CashMovement> rows = withMapErr([&] {
        // Here afterId comes before sessionId, the reverse of the method's own parameters. Both
        // are strings, so swapping them would still compile and quietly select the wrong rows.
        return s_->q().ListCashMovementsPage(
            ctx, {s_->tenant(), std::string(afterId), std::string(sessionId), limit});
    });
    std::vector<domain::CashMovement> out;
    out.reserve(rows.size());
    // These rows come without the user's name, so User is "" and callers have UserId to go by.
    for (db::CashMovement& row : rows) out.push_back(movementOf(row, ""));
    return out;
}

CashMovementResult cashRepo::GetMovement(const Context& ctx, std::string_view id) {
    return withMapErr([&] {
        // The query uses inner joins, so a movement is found only while its session, under the
        // same tenant, and its user both exist.
        return queryOne<CashMovementResult>(
            s_->runner(), ctx, kGetCashMovement, {s_->tenant(), std::string(id)}, [](const Row& row) {
                CashMovementResult r;
                domain::CashMovement& m = r.Movement;
                // Scan fills its targets in column order: eleven columns, eleven targets. The
                // tenth is the test closed_at IS NOT NULL, which arrives as SessionClosed. A
                // change to the SELECT list has to be made here too.
                row.Scan(m.Id, m.SessionId, m.Kind, m.AmountCents, m.Reason, m.RefId, m.UserId, m.User,
                         m.CreatedAt, r.SessionClosed, r.ExtensionId);
                return r;
            });
    });
}

void cashRepo::DeleteMovement(const Context& ctx, std::string_view id) {
    // Deleting nothing is not an SQL error, so requireRow is what reports an unknown id or one of
    // another tenant.
    requireRow(withMapErr([&] { return s_->q().DeleteCashMovement(ctx, {s_->tenant(), std::string(id)}); }));
}

}  // namespace qv::store::sqlite

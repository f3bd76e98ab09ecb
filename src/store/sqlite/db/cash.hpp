#pragma once

// Statements over the cash drawer: sessions (one user's shift, opened with a
// float and closed once with a counted and a frozen expected amount; at most
// one open per user) and the cash put in or taken out during them, with the
// read of the sales recorded in a session.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/db/sales.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite::db {

// A row of `cash_sessions`. The four closing columns are all absent while the
// session is open and all present once it is closed.
struct CashSession {
    std::string ID;
    std::string TenantID;
    std::string UserID;
    int64_t OpenedAt = 0;
    int64_t OpeningCents = 0;
    NullInt64 ClosedAt;
    NullString ClosedBy;
    NullInt64 CountedCents;
    NullInt64 ExpectedCents;
    std::string Note;
    bool operator==(const CashSession&) const = default;
};

// A row of `cash_movements`.
struct CashMovement {
    std::string ID;
    std::string TenantID;
    std::string SessionID;
    std::string Kind;
    int64_t AmountCents = 0;
    std::string Reason;
    NullString RefID;
    std::string UserID;
    int64_t CreatedAt = 0;
    bool operator==(const CashMovement&) const = default;
};

struct CloseCashSessionParams {
    NullInt64 ClosedAt;
    NullString ClosedBy;
    NullInt64 CountedCents;
    NullInt64 ExpectedCents;
    std::string Note;
    std::string TenantID;
    std::string ID;
};

struct CreateCashMovementParams {
    std::string ID;
    std::string TenantID;
    std::string SessionID;
    std::string Kind;
    int64_t AmountCents = 0;
    std::string Reason;
    NullString RefID;
    std::string UserID;
    int64_t CreatedAt = 0;
    NullString ExtensionID;
};

struct DeleteCashMovementParams {
    std::string TenantID;
    std::string ID;
};

struct GetCashSessionParams {
    std::string TenantID;
    std::string ID;
};

// A session with its owner's name and the closing user's name ('' while open).
struct GetCashSessionRow {
    db::CashSession CashSession;
    std::string UserName;
    std::string ClosedByName;
    bool operator==(const GetCashSessionRow&) const = default;
};
using ListCashSessionsRow = GetCashSessionRow;

struct GetOpenCashSessionIDParams {
    std::string TenantID;
    std::string UserID;
};

struct ListCashMovementsParams {
    std::string TenantID;
    std::string SessionID;
};

struct ListCashMovementsRow {
    db::CashMovement CashMovement;
    std::string UserName;
    bool operator==(const ListCashMovementsRow&) const = default;
};

// At most RowLimit movements after AfterID ('' for the first page), of one
// session or, with the empty SessionID, of all.
struct ListCashMovementsPageParams {
    std::string TenantID;
    std::string AfterID;
    std::string SessionID;
    int64_t RowLimit = 0;
};

// The sessions opened from StartAt (included) to EndAt (excluded), of one
// user or, with the empty UserID, of all; only the open ones when OpenOnly is
// not 0.
struct ListCashSessionsParams {
    std::string TenantID;
    int64_t StartAt = 0;
    int64_t EndAt = 0;
    std::string UserID;
    int64_t OpenOnly = 0;
};

struct ListCashSessionsPageParams {
    std::string TenantID;
    int64_t StartAt = 0;
    int64_t EndAt = 0;
    std::string AfterID;
    int64_t RowLimit = 0;
};

struct ListCashSessionsPageRow {
    db::CashSession CashSession;
    std::string UserName;
    bool operator==(const ListCashSessionsPageRow&) const = default;
};

// An absent session matches nothing.
struct ListSalesBySessionParams {
    std::string TenantID;
    NullString CashSessionID;
};
using ListSalesBySessionRow = GetSaleRow;

struct SumSessionCashSalesParams {
    std::string TenantID;
    std::string CashSessionID;
};

struct OpenCashSessionParams {
    std::string ID;
    std::string TenantID;
    std::string UserID;
    int64_t OpenedAt = 0;
    int64_t OpeningCents = 0;
};

class CashQueries {
public:
    explicit CashQueries(std::shared_ptr<DBTX> db) : db_(std::move(db)) {}

    // 0 rows when the session is already closed or does not exist.
    int64_t CloseCashSession(const Context& ctx, const CloseCashSessionParams& arg) const;
    void CreateCashMovement(const Context& ctx, const CreateCashMovementParams& arg) const;
    int64_t DeleteCashMovement(const Context& ctx, const DeleteCashMovementParams& arg) const;
    GetCashSessionRow GetCashSession(const Context& ctx, const GetCashSessionParams& arg) const;
    std::string GetOpenCashSessionID(const Context& ctx, const GetOpenCashSessionIDParams& arg) const;
    std::vector<ListCashMovementsRow> ListCashMovements(const Context& ctx,
                                                        const ListCashMovementsParams& arg) const;
    std::vector<CashMovement> ListCashMovementsPage(const Context& ctx,
                                                    const ListCashMovementsPageParams& arg) const;
    // Newest opening first.
    std::vector<ListCashSessionsRow> ListCashSessions(const Context& ctx,
                                                      const ListCashSessionsParams& arg) const;
    std::vector<ListCashSessionsPageRow> ListCashSessionsPage(const Context& ctx,
                                                              const ListCashSessionsPageParams& arg) const;
    // Rows handed over one by one, as the other lists of whole sales.
    void ListSalesBySession(const Context& ctx, const ListSalesBySessionParams& arg,
                            const RowSink<ListSalesBySessionRow>& each) const;
    void OpenCashSession(const Context& ctx, const OpenCashSessionParams& arg) const;
    // The cash the session's sales took in: their cash payment lines (a sale
    // stored without any counts whole when its own method is cash), leaving
    // out the sales voided while the session was open with nothing returned.
    int64_t SumSessionCashSales(const Context& ctx, const SumSessionCashSalesParams& arg) const;

private:
    std::shared_ptr<DBTX> db_;
};

}  // namespace qv::store::sqlite::db

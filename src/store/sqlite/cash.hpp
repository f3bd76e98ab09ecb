/*
 * Declares the SQLite side of the CashRepo interface: opening and closing cash sessions, recording
 * movements in them, and reading both back singly, as lists or in pages. The id Open returns is
 * what AddMovement, Movements and Close work on, and the id AddMovement returns leads to
 * GetMovement and DeleteMovement.
 */
#pragma once

// The cash repository over `cash_sessions` and `cash_movements`. A user has
// at most one open session, which the table's unique index guarantees; a
// session closes once, and its closing amounts never change afterwards.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/cash_sessions.hpp"
#include "store/sales_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

class cashRepo final : public CashRepo {
public:
    explicit cashRepo(Store& s) : s_(&s) {}

    std::string AddMovement(const Context& ctx, const NewCashMovementRecord& movement) override;
    int64_t CashSalesCents(const Context& ctx, std::string_view sessionId) override;
    void Close(const Context& ctx, std::string_view sessionId, const CloseCashSessionRecord& close) override;
    void DeleteMovement(const Context& ctx, std::string_view id) override;
    domain::CashSession Get(const Context& ctx, std::string_view id) override;
    CashMovementResult GetMovement(const Context& ctx, std::string_view id) override;
    std::vector<domain::CashSession> List(const Context& ctx, const CashSessionFilter& filter) override;
    // Pages run in id order after `afterId`; an empty `sessionId` covers all sessions.
    std::vector<domain::CashMovement> ListMovementsPage(const Context& ctx, std::string_view sessionId,
                                                        std::string_view afterId, int64_t limit) override;
    // The window is on the opening time, with `start` included and `end` not.
    std::vector<CashSessionRow> ListSessionsPage(const Context& ctx, int64_t start, int64_t end,
                                                 std::string_view afterId, int64_t limit) override;
    std::vector<domain::CashMovement> Movements(const Context& ctx, std::string_view sessionId) override;
    std::string Open(const Context& ctx, std::string_view userId, int64_t openedAt,
                     int64_t openingCents) override;
    std::string OpenSessionOf(const Context& ctx, std::string_view userId) override;

private:
    // Borrowed, not owned: the store must outlive the repository.
    Store* s_;
};

}  // namespace qv::store::sqlite

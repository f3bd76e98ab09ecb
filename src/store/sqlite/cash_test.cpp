/*
 * Runs the cash repository against a real SQLite store and checks both what its methods return
 * and, by direct SQL, what the tables hold. The tests follow a session from opening through
 * movements to its single close, then cover two threads racing to open, work inside a transaction,
 * and the order, filters and paging of the lists. Refused calls are checked for their error and
 * for leaving the stored rows as they were. Many expectations depend on the order of the calls,
 * since ids grow in creation order and a user must close one session before opening the next.
 */
#include "store/sqlite/cash.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/test_thread.hpp"
#include "store/errors.hpp"
#include "store/sqlite/cash_test_util.hpp"

namespace qv::store::sqlite {
namespace {

using testing::FailsUnmapped;
using testing::Lines;
using testing::Throws;

// The base fixture supplies the users u1 and u2 and, in TearDown, checks the money tables after
// each test, including that ids follow insertion order. The expected lists below rely on that
// order.
class CashRepoTest : public testing::MoneyRepoTest {
protected:
    // Asks the store for a repository on each call, so an assertion does not lean on an object
    // kept since the write.
    std::unique_ptr<CashRepo> cash() const { return store_->Cash(); }

    // The Ids overloads keep the order they are given, so comparing their result checks the
    // sequence as well as the members.
    static Lines Ids(const std::vector<domain::CashSession>& sessions) {
        Lines out;
        for (const domain::CashSession& s : sessions) out.push_back(s.Id);
        return out;
    }
    static Lines Ids(const std::vector<CashSessionRow>& rows) {
        Lines out;
        for (const CashSessionRow& r : rows) out.push_back(r.SessionId);
        return out;
    }
    static Lines Ids(const std::vector<domain::CashMovement>& movements) {
        Lines out;
        for (const domain::CashMovement& m : movements) out.push_back(m.Id);
        return out;
    }
};

TEST_F(CashRepoTest, AUserHoldsOneOpenSessionThatClosesOnce) {
    const std::string first = cash()->Open(ctx_, "u1", 100, 50'000);
    // The conflict does not depend on the time or amount: u1 still has the session opened at 100.
    EXPECT_TRUE(Throws([&] { cash()->Open(ctx_, "u1", 150, 0); }, ErrConflict));
    EXPECT_TRUE(Throws([&] { cash()->Open(ctx_, "nobody", 150, 0); }, ErrForeignKeyViolation));
    // u2 exists and has no open session, so the negative opening amount is the only reason left to
    // refuse this.
    EXPECT_TRUE(FailsUnmapped([&] { cash()->Open(ctx_, "u2", 150, -1); }));
    EXPECT_EQ(cash()->OpenSessionOf(ctx_, "u1"), first);
    EXPECT_TRUE(Throws([&] { cash()->OpenSessionOf(ctx_, "u2"); }, ErrNotFound));
    EXPECT_TRUE(Throws([&] { cash()->Get(ctx_, "missing"); }, ErrNotFound));

    domain::CashSession open = cash()->Get(ctx_, first);
    EXPECT_EQ(open.Id, first);
    EXPECT_EQ(open.UserId, "u1");
    EXPECT_EQ(open.User, "ana");
    EXPECT_EQ(open.OpenedAt, 100);
    EXPECT_EQ(open.OpeningCents, 50'000);
    // While a session is open its closing time and amounts read as nullopt, but the closer's id
    // and name read as empty text.
    EXPECT_EQ(open.ClosedAt, std::nullopt);
    EXPECT_EQ(open.ClosedBy, "");
    EXPECT_EQ(open.ClosedByName, "");
    EXPECT_EQ(open.CountedCents, std::nullopt);
    EXPECT_EQ(open.ExpectedCents, std::nullopt);
    EXPECT_EQ(open.DifferenceCents, std::nullopt);

    // A close by an unknown user must leave the session open, or the valid close that follows
    // would find nothing to close.
    EXPECT_TRUE(Throws(
        [&] {
            cash()->Close(ctx_, first, {"nobody", 200, 1, 1, ""});
        },
        ErrForeignKeyViolation));
    cash()->Close(ctx_, first,
                  {.ClosedBy = "u2",
                   .ClosedAt = 200,
                   .CountedCents = 9'500,
                   .ExpectedCents = 10'000,
                   .Note = "faltante"});
    domain::CashSession closed = cash()->Get(ctx_, first);
    EXPECT_EQ(closed.ClosedAt, 200);
    EXPECT_EQ(closed.ClosedBy, "u2");
    EXPECT_EQ(closed.ClosedByName, "beto");
    EXPECT_EQ(closed.CountedCents, 9'500);
    EXPECT_EQ(closed.ExpectedCents, 10'000);
    // The close record carries no difference; it is counted minus expected, 9'500 - 10'000 = -500,
    // so a shortage is negative.
    EXPECT_EQ(closed.DifferenceCents, -500);
    EXPECT_EQ(closed.Note, "faltante");

    // A second close, or one of no session, changes nothing.
    EXPECT_TRUE(Throws([&] { cash()->Close(ctx_, first, {"u1", 300, 1, 1, "otra"}); }, ErrNotFound));
    EXPECT_TRUE(Throws([&] { cash()->Close(ctx_, "missing", {"u1", 300, 1, 1, ""}); }, ErrNotFound));
    // A single row also shows that the refused opens above left nothing behind.
    EXPECT_EQ(Rows("SELECT closed_at, closed_by, counted_cents, expected_cents, note FROM cash_sessions"),
              Lines{"200|u2|9500|10000|faltante"});

    // Once closed, the user may open again.
    EXPECT_TRUE(Throws([&] { cash()->OpenSessionOf(ctx_, "u1"); }, ErrNotFound));
    const std::string second = cash()->Open(ctx_, "u1", 300, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(cash()->OpenSessionOf(ctx_, "u1"), second);
}

TEST_F(CashRepoTest, TwoConcurrentOpensOfOneUserLeaveOneOpenSession) {
    // Two writers on their own connections race to open a session for the
    // same user, round after round; whatever order the database puts them
    // in, exactly one gets through and the other is a conflict.
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        // A new user each round, because the winner's session of the round before stays open.
        const std::string user = "r" + std::to_string(round);
        AddUser(user, "cajero " + std::to_string(round));
        // Holds each thread until both have arrived; otherwise the first could finish its open
        // before the second had started, and there would be no race.
        std::latch start(2);
        std::optional<std::string> opened[2];
        bool conflict[2] = {false, false};
        std::vector<base::testing::TestThread> writers;
        for (int w = 0; w < 2; ++w) {
            writers.emplace_back([&, w] {
                start.arrive_and_wait();
                // Each thread writes only its own slot of the two arrays, and they are read after
                // the joins, so no lock is needed. When Open throws, the assignment never happens
                // and `opened[w]` stays empty.
                conflict[w] =
                    Throws([&] { opened[w] = cash()->Open(ctx_, user, 100 + w, 1'000); }, ErrConflict);
            });
        }
        for (auto& t : writers) t.join();

        // Must be an ASSERT: the last check of the round dereferences `opened[1]` whenever
        // `opened[0]` is empty.
        ASSERT_NE(opened[0].has_value(), opened[1].has_value()) << user;
        EXPECT_NE(conflict[0], conflict[1]) << user;
        // Ties the two results together: the writer that got the conflict is the one without an
        // id.
        EXPECT_EQ(conflict[0], opened[1].has_value()) << user;
        EXPECT_EQ(cash()->OpenSessionOf(ctx_, user), opened[0] ? *opened[0] : *opened[1]);
    }
    // One session left open per round, so eight in all.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM cash_sessions WHERE closed_at IS NULL"), kRounds);
}

TEST_F(CashRepoTest, ARepositoryTakenInsideATransactionWritesInIt) {
    EXPECT_THROW(
        store_->WithTx(ctx_,
                       [&](store::Store& tx) {
                           // Writes in here go through `tx`. A write through the outer store on
                           // the thread that holds the transaction is what Conn::refuseWrite
                           // reports as ErrTxOnSameThread; the outer `cash()` below only reads.
                           const std::string id = tx.Cash()->Open(ctx_, "u1", 100, 0);
                           tx.Cash()->AddMovement(ctx_, {id, "in", 500, "", "", "u1", 110});
                           EXPECT_EQ(tx.Cash()->OpenSessionOf(ctx_, "u1"), id);
                           // Another connection sees nothing before the commit.
                           EXPECT_TRUE(Throws([&] { cash()->OpenSessionOf(ctx_, "u1"); }, ErrNotFound));
                           // Leaving the callback by an exception rolls the transaction back, and
                           // WithTx lets the exception reach the caller. The zero counts below
                           // show that both the session and its movement went.
                           throw base::Error("después de abrir");
                       }),
        base::Error);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM cash_sessions"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM cash_movements"), 0);

    // A refused open undoes only itself; the caller carries on and commits.
    std::string id;
    store_->WithTx(ctx_, [&](store::Store& tx) {
        id = tx.Cash()->Open(ctx_, "u1", 100, 0);
        // The conflict is caught inside the callback, which then returns normally, so the
        // transaction commits with the first session in it.
        EXPECT_TRUE(Throws([&] { tx.Cash()->Open(ctx_, "u1", 120, 0); }, ErrConflict));
    });
    EXPECT_EQ(cash()->OpenSessionOf(ctx_, "u1"), id);
}

TEST_F(CashRepoTest, ListsFilterByOpeningTimeUserAndOpenOnes) {
    const std::string a = cash()->Open(ctx_, "u1", 100, 1'000);
    // `a` has to close before u1 can open `c`, and `b` before u2 can open `d`. That leaves two
    // closed sessions and two open ones.
    cash()->Close(ctx_, a, {"u2", 150, 1'000, 1'200, ""});
    const std::string b = cash()->Open(ctx_, "u2", 200, 0);
    cash()->Close(ctx_, b, {"u2", 250, 0, 0, ""});
    const std::string c = cash()->Open(ctx_, "u1", 300, 0);
    // Opened at the same time as `c` on purpose, so that only the id can decide their order: `d`
    // was created later and is listed first.
    const std::string d = cash()->Open(ctx_, "u2", 300, 0);

    struct Case {
        // Given as start, end, user and open only; an empty user matches both users.
        CashSessionFilter filter;
        Lines want;  // newest opening first, equal openings by id from the last
    };
    const Case cases[] = {
        {{0, 1'000, "", false}, {d, c, b, a}}, {{100, 300, "", false}, {b, a}},  // start included, end not
        {{0, 1'000, "u1", false}, {c, a}},     {{0, 1'000, "", true}, {d, c}},  {{0, 1'000, "u2", true}, {d}},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(Ids(cash()->List(ctx_, tc.filter)), tc.want)
            << tc.filter.Start << ".." << tc.filter.End << " " << tc.filter.UserId << " "
            << tc.filter.OpenOnly;
    }
    // Listed sessions read as Get reads them.
    domain::CashSession listed = cash()->List(ctx_, {0, 200, "", false}).at(0);
    EXPECT_EQ(listed.User, "ana");
    EXPECT_EQ(listed.ClosedByName, "beto");
    EXPECT_EQ(listed.DifferenceCents, -200);

    // Pages go by id, within the window.
    EXPECT_EQ(Ids(cash()->ListSessionsPage(ctx_, 0, 1'000, "", 3)), (Lines{a, b, c}));
    // The cursor is exclusive: after `c` only `d` remains, although the limit allows three.
    EXPECT_EQ(Ids(cash()->ListSessionsPage(ctx_, 0, 1'000, c, 3)), (Lines{d}));
    EXPECT_EQ(Ids(cash()->ListSessionsPage(ctx_, 200, 300, "", 3)), (Lines{b}));
    // A limit of zero means no rows, not an unlimited page.
    EXPECT_EQ(Ids(cash()->ListSessionsPage(ctx_, 0, 1'000, "", 0)), Lines{});

    std::vector<CashSessionRow> rows = cash()->ListSessionsPage(ctx_, 0, 1'000, "", 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].UserId, "u1");
    EXPECT_EQ(rows[0].User, "ana");
    EXPECT_EQ(rows[0].OpenedAt, 100);
    EXPECT_EQ(rows[0].OpeningCents, 1'000);
    EXPECT_EQ(rows[0].ClosedAt, 150);
    EXPECT_EQ(rows[0].ClosedBy, "u2");
    EXPECT_EQ(rows[0].CountedCents, 1'000);
    EXPECT_EQ(rows[0].ExpectedCents, 1'200);
    // The first row after `c` is `d`, still open. Unlike Get, the page row gives a missing closer
    // as nullopt, not as empty text.
    CashSessionRow open = cash()->ListSessionsPage(ctx_, 0, 1'000, c, 1).at(0);
    EXPECT_EQ(open.ClosedAt, std::nullopt);
    EXPECT_EQ(open.ClosedBy, std::nullopt);
    EXPECT_EQ(open.CountedCents, std::nullopt);
    EXPECT_EQ(open.ExpectedCents, std::nullopt);
}

TEST_F(CashRepoTest, MovementsKeepTheirReferenceExtensionAndKnowWhetherTheirSessionClosed) {
    const std::string s = cash()->Open(ctx_, "u1", 1, 0);
    const std::string t = cash()->Open(ctx_, "u2", 1, 0);
    const std::string m1 = cash()->AddMovement(ctx_, {s, "in", 2'000, "fondo", "", "u1", 10});
    // The eighth value is the extension id, which the other two movements leave out.
    const std::string m2 = cash()->AddMovement(ctx_, {t, "out", 500, "devolución", "ret-1", "u2", 5, "acme"});
    // Created last but dated 5, before m1's 10, so time order (m3, m1) and id order (m1, m3)
    // differ and the checks below can tell them apart.
    const std::string m3 = cash()->AddMovement(ctx_, {s, "out", 300, "", "", "u2", 5});

    // No reference is stored as NULL and read as the empty text.
    EXPECT_EQ(Rows("SELECT id FROM cash_movements WHERE ref_id IS NULL ORDER BY id"), (Lines{m1, m3}));
    EXPECT_EQ(Rows("SELECT id FROM cash_movements WHERE extension_id IS NULL ORDER BY id"), (Lines{m1, m3}));

    // A session's movements in time order, with the mover's name.
    std::vector<domain::CashMovement> ofS = cash()->Movements(ctx_, s);
    EXPECT_EQ(Ids(ofS), (Lines{m3, m1}));
    EXPECT_EQ(ofS[0].User, "beto");
    EXPECT_EQ(ofS[1].User, "ana");
    EXPECT_EQ(ofS[1].RefId, "");
    EXPECT_EQ(ofS[1].Reason, "fondo");
    // An unknown session gives an empty list here, where Get would throw ErrNotFound.
    EXPECT_TRUE(cash()->Movements(ctx_, "missing").empty());

    // Pages by id over every session or one, without names.
    std::vector<domain::CashMovement> page = cash()->ListMovementsPage(ctx_, "", "", 2);
    EXPECT_EQ(Ids(page), (Lines{m1, m2}));
    // GetMovement does fill in the name of this same movement, so a caller that needs names cannot
    // take them from a page.
    EXPECT_EQ(page[1].User, "");
    EXPECT_EQ(page[1].RefId, "ret-1");
    EXPECT_EQ(Ids(cash()->ListMovementsPage(ctx_, "", m2, 2)), (Lines{m3}));
    EXPECT_EQ(Ids(cash()->ListMovementsPage(ctx_, s, "", 10)), (Lines{m1, m3}));

    CashMovementResult got = cash()->GetMovement(ctx_, m2);
    EXPECT_EQ(got.Movement.Id, m2);
    EXPECT_EQ(got.Movement.SessionId, t);
    EXPECT_EQ(got.Movement.Kind, "out");
    EXPECT_EQ(got.Movement.AmountCents, 500);
    EXPECT_EQ(got.Movement.Reason, "devolución");
    EXPECT_EQ(got.Movement.RefId, "ret-1");
    EXPECT_EQ(got.Movement.UserId, "u2");
    EXPECT_EQ(got.Movement.User, "beto");
    EXPECT_EQ(got.Movement.CreatedAt, 5);
    EXPECT_FALSE(got.SessionClosed);
    EXPECT_EQ(got.ExtensionId, "acme");
    EXPECT_EQ(cash()->GetMovement(ctx_, m1).Movement.RefId, "");
    EXPECT_EQ(cash()->GetMovement(ctx_, m1).ExtensionId, "");
    cash()->Close(ctx_, t, {"u2", 20, 0, 0, ""});
    // The movement itself did not change; the flag follows the present state of its session.
    EXPECT_TRUE(cash()->GetMovement(ctx_, m2).SessionClosed);

    cash()->DeleteMovement(ctx_, m1);
    EXPECT_TRUE(Throws([&] { cash()->GetMovement(ctx_, m1); }, ErrNotFound));
    EXPECT_TRUE(Throws([&] { cash()->DeleteMovement(ctx_, m1); }, ErrNotFound));

    EXPECT_TRUE(Throws(
        [&] {
            cash()->AddMovement(ctx_, {"missing", "in", 1, "", "", "u1", 1});
        },
        ErrForeignKeyViolation));
    EXPECT_TRUE(Throws(
        [&] {
            cash()->AddMovement(ctx_, {s, "in", 1, "", "", "nobody", 1});
        },
        ErrForeignKeyViolation));
    // Session and user are both valid here, so the zero amount alone is refused, and on the next
    // line the unknown kind.
    EXPECT_TRUE(FailsUnmapped([&] { cash()->AddMovement(ctx_, {s, "in", 0, "", "", "u1", 1}); }));
    EXPECT_TRUE(FailsUnmapped([&] { cash()->AddMovement(ctx_, {s, "back", 1, "", "", "u1", 1}); }));
    // Three were added and m1 deleted, which leaves two; the four refused inserts added none.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM cash_movements"), 2);
}

}  // namespace
}  // namespace qv::store::sqlite

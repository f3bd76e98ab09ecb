/*
 * Exercises the cash drawer statements through SQLite and pins down what the tables and the SQL
 * enforce together: one open session per user, a single close, tenant separation and references
 * that must exist. Rows are written with the fixture's helpers and read back through the same
 * query object that is being tested. Times are small integers so that ties and window edges can be
 * placed exactly. The last test looks at query plans instead of rows, so it fails when a statement
 * stops using its index even if its results stay right.
 */
#include "store/sqlite/db/cash.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/sqlite/db/shop_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// The tests use u-ana, u-beto and u-otro without creating them, so they rely on the base fixture
// for those users; u-cruz is the one user added here.
class CashTables : public testing::ShopDBTest {
protected:
    // Returns the number of rows changed: 1 for a session that was open and is now closed, 0 when
    // nothing matched. The default amounts, 900 counted against 1000 expected, describe a drawer
    // that is 100 short.
    int64_t Close(const std::string& id, const std::string& by, int64_t at, int64_t counted = 900,
                  int64_t expected = 1000, const std::string& tenant = "local") const {
        // The braces fill the struct by position, closing values first and the tenant and id last,
        // so reordering its fields would silently change what is bound here.
        return q().CloseCashSession(ctx_, {at, by, counted, expected, "cierre", tenant, id});
    }
    // Works in tenant "local" with no RefID; a test that needs a reference calls
    // CreateCashMovement directly. ExtensionID, the last field of the struct, is left at its
    // default.
    void Move(const std::string& id, const std::string& session, int64_t at, const std::string& kind = "out",
              int64_t amount = 100, const std::string& user = "u-ana") const {
        q().CreateCashMovement(ctx_, {id, "local", session, kind, amount, "retiro", std::nullopt, user, at});
    }
    // Keeps the order of the rows, so comparing the result checks the sorting as well as the
    // filtering.
    static std::vector<std::string> SessionIds(const std::vector<ListCashSessionsRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.CashSession.ID);
        return out;
    }
};

TEST_F(CashTables, AUserHoldsOneOpenSessionAtATime) {
    OpenSession("a1", "u-ana", 10);
    OpenSession("b1", "u-beto", 11);  // another user may hold one too
    // The session a1 is still open, so a second one for the same user is a conflict rather than a
    // replacement.
    EXPECT_TRUE(FailsWith([&] { OpenSession("a2", "u-ana", 12); }, ErrConflict));
    EXPECT_TRUE(FailsWith([&] { OpenSession("x", "u-nadie", 12); }, ErrForeignKeyViolation));
    EXPECT_EQ(q().GetOpenCashSessionID(ctx_, {"local", "u-ana"}), "a1");
    // The user has an open session, but not in this tenant, and the lookup needs both to match.
    EXPECT_TRUE(FailsWith([&] { q().GetOpenCashSessionID(ctx_, {"other", "u-ana"}); }, ErrNotFound));

    // The closing user need not be the owner. Once a1 is closed u-ana holds nothing open, which
    // lets a2 be opened below.
    EXPECT_EQ(Close("a1", "u-beto", 20), 1);
    EXPECT_TRUE(FailsWith([&] { q().GetOpenCashSessionID(ctx_, {"local", "u-ana"}); }, ErrNotFound));
    OpenSession("a2", "u-ana", 30);
    EXPECT_EQ(q().GetOpenCashSessionID(ctx_, {"local", "u-ana"}), "a2");
}

TEST_F(CashTables, ASessionClosesOnceWithAllItsClosingValues) {
    OpenSession("a1", "u-ana", 10);
    // While the session is open the closing columns are absent, yet the closer's name reads as an
    // empty string, not as null. The 1000 opening cents come from the fixture's OpenSession, which
    // is not given an amount here.
    EXPECT_EQ(q().GetCashSession(ctx_, {"local", "a1"}),
              (GetCashSessionRow{{"a1", "local", "u-ana", 10, 1000, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, ""},
                                 "ana",
                                 ""}));
    // A negative count is refused with an error, unlike a session that is not found, which gives 0
    // rows.
    EXPECT_TRUE(FailsUnmapped([&] { Close("a1", "u-beto", 20, -1); }));
    // The four closing values go in together: leaving out just the expected amount makes the whole
    // update fail, and a1 stays open for the steps below.
    EXPECT_TRUE(FailsUnmapped([&] {
        q().CloseCashSession(ctx_, {20, "u-beto", 900, std::nullopt, "", "local", "a1"});
    }));
    EXPECT_EQ(Close("a1", "u-beto", 20, 900, 1000, "other"), 0);
    EXPECT_EQ(Close("a1", "u-beto", 20, 900, -50), 1);  // more cash out than in
    // The second close changes nothing; the read below still shows the count of 900 and the closer
    // from the first one.
    EXPECT_EQ(Close("a1", "u-ana", 30, 0, 0), 0);
    EXPECT_EQ(Close("nope", "u-ana", 30), 0);
    EXPECT_EQ(q().GetCashSession(ctx_, {"local", "a1"}),
              (GetCashSessionRow{
                  {"a1", "local", "u-ana", 10, 1000, 20, "u-beto", 900, -50, "cierre"}, "ana", "beto"}));
    EXPECT_TRUE(FailsWith([&] { q().GetCashSession(ctx_, {"other", "a1"}); }, ErrNotFound));
}

TEST_F(CashTables, SessionListsFilterTheWindowTheUserAndOpenOnes) {
    OpenSession("s1", "u-ana", 100);  // exactly at the start
    Close("s1", "u-ana", 110);
    OpenSession("s2", "u-beto", 150);
    OpenSession("s4", "u-ana", 150);  // same time: by id
    OpenSession("s3", "u-otro", 150, "other");
    AddUser("u-cruz", "cruz");
    OpenSession("s5", "u-cruz", 200);  // exactly at the end

    // The window runs from 100 up to but not including 200, so s1 at 100 is in and s5 at 200 is
    // out. s2 and s4 share time 150 and come in descending id order; s3 belongs to another tenant.
    EXPECT_EQ(SessionIds(q().ListCashSessions(ctx_, {"local", 100, 200, "", 0})),
              (std::vector<std::string>{"s4", "s2", "s1"}));
    EXPECT_EQ(SessionIds(q().ListCashSessions(ctx_, {"local", 100, 200, "", 1})),
              (std::vector<std::string>{"s4", "s2"}));
    EXPECT_EQ(SessionIds(q().ListCashSessions(ctx_, {"local", 100, 200, "u-ana", 0})),
              (std::vector<std::string>{"s4", "s1"}));
    EXPECT_EQ(SessionIds(q().ListCashSessions(ctx_, {"local", 100, 200, "u-ana", 1})),
              (std::vector<std::string>{"s4"}));
    // A window one unit wide isolates s1, the only session opened at 100.
    const ListCashSessionsRow closed = q().ListCashSessions(ctx_, {"local", 100, 101, "", 0}).at(0);
    EXPECT_EQ(closed.UserName, "ana");
    EXPECT_EQ(closed.ClosedByName, "ana");

    // Pages run by ascending id, not by newest opening, and the last id of one page is the cursor
    // of the next. With a limit of 2 the window gives s1 and s2, then s4, then nothing.
    auto page = [&](const std::string& after, int64_t limit) {
        std::vector<std::string> out;
        for (const auto& r : q().ListCashSessionsPage(ctx_, {"local", 100, 200, after, limit})) {
            out.push_back(r.CashSession.ID + "/" + r.UserName);
        }
        return out;
    };
    EXPECT_EQ(page("", 2), (std::vector<std::string>{"s1/ana", "s2/beto"}));
    EXPECT_EQ(page("s2", 2), (std::vector<std::string>{"s4/ana"}));
    EXPECT_TRUE(page("s4", 2).empty());
}

TEST_F(CashTables, MovementsAreListedPerSessionAndPagedAcrossSessions) {
    OpenSession("a1", "u-ana", 10);
    OpenSession("b1", "u-beto", 10);
    Move("m3", "a1", 30);
    Move("m1", "a1", 30, "in", 500, "u-beto");  // same time: by id
    Move("m2", "b1", 20);
    Move("m0", "a1", 40);
    q().CreateCashMovement(ctx_, {"m4", "local", "a1", "in", 250, "abono", "entry-1", "u-ana", 50});

    std::vector<std::string> listed;
    for (const auto& r : q().ListCashMovements(ctx_, {"local", "a1"})) {
        listed.push_back(r.CashMovement.ID + "/" + r.UserName);
    }
    // Order is by creation time, then by id: m1 and m3 tie at 30, followed by m0 at 40 and m4 at
    // 50. The name is that of the movement's user, so m1 shows beto although the session is ana's.
    EXPECT_EQ(listed, (std::vector<std::string>{"m1/beto", "m3/ana", "m0/ana", "m4/ana"}));
    EXPECT_EQ(q().ListCashMovements(ctx_, {"local", "a1"}).back().CashMovement,
              (CashMovement{"m4", "local", "a1", "in", 250, "abono", "entry-1", "u-ana", 50}));
    EXPECT_TRUE(q().ListCashMovements(ctx_, {"other", "a1"}).empty());

    auto page = [&](const std::string& after, const std::string& session, int64_t limit) {
        std::vector<std::string> out;
        for (const auto& m : q().ListCashMovementsPage(ctx_, {"local", after, session, limit}))
            out.push_back(m.ID);
        return out;
    };
    // With no session given, pages cross sessions by id whatever the creation time: m0 comes first
    // although it was created at 40, and m2 of session b1 takes its place among those of a1.
    EXPECT_EQ(page("", "", 3), (std::vector<std::string>{"m0", "m1", "m2"}));
    EXPECT_EQ(page("m2", "", 3), (std::vector<std::string>{"m3", "m4"}));
    EXPECT_EQ(page("m0", "a1", 10), (std::vector<std::string>{"m1", "m3", "m4"}));
    EXPECT_TRUE(page("m4", "", 3).empty());

    // Neither the wrong tenant nor a repeated delete is an error; both simply report 0 rows.
    EXPECT_EQ(q().DeleteCashMovement(ctx_, {"other", "m0"}), 0);
    EXPECT_EQ(q().DeleteCashMovement(ctx_, {"local", "m0"}), 1);
    EXPECT_EQ(q().DeleteCashMovement(ctx_, {"local", "m0"}), 0);

    EXPECT_TRUE(FailsUnmapped([&] { Move("bad-kind", "a1", 60, "sideways"); }));
    EXPECT_TRUE(FailsUnmapped([&] { Move("zero", "a1", 60, "in", 0); }));
    EXPECT_TRUE(FailsWith([&] { Move("orphan", "nope", 60); }, ErrForeignKeyViolation));
    EXPECT_TRUE(FailsWith([&] { Move("stranger", "a1", 60, "in", 10, "u-nadie"); }, ErrForeignKeyViolation));
}

TEST_F(CashTables, TheSalesOfASessionIncludeVoidedOnes) {
    OpenSession("a1", "u-ana", 10);
    CreateSaleParams first = NewSale("s1", 1, 30);
    first.CashSessionID = "a1";
    AddSale(first, 2);
    CreateSaleParams voided = NewSale("s0", 2, 20);
    voided.CashSessionID = "a1";
    AddSale(voided);
    q().VoidSale(ctx_, {40, "u-ana", "local", "s0"});
    AddSale(NewSale("loose", 3, 25));  // recorded outside any session

    std::vector<std::string> lines;
    // The read yields one row per sale line, so a sale with two lines appears twice.
    for (const auto& r : SaleRows(&Queries::ListSalesBySession, {"local", "a1"})) {
        lines.push_back(r.Sale.ID + ":" + std::to_string(r.SaleItem.Line));
    }
    // The voided s0 is still listed, and the sale recorded outside a session is not.
    EXPECT_EQ(lines, (std::vector<std::string>{"s0:1", "s1:1", "s1:2"}));
    // An absent session does not stand for the sales without one: in SQL a comparison with null is
    // never true, so "loose" is not returned.
    EXPECT_TRUE(SaleRows(&Queries::ListSalesBySession, {"local", std::nullopt}).empty());
    EXPECT_TRUE(SaleRows(&Queries::ListSalesBySession, {"other", "a1"}).empty());
}

TEST_F(CashTables, ReadsUseTheirIndexes) {
    EXPECT_THAT(PlanOf([&](const Queries& q) {
                    q.GetOpenCashSessionID(ctx_, {"local", "u-ana"});
                }),
                HasSubstr("cash_sessions_open (tenant_id=? AND user_id=?)"));
    EXPECT_THAT(PlanOf([&](const Queries& q) {
                    // SQLite's plan text writes > and < for inclusive bounds too, so this says
                    // nothing about whether the edges belong to the window.
                    q.ListCashSessions(ctx_, {"local", 0, 10, "", 0});
                }),
                HasSubstr("cash_sessions_tenant_opened (tenant_id=? AND opened_at>? AND opened_at<?)"));
    EXPECT_THAT(PlanOf([&](const Queries& q) {
                    q.ListCashMovements(ctx_, {"local", "a1"});
                }),
                HasSubstr("cash_movements_session (session_id=?)"));
    EXPECT_THAT(PlanOf([&](const Queries& q) {
                    q.ListSalesBySession(ctx_, {"local", "a1"}, [](GetSaleRow&&) {});
                }),
                HasSubstr("sales_cash_session (cash_session_id=?)"));
    const std::string cashSales = PlanOf([&](const Queries& q) {
        q.SumSessionCashSales(ctx_, {"local", "a1"});
    });
    EXPECT_THAT(cashSales, HasSubstr("sales_cash_session (cash_session_id=?)"));
    EXPECT_THAT(cashSales, HasSubstr("sale_payments_sale (sale_id=?)"));
    // No table may be read from end to end; the plan is printed when this fails.
    EXPECT_THAT(cashSales, Not(HasSubstr("SCAN"))) << cashSales;
}

}  // namespace
}  // namespace qv::store::sqlite::db

#pragma once

// Fixture of the cash and customer account repository tests: the users u1
// ("ana") and u2 ("beto"), the sale s1 (folio 7), a clock the test moves,
// and the invariants of the money tables, checked after each test.

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/errors.hpp"
#include "store/sqlite/repo_test_util.hpp"

namespace qv::store::sqlite::testing {

class MoneyRepoTest : public RepoTest {
protected:
    void SetUp() override {
        RepoTest::SetUp();
        AddUser("u1", "ana");
        AddUser("u2", "beto");
        Exec(
            "INSERT INTO sales (id, tenant_id, user_id, created_at, total_cents, folio) "
            "VALUES ('s1', 'local', 'u1', 1, 5000, 7)");
    }
    void TearDown() override {
        ExpectMoneyInvariants();
        RepoTest::TearDown();
    }

    // What must hold whatever a scenario did: every customer's balance is the
    // sum of its ledger; a user has at most one open session; a session is
    // either open or closed with all its closing values; the rows the
    // repositories made have version-7 ids in the order they were inserted.
    void ExpectMoneyInvariants() const {
        EXPECT_EQ(Rows(R"(SELECT c.id, c.balance_cents, COALESCE(SUM(l.amount_cents), 0)
            FROM customers c LEFT JOIN customer_ledger l ON l.customer_id = c.id
            GROUP BY c.id HAVING c.balance_cents <> COALESCE(SUM(l.amount_cents), 0))"),
                  Lines{})
            << "customers whose balance is not the sum of their ledger";
        EXPECT_EQ(Rows(R"(SELECT tenant_id, user_id FROM cash_sessions WHERE closed_at IS NULL
            GROUP BY tenant_id, user_id HAVING COUNT(*) > 1)"),
                  Lines{})
            << "users with several open sessions";
        EXPECT_EQ(Int(R"(SELECT COUNT(*) FROM cash_sessions WHERE closed_at IS NOT NULL
            AND (closed_by IS NULL OR counted_cents IS NULL OR expected_cents IS NULL))"),
                  0);
        ExpectIdsInCreationOrder({"cash_sessions", "cash_movements", "customers", "customer_ledger"});
    }

    mutable base::FakeClock clock_{1'700'000'000'000};
};

}  // namespace qv::store::sqlite::testing

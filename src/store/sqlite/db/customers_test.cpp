/*
 * Checks the customer and ledger statements on a shop database: balance arithmetic, accepted entry
 * kinds, search, edits, windows, pages and index use. SetUp gives every test the same sale and
 * cash session, and the tests add the customers they need. Post moves the balance and the ledger
 * together, while a direct CreateLedgerEntry leaves the balance as it was. Several expectations
 * repeat a call under the tenant "other" to show that rows don't cross tenants.
 */
#include "store/sqlite/db/customers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/sqlite/db/shop_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using ::testing::HasSubstr;

// Sale "s1" (folio 7) and u-ana's open cash session "cs".
class CustomersTables : public testing::ShopDBTest {
protected:
    // The base fixture goes first, as the sale and the session are added through it. Entries need
    // that sale, because an unknown sale id breaks a foreign key.
    void SetUp() override {
        ShopDBTest::SetUp();
        AddSale(NewSale("s1", 7, 1));
        OpenSession("cs", "u-ana", 1);
    }

    // The method comes before the session here, but the struct holds them the other way round, so
    // the initializer swaps them. Tenant, note and user are fixed; a test that needs others
    // changes the returned struct.
    static CreateLedgerEntryParams NewEntry(const std::string& id, const std::string& customerID,
                                            const std::string& kind, int64_t amount, int64_t at,
                                            NullString saleID = std::nullopt,
                                            NullString method = std::nullopt,
                                            NullString sessionID = std::nullopt) {
        return {
            id, "local", customerID, kind, amount, std::move(saleID), std::move(sessionID), std::move(method),
            "", "u-ana", at};
    }
    // Adds an entry the way the account is kept: the balance first, then the
    // entry; the balance after it.
    int64_t Post(const CreateLedgerEntryParams& entry) const {
        // Throws for an unknown customer, so no entry is inserted in that case.
        int64_t balance = q().AddCustomerBalance(ctx_, {entry.AmountCents, entry.TenantID, entry.CustomerID});
        q().CreateLedgerEntry(ctx_, entry);
        return balance;
    }
    // Keeps the order of the rows, so comparing ids checks the sorting as well as the selection.
    static std::vector<std::string> Ids(const std::vector<ListCustomersRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.Customer.ID);
        return out;
    }
};

// Follows c1 through 1000, 600, -300 and back to 0, comparing the cached balance with the sum of
// the entries on the way.
TEST_F(CustomersTables, TheBalanceMovesWithEveryEntry) {
    AddCustomer("c1", "Carla");
    AddCustomer("c2", "Cruz");
    // A new customer has no limit, a balance of 0 and, without payments, a last payment time of 0.
    EXPECT_EQ(q().GetCustomer(ctx_, {"local", "c1"}),
              (GetCustomerRow{{"c1", "local", "Carla", "", "", std::nullopt, 0, 1, std::nullopt}, 0}));
    EXPECT_EQ(q().SumLedger(ctx_, {"local", "c1"}), 0);

    EXPECT_EQ(Post(NewEntry("e1", "c1", "charge", 1000, 100, "s1")), 1000);
    EXPECT_EQ(Post(NewEntry("e2", "c1", "payment", -400, 200, std::nullopt, "cash", "cs")), 600);
    EXPECT_EQ(q().SumLedger(ctx_, {"local", "c1"}), 600);
    // This is the time of e2, the only entry of kind "payment"; the charge at 100 doesn't count.
    EXPECT_EQ(q().GetCustomer(ctx_, {"local", "c1"}).LastPaymentAt, 200);
    // 600 - 900 = -300: a refund may push the balance into the customer's favour.
    EXPECT_EQ(Post(NewEntry("e3", "c1", "refund", -900, 300, "s1")), -300);
    EXPECT_EQ(Post(NewEntry("e4", "c2", "charge", 500, 150, "s1")), 500);
    EXPECT_EQ(q().GetCustomer(ctx_, {"local", "c1"}).Customer.BalanceCents, -300);

    // Money in favour reduces nothing, but its owner's entries stay listed.
    EXPECT_EQ(q().SumPositiveBalances(ctx_, "local"), 500);
    // Customer comes before time in the order, so c2's entry at 150 follows c1's at 300.
    EXPECT_EQ(q().ListLedgerOfDebtors(ctx_, "local"),
              (std::vector<ListLedgerOfDebtorsRow>{{"c1", "charge", 1000, "s1", 100},
                                                   {"c1", "payment", -400, std::nullopt, 200},
                                                   {"c1", "refund", -900, "s1", 300},
                                                   {"c2", "charge", 500, "s1", 150}}));
    // -300 + 300 = 0, which takes all of c1's entries out of the debtors' list, not only the
    // latest.
    EXPECT_EQ(Post(NewEntry("e5", "c1", "adjust", 300, 400)), 0);
    EXPECT_EQ(q().ListLedgerOfDebtors(ctx_, "local"),
              (std::vector<ListLedgerOfDebtorsRow>{{"c2", "charge", 500, "s1", 150}}));
    EXPECT_EQ(q().SumPositiveBalances(ctx_, "other"), 0);
    EXPECT_TRUE(q().ListLedgerOfDebtors(ctx_, "other").empty());

    EXPECT_TRUE(FailsWith([&] { q().AddCustomerBalance(ctx_, {10, "local", "nope"}); }, ErrNotFound));
    // The customer exists, but under another tenant, and the error is the same as for an unknown
    // id.
    EXPECT_TRUE(FailsWith([&] { q().AddCustomerBalance(ctx_, {10, "other", "c1"}); }, ErrNotFound));
}

// Charge and spend must be positive and void and refund negative, each with a sale. A payment is
// negative, has a method and no sale, and names a session here only with cash. An adjustment takes
// either sign but not 0, and neither sale nor method. Unknown kinds are refused.
TEST_F(CustomersTables, EveryEntryKindKeepsItsRules) {
    AddCustomer("c1", "Carla");
    struct Case {
        const char* kind;
        int64_t amount;
        NullString sale, method, session;
        bool accepted;
    };
    const NullString none;
    // Gives each case its own entry id, so a refusal can't come from a duplicate.
    int n = 0;
    for (const Case& c : std::initializer_list<Case>{
             {"charge", 100, "s1", none, none, true},         {"charge", 100, none, none, none, false},
             {"charge", -100, "s1", none, none, false},       {"void", -100, "s1", none, none, true},
             {"void", 100, "s1", none, none, false},          {"refund", -100, "s1", none, none, true},
             {"refund", -100, none, none, none, false},       {"spend", 100, "s1", none, none, true},
             {"spend", -100, "s1", none, none, false},        {"payment", -100, none, "cash", "cs", true},
             {"payment", -100, none, "transfer", none, true}, {"payment", 100, none, "cash", none, false},
             {"payment", -100, none, none, none, false},      {"payment", -100, "s1", "card", none, false},
             {"payment", -100, none, "card", "cs", false},    {"payment", -100, none, "wallet", none, false},
             {"adjust", -250, none, none, none, true},        {"adjust", 250, none, none, none, true},
             {"adjust", -250, "s1", none, none, false},       {"adjust", 250, none, "cash", none, false},
             {"adjust", 0, none, none, none, false},          {"bonus", 100, none, none, none, false},
         }) {
        ++n;
        CreateLedgerEntryParams entry =
            NewEntry("e" + std::to_string(n), "c1", c.kind, c.amount, n, c.sale, c.method, c.session);
        const std::string label = std::string(c.kind) + " " + std::to_string(c.amount);
        if (c.accepted) {
            EXPECT_NO_THROW(q().CreateLedgerEntry(ctx_, entry)) << label;
        } else {
            // These refusals are expected as unmapped errors, unlike the foreign key failures
            // below, which have a named one.
            EXPECT_TRUE(FailsUnmapped([&] { q().CreateLedgerEntry(ctx_, entry); })) << label;
        }
    }
    // The entry is otherwise valid, a positive charge with a sale id, so the missing sale is the
    // only cause of failure.
    EXPECT_TRUE(FailsWith([&] { q().CreateLedgerEntry(ctx_, NewEntry("x1", "c1", "charge", 1, 1, "nope")); },
                          ErrForeignKeyViolation));
    // Likewise a valid adjustment, where only the customer is missing.
    EXPECT_TRUE(FailsWith([&] { q().CreateLedgerEntry(ctx_, NewEntry("x2", "nope", "adjust", 1, 1)); },
                          ErrForeignKeyViolation));
}

// The two local customers named "ana" test the tie-break by id, and the third belongs to another
// tenant and must not appear in any list.
TEST_F(CustomersTables, SearchMatchesNameOrPhoneAndOrdersWithoutRegardToCase) {
    AddCustomer("c2", "ana", "555-01");
    AddCustomer("c1", "Beto", "9955");
    AddCustomer("c3", "ana");
    AddCustomer("c4", "Zoe", "55");
    AddCustomer("c5", "Ángel");
    AddCustomer("co", "ana", "55", "other");
    EXPECT_EQ(q().SetCustomerArchived(ctx_, {10, "local", "c4"}), 1);

    auto list = [&](const std::string& query, int64_t includeArchived) {
        return Ids(q().ListCustomers(ctx_, {"local", query, includeArchived}));
    };
    // Without regard to case "ana" sorts before "Beto". NOCASE folds ASCII letters only, so
    // "Ángel" comes after every ASCII name, even "Zoe" in the next list.
    EXPECT_EQ(list("", 0), (std::vector<std::string>{"c2", "c3", "c1", "c5"}));
    EXPECT_EQ(list("", 1), (std::vector<std::string>{"c2", "c3", "c1", "c4", "c5"}));
    EXPECT_EQ(list("", 2), (std::vector<std::string>{"c2", "c3", "c1", "c5"}));  // only 1 includes them
    // Matches inside the phone too: "555-01" and "9955" both contain 55. The archived c4 has the
    // phone "55" and shows up only when archived customers are included.
    EXPECT_EQ(list("55", 0), (std::vector<std::string>{"c2", "c1"}));
    EXPECT_EQ(list("55", 1), (std::vector<std::string>{"c2", "c1", "c4"}));
    EXPECT_EQ(list("ANA", 0), (std::vector<std::string>{"c2", "c3"}));
    EXPECT_EQ(list("áNGEL", 0), std::vector<std::string>{});  // ASCII letters only
    // The same accented capital matches itself, as no case folding is needed.
    EXPECT_EQ(list("Á", 0), (std::vector<std::string>{"c5"}));
    // The 10 is the archiving time set above, and the final 0 means no payment.
    EXPECT_EQ(q().ListCustomers(ctx_, {"local", "Zoe", 1}).at(0),
              (ListCustomersRow{{"c4", "local", "Zoe", "55", "", std::nullopt, 0, 1, 10}, 0}));
}

// Posts a charge of 700 first, so that the later comparison can show that edits and archiving
// leave the balance and creation time alone.
TEST_F(CustomersTables, EditsAndArchivingChangeOnlyTheirFields) {
    AddCustomer("c1", "Carla");
    Post(NewEntry("e1", "c1", "charge", 700, 5, "s1"));
    EXPECT_EQ(q().UpdateCustomer(ctx_, {"Carla R.", "55", "nota", 2000, "local", "c1"}), 1);
    // A mismatch gives a count of 0 here instead of the ErrNotFound that AddCustomerBalance
    // raises.
    EXPECT_EQ(q().UpdateCustomer(ctx_, {"X", "", "", std::nullopt, "other", "c1"}), 0);
    EXPECT_EQ(q().UpdateCustomer(ctx_, {"X", "", "", std::nullopt, "local", "nope"}), 0);
    EXPECT_EQ(q().SetCustomerArchived(ctx_, {50, "local", "c1"}), 1);
    // Name, phone, note and limit come from the update and 50 from the archiving, while 700 and
    // the creation time 1 are untouched.
    EXPECT_EQ(q().GetCustomer(ctx_, {"local", "c1"}).Customer,
              (Customer{"c1", "local", "Carla R.", "55", "nota", 2000, 700, 1, 50}));
    EXPECT_EQ(q().SetCustomerArchived(ctx_, {std::nullopt, "local", "c1"}), 1);
    EXPECT_EQ(q().GetCustomer(ctx_, {"local", "c1"}).Customer.ArchivedAt, std::nullopt);
    EXPECT_EQ(q().SetCustomerArchived(ctx_, {50, "other", "c1"}), 0);
    EXPECT_EQ(q().SetCustomerArchived(ctx_, {50, "local", "nope"}), 0);
    EXPECT_TRUE(FailsWith([&] { q().GetCustomer(ctx_, {"other", "c1"}); }, ErrNotFound));

    EXPECT_TRUE(FailsUnmapped([&] { q().UpdateCustomer(ctx_, {"", "", "", std::nullopt, "local", "c1"}); }));
    // The name is valid, so the negative limit alone causes the refusal.
    EXPECT_TRUE(FailsUnmapped([&] { q().UpdateCustomer(ctx_, {"Carla", "", "", -1, "local", "c1"}); }));
    EXPECT_TRUE(FailsUnmapped([&] { AddCustomer("c2", ""); }));
}

// The ids deliberately run against time, with e3 the earliest entry, so that ordering by time and
// ordering by id give different results.
TEST_F(CustomersTables, LedgerReadsKeepTheirWindowsAndPages) {
    AddCustomer("c1", "Carla");
    AddCustomer("c2", "Cruz");
    Post(NewEntry("e3", "c1", "charge", 1000, 100, "s1"));  // exactly at the window's start
    Post(NewEntry("e2", "c1", "adjust", 50, 200));
    Post(NewEntry("e1", "c1", "adjust", -20, 200));  // same time: by id
    Post(NewEntry("e4", "c2", "adjust", 10, 250));
    // Recorded by another user and without a sale, to check the joined name and the absent folio
    // further down.
    CreateLedgerEntryParams byBeto = NewEntry("e5", "c1", "payment", -30, 300, std::nullopt, "card");
    byBeto.UserID = "u-beto";
    byBeto.Note = "abono";
    Post(byBeto);  // exactly at the window's end

    std::vector<std::string> window;
    for (const auto& r : q().ListLedger(ctx_, {"local", "c1", 100, 300}))
        window.push_back(r.CustomerLedger.ID);
    // e3 at the start is included and e5 at the end is not. e1 precedes e2 at time 200 although it
    // was added later, and e4 belongs to c2.
    EXPECT_EQ(window, (std::vector<std::string>{"e3", "e1", "e2"}));
    // One unit wide, the window holds only the entry at 100. The user name and folio 7 come from
    // the joined tables.
    EXPECT_EQ(q().ListLedger(ctx_, {"local", "c1", 100, 101}),
              (std::vector<ListLedgerRow>{
                  {{"e3", "local", "c1", "charge", 1000, "s1", std::nullopt, std::nullopt, "", "u-ana", 100},
                   "ana",
                   7}}));
    EXPECT_EQ(q().GetLedgerEntry(ctx_, {"local", "e5"}),
              (GetLedgerEntryRow{{"e5", "local", "c1", "payment", -30, std::nullopt, std::nullopt, "card",
                                  "abono", "u-beto", 300},
                                 "beto",
                                 std::nullopt}));
    EXPECT_TRUE(FailsWith([&] { q().GetLedgerEntry(ctx_, {"other", "e5"}); }, ErrNotFound));

    // 1000 + 50 - 20 - 30 = 1000; the 10 posted to c2 is left out.
    EXPECT_EQ(q().SumLedger(ctx_, {"local", "c1"}), 1000);
    EXPECT_EQ(q().SumLedgerBefore(ctx_, {"local", "c1", 200}), 1000);  // entries at 200 excluded
    // One unit later both entries at 200 count: 1000 + 50 - 20 = 1030.
    EXPECT_EQ(q().SumLedgerBefore(ctx_, {"local", "c1", 201}), 1030);
    // The first entry is exactly at 100, and the bound excludes it.
    EXPECT_EQ(q().SumLedgerBefore(ctx_, {"local", "c1", 100}), 0);
    EXPECT_EQ(q().SumLedger(ctx_, {"other", "c1"}), 0);

    // Joins id and user name into one label, so each expectation checks the order, the cursor and
    // the users join together.
    auto page = [&](const std::string& after, const std::string& customer, int64_t limit) {
        std::vector<std::string> out;
        for (const auto& r : q().ListLedgerPage(ctx_, {"local", after, customer, limit})) {
            out.push_back(r.CustomerLedger.ID + "/" + r.UserName);
        }
        return out;
    };
    EXPECT_EQ(page("", "", 3), (std::vector<std::string>{"e1/ana", "e2/ana", "e3/ana"}));
    // The cursor is the last id of the page before. Two rows for a limit of 3 mean the end is
    // reached.
    EXPECT_EQ(page("e3", "", 3), (std::vector<std::string>{"e4/ana", "e5/beto"}));
    // The customer filter skips e4, which belongs to c2, and the cursor itself is not returned.
    EXPECT_EQ(page("e1", "c1", 10), (std::vector<std::string>{"e2/ana", "e3/ana", "e5/beto"}));
    EXPECT_TRUE(page("e5", "", 3).empty());
}

// GetCustomer belongs here because its last payment subquery also reads customer_ledger by
// customer.
TEST_F(CustomersTables, LedgerReadsUseTheCustomersIndex) {
    for (const auto& plan : {
             PlanOf([&](const Queries& q) {
                 q.ListLedger(ctx_, {"local", "c1", 0, 10});
             }),
             PlanOf([&](const Queries& q) {
                 q.SumLedger(ctx_, {"local", "c1"});
             }),
             PlanOf([&](const Queries& q) {
                 q.SumLedgerBefore(ctx_, {"local", "c1", 10});
             }),
             PlanOf([&](const Queries& q) {
                 q.GetCustomer(ctx_, {"local", "c1"});
             }),
         }) {
        // The parenthesis is left open on purpose: a plan may add further conditions after
        // customer_id, such as a range on the time.
        EXPECT_THAT(plan, HasSubstr("customer_ledger_customer (customer_id=?"));
    }
}

}  // namespace
}  // namespace qv::store::sqlite::db

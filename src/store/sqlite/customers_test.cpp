/*
 * Exercises the customers repository against a SQLite store, from a customer's own fields to the
 * ledger behind the balance. Entries go in through AddEntry, and the balance it returns is
 * compared with the cached column, the ledger's sum and figures worked out by hand. The fixture
 * opens a cash session first, because cash payments refer to it. Calls go through a repository
 * built on the store or through the one a transaction's store gives out, since a failed entry has
 * to undo itself in both. Entry times are small made-up numbers, so windows and orderings can be
 * checked exactly.
 */
#include "store/sqlite/customers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <mutex>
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

// Beside the users and the sale s1 (folio 7): ana's open cash session.
class CustomerRepoTest : public testing::MoneyRepoTest {
protected:
    // The base fixture goes first: the session is opened on its store and for its user u1.
    void SetUp() override {
        MoneyRepoTest::SetUp();
        session_ = store_->Cash()->Open(ctx_, "u1", 1, 0);
    }

    // Building a repository per call costs little, as it holds a pointer and a reference. It gets
    // the fixture's clock in place of the real one, so that CreatedAt can be compared with
    // clock_.Now().
    customerRepo customers() { return customerRepo(*store_, clock_); }

    // Phone and note stay empty. Without a limit the customer has no available figure at all,
    // which is not the same as having 0 left.
    std::string Customer(const std::string& name, std::optional<int64_t> limit = std::nullopt) {
        return customers().Create(ctx_, {name, "", "", limit});
    }

    // The parameters run sale, method, session, but the record is filled as sale, session, method,
    // so the last two swap places here. The defaults give an entry without references, which suits
    // an adjust; the table refuses a charge without a sale and a payment without a method.
    static LedgerRecord Entry(const std::string& customer, const std::string& kind, int64_t amount,
                              int64_t at = 1, const std::string& sale = "", const std::string& method = "",
                              const std::string& session = "") {
        return {customer, kind, amount, sale, session, method, "", "u1", at};
    }

    // Reads the cached column by plain SQL, so the check does not depend on the repository's own
    // reads.
    int64_t Balance(const std::string& id) const {
        return Int("SELECT balance_cents FROM customers WHERE id = ?", {id});
    }

    // Keeps the order of the entries, so that a comparison checks the sorting as well as the
    // content.
    static Lines Ids(const std::vector<domain::LedgerEntry>& entries) {
        Lines out;
        for (const domain::LedgerEntry& e : entries) out.push_back(e.Id);
        return out;
    }
    static Lines Ids(const std::vector<LedgerPageRow>& rows) {
        Lines out;
        for (const LedgerPageRow& r : rows) out.push_back(r.Id);
        return out;
    }

    // Id of the open session. Cash payments carry it; a card payment that names a session is
    // refused.
    std::string session_;
};

// The steps build on one another: the balance goes from 0 to 7'000 with the charge and to 5'000
// after two payments of 1'000, and later checks count on that.
TEST_F(CustomerRepoTest, CustomersKeepTheirFieldsAndTheCreditTheyHaveLeft) {
    const std::string id = customers().Create(ctx_, {"Ana López", "555-01", "paga los viernes", 5'000});
    domain::Customer c = customers().Get(ctx_, id);
    EXPECT_EQ(c.Id, id);
    EXPECT_EQ(c.Name, "Ana López");
    EXPECT_EQ(c.Phone, "555-01");
    EXPECT_EQ(c.Note, "paga los viernes");
    EXPECT_EQ(c.CreditLimitCents, 5'000);
    EXPECT_EQ(c.BalanceCents, 0);
    EXPECT_EQ(c.AvailableCents, 5'000);
    EXPECT_EQ(c.CreatedAt, clock_.Now());
    EXPECT_EQ(c.ArchivedAt, std::nullopt);
    EXPECT_EQ(c.LastPaymentAt, std::nullopt);
    EXPECT_TRUE(c.Fields.empty());
    EXPECT_TRUE(Throws([&] { customers().Get(ctx_, "missing"); }, ErrNotFound));

    // Owing more than the limit leaves no credit, never less than none.
    customers().AddEntry(ctx_, Entry(id, "charge", 7'000, 10, "s1"));
    // The limit of 5'000 less the 7'000 owed would give -2'000; the figure stops at 0.
    EXPECT_EQ(customers().Get(ctx_, id).AvailableCents, 0);

    // An edit keeps the balance.
    customers().Update(ctx_, id, {"Ana", "", "", 10'000});
    c = customers().Get(ctx_, id);
    EXPECT_EQ(c.Name, "Ana");
    EXPECT_EQ(c.Phone, "");
    EXPECT_EQ(c.BalanceCents, 7'000);
    // The new limit is set against the kept balance: 10'000 - 7'000 = 3'000.
    EXPECT_EQ(c.AvailableCents, 3'000);
    customers().Update(ctx_, id, {"Ana", "", "", std::nullopt});
    c = customers().Get(ctx_, id);
    EXPECT_EQ(c.CreditLimitCents, std::nullopt);
    EXPECT_EQ(c.AvailableCents, std::nullopt);
    EXPECT_TRUE(Throws(
        [&] {
            customers().Update(ctx_, "missing", {"X", "", "", std::nullopt});
        },
        ErrNotFound));

    // The latest payment, but one stamped at the epoch counts as none.
    const std::string epoch = Customer("Beto");
    customers().AddEntry(ctx_, Entry(epoch, "payment", -100, 0, "", "card"));
    EXPECT_EQ(customers().Get(ctx_, epoch).LastPaymentAt, std::nullopt);
    // The payment stamped 40 goes in before the one stamped 30, so the expected 40 shows that the
    // greatest time wins, not the last insertion.
    customers().AddEntry(ctx_, Entry(id, "payment", -1'000, 40, "", "cash", session_));
    customers().AddEntry(ctx_, Entry(id, "payment", -1'000, 30, "", "transfer"));
    EXPECT_EQ(customers().Get(ctx_, id).LastPaymentAt, 40);

    // Archived customers are listed only on request.
    customers().SetArchived(ctx_, id, 50);
    EXPECT_EQ(customers().Get(ctx_, id).ArchivedAt, 50);
    auto names = [&](const CustomerFilter& filter) {
        Lines out;
        for (const domain::Customer& x : customers().List(ctx_, filter)) out.push_back(x.Name);
        return out;
    };
    EXPECT_EQ(names({"", false}), Lines{"Beto"});
    // Neither name contains a percent sign, yet both are found: the filter's text acts as a
    // pattern.
    EXPECT_EQ(names({"%", true}), (Lines{"Ana", "Beto"}));
    // "Ana" has no lower-case "an" in it, so this match shows that case is ignored.
    EXPECT_EQ(names({"an", true}), Lines{"Ana"});
    // An absent time takes the customer out of the archive again.
    customers().SetArchived(ctx_, id, std::nullopt);
    EXPECT_EQ(names({"", false}), (Lines{"Ana", "Beto"}));
    EXPECT_EQ(customers().List(ctx_, {"", false}).at(0).BalanceCents, 5'000);
    EXPECT_TRUE(Throws([&] { customers().SetArchived(ctx_, "missing", 1); }, ErrNotFound));

    // The table refuses an empty name and a negative limit.
    EXPECT_TRUE(FailsUnmapped([&] { customers().Create(ctx_, {"", "", "", std::nullopt}); }));
    EXPECT_TRUE(FailsUnmapped([&] { customers().Create(ctx_, {"Caro", "", "", -1}); }));
}

// Runs the kinds of entry in sequence on one customer, then reads them back. The order of the
// steps matters, because each expected balance includes the amounts before it.
TEST_F(CustomerRepoTest, EachEntryReturnsTheBalanceRightAfterIt) {
    const std::string id = Customer("Ana");
    struct Step {
        LedgerRecord entry;
        int64_t balance;
    };
    const Step steps[] = {
        {Entry(id, "charge", 3'000, 10, "s1"), 3'000},
        {Entry(id, "payment", -1'000, 20, "", "cash", session_), 2'000},
        {Entry(id, "adjust", -500, 30), 1'500},
        {Entry(id, "refund", -2'000, 40, "s1"), -500},  // now in the customer's favour
        {Entry(id, "spend", 300, 50, "s1"), -200},
    };
    Lines ids;
    for (const Step& step : steps) {
        LedgerEntryResult r = customers().AddEntry(ctx_, step.entry);
        EXPECT_EQ(r.BalanceAfterCents, step.balance) << step.entry.Kind;
        ids.push_back(r.Id);
    }
    // The cached column, the ledger's sum and the last returned balance have to agree.
    EXPECT_EQ(Balance(id), -200);
    EXPECT_EQ(customers().LedgerSum(ctx_, id), -200);
    // Empty references are stored as NULL.
    EXPECT_EQ(
        Rows("SELECT kind, sale_id, cash_session_id, payment_method FROM customer_ledger ORDER BY id"),
        (Lines{"charge|s1||", "payment||" + session_ + "|cash", "adjust|||", "refund|s1||", "spend|s1||"}));

    domain::LedgerEntry charge = customers().GetEntry(ctx_, ids[0]);
    EXPECT_EQ(charge.Id, ids[0]);
    EXPECT_EQ(charge.CustomerId, id);
    EXPECT_EQ(charge.Kind, "charge");
    EXPECT_EQ(charge.AmountCents, 3'000);
    EXPECT_EQ(charge.SaleId, "s1");
    // The folio is not part of the entry that was added; it comes from the sale s1 that the entry
    // refers to.
    EXPECT_EQ(charge.SaleFolio, 7);
    EXPECT_EQ(charge.CashSessionId, "");
    EXPECT_EQ(charge.PaymentMethod, "");
    EXPECT_EQ(charge.UserId, "u1");
    EXPECT_EQ(charge.User, "ana");
    EXPECT_EQ(charge.CreatedAt, 10);
    // GetEntry does not work out a running balance: the field stays 0 although the balance after
    // this charge was 3'000. Date stays empty likewise.
    EXPECT_EQ(charge.BalanceAfterCents, 0);
    EXPECT_EQ(charge.Date, "");
    domain::LedgerEntry payment = customers().GetEntry(ctx_, ids[1]);
    EXPECT_EQ(payment.SaleId, "");
    EXPECT_EQ(payment.SaleFolio, std::nullopt);
    EXPECT_EQ(payment.CashSessionId, session_);
    EXPECT_EQ(payment.PaymentMethod, "cash");
    EXPECT_TRUE(Throws([&] { customers().GetEntry(ctx_, "missing"); }, ErrNotFound));

    // Inside a caller's transaction each entry sees the one before.
    store_->WithTx(ctx_, [&](store::Store& tx) {
        // Starts from the -200 left above: -200 + 150 = -50, and the next entry must see that
        // uncommitted -50 to return 100.
        EXPECT_EQ(tx.Customers()->AddEntry(ctx_, Entry(id, "adjust", 150, 60)).BalanceAfterCents, -50);
        EXPECT_EQ(tx.Customers()->AddEntry(ctx_, Entry(id, "adjust", 150, 60)).BalanceAfterCents, 100);
    });
    EXPECT_EQ(Balance(id), 100);
}

// Tries each bad entry on its own and inside a caller's transaction, then forces a failure between
// the two writes of AddEntry.
TEST_F(CustomerRepoTest, AFailedEntryLeavesTheBalanceAndTheLedgerAsTheyWere) {
    const std::string id = Customer("Ana");
    // A balance other than 0 to start from, so that a reset would show up as well as a stray
    // amount.
    customers().AddEntry(ctx_, Entry(id, "adjust", 1'000));

    struct Case {
        const char* name;
        LedgerRecord entry;
        // Picks the expected failure: a pointer names the store error to look for, null means an
        // error that maps to none of them.
        const base::Sentinel* sentinel;  // null: the table's own check refuses it
    };
    LedgerRecord strangerUser = Entry(id, "adjust", 100);
    strangerUser.UserId = "nobody";
    const Case cases[] = {
        {"missing customer", Entry("missing", "adjust", 100), &ErrNotFound},
        {"payment of 0", Entry(id, "payment", 0, 1, "", "card"), nullptr},
        {"positive payment", Entry(id, "payment", 100, 1, "", "card"), nullptr},
        {"payment without method", Entry(id, "payment", -100), nullptr},
        {"card payment into a drawer", Entry(id, "payment", -100, 1, "", "card", session_), nullptr},
        {"charge without sale", Entry(id, "charge", 100), nullptr},
        {"negative spend", Entry(id, "spend", -100, 1, "s1"), nullptr},
        {"unknown kind", Entry(id, "gift", 100), nullptr},
        {"missing sale", Entry(id, "charge", 100, 1, "nope"), &ErrForeignKeyViolation},
        {"missing session", Entry(id, "payment", -100, 1, "", "cash", "nope"), &ErrForeignKeyViolation},
        {"missing user", strangerUser, &ErrForeignKeyViolation},
    };
    for (const Case& tc : cases) {
        auto add = [&](CustomerRepo& repo) { repo.AddEntry(ctx_, tc.entry); };
        // Takes the repository as a parameter so that the same check serves both the store's own
        // and the transaction's.
        auto refused = [&](CustomerRepo& repo) {
            return tc.sentinel ? Throws([&] { add(repo); }, *tc.sentinel) : FailsUnmapped([&] { add(repo); });
        };
        EXPECT_TRUE(refused(*store_->Customers())) << tc.name;
        // Inside a caller's transaction only the entry is undone; the caller commits the rest.
        store_->WithTx(ctx_, [&](store::Store& tx) {
            EXPECT_TRUE(refused(*tx.Customers())) << tc.name << " in a transaction";
            // This entry of 1 shows that the transaction is still usable after the refusal and
            // that its commit goes through.
            tx.Customers()->AddEntry(ctx_, Entry(id, "adjust", 1));
        });
        EXPECT_EQ(Balance(id), customers().LedgerSum(ctx_, id)) << tc.name;
    }
    // The 11 cases leave one entry of 1 apiece, so the balance ends at 1'000 + 11 = 1'011 and the
    // ledger holds 1 + 11 = 12 rows. A refused entry that left a trace would change one of the
    // two.
    const auto n = static_cast<int64_t>(std::size(cases));
    EXPECT_EQ(Balance(id), 1'000 + n);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM customer_ledger"), 1 + n);

    // A failure struck after the balance moved and before its entry is
    // written: the trigger fires only once it sees the new balance.
    const int64_t before = Balance(id);
    // With 1'011 before and an entry of 250, the trigger fires only if the balance already reads
    // 1'261. Were the entry written first, the balance would still be 1'011, the insert would pass
    // and the expected failure would not come. The note limits the trigger to this one entry.
    Exec(R"(CREATE TRIGGER fail_between BEFORE INSERT ON customer_ledger
        WHEN NEW.note = 'falla'
         AND (SELECT balance_cents FROM customers WHERE id = NEW.customer_id) = NEW.amount_cents + )" +
         std::to_string(before) + R"(
        BEGIN SELECT RAISE(ABORT, 'falla entre el saldo y su movimiento'); END)");
    LedgerRecord failing = Entry(id, "adjust", 250);
    failing.Note = "falla";
    EXPECT_TRUE(FailsUnmapped([&] { customers().AddEntry(ctx_, failing); }));
    EXPECT_EQ(Balance(id), before);
    // The caller's transaction carries on after the failure, so the read inside it has to show the
    // old balance before anything is committed.
    store_->WithTx(ctx_, [&](store::Store& tx) {
        EXPECT_TRUE(FailsUnmapped([&] { tx.Customers()->AddEntry(ctx_, failing); }));
        EXPECT_EQ(tx.Customers()->Get(ctx_, id).BalanceCents, before);
    });
    EXPECT_EQ(Balance(id), before);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM customer_ledger WHERE note = 'falla'"), 0);
}

// Checks that the balance update, the insert and the returned balance act as one step when several
// connections write at once.
TEST_F(CustomerRepoTest, ConcurrentEntriesEachReturnTheBalanceRightAfterThem) {
    // Four writers on their own connections add to one customer at once;
    // each returned balance is the running sum at its entry in id order.
    const std::string id = Customer("Ana");
    constexpr int kWriters = 4;
    constexpr int kEntries = 10;
    // Holds the writers until all four are ready, so that their entries really overlap.
    std::latch start(kWriters);
    std::mutex mu;
    std::map<std::string, int64_t> balanceOf;
    std::vector<base::testing::TestThread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            start.arrive_and_wait();
            for (int i = 0; i < kEntries; ++i) {
                // Each writer adds its own amount, 100 to 103, so mixed-up balances are less
                // likely to match by chance. The lock is taken after the call: it guards the map
                // and must not put the entries themselves in a queue.
                LedgerEntryResult r = store_->Customers()->AddEntry(ctx_, Entry(id, "adjust", 100 + w, 1));
                std::lock_guard<std::mutex> lock(mu);
                balanceOf[r.Id] = r.BalanceAfterCents;
            }
        });
    }
    // The map is read without the lock from here on, which is sound only once all writers have
    // ended.
    for (auto& t : writers) t.join();

    // Keys are entry ids, so 40 keys also mean that no id was given out twice.
    ASSERT_EQ(balanceOf.size(), static_cast<size_t>(kWriters * kEntries));
    int64_t running = 0;
    // Pages come in id order, so this relies on ids sorting in the order in which the entries took
    // effect. The limit of 1'000 is well above the 40 rows, so one page holds them all.
    for (const LedgerPageRow& row : customers().ListLedgerPage(ctx_, id, "", 1'000)) {
        running += row.AmountCents;
        EXPECT_EQ(balanceOf.at(row.Id), running) << row.Id;
    }
    // Ten rounds of 100 + 101 + 102 + 103 = 406 make 4'060.
    EXPECT_EQ(running, kEntries * (4 * 100 + 0 + 1 + 2 + 3));
    EXPECT_EQ(Balance(id), running);
}

// Six entries over three customers, interleaved so that order by id and order by time differ: e5
// is written after e3 but dated before it.
TEST_F(CustomerRepoTest, LedgerReadsKeepTheirWindowsPagesAndSums) {
    const std::string a = Customer("Ana");
    const std::string b = Customer("Beto");
    const std::string c = Customer("Caro");
    const std::string e1 = customers().AddEntry(ctx_, Entry(a, "charge", 3'000, 10, "s1")).Id;
    const std::string e2 = customers().AddEntry(ctx_, Entry(b, "adjust", 500, 10)).Id;
    const std::string e3 = customers().AddEntry(ctx_, Entry(a, "payment", -1'000, 20, "", "card")).Id;
    const std::string e4 = customers().AddEntry(ctx_, Entry(b, "adjust", -500, 30)).Id;
    const std::string e5 = customers().AddEntry(ctx_, Entry(a, "adjust", 200, 15)).Id;  // dated earlier
    const std::string e6 = customers().AddEntry(ctx_, Entry(c, "adjust", -700, 5)).Id;

    // Windows over the time of the entry: start included, end not.
    EXPECT_EQ(Ids(customers().Ledger(ctx_, a, 0, 21)), (Lines{e1, e5, e3}));
    EXPECT_EQ(Ids(customers().Ledger(ctx_, a, 0, 20)), (Lines{e1, e5}));
    // The narrowest window, 15 up to but not including 16, holds just the entry at 15.
    EXPECT_EQ(Ids(customers().Ledger(ctx_, a, 15, 16)), (Lines{e5}));
    EXPECT_EQ(customers().Ledger(ctx_, a, 0, 21).front().SaleFolio, 7);
    // Adds what lies strictly before the time: 3'000 at 10 and 200 at 15. The payment at 20 itself
    // is left out.
    EXPECT_EQ(customers().BalanceBefore(ctx_, a, 20), 3'200);
    // The first entry is at 10 exactly, so nothing comes before it and the sum of no rows is 0.
    EXPECT_EQ(customers().BalanceBefore(ctx_, a, 10), 0);
    EXPECT_EQ(customers().LedgerSum(ctx_, a), 2'200);
    EXPECT_EQ(customers().LedgerSum(ctx_, "missing"), 0);

    // Pages by id, of one customer or of all.
    EXPECT_EQ(Ids(customers().ListLedgerPage(ctx_, "", "", 4)), (Lines{e1, e2, e3, e4}));
    // The id given is the last one already read, so the page starts right after e4. It is shorter
    // than its limit because the ledger ends there.
    EXPECT_EQ(Ids(customers().ListLedgerPage(ctx_, "", e4, 4)), (Lines{e5, e6}));
    EXPECT_EQ(Ids(customers().ListLedgerPage(ctx_, a, "", 10)), (Lines{e1, e3, e5}));
    // e2 belongs to Beto, so the next entry of Ana's after e1 is e3.
    EXPECT_EQ(Ids(customers().ListLedgerPage(ctx_, a, e1, 1)), (Lines{e3}));
    EXPECT_EQ(Ids(customers().ListLedgerPage(ctx_, "", "", 0)), Lines{});
    std::vector<LedgerPageRow> page = customers().ListLedgerPage(ctx_, a, "", 2);
    EXPECT_EQ(page[0].SaleId, "s1");
    // Page rows keep a missing reference absent, where the entries read by GetEntry show an empty
    // string.
    EXPECT_EQ(page[0].PaymentMethod, std::nullopt);
    EXPECT_EQ(page[0].CashSessionId, std::nullopt);
    EXPECT_EQ(page[0].User, "ana");
    EXPECT_EQ(page[1].SaleId, std::nullopt);
    EXPECT_EQ(page[1].PaymentMethod, "card");
    EXPECT_EQ(page[1].CustomerId, a);
    EXPECT_EQ(page[1].AmountCents, -1'000);
    EXPECT_EQ(page[1].CreatedAt, 20);

    // Every balance other than 0 counts, in time order; Beto is square.
    std::map<std::string, std::vector<domain::LedgerEntry>> debtors = customers().DebtorEntries(ctx_);
    // Ana owes 2'200 and Caro has 700 in her favour, so both appear; Beto's 500 and -500 cancel
    // out.
    ASSERT_EQ(debtors.size(), 2u);
    ASSERT_EQ(debtors.count(a), 1u);
    ASSERT_EQ(debtors.count(c), 1u);
    const std::vector<domain::LedgerEntry>& ofA = debtors[a];
    ASSERT_EQ(ofA.size(), 3u);
    EXPECT_EQ(ofA[0].Kind, "charge");
    EXPECT_EQ(ofA[0].SaleId, "s1");
    EXPECT_EQ(ofA[0].CustomerId, a);
    // The adjustment dated 15 comes between the charge at 10 and the payment at 20, although it
    // was written last of the three.
    EXPECT_EQ(ofA[1].AmountCents, 200);
    EXPECT_EQ(ofA[1].CreatedAt, 15);
    EXPECT_EQ(ofA[2].SaleId, "");
    EXPECT_EQ(debtors[c].at(0).AmountCents, -700);

    // What is owed; money in a customer's favour does not lower it.
    EXPECT_EQ(customers().ReceivablesTotal(ctx_), 2'200);
}

}  // namespace
}  // namespace qv::store::sqlite

/*
 * Checks the base the repositories stand on: the order of new ids, how writeTx starts or joins a
 * transaction, the guards, and a store that forwards to another. The transaction test compares two
 * views of the same table, one through the fixture's store and one through the running
 * transaction, to tell committed rows from pending ones.
 */
#include "store/sqlite/repo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ids.hpp"
#include "store/errors.hpp"
#include "store/fields_repos.hpp"
#include "store/forwarding_store.hpp"
#include "store/sqlite/repo_test_util.hpp"

namespace qv::store::sqlite {
namespace {

using db::testing::FailsWith;

class RepoFoundationTest : public testing::RepoTest {
protected:
    // Inserts through the runner of the store passed in, so inside a transaction the row belongs
    // to that transaction. The fixture's own Exec would go through store_ instead.
    void AddProvider(Store& s, const std::string& id) const {
        s.runner().Exec(
            ctx_, "INSERT INTO providers (id, tenant_id, name, phone, created_at) VALUES (?, ?, 'P', '', 1)",
            {id, s.tenant()});
    }
    int64_t Providers() const { return Int("SELECT COUNT(*) FROM providers"); }
};

TEST(NewID, IdsAreVersion7AndIncreaseEvenWithinOneMillisecond) {
    std::vector<std::string> ids;
    // Drawn in a tight loop so that many ids are likely to share a millisecond, where the time
    // alone can't order them.
    for (int i = 0; i < 2'000; ++i) ids.push_back(newID());
    for (size_t i = 0; i < ids.size(); ++i) {
        ASSERT_TRUE(base::IsCanonicalUUID(ids[i])) << ids[i];
        // Position 14 holds the version digit: 8 characters, a dash, 4 more and another dash come
        // before it.
        ASSERT_EQ(ids[i][14], '7') << ids[i];
        if (i > 0) {
            // Strictly less, so a repeated id fails as well.
            ASSERT_LT(ids[i - 1], ids[i]);
        }
    }
}

TEST_F(RepoFoundationTest, WriteTxBeginsItsOwnTransactionOrJoinsTheCallers) {
    // Alone: its own transaction, committed when the body returns...
    std::string id = writeTx(ctx_, *store_, [&](Store& tx) {
        EXPECT_TRUE(tx.tx());
        std::string fresh = newID();
        AddProvider(tx, fresh);
        return fresh;
    });
    EXPECT_EQ(Int("SELECT COUNT(*) FROM providers WHERE id = ?", {id}), 1);
    // ...and rolled back when it throws.
    EXPECT_THROW(writeTx(ctx_, *store_,
                         [&](Store& tx) {
                             AddProvider(tx, newID());
                             throw base::Error("falla");
                         }),
                 base::Error);
    // Only the row of the first call remains.
    EXPECT_EQ(Providers(), 1);

    // Inside WithTx it runs on the caller's transaction: its rows go with the
    // caller's rollback, and a failing body undoes only its own part.
    EXPECT_THROW(store_->WithTx(ctx_,
                                [&](store::Store& outer) {
                                    // WithTx hands out the general store interface, while writeTx
                                    // and runner() need the SQLite store behind it.
                                    Store& s = static_cast<Store&>(outer);
                                    writeTx(ctx_, s, [&](Store& tx) { AddProvider(tx, "joined"); });
                                    // The error is caught within the outer body, so the outer
                                    // transaction carries on after the inner part is undone.
                                    EXPECT_THROW(writeTx(ctx_, s,
                                                         [&](Store& tx) {
                                                             AddProvider(tx, "undone");
                                                             throw base::Error("parte");
                                                         }),
                                                 base::Error);
                                    // Rows reads through store_, outside this transaction, and so
                                    // sees only the row committed earlier.
                                    EXPECT_EQ(Rows("SELECT id FROM providers ORDER BY id"),
                                              (std::vector<std::string>{id}));
                                    std::vector<std::string> seen;
                                    // The transaction's own runner does see its pending rows:
                                    // "joined" is there, "undone" is gone.
                                    s.runner().Query(
                                        ctx_, "SELECT id FROM providers WHERE id IN ('joined', 'undone')", {},
                                        [&](const Row& row) { seen.push_back(row.Text(0)); });
                                    EXPECT_EQ(seen, (std::vector<std::string>{"joined"}));
                                    // Leaving the outer body with an error rolls back "joined"
                                    // too, although its writeTx had succeeded.
                                    throw base::Error("todo");
                                }),
                 base::Error);
    EXPECT_EQ(Providers(), 1);
}

TEST_F(RepoFoundationTest, GuardsAndLists) {
    EXPECT_TRUE(FailsWith([&] { requireTx(*store_); }, ErrRequiresTx));
    store_->WithTx(ctx_, [&](store::Store& tx) { requireTx(static_cast<Store&>(tx)); });
    EXPECT_TRUE(FailsWith([] { requireRow(0); }, ErrNotFound));
    // Any count other than 0 passes without an error.
    requireRow(1);

    EXPECT_EQ(commaList({}), "");
    EXPECT_EQ(commaList({"a"}), ",a,");
    EXPECT_EQ(commaList({"a", "b"}), ",a,b,");
}

TEST_F(RepoFoundationTest, AForwardingStoreHandsOutTheInnerStoresRepositories) {
    ForwardingStore forwarding(*store_);
    // The event's data is valid JSON because the fixture checks every stored event for that after
    // the test.
    forwarding.WithTx(ctx_, [&](store::Store& tx) { tx.Events()->Emit(ctx_, {"t", "{}", 1, "", 0}); });
    // Read outside the transaction through the same wrapper, so the event must have been committed
    // to the inner store.
    EXPECT_EQ(forwarding.Events()->List(ctx_, 0, 10).size(), 1u);
    EXPECT_EQ(forwarding.Stock()->CountProductMovements(ctx_, "none"), 0);
}

}  // namespace
}  // namespace qv::store::sqlite

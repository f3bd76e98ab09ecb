/*
 * Runs backupRepo against a real test database with a fake clock, so that start, finish and
 * creation times can be compared exactly. The tests follow an attempt from pending to its outcome,
 * then check the separation of tenants, the order of the list and the part the repository plays in
 * a larger transaction.
 */
#include "store/sqlite/backups_repo.hpp"

#include <gtest/gtest.h>

#include "base/ids.hpp"
#include "store/errors.hpp"
#include "store/sqlite/db/statement_test_util.hpp"
#include "store/sqlite/repo_test_util.hpp"

namespace qv::store::sqlite {
namespace {

using db::testing::FailsUnmapped;
using db::testing::FailsWith;

class BackupRepoTest : public testing::RepoTest {
protected:
    // Builds a new repository for each call, so what a test reads back comes from the database and
    // not from the object. They share clock_ by reference, so clock_.Set affects the next call.
    backupRepo repo() { return backupRepo(*store_, clock_); }

    base::FakeClock clock_{1'000};
};

TEST_F(BackupRepoTest, AnAttemptIsRecordedPendingThenFinished) {
    EXPECT_TRUE(repo().List(ctx_).empty());

    // The empty third value is the scope, which Create stores as "data".
    std::string id = repo().Create(ctx_, {"/r/copia.db", "manual", "", "antes de restaurar"});
    EXPECT_TRUE(base::IsCanonicalUUID(id));
    EXPECT_EQ(repo().Get(ctx_, id), (domain::Backup{id, "/r/copia.db", 0, "pending", "", 1'000, std::nullopt,
                                                    "manual", 1'000, "data", "antes de restaurar"}));

    clock_.Set(5'000);
    // The result carries no note, and the row expected below still has the one given at the start:
    // an empty note does not erase it.
    repo().Finish(ctx_, id, {"ok", 4096, ""});
    EXPECT_EQ(repo().Get(ctx_, id), (domain::Backup{id, "/r/copia.db", 4096, "ok", "", 1'000, 5'000, "manual",
                                                    1'000, "data", "antes de restaurar"}));

    // A second Finish overwrites the outcome.
    clock_.Set(6'000);
    repo().Finish(ctx_, id, {"failed", 0, "disco lleno"});
    domain::Backup again = repo().Get(ctx_, id);
    EXPECT_EQ(again.Status, "failed");
    EXPECT_EQ(again.SizeBytes, 0);
    EXPECT_EQ(again.Error, "disco lleno");
    EXPECT_EQ(again.FinishedAt, 6'000);
}

TEST_F(BackupRepoTest, UnknownIdsAndOtherTenantsAreNotFound) {
    std::string id = repo().Create(ctx_, {"/r/a.db", "auto", "extensions", ""});
    EXPECT_TRUE(FailsWith([&] { repo().Finish(ctx_, "missing", {"ok", 1, ""}); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { repo().Get(ctx_, "missing"); }, ErrNotFound));

    // The same database seen as another tenant, so the id exists but must not be found.
    std::unique_ptr<Store> other = store_->ForTenant("other");
    backupRepo otherRepo(*other, clock_);
    EXPECT_TRUE(FailsWith([&] { otherRepo.Finish(ctx_, id, {"ok", 1, ""}); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { otherRepo.Get(ctx_, id); }, ErrNotFound));
    EXPECT_TRUE(otherRepo.List(ctx_).empty());
    // The refused Finish of the other tenant left the row as it was.
    EXPECT_EQ(repo().Get(ctx_, id).Status, "pending");

    // Values outside the table's lists are the database's own error.
    EXPECT_TRUE(FailsUnmapped([&] { repo().Create(ctx_, {"/r/b.db", "weekly", "", ""}); }));
    EXPECT_TRUE(FailsUnmapped([&] { repo().Finish(ctx_, id, {"done", 1, ""}); }));
}

TEST_F(BackupRepoTest, TheListIsNewestFirst) {
    std::string first = repo().Create(ctx_, {"/r/1.db", "auto", "", ""});
    clock_.Set(2'000);
    std::string second = repo().Create(ctx_, {"/r/2.db", "auto", "", ""});
    std::string third = repo().Create(ctx_, {"/r/3.db", "manual", "", ""});  // same millisecond: by id
    std::vector<std::string> ids;
    for (const domain::Backup& b : repo().List(ctx_)) ids.push_back(b.Id);
    // The second and third rows both start at 2000, so the id breaks the tie: third comes first
    // only if ids made later sort higher, even within one millisecond.
    EXPECT_EQ(ids, (std::vector<std::string>{third, second, first}));
}

TEST_F(BackupRepoTest, InsideATransactionItRollsBackWithIt) {
    // A type of its own, not derived from std::exception, so the test passes only if WithTx lets
    // the callback's exception through unchanged.
    struct Abort {};
    EXPECT_THROW(
        store_->WithTx(
            ctx_,
            [&](store::Store& tx) {
                // Built on the transaction's Store and not through repo(), which would use store_;
                // only this way does the insert belong to the transaction that Abort undoes.
                backupRepo(dynamic_cast<Store&>(tx), clock_).Create(ctx_, {"/r/x.db", "auto", "", ""});
                throw Abort{};
            }),
        Abort);
    EXPECT_TRUE(repo().List(ctx_).empty());
}

}  // namespace
}  // namespace qv::store::sqlite

/*
 * Runs the backup statements against a test database. One test follows an attempt from pending to
 * finished and tries refused values; the other checks the order of the list and the index behind
 * it.
 */
#include "store/sqlite/db/backups.hpp"

#include <gtest/gtest.h>

#include "store/sqlite/db/statement_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using testing::MainDBTest;

class BackupsTable : public MainDBTest {};

TEST_F(BackupsTable, AnAttemptStartsPendingAndIsFinishedOnce) {
    // The start time 10 and the creation time 11 differ on purpose, so that swapped columns would
    // show.
    q().CreateBackup(ctx_, {"b1", "local", "/r/a.db", 10, "manual", 11, "extensions", "antes de actualizar"});
    EXPECT_EQ(q().GetBackup(ctx_, {"local", "b1"}),
              (Backup{"b1", "local", "/r/a.db", 0, "pending", "", 10, std::nullopt, "manual", 11,
                      "extensions", "antes de actualizar"}));

    // Right id but wrong tenant: no row matches and nothing changes.
    EXPECT_EQ(q().FinishBackup(ctx_, {"ok", 4096, "", 20, "other", "b1"}), 0);
    EXPECT_EQ(q().FinishBackup(ctx_, {"ok", 4096, "", 20, "local", "missing"}), 0);
    EXPECT_EQ(q().FinishBackup(ctx_, {"ok", 4096, "", 20, "local", "b1"}), 1);
    // The row still matches after its first finish, so these values replace the earlier ones. The
    // note is not passed, hence null, and the old text stays.
    EXPECT_EQ(q().FinishBackup(ctx_, {"failed", 0, "disco lleno", 30, "local", "b1"}), 1);
    EXPECT_EQ(q().GetBackup(ctx_, {"local", "b1"}),
              (Backup{"b1", "local", "/r/a.db", 0, "failed", "disco lleno", 10, 30, "manual", 11,
                      "extensions", "antes de actualizar"}));

    EXPECT_TRUE(FailsWith([&] { q().GetBackup(ctx_, {"other", "b1"}); }, ErrNotFound));
    EXPECT_TRUE(FailsWith(
        [&] {
            q().CreateBackup(ctx_, {"b1", "local", "/r/b.db", 1, "auto", 1, "data", ""});
        },
        ErrConflict));
    // The table itself refuses an unknown kind here, and an unknown scope and status below.
    EXPECT_TRUE(FailsUnmapped([&] {
        q().CreateBackup(ctx_, {"b2", "local", "/r", 1, "weekly", 1, "data", ""});
    }));
    EXPECT_TRUE(FailsUnmapped([&] {
        q().CreateBackup(ctx_, {"b3", "local", "/r", 1, "auto", 1, "all", ""});
    }));
    EXPECT_TRUE(FailsUnmapped([&] { q().FinishBackup(ctx_, {"done", 1, "", 1, "local", "b1"}); }));
}

TEST_F(BackupsTable, TheListIsNewestFirstWithTiesByIdDescending) {
    q().CreateBackup(ctx_, {"b-a", "local", "/a", 1, "auto", 100, "data", ""});
    q().CreateBackup(ctx_, {"b-c", "local", "/c", 1, "auto", 200, "data", ""});
    // Shares its time with b-c but is inserted after it, so b-c coming first must be due to the
    // id.
    q().CreateBackup(ctx_, {"b-b", "local", "/b", 1, "auto", 200, "data", ""});
    q().CreateBackup(ctx_, {"b-o", "other", "/o", 1, "auto", 300, "data", ""});
    std::vector<std::string> ids;
    for (const Backup& b : q().ListBackups(ctx_, "local")) ids.push_back(b.ID);
    EXPECT_EQ(ids, (std::vector<std::string>{"b-c", "b-b", "b-a"}));
    EXPECT_TRUE(q().ListBackups(ctx_, "nobody").empty());

    // Guards against a full scan: the plan must show a search by tenant through this index.
    std::string plan = PlanOf([&](const Queries& s) { s.ListBackups(ctx_, "local"); });
    EXPECT_NE(plan.find("INDEX backups_tenant_created (tenant_id=?)"), std::string::npos) << plan;
}

}  // namespace
}  // namespace qv::store::sqlite::db

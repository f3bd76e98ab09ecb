/*
 * Exercises the statements and the migrations against real SQLite files in a temporary directory.
 * The first group migrates a fresh database for each test and goes through Queries, checking
 * tenant separation, ordering, revisions and the limits that the schema enforces. The second group
 * checks the migrations themselves, stopping one part way to see what the last step changes.
 */
#include <gtest/gtest.h>

#include "base/crypto.hpp"
#include "store/errors.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/ext_store.hpp"
#include "store/sqlite/extdb/db.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite::extdb {
namespace {

using namespace sqlite::testing;

class ExtensionStatements : public TempDirTest {
protected:
    // The base set-up runs first and the base tear-down last, so the pool is open only while the
    // directory is in use.
    void SetUp() override {
        TempDirTest::SetUp();
        pool_ = Pool::Open(Path("extensions.db"));
        migrateExt(Context(), *pool_);
    }
    void TearDown() override {
        pool_->Close();
        TempDirTest::TearDown();
    }
    std::shared_ptr<Pool> pool_;
    // Builds a new object on each call; all of them share the one pool, so writes made through one
    // are visible through the next.
    Queries q() { return Queries(pool_); }
    const Context ctx_;
};

TEST_F(ExtensionStatements, Packages) {
    std::string hash = base::SHA256Hex("pkg");
    q().InsertExtensionPackage(ctx_, {"local", hash, 3, Bytes(std::string("pkg")), 10});
    // Put again: one copy, stamped with the later time only.
    q().InsertExtensionPackage(ctx_, {"local", hash, 3, Bytes(std::string("pkg")), 20});
    // An earlier time after a later one: max(20, 15) leaves 20, the stamp expected in the listing
    // below.
    q().InsertExtensionPackage(ctx_, {"local", hash, 3, Bytes(std::string("pkg")), 15});
    // The same hash under another tenant is a separate row, which the last check of this test
    // relies on.
    q().InsertExtensionPackage(ctx_, {"other", hash, 3, Bytes(std::string("pkg")), 5});
    EXPECT_EQ(q().CountExtensionPackage(ctx_, {"local", hash}), 1);
    EXPECT_EQ(q().GetExtensionPackage(ctx_, {"local", hash}), "pkg");
    EXPECT_EQ(q().ListExtensionPackages(ctx_, "local"),
              (std::vector<ListExtensionPackagesRow>{{hash, 3, 20}}));

    EXPECT_THROW(q().GetExtensionPackage(ctx_, {"local", std::string(64, '0')}), base::Error);
    // This block would pass quietly if nothing were thrown; the EXPECT_THROW just before it covers
    // that case.
    try {
        q().GetExtensionPackage(ctx_, {"local", std::string(64, '0')});
    } catch (...) {
        EXPECT_TRUE(base::Is(mapErr(std::current_exception()), ErrNotFound));
    }
    // The hash must be 64 lower-case hexadecimal digits and the size the data's.
    EXPECT_THROW(
        q().InsertExtensionPackage(ctx_, {"local", std::string(64, 'A'), 1, Bytes(std::string("x")), 1}),
        SqliteError);
    // The hash is well formed here, so the refusal comes from the size: 2 is claimed for one byte
    // of data.
    EXPECT_THROW(
        q().InsertExtensionPackage(ctx_, {"local", std::string(64, 'b'), 2, Bytes(std::string("x")), 1}),
        SqliteError);

    EXPECT_EQ(q().DeleteExtensionPackage(ctx_, {"local", hash}), 1);
    // The second delete finds nothing and reports 0 instead of failing.
    EXPECT_EQ(q().DeleteExtensionPackage(ctx_, {"local", hash}), 0);
    EXPECT_EQ(q().CountExtensionPackage(ctx_, {"other", hash}), 1);
}

TEST_F(ExtensionStatements, Index) {
    std::string a(64, 'a');
    std::string b(64, 'b');
    // Inserted before acme on purpose, so the expected list shows sorting by ID and not by
    // insertion.
    q().UpsertExtensionIndex(ctx_, {"local", "zed", a, "1.0.0", 1});
    q().UpsertExtensionIndex(ctx_, {"local", "acme", a, "1.0.0", 2});
    // Overwrites hash, version and time of the acme entry; the tenant still has two entries.
    q().UpsertExtensionIndex(ctx_, {"local", "acme", b, "1.1.0", 3});
    q().UpsertExtensionIndex(ctx_, {"other", "acme", a, "0.1.0", 4});
    EXPECT_EQ(q().ListExtensionIndex(ctx_, "local"),
              (std::vector<ListExtensionIndexRow>{{"acme", b, "1.1.0", 3}, {"zed", a, "1.0.0", 1}}));
    EXPECT_EQ(q().DeleteExtensionIndexEntry(ctx_, {"local", "zed"}), 1);
    EXPECT_EQ(q().DeleteExtensionIndexEntry(ctx_, {"local", "zed"}), 0);
    q().DeleteExtensionIndex(ctx_, "local");
    EXPECT_EQ(q().ListExtensionIndex(ctx_, "local"), std::vector<ListExtensionIndexRow>{});
    // Clearing one tenant leaves the other's entry for the same extension in place.
    EXPECT_EQ(q().ListExtensionIndex(ctx_, "other").size(), 1u);
}

TEST_F(ExtensionStatements, StorageRevisionsAndUsage) {
    // No rows yet, and the usage is still a row of zeros.
    EXPECT_EQ(q().ExtensionStorageUsage(ctx_, {"local", "acme"}), (ExtensionStorageUsageRow{0, 0}));
    EXPECT_EQ(q().UpsertExtensionStorage(ctx_, {"local", "acme", "ab", Bytes(std::string(10, 'v')), 1}), 1);
    EXPECT_EQ(q().UpsertExtensionStorage(ctx_, {"local", "acme", "ab", Bytes(std::string(10, 'w')), 2}), 2);
    EXPECT_EQ(q().GetExtensionStorage(ctx_, {"local", "acme", "ab"}),
              (GetExtensionStorageRow{Bytes(std::string(10, 'w')), 2}));
    // One key: 2 characters of "ab" plus a value of 10 bytes make 12. The overwritten value is not
    // counted.
    EXPECT_EQ(q().ExtensionStorageUsage(ctx_, {"local", "acme"}), (ExtensionStorageUsageRow{1, 12}));
    EXPECT_EQ(q().DeleteExtensionStorage(ctx_, {"local", "acme", "ab"}), 1);
    // The key had reached revision 2 before it was deleted, and starts again at 1.
    EXPECT_EQ(q().UpsertExtensionStorage(ctx_, {"local", "acme", "ab", Bytes(std::string("x")), 3}), 1);

    // Copied rows keep their revision and never overwrite a key.
    q().InsertExtensionStorageRow(ctx_, {"local", "acme", "copied", Bytes(std::string("c")), 9, 4});
    // The clash raises no error; value "c" and revision 9 survive, as the next check shows.
    q().InsertExtensionStorageRow(ctx_, {"local", "acme", "copied", Bytes(std::string("d")), 1, 5});
    EXPECT_EQ(q().GetExtensionStorage(ctx_, {"local", "acme", "copied"}),
              (GetExtensionStorageRow{Bytes(std::string("c")), 9}));
    // A multi-byte key counts in characters.
    q().UpsertExtensionStorage(ctx_, {"local", "beta", "ñ", Bytes(std::string("12")), 1});
    // For acme, "ab" with "x" gives 3 and "copied" with "c" gives 7. For beta, one character plus
    // 2 bytes gives 3, where counting the key in bytes would give 4.
    EXPECT_EQ(q().ListExtensionStorageOwners(ctx_, "local"),
              (std::vector<ListExtensionStorageOwnersRow>{{"acme", 2, 3 + 7}, {"beta", 1, 3}}));

    // The two rows are "ab" and "copied"; beta is not touched.
    EXPECT_EQ(q().DeleteAllExtensionStorage(ctx_, {"local", "acme"}), 2);
    // A key of 257 characters is refused by the table, not by the C++ code.
    EXPECT_THROW(q().UpsertExtensionStorage(ctx_, {"local", "acme", std::string(257, 'k'), Bytes(), 1}),
                 SqliteError);
    // An empty extension ID is refused as well.
    EXPECT_THROW(q().UpsertExtensionStorage(ctx_, {"local", "", "k", Bytes(), 1}), SqliteError);
}

TEST_F(ExtensionStatements, StorageListingByPrefix) {
    // "b" and "b1" lie outside the range from "a" up to "b" and show that the upper bound is
    // exclusive.
    for (const char* key : {"a", "a1", "a2", "a3", "ab", "b", "b1"}) {
        q().UpsertExtensionStorage(ctx_, {"local", "acme", key, Bytes(std::string(key)), 1});
    }
    // Reduces the rows to their keys, keeping the order in which the statement returned them.
    auto keys = [&](const ListExtensionStorageParams& p) {
        std::vector<std::string> out;
        for (const auto& row : q().ListExtensionStorage(ctx_, p)) out.push_back(row.Key);
        return out;
    };
    // Second page of prefix "a": "a" and "a1" are skipped by After, and "b" is cut off by Hi.
    EXPECT_EQ(keys({"local", "acme", "a", "a1", "b", 100}), (std::vector<std::string>{"a2", "a3", "ab"}));
    // First page: an empty After excludes nothing, and the limit stops after two of the five
    // matching keys.
    EXPECT_EQ(keys({"local", "acme", "a", "", "b", 2}), (std::vector<std::string>{"a", "a1"}));
    // With empty bounds and a limit of -1, everything is listed.
    EXPECT_EQ(keys({"local", "acme", "", "", "", -1}),
              (std::vector<std::string>{"a", "a1", "a2", "a3", "ab", "b", "b1"}));
    // Resuming after the last key of a prefix gives an empty page, which is how a paging loop can
    // end.
    EXPECT_EQ(keys({"local", "acme", "b", "b1", "c", 10}), std::vector<std::string>{});
    EXPECT_EQ(q().ListExtensionStorage(ctx_, {"local", "acme", "a", "", "b", 1}).front(),
              (ListExtensionStorageRow{"a", Bytes(std::string("a")), 1}));
}

TEST_F(ExtensionStatements, OnATransactionTheyRollBackWithIt) {
    auto tx = pool_->Begin(ctx_);
    // The write goes to the transaction handle, while the check after the rollback reads through
    // the pool.
    q().WithTx(tx).UpsertExtensionStorage(ctx_, {"local", "acme", "k", Bytes(std::string("v")), 1});
    tx->Rollback();
    EXPECT_EQ(q().ExtensionStorageUsage(ctx_, {"local", "acme"}).Keys, 0);
}

}  // namespace
}  // namespace qv::store::sqlite::extdb

namespace qv::store::sqlite {
namespace {

using namespace testing;

class ExtensionSchemas : public TempDirTest {};

TEST_F(ExtensionSchemas, TheExtensionSetReachesThreeAndDropsTheOldEntityTable) {
    EXPECT_EQ(latestExtVersion(), 3);
    auto pool = Pool::Open(Path("extensions.db"));
    // Stops at version 2, where the old table still exists, so that the last step can be tested on
    // a database holding data.
    migrateExt(Context(), *pool, {.upTo = 2});
    EXPECT_TRUE(hasTable(Context(), *pool, "extension_entities"));
    // Gives the final step a row to deal with, so the drop is tested on a table that is not empty.
    pool->Exec(Context(), "INSERT INTO extension_entities VALUES ('local', 'acme', 'orders', '{}', 1, 1)");
    migrateExt(Context(), *pool);
    EXPECT_FALSE(hasTable(Context(), *pool, "extension_entities"));
    EXPECT_TRUE(hasTable(Context(), *pool, "extension_databases"));
    // The old row is not carried over: the new table starts empty. The check reads through a
    // separate raw connection.
    EXPECT_EQ(Scalar(*RawConn(Path("extensions.db"), true), "SELECT COUNT(*) FROM extension_databases"), 0);
    // The recorded versions begin with a 0 row, so three migrations leave four rows.
    EXPECT_EQ(VersionRows(Path("extensions.db")), (std::vector<int64_t>{0, 1, 2, 3}));
    // Column order as the backups of this file keep it: data before size.
    EXPECT_EQ(Rows(*RawConn(Path("extensions.db"), true),
                   "SELECT group_concat(name, ',') FROM pragma_table_info('extension_databases')"),
              std::vector<std::string>{"tenant_id,extension_id,data,size,created_at"});
    pool->Close();
}

// The entity tables have a migration set of their own, numbered independently of the extension set
// and applied to a separate file.
TEST_F(ExtensionSchemas, TheEntitySetReachesOne) {
    EXPECT_EQ(latestVersionOf(extEntityMigrations()), 1);
    auto pool = Pool::Open(Path("acme.db"));
    applyMigrations(Context(), *pool, collectMigrations(extEntityMigrations()));
    EXPECT_EQ(VersionRows(Path("acme.db")), (std::vector<int64_t>{0, 1}));
    pool->Exec(Context(),
               "INSERT INTO extension_entities VALUES ('local', 'acme', 'orders', '{\"a\":1}', 1, 1)");
    // "{" is not complete JSON, and the insert is refused, while the well-formed document above is
    // accepted.
    EXPECT_THROW(
        pool->Exec(Context(), "INSERT INTO extension_entities VALUES ('local', 'acme', 'bad', '{', 1, 1)"),
        SqliteError);
    pool->Close();
}

}  // namespace
}  // namespace qv::store::sqlite

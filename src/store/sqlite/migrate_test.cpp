/*
 * Checks the parser on literal sources, the folder reader on small named sets, and the runner on a
 * real database file. Each Runner test gets a new main.db and a pool of its own, applies one or
 * more sets, and then reads the file through a separate connection, so that it sees what was
 * really committed. Tests of failures also look at what must not be there: half-made tables, extra
 * version rows, or changed settings on pooled connections.
 */
#include "store/sqlite/migrate.hpp"

#include <gtest/gtest.h>

#include "base/format.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite {
namespace {

using namespace testing;
using Statements = std::vector<std::string>;

// Statements are compared as exact text: inner line breaks stay, while the newline after the last
// line is trimmed. The case name is printed when a comparison fails.
TEST(MigrationFile, ReadsTheUpPartStatementByStatement) {
    struct Case {
        const char* name;
        const char* source;
        Statements up;
        bool useTx;
    };
    const Case cases[] = {
        {"comments before Up are prose; Down is never read",
         "-- Adds a table.\n-- +goose Up\nCREATE TABLE a (x);\nCREATE TABLE b (y);\n-- +goose Down\nDROP "
         "TABLE a;\n",
         {"CREATE TABLE a (x);", "CREATE TABLE b (y);"},
         true},
        {"a statement spans lines until one ends in a semicolon",
         "-- +goose Up\nCREATE TABLE a (\n    x INTEGER,\n    y TEXT\n);\n",
         {"CREATE TABLE a (\n    x INTEGER,\n    y TEXT\n);"},
         true},
        {"a trailing comment after the semicolon still ends it",
         "-- +goose Up\nINSERT INTO a VALUES (1); -- first\nINSERT INTO a VALUES (2);\n",
         {"INSERT INTO a VALUES (1); -- first", "INSERT INTO a VALUES (2);"},
         true},
        {"a semicolon inside a comment does not end the statement",
         "-- +goose Up\nCREATE TABLE a (x -- not the end;\n);\n",
         {"CREATE TABLE a (x -- not the end;\n);"},
         true},
        {"a block keeps its inner semicolons and comment lines",
         "-- +goose Up\n-- +goose StatementBegin\nCREATE TRIGGER t AFTER INSERT ON a BEGIN\n-- why\n"
         "  INSERT INTO b VALUES (1);\nEND;\n-- +goose StatementEnd\nSELECT 1;\n",
         {"CREATE TRIGGER t AFTER INSERT ON a BEGIN\n-- why\n  INSERT INTO b VALUES (1);\nEND;", "SELECT 1;"},
         true},
        {"no-transaction marker",
         "-- +goose NO TRANSACTION\n\n-- +goose Up\nPRAGMA foreign_keys = OFF;\n",
         {"PRAGMA foreign_keys = OFF;"},
         false},
        {"CRLF line ends",
         "-- +goose Up\r\nSELECT 1;\r\n-- +goose Down\r\nSELECT 2;\r\n",
         {"SELECT 1;"},
         true},
    };
    for (const Case& c : cases) {
        ParsedMigration parsed = parseMigration(c.source);
        EXPECT_EQ(parsed.up, c.up) << c.name;
        EXPECT_EQ(parsed.useTx, c.useTx) << c.name;
    }
}

// Each source breaks one rule of the parser. The whole text is printed on failure, since the cases
// have no names.
TEST(MigrationFile, RefusesMalformedFiles) {
    const char* bad[] = {
        "CREATE TABLE a (x);\n",                                // no Up part
        "SELECT 1;\n-- +goose Up\nSELECT 2;\n",                 // statement before Up
        "-- +goose Up\nSELECT 1\n",                             // last statement unfinished
        "-- +goose Up\nSELECT 1\n-- +goose Down\nSELECT 2;\n",  // unfinished before Down
        "-- +goose Up\n-- +goose StatementBegin\nSELECT 1;\n",  // block never ended
        "-- +goose Up\n-- +goose StatementEnd\n",               // end without begin
        "-- +goose Up\n-- +goose Up\n",                         // Up twice
        "-- +goose Up\n-- +goose ENVSUB ON\nSELECT 1;\n",       // annotation we do not know
    };
    for (const char* source : bad) EXPECT_THROW(parseMigration(source), base::Error) << source;
}

TEST(MigrationSets, LatestVersionAndCollection) {
    // The set holds versions 1, 2 and 4. The gap at 3 is accepted here and by collectMigrations
    // below.
    EXPECT_EQ(latestVersionOf(TestSet("runner")), 4);
    // The same folder gives 0 here and throws in collectMigrations: one passes over bad names, the
    // other refuses them.
    EXPECT_EQ(latestVersionOf(TestSet("badname")), 0);
    // A folder that does not exist is read as one without files.
    EXPECT_EQ(latestVersionOf(TestSet("no-such-folder")), 0);

    std::vector<int64_t> versions;
    for (const Migration& m : collectMigrations(TestSet("runner"))) versions.push_back(m.version);
    EXPECT_EQ(versions, (std::vector<int64_t>{1, 2, 4}));

    EXPECT_THROW(collectMigrations(TestSet("badname")), base::Error);
    // Two files with the same version number.
    EXPECT_THROW(collectMigrations(TestSet("dup")), base::Error);
}

// Gives each test an empty database file and an open pool on it. Tests call Migrate with the name
// of a set and may call it again with another to play a later build.
class Runner : public TempDirTest {
protected:
    // Reads the set anew on each call, so errors from collectMigrations and from applyMigrations
    // both reach the caller.
    void Migrate(const std::string& set, MigrateOptions options = {}) {
        applyMigrations(Context(), *pool_, collectMigrations(TestSet(set)), options);
    }

    std::shared_ptr<Pool> pool_;
    std::string db_;

    void SetUp() override {
        // Runs first, because Path needs the temporary folder.
        TempDirTest::SetUp();
        db_ = Path("main.db");
        pool_ = Pool::Open(db_);
    }
    void TearDown() override {
        // The pool lets go of the file before the base class cleans up the folder.
        pool_->Close();
        TempDirTest::TearDown();
    }
};

TEST_F(Runner, NewFileGetsTheVersionTableAndEveryFileInOrder) {
    Migrate("runner");
    auto conn = RawConn(db_, true);
    // The version table keeps the layout every older file has.
    EXPECT_EQ(Rows(*conn,
                   "SELECT name, type, \"notnull\", COALESCE(dflt_value, ''), pk "
                   "FROM pragma_table_info('goose_db_version') ORDER BY cid"),
              (Statements{"id|INTEGER|0||1", "version_id|INTEGER|1||0", "is_applied|INTEGER|1||0",
                          "tstamp|TIMESTAMP|0|datetime('now')|0"}));
    // table_info does not show AUTOINCREMENT, so the stored SQL text is searched for it.
    EXPECT_NE(Text(*conn, "SELECT sql FROM sqlite_master WHERE name = 'goose_db_version'")
                  .find("id INTEGER PRIMARY KEY AUTOINCREMENT"),
              std::string::npos);
    // The version-0 row comes first, then the files in order. tstamp is filled by the column's
    // default, as the insert leaves it out.
    EXPECT_EQ(
        Rows(*conn, "SELECT version_id, is_applied, tstamp IS NOT NULL FROM goose_db_version ORDER BY id"),
        (Statements{"0|1|1", "1|1|1", "2|1|1", "4|1|1"}));
    // The rebuild with foreign keys off kept the child's reference.
    EXPECT_EQ(Text(*conn, "SELECT parent_id FROM children WHERE id = 'c1'"), "p1");

    // Nothing pending: nothing runs and no row is added.
    Migrate("runner");
    EXPECT_EQ(VersionRows(db_), (std::vector<int64_t>{0, 1, 2, 4}));
}

TEST_F(Runner, UpToStopsAtAVersionAndTheRestFollowsLater) {
    // File 4 is above the limit and stays pending, which is no error.
    Migrate("runner", {.upTo = 2});
    EXPECT_EQ(VersionRows(db_), (std::vector<int64_t>{0, 1, 2}));
    // The half-migrated database is put to use here, so the second run starts from a file with
    // rows in it.
    pool_->Exec(Context(), "INSERT INTO parents (id, name) VALUES ('p2', 'two')");
    EXPECT_EQ(Scalar(*RawConn(db_), "SELECT COUNT(*) FROM audit"), 2);
    // The highest recorded version is now 2, so just file 4 runs.
    Migrate("runner");
    EXPECT_EQ(VersionRows(db_), (std::vector<int64_t>{0, 1, 2, 4}));
}

// Covers a file inside the runner's transaction: its tables must go with it, while the file before
// it was committed on its own and stays.
TEST_F(Runner, AFailingFileIsUndoneWholeAndEarlierFilesStay) {
    try {
        Migrate("failing");
        FAIL() << "the second file must fail";
    } catch (const base::Error& e) {
        // The runner puts the file name in front of the cause.
        EXPECT_NE(std::string(e.what()).find("00002_bad.sql"), std::string::npos) << e.what();
        // The wrapped SQLite error must still be found by its type.
        EXPECT_NE(base::As<SqliteError>(e), nullptr);
    }
    auto conn = RawConn(db_, true);
    EXPECT_EQ(VersionRows(db_), (std::vector<int64_t>{0, 1}));
    // "kept" must survive and "half" must not. SQLite undoes CREATE TABLE on rollback like any
    // other change.
    EXPECT_EQ(Scalar(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'kept'"), 1);
    EXPECT_EQ(Scalar(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'half'"), 0);
}

// Covers a file that handles its own transaction and foreign keys. The runner cannot roll it back
// by itself and relies on discarding the connection.
TEST_F(Runner, AFailingNoTransactionFileLeavesNothingBehindOnThePool) {
    EXPECT_THROW(Migrate("notx_failing"), base::Error);
    EXPECT_EQ(VersionRows(db_), (std::vector<int64_t>{0, 1}));
    // The file's own transaction died with its connection: no orphan, the old table.
    auto raw = RawConn(db_, true);
    EXPECT_EQ(Scalar(*raw, "SELECT COUNT(*) FROM children WHERE id = 'orphan'"), 0);
    EXPECT_EQ(Scalar(*raw, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'parents_new'"), 0);
    // Every connection the pool hands out still enforces foreign keys.
    Lease a = pool_->Take(Context());
    // Both leases are held at once, so two different connections are checked and not one twice.
    Lease b = pool_->Take(Context());
    for (Lease* lease : {&a, &b}) {
        // Starts at 0, so the check fails if no row arrives.
        int64_t on = 0;
        lease->QueryRow(Context(), "PRAGMA foreign_keys", {}, [&](const Row& row) { on = row.Int64(0); });
        EXPECT_EQ(on, 1);
        EXPECT_TRUE(lease->conn().Autocommit());
    }
}

// The first set has versions 1 and 3, and the second adds a file for 2. Since 3 is already
// recorded, running 2 now would break the order.
TEST_F(Runner, RefusesAFileMissingBelowTheRecordedVersion) {
    Migrate("gap");
    EXPECT_EQ(VersionRows(db_), (std::vector<int64_t>{0, 1, 3}));
    try {
        Migrate("gap_filled");
        FAIL() << "version 2 is missing below 3";
    } catch (const base::Error& e) {
        EXPECT_NE(std::string(e.what()).find("00002_b.sql"), std::string::npos) << e.what();
    }
    // The refusal comes before anything runs, so the table of the late file must not exist.
    EXPECT_EQ(Scalar(*RawConn(db_, true), "SELECT COUNT(*) FROM sqlite_master WHERE name = 't_b'"), 0);
}

TEST_F(Runner, RefusesAVersionTableWithoutRows) {
    // The table exists already, so the runner neither creates it nor adds the version-0 row, and
    // must stop at the missing rows.
    ExecFile(
        db_,
        "CREATE TABLE goose_db_version (id INTEGER PRIMARY KEY AUTOINCREMENT, version_id INTEGER NOT NULL, "
        "is_applied INTEGER NOT NULL, tstamp TIMESTAMP DEFAULT (datetime('now')))");
    EXPECT_THROW(Migrate("runner"), base::Error);
    // No file of the set may have run.
    EXPECT_EQ(Scalar(*RawConn(db_, true), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'parents'"), 0);
}

}  // namespace
}  // namespace qv::store::sqlite

/*
 * Opens stores on real files in a temporary folder and checks what is left on disk: version rows,
 * journal mode, copies made before migrating, and the bytes of a file that was refused. A test
 * either leaves the folder empty or builds a main file in a given state, calls OpenFile, and then
 * reads the results over separate raw connections. The small "store" and "legacy" migration sets
 * replace the real ones where a test needs to know exactly which migrations are pending.
 */
#include <gtest/gtest.h>

#include "base/timeutil.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/ext_store.hpp"
#include "store/sqlite/sqlite.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite {
namespace {

using namespace testing;

// Builds the version rows expected after migrating: the starting row 0, then the collected
// versions not above `latest`. With versions 1 and 2 and a latest of 1 it gives {0, 1}. The order
// matters, because callers compare whole vectors.
std::vector<int64_t> upTo(int64_t latest, const MigrationSet& set) {
    std::vector<int64_t> out = {0};
    for (const Migration& m : collectMigrations(set)) {
        if (m.version <= latest) out.push_back(m.version);
    }
    return out;
}

// OpenFile is handed the main path and the copies folder but never ext(), so the name here must
// match the one it picks beside the main file.
class Opening : public TempDirTest {
protected:
    std::string mainPath() const { return Path("telk.db"); }
    std::string ext() const { return Path("extensions.db"); }
    std::string copies() const { return Path("update-backups"); }
};

TEST_F(Opening, AFreshFolderGetsBothDatabasesMigratedInWalMode) {
    auto store = OpenFile(mainPath(), copies());
    EXPECT_EQ(store->tenant(), "local");
    EXPECT_TRUE(store->LegacyExtensionImports().empty());
    store->Close();

    // The extension versions are written out while the main ones are computed, so a new extension
    // migration means editing these literal lists.
    EXPECT_EQ(VersionRows(ext()), (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(VersionRows(mainPath()), upTo(LatestVersion(), mainMigrations()));
    for (const std::string& path : {mainPath(), ext()}) {
        // WAL mode is recorded in the database file itself, so a new connection still reports it
        // after the store has closed.
        EXPECT_EQ(Text(*RawConn(path, true), "PRAGMA journal_mode"), "wal") << path;
    }
    EXPECT_EQ(
        Rows(*RawConn(ext(), true),
             "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'extension%' ORDER BY name"),
        (std::vector<std::string>{"extension_databases", "extension_index", "extension_packages",
                                  "extension_storage"}));
    EXPECT_FALSE(fs::exists(copies())) << "nothing to copy on a first start";

    // Opening again changes nothing.
    OpenFile(mainPath(), copies())->Close();
    EXPECT_EQ(VersionRows(ext()), (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(VersionRows(mainPath()), upTo(LatestVersion(), mainMigrations()));
    EXPECT_FALSE(fs::exists(copies()));
}

TEST_F(Opening, APendingMigrationCopiesBothFilesFirst) {
    {
        auto pool = Pool::Open(mainPath());
        // Stopping at migration 1 leaves migration 2 pending in the main file.
        applyMigrations(Context(), *pool, collectMigrations(TestSet("store")), {.upTo = 1});
        pool->Exec(Context(), "INSERT INTO items (id, n) VALUES ('a', 1)");
        pool->Close();
        // The extension database is brought fully up to date, so the main file alone has work
        // pending, and yet both files must be copied.
        auto extPool = Pool::Open(ext());
        migrateExt(Context(), *extPool);
        extPool->Close();
    }
    // A fixed clock makes the stamp in the copies' names predictable.
    base::FakeClock clock(1717171717000);
    std::string stamp = base::FileStamp(clock.Now());
    auto store = OpenFile(mainPath(), copies(), &clock, {.mainMigrations = TestSet("store")});
    store->Close();
    // The number in each name is the version the file had before this opening: 3 for extensions, 1
    // for the main file.
    EXPECT_EQ(Entries("update-backups"),
              (std::vector<std::string>{"extensions-3-" + stamp + ".db", "quorvane-1-" + stamp + ".db"}));
    auto copy = RawConn(copies() + "/quorvane-1-" + stamp + ".db", true);
    EXPECT_EQ(Scalar(*copy, "SELECT MAX(version_id) FROM goose_db_version"), 1) << "copied before migrating";
    EXPECT_EQ(Scalar(*copy, "SELECT COUNT(*) FROM items"), 1);
    EXPECT_EQ(VersionRows(mainPath()), (std::vector<int64_t>{0, 1, 2}));
}

TEST_F(Opening, AMainFileOfANewerBuildIsRefusedUntouched) {
    ExecFile(
        mainPath(),
        "CREATE TABLE goose_db_version (id INTEGER PRIMARY KEY AUTOINCREMENT, version_id INTEGER NOT NULL, "
        "is_applied INTEGER NOT NULL, tstamp TIMESTAMP DEFAULT (datetime('now')));"
        "INSERT INTO goose_db_version (version_id, is_applied) VALUES (0, 1), (1, 1), (2, 1), (3, 1)");
    // Hashing the whole file also catches changes that no table would show, such as a switch of
    // journal mode in the header.
    std::string before = FileSHA(mainPath());
    try {
        OpenFile(mainPath(), copies(), nullptr, {.mainMigrations = TestSet("store")});
        FAIL();
    } catch (const base::Error& e) {
        EXPECT_TRUE(base::Is(e, ErrNewerSchema));
        // The file records version 3 and the "store" set ends at 2; the message must give both
        // numbers.
        EXPECT_EQ(std::string(e.what()),
                  "sqlite: telk.db está en la migración 3 y este programa llega a la 2");
    }
    EXPECT_EQ(FileSHA(mainPath()), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"telk.db"}) << "extensions.db not created, nothing copied";
}

TEST_F(Opening, ALegacyMainFileIsRefusedAfterTheExtensionDatabaseIsMigrated) {
    // A users table with no version table beside it is what makes this file legacy.
    ExecFile(mainPath(), "CREATE TABLE users (id TEXT PRIMARY KEY); INSERT INTO users VALUES ('old')");
    try {
        OpenFile(mainPath(), copies(), nullptr, {.mainMigrations = TestSet("store")});
        FAIL();
    } catch (const base::Error& e) {
        EXPECT_TRUE(e.SameAs(ErrLegacySchema)) << "the value itself, not wrapped";
    }
    auto conn = RawConn(mainPath(), true);
    EXPECT_EQ(Rows(*conn, "SELECT name FROM sqlite_master WHERE type = 'table'"),
              std::vector<std::string>{"users"});
    EXPECT_EQ(Scalar(*conn, "SELECT COUNT(*) FROM users"), 1);
    EXPECT_EQ(VersionRows(ext()), (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_FALSE(fs::exists(copies())) << "a legacy file counts as version 0";

    // With a version table beside users the file is migrated normally.
    ExecFile(
        mainPath(),
        "CREATE TABLE goose_db_version (id INTEGER PRIMARY KEY AUTOINCREMENT, version_id INTEGER NOT NULL, "
        "is_applied INTEGER NOT NULL, tstamp TIMESTAMP DEFAULT (datetime('now')));"
        "INSERT INTO goose_db_version (version_id, is_applied) VALUES (0, 1)");
    // Row 0 alone leaves migrations 1 and 2 pending; users is still there, so the version table
    // decides.
    OpenFile(mainPath(), "", nullptr, {.mainMigrations = TestSet("store")})->Close();
    EXPECT_EQ(VersionRows(mainPath()), (std::vector<int64_t>{0, 1, 2}));
}

TEST_F(Opening, OldExtensionTablesAreMovedBeforeTheMainMigrationsDropThem) {
    // The text is spliced into a quoted SQL literal below, so it must not contain a single quote.
    std::string package = "package bytes";
    ExecFile(mainPath(),
             "CREATE TABLE extensions (tenant_id TEXT, id TEXT, name TEXT, package_sha256 TEXT, updated_at "
             "INTEGER);"
             "CREATE TABLE extension_packages (tenant_id TEXT, extension_id TEXT, data BLOB);"
             "CREATE TABLE extension_storage (tenant_id TEXT, extension_id TEXT, key TEXT, value BLOB, rev "
             "INTEGER, updated_at INTEGER);"
             "INSERT INTO extensions VALUES ('local', 'acme', 'Acme', '" +
                 base::SHA256Hex(package) +
                 "', 5);"
                 "INSERT INTO extension_packages VALUES ('local', 'acme', CAST('" +
                 package +
                 "' AS BLOB));"
                 "INSERT INTO extension_storage VALUES ('local', 'acme', 'k', CAST('1' AS BLOB), 4, 6);");
    auto store = OpenFile(mainPath(), "", nullptr, {.mainMigrations = TestSet("legacy")});
    std::vector<domain::LegacyExtensionImport> want = {{"acme", "Acme", true, 1, 0}};
    EXPECT_EQ(store->LegacyExtensionImports(), want);
    // The old rows belong to tenant 'local', so a store for another tenant reports no imports.
    EXPECT_TRUE(store->ForTenant("other")->LegacyExtensionImports().empty());
    store->Close();
    // 13 is the byte length of "package bytes", and 5 is the updated_at of the old extensions row,
    // since the old package table has no time of its own.
    EXPECT_EQ(Rows(*RawConn(ext(), true), "SELECT sha256, size, created_at FROM extension_packages"),
              std::vector<std::string>{base::SHA256Hex(package) + "|13|5"});
    // Zero means both old tables are gone from the main file. Had they been dropped before the
    // move, the package row checked above could not exist.
    EXPECT_EQ(
        Scalar(
            *RawConn(mainPath(), true),
            "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('extension_packages', 'extension_storage')"),
        0);
}

}  // namespace
}  // namespace qv::store::sqlite

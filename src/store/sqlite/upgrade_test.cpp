/*
 * Exercises the version guard and the copies on real SQLite files in a temporary folder. The Guard
 * tests build files with a chosen version table and check what the probes report, and that they
 * leave the files as they were. The Copies tests pass applied versions in by hand, so the numbers
 * in the copies' names come from the targets and need not match the version tables on disk. A fake
 * clock fixes the stamps, which lets whole file names be compared.
 */
#include "store/sqlite/upgrade.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/timeutil.hpp"
#include "store/sqlite/backups.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/ext_store.hpp"
#include "store/sqlite/sqlite.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite {
namespace {

using namespace testing;

// A database file whose version table says `versions` were applied.
void fileAt(const std::string& path, const std::vector<int64_t>& versions, bool wal = false) {
    // The connection lives only as long as this function. Closing the last connection to a WAL
    // database folds the -wal into the main file and removes it, so callers start with a single
    // file.
    auto conn = RawConn(path);
    if (wal) conn->ExecScript("PRAGMA journal_mode = WAL");
    conn->ExecScript(
        "CREATE TABLE goose_db_version (id INTEGER PRIMARY KEY AUTOINCREMENT, version_id INTEGER NOT NULL, "
        "is_applied INTEGER NOT NULL, tstamp TIMESTAMP DEFAULT (datetime('now')));"
        "CREATE TABLE users (id TEXT PRIMARY KEY);"
        "INSERT INTO users VALUES ('u1');");
    for (int64_t v : versions) {
        conn->ExecScript("INSERT INTO goose_db_version (version_id, is_applied) VALUES (" +
                         std::to_string(v) + ", 1)");
    }
}

class Guard : public TempDirTest {};

TEST_F(Guard, ReadsTheAppliedVersionWithoutChangingOrCreatingFiles) {
    std::string missing = Path("none.db");
    EXPECT_EQ(checkFileNotNewer(Context(), missing, 3), 0);
    EXPECT_FALSE(fs::exists(missing));

    std::string db = Path("main.db");
    fileAt(db, {0, 1, 2}, true);
    // Version 9 is the highest in the table but is marked as not applied, so a query that ignored
    // is_applied would report 9 and refuse the file.
    ExecFile(db, "INSERT INTO goose_db_version (version_id, is_applied) VALUES (9, 0)");
    std::string before = FileSHA(db);
    EXPECT_EQ(checkFileNotNewer(Context(), db, 2), 2) << "rows not applied do not count";
    // The same file named by URI, with a query that has to be cut off before the file is looked
    // up.
    EXPECT_EQ(checkFileNotNewer(Context(), fileURI(db) + "?cache=private", 5), 2);
    EXPECT_EQ(FileSHA(db), before);
    // The file is in WAL mode, where an ordinary read-only connection could create side files.
    // This holds because the probe opens it as immutable.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"main.db"})) << "no -wal or -shm left beside it";

    std::string plain = Path("plain.db");
    ExecFile(plain, "CREATE TABLE t (x)");
    EXPECT_EQ(checkFileNotNewer(Context(), plain, 5), 0) << "no version table";
}

TEST_F(Guard, ReadsCommittedFramesStillInTheWal) {
    std::string db = Path("main.db");
    fileAt(db, {0, 1}, true);
    // A writer that keeps its -wal: what it committed is the file's state.
    auto writer = RawConn(db);
    // With automatic checkpoints off and the writer still open, version 7 stays in the -wal. The
    // main file alone still says 1, so an immutable probe would let it pass against a latest of 5.
    writer->ExecScript(
        "PRAGMA wal_autocheckpoint = 0; INSERT INTO goose_db_version (version_id, is_applied) "
        "VALUES (7, 1)");
    EXPECT_GT(fs::file_size(db + "-wal"), 0u);
    try {
        checkFileNotNewer(Context(), db, 5);
        FAIL() << "version 7 is in the -wal";
    } catch (const NewerSchemaError& e) {
        EXPECT_EQ(e.Version, 7);
    }
}

TEST_F(Guard, RefusesANewerFileAndLeavesItByteForByte) {
    std::string db = Path("telk.db");
    fileAt(db, {0, 1, 2, 3, 4});
    std::string before = FileSHA(db);
    try {
        checkFileNotNewer(Context(), db, 3);
        FAIL();
    } catch (const NewerSchemaError& e) {
        // The exact text is pinned, because the message is what tells the user that the program is
        // older than the file.
        EXPECT_EQ(std::string(e.what()),
                  "sqlite: telk.db está en la migración 4 y este programa llega a la 3");
        EXPECT_EQ(e.Path, db);
        EXPECT_EQ(e.Version, 4);
        EXPECT_EQ(e.Latest, 3);
        EXPECT_TRUE(base::Is(e, ErrNewerSchema));
    }
    EXPECT_EQ(FileSHA(db), before);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"telk.db"}));

    std::string notSQLite = Path("junk.db");
    // A file that is not a database must not pass for one without a version table, which would
    // give 0. The failure has to come up as an error that names the path.
    base::WriteFileAtomic(notSQLite, "this is not a database, just text long enough to be looked at......");
    try {
        checkFileNotNewer(Context(), notSQLite, 3);
        FAIL();
    } catch (const base::Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("sqlite: inspeccionar " + notSQLite + ": ", 0), 0u) << e.what();
    }
}

TEST_F(Guard, AnExtensionDatabaseNewerThanTheBuildStopsBeforeTheMainFile) {
    std::string mainPath = Path("telk.db");
    std::string extPath = Path("extensions.db");
    fileAt(extPath, {0, 1, 2, 3, 4});
    // A main file the guard would fail to read.
    base::WriteFileAtomic(mainPath, "not a database, and long enough to be looked at by SQLite........");
    auto mainPool = Pool::Open(mainPath);
    auto extPool = Pool::Open(extPath);
    try {
        // The extension file is judged first, so its NewerSchemaError arrives before the
        // unreadable main file is probed. In the other order a different error would escape the
        // catch below.
        prepareUpgrade(Context(), *mainPool, *extPool, mainPath, extPath, Path("copies"), base::RealClock(),
                       TestSet("store"));
        FAIL();
    } catch (const NewerSchemaError& e) {
        // Tells which of the two targets was refused.
        EXPECT_EQ(e.Latest, latestExtVersion());
    }
    // Both checks come before the copies, so not even the folder is created.
    EXPECT_FALSE(fs::exists(Path("copies")));
}

// What the process's umask leaves of `mode`.
unsigned masked(unsigned mode) {
    // umask can only be read by setting it, so it is cleared for a moment and put back. The mask
    // belongs to the whole process: a file created by another thread in between would get its full
    // mode.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 077, for example, 0755 becomes 0700 while 0600 stays as it is.
    return mode & ~mask;
}

class Copies : public TempDirTest {
protected:
    base::FakeClock clock_{1709647629000};
    // Made from the same milliseconds as clock_, so it equals the stamp in the copies' names until
    // a test advances the clock.
    const std::string stamp_ = base::FileStamp(1709647629000);
    // Builds the targets in the order prepareUpgrade uses, with fixed latest versions of 3 and 62:
    // an applied 3 or 62 is current, and 61 leaves one migration pending. No migration set is
    // given, so nothing is scanned for dropped tables unless a test adds one.
    std::vector<upgradeTarget> targets(Pool& ext, Pool& main, int64_t extApplied, int64_t mainApplied) {
        return {{&ext, Path("extensions.db"), "extensions", 3, extApplied},
                {&main, Path("telk.db"), "quorvane", 62, mainApplied}};
    }
};

TEST_F(Copies, BothFilesAreCopiedOwnerOnlyWhenEitherHasMigrationsPending) {
    fileAt(Path("telk.db"), {0, 1});
    fileAt(Path("extensions.db"), {0, 1, 2, 3});
    auto mainPool = Pool::Open(Path("telk.db"));
    auto extPool = Pool::Open(Path("extensions.db"));
    std::string folder = Path("update-backups/nested");

    // With nothing pending the call returns before it creates the folder.
    backupBeforeMigrate(Context(), targets(*extPool, *mainPool, 3, 62), folder, clock_);
    EXPECT_FALSE(fs::exists(folder)) << "both current: no copy";

    // Only the main file is behind, at 61 of 62, yet the current extension file is copied too, so
    // the pair can be restored together.
    backupBeforeMigrate(Context(), targets(*extPool, *mainPool, 3, 61), folder, clock_);
    EXPECT_EQ(Entries("update-backups/nested"),
              (std::vector<std::string>{"extensions-3-" + stamp_ + ".db", "quorvane-61-" + stamp_ + ".db"}));
    // The parent is checked as well, since makeDirs creates each missing level with the same mode.
    EXPECT_EQ(Mode(Path("update-backups")), masked(0755));
    for (const std::string& name : Entries("update-backups/nested")) {
        std::string copy = folder + "/" + name;
        EXPECT_EQ(Mode(copy), masked(0600)) << name;
        // Opens each copy as a database of its own, which shows that VACUUM INTO filled the empty
        // file that was created for it.
        EXPECT_EQ(Text(*RawConn(copy, true), "PRAGMA integrity_check"), "ok");
    }
    EXPECT_EQ(Scalar(*RawConn(folder + "/quorvane-61-" + stamp_ + ".db", true), "SELECT COUNT(*) FROM users"),
              1);

    // The same second again: the copies get a sequence.
    backupBeforeMigrate(Context(), targets(*extPool, *mainPool, 3, 61), folder, clock_);
    EXPECT_TRUE(fs::exists(folder + "/quorvane-61-" + stamp_ + "-2.db"));
    EXPECT_TRUE(fs::exists(folder + "/extensions-3-" + stamp_ + "-2.db"));

    // A file never migrated (version 0) is never copied.
    std::string other = Path("other");
    // A new folder, so that the copies made above cannot hide one written for the extension file.
    backupBeforeMigrate(Context(), targets(*extPool, *mainPool, 0, 61), other, clock_);
    EXPECT_EQ(Entries("other"), (std::vector<std::string>{"quorvane-61-" + stamp_ + ".db"}));
    mainPool->Close();
    extPool->Close();
}

TEST_F(Copies, ACopyHoldingRowsThatAPendingFileDropsIsKeptOutOfTheRotation) {
    fileAt(Path("telk.db"), {0, 1});  // its users table holds one row
    fileAt(Path("extensions.db"), {0, 1, 2, 3});
    auto mainPool = Pool::Open(Path("telk.db"));
    auto extPool = Pool::Open(Path("extensions.db"));
    // The main target is at 1 of 2, and its "drops" set has a version 2 that names the users
    // table, which fileAt filled with one row. The extension target keeps no set and gets an
    // ordinary name.
    auto with = targets(*extPool, *mainPool, 3, 1);
    with[1].latest = 2;
    with[1].set = TestSet("drops");
    const std::string folder = Path("copies");

    base::LogCapture log;
    backupBeforeMigrate(Context(), with, folder, clock_);
    const std::string kept = "quorvane-1-" + stamp_ + "-kept.db";
    EXPECT_EQ(Entries("copies"), (std::vector<std::string>{"extensions-3-" + stamp_ + ".db", kept}));
    // One message only: the extension copy holds no rows about to be dropped, so nothing is logged
    // for it.
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0], "sqlite: se conserva el respaldo " + folder + "/" + kept +
                                     ": guarda filas de users, que la migración 2 quita");

    // Three more upgrades rotate their own copies; the kept one stays.
    for (int64_t i = 1; i <= 3; ++i) {
        // The steps add up to 1, 3 and 6 seconds after the start, so each round has a stamp of its
        // own and no sequence is needed.
        clock_.Advance(std::chrono::seconds(i));
        backupBeforeMigrate(Context(), targets(*extPool, *mainPool, 3, 61), folder, clock_);
    }
    EXPECT_TRUE(fs::exists(folder + "/" + kept));
    const auto names = Entries("copies");
    // Three rotated copies plus the kept one. If the rotation recognized the kept name, it would
    // be the oldest of four and would be deleted, leaving three.
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.starts_with("quorvane-"); }),
              4);

    // Once the table is empty the copy rotates like any other.
    RawConn(Path("telk.db"))->ExecScript("DELETE FROM users");
    // The same targets as the first backup, in an empty folder: only the missing row changes the
    // name, which now has no "-kept".
    const std::string other = Path("other");
    backupBeforeMigrate(Context(), with, other, clock_);
    EXPECT_TRUE(fs::exists(other + "/quorvane-1-" + base::FileStamp(clock_.Now()) + ".db"));
    mainPool->Close();
    extPool->Close();
}

TEST_F(Copies, AFailedCopyLeavesNoFileAndNamesTheLabel) {
    fileAt(Path("telk.db"), {0, 1});
    auto mainPool = Pool::Open(Path("telk.db"));
    auto extPool = Pool::Open(Path("extensions.db"));
    // mkdir on this name reports that it exists, but it is not a directory, so makeDirs throws
    // before any copy is created. The extension target is at version 0 and skipped, which makes
    // quorvane the label in the error.
    base::WriteFileAtomic(Path("blocked"), "a file where the folder should be");
    try {
        backupBeforeMigrate(Context(), targets(*extPool, *mainPool, 0, 1), Path("blocked/copies"), clock_);
        FAIL();
    } catch (const base::Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("respaldar quorvane antes de actualizar: ", 0), 0u) << e.what();
    }
    mainPool->Close();
    extPool->Close();
}

TEST_F(Copies, RotationKeepsTheThreeNewestOfALabelAndTouchesNothingElse) {
    std::string folder = Path("copies");
    fs::create_directories(folder);
    // Sorted newest first, the valid quorvane copies are F, E, D, C, B, A, so C, B and A go. The
    // near misses would show if they were accepted: those stamped 20240101 are old enough to be
    // deleted, and 20240230 would sort first and push D out of the three.
    std::vector<std::string> names = {
        "quorvane-58-20240101-000000.db",    // A
        "quorvane-59-20240102-000000.db",    // B
        "quorvane-60-20240103-000000.db",    // C
        "quorvane-61-20240104-000000.db",    // D
        "quorvane-61-20240105-000000.db",    // E
        "quorvane-61-20240105-000000-2.db",  // F: same stamp, later sequence
        "quorvane-61-20240101-000000-1.db",  // sequence 1 is never written: not a copy
        "quorvane-61-20240230-000000.db",    // no such day
        "quorvane-061-20240101-000000.db",   // leading zero
        "quorvane-61-20240101-000000.db.bak",
        "extensions-1-20200101-000000.db",  // another label
        "extensions-2-20200101-000000.db",    "extensions-3-20200101-000000.db",
        "extensions-3-20200102-000000.db",
    };
    for (const std::string& n : names) base::WriteFileAtomic(folder + "/" + n, "x");
    // Its stamp is the oldest of all and an empty folder can be removed like a file, so only the
    // check for a regular file spares it.
    fs::create_directory(folder + "/quorvane-1-20000101-000000.db");  // a folder, not a file

    rotatePreMigrationBackups(folder, "quorvane");
    // Twelve of the fifteen entries remain, in byte order, where "-2.db" comes before ".db"
    // because '-' sorts below '.'.
    std::vector<std::string> want = {
        "extensions-1-20200101-000000.db",  "extensions-2-20200101-000000.db",
        "extensions-3-20200101-000000.db",  "extensions-3-20200102-000000.db",
        "quorvane-061-20240101-000000.db",  "quorvane-1-20000101-000000.db",
        "quorvane-61-20240101-000000-1.db", "quorvane-61-20240101-000000.db.bak",
        "quorvane-61-20240104-000000.db",   "quorvane-61-20240105-000000-2.db",
        "quorvane-61-20240105-000000.db",   "quorvane-61-20240230-000000.db",
    };
    EXPECT_EQ(Entries("copies"), want);
}

}  // namespace
}  // namespace qv::store::sqlite

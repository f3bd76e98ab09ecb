/*
 * Exercises the probes, the URI builder and the backup file check on small SQLite files made in a
 * temporary folder. The probe tests ask what a file is and which version it has, and compare
 * hashes and folder listings to show that asking leaves no trace. The later tests take copies of a
 * real store through the same functions, then damage good files one way at a time and look for the
 * matching message.
 */
#include "store/sqlite/backups.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "store/sqlite/conn.hpp"
#include "store/sqlite/sqlite.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite {
namespace {

using namespace testing;

class Probes : public TempDirTest {};

TEST_F(Probes, ScopeIsToldByTheTablesTheFileHolds) {
    struct Case {
        const char* schema;
        const char* scope;  // null: not a backup of ours
    };
    // The third case holds both tables and is still "data": `users` decides first, and
    // `extension_packages` counts only without it.
    const Case cases[] = {
        {"CREATE TABLE users (id)", "data"},
        {"CREATE TABLE extension_packages (sha256)", "extensions"},
        {"CREATE TABLE users (id); CREATE TABLE extension_packages (sha256)", "data"},
        {"CREATE TABLE other (x)", nullptr},
    };
    // Gives each case a file of its own, so the tables of one schema cannot decide the scope of
    // the next.
    int n = 0;
    for (const Case& c : cases) {
        std::string path = Path("case" + std::to_string(n++) + ".db");
        ExecFile(path, c.schema);
        if (c.scope != nullptr) {
            EXPECT_EQ(BackupScopeOf(path), c.scope) << c.schema;
        } else {
            try {
                BackupScopeOf(path);
                // Reached only when the probe did not throw; an exception of a type other than
                // base::Error leaves the try and fails the test too.
                ADD_FAILURE() << c.schema;
            } catch (const base::Error& e) {
                EXPECT_EQ(std::string(e.what()), "sqlite: el archivo no es un respaldo de Quorvane");
            }
        }
    }
}

TEST_F(Probes, VersionIsTheHighestRowAppliedOrNot) {
    std::string path = Path("b.db");
    ExecFile(
        path,
        "CREATE TABLE goose_db_version (id INTEGER PRIMARY KEY AUTOINCREMENT, version_id INTEGER NOT NULL, "
        "is_applied INTEGER NOT NULL, tstamp TIMESTAMP DEFAULT (datetime('now')));"
        "INSERT INTO goose_db_version (version_id, is_applied) VALUES (0, 1), (5, 1), (6, 0)");
    // Version 6 has is_applied 0 and still wins over 5: the probe takes the highest version_id
    // without looking at is_applied.
    EXPECT_EQ(BackupVersion(path), 6);

    std::string noTable = Path("c.db");
    ExecFile(noTable, "CREATE TABLE users (id)");
    try {
        BackupVersion(noTable);
        FAIL();
    } catch (const base::Error& e) {
        EXPECT_EQ(std::string(e.what()), "sqlite: el archivo no tiene tabla de versiones (goose_db_version)");
    }
}

TEST_F(Probes, AProbeNeverCreatesOrChangesTheFileItJudges) {
    // A file in WAL mode, as a copy of a live database would be.
    std::string path = Path("offered.db");
    // WAL mode is recorded in the file's header and outlives the connection. The probes therefore
    // meet a WAL database with no log beside it, where an ordinary connection would create -wal
    // and -shm files just to read.
    ExecFile(path,
             "PRAGMA journal_mode = WAL; CREATE TABLE users (id); CREATE TABLE goose_db_version (id INTEGER "
             "PRIMARY KEY AUTOINCREMENT, version_id INTEGER NOT NULL, is_applied INTEGER NOT NULL, tstamp "
             "TIMESTAMP); INSERT INTO goose_db_version (version_id, is_applied) VALUES (0, 1), (3, 1);");
    std::string before = FileSHA(path);
    EXPECT_EQ(BackupScopeOf(path), "data");
    EXPECT_EQ(BackupVersion(path), 3);
    EXPECT_EQ(FileSHA(path), before);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"offered.db"})) << "no -wal or -shm beside it";

    // A missing file stays missing and fails with SQLite's own error.
    std::string missing = Path("missing.db");
    EXPECT_THROW(BackupVersion(missing), SqliteError);
    EXPECT_THROW(BackupScopeOf(missing), SqliteError);
    // Opening a missing path in SQLite's usual read-write-create mode would have left a new file
    // here.
    EXPECT_FALSE(fs::exists(missing));

    // A file that is not SQLite fails with SQLite's own error too.
    std::string text = Path("notes.txt");
    base::WriteFileAtomic(text, std::string(200, 'z'));
    EXPECT_THROW(BackupScopeOf(text), SqliteError);
    EXPECT_EQ(FileSHA(text), base::SHA256Hex(std::string(200, 'z')));
}

TEST_F(Probes, DataStillInACopiedWalIsReadWithoutTouchingTheFiles) {
    // A live database whose writes are all still in its -wal, copied by hand
    // together with it.
    std::string live = Path("live.db");
    auto writer = RawConn(live);
    // With automatic checkpoints off, commits stay in the log and are not moved into the main
    // file. The answers "data" and 7 further down can then come only from reading the -wal.
    writer->ExecScript(
        "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE users (id); CREATE TABLE "
        "goose_db_version (id INTEGER PRIMARY KEY AUTOINCREMENT, version_id INTEGER NOT NULL, is_applied "
        "INTEGER NOT NULL, tstamp TIMESTAMP); INSERT INTO goose_db_version (version_id, is_applied) VALUES "
        "(0, 1), (7, 1);");
    fs::create_directories(dir_ / "offered");
    const std::string offered = (dir_ / "offered" / "telk.db").string();
    fs::copy_file(live, offered);
    fs::copy_file(live + "-wal", offered + "-wal");
    // Must come after both copies: when the last connection closes, SQLite checkpoints the log
    // into the main file and deletes it, and there would be no -wal left to copy.
    writer.reset();
    const std::string mainBefore = FileSHA(offered);
    const std::string walBefore = FileSHA(offered + "-wal");

    // The probes' own copies go to a temporary folder watched by the test.
    const fs::path tmp = dir_ / "tmp";
    fs::create_directories(tmp);
    const char* oldTmp = std::getenv("TMPDIR");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string savedTmp = oldTmp != nullptr ? oldTmp : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    std::string scope;
    int64_t version = -1;
    // Exceptions are caught here so that TMPDIR is put back whatever the probes do; an escaping
    // one would leave later tests in the same process with a temporary folder that may be gone.
    try {
        scope = BackupScopeOf(offered);
        version = BackupVersion(offered);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    // A variable that was not set is removed again, since an empty TMPDIR is not the same as none.
    if (oldTmp != nullptr) {
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }

    EXPECT_EQ(scope, "data");
    EXPECT_EQ(version, 7);
    EXPECT_EQ(Entries("offered"), (std::vector<std::string>{"telk.db", "telk.db-wal"}))
        << "no -shm beside it";
    EXPECT_EQ(FileSHA(offered), mainBefore);
    EXPECT_EQ(FileSHA(offered + "-wal"), walBefore);
    EXPECT_EQ(Entries("tmp"), std::vector<std::string>{}) << "the probe's copy is gone";
}

TEST(FileURI, EscapesWhatSQLiteWouldReadAsURISyntax) {
    EXPECT_EQ(fileURI("/data/telk.db"), "file:/data/telk.db");
    // Unescaped, "?" would start the URI's parameters, "#" its fragment and "%" an escape, so
    // SQLite would open a different path.
    EXPECT_EQ(fileURI("/a b/c?d#e%f.db"), "file:/a%20b/c%3Fd%23e%25f.db");
    EXPECT_EQ(fileURI("C:\\Users\\x\\telk.db"), "file:C:/Users/x/telk.db");
    EXPECT_EQ(fileURI("\\\\server\\share\\telk.db"), "file:////server/share/telk.db");
    // A relative path gets no leading slash, and a letter outside ASCII is escaped byte by byte:
    // the two UTF-8 bytes of ñ give %C3%B1.
    EXPECT_EQ(fileURI("relative/ñ.db"), "file:relative/%C3%B1.db");
}

TEST_F(Probes, ABackupCopyOfTheStoreIsRecognised) {
    auto store = OpenFile(Path("telk.db"), "", nullptr, {.mainMigrations = TestSet("store")});
    // The test set has no users table: give the copy one, as the real schema has.
    store->runner().Exec(Context(), "CREATE TABLE users (id TEXT PRIMARY KEY)");
    store->runner().Exec(Context(), "INSERT INTO items (id, n) VALUES ('a', 1)");
    std::string copy = Path("backup.db");
    store->Backup(Context(), copy);
    EXPECT_EQ(BackupScopeOf(copy), "data");
    // The version table travels with the copy. Main and extension databases count their versions
    // separately, here 2 and 3.
    EXPECT_EQ(BackupVersion(copy), 2);
    EXPECT_EQ(Text(*RawConn(copy, true), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Scalar(*RawConn(copy, true), "SELECT COUNT(*) FROM items"), 1);
    // The destination must not be an existing non-empty file.
    EXPECT_THROW(store->Backup(Context(), copy), SqliteError);

    std::string extCopy = Path("ext-backup.db");
    // VACUUM INTO writes a compacted copy of the connection's database to the named file.
    store->ext().conn->Exec(Context(), "VACUUM INTO ?", {extCopy});
    EXPECT_EQ(BackupScopeOf(extCopy), "extensions");
    EXPECT_EQ(BackupVersion(extCopy), 3);
    store->Close();
}

// The file of a good backup is whole by itself, and no bigger than its
// store said it would be.
TEST_F(Probes, AStoreBackupPassesTheFileCheckWithinItsMeasure) {
    auto store = OpenFile(Path("telk.db"), "", nullptr, {.mainMigrations = TestSet("store")});
    for (int i = 0; i < 300; ++i) {
        // The letter repeats every 26 rows, so the number at the end is what keeps the ids
        // distinct. Some 2000 characters in each of 300 rows make a database of well over 600,000
        // bytes.
        store->runner().Exec(Context(), "INSERT INTO items (id, n) VALUES (?, ?)",
                             {std::string(2000, static_cast<char>('a' + i % 26)) + std::to_string(i), i});
    }
    // Measured before the copy is made, as a caller checking for room would need it; it is an
    // upper limit, hence the comparison with "at most" below.
    const int64_t measured = store->BackupSize(Context());
    const std::string copy = Path("backup.db");
    store->Backup(Context(), copy);
    EXPECT_LE(static_cast<int64_t>(fs::file_size(copy)), measured);
    const BackupCheck check = CheckBackupFile(copy);
    // The copy is far below kFullCheckBytes, the default limit of 128 MiB, so it gets the full
    // check.
    EXPECT_EQ(check.pragma, "integrity_check");
    EXPECT_TRUE(check.full);
    // Past the size for the full check, the quick one stands for it.
    EXPECT_EQ(CheckBackupFile(copy, 4096).pragma, "quick_check");
    store->Close();
}

TEST_F(Probes, TheFileCheckRefusesAFileThatIsNotWholeAlone) {
    // Makes a sound file of 40 rows with 3000 random bytes each, about 120,000 bytes, so that it
    // has plenty of pages to cut off or overwrite.
    auto good = [&](const std::string& name) {
        const std::string path = Path(name);
        ExecFile(path,
                 "CREATE TABLE t (x BLOB); INSERT INTO t SELECT randomblob(3000) FROM "
                 "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                 "SELECT i FROM n)");
        return path;
    };
    // `make` runs only when the loop reaches its case and returns the path to check; `says` is the
    // part of the message that tells this refusal from the others.
    struct Case {
        std::string what;
        std::function<std::string()> make;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"in WAL mode",
         [&] {
             const std::string path = good("wal.db");
             // The connection is closed again and leaves no log behind, so the refusal has to come
             // from the mode kept in the header.
             ExecFile(path, "PRAGMA journal_mode = WAL");
             return path;
         },
         "modo WAL"},
        {"with a journal beside it",
         [&] {
             const std::string path = good("journal.db");
             // A single byte is no valid log; the presence of the companion is enough to refuse
             // the file.
             std::ofstream(path + "-wal") << "x";
             return path;
         },
         "quedó journal.db-wal junto al respaldo"},
        {"cut short",
         [&] {
             const std::string path = good("cut.db");
             // The header still states the full number of pages while half of the file is gone.
             fs::resize_file(path, fs::file_size(path) / 2);
             return path;
         },
         "no pasó la revisión"},
        {"with a page overwritten",
         [&] {
             const std::string path = good("page.db");
             // Opening for both input and output keeps the existing content; output alone would
             // truncate the file.
             std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
             // With pages of 4096 bytes, offset 12288 is the start of the fourth page. The header
             // in the first page stays intact, so the file still opens and the damage shows only
             // when the pages are checked.
             f.seekp(4096 * 3);
             f << std::string(4096, '\xff');
             return path;
         },
         "no pasó la revisión"},
        {"empty",
         [&] {
             // SQLite opens a file of zero bytes as an empty database, so this case needs a
             // refusal of its own.
             std::ofstream(Path("empty.db")) << "";
             return Path("empty.db");
         },
         "incompleto"},
        {"missing", [&] { return Path("missing.db"); }, "examinar el respaldo"},
    };
    // The untouched file passes, which ties the refusals below to the change each case makes.
    EXPECT_EQ(CheckBackupFile(good("good.db")).pragma, "integrity_check");
    for (const Case& c : cases) {
        const std::string path = c.make();
        const std::string err = ErrorOf([&] { CheckBackupFile(path); });
        EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": " << err;
    }
}

}  // namespace
}  // namespace qv::store::sqlite

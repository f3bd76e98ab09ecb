/*
 * Tests the move of extension data from the old tables of the main database into the extension
 * database. Each test builds the old tables by hand, runs the move and compares its report with
 * the rows that ended up in the extension file. Besides the plain copy, the tests cover a second
 * run, data already at the destination, and failures halfway, which must leave the destination
 * empty.
 */
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/format.hpp"
#include "store/sqlite/ext_store.hpp"
#include "store/sqlite/sqlite.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite {
namespace {

using namespace testing;
using Imports = std::vector<domain::LegacyExtensionImport>;

// A main database of the earlier layout and a migrated extension database.
class LegacyMove : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        main_ = Pool::Open(Path("telk.db"));
        ext_ = Pool::Open(Path("extensions.db"));
        // Only the extension database is migrated, as the move inserts into its tables. The main
        // one stays empty until a test creates the old layout.
        migrateExt(Context(), *ext_);
    }
    void TearDown() override {
        // Both pools have files under the base fixture's directory, so they close before its
        // teardown.
        main_->Close();
        ext_->Close();
        TempDirTest::TearDown();
    }

    void oldTables() {
        // The tables have just the columns the move reads and no constraints, so tests can store a
        // key without its extension, or one that is too long.
        main_->Exec(Context(),
                    "CREATE TABLE extensions (tenant_id TEXT, id TEXT, name TEXT, package_sha256 TEXT, "
                    "updated_at INTEGER)");
        main_->Exec(Context(),
                    "CREATE TABLE extension_packages (tenant_id TEXT, extension_id TEXT, data BLOB)");
        main_->Exec(
            Context(),
            "CREATE TABLE extension_storage (tenant_id TEXT, extension_id TEXT, key TEXT, value BLOB, "
            "rev INTEGER, updated_at INTEGER)");
    }
    void registered(const std::string& id, const std::string& name, const std::string& package,
                    int64_t updatedAt = 100) {
        // The hash is taken from the package itself, so it matches. A test for a mismatch has to
        // insert its own rows.
        main_->Exec(Context(), "INSERT INTO extensions VALUES ('local', ?, ?, ?, ?)",
                    {id, name, base::SHA256Hex(package), updatedAt});
        main_->Exec(Context(), "INSERT INTO extension_packages VALUES ('local', ?, ?)", {id, Bytes(package)});
    }
    void oldKeys(const std::string& id, int count) {
        for (int i = 0; i < count; ++i) {
            // Revision and time differ for every key, so a mixed-up row would show: with 10 keys
            // the last is k09, revision 11, time 59.
            main_->Exec(
                Context(), "INSERT INTO extension_storage VALUES ('local', ?, ?, ?, ?, ?)",
                {id, base::Format("k%02d", i), Bytes(std::string("v")), int64_t{i + 2}, int64_t{50 + i}});
        }
    }
    Imports move() { return moveLegacyExtensionData(Context(), *main_, *ext_); }
    std::vector<std::string> extRows(const std::string& sql) {
        // Reads the file through a connection apart from the pool, so it sees only what was
        // committed.
        return Rows(*RawConn(Path("extensions.db"), true), sql);
    }

    std::shared_ptr<Pool> main_;
    std::shared_ptr<Pool> ext_;
};

TEST_F(LegacyMove, WithoutTheOldTablesNothingHappens) {
    // A registry alone gives nothing to move. It even lacks the name column, which does no harm
    // because the move returns before reading it.
    main_->Exec(Context(), "CREATE TABLE extensions (id TEXT)");
    EXPECT_EQ(move(), Imports{});
    // No transaction was begun on the extension database: its lock is free and nothing changed.
    EXPECT_EQ(extRows("SELECT COUNT(*) FROM extension_packages"), std::vector<std::string>{"0"});
}

TEST_F(LegacyMove, CopiesPackagesAndKeysAndReportsPerExtensionInIdOrder) {
    oldTables();
    // Registered before acme, so the expected order comes from the report, not from insertion.
    registered("zeta", "Zeta", "zeta package", 0);
    registered("acme", "Acme", "acme package");
    oldKeys("acme", 10);
    oldKeys("orphan", 2);  // storage of an extension no longer registered

    // The move reads the real clock, so its time can only be checked as lying between two
    // readings.
    int64_t before = base::RealClock().Now();
    Imports got = move();
    int64_t after = base::RealClock().Now();
    // After id and name come whether the package was copied, the keys copied and the keys
    // discarded. The orphan has no registered name, so its id stands in.
    Imports want = {
        {"acme", "Acme", true, 10, 0}, {"orphan", "orphan", false, 2, 0}, {"zeta", "Zeta", true, 0, 0}};
    EXPECT_EQ(got, want);

    // The time filter leaves out zeta, whose registry time is 0. The size 12 is the length of
    // "acme package".
    EXPECT_EQ(extRows("SELECT sha256, size, created_at, CAST(data AS TEXT) FROM extension_packages WHERE "
                      "created_at = 100"),
              std::vector<std::string>{base::SHA256Hex("acme package") + "|12|100|acme package"});
    // A registry time of 0 gives the package the time of the move.
    int64_t zetaCreated = 0;
    ext_->QueryRow(Context(), "SELECT created_at FROM extension_packages WHERE sha256 = ?",
                   {base::SHA256Hex("zeta package")}, [&](const Row& r) { zetaCreated = r.Int64(0); });
    EXPECT_GE(zetaCreated, before);
    EXPECT_LE(zetaCreated, after);
    EXPECT_EQ(
        extRows("SELECT key, CAST(value AS TEXT), rev, updated_at FROM extension_storage WHERE extension_id "
                "= 'acme' AND key IN ('k00', 'k09') ORDER BY key"),
        (std::vector<std::string>{"k00|v|2|50", "k09|v|11|59"}));

    // Again: packages already there are not reported; keys already there win.
    Imports again = move();
    // zeta is missing from this report: its package is already there and it has no keys, so
    // nothing creates a record for it.
    Imports wantAgain = {{"acme", "Acme", false, 0, 10}, {"orphan", "orphan", false, 0, 2}};
    EXPECT_EQ(again, wantAgain);
    EXPECT_EQ(extRows("SELECT COUNT(*) FROM extension_packages"), std::vector<std::string>{"2"});
}

TEST_F(LegacyMove, APackageNotMatchingItsHashCopiesNothing) {
    oldTables();
    registered("acme", "Acme", "acme package");
    oldKeys("acme", 3);
    // Sixty-four letters look like a hash but are not that of 'x'. Packages are read in id order,
    // so acme is already copied when "bad" fails, and its copy must be undone.
    main_->Exec(Context(), "INSERT INTO extensions VALUES ('local', 'bad', 'Bad', ?, 1)",
                {std::string(64, 'a')});
    main_->Exec(Context(), "INSERT INTO extension_packages VALUES ('local', 'bad', CAST('x' AS BLOB))");
    try {
        move();
        FAIL();
    } catch (const base::Error& e) {
        // The whole text is compared: an error raised while handling a row must come out as it is,
        // not wrapped as a failure to read the old packages.
        EXPECT_EQ(
            std::string(e.what()),
            "sqlite: el paquete guardado de la extensión \"bad\" no coincide con su hash: no se copia nada");
    }
    EXPECT_EQ(
        extRows(
            "SELECT (SELECT COUNT(*) FROM extension_packages) + (SELECT COUNT(*) FROM extension_storage)"),
        std::vector<std::string>{"0"});
    // The main database is never changed.
    EXPECT_EQ(Scalar(*RawConn(Path("telk.db"), true), "SELECT COUNT(*) FROM extension_storage"), 3);
}

TEST_F(LegacyMove, DataAlreadyInTheExtensionDatabaseWins) {
    oldTables();
    registered("acme", "Acme", "acme package");
    oldKeys("acme", 4);
    // The same package with time 7 instead of the registry's 100, so a replaced row would show.
    ext_->Exec(Context(),
               "INSERT INTO extension_packages VALUES ('local', ?, 12, CAST('acme package' AS BLOB), 7)",
               {base::SHA256Hex("acme package")});
    // A single key, not among the old ones, is enough to discard all 4: the two stores are never
    // merged.
    ext_->Exec(Context(),
               "INSERT INTO extension_storage VALUES ('local', 'acme', 'mine', CAST('x' AS BLOB), 1, 1)");
    Imports want = {{"acme", "Acme", false, 0, 4}};
    EXPECT_EQ(move(), want);
    EXPECT_EQ(extRows("SELECT key FROM extension_storage"), std::vector<std::string>{"mine"});
    EXPECT_EQ(extRows("SELECT created_at FROM extension_packages"), std::vector<std::string>{"7"});
}

TEST_F(LegacyMove, AFailureWhileCopyingRollsEverythingBack) {
    oldTables();
    registered("acme", "Acme", "acme package");
    oldKeys("acme", 2);
    // A key the extension database refuses (longer than 256 characters).
    main_->Exec(Context(),
                "INSERT INTO extension_storage VALUES ('local', 'acme', ?, CAST('v' AS BLOB), 1, 1)",
                {std::string(300, 'k')});
    // The long key sorts after k00 and k01, so the package and two keys are already inserted when
    // it is refused.
    try {
        move();
        FAIL();
    } catch (const base::Error& e) {
        // Only the start of the message is compared, as the rest is SQLite's own wording.
        EXPECT_EQ(
            std::string(e.what()).rfind("sqlite: copiar el almacén de \"acme\": CHECK constraint failed", 0),
            0u)
            << e.what();
    }
    // The sum is 0 only if both tables are empty.
    EXPECT_EQ(
        extRows(
            "SELECT (SELECT COUNT(*) FROM extension_packages) + (SELECT COUNT(*) FROM extension_storage)"),
        std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace qv::store::sqlite

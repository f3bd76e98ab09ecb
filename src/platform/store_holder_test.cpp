#include "platform/store_holder.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/sync.hpp"
#include "base/timeutil.hpp"
#include "domain/errors.hpp"
#include "platform/config.hpp"
#include "platform/test_util.hpp"
#include "store/accounts_repos.hpp"
#include "store/fields_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using testing::PlatformTest;

void execSQL(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

int64_t systemUsers(store::Store& st) {
    return st.Users()->CountByKind(Context{}, "system");
}

// "<code> <status>" of the domain error `fn` throws, wherever it sits among
// the causes; "" when it throws none.
template <class F>
std::string refusalOf(F&& fn) {
    try {
        fn();
    } catch (...) {
        if (const domain::Error* e = domain::AsDomainError(std::current_exception()))
            return e->Code + " " + std::to_string(e->Status);
        return "not a domain error: " + base::ErrorText(std::current_exception());
    }
    return "";
}

class StoreHolderTest : public PlatformTest {
protected:
    std::string DatabasePathFor(const std::string& ini, const std::vector<std::string>& args) {
        const std::string conf = (dir_ / "conf.ini").string();
        base::WriteFileAtomic(conf, ini);
        return DatabasePath(configController(conf), args);
    }
};

TEST_F(StoreHolderTest, DatabasePathFromTheConfigFileFlagsAndEnvironment) {
    for (const char* v : {"DB_NAME", "DB_PATH"}) env_.Set(v, std::nullopt);
    const std::string data = dir_.string();
    const std::string cwd = fs::current_path().string();

    // A first start writes the section with its defaults.
    EXPECT_EQ(DatabasePathFor("", {}), data + "/telk.db");
    EXPECT_EQ(base::ReadFile(dir_ / "conf.ini"), "[SQLite]\nname = telk.db\npath =\n");

    EXPECT_EQ(DatabasePathFor("[SQLite]\nname =\npath = datos\n", {}), data + "/datos/telk.db");
    EXPECT_EQ(DatabasePathFor("[SQLite]\nname = tienda.db\npath = /srv/db\n", {}), "/srv/db/tienda.db");
    // Flags and variables are against the working directory, not the data directory.
    EXPECT_EQ(DatabasePathFor("[SQLite]\npath = datos\n", {"run", "-path", "otra"}), cwd + "/otra/telk.db");
    EXPECT_EQ(DatabasePathFor("[SQLite]\npath = datos\n", {"--name=x.db"}), data + "/datos/x.db");
    env_.Set("DB_PATH", "var");
    env_.Set("DB_NAME", "v.db");
    EXPECT_EQ(DatabasePathFor("[SQLite]\n", {"-path", "otra"}), cwd + "/var/v.db");
    env_.Set("DB_PATH", "");
    EXPECT_EQ(DatabasePathFor("[SQLite]\n", {"-path", "otra"}), cwd + "/otra/v.db");
}

TEST_F(StoreHolderTest, ALegacyDatabaseIsSetAsideAndANewOneMade) {
    const fs::path path = dir_ / "db" / "telk.db";
    fs::create_directories(path.parent_path());
    execSQL(
        path,
        "CREATE TABLE users (id TEXT PRIMARY KEY, kind TEXT); INSERT INTO users VALUES ('viejo', 'viejo');");
    base::FakeClock clock(1'717'243'200'000);
    const std::string aside = path.string() + ".legacy-" + base::FileStamp(clock.Now());

    base::LogCapture log;
    auto st = openStoreAt(path.string(), clock);
    ASSERT_TRUE(fs::exists(aside));
    int rows = 0;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(aside.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_exec(
        db, "SELECT id FROM users",
        [](void* n, int, char**, char**) {
            ++*static_cast<int*>(n);
            return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"La base de datos " + path.string() +
                                                        " usaba el esquema anterior; se respaldó en " +
                                                        aside + " y se creó una nueva."}));
    // The new database is migrated and empty of the old rows.
    EXPECT_EQ(st->Users()->CountByKind(Context{}, "viejo"), 0);
    st->Close();
}

TEST_F(StoreHolderTest, OpeningFailuresBecomeTheStartUpMessage) {
    const fs::path path = dir_ / "telk.db";
    openStoreAt(path.string())->Close();
    execSQL(path, "INSERT INTO goose_db_version (version_id, is_applied) VALUES (999999, 1);");
    const auto before = base::ReadFile(path);
    try {
        NewStoreHolder(path.string());
        ADD_FAILURE() << "opened";
    } catch (...) {
        EXPECT_EQ(
            OpenErrorMessage(std::current_exception()),
            "Los datos de esta computadora son de una versión más nueva de Quorvane que esta (v0.20.0). "
            "Instala la versión más reciente para abrirlos; no se modificó nada.");
    }
    EXPECT_EQ(base::ReadFile(path), before);
    EXPECT_FALSE(fs::exists(dir_ / "update-backups"));

    EXPECT_EQ(OpenErrorMessage(std::make_exception_ptr(base::Error("sqlite: abrir x: disco lleno"))),
              "No se pudo abrir la base de datos: sqlite: abrir x: disco lleno");
}

TEST_F(StoreHolderTest, RestoreSwapsTheDatabaseUnderRunningCallers) {
    const std::string path = (dir_ / "telk.db").string();
    auto holder = NewStoreHolder(path);
    const std::string backup = (dir_ / "respaldo.db").string();
    holder->Backup(Context{}, backup);
    // VACUUM INTO refuses a file that is there and not empty.
    EXPECT_THROW(holder->Backup(Context{}, backup), base::Error);

    holder->Users()->EnsureSystem(Context{});
    ASSERT_EQ(systemUsers(*holder), 1);
    auto takenBefore = holder->Users();
    // A reader that comes while the files change waits for the swap.
    std::future<int64_t> duringSwap;
    holder->OnRestoreStep([&](std::string_view step) {
        if (step == "restore-aside")
            duringSwap = std::async(std::launch::async, [&] { return systemUsers(*holder); });
    });

    EXPECT_TRUE(holder->Restore(Context{}, backup).empty());
    EXPECT_EQ(duringSwap.get(), 0);
    EXPECT_EQ(systemUsers(*holder), 0);
    EXPECT_EQ(holder->Path(), path);
    // A repository taken before the swap reads the restored file.
    EXPECT_EQ(takenBefore->CountByKind(Context{}, "system"), 0);
    EXPECT_FALSE(fs::exists(path + ".restore-tmp"));
    EXPECT_FALSE(fs::exists(path + ".restore-old"));

    holder->Close();
    EXPECT_THROW(systemUsers(*holder), base::Error);
}

TEST_F(StoreHolderTest, RestoreWaitsForWorkOnTheOldDatabaseAndGivesUpWithItsContext) {
    auto holder = NewStoreHolder((dir_ / "telk.db").string());
    const std::string backup = (dir_ / "respaldo.db").string();
    holder->Backup(Context{}, backup);

    base::Event inside, release;
    auto working = std::async(std::launch::async, [&] {
        holder->WithTx(Context{}, [&](store::Store& tx) {
            tx.Users()->EnsureSystem(Context{});
            inside.Set();
            ASSERT_TRUE(release.Wait(Context{}));
        });
    });
    ASSERT_TRUE(inside.Wait(Context{}));
    auto [ctx, cancel] = base::WithCancel(Context{});
    cancel();
    try {
        holder->Restore(ctx, backup);
        ADD_FAILURE() << "restored under a running transaction";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.Text(), "context canceled");
    }
    release.Set();
    working.get();
    // The old files were left alone: the transaction's write is there.
    EXPECT_EQ(systemUsers(*holder), 1);

    holder->Restore(Context{}, backup);
    EXPECT_EQ(systemUsers(*holder), 0);
    holder->Close();
}

TEST_F(StoreHolderTest, AFailedRestorePutsTheLiveDatabaseBackAndReopensIt) {
    const std::string path = (dir_ / "telk.db").string();
    auto holder = NewStoreHolder(path);
    const std::string newer = (dir_ / "mas-nuevo.db").string();
    holder->Backup(Context{}, newer);
    execSQL(newer, "INSERT INTO goose_db_version (version_id, is_applied) VALUES (99999999, 1)");
    const std::string garbage = (dir_ / "basura.db").string();
    base::WriteFileAtomic(garbage, std::string(8192, 'x'));
    holder->Users()->EnsureSystem(Context{});

    struct Case {
        std::string source;
        std::string prefix;
    };
    // The copy failing, and the reopening failing once the copy is in place.
    for (const Case& c :
         {Case{(dir_ / "no-existe.db").string(), "no se pudo copiar el respaldo junto a la base de datos: "},
          Case{garbage, "no se pudo abrir ni preparar la copia del respaldo: "},
          Case{newer, "no se pudo abrir ni preparar la copia del respaldo: "}}) {
        SCOPED_TRACE(c.source);
        try {
            holder->Restore(Context{}, c.source);
            ADD_FAILURE() << "restored";
        } catch (const base::Error& e) {
            EXPECT_TRUE(e.Text().starts_with(c.prefix)) << e.Text();
        }
        // The live data answers, and takes writes, as before.
        EXPECT_EQ(systemUsers(*holder), 1);
        holder->WithTx(Context{}, [](store::Store& tx) { tx.Users()->EnsureSystem(Context{}); });
        for (const char* leftover :
             {".restore-tmp", ".restore-tmp-wal", ".restore-old", ".restore-old-wal"}) {
            EXPECT_FALSE(fs::exists(path + leftover)) << leftover;
        }
    }
    holder->Close();
}

// Held back, the writes already running end and land; every other write,
// by a transaction or by a repository's own statement, is refused as a
// restore's (503), while reads go on; the holder's own context writes, and
// every write goes again once the hold ends.
TEST_F(StoreHolderTest, HeldWritesRefuseEveryWriteButTheHoldersOwn) {
    auto holder = NewStoreHolder((dir_ / "telk.db").string());
    base::Event inside, release;
    auto working = std::async(std::launch::async, [&] {
        holder->WithTx(Context{}, [&](store::Store& tx) {
            tx.Users()->EnsureSystem(Context{});
            inside.Set();
            ASSERT_TRUE(release.Wait(Context{}));
        });
    });
    ASSERT_TRUE(inside.Wait(Context{}));
    auto holding = std::async(std::launch::async, [&] { return holder->HoldWrites(Context{}); });
    release.Set();
    working.get();
    auto [own, resume] = holding.get();
    EXPECT_EQ(systemUsers(*holder), 1);

    auto backups = holder->Backups();
    EXPECT_EQ(refusalOf([&] {
                  backups->Create(Context{}, {"/x/telk-20260101-120000.db", "manual", "", ""});
              }),
              "restore-in-progress 503");
    EXPECT_EQ(refusalOf([&] {
                  holder->WithTx(Context{}, [](store::Store& tx) { tx.Users()->EnsureSystem(Context{}); });
              }),
              "restore-in-progress 503");
    EXPECT_TRUE(backups->List(Context{}).empty());
    const std::string id = backups->Create(own, {"/x/telk-20260101-120000.db", "manual", "", ""});
    resume();
    backups->Finish(Context{}, id, {"ok", 1, ""});
    EXPECT_EQ(backups->Get(Context{}, id).Status, "ok");
    holder->Close();
}

// When the restored file does not open in its place and the old files, put
// back, do not open either, every call says what happened (503) until the
// process starts again.
TEST_F(StoreHolderTest, OldDataThatDoesNotOpenAgainAnswersEveryCallWithWhatHappened) {
    const std::string path = (dir_ / "telk.db").string();
    auto holder = NewStoreHolder(path);
    const std::string backup = (dir_ / "respaldo.db").string();
    holder->Backup(Context{}, backup);
    holder->OnRestoreStep([&](std::string_view step) {
        if (step == "restore-placed") throw base::Error("no abre");
        if (step == "restore-undone") {
            base::WriteFileAtomic(path + ".restore-old", std::string(8192, 'x'));
            for (const char* journal : {"-wal", "-shm"}) fs::remove(path + ".restore-old" + journal);
        }
    });
    try {
        holder->Restore(Context{}, backup);
        ADD_FAILURE() << "restored";
    } catch (const domain::Error& e) {
        EXPECT_EQ(e.Code, "data-unavailable");
        EXPECT_EQ(e.Status, 503);
        EXPECT_TRUE(
            e.Message.starts_with("Los datos de la tienda no se pudieron volver a abrir después de una "
                                  "restauración que falló ("))
            << e.Message;
    }
    EXPECT_EQ(refusalOf([&] { systemUsers(*holder); }), "data-unavailable 503");
    EXPECT_EQ(refusalOf([&] { holder->ReadTx(Context{}, [](store::Store&) {}); }), "data-unavailable 503");
    holder->Close();
}

// A start after a swap was cut between its renames (the database missing,
// its old files set aside, the copy ready beside them) or once the copy
// took the database's place: a copy that does not check out as the
// restore's whole copy of this shop's data goes and the old data comes
// back; the copy stays only once it checks out. When neither does, nothing
// is deleted and the start refuses, naming both.
TEST_F(StoreHolderTest, AStartKeepsACutSwapsCopyOnlyOnceItChecksOut) {
    const fs::path shop = dir_ / "tienda" / "telk.db";
    {
        auto holder = NewStoreHolder(shop.string());
        holder->Users()->EnsureSystem(Context{});
        holder->Backups()->Create(Context{}, {(dir_ / "telk-20260101-120000.db").string(), "manual", "", ""});
        holder->Backup(Context{}, (dir_ / "copia.db").string());
        holder->Close();
    }
    // The restore's copy: the shop's register, other data.
    execSQL(dir_ / "copia.db", "DELETE FROM users WHERE kind = 'system'");
    const std::string whole = base::ReadFile(dir_ / "copia.db");
    {
        auto other = NewStoreHolder((dir_ / "otra" / "telk.db").string());
        other->Close();
    }
    const std::string junk(8192, 'x');
    struct Case {
        std::string name;
        std::string copy;
        bool placed;       // renamed into the database's place already
        std::string want;  // the start's note, "" when the copy stays
    };
    const std::vector<Case> cases = {
        {"vacía", "", false, "está vacío"},
        {"basura", junk, false, "no es una base de datos SQLite"},
        {"cortada", whole.substr(0, whole.size() / 2), false, "está dañado"},
        {"de extensiones", base::ReadFile(shop.parent_path() / "extensions.db"), false,
         "no tiene las tablas de los datos de la tienda"},
        {"de otra tienda", base::ReadFile(dir_ / "otra" / "telk.db"), false,
         "no es la copia que preparó la restauración"},
        {"basura en su lugar", junk, true, "no es una base de datos SQLite"},
        {"sana", whole, false, ""},
        {"sana en su lugar", whole, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path db = dir_ / c.name / "telk.db";
        fs::create_directories(db.parent_path());
        fs::copy_file(shop, db.string() + ".restore-old");
        base::WriteFileAtomic(db.string() + (c.placed ? "" : ".restore-tmp"), c.copy);

        base::LogCapture log;
        auto opened = NewStoreHolder(db.string());
        EXPECT_EQ(systemUsers(*opened), c.want.empty() ? 0 : 1);
        opened->Close();
        for (const auto& e : fs::directory_iterator(db.parent_path()))
            EXPECT_EQ(e.path().filename().string().find(".restore-"), std::string::npos) << e.path();
        const std::vector<std::string> said = log.Messages();
        ASSERT_FALSE(said.empty());
        if (c.want.empty()) {
            EXPECT_TRUE(said[0].starts_with("platform: se terminó la restauración que quedó a medias"))
                << said[0];
        } else {
            EXPECT_TRUE(
                said[0].starts_with("platform: se deshizo la restauración que quedó a medias: la copia "
                                    "restaurada no servía (" +
                                    c.want))
                << said[0];
        }
    }

    // Neither to trust: nothing goes, and the start says which files and why.
    const fs::path lost = dir_ / "ninguna" / "telk.db";
    fs::create_directories(lost.parent_path());
    base::WriteFileAtomic(lost.string() + ".restore-old", junk);
    base::WriteFileAtomic(lost.string() + ".restore-tmp", "");
    try {
        NewStoreHolder(lost.string());
        ADD_FAILURE() << "opened";
    } catch (const std::exception& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "no se pudo terminar ni deshacer la restauración que quedó a medias: la copia restaurada " +
                lost.string() + ".restore-tmp no sirve (está vacío) y la base anterior " + lost.string() +
                ".restore-old tampoco (no es una base de datos SQLite). No se borró nada: pon en lugar de " +
                lost.string() +
                " una copia sana de los datos, por ejemplo el respaldo más reciente de la carpeta de "
                "respaldos");
    }
    EXPECT_EQ(base::ReadFile(lost.string() + ".restore-old"), junk);
    EXPECT_TRUE(fs::exists(lost.string() + ".restore-tmp"));
    EXPECT_FALSE(fs::exists(lost));
}

// The files beside the database as a process ended there would leave them.
fs::path Snapshot(const fs::path& dir, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file()) fs::copy_file(e.path(), to / e.path().filename());
    }
    return to / "telk.db";
}

// Opened after the restored file failed to open in place, the old files go
// back; cut on their way back, the next open puts them back. With the
// database gone and only a copy of the data beside it, nothing opens.
TEST_F(StoreHolderTest, AFailedSwapGoesBackTheSameWayAndTheNextOpenEndsIt) {
    const std::string path = (dir_ / "db" / "telk.db").string();
    auto holder = NewStoreHolder(path);
    const std::string backup = (dir_ / "respaldo.db").string();
    holder->Backup(Context{}, backup);
    holder->Users()->EnsureSystem(Context{});

    std::vector<fs::path> cuts;
    holder->OnRestoreStep([&](std::string_view step) {
        cuts.push_back(Snapshot(dir_ / "db", dir_ / ("corte-" + std::to_string(cuts.size()))));
        if (step == "restore-placed") throw base::Error("no abre");
    });
    try {
        holder->Restore(Context{}, backup);
        ADD_FAILURE() << "restored";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.Text(),
                  "la copia del respaldo no se pudo abrir en el lugar de la base de datos: no abre");
    }
    EXPECT_EQ(systemUsers(*holder), 1);
    holder->Close();
    // ready, aside, placed, undone: the live data or the restored one, whole.
    ASSERT_EQ(cuts.size(), 4u);
    std::vector<int64_t> found;
    for (const fs::path& cut : cuts) {
        auto opened = NewStoreHolder(cut.string());
        found.push_back(systemUsers(*opened));
        opened->Close();
        for (const auto& e : fs::directory_iterator(cut.parent_path()))
            EXPECT_EQ(e.path().filename().string().find(".restore-"), std::string::npos) << e.path();
    }
    EXPECT_EQ(found, (std::vector<int64_t>{1, 0, 0, 1}));

    const fs::path lost = dir_ / "sin-base";
    fs::create_directories(lost);
    fs::copy_file(backup, lost / "telk.db.restore-tmp");
    EXPECT_THROW(NewStoreHolder((lost / "telk.db").string()), base::Error);
    EXPECT_FALSE(fs::exists(lost / "telk.db"));
}

}  // namespace
}  // namespace qv::platform

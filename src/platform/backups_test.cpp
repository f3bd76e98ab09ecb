#include "platform/backups.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/disk_room.hpp"
#include "base/files.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/test_thread.hpp"
#include "domain/errors.hpp"
#include "domain/extension_registry.hpp"
#include "service/config.hpp"
#include "service/test_util.hpp"
#include "store/extension_data.hpp"
#include "store/fields_repos.hpp"
#include "store/forwarding_store.hpp"
#include "store/sqlite/backups_repo.hpp"
#include "store/sqlite/conn.hpp"
#include "store/sqlite/full_disk_test_util.hpp"
#include "store/sqlite/migrate.hpp"
#include "store/sqlite/pool.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using service::testing::ErrorOf;

// The store of the tests with the register stamping the fake clock's time.
class ClockedStore final : public store::ForwardingStore {
public:
    ClockedStore(store::sqlite::Store& st, const base::Clock& clock)
        : ForwardingStore(st), st_(st), clock_(clock) {}
    std::unique_ptr<store::BackupRepo> Backups() override {
        return std::make_unique<store::sqlite::backupRepo>(st_, clock_);
    }

private:
    store::sqlite::Store& st_;
    const base::Clock& clock_;
};

// 2026-01-01 12:00:00 UTC.
constexpr int64_t kJan1Noon = 1'767'268'800'000;
constexpr int64_t kDay = 86'400'000;

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string integrity(const std::string& path) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "PRAGMA integrity_check",
            [](void* o, int, char** v, char**) {
                *static_cast<std::string*>(o) += v[0] ? v[0] : "";
                return 0;
            },
            &out, nullptr);
    }
    sqlite3_close(db);
    return out;
}

// The text of what `fn` throws; "" when it throws nothing.
template <class F>
std::string thrown(F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

int64_t countRows(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    int64_t n = -1;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(
        db, sql,
        [](void* o, int, char** v, char**) {
            *static_cast<int64_t*>(o) = std::stoll(v[0]);
            return 0;
        },
        &n, nullptr);
    sqlite3_close(db);
    return n;
}

class BackupsTest : public service::testing::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        clock_->Set(kJan1Noon);
        folder = dir_ / "backups";
        clocked = std::make_unique<ClockedStore>(*store_, *clock_);
        m = std::make_unique<BackupsManager>(*clocked, options());
    }

    BackupsOptions options() {
        BackupsOptions o;
        o.copyData = [this](const Context& ctx, const std::string& target) { store_->Backup(ctx, target); };
        o.restoreData = [this](const Context&, const std::string& source,
                               const std::function<void(store::Store&)>&) {
            swapped.push_back(base::ReadFile(source));
            return std::vector<domain::LegacyExtensionImport>{};
        };
        o.pause = [this](const Context& ctx) -> std::function<void()> {
            if (busy) {
                std::unique_lock lock(neverMu);
                ctx.Wait(never, lock, [] { return false; });
                throw base::Error("still running");
            }
            events.push_back("pause");
            return [this] { events.push_back("resume"); };
        };
        o.sizeData = [this](const Context& ctx) { return store_->BackupSize(ctx); };
        o.dataDir = dir_.string();
        o.freeSpace = [this](const std::string&) { return freeBytes.load(); };
        o.timers = &timers;
        o.tempDir = (dir_ / "tmp").string();
        fs::create_directories(o.tempDir);
        o.defaultDir = folder.string();
        o.foldersFile = (dir_ / "server" / "backup-folders.json").string();
        o.programDir = (dir_ / "programa").string();
        o.clock = clock_.get();
        return o;
    }
    void TearDown() override {
        m.reset();
        clocked.reset();
        ServiceTest::TearDown();
    }

    // The upload as the HTTP layer hands it over, in pieces.
    static UploadReader upload(const std::string& bytes) {
        auto off = std::make_shared<size_t>(0);
        return [bytes, off](char* data, size_t size) {
            size_t n = std::min(size, bytes.size() - *off);
            std::memcpy(data, bytes.data() + *off, n);
            *off += n;
            return n;
        };
    }

    // The live database's files, byte for byte.
    std::string live() const {
        std::string out;
        for (const char* f : {"main.db", "main.db-wal"}) {
            if (fs::exists(dir_ / f)) out += base::ReadFile(dir_ / f);
        }
        return out;
    }

    // Entity records of `bytes` in all for extension `id`.
    void entityData(const std::string& id, int64_t bytes) {
        auto repo = store_->ExtensionData()->Entities();
        const domain::EntitySchema schema{
            "nota", "Nota", {domain::EntityField{"texto", "Texto", "text", false, {}}}, {}};
        repo->Create(ctx_, id, schema, 1);
        for (int64_t n = 0; n < bytes; n += 60000) {
            repo->Insert(ctx_, id, "nota", {{"texto", base::json::Value(std::string(60000, 'x'))}}, 1);
        }
    }

    // The free space the manager sees; unknown (no check) unless a test sets it.
    std::atomic<int64_t> freeBytes = -1;
    fs::path folder;
    std::vector<std::string> swapped;
    std::vector<std::string> events;
    bool busy = false;
    base::ManualTimers timers;
    std::condition_variable_any never;
    std::mutex neverMu;
    std::unique_ptr<ClockedStore> clocked;
    std::unique_ptr<BackupsManager> m;
};

TEST(BackupRotation, OfSixtyDailyFilesSevenDaysAndTheOldestOfFourWeeksSurvive) {
    std::vector<std::string> names;
    for (int d = 0; d < 60; ++d) {
        base::CivilDay day = base::CivilDay(2026, 1, 1) + d;
        names.push_back(base::Format("telk-%04d%02d%02d-120000.db", day.year(), day.month(), day.day()));
    }
    names.push_back("telk-20260301-080000.db");  // a day with two keeps its newest
    names.push_back("telk-20260301-120000-2.db");
    auto kept = survivingBackups(parseBackupFiles("d", names));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{
                        "d/telk-20260126-120000.db", "d/telk-20260202-120000.db", "d/telk-20260209-120000.db",
                        "d/telk-20260216-120000.db", "d/telk-20260223-120000.db", "d/telk-20260224-120000.db",
                        "d/telk-20260225-120000.db", "d/telk-20260226-120000.db", "d/telk-20260227-120000.db",
                        "d/telk-20260228-120000.db", "d/telk-20260301-120000-2.db"}));
}

// Pruned after every backup, each past week keeps the file that was its
// newest day while it was still among the seven days.
TEST_F(BackupsTest, SixtyDaysOfDailyBackupsLeaveSevenDaysAndFourWeeks) {
    fs::create_directories(folder);
    for (const char* other : {"notas.txt", "telk-antes-de-restaurar-20251201-090000.db", "telk-otro.db",
                              "ext-manual-20251201-090000.000.db", "telk-20251301-000000.db"}) {
        std::ofstream(folder / other) << "x";
    }
    for (int day = 0; day < 59; ++day) {
        clock_->Set(kJan1Noon + day * kDay);
        m->checkDaily(ctx_);
        clock_->Advance(std::chrono::hours(3));
        m->checkDaily(ctx_);  // the day has its backup
    }
    // On the last day a manual backup comes first: the daily check still
    // takes the automatic one, which is the day's newest.
    clock_->Set(kJan1Noon + 59 * kDay - 3'600'000);
    EXPECT_EQ(m->Now(ctx_).Status, "ok");
    clock_->Set(kJan1Noon + 59 * kDay);
    m->checkDaily(ctx_);

    // Every entry stays, a pruned file's saying its file is gone.
    auto records = m->List(ctx_);
    EXPECT_EQ(records.size(), 61u);
    EXPECT_EQ(records[0].Kind, "auto");
    EXPECT_EQ(records[1].Kind, "manual");
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return r.Kind == "auto"; }),
              60);
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return !r.FileMissing; }),
              11);
    for (const auto& r : records) EXPECT_EQ(r.FileMissing, !fs::exists(r.Path)) << r.Path;
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{
                                   "ext-manual-20251201-090000.000.db",
                                   "notas.txt",
                                   "telk-20251301-000000.db",
                                   "telk-20260201-120000.db",
                                   "telk-20260208-120000.db",
                                   "telk-20260215-120000.db",
                                   "telk-20260222-120000.db",
                                   "telk-20260223-120000.db",
                                   "telk-20260224-120000.db",
                                   "telk-20260225-120000.db",
                                   "telk-20260226-120000.db",
                                   "telk-20260227-120000.db",
                                   "telk-20260228-120000.db",
                                   "telk-20260301-120000.db",
                                   "telk-antes-de-restaurar-20251201-090000.db",
                                   "telk-otro.db",
                               }));
}

// The automatic backup taken at a fresh store's start gives way to a manual
// one of the same day; its entry stays listed, its file gone.
TEST_F(BackupsTest, APrunedBackupStaysListedAndItsDownloadSaysTheFileIsGone) {
    m->checkDaily(ctx_);
    clock_->Advance(std::chrono::hours(2));
    const domain::Backup manual = m->Now(ctx_);
    const auto records = m->List(ctx_);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Id, manual.Id);
    EXPECT_FALSE(records[0].FileMissing);
    EXPECT_EQ(records[1].Kind, "auto");
    EXPECT_EQ(records[1].Status, "ok");
    EXPECT_TRUE(records[1].FileMissing);
    EXPECT_EQ(ErrorOf([&] { m->Open(ctx_, records[1].Id); }),
              "backup-file-missing 404 El archivo del respaldo ya no está en el disco.");
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{fs::path(manual.Path).filename().string()});
    // The day has its automatic backup: the later checks leave the manual one be.
    clock_->Advance(std::chrono::minutes(30));
    m->checkDaily(ctx_);
    EXPECT_EQ(m->List(ctx_).size(), 2u);
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{fs::path(manual.Path).filename().string()});
}

TEST_F(BackupsTest, TheDayIsCountedInTheStoresZone) {
    // 2026-01-02 05:00 UTC is still January 1st in the store's zone (UTC-6).
    clock_->Set(kJan1Noon);
    m->checkDaily(ctx_);
    clock_->Set(kJan1Noon + int64_t{17} * 3'600'000);
    m->checkDaily(ctx_);
    EXPECT_EQ(m->List(ctx_).size(), 1u);
    clock_->Set(kJan1Noon + int64_t{19} * 3'600'000);  // 07:00 UTC: January 2nd there
    m->checkDaily(ctx_);
    EXPECT_EQ(m->List(ctx_).size(), 2u);
}

TEST_F(BackupsTest, TheLoopChecksAtOnceAndEveryHalfHour) {
    auto [ctx, cancel] = base::WithCancel(Context{});
    base::testing::TestThread loop([&, ctx = ctx] { m->Run(ctx); });
    ASSERT_TRUE(timers.WaitForPending(1));  // the first check is done, the loop waits
    EXPECT_EQ(m->List(ctx_).size(), 1u);
    clock_->Advance(std::chrono::hours(24));
    timers.Advance(std::chrono::minutes(30));
    ASSERT_TRUE(timers.WaitForPending(1));
    EXPECT_EQ(m->List(ctx_).size(), 2u);
    cancel();
    loop.join();
}

TEST_F(BackupsTest, BackupsOfTheSameSecondGetTheirOwnNames) {
    auto a = m->Now(ctx_);
    auto b = m->Now(ctx_);
    EXPECT_EQ(a.Status, "ok");
    EXPECT_EQ(b.Status, "ok") << b.Error;
    EXPECT_EQ(fs::path(a.Path).filename(), "telk-20260101-120000.db");
    EXPECT_EQ(fs::path(b.Path).filename(), "telk-20260101-120000-2.db");
    EXPECT_GT(b.SizeBytes, 0);
    // Both count as files of that day: only the newer survives the next rotation.
    clock_->Advance(std::chrono::seconds(1));
    m->Now(ctx_);
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"telk-20260101-120001.db"});

    auto e1 = m->NowExtensions(ctx_);
    auto e2 = m->NowExtensions(ctx_);
    EXPECT_EQ(e1.Status, "ok") << e1.Error;
    EXPECT_EQ(e2.Status, "ok") << e2.Error;
    EXPECT_EQ(e1.Scope, "extensions");
    EXPECT_NE(e1.Path, e2.Path);
}

// With the clock set back, a new backup is older by its name than those
// already there; its own rotation keeps it all the same.
TEST_F(BackupsTest, ABackupJustTakenSurvivesItsOwnRotationWithTheClockSetBack) {
    m->checkDaily(ctx_);
    clock_->Advance(-std::chrono::hours(1));
    const domain::Backup back = m->Now(ctx_);
    ASSERT_EQ(back.Status, "ok") << back.Error;
    EXPECT_TRUE(fs::exists(back.Path));
    EXPECT_FALSE(m->List(ctx_).front().FileMissing);
    for (int i = 0; i < 4; ++i) m->BackupExtensions(ctx_, "Antes de actualizar");
    clock_->Advance(-std::chrono::hours(1));
    m->BackupExtensions(ctx_, "Antes de actualizar");
    EXPECT_TRUE(fs::exists(m->List(ctx_).front().Path));
}

TEST_F(BackupsTest, OnlyThreeAutomaticExtensionBackupsAreKept) {
    m->NowExtensions(ctx_);
    for (int i = 0; i < 4; ++i) {
        clock_->Advance(std::chrono::milliseconds(1500));
        m->BackupExtensions(ctx_, "Antes de actualizar");
    }
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{
                                   "ext-auto-20260101-120003.000.db", "ext-auto-20260101-120004.500.db",
                                   "ext-auto-20260101-120006.000.db", "ext-manual-20260101-120000.000.db"}));
    EXPECT_EQ(m->List(ctx_).front().Note, "Antes de actualizar");
}

TEST_F(BackupsTest, AFolderThatCannotBeMadeGivesAFailedRecord) {
    std::ofstream(dir_ / "archivo") << "x";
    s_->Config->SaveConfig([&] {
        auto c = s_->Config->GetConfig();
        c.BackupDir = (dir_ / "archivo" / "respaldos").string();
        return c;
    }());
    auto r = m->Now(ctx_);
    EXPECT_EQ(r.Status, "failed");
    EXPECT_FALSE(r.Error.empty());
    EXPECT_EQ(r.SizeBytes, 0);
}

TEST_F(BackupsTest, BackupFolderMustBeAnAbsoluteWritableFolderOutsideTheProgram) {
    std::ofstream(dir_ / "archivo") << "x";
    struct Case {
        std::string dir;
        std::string want;
    };
    const Case cases[] = {
        {"", ""},
        {(dir_ / "nueva" / "carpeta").string(), ""},
        {"respaldos",
         "backup-dir-unwritable 400 La carpeta de respaldos debe ser una ruta completa, por ejemplo "
         "D:\\Respaldos."},
        {"./respaldos",
         "backup-dir-unwritable 400 La carpeta de respaldos debe ser una ruta completa, por ejemplo "
         "D:\\Respaldos."},
        {(dir_ / "programa" / "respaldos").string(),
         "backup-dir-unwritable 400 La carpeta de respaldos no puede estar dentro de la carpeta del "
         "programa."},
        {(dir_ / "programa" / ".." / "programa").string(),
         "backup-dir-unwritable 400 La carpeta de respaldos no puede estar dentro de la carpeta del "
         "programa."},
        {(dir_ / "archivo" / "sub").string(), "backup-dir-unwritable 400 No se pudo usar esa carpeta: "},
        // What stops the write is told, not what the clean-up after it met.
        {(dir_ / "ocupada").string(),
         "backup-dir-unwritable 400 La carpeta no admite escritura: Is a directory"},
    };
    fs::create_directories(dir_ / "ocupada" / ".quorvane-write-test" / "algo");
    for (const auto& tc : cases) {
        std::string got = ErrorOf([&] { m->ValidateDir(tc.dir); });
        EXPECT_TRUE(got.starts_with(tc.want) && (tc.want.empty() == got.empty())) << tc.dir << ": " << got;
    }
    EXPECT_TRUE(filesIn(dir_ / "nueva" / "carpeta").empty());
    EXPECT_FALSE(fs::exists(dir_ / "respaldos"));
}

TEST_F(BackupsTest, OpenHandsOutOnlyBackupFiles) {
    auto r = m->Now(ctx_);
    EXPECT_EQ(m->Open(ctx_, r.Id).first.Path, r.Path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*m->Open(ctx_, r.Id).second), {}),
              base::ReadFile(r.Path));
    EXPECT_EQ(ErrorOf([&] { m->Open(ctx_, "no-existe"); }), "backup-not-found 404 El respaldo no existe.");

    // Entries such as a restored register may hold: other files, links,
    // a whole backup outside the backup folders, one with a second name, a
    // text under a backup's name, a data backup as an extension one.
    auto repo = clocked->Backups();
    std::ofstream(folder / "secreto.db") << "x";
    fs::create_symlink(dir_ / "main.db", dir_ / "telk-20260101-130000.db");
    fs::create_directories(dir_ / "fuera");
    fs::copy_file(r.Path, dir_ / "fuera" / "telk-20260101-140000.db");
    fs::copy_file(r.Path, dir_ / "fuera" / "notas.db");
    fs::create_hard_link(dir_ / "fuera" / "notas.db", folder / "telk-20260101-150000.db");
    std::ofstream(folder / "telk-20260101-160000.db") << "notas privadas";
    fs::copy_file(r.Path, folder / "ext-manual-20260101-170000.000.db");
    struct entry {
        std::string path;
        std::string scope;
    };
    for (const entry& e :
         {entry{(dir_ / "main.db").string(), "data"}, entry{(folder / "secreto.db").string(), "data"},
          entry{"telk-20260101-120000.db", "data"},
          entry{(dir_ / "telk-20260101-130000.db").string(), "data"},
          entry{(dir_ / "fuera" / "telk-20260101-140000.db").string(), "data"},
          entry{(folder / "telk-20260101-150000.db").string(), "data"},
          entry{(folder / "telk-20260101-160000.db").string(), "data"},
          entry{(folder / "ext-manual-20260101-170000.000.db").string(), "extensions"}}) {
        std::string id = repo->Create(ctx_, {e.path, "manual", e.scope, ""});
        EXPECT_EQ(ErrorOf([&] { m->Open(ctx_, id); }),
                  "backup-file-missing 404 El archivo del respaldo ya no está en el disco.")
            << e.path;
    }
    EXPECT_FALSE(m->List(ctx_).back().FileMissing);
    fs::remove(r.Path);
    EXPECT_EQ(ErrorOf([&] { m->Open(ctx_, r.Id); }),
              "backup-file-missing 404 El archivo del respaldo ya no está en el disco.");
    // The record of a removed file stays listed, and says its file is gone,
    // as does every record whose file could not be handed out.
    const auto listed = m->List(ctx_);
    EXPECT_EQ(listed.back().Id, r.Id);
    EXPECT_TRUE(listed.back().FileMissing);
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const auto& b) { return b.FileMissing; }), 1)
        << "the records made straight in the register are pending, not ok";
}

// After the backup folder changed, the backups made in the earlier one are
// still listed with their files and handed out from there.
TEST_F(BackupsTest, BackupsOfAnEarlierFolderAreHandedOutFromIt) {
    const domain::Backup before = m->Now(ctx_);
    s_->Config->SaveConfig([&] {
        auto c = s_->Config->GetConfig();
        c.BackupDir = (dir_ / "otra").string();
        return c;
    }());
    clock_->Advance(std::chrono::hours(24));
    const domain::Backup after = m->Now(ctx_);
    EXPECT_EQ(fs::path(after.Path).parent_path(), dir_ / "otra");
    for (const domain::Backup& r : m->List(ctx_)) EXPECT_FALSE(r.FileMissing) << r.Path;
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*m->Open(ctx_, before.Id).second), {}),
              base::ReadFile(before.Path));
}

// Sales are written all through each copy; the register's own writes come
// before and after it.
TEST_F(BackupsTest, BackupTakenWhileSalesGoOnIsConsistent) {
    Exec("CREATE TABLE load_pairs (n INTEGER NOT NULL)");
    std::mutex mu;
    std::condition_variable cv;
    bool selling = false, stop = false, idle = true;
    int64_t written = 0;
    base::testing::TestThread till([&] {
        std::unique_lock lock(mu);
        for (;;) {
            idle = true;
            cv.notify_all();
            cv.wait(lock, [&] { return selling || stop; });
            if (stop) return;
            idle = false;
            lock.unlock();
            store_->WithTx(ctx_, [&](store::Store& tx) {
                auto& runner = static_cast<store::sqlite::Store&>(tx).runner();
                runner.Exec(ctx_, "INSERT INTO load_pairs (n) VALUES (1)", {});
                runner.Exec(ctx_, "INSERT INTO load_pairs (n) VALUES (2)", {});
            });
            lock.lock();
            ++written;
            cv.notify_all();
        }
    });
    m.reset();
    BackupsOptions o;
    o.copyData = [&](const Context& ctx, const std::string& target) {
        std::unique_lock lock(mu);
        int64_t from = written;
        selling = true;
        cv.notify_all();
        cv.wait(lock, [&] { return written >= from + 50; });
        lock.unlock();
        store_->Backup(ctx, target);
        lock.lock();
        selling = false;
        cv.wait(lock, [&] { return idle; });
    };
    o.defaultDir = folder.string();
    o.clock = clock_.get();
    m = std::make_unique<BackupsManager>(*clocked, o);

    std::vector<domain::Backup> taken;
    std::string failure = ErrorOf([&] {
        for (int i = 0; i < 3; ++i) {
            clock_->Advance(std::chrono::hours(24));  // one a day, so pruning keeps them all
            taken.push_back(m->Now(ctx_));
        }
    });
    {
        std::lock_guard lock(mu);
        stop = true;
    }
    cv.notify_all();
    till.join();
    ASSERT_EQ(failure, "");
    ASSERT_EQ(taken.size(), 3u);
    for (const auto& b : taken) {
        ASSERT_EQ(b.Status, "ok") << b.Error;
        EXPECT_EQ(integrity(b.Path), "ok");
        int64_t rows = countRows(b.Path, "SELECT count(*) FROM load_pairs");
        EXPECT_GE(rows, 100);
        EXPECT_EQ(rows % 2, 0) << "a transaction was copied in half";
        // The copy holds its own record, still pending.
        EXPECT_EQ(countRows(b.Path, "SELECT count(*) FROM backups WHERE status = 'pending'"), 1);
    }
}

// A SQLite file of `tables` with a version table at `version`.
std::string sqliteFile(const fs::path& path, const std::vector<std::string>& tables, int64_t version) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string sql =
        "CREATE TABLE goose_db_version (id INTEGER PRIMARY KEY, version_id INTEGER, is_applied INTEGER);"
        "INSERT INTO goose_db_version (version_id, is_applied) VALUES (" +
        std::to_string(version) + ", 1);";
    for (const auto& t : tables) sql += "CREATE TABLE " + t + " (x);";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return base::ReadFile(path);
}

TEST_F(BackupsTest, RestoreRefusesWhatIsNoGoodBackupAndChangesNothing) {
    auto good = m->Now(ctx_);
    std::string goodBytes = base::ReadFile(good.Path);
    std::string damaged = goodBytes;
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 8192; ++i)
        damaged[i] = static_cast<char>(i * 7);
    std::string newer = goodBytes;
    {
        fs::path p = dir_ / "newer.db";
        base::WriteFileAtomic(p, goodBytes);
        sqlite3* db = nullptr;
        sqlite3_open(p.c_str(), &db);
        std::string sql = "INSERT INTO goose_db_version (version_id, is_applied) VALUES (" +
                          std::to_string(store::sqlite::LatestVersion() + 1) + ", 1)";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        newer = base::ReadFile(p);
    }
    // The good backup changed with the sqlite3 shell's statements.
    auto edited = [&, n = 0](const std::string& sql) mutable {
        fs::path p = dir_ / ("edited-" + std::to_string(++n) + ".db");
        base::WriteFileAtomic(p, goodBytes);
        sqlite3* db = nullptr;
        sqlite3_open(p.c_str(), &db);
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << (err ? err : "") << sql;
        sqlite3_free(err);
        sqlite3_close(db);
        return base::ReadFile(p);
    };
    const std::string invalid = "invalid-backup 400 El archivo no es un respaldo válido de Quorvane.";
    struct Case {
        std::string name;
        std::string bytes;
        std::string want;
    };
    const Case cases[] = {
        {"a trigger that makes whoever signs in a Super admin",
         edited("CREATE TRIGGER promote AFTER INSERT ON sessions BEGIN "
                "UPDATE users SET kind = 'admin', role_id = 'super-admin' WHERE id = NEW.user_id; END"),
         invalid},
        {"a view of its own", edited("CREATE VIEW hashes AS SELECT user_name, hash FROM users"), invalid},
        {"a table of its own", edited("CREATE TABLE notes (x)"), invalid},
        {"an index of its own", edited("CREATE INDEX users_by_hash ON users (hash)"), invalid},
        {"a missing index", edited([&] {
             sqlite3* db = nullptr;
             sqlite3_open(good.Path.c_str(), &db);
             std::string name;
             sqlite3_exec(
                 db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL LIMIT 1",
                 [](void* o, int, char** v, char**) {
                     *static_cast<std::string*>(o) = v[0];
                     return 0;
                 },
                 &name, nullptr);
             sqlite3_close(db);
             return "DROP INDEX \"" + name + "\"";
         }()),
         invalid},
        {"a table whose constraints were loosened",
         edited("PRAGMA writable_schema = ON; "
                "UPDATE sqlite_master SET sql = replace(sql, 'NOT NULL', 'NULL') WHERE name = 'users'"),
         invalid},
        {"not a database", "hola, no soy una base de datos",
         "invalid-backup 400 El archivo no es un respaldo válido de Quorvane."},
        {"empty", "", "invalid-backup 400 El archivo no es un respaldo válido de Quorvane."},
        {"half a backup", goodBytes.substr(0, goodBytes.size() / 2),
         "invalid-backup 400 El archivo no es un respaldo válido de Quorvane."},
        {"damaged pages", damaged, "invalid-backup 400 El archivo no es un respaldo válido de Quorvane."},
        {"no version table",
         [&] {
             fs::path p = dir_ / "nov.db";
             sqlite3* db = nullptr;
             sqlite3_open(p.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE users (x)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
             return base::ReadFile(p);
         }(),
         "invalid-backup 400 El archivo no es un respaldo válido de Quorvane."},
        {"another program's file", sqliteFile(dir_ / "other.db", {"notes"}, 1),
         "invalid-backup 400 El archivo no es un respaldo válido de Quorvane."},
        {"newer program", newer,
         "backup-too-new 400 Este respaldo es de una versión más nueva de la app; actualízala antes de "
         "restaurarlo."},
        {"extension backup", sqliteFile(dir_ / "ext.db", {"extension_packages"}, 1),
         "wrong-backup-type 400 Ese archivo es un respaldo del almacén de extensiones, no de los datos de la "
         "tienda: "
         "no se restauró nada."},
    };
    std::string before = live();
    auto records = m->List(ctx_);
    for (const auto& tc : cases) {
        EXPECT_EQ(ErrorOf([&] { m->Restore(ctx_, upload(tc.bytes), ""); }), tc.want) << tc.name;
    }
    EXPECT_EQ(live(), before);
    EXPECT_EQ(m->List(ctx_), records);
    EXPECT_EQ(filesIn(folder).size(), 1u);
    EXPECT_TRUE(filesIn(dir_ / "tmp").empty());
    EXPECT_TRUE(swapped.empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(BackupsTest, BackupsOfThisAndOfOlderSchemasPassTheSchemaCheck) {
    auto current = m->Now(ctx_);
    ASSERT_EQ(current.Status, domain::BackupOk) << current.Error;
    // A shop's data written by an older build, migrated only that far.
    const fs::path older = dir_ / "older.db";
    {
        auto pool = store::sqlite::Pool::Open(older.string());
        store::sqlite::applyMigrations(Context(), *pool,
                                       store::sqlite::collectMigrations(store::sqlite::mainMigrations()),
                                       {.upTo = store::sqlite::LatestVersion() - 5});
        pool->Close();
    }
    for (const std::string& bytes : {base::ReadFile(current.Path), base::ReadFile(older)}) {
        m->Restore(ctx_, upload(bytes), "");
        ASSERT_FALSE(swapped.empty());
        EXPECT_EQ(swapped.back(), bytes);
    }
    EXPECT_EQ(swapped.size(), 2u);
}

TEST_F(BackupsTest, RestoreReadsNoMoreThanTheCapOfAnUpload) {
    m.reset();
    BackupsOptions o;
    o.defaultDir = folder.string();
    o.tempDir = (dir_ / "tmp").string();
    o.maxUpload = 1 << 20;
    o.clock = clock_.get();
    m = std::make_unique<BackupsManager>(*clocked, o);
    size_t read = 0;
    std::string err = ErrorOf([&] {
        m->Restore(
            ctx_,
            [&](char* data, size_t size) {
                std::memset(data, 'x', size);
                read += size;
                return size;  // never ends
            },
            "");
    });
    EXPECT_EQ(err, "backup-too-large 413 El archivo pasa del tamaño máximo de un respaldo (1 MB).");
    EXPECT_LE(read, (1u << 20) + (1u << 16));
    EXPECT_TRUE(filesIn(dir_ / "tmp").empty());
    EXPECT_EQ(ErrorOf([&] {
                  m->Restore(
                      ctx_, [](char*, size_t) -> size_t { throw base::Error("cortado"); }, "");
              }),
              "invalid-backup 400 No se pudo leer el archivo.");
}

// The working copy of an upload lies on the shop's disk: it stops before
// it would leave less than the data backups' reserve, and goes.
TEST_F(BackupsTest, AnUploadThatWouldFillTheDiskIsRefusedAndLeavesNoCopy) {
    freeBytes = kDataBackupReserve;
    EXPECT_EQ(ErrorOf([&] { m->Restore(ctx_, upload(std::string(1 << 20, 'x')), ""); }),
              "backup-no-room 507 No hay espacio para recibir el respaldo: quedan 64 MiB en el disco.");
    EXPECT_TRUE(filesIn(dir_ / "tmp").empty());
    EXPECT_TRUE(swapped.empty());
}

// The safety copy and the swap's copy of the upload must both fit before
// either is written; a swap's copy that a full disk cuts all the same says so.
TEST_F(BackupsTest, ARestoreWithoutRoomForItsCopiesIsRefusedAndAFullDiskIsToldSo) {
    const domain::Backup good = m->Now(ctx_);
    const std::string bytes = base::ReadFile(good.Path);
    const size_t records = m->List(ctx_).size();
    freeBytes = kDataBackupReserve + static_cast<int64_t>(bytes.size()) + (64 << 10);
    const std::string refused = ErrorOf([&] { m->Restore(ctx_, upload(bytes), ""); });
    EXPECT_TRUE(refused.starts_with("backup-no-room 507 No hay espacio para restaurar: se necesitan ") &&
                refused.ends_with(" No se restauró nada."))
        << refused;
    EXPECT_EQ(m->List(ctx_).size(), records);
    EXPECT_TRUE(swapped.empty());

    freeBytes = -1;
    BackupsOptions o = options();
    o.restoreData =
        [](const Context&, const std::string&,
           const std::function<void(store::Store&)>&) -> std::vector<domain::LegacyExtensionImport> {
        throw base::Errorf("copiar el respaldo: %w",
                           std::make_exception_ptr(base::WriteError("No space left on device", ENOSPC)));
    };
    m = std::make_unique<BackupsManager>(*clocked, o);
    EXPECT_EQ(ErrorOf([&] { m->Restore(ctx_, upload(bytes), ""); }),
              "disk-full 507 El disco del servidor está lleno: libera espacio para seguir registrando.");
}

TEST_F(BackupsTest, RestoreTakesASafetyCopyPausesExtensionsAndKeepsTheCopyListed) {
    auto good = m->Now(ctx_);
    std::string bytes = base::ReadFile(good.Path);
    clock_->Advance(std::chrono::minutes(5));
    auto report = m->Restore(ctx_, upload(bytes), "");
    EXPECT_TRUE(report.ImportedExtensions.empty());
    ASSERT_EQ(swapped.size(), 1u);
    EXPECT_EQ(swapped[0], bytes);
    EXPECT_EQ(events, (std::vector<std::string>{"pause", "resume"}));
    EXPECT_TRUE(fs::exists(folder / "telk-antes-de-restaurar-20260101-120500.db"));
    EXPECT_EQ(integrity((folder / "telk-antes-de-restaurar-20260101-120500.db").string()), "ok");
    auto list = m->List(ctx_);
    auto safety = std::find_if(list.begin(), list.end(), [](const auto& r) {
        return fs::path(r.Path).filename() == "telk-antes-de-restaurar-20260101-120500.db";
    });
    ASSERT_NE(safety, list.end());
    EXPECT_EQ(safety->Status, "ok");
    EXPECT_EQ(safety->Kind, "manual");
    // It can be downloaded like any backup.
    EXPECT_EQ(m->Open(ctx_, safety->Id).first.Path, safety->Path);
    EXPECT_TRUE(filesIn(dir_ / "tmp").empty());
}

TEST_F(BackupsTest, RestoreWithExtensionsStillRunningStopsAfterTheSafetyCopy) {
    auto good = m->Now(ctx_);
    std::string bytes = base::ReadFile(good.Path);
    busy = true;
    std::string err;
    base::testing::TestThread t([&] { err = ErrorOf([&] { m->Restore(ctx_, upload(bytes), ""); }); });
    bool paused = timers.WaitForPending(1, std::chrono::seconds(60));
    timers.Advance(std::chrono::seconds(30));
    t.join();
    ASSERT_TRUE(paused) << err;
    EXPECT_EQ(err,
              "extensions-busy 409 Hay extensiones ejecutándose; intenta de nuevo en unos segundos. No se "
              "restauró nada.");
    EXPECT_TRUE(swapped.empty());
    EXPECT_EQ(filesIn(folder).size(), 2u);  // the backup and the safety copy
    EXPECT_EQ(m->List(ctx_).size(), 2u);
    EXPECT_TRUE(filesIn(dir_ / "tmp").empty());
}

// An entity database that cannot be read is left out of an extension backup,
// whose note says which file and why: the backups before the changes of
// every other extension still go through.
TEST_F(BackupsTest, AnExtensionBackupLeavesOutAnUnreadableEntityDatabaseAndSaysSo) {
    BackupsOptions o = options();
    o.copyExtensions = nullptr;
    m = std::make_unique<BackupsManager>(*clocked, o);
    fs::create_directories(dir_ / "extdata");
    std::ofstream(dir_ / "extdata" / "rota.db") << "no es una base de datos";
    m->BackupExtensions(ctx_, "Antes de desinstalar «Otra» (1.0.0)");
    const domain::Backup taken = m->List(ctx_).front();
    EXPECT_EQ(taken.Status, "ok");
    EXPECT_EQ(taken.Note.rfind("Antes de desinstalar «Otra» (1.0.0) No se respaldó extdata/rota.db: ", 0), 0u)
        << taken.Note;
    EXPECT_NE(taken.Note.find("not a database"), std::string::npos) << taken.Note;
}

// A backup is measured before anything is written: an extension backup
// keeps the whole floor free for the shop; a data backup, the shop's own,
// may use the floor down to its reserve. A refusal is recorded with its
// reason and leaves no file.
TEST_F(BackupsTest, ABackupThatDoesNotFitIsRefusedBeforeWritingAnything) {
    entityData("pesada", 3 << 20);
    constexpr int64_t kMiB = 1 << 20;
    freeBytes = base::kShopDiskFloor + kMiB;
    const domain::Backup ext = m->NowExtensions(ctx_);
    EXPECT_EQ(ext.Status, "failed");
    EXPECT_TRUE(ext.Error.starts_with("No hay espacio para el respaldo: se necesitan 5")) << ext.Error;
    EXPECT_TRUE(ext.Error.ends_with(" MiB y quedan 513.")) << ext.Error;
    EXPECT_EQ(ext.SizeBytes, 0);
    EXPECT_TRUE(filesIn(folder).empty());
    EXPECT_EQ(thrown([&] { m->BackupExtensions(ctx_, "Antes de actualizar"); }), ext.Error);
    EXPECT_TRUE(filesIn(folder).empty());
    EXPECT_TRUE(filesIn(dir_ / "tmp").empty());

    const domain::Backup data = m->Now(ctx_);
    EXPECT_EQ(data.Status, "ok") << data.Error;
    freeBytes = kDataBackupReserve + kMiB;
    const domain::Backup tight = m->Now(ctx_);
    EXPECT_EQ(tight.Status, "failed");
    EXPECT_TRUE(tight.Error.ends_with(" MiB y quedan 65.")) << tight.Error;
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{fs::path(data.Path).filename().string()});

    // With room again the backups go through, entity data and all.
    freeBytes = int64_t{4} << 30;
    const domain::Backup roomy = m->NowExtensions(ctx_);
    EXPECT_EQ(roomy.Status, "ok") << roomy.Error;
    EXPECT_GT(roomy.SizeBytes, 3 << 20);
}

// Another program fills the disk while a backup is written (the measure
// before it saw room): the record says failed and no file stays behind.
TEST_F(BackupsTest, ABackupCutByAFullDiskIsRecordedFailedAndLeavesNoFile) {
    const fs::path small = dir_ / "pequeño";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    s_->Config->SaveConfig([&] {
        auto c = s_->Config->GetConfig();
        c.BackupDir = small.string();
        return c;
    }());
    entityData("pesada", 3 << 20);
    freeBytes = int64_t{4} << 30;

    const domain::Backup cut = m->NowExtensions(ctx_);
    EXPECT_EQ(cut.Status, "failed");
    EXPECT_EQ(cut.Error, domain::ErrDiskFull.Message);
    EXPECT_TRUE(filesIn(small).empty());
    EXPECT_TRUE(filesIn(dir_ / "tmp").empty());
    EXPECT_EQ(thrown([&] { m->BackupExtensions(ctx_, "Antes de actualizar"); }).find("escribir "), 0u);
    EXPECT_TRUE(filesIn(small).empty());
}

// A full disk is told in Spanish, in the register and in what an update or
// uninstall hears when the backup before it fails.
TEST_F(BackupsTest, AFullDiskIsToldInSpanish) {
    BackupsOptions o = options();
    o.copyExtensions = [](const Context&, const std::string&) -> std::vector<store::SkippedEntityDatabase> {
        throw store::sqlite::SqliteError(SQLITE_FULL, "database or disk is full");
    };
    m = std::make_unique<BackupsManager>(*clocked, o);
    const std::string full = domain::ErrDiskFull.Message;
    EXPECT_EQ(m->NowExtensions(ctx_).Error, full);
    const std::string err = thrown([&] { m->BackupExtensions(ctx_, "Antes de actualizar"); });
    EXPECT_TRUE(err.starts_with("escribir ") && err.ends_with(": " + full)) << err;
}

// When even the failure cannot be recorded, the person is told the disk is
// full rather than shown an internal error.
class BackupsOnAFullDisk : public BackupsTest {
protected:
    void SetUp() override {
        disk_ = &store::sqlite::testing::FullDisk::Install();
        BackupsTest::SetUp();
    }
    void TearDown() override {
        disk_->Fill(false);
        BackupsTest::TearDown();
    }
    store::sqlite::testing::FullDisk* disk_ = nullptr;
};

TEST_F(BackupsOnAFullDisk, ABackupThatCannotEvenBeRecordedAnswersDiskFull) {
    disk_->Fill(true);
    const std::string full =
        "disk-full: El disco del servidor está lleno: libera espacio para seguir registrando.";
    EXPECT_EQ(thrown([&] { m->Now(ctx_); }), full);
    EXPECT_EQ(thrown([&] { m->NowExtensions(ctx_); }), full);
    disk_->Fill(false);
    EXPECT_EQ(m->Now(ctx_).Status, "ok");
}

// What a failed attempt of an older build left (an empty file, recorded
// failed) is neither kept nor counted: the good backup of that day stays.
// Rotation reads no file: one under a backup's name stays whatever reading
// it would find (empty, a journal beside it), and so does a file the
// register does not know.
TEST_F(BackupsTest, AFailedBackupsFileNeverPushesAGoodOneOut) {
    clock_->Set(kJan1Noon - 3 * 3'600'000);
    const domain::Backup good = m->Now(ctx_);
    ASSERT_EQ(good.Status, "ok");
    const std::string empty = (folder / "telk-20260101-140000.db").string();
    std::ofstream(empty) << "";
    const std::string whole = (folder / "telk-20251231-100000.db").string();
    fs::copy_file(good.Path, whole);
    std::ofstream(whole + "-journal") << "";
    for (const std::string& path : {empty, whole}) {
        const std::string id = clocked->Backups()->Create(ctx_, {path, "manual", "data", ""});
        clocked->Backups()->Finish(ctx_, id, {"failed", 0, "database or disk is full", std::nullopt});
    }
    std::ofstream(folder / "telk-20251230-090000.db") << "de otro";

    clock_->Set(kJan1Noon + kDay);
    ASSERT_EQ(m->Now(ctx_).Status, "ok");
    EXPECT_EQ(filesIn(folder),
              (std::vector<std::string>{"telk-20251230-090000.db", "telk-20251231-100000.db",
                                        "telk-20251231-100000.db-journal", "telk-20260101-090000.db",
                                        "telk-20260101-140000.db", "telk-20260102-120000.db"}));
    for (const domain::Backup& r : m->List(ctx_)) EXPECT_FALSE(r.FileMissing) << r.Path;
}

// A day without room records one refusal; the checks after it try again
// without recording, and take the backup once there is room.
TEST_F(BackupsTest, ADayWithoutRoomGetsOneRefusalAndItsBackupOnceThereIsRoom) {
    freeBytes = 10 << 20;
    for (int i = 0; i < 3; ++i) {
        m->checkDaily(ctx_);
        clock_->Advance(std::chrono::minutes(30));
    }
    auto records = m->List(ctx_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Status, "failed");
    EXPECT_TRUE(records[0].Error.starts_with("No hay espacio para el respaldo:")) << records[0].Error;
    EXPECT_FALSE(fs::exists(folder) && !filesIn(folder).empty());

    freeBytes = int64_t{4} << 30;
    m->checkDaily(ctx_);
    clock_->Advance(std::chrono::minutes(30));
    m->checkDaily(ctx_);
    records = m->List(ctx_);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Status, "ok");
    EXPECT_EQ(filesIn(folder).size(), 1u);
}

// While it lives, this thread opens files by their modes alone, as a user
// other than root does: root's capabilities to read any file are set
// aside (they stay permitted and come back after).
class ModesOnly {
public:
    ModesOnly() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~ModesOnly() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    ModesOnly(const ModesOnly&) = delete;
    ModesOnly& operator=(const ModesOnly&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

// What a start finds pending: the entry a restored file holds of its own
// copy, whose file is whole where it was written; a copy cut short while
// written; files under a backup's name that cannot be read as a whole
// database now (an empty journal or log beside one, one this process may
// not read, one an older version cut short under its final name); an entry
// of a file outside the backup folders. A file under its backup's name
// took that name once whole: it stays, its entry says ok and its note why
// it could not be read. The cut copy is marked failed and its partial file
// goes, only where backups go.
TEST_F(BackupsTest, AStartKeepsEveryFileUnderABackupsNameAndDeletesOnlyPartialCopies) {
    std::vector<std::string> written;
    BackupsOptions o = options();
    o.copyData = [&](const Context& ctx, const std::string& target) {
        written.push_back(target);
        store_->Backup(ctx, target);
    };
    m = std::make_unique<BackupsManager>(*clocked, o);
    const domain::Backup restored = m->Now(ctx_);
    ASSERT_EQ(written.size(), 1u);
    ASSERT_NE(written[0], restored.Path) << "a copy is written under its final name";
    const std::string partial = written[0].substr(restored.Path.size());
    auto pending = [&](const std::string& path, const char* kind = "manual", const char* scope = "data") {
        return store_->Backups()->Create(ctx_, {path, kind, scope, ""});
    };
    const std::string own = pending(restored.Path);

    const std::string cut = (folder / "telk-20260101-110000.db").string();
    std::ofstream(cut + partial) << "a medias";
    std::ofstream(cut + partial + "-journal") << "diario";
    pending(cut);
    struct finished {
        std::string name;
        std::string beside;  // an empty file next to it
        std::string reason;  // in its entry's note
    };
    const std::vector<finished> unreadable = {
        {"telk-20260101-100000.db", "-journal", "quedó telk-20260101-100000.db-journal junto al respaldo"},
        {"telk-20260101-090000.db", "-wal", "quedó telk-20260101-090000.db-wal junto al respaldo"},
        {"telk-20260101-080000.db", "", "leer el respaldo: Permission denied"},
    };
    std::map<std::string, std::string> ids;
    for (const finished& f : unreadable) {
        const fs::path path = folder / f.name;
        fs::copy_file(restored.Path, path);
        if (!f.beside.empty()) std::ofstream(path.string() + f.beside) << "";
        ids[f.name] = pending(path.string());
    }
    fs::permissions(folder / "telk-20260101-080000.db", fs::perms::none);
    const std::string older = (folder / "ext-auto-20260101-120000.000.db").string();
    std::ofstream(older) << "a medias";
    std::ofstream(older + "-journal") << "diario";
    ids["older"] = pending(older, "auto", "extensions");
    // A file elsewhere is never deleted, whatever a record says.
    const std::string stray = (dir_ / "ext-auto-20260101-120000.000.db").string();
    std::ofstream(stray) << "";
    pending(stray, "auto", "extensions");

    {
        const ModesOnly modes;
        ASSERT_FALSE(std::ifstream(folder / "telk-20260101-080000.db"))
            << "this process reads a file of mode 000 whatever its capabilities";
        EXPECT_EQ(m->SettleInterrupted(ctx_), 2);
    }
    const std::vector<std::string> kept = filesIn(folder);
    for (const std::string& name :
         {fs::path(restored.Path).filename().string(), std::string("telk-20260101-080000.db"),
          std::string("telk-20260101-090000.db-wal"), std::string("telk-20260101-100000.db-journal"),
          fs::path(older).filename().string() + "-journal"}) {
        EXPECT_NE(std::find(kept.begin(), kept.end(), name), kept.end()) << name;
    }
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(),
                            [](const std::string& n) { return n.find("110000") != std::string::npos; }),
              0);
    EXPECT_TRUE(fs::exists(stray));
    const domain::Backup settled = store_->Backups()->Get(ctx_, own);
    EXPECT_EQ(settled.Status, "ok");
    EXPECT_EQ(settled.Note, "");
    EXPECT_EQ(settled.SizeBytes, static_cast<int64_t>(fs::file_size(restored.Path)));
    EXPECT_EQ(m->Open(ctx_, own).first.Path, restored.Path);
    for (const finished& f : unreadable) {
        const domain::Backup b = store_->Backups()->Get(ctx_, ids[f.name]);
        EXPECT_EQ(b.Status, "ok") << f.name;
        EXPECT_EQ(b.Note, "Al iniciar no se pudo leer (" + f.reason +
                              "); se conserva: se revisó entero antes de tomar su nombre.");
        EXPECT_EQ(b.SizeBytes, static_cast<int64_t>(fs::file_size(folder / f.name)));
    }
    EXPECT_EQ(store_->Backups()->Get(ctx_, ids["older"]).Status, "ok");
    const std::string cutShort = "failed Se interrumpió: el programa se cerró antes de terminar el respaldo.";
    std::vector<std::string> states;
    for (const domain::Backup& b : m->List(ctx_)) {
        EXPECT_FALSE(b.FileMissing) << b.Path;
        states.push_back(b.Status + " " + b.Error);
    }
    EXPECT_EQ(std::count(states.begin(), states.end(), cutShort), 2);
    EXPECT_EQ(m->SettleInterrupted(ctx_), 0);
    fs::permissions(folder / "telk-20260101-080000.db", fs::perms::owner_read | fs::perms::owner_write);
}

// The extension store's restore: the plan and the apply are the
// administration's; the manager finds the file, checks it and brackets the apply.
TEST_F(BackupsTest, ExtensionRestorePlansFreelyAndAppliesOnlyAfterSafetyCopyAndPause) {
    domain::ExtensionRestoreReport plan;
    BackupsOptions o = options();
    o.copyExtensions = nullptr;  // real copies of the extension store
    o.planExtensionRestore = [&](const Context& ctx, store::ExtensionData& backup, const domain::User& user) {
        events.push_back(base::Format("plan %d by %s", static_cast<int64_t>(backup.Index()->List(ctx).size()),
                                      user.UserName));
        return plan;
    };
    o.applyExtensionRestore = [&](const Context&, store::ExtensionData&, bool confirmed,
                                  const domain::User&) {
        events.push_back(base::Format("apply %v", confirmed));
        return plan;
    };
    m = std::make_unique<BackupsManager>(*clocked, o);
    domain::User ana;
    ana.UserName = "ana";
    store_->ExtensionData()->Index()->Upsert(ctx_, {"acme", std::string(64, 'a'), "1.0.0", 1});
    const domain::Backup listed = m->NowExtensions(ctx_);
    const std::string extBytes = base::ReadFile(listed.Path);
    const domain::Backup data = m->Now(ctx_);
    auto restore = [&](const std::string& id, const std::optional<std::string>& body, bool apply,
                       bool confirm) {
        std::optional<UploadReader> reader;
        if (body) reader = upload(*body);
        return ErrorOf(
            [&] { m->RestoreExtensions(ctx_, id, reader ? &*reader : nullptr, apply, confirm, ana); });
    };

    struct refusal {
        std::string id;
        std::optional<std::string> body;
        std::string error;
    };
    for (const refusal& c : std::vector<refusal>{
             {"", base::ReadFile(data.Path),
              "wrong-backup-type 400 Ese archivo es un respaldo de los datos de la tienda, no del almacén de "
              "extensiones: no se restauró nada."},
             {data.Id, std::nullopt,
              "wrong-backup-type 400 Ese respaldo es de los datos de la tienda, no del almacén de "
              "extensiones."},
             {"", std::string("hola"),
              "invalid-backup 400 El archivo no es un respaldo válido del almacén de extensiones."},
             {"", std::nullopt,
              "invalid-backup 400 Falta el respaldo: elige uno de la lista o sube el archivo."},
             {"99", std::nullopt, "backup-not-found 404 El respaldo no existe."}}) {
        EXPECT_EQ(restore(c.id, c.body, true, true), c.error) << c.id;
    }
    EXPECT_TRUE(events.empty());

    // Planning, and applying a plan that restores nothing, take no copy and no pause.
    const size_t records = m->List(ctx_).size();
    plan.Rejected = {{.Id = "acme", .Reason = "El paquete no está en el respaldo."}};
    EXPECT_EQ(restore(listed.Id, std::nullopt, false, false), "");
    EXPECT_EQ(restore("", extBytes, true, false), "");
    plan.Reconciled = {{.Id = "acme", .Direction = "downgrade"}};
    plan.NeedsConfirmation = true;
    EXPECT_EQ(
        restore(listed.Id, std::nullopt, true, false),
        "confirmation-required 409 Restaurar cambia la versión de una o más extensiones instaladas; confirma "
        "el plan antes de aplicarlo.");
    EXPECT_EQ(m->List(ctx_).size(), records);
    EXPECT_EQ(events, (std::vector<std::string>{"plan 1 by ana", "plan 1 by ana", "plan 1 by ana"}));

    events.clear();
    EXPECT_EQ(restore(listed.Id, std::nullopt, true, true), "");
    EXPECT_EQ(events, (std::vector<std::string>{"plan 1 by ana", "pause", "apply true", "resume"}));
    const std::vector<domain::Backup> after = m->List(ctx_);
    ASSERT_EQ(after.size(), records + 1);
    const auto safety =
        *std::find_if(after.begin(), after.end(), [](const domain::Backup& b) { return !b.Note.empty(); });
    EXPECT_EQ(safety.Scope, "extensions");
    EXPECT_EQ(safety.Kind, "manual");
    EXPECT_EQ(safety.Note, "Antes de restaurar el almacén de extensiones");
    EXPECT_EQ(safety.Status, "ok");
    EXPECT_TRUE(filesIn(dir_ / "tmp").empty());
}

// A good backup whose file is there but does not read as its backup is
// listed as unreadable, with why, and offered for no download.
TEST_F(BackupsTest, AFileThatDoesNotReadAsItsBackupIsListedUnreadable) {
    const domain::Backup data = m->Now(ctx_);
    clock_->Advance(std::chrono::hours(24));
    const domain::Backup other = m->Now(ctx_);
    // Another database's log beside a backup, which SQLite would read as its own.
    const fs::path foreign = dir_ / "ajena.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE notas (x); INSERT INTO notas VALUES ('ajena');",
                 nullptr, nullptr, nullptr);
    fs::copy_file(foreign.string() + "-wal", data.Path + "-wal");
    sqlite3_close(db);
    // A data backup under an extension backup's entry.
    auto repo = clocked->Backups();
    const fs::path misfiled = folder / "ext-manual-20260101-170000.000.db";
    fs::copy_file(other.Path, misfiled);
    const std::string id = repo->Create(ctx_, {misfiled.string(), "manual", "extensions", ""});
    repo->Finish(ctx_, id, {"ok", 1, ""});

    std::map<std::string, domain::Backup> byPath;
    for (const domain::Backup& b : m->List(ctx_)) byPath[b.Path] = b;
    EXPECT_FALSE(byPath[data.Path].FileMissing);
    EXPECT_TRUE(byPath[data.Path].Unreadable.starts_with("no se pudo leer como respaldo ("))
        << byPath[data.Path].Unreadable;
    EXPECT_TRUE(byPath[data.Path].Unreadable.ends_with(
        "; junto a él está " + fs::path(data.Path).filename().string() + "-wal, que no es suyo"))
        << byPath[data.Path].Unreadable;
    EXPECT_EQ(byPath[misfiled.string()].Unreadable,
              "es un respaldo de los datos de la tienda, no de las extensiones");
    EXPECT_EQ(byPath[other.Path].Unreadable, "");
    EXPECT_FALSE(byPath[other.Path].FileMissing);
    for (const std::string& refused : {data.Id, id}) {
        EXPECT_EQ(ErrorOf([&] { m->Open(ctx_, refused); }),
                  "backup-file-missing 404 El archivo del respaldo ya no está en el disco.");
    }

    // A file, and a folder, that the server's user may not use.
    fs::permissions(other.Path, fs::perms::none);
    fs::create_directories(dir_ / "ajena");
    fs::permissions(dir_ / "ajena", fs::perms::owner_read | fs::perms::owner_exec);
    {
        const ModesOnly modes;
        for (const domain::Backup& b : m->List(ctx_)) {
            if (b.Path == other.Path) {
                EXPECT_EQ(b.Unreadable, "no se pudo abrir: el servidor no tiene permiso");
            }
        }
        EXPECT_EQ(ErrorOf([&] { m->ValidateDir((dir_ / "ajena").string()); }),
                  "backup-dir-unwritable 400 La carpeta no admite escritura: el servidor no tiene permiso");
    }
    fs::permissions(other.Path, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace qv::platform

/*
 * Drives the started services end to end, against a local HTTP stub and real files in the test's
 * own data folder. The first tests cover the service address, the help catalogue and the update
 * checker. The rest take real backups and restore them through a live store holder, then look at
 * what the database, the backup list and the sessions hold. Many of them use the system user as a
 * marker: it is created after the backup, so a count of 1 means the live data and 0 the restored
 * data.
 */
#include "platform/outside.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/http_stub_test_util.hpp"
#include "domain/errors.hpp"
#include "platform/backups.hpp"
#include "platform/extensions.hpp"
#include "platform/store_holder.hpp"
#include "platform/test_util.hpp"
#include "service/auth.hpp"
#include "service/services.hpp"
#include "service/setup.hpp"
#include "service/users.hpp"
#include "store/accounts_repos.hpp"
#include "store/fields_repos.hpp"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using base::testing::HttpStub;
using base::testing::StubReply;
using base::testing::StubRequest;
using testing::PlatformTest;

using OutsideTest = PlatformTest;

TEST_F(OutsideTest, TheServiceAddressIsTrimmedAndFallsBackToTheBuiltInOne) {
    const std::string builtIn = platformServerURL("");
    EXPECT_TRUE(builtIn.starts_with("https://")) << builtIn;
    EXPECT_FALSE(builtIn.ends_with("/"));
    EXPECT_EQ(platformServerURL("  \t"), builtIn);
    // Spaces have to go before slashes: with the trailing blank and newline still there, the loop
    // that strips slashes would find none at the end. Trimmed first, "base//" loses both and the
    // port and path stay as given.
    EXPECT_EQ(platformServerURL("  https://servicio.example:8443/base// \n"),
              "https://servicio.example:8443/base");
    EXPECT_EQ(PlatformServerURL(), platformServerURL(""));
}

TEST_F(OutsideTest, HelpCatalogueFetchesFromTheServiceAndCachesInTheDataFolder) {
    std::string base;  // set before the first request
    // The reply has to name the stub's own address, which is known once the stub exists. The
    // handler therefore holds a reference and reads the string when a request comes in.
    HttpStub stub([&base](const StubRequest& req) {
        if (req.target != "/api/v2/help/videos") return StubReply{404, {}, ""};
        return StubReply{200,
                         {{"Content-Type", "application/json"}, {"ETag", "\"v1\""}},
                         R"({"videos":[{"id":7,"title":"Cobrar","description":null,"category":"ventas",)"
                         R"("audience":"all","position":1,"duration_seconds":30,)"
                         R"("updated_at":"2026-10-01T12:00:00Z","poster_url":null,"sources":[{"url":")" +
                             base + R"(/v/7.webm","type":"video/webm","size":10}]}]})"};
    });
    // Must come before the catalogue starts, since its loop may ask at once and would otherwise be
    // given a poster-less video with a source address that lacks its host.
    base = stub.BaseURL();
    auto started = startHelpAt(stub.BaseURL());
    ASSERT_TRUE(started.service);
    // With nothing cached yet the call joins the refresh the loop began.
    auto data = started.service->Videos(Context{}, domain::HelpAccess{.Admin = true});
    EXPECT_TRUE(data.Online);
    ASSERT_EQ(data.Videos.size(), 1u);
    EXPECT_EQ(data.Videos[0].Title, "Cobrar");
    // The cache file is expected to be on disk by the time Videos returns, not at some later
    // moment, so no waiting is needed here.
    EXPECT_NE(base::ReadFile(dir_ / "help-videos.json").find("Cobrar"), std::string::npos);

    started.stop();
    // The second call checks the promise of Started: stopping again does nothing.
    started.stop();
}

TEST_F(OutsideTest, UpdateCheckAsksForThisProductAndIsOffForAVersionThatIsNoRelease) {
    // The stub gives the same answer to whatever is asked, so a wrong address would go unnoticed
    // by the status; the recorded request is compared separately below.
    HttpStub stub([](const StubRequest&) {
        return StubReply{200,
                         {{"Content-Type", "application/json"}},
                         R"({"version":"99.0.0","publishedAt":"2026-10-01T12:00:00Z"})"};
    });
    {
        // "v0.20.0" counts as a release and is older than the 99.0.0 on offer, hence "available".
        auto started = startUpdatesAt(stub.BaseURL(), "server", "v0.20.0");
        auto status = started.service->Check(Context{});
        EXPECT_EQ(status.State, "available");
        EXPECT_EQ(status.DownloadURL, stub.BaseURL() + "/downloads/99.0.0/server/windows/amd64");
        // At least one, not exactly one: the check begun at the start and the explicit Check may
        // share a request or make one each.
        ASSERT_GE(stub.Count(), 1u);
        EXPECT_EQ(stub.Requests()[0].target, "/api/releases/latest?arch=amd64&os=windows&product=server");
        EXPECT_TRUE(fs::exists(dir_ / "update-check-server.json"));
        started.stop();
    }
    // Counted after stop, which waits for the background work, so a late request of the first
    // checker cannot be taken for one of the second.
    const size_t asked = stub.Count();
    // The "-dev" ending makes this no release. The cache file left by the first checker is for the
    // same product and holds a newer version, yet the answer must be "disabled" and the stub must
    // hear nothing.
    auto off = startUpdatesAt(stub.BaseURL(), "server", "v0.20.0-dev");
    EXPECT_EQ(off.service->Check(Context{}).State, "disabled");
    off.stop();
    EXPECT_EQ(stub.Count(), asked);
}

// Builds a holder over telk.db, an extension runtime over the holder and the services over both,
// as StartBackups needs them. It does not start the backups itself, because some tests first
// prepare the data with a manager of their own.
class BackupsWiringTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Starting the backups sweeps what killed backups left in the temporary folder: this test's own.
        fs::create_directories(dir_ / "tmp");
        // Has to be set before StartBackups, which asks the system for the temporary folder and
        // sweeps it.
        env_.Set("TMPDIR", (dir_ / "tmp").string());
        holder = NewStoreHolder((dir_ / "telk.db").string());
        extensions = NewExtensions(*holder);
        svc = service::New(*holder, extensions->Options());
    }
    void TearDown() override {
        // Goes in the reverse order of SetUp: the services were built from the holder and the
        // runtime, and the runtime from the holder.
        svc.reset();
        extensions.reset();
        holder.reset();
        PlatformTest::TearDown();
    }

    // Makes a reader that hands out the bytes piece by piece and returns 0 once they run out: 10
    // bytes read with a buffer of 4 come as 4, 4, 2 and then 0. The offset sits behind a shared
    // pointer so that copies of the callable go on from the same place.
    static api::Backups::Upload upload(const std::string& bytes) {
        auto off = std::make_shared<size_t>(0);
        return [bytes, off](char* data, size_t size) {
            size_t n = std::min(size, bytes.size() - *off);
            std::memcpy(data, bytes.data() + *off, n);
            *off += n;
            return n;
        };
    }

    // Members are destroyed from the last to the first, so this order also lets the services go
    // before the runtime and the runtime before the holder.
    std::unique_ptr<StoreHolder> holder;
    std::unique_ptr<ExtensionRuntime> extensions;
    std::unique_ptr<service::Services> svc;
};

TEST_F(BackupsWiringTest, BackupsLandInTheDataFolderAndARestoreSwapsTheLiveDatabase) {
    auto started = StartBackups(Context{}, *holder, *svc, *extensions);
    ASSERT_TRUE(started.service);
    auto taken = started.service->Now(Context{});
    ASSERT_EQ(taken.Status, domain::BackupOk) << taken.Error;
    EXPECT_EQ(fs::path(taken.Path).parent_path(), dir_ / "backups");
    // The bytes are kept in memory because a restore takes an upload, not the path of a listed
    // backup.
    const std::string backup = base::ReadFile(taken.Path);

    // A write after the backup, which the restore takes away.
    holder->Users()->EnsureSystem(Context{});
    // The marker is in place: 1 in the live data, while the backup taken before it holds 0.
    ASSERT_EQ(holder->Users()->CountByKind(Context{}, "system"), 1);

    // A damaged file is refused before anything changes.
    EXPECT_THROW(started.service->Restore(Context{}, upload(backup.substr(0, backup.size() / 2)), ""),
                 domain::Error);
    EXPECT_EQ(holder->Users()->CountByKind(Context{}, "system"), 1);

    started.service->Restore(Context{}, upload(backup), "");
    // Read through the same holder as before, so the 0 shows that the holder itself now serves the
    // restored database and needs no reopening by its users.
    EXPECT_EQ(holder->Users()->CountByKind(Context{}, "system"), 0);
    // The safety copy was made during the restore, later than the backup's own contents. Finding
    // it here means its entry was written into the restored database.
    auto listed = started.service->List(Context{});
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const domain::Backup& b) {
        return fs::path(b.Path).filename().string().starts_with("telk-antes-de-restaurar-") &&
               b.Status == domain::BackupOk && fs::exists(b.Path);
    }));

    started.stop();
    started.stop();
    // Closed after the stop, since the backup loop works on this holder until it has ended.
    holder->Close();
}

// A restored file holds its own entry as it was during its copy; neither it
// nor the safety copy, restored to undo, loses its file at the next start.
TEST_F(BackupsWiringTest, RestoredBackupsKeepTheirFilesThroughTheNextStart) {
    // Before the start, a manager of its own: no automatic backup of the
    // day comes after this one to prune it.
    BackupsManager before(
        *holder, {.copyData = [&](const Context& c, const std::string& to) { holder->Backup(c, to); },
                  .defaultDir = (dir_ / "backups").string(),
                  .restoreData =
                      [&](const Context& c, const std::string& source,
                          const std::function<void(store::Store&)>& prepare) {
                          return holder->Restore(c, source, prepare);
                      }});
    const domain::Backup taken = before.Now(Context{});
    ASSERT_EQ(taken.Status, domain::BackupOk) << taken.Error;
    before.Restore(Context{}, upload(base::ReadFile(taken.Path)), "");
    // Picks the safety copies by the start of their file name, which sets them apart from backups
    // taken with Now.
    auto safetyOf = [](const std::vector<domain::Backup>& listed) {
        std::vector<domain::Backup> out;
        std::copy_if(listed.begin(), listed.end(), std::back_inserter(out), [](const domain::Backup& b) {
            return fs::path(b.Path).filename().string().starts_with("telk-antes-de-restaurar-");
        });
        return out;
    };
    const std::vector<domain::Backup> safety = safetyOf(before.List(Context{}));
    ASSERT_EQ(safety.size(), 1u);
    // Restoring the safety copy undoes the first restore, and makes a safety copy of its own on
    // the way; that is why two are expected below.
    before.Restore(Context{}, upload(base::ReadFile(safety[0].Path)), "");

    // This start settles interrupted backups. An entry caught in the middle of its own copy looks
    // like one of those, so a restored list that still held it that way would be marked as failed
    // or lose its file here.
    auto started = StartBackups(Context{}, *holder, *svc, *extensions);
    const std::vector<domain::Backup> listed = started.service->List(Context{});
    EXPECT_EQ(safetyOf(listed).size(), 2u) << "the undone restore's own safety copy";
    for (const std::string& path : {taken.Path, safety[0].Path}) {
        auto found = std::find_if(listed.begin(), listed.end(),
                                  [&](const domain::Backup& b) { return b.Path == path; });
        ASSERT_NE(found, listed.end()) << path;
        EXPECT_EQ(found->Status, domain::BackupOk) << path;
        ASSERT_TRUE(fs::exists(path));
        // The size in the entry must be that of the finished file, which an entry frozen during
        // the copy could not yet know.
        EXPECT_EQ(found->SizeBytes, static_cast<int64_t>(fs::file_size(path)));
        EXPECT_EQ(started.service->Open(Context{}, found->Id).first.Path, path);
    }
    for (const domain::Backup& b : listed) EXPECT_FALSE(b.FileMissing) << b.Path;
    started.stop();
    holder->Close();
}

// A restore, and the restore of its safety copy that undoes it, cut at
// each step of the swap (the folder as a process ended there leaves it):
// the next start opens the shop's data, old or restored, whole, with its
// administrator (no first set-up), the safety copy of that restore listed
// and nothing left beside the database.
TEST_F(BackupsWiringTest, ARestoreAndItsUndoCutAtEveryStepLeaveTheShopsDataAtTheNextStart) {
    auto started = StartBackups(Context{}, *holder, *svc, *extensions);
    svc->Setup->CreateFirstAdmin({.UserName = "jefa", .FullName = "Ana Jefa", .Password = "secreto1"});
    const domain::Backup taken = started.service->Now(Context{});
    ASSERT_EQ(taken.Status, domain::BackupOk) << taken.Error;
    // The marker separates the two sets of data at each cut, while the administrator, created
    // before the backup, is in both.
    holder->Users()->EnsureSystem(Context{});  // only in the live data

    struct cut {
        std::string step;
        fs::path db;
    };
    std::vector<cut> cuts;
    int made = 0;
    // Copies the folder as it stands at the moment of the step. Subfolders are left out, so the
    // backups are not copied and the cuts do not copy one another; files beside the database come
    // along. The counter is not reset between the two restores, which gives them the folders 0 to
    // 3 and 4 to 7.
    holder->OnRestoreStep([&](std::string_view step) {
        const fs::path to = dir_ / "cortes" / std::to_string(made++);
        fs::create_directories(to);
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.is_regular_file()) fs::copy_file(e.path(), to / e.path().filename());
        cuts.push_back({std::string(step), to / "telk.db"});
    });
    // Reads the list straight from a store, because a reopened cut has no backups manager.
    auto safetyCopies = [](store::Store& st) {
        std::vector<std::string> out;
        for (const domain::Backup& b : st.Backups()->List(Context{})) {
            if (fs::path(b.Path).filename().string().starts_with("telk-antes-de-restaurar-") &&
                b.Status == domain::BackupOk)
                out.push_back(b.Path);
        }
        return out;
    };
    // The system users of each cut's data once opened: 1 in the data the
    // restore replaced, 0 in the backup's.
    auto check = [&](const std::string& safety, const std::vector<std::string>& steps) {
        std::vector<int64_t> systems;
        // A wrong number of steps is reported here, and the loop stops at the shorter of the two
        // lists instead of reading past its end.
        EXPECT_EQ(cuts.size(), steps.size());
        for (size_t i = 0; i < cuts.size() && i < steps.size(); ++i) {
            SCOPED_TRACE(cuts[i].step);
            EXPECT_EQ(cuts[i].step, steps[i]);
            // Opening the copied folder plays the part of the next start, so whatever has to be
            // finished or put back after the cut happens in this call.
            auto opened = NewStoreHolder(cuts[i].db.string());
            EXPECT_EQ(opened->Users()->CountByKind(Context{}, domain::UserKindAdmin), 1);
            systems.push_back(opened->Users()->CountByKind(Context{}, "system"));
            // The safety copy's path still points to the real backups folder, so its entry is
            // checked here and not a file beside the cut.
            const std::vector<std::string> listed = safetyCopies(*opened);
            EXPECT_NE(std::find(listed.begin(), listed.end(), safety), listed.end());
            opened->Close();
            // Looked at after the close, when the leftovers of the swap must be gone.
            for (const auto& e : fs::directory_iterator(cuts[i].db.parent_path()))
                EXPECT_EQ(e.path().filename().string().find(".restore-"), std::string::npos) << e.path();
        }
        return systems;
    };
    const std::vector<std::string> steps = {"restore-ready", "restore-aside", "restore-placed",
                                            "restore-opened"};

    started.service->Restore(Context{}, upload(base::ReadFile(taken.Path)), "");
    const std::vector<std::string> first = safetyCopies(*holder);
    // A first restore makes one safety copy; the next line relies on it being there. The data is
    // expected to change from the second step on: a folder cut at "restore-aside" already opens as
    // the restored data.
    ASSERT_EQ(first.size(), 1u);
    // Cut before the copy took the database's place: the live data; after: the restored.
    EXPECT_EQ(check(first[0], steps), (std::vector<int64_t>{1, 0, 0, 0}));

    // The steps of the first restore must go, or the check would compare eight cuts with four
    // names.
    cuts.clear();
    started.service->Restore(Context{}, upload(base::ReadFile(first[0])), "");
    std::vector<std::string> both = safetyCopies(*holder);
    ASSERT_EQ(both.size(), 2u);
    // Takes whichever entry is not the first safety copy, so the order of the list does not
    // matter.
    const std::string second = both[0] == first[0] ? both[1] : both[0];
    // The roles are now swapped: the live data has no system user and the safety copy has one, so
    // the row reads 0 before the swap and 1 after it.
    EXPECT_EQ(check(second, steps), (std::vector<int64_t>{0, 1, 1, 1}));
    EXPECT_EQ(holder->Users()->CountByKind(Context{}, "system"), 1);

    started.stop();
    holder->Close();
}

// A backup a day for nine days, then the oldest one restored: the newer
// backups stay listed and download, and rotation goes on over their files
// (a backup the day after prunes the oldest of them). Writes while the
// restore runs are refused as its own; a restore whose copy does not open in
// the database's place says that nothing was restored and why.
TEST_F(BackupsWiringTest, AfterAnOlderBackupIsRestoredTheNewerOnesStayListedDownloadableAndRotated) {
    // Wednesday 11 March 2026, noon.
    base::FakeClock clock(1'773'230'400'000);
    constexpr int64_t kDay = 86'400'000;
    BackupsManager m(*holder,
                     {.copyData = [&](const Context& c, const std::string& to) { holder->Backup(c, to); },
                      .defaultDir = (dir_ / "backups").string(),
                      .restoreData =
                          [&](const Context& c, const std::string& source,
                              const std::function<void(store::Store&)>& prepare) {
                              return holder->Restore(c, source, prepare);
                          },
                      .holdWrites = [&](const Context& c) { return holder->HoldWrites(c); },
                      .clock = &clock});
    // The first entry is from 3 March and the last, number 8, from 11 March.
    std::vector<domain::Backup> days;  // 8 days ago first
    clock.Set(1'773'230'400'000 - 8 * kDay);
    std::string oldest;
    for (int d = 0; d < 9; ++d, clock.Set(clock.Now() + kDay)) {
        days.push_back(m.Now(Context{}));
        ASSERT_EQ(days.back().Status, domain::BackupOk) << days.back().Error;
        // Read at once, because the backups of the following days prune this file before the
        // restore needs it.
        if (d == 0) oldest = base::ReadFile(days.back().Path);
    }
    // The loop steps the clock once more after its last backup; this brings it back to 11 March,
    // the day of that backup.
    clock.Set(clock.Now() - kDay);

    std::string duringRestore;
    // Tries a write in the middle of the restore and keeps the refusal as "code status message".
    // If the write went through, the string would stay empty and the comparison below would fail.
    holder->OnRestoreStep([&](std::string_view step) {
        if (step != "restore-ready") return;
        try {
            holder->Users()->EnsureSystem(Context{});
        } catch (...) {
            const domain::Error* e = domain::AsDomainError(std::current_exception());
            duringRestore = e ? e->Code + " " + std::to_string(e->Status) + " " + e->Message : "";
        }
    });
    m.Restore(Context{}, upload(oldest), "");
    EXPECT_EQ(duringRestore,
              "restore-in-progress 503 Se está restaurando un respaldo de los datos de la tienda; intenta de "
              "nuevo en un momento.");
    EXPECT_EQ(holder->Users()->CountByKind(Context{}, "system"), 0);

    // Finds an entry by its path, the one thing known to stay the same here; identifiers are taken
    // from the fresh list.
    auto entry = [&](const std::vector<domain::Backup>& listed, const std::string& path) {
        auto it = std::find_if(listed.begin(), listed.end(),
                               [&](const domain::Backup& b) { return b.Path == path; });
        return it == listed.end() ? std::optional<domain::Backup>() : *it;
    };
    std::vector<domain::Backup> listed = m.List(Context{});
    // Nine days and one safety copy make 10. The restored database dates from the first day, when
    // the other eight backups did not exist, so their entries must have been carried over from the
    // replaced data.
    ASSERT_EQ(listed.size(), days.size() + 1) << "every day's backup and the safety copy";
    // Seven daily files are left of nine, numbers 2 to 8; each must open and give back its exact
    // bytes.
    for (size_t d = 2; d < days.size(); ++d) {
        SCOPED_TRACE(days[d].Path);
        const auto b = entry(listed, days[d].Path);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->Status, domain::BackupOk);
        EXPECT_FALSE(b->FileMissing);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*m.Open(Context{}, b->Id).second), {}),
                  base::ReadFile(days[d].Path));
    }
    // Pruned before the restore by the backups after them.
    EXPECT_TRUE(entry(listed, days[0].Path)->FileMissing);
    EXPECT_TRUE(entry(listed, days[1].Path)->FileMissing);

    // On 12 March an eighth daily file joins the seven, so number 2 goes while 3 to 8 stay. Its
    // entry remains in the list, marked as missing its file.
    clock.Set(clock.Now() + kDay);
    ASSERT_EQ(m.Now(Context{}).Status, domain::BackupOk);
    listed = m.List(Context{});
    EXPECT_FALSE(fs::exists(days[2].Path)) << "the oldest of the seven days kept before goes";
    EXPECT_TRUE(entry(listed, days[2].Path)->FileMissing);
    for (size_t d = 3; d < days.size(); ++d) EXPECT_TRUE(fs::exists(days[d].Path)) << days[d].Path;
    const auto safety = std::find_if(listed.begin(), listed.end(), [](const domain::Backup& b) {
        return fs::path(b.Path).filename().string().starts_with("telk-antes-de-restaurar-");
    });
    ASSERT_NE(safety, listed.end());
    // The safety copy takes no daily backup's place in the rotation and is not pruned by it.
    EXPECT_FALSE(safety->FileMissing);

    // Fails after the copy has taken the database's place, the point where the holder must put the
    // earlier data back before it reports the error.
    holder->OnRestoreStep([](std::string_view step) {
        if (step == "restore-placed") throw base::Error("no abre");
    });
    try {
        // The newest daily backup is used because its file is still on disk.
        m.Restore(Context{}, upload(base::ReadFile(days.back().Path)), "");
        ADD_FAILURE() << "restored";
    } catch (const domain::Error& e) {
        EXPECT_EQ(e.Code, "restore-failed");
        EXPECT_EQ(e.Status, 409);
        EXPECT_EQ(
            e.Message,
            "No se restauró nada: la copia del respaldo no se pudo abrir en el lugar de la base de datos: "
            "no abre. La tienda sigue con los datos de antes.");
    }
    EXPECT_EQ(holder->Users()->CountByKind(Context{}, "system"), 0);
    // A write must work again: if the failed restore had left writes held, this would throw.
    holder->Users()->EnsureSystem(Context{});
    holder->Close();
}

TEST_F(BackupsWiringTest, ARestoreSignsEverybodyOutButTheAdministratorWhoRestores) {
    auto started = StartBackups(Context{}, *holder, *svc, *extensions);
    auto admin =
        svc->Setup->CreateFirstAdmin({.UserName = "jefa", .FullName = "Ana Jefa", .Password = "secreto1"});
    svc->Users->Create(nullptr, {.UserName = "caja", .FullName = "Beto Caja", .Password = "secreto2"});
    // Two sessions of the same cashier, both alive in the backup. One ends before the restore and
    // the other does not, so the restore is tested against bringing back a closed session and
    // against keeping an open one.
    auto signedOutLater = svc->Auth->Login({"caja", "secreto2"});
    auto stillSignedIn = svc->Auth->Login({"caja", "secreto2"});
    auto taken = started.service->Now(Context{});
    ASSERT_EQ(taken.Status, domain::BackupOk) << taken.Error;
    const std::string backup = base::ReadFile(taken.Path);

    // After the backup: one cashier session ends, the administrator signs in again.
    svc->Auth->Logout(signedOutLater.Token);
    // This session is younger than the backup, so the restored data does not contain it; the
    // restore has to carry it over by its token.
    auto restoring = svc->Auth->Login({"jefa", "secreto1"});
    started.service->Restore(Context{}, upload(backup), restoring.Token);

    // A domain error means signed out. Anything else escapes and fails the test instead of passing
    // for a refusal.
    auto signedIn = [&](const std::string& token) {
        try {
            svc->Auth->Authenticate(token);
            return true;
        } catch (const domain::Error&) {
            return false;
        }
    };
    EXPECT_TRUE(signedIn(restoring.Token));
    EXPECT_FALSE(signedIn(signedOutLater.Token)) << "a session that ended after the backup came back";
    EXPECT_FALSE(signedIn(stillSignedIn.Token));
    // The same administrator's earlier session ends too: what is kept is the session that asked
    // for the restore, not all those of its user.
    EXPECT_FALSE(signedIn(admin.Token));

    // An administrator who is not in the restored data keeps nothing.
    svc->Users->Create(nullptr,
                       {.UserName = "nueva", .FullName = "Eva Nueva", .IsAdmin = true, .Password = "x"});
    auto newcomer = svc->Auth->Login({"nueva", "x"});
    // The same backup again, which knows no "nueva": her session has no user to belong to. The
    // session kept by the first restore ends as well, since this time another token asks.
    started.service->Restore(Context{}, upload(backup), newcomer.Token);
    EXPECT_FALSE(signedIn(newcomer.Token));
    EXPECT_FALSE(signedIn(restoring.Token));

    started.stop();
    holder->Close();
}

}  // namespace
}  // namespace qv::platform

/*
 * Exercises installing, updating, uninstalling, folder removal and detached launching against real
 * files in a temporary home. Most tests build an Installation, which writes a source program and
 * points a Layout at a hand-set clock, then call Layout methods and compare the resulting files
 * and uninstall values. Failures are provoked by putting a file where a folder is needed, or the
 * reverse, or by callbacks that throw, and the tests then look at what was left behind. The launch
 * test uses no Layout: it runs a shell script as a child process and reads back what it reports.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "base/clock.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/test_thread.hpp"
#include "base/timers.hpp"
#include "installer/installer.hpp"
#include "installer/test_util.hpp"

namespace qv::installer {
namespace {

namespace fs = std::filesystem;
using Values = std::map<std::string, FileKeyStore::Value>;

constexpr std::string_view kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuorvaneServer";

// 2024-03-15 12:00 UTC: the same calendar day in every time zone within 11 hours.
constexpr int64_t kMidday = 1710504000000;

// Member order matters: home is constructed before DefaultLayout runs, because the layout's paths
// are expected to lie in that temporary home. The layout keeps a pointer to clock, so a copied or
// moved Installation would still point at the clock of the first one.
struct Installation {
    testing::TempHome home;
    base::FakeClock clock{kMidday};
    Layout layout;
    std::string self;

    explicit Installation(const std::string& name, std::string_view exeBytes = "program")
        : home(name), layout(DefaultLayout(serverProduct())) {
        layout.Clock = &clock;
        // The source program lies outside the layout's folder, so Install has a real copy to make
        // and RemoveProgramDir sees a caller that does not run from the folder it deletes.
        self = (home.Path() / "Descargas" / "quorvane-server").string();
        fs::create_directories(fs::path(self).parent_path());
        base::WriteFileAtomic(self, exeBytes);
    }

    // Builds a store over the registry folder on every call, so a test can compare the values
    // before and after a step.
    Values uninstallValues() { return FileKeyStore(home.Registry()).Values(kUninstallKey); }
    fs::path runEntry() const { return home.Autostart() / "Quorvane Server.desktop"; }
    fs::path menuEntry() const { return home.Applications() / "Quorvane Server.desktop"; }
};

TEST(Install, WritesProgramAutostartShortcutAndUninstallEntry) {
    Installation in("install-writes");
    bool started = false;
    in.layout.Install(in.self, "v0.20.0", [&] {
        EXPECT_TRUE(fs::exists(in.layout.Exe));  // the tray starts last
        started = true;
    });
    // Install runs the callback before it returns. Without this check the expectation inside the
    // callback could be skipped unnoticed.
    EXPECT_TRUE(started);

    EXPECT_EQ(fs::path(in.layout.Exe), in.home.Programs() / "Quorvane Server" / "quorvane-server");
    EXPECT_EQ(base::ReadFile(in.layout.Exe), "program");
    EXPECT_EQ(fs::status(in.layout.Exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // The copy is first written as Exe + ".new" and then renamed over Exe, so a leftover ".new"
    // would mean the rename did not happen.
    EXPECT_FALSE(fs::exists(in.layout.Exe + ".new"));

    // The folder name contains a space, so the uninstall commands need the program in quotes to
    // keep it one word. DisplayIcon and InstallLocation are plain paths and carry none.
    const std::string quoted = "\"" + in.layout.Exe + "\"";
    // The whole map is compared, so an extra value fails the test just as a missing one does.
    // InstallDate comes from the fake clock, and the 7 bytes of "program" round up to an
    // EstimatedSize of 1.
    EXPECT_EQ(in.uninstallValues(), (Values{
                                        {"DisplayName", "Quorvane Server"},
                                        {"DisplayVersion", "v0.20.0"},
                                        {"Publisher", "Tazmir"},
                                        {"DisplayIcon", in.layout.Exe + ",0"},
                                        {"InstallLocation", in.layout.Dir},
                                        {"InstallDate", "20240315"},
                                        {"UninstallString", quoted + " uninstall"},
                                        {"QuietUninstallString", quoted + " uninstall -quiet"},
                                        {"EstimatedSize", 1u},
                                        {"NoModify", 1u},
                                        {"NoRepair", 1u},
                                    }));
    const std::string exec = "Exec=\"" + in.layout.Exe + "\"";
    // The newline belongs to the search: it proves that the login entry ends at "tray", while the
    // menu entry below also passes "-open".
    EXPECT_NE(base::ReadFile(in.runEntry()).find(exec + " tray\n"), std::string::npos)
        << base::ReadFile(in.runEntry());
    std::string menu = base::ReadFile(in.menuEntry());
    EXPECT_NE(menu.find(exec + " tray -open\n"), std::string::npos) << menu;
    // The leading newline ties the match to the start of a line, so a longer key that merely ends
    // in "Name=" does not count.
    EXPECT_NE(menu.find("\nName=Quorvane Server\n"), std::string::npos);
    EXPECT_NE(menu.find("\nPath=" + in.layout.Dir + "\n"), std::string::npos);

    auto installed = in.layout.ReadInstalled();
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->Version, "v0.20.0");
    EXPECT_EQ(installed->InstallDate, "20240315");
    // InstalledVersion gets only a product, not this layout, so it has to find the installation by
    // itself. A product that is not installed gives an empty version instead of an error.
    EXPECT_EQ(InstalledVersion(serverProduct()), "v0.20.0");
    EXPECT_EQ(InstalledVersion(desktopAppProduct()), "");
}

TEST(Install, EstimatedSizeRoundsUpToKiB) {
    // The cases sit on both sides of the boundary: 1 and 1024 bytes fit in one KiB, and 1025 bytes
    // need a second. Each round has its own Installation, so no earlier size can remain.
    for (auto [bytes, kib] : {std::pair{1, 1u}, {1024, 1u}, {1025, 2u}}) {
        Installation in("install-size", std::string(static_cast<size_t>(bytes), 'x'));
        in.layout.Install(in.self, "v0.20.0");
        EXPECT_EQ(in.uninstallValues()["EstimatedSize"], FileKeyStore::Value(kib)) << bytes;
    }
}

TEST(Install, AFailedStepUndoesEverything) {
    Installation in("install-undo");
    // A file where the key store's folders should be: the uninstall entry cannot be written.
    fs::create_directories(in.home.Registry());
    // "Software" is the first element of kUninstallKey. With a plain file of that name in place,
    // no folder can be created below it.
    base::WriteFileAtomic(in.home.Registry() / "Software", "x");
    try {
        in.layout.Install(in.self, "v0.20.0");
        FAIL() << "the install succeeded";
    } catch (const base::Error& e) {
        // The prefix names the step that failed. Only the start is compared, because the rest
        // depends on the underlying error.
        EXPECT_TRUE(std::string(e.what()).starts_with("registrar la desinstalación: ")) << e.what();
    }
    // The failure must leave neither shortcut behind nor the program folder, so a failed install
    // looks as if it had never begun.
    EXPECT_FALSE(fs::exists(in.runEntry()));
    EXPECT_FALSE(fs::exists(in.menuEntry()));
    EXPECT_FALSE(fs::exists(in.layout.Dir));
}

TEST(Install, AFailedAfterStepUndoesTheInstallationAndIsThrownUnwrapped) {
    Installation in("install-after");
    const base::Error launchFailed("iniciar el servidor: no existe");
    try {
        in.layout.Install(in.self, "v0.20.0", [&] { throw launchFailed; });
        FAIL() << "the install succeeded";
    } catch (const base::Error& e) {
        // The whole message is compared: unlike a failure of Install's own steps, an error from
        // the callback gets no step name in front.
        EXPECT_STREQ(e.what(), "iniciar el servidor: no existe");
    }
    // HasInstallation counts an uninstall entry even without the program, so a false answer here
    // shows that the entry was taken back too.
    EXPECT_FALSE(in.layout.HasInstallation());
    EXPECT_FALSE(fs::exists(in.runEntry()));
    EXPECT_FALSE(fs::exists(in.menuEntry()));
    EXPECT_FALSE(fs::exists(in.layout.Dir));
}

TEST(Install, WithdrawsAPendingRemovalOfTheFolder) {
    Installation in("install-pending");
    // This is the autostart entry a deferred removal leaves as its fallback. If it survived a new
    // install, the next login would delete the folder just installed.
    const fs::path pending = in.home.Autostart() / "QuorvaneServerCleanup.desktop";
    fs::create_directories(pending.parent_path());
    base::WriteFileAtomic(pending, "x");
    in.layout.Install(in.self, "v0.20.0");
    EXPECT_FALSE(fs::exists(pending));
}

TEST(Install, AProductWithoutRunAtLoginWritesNoAutostartEntry) {
    Installation in("install-no-run");
    Product product = serverProduct();
    // RunAtLogin has to be cleared before DefaultLayout is called, since the layout is built from
    // this product. The Installation serves here only for its home and its source program.
    product.RunAtLogin.reset();
    Layout l = DefaultLayout(product);
    l.Install(in.self, "v0.20.0");
    EXPECT_FALSE(fs::exists(in.home.Autostart() / "Quorvane Server.desktop"));
    // Uninstall must cope with an autostart entry that was never written.
    EXPECT_NO_THROW(l.Uninstall());
}

TEST(Installed, AnEntryWithoutTheProgramIsNoInstallationButCountsForUninstall) {
    Installation in("installed-entry-only");
    in.layout.Install(in.self, "v0.20.0");
    // Only the program goes; the uninstall entry stays. ReadInstalled then reports nothing, while
    // HasInstallation still lets an uninstall clear up the remains.
    fs::remove(in.layout.Exe);
    EXPECT_FALSE(in.layout.ReadInstalled());
    EXPECT_TRUE(in.layout.HasInstallation());
}

TEST(Update, ReplacesTheProgramAndKeepsTheInstallDate) {
    Installation in("update");
    in.layout.Install(in.self, "v0.19.0");
    base::WriteFileAtomic(in.self, "newer program");
    // 86,400,000 ms is one day, so the clock now reads 16 March. A kept date of 20240315 must
    // therefore come from the Installed value passed to Update, not from the clock.
    in.clock.Set(kMidday + 86'400'000);  // a day later

    std::vector<std::string> steps;
    in.layout.Update(
        in.self, "v0.20.0", in.layout.ReadInstalled(), [&] { steps.push_back("stop"); },
        [&] { steps.push_back("start"); });
    // The first callback stops the running program and the second starts it again, so their order
    // is part of the contract.
    EXPECT_EQ(steps, (std::vector<std::string>{"stop", "start"}));
    EXPECT_EQ(base::ReadFile(in.layout.Exe), "newer program");
    Values values = in.uninstallValues();
    EXPECT_EQ(values["DisplayVersion"], FileKeyStore::Value("v0.20.0"));
    EXPECT_EQ(values["InstallDate"], FileKeyStore::Value("20240315"));

    // Without a date of its own the update writes today's.
    in.layout.Update(in.self, "v0.20.1", Installed{.Version = "v0.20.0", .Exe = in.layout.Exe});
    EXPECT_EQ(in.uninstallValues()["InstallDate"], FileKeyStore::Value("20240316"));
}

TEST(Update, AFailedStopChangesNothing) {
    Installation in("update-stop");
    in.layout.Install(in.self, "v0.19.0");
    base::WriteFileAtomic(in.self, "newer program");
    const base::Error stillOpen("el servidor sigue abierto");
    // The stop callback throws before anything is replaced, so both the old program bytes and the
    // old DisplayVersion must still be there.
    EXPECT_THROW(in.layout.Update(in.self, "v0.20.0", in.layout.ReadInstalled(), [&] { throw stillOpen; }),
                 base::Error);
    EXPECT_EQ(base::ReadFile(in.layout.Exe), "program");
    EXPECT_EQ(in.uninstallValues()["DisplayVersion"], FileKeyStore::Value("v0.19.0"));
}

TEST(CopyExe, RunningTheInstalledCopyCopiesNothing) {
    Installation in("copy-self");
    in.layout.Install(in.self, "v0.20.0");
    const auto before = fs::last_write_time(in.layout.Exe);
    // Source and destination are the same file here. A copy would put a newly written file in
    // place, which the write time would show.
    in.layout.CopyExe(in.layout.Exe);
    EXPECT_EQ(fs::last_write_time(in.layout.Exe), before);
}

TEST(CopyExe, GivesUpAfterTwentyRenamesAndLeavesNoNewFile) {
    Installation in("copy-locked");
    base::ManualTimers timers;
    in.layout.Timers = &timers;
    // A folder where the program should be: every rename over it fails.
    fs::create_directories(fs::path(in.layout.Exe) / "held");
    // Shared by two threads: the test sets it and the helper polls it, hence the atomic.
    std::atomic<bool> done{false};
    // Update blocks this thread in its pauses between renames, so a second thread has to move the
    // manual time on. It advances only when a timer is pending, so the time that passes is the
    // time Update asked to wait. The 50 ms limit lets the loop notice done when nothing is
    // pending.
    base::testing::TestThread clock([&] {
        while (!done) {
            if (timers.WaitForPending(1, std::chrono::milliseconds(50)))
                timers.Advance(std::chrono::milliseconds(100));
        }
    });
    const auto start = timers.Now();
    try {
        in.layout.Update(in.self, "v0.20.0", std::nullopt);
        // ADD_FAILURE lets the test go on. FAIL would return from here, before done is set and the
        // helper thread is joined.
        ADD_FAILURE() << "the update succeeded";
    } catch (const base::Error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("reemplazar el programa: ")) << e.what();
    }
    // Must come before the join, or the helper would loop for ever and the join would not return.
    done = true;
    clock.join();
    // Twenty attempts have nineteen pauses between them: 19 * 100 ms = 1900 ms. A pause after the
    // last attempt would give 2000.
    EXPECT_EQ(timers.Now() - start, std::chrono::milliseconds(19 * 100));
    EXPECT_FALSE(fs::exists(in.layout.Exe + ".new"));
}

TEST(Uninstall, TakesBackTheRegistrationsAndToleratesMissingOnes) {
    Installation in("uninstall");
    in.layout.Install(in.self, "v0.20.0");
    bool stopped = false;
    in.layout.Uninstall([&] { stopped = true; });
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(fs::exists(in.runEntry()));
    EXPECT_FALSE(fs::exists(in.menuEntry()));
    EXPECT_TRUE(in.uninstallValues().empty());
    EXPECT_TRUE(fs::exists(in.layout.Exe));  // the folder is RemoveProgramDir's business
    // The second call finds no entries and no uninstall key, which has to pass without an
    // exception.
    in.layout.Uninstall();                   // nothing left to remove is no failure
}

TEST(RemoveProgramDir, RemovesAtOnceFromElsewhereAndNeverWithTheData) {
    Installation in("remove-dir");
    in.layout.Install(in.self, "v0.20.0");
    // This folder is never created: the refusal rests on comparing the paths, not on finding data
    // on disk.
    const std::string dataInside = (fs::path(in.layout.Dir) / "datos").string();
    try {
        in.layout.RemoveProgramDir(in.self, dataInside);
        FAIL() << "the folder was removed with the data in it";
    } catch (const base::Error& e) {
        EXPECT_STREQ(e.what(), "contiene el directorio de datos; no se borra");
    }
    EXPECT_TRUE(fs::exists(in.layout.Exe));

    // The caller's program lies outside the folder, so the removal is done by the time the call
    // returns and no deferred script is needed.
    in.layout.RemoveProgramDir(in.self, in.home.DataDir().string());
    EXPECT_FALSE(fs::exists(in.layout.Dir));
    in.layout.RemoveProgramDir(in.self, "");  // already gone
}

TEST(LaunchDetached, StartsInTheProgramsFolderWithTheExtraEnvironment) {
    testing::TempHome home("launch");
    const fs::path program = home.Path() / "bin" / "probe";
    const fs::path out = home.Path() / "out.txt";
    fs::create_directories(program.parent_path());
    // The answer, renamed into place before the program ends, starts with the
    // program's process id. The working folder is printed as the system
    // knows it, every symbolic link resolved.
    base::WriteFileAtomic(
        program,
        "#!/bin/sh\n{ echo $$; pwd -P; echo \"$QUORVANE_SERVER_NO_CONSOLE\"; echo \"$@\"; } > "
        "\"$OUT.tmp\" && mv \"$OUT.tmp\" \"$OUT\"\n");
    // The script is started directly as a program, so it needs the execute permission.
    fs::permissions(program, fs::perms(0755));
    ::setenv("OUT", out.c_str(), 1);
    // The child inherits OUT from this process, while the other variable arrives only through the
    // extra environment. OUT can be unset afterwards because the child already has its own copy.
    LaunchDetached(program.string(), {"QUORVANE_SERVER_NO_CONSOLE=1"}, {"tray", "-open"});
    ::unsetenv("OUT");
    // Reaps children until the program is among them: another child of this
    // process may end first, and none may be left for a later test to reap.
    std::string answer;
    while (answer.empty()) {
        int status = 0;
        // With no children left waitpid gives -1, so the assertion ends the loop instead of
        // letting it run for ever.
        const pid_t ended = ::waitpid(-1, &status, 0);
        ASSERT_GT(ended, 0) << "the program ended without answering";
        // No answer yet means that some other child ended, because the script renames its answer
        // into place before it exits.
        if (!fs::exists(out)) continue;
        const std::string pid = std::to_string(ended) + "\n";
        const std::string text = base::ReadFile(out);
        // The pid line ties the answer to the child just reaped. For pid 4242 the text starts with
        // "4242\n", and what follows is the folder, the variable and the arguments.
        if (text.starts_with(pid)) answer = text.substr(pid.size());
    }
    // canonical resolves symbolic links as "pwd -P" does; without it a linked temporary folder
    // would make the two differ.
    EXPECT_EQ(answer, fs::canonical(program.parent_path()).string() + "\n1\ntray -open\n");

    // A program that cannot be started must be reported to the caller, not lost in the detached
    // child.
    EXPECT_THROW(LaunchDetached((home.Path() / "missing").string(), {}, {}), base::Error);
}

}  // namespace
}  // namespace qv::installer

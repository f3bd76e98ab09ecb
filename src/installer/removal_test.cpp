/*
 * Checks the deferred removal of a program folder in two ways. The Windows batch script and
 * RunOnce command are only compared as text, since they cannot run here, while the POSIX script
 * and fallback are really run against a temporary home. There a pipe stands in for the
 * uninstalling process: the script waits until its writing end is closed, which lets a test choose
 * the moment the "process" ends. Child processes are reaped, so that the checks on the files come
 * after the script has finished.
 */
#include "installer/removal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "installer/installer.hpp"
#include "installer/test_util.hpp"

namespace qv::installer {
namespace {

namespace fs = std::filesystem;

// The user name holds a space and a percent sign, so the texts have to quote and escape it. The
// round counts keep their default of 30, which is the 30 in the expected script.
removal windowsRemoval() {
    return removal{
        .Dir = "C:\\Users\\Ana 100%\\AppData\\Local\\Programs\\Quorvane Server",
        .Exe = "C:\\Users\\Ana 100%\\AppData\\Local\\Programs\\Quorvane Server\\quorvane-server.exe",
        .Old = "C:\\Users\\Ana 100%\\AppData\\Local\\Temp\\QuorvaneServerCleanup-4242.old",
        .PID = 4242,
        .RunOnceKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
        .ValueName = "QuorvaneServerCleanup",
    };
}

TEST(WindowsRemoval, ScriptIsTheBatchFileLineByLine) {
    // Percent signs are doubled in the set lines because a batch file would otherwise read them as
    // the start of a variable. Both loops are bounded by N and pause with ping. The RunOnce value
    // is deleted only when the folder and the moved executable are both gone; otherwise the
    // fallback stays for the next logon.
    const std::string want =
        "@echo off\r\n"
        "chcp 65001 >nul\r\n"
        "set \"DIR=C:\\Users\\Ana 100%%\\AppData\\Local\\Programs\\Quorvane Server\"\r\n"
        "set \"EXE=C:\\Users\\Ana 100%%\\AppData\\Local\\Programs\\Quorvane Server\\quorvane-server.exe\"\r\n"
        "set \"OLD=C:\\Users\\Ana 100%%\\AppData\\Local\\Temp\\QuorvaneServerCleanup-4242.old\"\r\n"
        "set /a N=0\r\n"
        ":wait\r\n"
        "tasklist /fi \"PID eq 4242\" /nh 2>nul | find \"4242\" >nul\r\n"
        "if errorlevel 1 goto remove\r\n"
        "set /a N+=1\r\n"
        "if %N% geq 30 goto remove\r\n"
        "ping -n 2 127.0.0.1 >nul\r\n"
        "goto wait\r\n"
        ":remove\r\n"
        "set /a N=0\r\n"
        ":retry\r\n"
        "if exist \"%EXE%\" move /y \"%EXE%\" \"%OLD%\" >nul 2>&1\r\n"
        "if exist \"%OLD%\" del /f /q \"%OLD%\" >nul 2>&1\r\n"
        "rmdir /s /q \"%DIR%\" 2>nul\r\n"
        "if not exist \"%DIR%\" goto removed\r\n"
        "set /a N+=1\r\n"
        "if %N% geq 30 goto end\r\n"
        "ping -n 2 127.0.0.1 >nul\r\n"
        "goto retry\r\n"
        ":removed\r\n"
        "if exist \"%OLD%\" goto end\r\n"
        "reg delete \"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce\" /v "
        "\"QuorvaneServerCleanup\" /f "
        ">nul 2>&1\r\n"
        ":end\r\n"
        "(goto) 2>nul & del \"%~f0\"\r\n";
    EXPECT_EQ(cmd::script(windowsRemoval()), want);
}

TEST(WindowsRemoval, FallbackCommandUsesTheShortFormsAndHasALimit) {
    removal r = windowsRemoval();
    // The TEMP value is in lower case on purpose: folders are matched without regard to case. TEMP
    // lies inside LOCALAPPDATA, yet the moved executable gets the closer %TEMP% form.
    EXPECT_EQ(cmd::runOnceCommand(r, "c:\\users\\ana 100%\\appdata\\local\\temp",
                                  "C:\\Users\\Ana 100%\\AppData\\Local"),
              "cmd /c rmdir /s /q \"%LOCALAPPDATA%\\Programs\\Quorvane Server\" 2>nul & "
              "del /f /q \"%TEMP%\\QuorvaneServerCleanup-4242.old\" 2>nul");
    // TEMP is tried first; an empty variable is skipped.
    EXPECT_EQ(cmd::withEnvVars("C:\\L\\Temp\\x", {{"TEMP", ""}, {"LOCALAPPDATA", "C:\\L"}}),
              "%LOCALAPPDATA%\\Temp\\x");
    EXPECT_EQ(cmd::withEnvVars("C:\\L\\Temp\\x", {{"TEMP", "C:\\L\\Temp"}, {"LOCALAPPDATA", "C:\\L"}}),
              "%TEMP%\\x");
    // A path under none of the folders comes back unchanged.
    EXPECT_EQ(cmd::withEnvVars("D:\\x", {{"TEMP", "C:\\L\\Temp"}}), "D:\\x");

    // 115 characters besides the folder: a folder of 144 gives the longest command RunOnce runs.
    r.Dir = "D:\\" + std::string(141, 'q');
    // With both variables empty the paths are written in full. The folder has 3 + 141 = 144
    // characters and the rest 115, 67 of them from r.Old, which gives 259.
    EXPECT_EQ(cmd::runOnceCommand(r, "", "").size(), 259u);
    // One more character makes 260, which must be refused rather than cut short.
    r.Dir += 'q';
    try {
        cmd::runOnceCommand(r, "", "");
        FAIL() << "a long command was accepted";
    } catch (const base::Error& e) {
        EXPECT_STREQ(e.what(), "el comando de RunOnce mide 260 caracteres y el máximo es 259");
    }
}

// Two layers of escaping meet here. Inside quotes a dollar sign first gets one backslash, which
// the key file's escaping then doubles; a backslash of the argument becomes two and then four. A
// percent sign is doubled even without quotes.
TEST(DesktopEntry, ExecQuotesWhatTheShellWouldRead) {
    EXPECT_EQ(desktop_entry::exec({"/opt/q/quorvane-server", "tray", "-open"}),
              "/opt/q/quorvane-server tray -open");
    EXPECT_EQ(desktop_entry::exec({"/home/ana/Programs/Quorvane Server/q", "tray"}),
              "\"/home/ana/Programs/Quorvane Server/q\" tray");
    // Quoting first, then the key file's own escapes.
    EXPECT_EQ(desktop_entry::exec({"/a b/$x\"`\\", "100%"}), "\"/a b/\\\\$x\\\\\"\\\\`\\\\\\\\\" 100%%");
    // An empty argument needs its quotes, or it would vanish from the command line.
    EXPECT_EQ(desktop_entry::exec({""}), "\"\"");
    EXPECT_EQ(desktop_entry::text("a\nb\\c"), "a\\nb\\\\c");
}

// A program folder as the installer leaves it, with a removal of it whose
// script waits on a pipe the test holds.
struct RemovalFixture {
    testing::TempHome home;
    Layout layout;
    removal r;

    // The layout is worked out in the body, once the temporary home exists. The number 4242 serves
    // only for file names, since these scripts wait on a pipe, and a pause of "0" keeps the retry
    // rounds from taking seconds.
    explicit RemovalFixture(const std::string& name) : home(name) {
        layout = DefaultLayout(serverProduct());
        fs::create_directories(layout.Dir);
        base::WriteFileAtomic(layout.Exe, "exe");
        base::WriteFileAtomic(fs::path(layout.Dir) / "notas it's.txt", "x");
        r = newRemoval(layout, 4242, TempDir());
        r.pause = "0";
    }
};

// Waits for the script (the one child) to end.
int waitForChild() {
    int status = 0;
    EXPECT_GT(::waitpid(-1, &status, 0), 0);
    return status;
}

TEST(PosixRemoval, ScriptWaitsForTheProcessThenRemovesEverything) {
    RemovalFixture f("removal-script");
    EXPECT_EQ(fs::path(f.r.Old), f.home.Temp() / "QuorvaneServerCleanup-4242.old");
    int fds[2];
    // Close-on-exec matters for the writing end: if the script inherited it, the script would hold
    // its own pipe open and never see end of file.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::string script = start(f.r, fds[0]);
    ::close(fds[0]);

    const fs::path entry = f.home.Autostart() / "QuorvaneServerCleanup.desktop";
    EXPECT_TRUE(fs::exists(entry));
    std::string fallback = base::ReadFile(entry);
    // The path follows in single quotes, so the space in the folder's name does not split it.
    EXPECT_NE(fallback.find("Exec=/bin/sh -c \"rm -rf -- '"), std::string::npos) << fallback;
    EXPECT_TRUE(fs::exists(script));
    EXPECT_TRUE(fs::exists(f.layout.Dir));  // the "process" has not ended yet

    ::close(fds[1]);  // the process ends
    // Closing the last writing end gave the script its end of file. Waiting for its exit here
    // keeps the checks below from racing with it.
    EXPECT_EQ(waitForChild(), 0);
    EXPECT_FALSE(fs::exists(f.layout.Dir));
    EXPECT_FALSE(fs::exists(f.r.Old));
    EXPECT_FALSE(fs::exists(entry));
    // The script also has to delete its own file as its last trace.
    EXPECT_FALSE(fs::exists(script));
}

TEST(PosixRemoval, FallbackCommandRemovesTheFolderAtTheNextLogon) {
    RemovalFixture f("removal-fallback");
    const fs::path entry = f.home.Autostart() / "QuorvaneServerCleanup.desktop";
    fs::create_directories(entry.parent_path());
    base::WriteFileAtomic(entry, "x");
    // The fallback must also clear an executable that was already moved aside, so one is put there
    // by hand.
    base::WriteFileAtomic(f.r.Old, "old");
    std::string command = sh::fallbackCommand(f.r, entry.string());
    // The command contains quoted paths of its own, so quote has to wrap it as one word that the
    // inner shell gets back intact.
    ASSERT_EQ(std::system(("/bin/sh -c " + sh::quote(command)).c_str()), 0);
    EXPECT_FALSE(fs::exists(f.layout.Dir));
    EXPECT_FALSE(fs::exists(f.r.Old));
    EXPECT_FALSE(fs::exists(entry));
}

TEST(PosixRemoval, AFailedFallbackIsLoggedAndTheScriptStillRuns) {
    RemovalFixture f("removal-no-autostart");
    // A file where the autostart folder should be: the fallback cannot be written.
    fs::create_directories(f.home.Path() / "config");
    base::WriteFileAtomic(f.home.Autostart(), "not a folder");
    // Capturing has to begin before start is called, because the message is logged during that
    // call.
    base::LogCapture logs;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::string script = start(f.r, fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
    // Both ends of the pipe are closed by now, so the script meets end of file at once and goes
    // straight to the removal.
    EXPECT_EQ(waitForChild(), 0);
    EXPECT_FALSE(fs::exists(f.layout.Dir));
    // Exactly one message: the failed fallback is reported once, and starting the script adds
    // nothing to the log.
    ASSERT_EQ(logs.Messages().size(), 1u);
    EXPECT_TRUE(logs.Messages()[0].starts_with("No se dejó en RunOnce el borrado de " + f.layout.Dir +
                                               " para el siguiente inicio de sesión: "));
}

}  // namespace
}  // namespace qv::installer

// The program installed, opened, updated and uninstalled end to end: the real
// executable runs as a child of the test in a home folder of the test's own,
// and the tray it leaves running is a real process too.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "base/files.hpp"
#include "base/test_thread.hpp"
#include "installer/keys.hpp"
#include "installer/test_util.hpp"
#include "platform/instance.hpp"

extern char** environ;

namespace qv::cmd::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct FlowOutcome {
    int code = -1;
    std::string out, err;
};

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// Runs `exe` with `args` in this process's environment and waits for it.
FlowOutcome runProgram(const fs::path& exe, const std::vector<std::string>& args) {
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> words{exe.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    FlowOutcome o;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << exe << ": " << rc;
        ::close(out[0]);
        ::close(err[0]);
        return o;
    }
    std::string errText;
    base::testing::TestThread errReader([&] { errText = drain(err[0]); });
    o.out = drain(out[0]);
    errReader.join();
    o.err = errText;
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

// Waits for something another process does.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Whether some process holds the instance marker. Looked up in the kernel's
// list of file locks: taking the marker to find out would race with a tray
// that is starting.
bool trayRuns() {
    const fs::path lock = fs::path(::getenv("XDG_RUNTIME_DIR")) / "QuorvaneServer.lock";
    struct stat st {};
    if (::stat(lock.c_str(), &st) != 0) return false;
    char id[64];
    std::snprintf(id, sizeof(id), "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::istringstream locks(base::ReadFile("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, device;
        fields >> number >> kind >> advisory >> mode >> pid >> device;
        if (kind == "FLOCK" && device == id) return true;
    }
    return false;
}

std::string readOr(const fs::path& file) {
    std::error_code ec;
    return fs::exists(file, ec) ? base::ReadFile(file) : "";
}

size_t count(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

class DesktopFlow : public ::testing::Test {
protected:
    void TearDown() override {
        // A tray left by a failed step must not outlive the test.
        if (!trayRuns()) return;
        platform::signalEvent(platform::kQuitEvent);
        if (eventually([] { return !trayRuns(); }, 10s)) return;
        std::string pid = readOr(fs::path(::getenv("XDG_RUNTIME_DIR")) / "QuorvaneServer.lock");
        if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    }

    installer::testing::TempHome home_{"desktop-flow"};
};

TEST_F(DesktopFlow, InstallOpenUpdateAndUninstall) {
    const fs::path downloaded = home_.Path() / "Descargas" / "quorvane-server";
    fs::create_directories(downloaded.parent_path());
    fs::copy_file(QV_SERVER_EXE, downloaded);
    const fs::path dir = home_.Programs() / "Quorvane Server";
    const fs::path exe = dir / "quorvane-server";
    const fs::path log = home_.DataDir() / "server" / "logs" / "server.log";
    const std::string uninstallKey =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuorvaneServer";
    installer::FileKeyStore keys(home_.Registry());

    // Install: the program, its entries, and its tray started detached.
    FlowOutcome o = runProgram(downloaded, {"-quiet"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out + o.err, "");
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_TRUE(fs::exists(home_.Autostart() / "Quorvane Server.desktop"));
    EXPECT_TRUE(fs::exists(home_.Applications() / "Quorvane Server.desktop"));
    EXPECT_EQ(keys.ReadString(uninstallKey, "DisplayVersion"), "v0.20.0");
    ASSERT_TRUE(eventually(trayRuns));
    ASSERT_TRUE(eventually([&] { return count(readOr(log), "Quorvane server v0.20.0 (bandeja)") == 1; }));
    EXPECT_TRUE(eventually([&] { return fs::exists(home_.DataDir() / "telk.db"); }));

    // The same version again, and the installed copy itself: the running tray
    // opens the page. (Requests that arrive together count once, so each is
    // awaited.) A first start that could take the ports opens the page too,
    // since nobody has signed up yet.
    auto opened = [&](size_t n) {
        return eventually([&] {
            std::string lines = readOr(log);
            return count(lines, "Otra instancia pidió abrir el servidor en el navegador.") == n &&
                   count(lines, "Escritorio no disponible: abrir https://localhost") ==
                       n + count(lines, "Servidor HTTPS en :443 (HTTP :80 redirige)");
        });
    };
    o = runProgram(downloaded, {});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(opened(1)) << readOr(log);
    o = runProgram(exe, {});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(opened(2)) << readOr(log);

    // An older version installed: the update asks the tray to quit, waits, replaces and restarts it.
    keys.SetString(uninstallKey, "DisplayVersion", "v0.19.0");
    keys.SetString(uninstallKey, "InstallDate", "20240101");
    struct stat before {};
    ASSERT_EQ(::stat(exe.c_str(), &before), 0);
    o = runProgram(downloaded, {"-quiet"});
    ASSERT_EQ(o.code, 0) << o.err;
    struct stat after {};
    ASSERT_EQ(::stat(exe.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(keys.ReadString(uninstallKey, "DisplayVersion"), "v0.20.0");
    EXPECT_EQ(keys.ReadString(uninstallKey, "InstallDate"), "20240101");
    std::string lines = readOr(log);
    EXPECT_EQ(count(lines, "Se pidió cerrar el servidor."), 1u) << lines;
    EXPECT_EQ(count(lines, "Servidor cerrado."), 1u);
    // The restarted tray loads the whole (sanitizer) binary again: slow on a busy two-core machine.
    ASSERT_TRUE(eventually([&] { return count(readOr(log), "Quorvane server v0.20.0 (bandeja)") == 2; }, 90s))
        << readOr(log);
    ASSERT_TRUE(eventually(trayRuns));

    // Uninstall from the installed copy: the tray quits, the registrations go,
    // the folder goes once the program has ended, the data stays.
    o = runProgram(exe, {"uninstall", "-quiet"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_FALSE(trayRuns());
    EXPECT_EQ(count(readOr(log), "Servidor cerrado."), 2u);
    EXPECT_FALSE(fs::exists(home_.Autostart() / "Quorvane Server.desktop"));
    EXPECT_FALSE(fs::exists(home_.Applications() / "Quorvane Server.desktop"));
    EXPECT_FALSE(keys.KeyExists(uninstallKey));
    EXPECT_TRUE(eventually([&] { return !fs::exists(dir); }));
    EXPECT_TRUE(eventually([&] { return !fs::exists(home_.Autostart() / "QuorvaneServerCleanup.desktop"); }));
    EXPECT_TRUE(fs::exists(home_.DataDir() / "telk.db"));

    // Nothing left to uninstall.
    o = runProgram(downloaded, {"uninstall", "-quiet"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "Quorvane Server no está instalado.\n");
}

}  // namespace
}  // namespace qv::cmd::server

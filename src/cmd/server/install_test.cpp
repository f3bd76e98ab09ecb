/*
 * Runs the installer's dialogues from question to exit code against a temporary home, with a
 * text-based desktop and recorded launches. Flow wires an installer to these fakes; a test
 * prepares an earlier installation or replaces a callback, calls run() or uninstall(), and
 * compares the exit code, console, boxes, launches and the resulting installation. The tests about
 * a running tray take the real instance marker and listen to the real events, while Clockwork
 * moves a manual clock so that the fifteen-second limit passes quickly. The last tests check
 * installerUI and the notice about an older app directly.
 */
#include "cmd/server/install.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/sync.hpp"
#include "base/test_thread.hpp"
#include "base/test_wait.hpp"
#include "base/timers.hpp"
#include "installer/test_util.hpp"
#include "nativeui/desktop.hpp"
#include "platform/instance.hpp"

namespace qv::cmd::server {
namespace {

namespace fs = std::filesystem;
using inst::testing::TempHome;

// One install or uninstall command with everything outside faked: the
// person's answers, the launched programs and the running tray.
struct Flow {
    // Members are initialised in the order of declaration: make() uses the home, the desktop and
    // the streams, so `in` has to stay last, and `desktop` after the streams it refers to.
    TempHome home;
    std::istringstream answers;
    std::ostringstream boxes, out, err;
    nativeui::TerminalDesktop desktop{answers, boxes};
    std::vector<std::string> launched;
    // Calls to stopTray and startTray, in the order they happened.
    std::vector<std::string> steps;
    // Read at the time of the call, so a test can set it after construction; empty stands for an
    // app that is not installed.
    std::string appVersion;
    installer in;

    // The default answer "s" accepts a question and "n" declines it. The file written at `self`
    // stands for the downloaded program that gets installed.
    explicit Flow(const std::string& name, const std::string& answer = "s\n")
        : home(name), answers(answer), in(make()) {
        fs::create_directories(fs::path(in.self).parent_path());
        base::WriteFileAtomic(in.self, "program");
    }

    // The callbacks capture `this` and installerUI refers to members, so a Flow must stay where it
    // was built.
    installer make() {
        return installer{
            .l = inst::DefaultLayout(inst::serverProduct()),
            .self = (home.Path() / "Descargas" / "quorvane-server").string(),
            .version = "v0.20.0",
            .ui = installerUI{.console = {out, err}, .desktop = &desktop},
            .launch =
                [this](const std::string& exe, const std::vector<std::string>& args) {
                    std::string line = exe;
                    for (const auto& a : args) line += " " + a;
                    launched.push_back(line);
                },
            .stopTray = [this] { steps.push_back("stop tray"); },
            .appVersion = [this] { return appVersion; },
            .startTray =
                [this] {
                    steps.push_back("tray here");
                    return 0;
                },
            .dataDir = home.DataDir().string(),
            .tempDir = home.Temp().string(),
        };
    }

    // An installation of `version` made earlier.
    void installed(const std::string& version) {
        // Calls the layout directly, without a launch callback, so that `launched` and `steps`
        // start empty for the command under test.
        in.l.Install(in.self, version);
        // Gives the file at `self` other contents than the installed copy, as a later download
        // would have.
        base::WriteFileAtomic(in.self, "newer program");
    }
    std::string installedVersion() { return inst::InstalledVersion(inst::serverProduct()); }
};

TEST(InstallCommand, InstallsAfterAskingAndStartsTheTray) {
    Flow f("flow-install");
    // Older than v0.20.0, so the success message must end with the notice about the app.
    f.appVersion = "v0.19.5";
    EXPECT_EQ(f.in.run(), 0);
    EXPECT_NE(f.boxes.str().find(
                  "¿Instalar Quorvane Server v0.20.0? Se iniciará con Windows y quedará en la bandeja, "
                  "junto al reloj."),
              std::string::npos);
    // A fresh install starts the tray without -open, unlike opening a copy that is already
    // installed.
    EXPECT_EQ(f.launched, (std::vector<std::string>{f.in.l.Exe + " tray"}));
    const std::string done =
        "Quorvane Server quedó instalado. Lo encuentras en la bandeja, junto al reloj; se iniciará solo con "
        "Windows. "
        "También está instalada la app de Quorvane v0.19.5. Actualízala a v0.20.0: con la versión anterior "
        "no podrá "
        "abrir tus datos.";
    // Standard output is compared in full, the boxes by search, because they also contain the
    // question.
    EXPECT_EQ(f.out.str(), done + "\n");
    EXPECT_NE(f.boxes.str().find("[Quorvane Server - información]\n" + done), std::string::npos);
    EXPECT_EQ(f.installedVersion(), "v0.20.0");
}

TEST(InstallCommand, DeclinedOrFailedInstallLeavesNothing) {
    {
        Flow f("flow-declined", "n\n");
        // Declining is a choice and not an error: the code is 0 and the console stays silent.
        EXPECT_EQ(f.in.run(), 0);
        EXPECT_FALSE(f.in.l.HasInstallation());
        EXPECT_TRUE(f.launched.empty());
        EXPECT_EQ(f.out.str() + f.err.str(), "");
    }
    {
        Flow f("flow-launch-fails");
        // Fails at the last step, after the files are in place, to show that Install undoes its
        // work when its callback throws.
        f.in.launch = [](const std::string&, const std::vector<std::string>&) {
            throw base::Error("no existe");
        };
        EXPECT_EQ(f.in.run(), 1);
        // The text grows on its way up: the launch error, the prefix from launchTray, then the one
        // from install().
        const std::string failure = "No se pudo instalar Quorvane Server: iniciar el servidor: no existe";
        EXPECT_EQ(f.err.str(), failure + "\n");
        EXPECT_NE(f.boxes.str().find("[Quorvane Server - error]\n" + failure), std::string::npos);
        EXPECT_FALSE(f.in.l.HasInstallation());
        EXPECT_FALSE(fs::exists(f.in.l.Dir));
    }
}

TEST(InstallCommand, DecidesFromTheInstalledVersion) {
    struct Case {
        std::string installed;  // empty: nothing installed
        std::string question;   // empty: nothing asked
        int code;
        std::vector<std::string> launched;
        std::string out, err;
        std::string after;  // the installed version afterwards
    };
    // Relative to the temporary home; the home's path is put in front when the launches are
    // compared.
    const std::string exe = "/share/Programs/Quorvane Server/quorvane-server";
    // "0.20.0" counts as equal to v0.20.0 and keeps its spelling, since opening rewrites nothing.
    // "dev" cannot be ordered, so it is replaced after a question. The newer v0.21.0 is refused
    // without one.
    const std::vector<Case> cases = {
        {"v0.20.0", "", 0, {exe + " tray -open"}, "", "", "v0.20.0"},
        {"0.20.0", "", 0, {exe + " tray -open"}, "", "", "0.20.0"},
        {"v0.19.0",
         "¿Actualizar Quorvane Server de v0.19.0 a v0.20.0?",
         0,
         {exe + " tray"},
         "Actualizado a la versión v0.20.0.\n",
         "",
         "v0.20.0"},
        {"dev",
         "¿Reemplazar la versión instalada dev por v0.20.0?",
         0,
         {exe + " tray"},
         "Actualizado a la versión v0.20.0.\n",
         "",
         "v0.20.0"},
        {"v0.21.0",
         "",
         1,
         {},
         "",
         "Ya está instalada la versión v0.21.0, más nueva que esta (v0.20.0).\n",
         "v0.21.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed);
        // A new Flow for each row, so recorded output and launches do not carry over.
        Flow f("flow-decide");
        f.installed(c.installed);
        EXPECT_EQ(f.in.run(), c.code);
        std::vector<std::string> launched;
        for (const auto& line : c.launched) launched.push_back(f.home.Path().string() + line);
        EXPECT_EQ(f.launched, launched);
        EXPECT_EQ(f.out.str(), c.out);
        EXPECT_EQ(f.err.str(), c.err);
        EXPECT_EQ(f.installedVersion(), c.after);
        // With an empty question the search is for the bare heading of a question box, so such
        // rows prove that nothing at all was asked.
        EXPECT_EQ(f.boxes.str().find("[Quorvane Server - pregunta]\n" + c.question) != std::string::npos,
                  !c.question.empty());
        // An update stops the running tray first.
        EXPECT_EQ(f.steps,
                  c.question.empty() ? std::vector<std::string>{} : std::vector<std::string>{"stop tray"});
    }
}

TEST(InstallCommand, TheInstalledCopyStartsItsTrayAndATemporaryBuildIsRefused) {
    {
        Flow f("flow-self");
        f.installed("v0.20.0");
        // Set after installing, so that the running program and the installed one are the same
        // path.
        f.in.self = f.in.l.Exe;
        EXPECT_EQ(f.in.run(), 0);
        // The tray runs in this process: the step is recorded, and no box is shown.
        EXPECT_EQ(f.steps, (std::vector<std::string>{"tray here"}));
        EXPECT_EQ(f.boxes.str(), "");
    }
    {
        Flow f("flow-temporary");
        // A path below the temporary folder, which takes precedence over the fresh install that
        // would otherwise follow.
        f.in.self = (f.home.Temp() / "QV-BUILD-7" / "exe" / "quorvane-server").string();
        EXPECT_EQ(f.in.run(), 2);
        EXPECT_EQ(f.err.str(), std::string(kTemporaryBuildMessage) + "\n");
        EXPECT_FALSE(f.in.l.HasInstallation());
    }
}

TEST(InstallCommand, SameVersionWithATrayRunningAsksItToOpen) {
    Flow f("flow-open-running");
    f.installed("v0.20.0");
    // The test holds the marker itself and so plays the running tray.
    platform::InstanceLock tray = platform::acquireSingleInstance();
    ASSERT_TRUE(tray.Acquired());
    base::Event opened;
    // Set up before run(), so that the request to open finds a listener; `opened` is declared
    // first because the callback refers to it.
    auto watch = platform::openRequested([&] { opened.Set(); });
    EXPECT_EQ(f.in.run(), 0);
    auto [ctx, cancel] = base::WithTimeout(base::Background(), base::testing::kPatience);
    // The wait has a limit, so a request that never arrives fails the test instead of hanging it.
    EXPECT_TRUE(opened.Wait(ctx));
    watch->Stop();
    // The running tray was signalled, so no second one may be launched.
    EXPECT_TRUE(f.launched.empty());
}

// Advances `timers` whenever somebody waits on them, until stopped.
class Clockwork {
public:
    // Each advance equals the 200 ms pause of stopRunningTray, so one step completes one sleep.
    // Waiting in slices of 20 ms lets the loop notice `done_` even when nobody sleeps.
    explicit Clockwork(base::ManualTimers& timers) : timers_(timers) {
        thread_ = base::testing::TestThread([this] {
            while (!done_) {
                if (timers_.WaitForPending(1, std::chrono::milliseconds(20))) {
                    timers_.Advance(std::chrono::milliseconds(200));
                }
            }
        });
    }
    ~Clockwork() {
        // Must precede the join, or the loop would go on and the join would not return.
        done_ = true;
        thread_.join();
    }

private:
    base::ManualTimers& timers_;
    // Atomic because the destructor writes it while the thread reads it.
    std::atomic<bool> done_{false};
    base::testing::TestThread thread_;
};

TEST(StopRunningTray, WaitsForTheTrayToEnd) {
    TempHome home("stop-tray");
    base::ManualTimers timers;
    // A tray that quits when asked.
    auto tray = std::make_unique<platform::InstanceLock>(platform::acquireSingleInstance());
    auto watch = platform::quitRequested([&] { tray->Release(); });
    const auto start = timers.Now();
    {
        // The inner scope joins the clock's thread before the elapsed time is read.
        Clockwork clock(timers);
        EXPECT_NO_THROW(stopRunningTray(timers));
    }
    // Less than the limit on the manual clock: the function ended because the marker became free.
    EXPECT_LT(timers.Now() - start, std::chrono::seconds(15));
    watch->Stop();
}

TEST(StopRunningTray, ATrayThatDoesNotQuitFailsTheUpdateAfterFifteenSeconds) {
    // The first round is an ordinary run that accepts the question; the second is quiet without a
    // console. Both must show the same error.
    for (bool quietWithoutConsole : {false, true}) {
        Flow f("flow-stuck");
        f.installed("v0.19.0");
        f.in.ui.quiet = quietWithoutConsole;
        f.in.ui.hasConsole = !quietWithoutConsole;
        base::ManualTimers timers;
        // Replaces the recording fake with the real function, on the manual clock.
        f.in.stopTray = [&] { stopRunningTray(timers); };
        // No quit listener is registered, so the marker stays taken for the whole round.
        platform::InstanceLock stuck = platform::acquireSingleInstance();
        const auto start = timers.Now();
        int code = 0;
        {
            Clockwork clock(timers);
            code = f.in.run();
        }
        EXPECT_EQ(code, 1);
        // Exactly 75 steps of 200 ms; the attempt made at the deadline fails too, and then the
        // function gives up.
        EXPECT_EQ(timers.Now() - start, std::chrono::seconds(15));
        const std::string failure =
            "No se pudo actualizar Quorvane Server: el servidor sigue abierto. Ciérralo desde la bandeja "
            "(Salir) y "
            "vuelve a intentarlo";
        EXPECT_EQ(f.err.str(), failure + "\n");
        // Quiet without a console still shows the failure.
        EXPECT_NE(f.boxes.str().find("[Quorvane Server - error]\n" + failure), std::string::npos);
        // The tray is stopped before anything is replaced, so the old installation remains and
        // nothing is launched.
        EXPECT_EQ(f.installedVersion(), "v0.19.0");
        EXPECT_TRUE(f.launched.empty());
    }
}

TEST(UninstallCommand, RemovesTheInstallationAndKeepsTheData) {
    Flow f("flow-uninstall");
    f.installed("v0.20.0");
    fs::create_directories(f.home.DataDir());
    // Written outside the program folder and read back at the end to show that its contents
    // survive.
    base::WriteFileAtomic(f.home.DataDir() / "telk.db", "datos");
    EXPECT_EQ(f.in.uninstall(), 0);
    EXPECT_NE(f.boxes.str().find(
                  "¿Desinstalar Quorvane Server? Tus datos (ventas, inventario, respaldos) no se borran."),
              std::string::npos);
    // Stopping the tray is the only step expected here.
    EXPECT_EQ(f.steps, (std::vector<std::string>{"stop tray"}));
    EXPECT_EQ(f.out.str(),
              "Quorvane Server se desinstaló. Tus datos siguen en " + f.home.DataDir().string() + ".\n");
    EXPECT_FALSE(fs::exists(f.in.l.Dir));  // run from elsewhere: removed at once
    EXPECT_FALSE(f.in.l.HasInstallation());
    EXPECT_EQ(base::ReadFile(f.home.DataDir() / "telk.db"), "datos");
}

TEST(UninstallCommand, RefusalsAndFailures) {
    {
        Flow f("flow-uninstall-none");
        // Nothing is installed, so the command fails before it asks.
        EXPECT_EQ(f.in.uninstall(), 1);
        EXPECT_EQ(f.err.str(), "Quorvane Server no está instalado.\n");
    }
    {
        Flow f("flow-uninstall-no", "n\n");
        f.installed("v0.20.0");
        EXPECT_EQ(f.in.uninstall(), 0);
        // After a refusal the registration is still there and the tray has not been asked to stop.
        EXPECT_TRUE(f.in.l.ReadInstalled());
        EXPECT_TRUE(f.steps.empty());
    }
    {
        Flow f("flow-uninstall-data-inside");
        f.installed("v0.20.0");
        // Puts the data inside the program folder, the one place where removing that folder would
        // take the data along.
        f.in.dataDir = (fs::path(f.in.l.Dir) / "datos").string();
        // The code is 1 even though the uninstallation before the folder step went through.
        EXPECT_EQ(f.in.uninstall(), 1);
        EXPECT_EQ(f.err.str(), "No se pudo borrar la carpeta " + f.in.l.Dir +
                                   ": contiene el directorio de datos; no se borra\n");
        EXPECT_FALSE(f.in.l.ReadInstalled());  // the registrations are gone all the same
        EXPECT_TRUE(fs::exists(f.in.l.Exe));
    }
}

TEST(InstallerUI, QuietAndConsoleDecideWhatIsShown) {
    // The first two fields are the settings; the other three say whether the question, the final
    // message and the error box must appear.
    struct Case {
        bool quiet, hasConsole;
        bool asked, doneShown, failBox;
    };
    // All four combinations. The error box is missing in just one of them, quiet with a console,
    // where standard error is visible.
    for (const auto& c : std::vector<Case>{{false, true, true, true, true},
                                           {false, false, true, true, true},
                                           {true, true, false, false, false},
                                           {true, false, false, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.quiet << c.hasConsole);
        std::istringstream in("n\n");
        std::ostringstream boxes, out, err;
        nativeui::TerminalDesktop desktop(in, boxes);
        installerUI ui{
            .quiet = c.quiet, .hasConsole = c.hasConsole, .console = {out, err}, .desktop = &desktop};
        // The scripted answer is "n", so confirm is false when it asks and true when it is quiet.
        EXPECT_EQ(ui.confirm("¿Seguro?"), !c.asked);
        ui.done("Hecho.");
        EXPECT_EQ(ui.fail("Falló."), 1);
        EXPECT_EQ(boxes.str().find("¿Seguro?") != std::string::npos, c.asked);
        EXPECT_EQ(out.str(), c.doneShown ? "Hecho.\n" : "");
        EXPECT_EQ(boxes.str().find("Hecho.") != std::string::npos, c.doneShown);
        // Standard error gets the failure in every combination.
        EXPECT_EQ(err.str(), "Falló.\n");
        EXPECT_EQ(boxes.str().find("Falló.") != std::string::npos, c.failBox);
    }
}

TEST(InstallerUI, TheAppNoticeOnlyForAnOlderDesktopApp) {
    Flow f("flow-notice");
    // In order: not installed, not comparable, equal, newer and older. In the last, the second
    // number decides, 19 against 20, and the 12 has no weight.
    for (const auto& [app, noticed] : std::vector<std::pair<std::string, bool>>{
             {"", false}, {"dev", false}, {"v0.20.0", false}, {"0.21.0", false}, {"0.19.12", true}}) {
        f.appVersion = app;
        EXPECT_EQ(!f.in.outdatedAppNotice().empty(), noticed) << app;
    }
    base::LogCapture logs;
    // An unreadable version must give an empty notice and one log line, without letting the
    // exception out.
    f.in.appVersion = []() -> std::string { throw base::Error("clave ilegible"); };
    EXPECT_EQ(f.in.outdatedAppNotice(), "");
    EXPECT_EQ(logs.Messages(),
              (std::vector<std::string>{
                  "No se pudo leer la versión instalada de la app de Quorvane: clave ilegible"}));
}

}  // namespace
}  // namespace qv::cmd::server

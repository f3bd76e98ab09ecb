/*
 * Carries out the install, update, open and uninstall dialogues and turns their outcome into exit
 * codes. withInstaller builds an installer from the invocation and runs one action on it; run()
 * reads what is installed, lets decideInstall choose a case and goes on to the matching method.
 * Changes to the system go through the Layout `l`, which receives stopTray and launchTray as
 * callbacks, so an exception from either surfaces as a failure of the whole step. The tray's
 * single-instance marker shows whether a tray is running, and named events ask it to quit or to
 * open. Failures are reported through installerUI::fail, whose result serves as the exit code.
 */
#include "cmd/server/install.hpp"

#include <ostream>

#include "base/context.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "installer/paths.hpp"
#include "installer/version.hpp"
#include "nativeui/desktop.hpp"
#include "platform/instance.hpp"
#include "platform/paths.hpp"

namespace qv::cmd::server {

const std::string_view kTemporaryBuildMessage =
    "Este ejecutable es temporal (lo dejó una compilación de desarrollo en la carpeta temporal y "
    "desaparecerá). "
    "Usa `run` o `tray` para desarrollar, o compílalo con dist-server para instalarlo.";

bool installerUI::confirm(std::string_view question) const {
    if (quiet) return true;
    return desktop->Confirm(kTitle, question);
}

void installerUI::done(std::string_view message) const {
    if (quiet) return;
    console.out << message << '\n';
    console.out.flush();
    desktop->ShowMessage(kTitle, message, false);
}

// Returns 1 so that callers can report and leave in one statement.
int installerUI::fail(std::string_view message) const {
    console.err << message << '\n';
    console.err.flush();
    // A quiet run without a console still shows its failure: nobody would see it otherwise.
    if (!(quiet && hasConsole)) desktop->ShowMessage(kTitle, message, true);
    return 1;
}

// Combines the version comparison with the question of which executable is running. A temporary
// build wins over everything else; next comes being the installed copy itself, whatever the
// versions say; after that the version decides.
installCase decideInstall(const std::optional<inst::Installed>& installed, std::string_view version,
                          std::string_view self, std::string_view tempDir) {
    auto decision = inst::DecideVersion(installed.has_value(), installed ? installed->Version : "", version,
                                        self, tempDir);
    // Without this check the installed copy would compare equal to itself and be sent to
    // OpenInstalled, launching a second process instead of running the tray in this one.
    if (decision != inst::VersionDecision::TemporaryBuild && installed &&
        inst::SamePath(self, installed->Exe)) {
        return installCase::RunningInstalled;
    }
    switch (decision) {
        case inst::VersionDecision::TemporaryBuild:
            return installCase::TemporaryBuild;
        case inst::VersionDecision::FreshInstall:
            return installCase::Install;
        case inst::VersionDecision::SameVersion:
            return installCase::OpenInstalled;
        case inst::VersionDecision::UpgradeInstalled:
            return installCase::Update;
        case inst::VersionDecision::NewerInstalled:
            return installCase::NewerInstalled;
        // Versions without an order, such as "dev" against "v0.20.0", leave the switch and become
        // Replace.
        case inst::VersionDecision::Incomparable:
            break;
    }
    return installCase::Replace;
}

void launchDetached(const std::string& exe, const std::vector<std::string>& args) {
    inst::LaunchDetached(exe, {"QUORVANE_SERVER_NO_CONSOLE=1"}, args);
}

// Signals once, then treats being able to take the marker as proof that the tray has ended. If the
// marker is free at the first try, it returns without sleeping.
void stopRunningTray(base::TimerSource& timers) {
    constexpr auto kInterval = std::chrono::milliseconds(200);
    constexpr auto kLimit = std::chrono::seconds(15);
    platform::signalEvent(platform::kQuitEvent);
    const auto deadline = timers.Now() + kLimit;
    for (;;) {
        if (platform::acquireSingleInstance().Acquired()) return;  // released at once: the tray has ended
        // Checked after the attempt, so one last try is made at the deadline itself: with exact
        // sleeps, 15 s / 200 ms gives 75 sleeps and 76 tries.
        if (timers.Now() >= deadline) break;
        // The result is not needed: the deadline bounds the loop.
        [[maybe_unused]] bool slept = base::SleepFor(base::Background(), kInterval, timers);
    }
    throw base::Error("el servidor sigue abierto. Ciérralo desde la bandeja (Salir) y vuelve a intentarlo");
}

// Exit codes are 0 for success or a declined question, 1 for a failure and 2 for a temporary
// build; startTray supplies its own.
int installer::run() const {
    std::optional<inst::Installed> installed;
    try {
        installed = l.ReadInstalled();
    } catch (const std::exception& e) {
        return ui.fail(base::Format("No se pudo leer la instalación actual: %v", e));
    }
    const std::string& name = l.Product.DisplayName;
    // The update, replace and newer cases dereference `installed`, so decideInstall may give them
    // only when an installation was found.
    switch (decideInstall(installed, version, self, tempDir)) {
        case installCase::RunningInstalled:
            return startTray();
        case installCase::Install:
            return install();
        case installCase::OpenInstalled:
            return openInstalled();
        case installCase::Update:
            return update(*installed,
                          base::Format("¿Actualizar %s de %s a %s?", name, installed->Version, version));
        case installCase::Replace:
            return update(*installed, base::Format("¿Reemplazar la versión instalada %s por %s?",
                                                   installed->Version, version));
        case installCase::NewerInstalled:
            return ui.fail(base::Format("Ya está instalada la versión %s, más nueva que esta (%s).",
                                        installed->Version, version));
        case installCase::TemporaryBuild:
            // The 1 from fail is dropped in favour of 2, which sets this refusal apart from other
            // failures.
            ui.fail(kTemporaryBuildMessage);
            return 2;
    }
    // Every enumerator returns above; this covers a value outside the enumeration.
    return 1;
}

int installer::install() const {
    const std::string& name = l.Product.DisplayName;
    if (!ui.confirm(
            base::Format("¿Instalar %s %s? Se iniciará con Windows y quedará en la bandeja, junto al reloj.",
                         name, version))) {
        return 0;
    }
    try {
        // The tray is started from within Install, so a failed launch counts as a failed
        // installation and the success message is not shown.
        l.Install(self, version, [this] { launchTray(); });
    } catch (const std::exception& e) {
        return ui.fail(base::Format("No se pudo instalar %s: %v", name, e));
    }
    ui.done(
        "Quorvane Server quedó instalado. Lo encuentras en la bandeja, junto al reloj; se iniciará solo con "
        "Windows." +
        outdatedAppNotice());
    return 0;
}

int installer::update(const inst::Installed& installed, const std::string& question) const {
    if (!ui.confirm(question)) return 0;
    try {
        // stopTray throws when the tray stays open past its limit; the update is then reported as
        // failed, with that reason in the message.
        l.Update(self, version, installed, stopTray, [this] { launchTray(); });
    } catch (const std::exception& e) {
        return ui.fail(base::Format("No se pudo actualizar %s: %v", l.Product.DisplayName, e));
    }
    ui.done(base::Format("Actualizado a la versión %s.", version) + outdatedAppNotice());
    return 0;
}

// Taking the marker is the test for a running tray: success means none is running and one must be
// launched, otherwise the running one is signalled to open.
int installer::openInstalled() const {
    platform::InstanceLock marker;
    try {
        marker = platform::acquireSingleInstance();
    } catch (const std::exception& e) {
        return ui.fail(base::Format("No se pudo comprobar si el servidor ya está abierto: %v", e));
    }
    if (marker.Acquired()) {
        // Released before the launch, or the new tray could find the marker still held by this
        // process.
        marker.Release();
        try {
            launch(l.Exe, {"tray", "-open"});
        } catch (const std::exception& e) {
            return ui.fail(base::Format("No se pudo iniciar el servidor: %v", e));
        }
        return 0;
    }
    try {
        platform::signalEvent(platform::kOpenEvent);
    } catch (const std::exception& e) {
        return ui.fail(base::Format("El servidor ya está abierto, pero no respondió: %v", e));
    }
    return 0;
}

void installer::launchTray() const {
    try {
        launch(l.Exe, {"tray"});
    } catch (const std::exception& e) {
        // Adds the failed step to the text, giving for example "No se pudo instalar Quorvane
        // Server: iniciar el servidor: no existe".
        throw base::Errorf("iniciar el servidor: %w", e);
    }
}

// Appended to a success message, hence the leading space in its text. A failure to read the app's
// version is logged and gives no notice, because the installation itself has already succeeded.
std::string installer::outdatedAppNotice() const {
    std::string app;
    try {
        app = appVersion();
    } catch (const std::exception& e) {
        base::Logf("No se pudo leer la versión instalada de la app de Quorvane: %v", e);
        return "";
    }
    auto order = inst::CompareVersions(app, version);
    // No order (app missing or not comparable) and an equal or newer app give nothing; 0.19.12
    // against v0.20.0 gives the notice.
    if (!order || *order >= 0) return "";
    return base::Format(
        " También está instalada la app de Quorvane %s. Actualízala a %s: con la versión anterior no podrá "
        "abrir tus "
        "datos.",
        app, version);
}

int installer::uninstall() const {
    const std::string& name = l.Product.DisplayName;
    if (!l.HasInstallation()) return ui.fail("Quorvane Server no está instalado.");
    if (!ui.confirm(
            base::Format("¿Desinstalar %s? Tus datos (ventas, inventario, respaldos) no se borran.", name))) {
        return 0;
    }
    try {
        // Comes before the folder is removed, so that the tray has been asked to stop and the
        // registrations are gone by then.
        l.Uninstall(stopTray);
    } catch (const std::exception& e) {
        return ui.fail(base::Format("No se pudo desinstalar %s: %v", name, e));
    }
    ui.done(base::Format("%s se desinstaló. Tus datos siguen en %s.", name, dataDir));
    try {
        // Receives the data directory so that a program folder containing it can be refused. A
        // failure here returns 1 although the uninstallation was already announced.
        l.RemoveProgramDir(self, dataDir);
    } catch (const std::exception& e) {
        return ui.fail(base::Format("No se pudo borrar la carpeta %s: %v", l.Dir, e));
    }
    return 0;
}

// The result keeps a reference to `inv` in startTray and a pointer to its desktop, so `inv` must
// outlive it. stopTray is wrapped in a lambda because a std::function without parameters cannot
// use stopRunningTray's default argument.
installer newInstaller(const Invocation& inv, bool quiet) {
    installer in{
        .l = inst::DefaultLayout(inst::serverProduct()),
        .self = inst::RunningExecutable(),
        .version = std::string(kVersion),
        .ui =
            installerUI{
                .quiet = quiet, .hasConsole = inv.hasConsole, .console = inv.console, .desktop = &inv.UI()},
        .launch = &launchDetached,
        .stopTray = [] { stopRunningTray(); },
        .appVersion = [] { return inst::InstalledVersion(inst::desktopAppProduct()); },
        .startTray = [&inv] { return startTrayCommand(inv, true); },
        .dataDir = platform::DataDir(),
        .tempDir = inst::TempDir(),
    };
    return in;
}

int withInstaller(const Invocation& inv, int (installer::*action)() const) {
    const bool quiet = FlagSet(inv.args, "quiet", "No pregunta ni muestra el mensaje final.");
    // Optional so that construction can sit inside the try while the object outlives it.
    std::optional<installer> in;
    try {
        in.emplace(newInstaller(inv, quiet));
    } catch (const std::exception& e) {
        // No installer exists yet, so the failure is shown through a separate installerUI with the
        // same settings.
        installerUI ui{
            .quiet = quiet, .hasConsole = inv.hasConsole, .console = inv.console, .desktop = &inv.UI()};
        return ui.fail(base::Format("No se pudo preparar la instalación: %v", e));
    }
    return ((*in).*action)();
}

}  // namespace qv::cmd::server

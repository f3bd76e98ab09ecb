// The tray command: the tray application of the platform layer over the
// backend and the LAN HTTPS server with its redirect.

#include "platform/tray.hpp"

#include <exception>
#include <memory>

#include "api/static_files.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "cmd/server/commands.hpp"
#include "embedded/web_dist_fs.hpp"
#include "nativeui/tray_icon.hpp"
#include "platform/backend.hpp"
#include "platform/lan_addresses.hpp"
#include "platform/lan_server.hpp"
#include "platform/logs.hpp"
#include "platform/paths.hpp"
#include "service/services.hpp"
#include "service/setup.hpp"

namespace qv::cmd::server {

namespace {

// The LAN server over the backend's services and options.
class BackendLan final : public platform::LanServer {
public:
    explicit BackendLan(platform::Backend& backend)
        : backend_(backend), lan_(WebDistFS(), {.onQuiet = [&backend] { backend.ReleaseIdle(); }}) {}

    void Start() override { lan_.Start(backend_.Services(), backend_.Options()); }
    void Stop() override { lan_.Stop(); }
    bool IsRunning() override { return lan_.IsRunning(); }

private:
    platform::Backend& backend_;
    platform::LANServer lan_;
};

class ServerBackend final : public platform::TrayBackend {
public:
    explicit ServerBackend(const Context& ctx) : backend_(platform::openBackend(ctx)), lan_(*backend_) {}

    platform::LanServer& Lan() override { return lan_; }
    bool NeedsSetup() override { return backend_->Services().Setup->Status().NeedsSetup; }
    void Close() override {
        lan_.Stop();
        backend_->Close();
    }

private:
    std::unique_ptr<platform::Backend> backend_;
    BackendLan lan_;
};

// The log files of a tray without a console: the log, the request log
// included, goes to the rotating "server.log"; the standard streams, and so
// a crash report, to "server-crash.log". Closing them puts the previous log
// output back, then closes the crash log and the log.
std::shared_ptr<void> openTrayLogs() {
    std::shared_ptr<platform::rotatingWriter> log = platform::openRotatingLog();
    auto crash = std::make_shared<platform::FileHandle>(platform::openCrashLog());
    redirectOutput(crash->Fd());
    base::LogSink previous = base::SetLogOutput(platform::RotatingLogSink(log));
    return std::shared_ptr<void>(nullptr, [previous, crash, log](void*) {
        base::SetLogOutput(previous);
        // Nobody is left to tell of a failed close.
        try {
            crash->Close();
        } catch (...) {
        }
        try {
            log->Close();
        } catch (...) {
        }
    });
}

}  // namespace

int startTrayCommand(const Invocation& inv, bool openOnStart) {
    platform::TrayProcess p{
        .openOnStart = openOnStart,
        .version = std::string(kVersion),
        .hasApp = api::hasApp(WebDistFS()),
        .missingAppMessage = std::string(kMissingFrontEnd),
        .notify = [&inv](std::string_view message, bool isError) { notify(inv, message, isError); },
        .openLogs = nullptr,
        .openBackend = [](const Context& ctx) { return std::make_unique<ServerBackend>(ctx); },
        // Called from the handler of the failure, which is the current exception.
        .openErrorMessage =
            [](const std::exception&) { return platform::OpenErrorMessage(std::current_exception()); },
        .newIcon = &nativeui::NewSystemTrayIcon,
        .desktop = &inv.UI(),
        .localIPs = &platform::LocalIPs,
        .dataDir = platform::DataDir(),
    };
    if (!inv.hasConsole) p.openLogs = &openTrayLogs;
    return platform::startTray(p);
}

int runTray(const Invocation& inv, std::span<const std::string>) {
    return startTrayCommand(inv, FlagSet(inv.args, "open", "Abre el servidor en el navegador al arrancar."));
}

}  // namespace qv::cmd::server

// The tray command: the tray application of the platform layer over what
// this process can build of the backend so far (the store and the
// services); the LAN HTTPS server joins it later.

#include "platform/tray.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "api/static_files.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "cmd/server/commands.hpp"
#include "embedded/web_dist_fs.hpp"
#include "nativeui/tray_icon.hpp"
#include "platform/data_dir.hpp"
#include "platform/lan_addresses.hpp"
#include "service/services.hpp"
#include "service/setup.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::cmd::server {

namespace {

namespace fs = std::filesystem;

// Stands where the LAN HTTPS server will: every start fails and says so.
class UnavailableLanServer final : public platform::LanServer {
public:
    void Start() override {
        throw base::Error(
            "el servidor HTTPS de la red todavía no está disponible en esta versión; usa el comando run con "
            "PORT");
    }
    void Stop() override {}
    bool IsRunning() override { return false; }
};

// The store and the services over it.
class StoreBackend final : public platform::TrayBackend {
public:
    explicit StoreBackend(const fs::path& dataDir) {
        std::error_code ec;
        fs::create_directories(dataDir, ec);
        if (ec) throw base::Errorf("crear la carpeta de datos %s: %s", dataDir.string(), ec.message());
        db_ = store::sqlite::OpenFile((dataDir / "telk.db").string(), (dataDir / "update-backups").string());
        services_ = service::New(*db_);
    }

    platform::LanServer& Lan() override { return lan_; }
    bool NeedsSetup() override { return services_->Setup->Status().NeedsSetup; }
    void Close() override {
        services_.reset();
        db_->Close();
    }

private:
    UnavailableLanServer lan_;
    std::unique_ptr<store::sqlite::Store> db_;
    std::unique_ptr<service::Services> services_;
};

// Without a console the log goes to "server.log" and the standard streams to
// "server-crash.log", in the logs folder of the data directory's server
// folder. The log file is not rotated yet.
std::shared_ptr<void> openTrayLogs(const fs::path& dataDir) {
    const fs::path logs = dataDir / "server" / "logs";
    std::error_code ec;
    fs::create_directories(logs, ec);
    if (ec) throw base::Errorf("crear %s: %s", logs.string(), ec.message());
    base::LogSink sink = base::FileLogSink(logs / "server.log");
    const std::string crash = (logs / "server-crash.log").string();
    if (std::FILE* probe = std::fopen(crash.c_str(), "a")) {
        std::fclose(probe);
    } else {
        throw base::Errorf("abrir %s: %s", crash, std::error_code(errno, std::generic_category()).message());
    }
    // Whatever is printed from here on, a crash report included, lands on disk.
    if (!std::freopen(crash.c_str(), "a", stdout) || !std::freopen(crash.c_str(), "a", stderr)) {
        throw base::Errorf("abrir %s: %s", crash, std::error_code(errno, std::generic_category()).message());
    }
    base::LogSink previous = base::SetLogOutput(sink);
    return std::shared_ptr<void>(nullptr, [previous](void*) { base::SetLogOutput(previous); });
}

}  // namespace

int startTrayCommand(const Invocation& inv, bool openOnStart) {
    const fs::path dataDir = platform::resolveDataDir();
    platform::TrayProcess p{
        .openOnStart = openOnStart,
        .version = std::string(kVersion),
        .hasApp = api::hasApp(WebDistFS()),
        .missingAppMessage = std::string(kMissingFrontEnd),
        .notify = [&inv](std::string_view message, bool isError) { notify(inv, message, isError); },
        .openLogs = nullptr,
        .openBackend = [&dataDir](const Context&) { return std::make_unique<StoreBackend>(dataDir); },
        .openErrorMessage =
            [](const std::exception& e) { return base::Format("No se pudo abrir la base de datos: %v", e); },
        .newIcon = &nativeui::NewSystemTrayIcon,
        .desktop = &inv.UI(),
        .localIPs = &platform::LocalIPs,
        .dataDir = dataDir.string(),
    };
    if (!inv.hasConsole) p.openLogs = [&dataDir] { return openTrayLogs(dataDir); };
    return platform::startTray(p);
}

int runTray(const Invocation& inv, std::span<const std::string>) {
    return startTrayCommand(inv, FlagSet(inv.args, "open", "Abre el servidor en el navegador al arrancar."));
}

}  // namespace qv::cmd::server

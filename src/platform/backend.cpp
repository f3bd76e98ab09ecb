#include "platform/backend.hpp"

#include <exception>
#include <filesystem>
#include <vector>

#include "api/outside.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/memory.hpp"
#include "domain/users.hpp"
#include "platform/dev_mode.hpp"
#include "platform/device_key.hpp"
#include "platform/maintenance.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"
#include "platform/version.hpp"
#include "service/services.hpp"
#include "service/setup.hpp"
#include "store/accounts_repos.hpp"

namespace qv::platform {

namespace {

// Runs a stop of a part being taken down; a part that fails to stop is
// reported and the others still go.
void stopPart(const std::function<void()>& stop, std::string_view what) {
    try {
        stop();
    } catch (...) {
        base::Logf("platform: no se pudo detener %s: %v", what, std::current_exception());
    }
}

}  // namespace

Backend::~Backend() {
    try {
        Close();
    } catch (...) {
        base::Logf("platform: cerrar la base de datos: %v", std::current_exception());
    }
}

void Backend::Close() {
    if (closed_) return;
    closed_ = true;
    stopPart(stopMaintenance_, "el mantenimiento");
    stopPart(backups_.stop, "los respaldos");
    if (extensions_) stopPart([&] { extensions_->Stop(); }, "las extensiones");
    stopPart(updates_.stop, "la comprobación de actualizaciones");
    stopPart(help_.stop, "el catálogo de videos");
    if (store_) store_->Close();
    if (temp_) {
        base::SetTempFolder({});
        temp_.reset();
    }
}

void Backend::ReleaseIdle() {
    store_->CloseIdleConnections();
    base::GiveBackFreedMemory();
}

std::unique_ptr<Backend> openBackend(const Context& ctx, BackendParts parts) {
    if (!parts.startMaintenance) parts.startMaintenance = StartEventsMaintenance;
    std::unique_ptr<Backend> b(new Backend());
    TightenFolder(DataDir());
    b->store_ = parts.openStore();
    b->help_ = parts.startHelp();
    b->updates_ = parts.startUpdates("server");

    // Takes down what was built so far; the failure of the step is what the
    // caller hears about.
    auto undo = [&] {
        if (b->extensions_) stopPart([&] { b->extensions_->Stop(); }, "las extensiones");
        stopPart(b->updates_.stop, "la comprobación de actualizaciones");
        stopPart(b->help_.stop, "el catálogo de videos");
        try {
            b->store_->Close();
        } catch (...) {
            base::Logf("platform: cerrar la base de datos: %v", std::current_exception());
        }
        if (b->temp_) {
            base::SetTempFolder({});
            b->temp_.reset();
        }
        b->closed_ = true;
    };
    try {
        // Temporary files go beside the databases, on the disk whose room
        // backups measure, and the next start removes what a killed process
        // left. Without that folder they go to the system's.
        try {
            b->temp_ = ProcessTempFolder::Open(
                (std::filesystem::path(b->store_->Path()).parent_path() / "tmp").string());
            base::SetTempFolder(b->temp_->Path());
            if (b->temp_->Swept() > 0)
                base::Logf("platform: se borraron %d carpetas temporales de procesos terminados",
                           b->temp_->Swept());
        } catch (const std::exception& e) {
            base::Logf("platform: carpeta temporal propia: %v", e.what());
        }
        b->extensions_ = parts.newExtensions(*b->store_);
        std::vector<service::Option> options = b->extensions_->Options();
        // A shop with people may have browsers that its key made known.
        const bool people = b->store_->Users()->CountByKind(ctx, domain::UserKindAdmin) > 0;
        options.push_back(service::WithDeviceKey(LoadDeviceKey(DeviceKeyFile(), people)));
        b->svc_ = service::New(*b->store_, options);
        b->extensions_->PreflightDev(*b->svc_);
        if (const devMode* dev = DevMode(); dev != nullptr && dev->admin) {
            service::SetupModule& setup = *b->svc_->Setup;
            seedDevAdmin([&](const domain::FirstAdmin& admin) { return setup.CreateFirstAdmin(admin); },
                         dev->admin, dev->dataDir, [](std::string_view line) { base::Log(line); });
        }
        b->printing_ = parts.openPrinting();
    } catch (...) {
        undo();
        throw;
    }

    b->extensions_->Start(ctx, *b->svc_);
    b->backups_ = parts.startBackups(ctx, *b->store_, *b->svc_, *b->extensions_);
    b->stopMaintenance_ = parts.startMaintenance(ctx, *b->svc_);
    b->opts_ = {
        api::WithPrinting(api::RegistryPrinting(*b->printing_)),
        api::WithBackups(b->backups_.service),
        api::WithHelp(b->help_.service),
        api::WithUpdates(b->updates_.service),
        api::WithVersion(std::string(Version)),
    };
    return b;
}

}  // namespace qv::platform

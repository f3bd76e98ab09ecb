#include "platform/outside.hpp"

#include <filesystem>
#include <functional>
#include <system_error>

#include "base/errors.hpp"
#include "base/log.hpp"
#include "base/loop.hpp"
#include "base/text.hpp"
#include "help/catalog.hpp"
#include "installer/installer.hpp"
#include "platform/backups.hpp"
#include "platform/extensions.hpp"
#include "platform/outside_services.hpp"
#include "platform/paths.hpp"
#include "platform/store_holder.hpp"
#include "platform/version.hpp"
#include "printing/printers_file.hpp"
#include "service/extensions/extensions.hpp"
#include "service/services.hpp"
#include "store/extension_data.hpp"
#include "store/sqlite/ext_store.hpp"
#include "updates/checker.hpp"

#ifndef QV_PLATFORM_URL
#define QV_PLATFORM_URL ""
#endif

namespace qv::platform {

namespace {

// A build that names no service address asks a reserved name that never
// resolves: help and update checks stay quietly offline instead of asking a
// host nobody vouched for.
constexpr std::string_view kDefaultPlatformURL = "https://plataforma.ondrava.invalid";

// The folder of the running program; "" when it cannot be told, which leaves
// backup folders unchecked against it.
std::string programFolder() {
    try {
        return std::filesystem::path(installer::RunningExecutable()).parent_path().string();
    } catch (const std::exception& e) {
        base::Logf("platform: %s", e.what());
        return "";
    }
}

}  // namespace

std::unique_ptr<printing::Registry> OpenPrinting() {
    return printing::NewRegistry(std::make_shared<printing::PrintersFile>(DataPath({"printers.json"})));
}

std::string platformServerURL(std::string_view setting) {
    std::string_view url = base::TrimSpace(setting);
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url.empty() ? kDefaultPlatformURL : url);
}

std::string PlatformServerURL() {
    return platformServerURL(QV_PLATFORM_URL);
}

Started<api::Help> StartHelp() {
    return startHelpAt(PlatformServerURL());
}

Started<api::Help> startHelpAt(const std::string& baseURL) {
    auto catalog = std::make_shared<help::Catalog>(
        help::Options{.BaseURL = baseURL, .CachePath = DataPath({"help-videos.json"})});
    // The loop runs under a context of its own: only the stop ends it.
    auto loop = std::make_shared<base::LoopThread>();
    loop->Start([catalog](const Context& ctx) { catalog->Run(ctx); });
    return {AsHelp(catalog), [loop] { loop->Close(); }};
}

Started<api::Updates> StartUpdates(std::string_view productKind) {
    return startUpdatesAt(PlatformServerURL(), productKind, Version);
}

Started<api::Updates> startUpdatesAt(const std::string& baseURL, std::string_view productKind,
                                     std::string_view version) {
    bool disabled = DevModeActive() || !updates::IsReleaseVersion(version);
    if (disabled) base::Logf("actualizaciones: comprobación deshabilitada (versión %q)", version);
    auto checker = std::make_shared<updates::Checker>(updates::Options{
        .BaseURL = baseURL,
        .CachePath = DataPath({"update-check-" + std::string(productKind) + ".json"}),
        .Product = std::string(productKind),
        .OS = "windows",
        .Arch = "amd64",
        .Current = std::string(version),
        .Disabled = disabled,
    });
    checker->CheckInBackground();
    return {AsUpdates(checker), [checker] { checker->Close(); }};
}

Started<api::Backups> StartBackups(const Context& ctx, StoreHolder& store, service::Services& svc,
                                   ExtensionRuntime& extensions) {
    // Not shared: the administration holds the manager as its backuper.
    service::ExtensionsModule* admin = svc.Extensions.get();
    auto manager = std::make_shared<BackupsManager>(
        store,
        BackupsOptions{
            .copyData = [&store](const Context& c, const std::string& target) { store.Backup(c, target); },
            .sizeData = [&store](const Context& c) { return store.BackupSize(c); },
            .dataDir = std::filesystem::path(store.Path()).parent_path().string(),
            .defaultDir = DataPath({"backups"}),
            .foldersFile = DataPath({"server", "backup-folders.json"}),
            .programDir = programFolder(),
            .restoreData =
                [&store](const Context& c, const std::string& source,
                         const std::function<void(store::Store&)>& prepare) {
                    return store.Restore(c, source, prepare);
                },
            .planExtensionRestore =
                [admin](const Context& c, store::ExtensionData& backup, const domain::User& user) {
                    return admin->RestorePlan(c, backup, &user);
                },
            .applyExtensionRestore =
                [admin](const Context& c, store::ExtensionData& backup, bool confirmed,
                        const domain::User& user) {
                    return admin->RestoreApply(c, backup, confirmed, &user);
                },
            .holdWrites = [&store](const Context& c) { return store.HoldWrites(c); },
            .pause = [&extensions](const Context& c) { return extensions.Pause(c); },
        });
    // What a process that ended in the middle of a backup left behind.
    try {
        if (int n = manager->SettleInterrupted(ctx); n > 0)
            base::Logf("platform: %d respaldos interrumpidos", n);
    } catch (const std::exception& e) {
        base::Logf("platform: revisar los respaldos interrumpidos: %v", e.what());
    }
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (!ec) {
        if (int n = store::sqlite::SweepEntityTemp(temp.string()); n > 0) {
            base::Logf("platform: se borraron %d carpetas temporales de respaldos interrumpidos", n);
        }
    }
    // What another program put among the entity databases is never opened
    // or backed up; the shop hears of it here and in the list of data left
    // by uninstalled extensions.
    try {
        for (const store::UnusualEntityEntry& e : store.ExtensionData()->UnusualEntityEntries(ctx)) {
            base::Logf("platform: %s no es un archivo común (%s): no se abre ni se respalda", e.File, e.Kind);
        }
    } catch (const std::exception& e) {
        base::Logf("platform: revisar las bases de entidades: %v", e.what());
    }
    // Installs, updates and uninstalls back the extensions up first.
    svc.Extensions->SetBackuper(manager);
    auto loop = std::make_shared<base::LoopThread>();
    loop->Start(ctx, [manager](const Context& c) { manager->Run(c); });
    return {manager, [loop] { loop->Close(); }};
}

}  // namespace qv::platform

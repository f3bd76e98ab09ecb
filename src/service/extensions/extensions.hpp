#pragma once

// Extension administration: install, update, approve, enable, uninstall,
// views, menus, checkout commands and the extensions' stored data. The module
// is declared here; what its operations share lives in extensions_views.hpp,
// extensions_lifecycle.hpp and extensions_restore.hpp, included below.
//
// One module per process, filled at construction and read-only afterwards
// (only the backuper is set later, once), so its operations take no lock.
// Every operation that acts for a user begins with guard; every registry
// change writes its audit entry in the change's own transaction, and a failed
// lifecycle hook leaves an error entry written outside it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"
#include "base/timers.hpp"
#include "domain/dashboards.hpp"
#include "domain/errors.hpp"
#include "domain/extension_registry.hpp"
#include "domain/extension_views.hpp"
#include "domain/users.hpp"
#include "extension/manifest.hpp"
#include "extension/package.hpp"
#include "extension/permissions.hpp"
#include "service/extensions/extensions_lifecycle.hpp"
#include "service/extensions/extensions_restore.hpp"
#include "service/extensions/extensions_views.hpp"
#include "service/extensions/fields_reconcile.hpp"
#include "service/module.hpp"
#include "store/extension_data.hpp"
#include "store/extension_repos.hpp"
#include "store/store.hpp"

namespace qv::service {

class EntitiesModule;
class ExtensionActions;
class ExtensionHooks;
class ExtensionInvoker;
class ExtensionSources;
// The opened packages behind view assets; made by the view-asset operations.
class assetCache;

extern const domain::Error ErrAdminRequired;
extern const domain::Error ErrExtensionNotFound;
extern const domain::Error ErrExtensionInstalled;
extern const domain::Error ErrPackageChecksBusy;
// package-checks-busy for a check the runtime could not make now; `reason`
// says what it waited for or what took too long, and for how long.
domain::Error errPackageChecksBusy(std::string_view reason);
// extension-busy: the extension runtime could not run a function call now
// (no slot or no memory for it in time, or its module took too long to
// compile); `reason` says which, and for how long.
domain::Error errExtensionBusy(std::string_view reason);
// The package is not the one whose hash the administrator approved or confirmed.
extern const domain::Error ErrPackageChanged;
// A restore would change an installed extension's package and was not confirmed.
extern const domain::Error ErrConfirmationRequired;

// Package checks at once: reading a package and compiling its module. A
// large module takes the engine tens of megabytes and most of a core
// to check, so uploads beyond this wait their turn rather than add to the
// process's memory, and are refused as busy (503) after PackageCheckWait.
inline constexpr int64_t MaxConcurrentPackageChecks = 2;
inline constexpr std::chrono::seconds PackageCheckWait{30};

// The places of those checks: every preview, install, update, restore and
// developer load holds one while it reads and checks a package.
base::Semaphore& packageCheckPlaces();

// Copies the extension database before a change, recording `reason` with the copy.
class ExtensionBackuper {
public:
    virtual ~ExtensionBackuper() = default;
    virtual void BackupExtensions(const Context& ctx, std::string_view reason) = 0;
};

// What New hands the module besides the shared parts.
struct ExtensionsParts {
    ExtensionSources* sources = nullptr;  // may be null
    EntitiesModule* entities = nullptr;
    ExtensionActions* actions = nullptr;
    std::shared_ptr<extension::Checker> checker;  // may be null
    std::shared_ptr<ExtensionHooks> hooks;        // may be null
    std::shared_ptr<ExtensionInvoker> invoker;    // may be null
    // Package size limits; a field below 1 takes the reader's default.
    extension::Limits limits;
};

class ExtensionsModule final {
public:
    ExtensionsModule(const Deps& deps, ExtensionsParts parts);
    ~ExtensionsModule();

    // Set once by the server process when the backups manager exists.
    void SetBackuper(std::shared_ptr<ExtensionBackuper> backuper);

    // ---- storage administration ----

    domain::ExtensionStorageUsage StorageUsage(std::string_view extensionId, const domain::User* user);
    // Data of ids that are not installed, by id.
    std::vector<domain::ExtensionOrphanStorage> OrphanStorage(const domain::User* user);
    // Removes what an uninstalled id left: keys, entity tables, its entity
    // database and its registry entries.
    void PurgeStorage(std::string_view extensionId, const domain::User* user);

    // ---- preview, installation, update and revert ----

    // What installing or updating the package would do; writes nothing.
    domain::ExtensionPreview Preview(std::string_view packageBytes, const domain::User* user);
    // Installs the package a preview showed, with the permissions the approval grants.
    domain::ExtensionView Install(std::string_view packageBytes, const domain::ExtensionApproval& approval,
                                  const domain::User* user);
    // Moves an installed extension to a newer package whose hash the administrator confirmed.
    domain::ExtensionView Update(std::string_view packageBytes, std::string_view sha256,
                                 const domain::User* user);
    // The declared fields as stored, and those the manifest declares that the store lacks.
    domain::ExtensionDeclaredFields DeclaredFields(std::string_view extensionId, const domain::User* user);
    // Maintenance: every installed extension's fields reconciled leniently,
    // the fields of extensions no longer installed released to the shop.
    void ReconcileFields(const Context& ctx);

    // ---- uninstall, enabling, permissions and delivery ----

    void Uninstall(std::string_view extensionId, const domain::User* user,
                   const std::vector<UninstallOption>& options = {});
    domain::ExtensionView SetEnabled(std::string_view extensionId, bool enabled, const domain::User* user);
    domain::ExtensionView SetPermission(std::string_view extensionId,
                                        const domain::ExtensionPermissionRef& permission, bool granted,
                                        const domain::User* user);
    // With skipFailed the next event after the cursor is never delivered.
    domain::ExtensionView ResumeDelivery(std::string_view extensionId, bool skipFailed,
                                         const domain::User* user);

    // ---- listing, logs and purges ----

    std::vector<domain::ExtensionView> List(const domain::User* user);
    domain::ExtensionView Get(std::string_view extensionId, const domain::User* user);
    // Newest first; kind "", "audit" or "error"; limit 100 for 0 or less, at most 500.
    std::vector<domain::ExtensionLogEntry> Log(std::string_view extensionId, std::string_view kind,
                                               int64_t limit, const domain::User* user);
    std::vector<domain::ExtensionActionEntry> Actions(std::string_view extensionId, int64_t limit,
                                                      const domain::User* user);
    // One view per event source the manifest declares, in manifest order.
    std::vector<domain::ExtensionSourceView> Sources(std::string_view extensionId, const domain::User* user);

    struct purgedLogs {
        int64_t actions = 0;
        int64_t errors = 0;
        // The counts stay valid up to the step that failed.
        std::optional<domain::Error> failure;
    };
    // Action records and error entries older than 30 days; audit entries stay.
    purgedLogs PurgeLogs(int64_t now);
    // Makes the package index equal to the registry; left for the next pass
    // while an install, update or uninstall is under way.
    void RebuildIndex(const Context& ctx);
    // At start: every installed extension whose manifest declares entities
    // must hold them. One that holds none after an install whose hook never
    // completed has its install hook run now; any other difference, or a
    // damaged entity database, is written to its log and shown with it
    // (`problem`) until it is updated, uninstalled or restored.
    void CheckEntities(const Context& ctx);
    struct packagePurge {
        int64_t deleted = 0;
        // Left for the next pass: a lifecycle change was under way.
        bool postponed = false;
        std::exception_ptr failure;
    };
    // Deletes the stored packages no installed extension uses, stored before now - age.
    packagePurge PurgePackages(const Context& ctx, std::chrono::milliseconds age);

    // ---- views, assets, menus and checkout commands ----
    std::vector<domain::ExtensionAdminView> AdminViews(const domain::User& user);
    std::vector<domain::ExtensionSlotView> SlotViews(const domain::User& user);
    ViewInfo OpenView(std::string_view id, int64_t index, const domain::User& user);
    ViewInfo OpenViewWith(std::string_view id, int64_t index, const domain::User& user,
                          const std::optional<std::map<std::string, base::json::Value>>& params,
                          const std::optional<domain::ExtensionWidgetOpen>& widget);
    struct ViewAsset ViewAsset(std::string_view id, std::string_view sha, int64_t index,
                               std::string_view path);
    std::string Invoke(const Context& ctx, std::string_view id, int64_t index, std::string_view fn,
                       std::string_view data, const domain::User& user);
    domain::WidgetOptions WidgetOptions(const Context& ctx, std::string_view id, int64_t index,
                                        std::string_view key, const domain::User& user);

    std::vector<domain::ExtensionCheckoutCommand> CheckoutCommands(const domain::User* user);
    // The view information and the command's size.
    std::pair<ViewInfo, std::string> OpenCheckoutView(std::string_view id, std::string_view command,
                                                      const domain::User* user);
    struct ViewAsset CheckoutViewAsset(std::string_view id, std::string_view sha, std::string_view command,
                                       std::string_view path);
    std::string RunCheckoutFn(const Context& ctx, std::string_view id, std::string_view command,
                              const domain::ExtensionCheckoutRun& run, const domain::User* user);
    std::string InvokeCheckoutFn(const Context& ctx, std::string_view id, std::string_view command,
                                 std::string_view fn, std::string_view data, const domain::User* user);

    domain::ExtensionMenu AdminMenu(const domain::User& user);
    domain::ExtensionMenu CheckoutMenu(const domain::User* user);

    // The commands of the stored manifest; a plain error when it does not parse.
    std::vector<extension::CheckoutEntry> checkoutEntries(const domain::Extension& ext);
    // Forgets the open package archives of the extension; called after its
    // package changed or went away.
    void DropViewAssets(std::string_view id);

    // ---- restore and developer mode ----

    // What restoring the extension backup `backup` would do; changes nothing.
    domain::ExtensionRestoreReport RestorePlan(const Context& ctx, store::ExtensionData& backup,
                                               const domain::User* user);
    // Restores the backup's packages, storage, registry records and entity
    // databases. confirmation-required (409), with nothing changed, when an
    // installed extension would change package and `confirmed` is off.
    domain::ExtensionRestoreReport RestoreApply(const Context& ctx, store::ExtensionData& backup,
                                                bool confirmed, const domain::User* user);

    // Checks a developer's package; stores nothing.
    DevPackage DevValidate(std::string_view packageBytes);
    // Installs, keeps or updates the extension from a developer's package as
    // the system user, granting what it requests; the flag is whether
    // anything changed.
    std::pair<domain::ExtensionView, bool> DevLoad(std::string_view packageBytes);

private:
    friend struct extensionsTestAccess;

    // The hold of one lifecycle change of one extension (see lifecycleMu_).
    class lifecycleLock {
    public:
        lifecycleLock(ExtensionsModule& m, std::string_view extensionId);

    private:
        std::shared_lock<std::shared_mutex> all_;
        std::shared_ptr<std::mutex> mine_;
        std::unique_lock<std::mutex> held_;
    };
    // The problem noted for the extension ("" for none), and its change.
    std::string problemOf(std::string_view extensionId) const;
    void setProblem(std::string_view extensionId, std::string text);

    // ---- shared steps of every administration operation ----

    // admin-required unless the user holds the section "extensions".
    void guard(const domain::User* user) const;
    // Reads the package with the module's limits and runs the checker on it.
    // invalid-package (400, every issue under "issues") or internal-error.
    extension::Package parse(const Context& ctx, std::string_view bytes) const;
    // One of packageCheckPlaces, waiting PackageCheckWait on checkTimers_;
    // package-checks-busy when none came.
    base::SemaphorePermit checkPlace(const Context& ctx) const;
    // Writes an error entry on the module's own store, so it outlives the
    // caller's rollback; a failure to write it is only logged.
    void logHookError(std::string_view extensionId, std::string_view what,
                      const std::exception_ptr& hookError, const domain::User* actor) const;
    // loadExtensionView with the problem noted for the extension.
    domain::ExtensionView loadView(const Context& ctx, store::Store& st, std::string_view extensionId) const;
    // Nothing without a backuper; backup-failed (409) when the copy fails.
    void backupBefore(const Context& ctx, std::string_view reason) const;
    std::shared_ptr<ExtensionBackuper> backuper() const;

    // ---- restore ----

    struct evaluatedRestore {
        domain::ExtensionRestoreReport report;
        std::vector<restoreCandidate> candidates;
    };
    evaluatedRestore evaluateRestore(const Context& ctx, store::ExtensionData& backup);
    void restoreOne(const Context& ctx, store::Store& tx, restoreCandidate& c, int64_t at,
                    const domain::User& actor);
    // Puts the backup's entity database copy in place; fills the entry's outcome.
    void restoreEntityDatabase(const Context& ctx, store::ExtensionData& backup,
                               domain::ExtensionRestoreEntityDB& entry);

    // ---- installation, update, uninstall and declared fields ----

    // What an id held before an install: data an earlier uninstall kept, and,
    // once the install committed, the fields ("<entity>.<key>") it created.
    struct installFootprint {
        bool keptData = false;
        std::set<std::string, std::less<>> createdFields;
    };
    domain::ExtensionView install(std::string_view bytes, std::string_view approvedHash,
                                  const std::vector<domain::ExtensionPermissionRef>& granted, bool enabled,
                                  bool developer, const domain::User& actor);
    domain::ExtensionView update(std::string_view bytes, std::string_view confirmedHash, bool developer,
                                 const domain::User& actor);
    // Stores the package by its hash; internal-error when it cannot.
    void storePackage(const Context& ctx, std::string_view sha256, std::string_view bytes, int64_t at);
    // The install's registry change in one transaction; records in `before`
    // the fields it created.
    domain::ExtensionView commitInstall(const Context& ctx, const store::ExtensionRecord& rec,
                                        const extension::Manifest& m, std::string_view detail,
                                        const domain::User& actor, installFootprint& before);
    // Runs the install hook; when it fails on an extension that declares
    // entities, the install is undone and install-failed thrown.
    void runInstallHook(const Context& ctx, const extension::Manifest& m, const domain::User& actor,
                        const installFootprint& before);
    // The update's registry change in one transaction; `previousVersion` is
    // the version it replaced.
    domain::ExtensionView commitUpdate(const Context& ctx, const extension::Package& pkg, bool developer,
                                       const domain::User& actor, int64_t now, std::string& previousVersion);
    // Runs the update hook; when it fails and either version declares
    // entities, the previous version comes back and update-failed is thrown.
    void runUpdateHook(const Context& ctx, const domain::Extension& previous, const extension::Manifest& m,
                       const std::string& previousVersion, const domain::User& actor);
    // After a failed hook whose revert failed too: switches the extension off
    // and throws update-failed.
    [[noreturn]] void switchOffUnreverted(const Context& ctx, const domain::Extension& previous,
                                          const extension::Manifest& m, const std::exception_ptr& hookError,
                                          const std::exception_ptr& revertError, const domain::User& actor);
    void revertUpdate(const Context& ctx, const domain::Extension& previous, const extension::Manifest& next,
                      const std::exception_ptr& hookError, const domain::User& actor);
    installFootprint footprintBefore(const Context& ctx, std::string_view id);
    // A failure is only logged.
    void indexExtension(const Context& ctx, std::string_view id, std::string_view sha256,
                        std::string_view version, int64_t at);
    // `undo` is the footprint of the install being undone, null for an ordinary uninstall.
    void removeInstalled(const Context& ctx, std::string_view id, bool keepData, bool deleteFields,
                         std::string_view reason, const std::exception_ptr& hookError,
                         const domain::User& actor, const installFootprint* undo);
    void undoFields(const Context& ctx, store::Store& tx, std::string_view id, const installFootprint& undo,
                    int64_t at, const domain::User& actor);
    void skipToHead(const Context& ctx, store::Store& tx, std::string_view id, int64_t at,
                    const domain::User& actor);
    fieldApplied reconcileFields(const Context& ctx, store::Store& st, std::string_view id,
                                 std::string_view name, const declaredFields& declared, bool strict,
                                 const domain::User& actor, int64_t at);
    void noteSkipped(const Context& ctx, store::Store& st, const fieldPlan& plan, int64_t at,
                     const domain::User& actor);
    void uninstallFields(const Context& ctx, store::Store& st, std::string_view id, bool remove, int64_t at,
                         const domain::User& actor);
    // Forgets the extension's opened package of the view assets.
    void dropAssets(std::string_view id);
    // CheckEntities for one extension: the problem found ("" for none).
    std::string checkEntitiesOf(const Context& ctx, std::string_view id, const extension::Manifest& manifest);

    // ---- views, assets, menus and checkout commands ----
    domain::Extension runnable(const Context& ctx, std::string_view id);
    std::vector<visibleExtensionManifest> visibleExtensionManifests();
    std::vector<extension::AdminEntry> adminEntries(const domain::Extension& ext);
    struct ViewAsset viewAsset(std::string_view id, std::string_view sha, std::string_view path,
                               const std::function<std::string(const domain::Extension&)>& viewDir);
    std::string callFn(const Context& ctx, std::string_view id, std::string_view fn,
                       std::string_view callerKind, const std::map<std::string, std::string>* extra,
                       std::string_view command, std::string_view origin, std::string_view data,
                       const domain::User* user);
    void logFnFailure(std::string_view id, std::string_view fn, std::string_view origin,
                      std::string_view message, std::string_view stderrText, const domain::User* user);
    void checkoutGuard(const Context& ctx, std::string_view id, const domain::User* user);
    std::pair<std::vector<domain::ExtensionMenuNode>, std::vector<domain::ExtensionMenuWarning>> resolvedMenu(
        bool checkout, bool warnings, const std::function<bool(std::string_view)>& assigned);
    // The parsed manifest of the stored record, kept by package hash.
    std::shared_ptr<const extension::Manifest> parsedManifest(const domain::Extension& ext,
                                                              std::string* error = nullptr);

    ExtensionSources* sources_;
    EntitiesModule* entities_;
    store::Store& st_;
    std::shared_ptr<extension::Checker> checker_;
    std::shared_ptr<ExtensionHooks> hooks_;
    extension::Limits limits_;
    base::TimerSource* checkTimers_ = &base::SystemTimers();
    mutable std::mutex backuperMu_;
    std::shared_ptr<ExtensionBackuper> backuper_;
    notedSet noted_;
    ExtensionActions* actions_;
    std::shared_ptr<ExtensionInvoker> invoker_;
    // Open packages of view files and parsed manifests, shared by every view operation.
    std::shared_ptr<assetCache> assets_;
    const base::Clock& clock_;
    // Install, update with its revert, and uninstall hold it shared, each
    // with the lock of its own extension (lifecycleLock), so that changes of
    // different extensions, hooks included, run side by side while the
    // changes of one extension never interleave. The restore holds it alone;
    // the package purge and the index rebuild leave their pass out while a
    // change is under way: a package stored but not yet recorded, or no
    // longer recorded but needed by a revert, would look unused to them.
    std::shared_mutex lifecycleMu_;
    std::mutex lifecycleLocksMu_;
    std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> lifecycleLocks_;
    // What the start-up check found wrong with an extension's entities, by
    // extension id; shown with the extension until it changes again.
    mutable std::mutex problemsMu_;
    std::map<std::string, std::string, std::less<>> problems_;
};

}  // namespace qv::service

/*
 * Provides the common steps of extension administration: errors, the bounded check of a package,
 * the comparison of permissions, log rows, views, locks and the backup before a change. A package
 * enters through parse, which waits for a place, runs the checks and turns failures into domain
 * errors. Records are read through readExtension, on which the views build, with the problem texts
 * added from memory. The backuper, the problem texts, the noted texts and the map of lifecycle
 * locks are shared between threads, and each is guarded by a mutex of its own.
 */
#include "service/extensions/extensions.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "extension/manifest.hpp"
#include "service/errors.hpp"
#include "service/extensions/asset_cache.hpp"
#include "store/errors.hpp"
#include "store/extension_repos.hpp"

namespace qv::service {

// Errors with a fixed text are shared constants, and throwing one throws a copy. Those that carry
// a reason or version numbers are built on each call by the functions further down.
const domain::Error ErrAdminRequired =
    domain::NewError(403, "admin-required", "Necesitas la sección Extensiones.");
const domain::Error ErrExtensionNotFound = domain::NotFound("extension-not-found", "La extensión no existe.");
const domain::Error ErrExtensionInstalled = domain::NewError(
    409, "extension-installed", "La extensión sigue instalada: sus datos se borran al desinstalarla.");
const domain::Error ErrPackageChecksBusy =
    domain::NewError(503, "package-checks-busy",
                     "Se están revisando otros paquetes de extensiones; intenta de nuevo en un momento.");
const domain::Error ErrPackageChanged =
    domain::NewError(409, "package-changed", "El archivo no es el que se aprobó; vuelve a revisarlo.");
const domain::Error ErrConfirmationRequired = domain::NewError(
    409, "confirmation-required",
    "Restaurar cambia la versión de una o más extensiones instaladas; confirma el plan antes de aplicarlo.");

// Has the same status and code as ErrPackageChecksBusy, so a client handles both alike; only the
// message differs, by naming the reason.
domain::Error errPackageChecksBusy(std::string_view reason) {
    return domain::NewError(
        503, "package-checks-busy",
        base::Format("No se pudo revisar el paquete ahora (%s); intenta de nuevo en un momento.", reason));
}

domain::Error errExtensionBusy(std::string_view reason) {
    return domain::NewError(
        503, "extension-busy",
        base::Format("La extensión no pudo atender la llamada ahora (%s); intenta de nuevo en un momento.",
                     reason));
}

// The static local makes this one semaphore for the whole process, created on first use. The limit
// therefore holds across all module objects, not for each.
base::Semaphore& packageCheckPlaces() {
    static base::Semaphore places(MaxConcurrentPackageChecks);
    return places;
}

namespace {

constexpr std::string_view kBackupFailed =
    "No se pudo respaldar el almacén de extensiones antes de continuar; no se hizo ningún cambio. Revisa la "
    "carpeta de respaldos en Ajustes o intenta de nuevo.";

}  // namespace

// ---- the record ------------------------------------------------------------------

ExtensionsModule::ExtensionsModule(const Deps& deps, ExtensionsParts parts)
    : sources_(parts.sources),
      entities_(parts.entities),
      st_(*deps.st),
      checker_(std::move(parts.checker)),
      hooks_(std::move(parts.hooks)),
      limits_(parts.limits),
      actions_(parts.actions),
      invoker_(std::move(parts.invoker)),
      assets_(std::make_shared<assetCache>()),
      clock_(*deps.clock) {}

ExtensionsModule::~ExtensionsModule() = default;

// Can be called while other threads are working: a backup already running keeps the backuper it
// started with.
void ExtensionsModule::SetBackuper(std::shared_ptr<ExtensionBackuper> backuper) {
    const std::lock_guard lock(backuperMu_);
    backuper_ = std::move(backuper);
}

// Returns a copy of the pointer, so the object stays alive for the caller even if SetBackuper
// replaces it right after the lock is released.
std::shared_ptr<ExtensionBackuper> ExtensionsModule::backuper() const {
    const std::lock_guard lock(backuperMu_);
    return backuper_;
}

// True only for the call that adds the text. Test and insertion happen under one lock, so of
// several threads with the same text exactly one gets true.
bool notedSet::insert(std::string text) {
    const std::lock_guard lock(mu_);
    return texts_.insert(std::move(text)).second;
}

// The answer may be outdated once the lock is released; code that must act once per text has to
// rely on the result of insert instead.
bool notedSet::contains(std::string_view text) const {
    const std::lock_guard lock(mu_);
    return texts_.find(text) != texts_.end();
}

// ---- shared steps ----------------------------------------------------------------

void ExtensionsModule::guard(const domain::User* user) const {
    if (!domain::Has(user, "extensions")) throw ErrAdminRequired;
}

// Waits for a place no longer than PackageCheckWait or the life of ctx. The returned permit holds
// the place until it is destroyed, so the caller must keep it for as long as the work lasts.
base::SemaphorePermit ExtensionsModule::checkPlace(const Context& ctx) const {
    auto [waiting, cancel] = base::WithTimeout(ctx, PackageCheckWait, *checkTimers_);
    base::SemaphorePermit place = packageCheckPlaces().AcquirePermit(waiting);
    // Called before the result is tested, so the timeout is cancelled whether or not a place was
    // won.
    cancel();
    if (!place) throw ErrPackageChecksBusy;
    return place;
}

extension::Package ExtensionsModule::parse(const Context& ctx, std::string_view bytes) const {
    // Taken outside the try block so that ErrPackageChecksBusy leaves unchanged instead of
    // becoming an internal error. It is held until the function returns and so covers both the
    // parsing and the checker.
    const base::SemaphorePermit place = checkPlace(ctx);
    try {
        extension::Package pkg = extension::ParsePackage(bytes, limits_);
        // The checker is optional; without one, a package that parses within the limits is
        // accepted.
        if (checker_) checker_->Check(ctx, pkg);
        return pkg;
    } catch (...) {
        const std::exception_ptr err = std::current_exception();
        // The busy error that carries a reason is tried before the plain sentinel, since for an
        // error matching both the reason would otherwise be lost. Being busy is answered with 503,
        // which keeps it apart from an invalid package.
        if (const auto* busy = base::As<extension::CheckBusyError>(err))
            throw errPackageChecksBusy(busy->Reason);
        if (base::Is(err, extension::ErrCheckBusy)) throw ErrPackageChecksBusy;
        if (const auto* invalid = base::As<extension::ValidationError>(err)) {
            base::json::Value::Array issues;
            // Each issue becomes an object with code, path and message, so that a client can show
            // them one by one besides the summary text.
            for (const extension::Issue& issue : invalid->Issues()) {
                base::json::Value::Object o;
                o.push_back({"code", base::json::Value(issue.Code)});
                o.push_back({"path", base::json::Value(issue.Path)});
                o.push_back({"message", base::json::Value(issue.Message)});
                issues.emplace_back(std::move(o));
            }
            throw domain::BadRequest(
                "invalid-package", "El paquete de la extensión no es válido: " + std::string(invalid->what()))
                .With("issues", base::json::Value(std::move(issues)));
        }
        throw internalError("No se pudo revisar el paquete de la extensión.", err);
    }
}

// Compares by kind and name only. If actions a and b are requested and b and c are stored, a is
// added, b is kept and c is removed. Kept and added follow the order of the request, while removed
// is sorted by key.
permissionDiff diffPermissions(const std::vector<extension::Permission>& requested,
                               const std::vector<domain::ExtensionPermission>& stored) {
    std::map<permKey, const domain::ExtensionPermission*> byKey;
    // The map points into stored, which outlives it. For a repeated key, emplace keeps the first
    // record.
    for (const domain::ExtensionPermission& p : stored) byKey.emplace(permKey{p.Kind, p.Name}, &p);
    std::set<permKey> asked;
    permissionDiff out;
    for (const extension::Permission& p : requested) {
        permKey key{p.Kind, p.Name};
        auto it = byKey.find(key);
        if (it != byKey.end()) {
            // The stored record is copied, not the requested one, so the decision already taken on
            // the permission is carried over.
            out.kept.push_back(*it->second);
        } else {
            out.added.push_back(p);
        }
        asked.insert(std::move(key));
    }
    for (const domain::ExtensionPermission& p : stored) {
        if (!asked.contains(permKey{p.Kind, p.Name})) out.removed.push_back(p);
    }
    // std::string compares as unsigned bytes, so this is byte order.
    std::stable_sort(out.removed.begin(), out.removed.end(),
                     [](const domain::ExtensionPermission& a, const domain::ExtensionPermission& b) {
                         return permKey{a.Kind, a.Name} < permKey{b.Kind, b.Name};
                     });
    return out;
}

// Writes through the store it is given, so with a transaction's store the row belongs to that
// transaction. A failure to append reaches the caller, unlike in logHookError.
void audit(const Context& ctx, store::Store& st, std::string_view extensionId, std::string_view what,
           int64_t at, const domain::User& actor, std::string_view detail) {
    store::ExtensionLogRecord r;
    r.ExtensionId = std::string(extensionId);
    r.Kind = "audit";
    r.At = at;
    r.ActorId = actor.Id;
    r.ActorName = actor.UserName;
    r.What = std::string(what);
    r.Detail = std::string(detail);
    st.ExtensionLog()->Append(ctx, r);
}

void ExtensionsModule::logHookError(std::string_view extensionId, std::string_view what,
                                    const std::exception_ptr& hookError, const domain::User* actor) const {
    // A fresh context, so the failure is still recorded when the caller's context has been
    // cancelled or has run out of time.
    const Context ctx;
    store::ExtensionLogRecord r;
    r.ExtensionId = std::string(extensionId);
    r.Kind = "error";
    r.At = clock_.Now();
    // Without an actor, the actor fields keep their defaults.
    if (actor != nullptr) {
        r.ActorId = actor->Id;
        r.ActorName = actor->UserName;
    }
    r.What = std::string(what);
    r.Detail = base::ErrorText(hookError);
    try {
        st_.ExtensionLog()->Append(ctx, r);
    } catch (const std::exception& e) {
        // The hook error is what matters to the caller, so a failure to store it goes to the
        // process log and is not thrown.
        base::Logf("service: extensión %s: no se pudo anotar el fallo de %s (%v): %v", extensionId, what,
                   base::LogValue(r.Detail, 256), e.what());
    }
}

// Turns the store's not-found into the error clients know; other errors are rethrown untouched.
domain::Extension readExtension(const Context& ctx, store::Store& st, std::string_view extensionId) {
    try {
        return st.Extensions()->Get(ctx, extensionId);
    } catch (const base::Error& e) {
        if (base::Is(e, store::ErrNotFound)) throw ErrExtensionNotFound;
        throw;
    }
}

domain::ExtensionView loadExtensionView(const Context& ctx, store::Store& st, std::string_view extensionId) {
    domain::ExtensionView v;
    v.Extension = readExtension(ctx, st, extensionId);
    try {
        v.Delivery = st.ExtensionDeliveries()->Get(ctx, extensionId);
    } catch (const base::Error& e) {
        // An extension need not have a delivery record: not-found leaves the field at its default,
        // and anything else is a real failure.
        if (!base::Is(e, store::ErrNotFound)) throw;
    }
    v.Pending = std::count_if(v.Extension.Permissions.begin(), v.Extension.Permissions.end(),
                              [](const domain::ExtensionPermission& p) { return p.Pending; });
    return v;
}

// The problem text comes from this module's memory and not from st, so it is not covered by a
// transaction the caller may be in.
domain::ExtensionView ExtensionsModule::loadView(const Context& ctx, store::Store& st,
                                                 std::string_view extensionId) const {
    domain::ExtensionView v = loadExtensionView(ctx, st, extensionId);
    v.Problem = problemOf(extensionId);
    return v;
}

std::string ExtensionsModule::problemOf(std::string_view extensionId) const {
    std::lock_guard lock(problemsMu_);
    auto it = problems_.find(extensionId);
    return it == problems_.end() ? "" : it->second;
}

// An empty text clears the entry. The map thus never holds empty texts, and an empty answer from
// problemOf means that there is no problem.
void ExtensionsModule::setProblem(std::string_view extensionId, std::string text) {
    std::lock_guard lock(problemsMu_);
    if (text.empty()) {
        if (auto it = problems_.find(extensionId); it != problems_.end()) problems_.erase(it);
        return;
    }
    problems_.insert_or_assign(std::string(extensionId), std::move(text));
}

// Lifecycle changes of one extension run one after another, because all holders for an id get the
// same mutex. The map keeps only weak pointers: the mutex belongs to those who hold it or wait for
// it, and goes with the last of them.
ExtensionsModule::lifecycleLock::lifecycleLock(ExtensionsModule& m, std::string_view extensionId)
    : all_(m.lifecycleMu_) {
    {
        std::lock_guard lock(m.lifecycleLocksMu_);
        std::weak_ptr<std::mutex>& slot = m.lifecycleLocks_[std::string(extensionId)];
        mine_ = slot.lock();
        // The slot is empty when the id is new to the map or its last user has gone, and then a
        // new mutex is made. The slot must be filled before the sweep below, which would otherwise
        // remove it as expired.
        if (!mine_) {
            mine_ = std::make_shared<std::mutex>();
            slot = mine_;
        }
        // Locks nobody holds any more go, so that the map holds only the extensions being changed.
        std::erase_if(m.lifecycleLocks_, [](const auto& entry) { return entry.second.expired(); });
    }
    // The wait starts only after lifecycleLocksMu_ has been released, so a long change of one
    // extension does not block the lookup of others' locks. Meanwhile mine_ keeps the mutex alive
    // and its slot in the map.
    held_ = std::unique_lock(*mine_);
}

// Must run before the first change, since its error tells the user that nothing was changed. A
// failed backup stops the operation with a 409 that carries the cause as "reason"; with no
// backuper set, the work goes on without a backup.
void ExtensionsModule::backupBefore(const Context& ctx, std::string_view reason) const {
    const std::shared_ptr<ExtensionBackuper> b = backuper();
    if (!b) return;
    try {
        b->BackupExtensions(ctx, reason);
    } catch (const std::exception& e) {
        base::Logf("service: respaldo del almacén de extensiones (%s): %v", reason, e.what());
        throw domain::NewError(409, "backup-failed", std::string(kBackupFailed))
            .With("reason", base::json::Value(std::string(e.what())));
    }
}

// The new version comes first, then the installed one. The wording also fits equal versions, as it
// says "not greater" and not "lower".
domain::Error errVersionNotNewer(std::string_view newVersion, std::string_view installedVersion) {
    return domain::NewError(
        409, "version-not-newer",
        base::Format("La versión %s no es mayor que la instalada (%s); no se permite bajar de versión.",
                     newVersion, installedVersion));
}

// ---- uninstall options -----------------------------------------------------------

UninstallOption KeepData() {
    // Each option is a function that sets one flag, so options combine freely and their order does
    // not matter.
    return [](uninstallOptions& o) { o.keepData = true; };
}

UninstallOption DeleteFields() {
    return [](uninstallOptions& o) { o.deleteFields = true; };
}

// The note starts with a space so that it can be appended to a sentence, and is empty for zero
// keys so that it can be appended without a test. Three kept keys give " Se conservaron 3 claves
// del almacén."
std::string storageNote(int64_t keys, bool kept) {
    if (keys == 0) return "";
    if (kept) return base::Format(" Se conservaron %d claves del almacén.", keys);
    return base::Format(" Se borraron %d claves del almacén.", keys);
}

}  // namespace qv::service

// The read side of the extension administration and its housekeeping: the
// list, one extension, its logs and action records, and the hourly purges of
// old entries, of the package index and of packages nobody uses.

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/url.hpp"
#include "extension/manifest.hpp"
#include "service/errors.hpp"
#include "service/extensions/extension_runtime.hpp"
#include "service/extensions/extensions.hpp"
#include "store/errors.hpp"
#include "store/extension_data.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

// Answers the administration's questions about installed extensions by joining the registry with
// delivery rows, logs, source rows and live source state, and trims what accumulates behind them.
// The queries pass the user through guard first and turn store failures into service errors. The
// index rebuild and the package purge take no user; both try the lifecycle lock without waiting
// and give up the pass when it is held. Both also treat the registry as the authority on which
// packages are in use.
constexpr int64_t kDefaultLimit = 100;
constexpr int64_t kMaxLimit = 500;
// 30 days in milliseconds: 30 × 86,400,000.
constexpr int64_t kRetentionMs = 2'592'000'000;

// Zero and negative limits mean the default, and larger ones are capped: 0 gives 100, 250 stays
// 250, 900 gives 500.
int64_t effectiveLimit(int64_t limit) {
    if (limit <= 0) return kDefaultLimit;
    return std::min(limit, kMaxLimit);
}

int64_t pendingOf(const domain::Extension& ext) {
    return std::count_if(ext.Permissions.begin(), ext.Permissions.end(),
                         [](const domain::ExtensionPermission& p) { return p.Pending; });
}

}  // namespace

// Reads all delivery rows once and matches them by id, rather than querying once for each
// extension.
std::vector<domain::ExtensionView> ExtensionsModule::List(const domain::User* user) {
    guard(user);
    const Context ctx;
    std::vector<domain::Extension> installed;
    try {
        installed = st_.Extensions()->List(ctx);
    } catch (...) {
        throw internalError("No se pudo listar las extensiones.", std::current_exception());
    }
    std::map<std::string, domain::ExtensionDelivery, std::less<>> deliveries;
    try {
        for (domain::ExtensionDelivery& d : st_.ExtensionDeliveries()->List(ctx)) {
            // Copied before the row is moved, because the key would otherwise be read from an
            // object being moved from in the same call.
            std::string id = d.ExtensionId;
            deliveries.emplace(std::move(id), std::move(d));
        }
    } catch (...) {
        throw internalError("No se pudo consultar las entregas de las extensiones.",
                            std::current_exception());
    }
    std::vector<domain::ExtensionView> out;
    out.reserve(installed.size());
    for (domain::Extension& ext : installed) {
        domain::ExtensionView view;
        auto it = deliveries.find(ext.Id);
        // An extension without a delivery row keeps the view's default, with no delivery state.
        if (it != deliveries.end()) view.Delivery = it->second;
        view.Pending = pendingOf(ext);
        view.Problem = problemOf(ext.Id);
        // Moved last, since the lines above still read the id and the permissions from `ext`.
        view.Extension = std::move(ext);
        out.push_back(std::move(view));
    }
    return out;
}

domain::ExtensionView ExtensionsModule::Get(std::string_view id, const domain::User* user) {
    guard(user);
    const Context ctx;
    try {
        return loadView(ctx, st_, id);
    } catch (...) {
        rethrowAsDomainError("No se pudo consultar la extensión.");
    }
}

std::vector<domain::ExtensionLogEntry> ExtensionsModule::Log(std::string_view id, std::string_view kind,
                                                             int64_t limit, const domain::User* user) {
    guard(user);
    // An empty kind is accepted and passed on to the log query as it is; any other value must be
    // one of the two known kinds.
    if (!kind.empty() && kind != "audit" && kind != "error") {
        throw domain::BadRequest("invalid-request", "«kind» debe ser «audit» o «error».");
    }
    try {
        return st_.ExtensionLog()->Entries(Context(), id, kind, effectiveLimit(limit));
    } catch (...) {
        throw internalError("No se pudo leer el registro de la extensión.", std::current_exception());
    }
}

std::vector<domain::ExtensionActionEntry> ExtensionsModule::Actions(std::string_view id, int64_t limit,
                                                                    const domain::User* user) {
    guard(user);
    try {
        return st_.ExtensionLog()->Actions(Context(), id, effectiveLimit(limit));
    } catch (...) {
        throw internalError("No se pudo leer el registro de acciones de la extensión.",
                            std::current_exception());
    }
}

// Starts from the sources the stored manifest asks for, so a source without a configured row is
// listed too. Each view then combines the listening function, the permission's state, the stored
// row and the live status.
std::vector<domain::ExtensionSourceView> ExtensionsModule::Sources(std::string_view id,
                                                                   const domain::User* user) {
    guard(user);
    const Context ctx;
    domain::Extension ext = guarded(kExtensionReadFailed, [&] { return readExtension(ctx, st_, id); });
    extension::Manifest manifest;
    try {
        // The registry keeps the manifest as text, so it is parsed again on each call.
        manifest = extension::ParseManifest(ext.Manifest.text);
    } catch (...) {
        throw internalError("No se pudo leer el manifest de la extensión.", std::current_exception());
    }
    std::vector<domain::ExtensionSourceView> out;
    for (const std::string& name : manifest.Permissions.Sources) {
        domain::ExtensionSourceView view;
        view.Source = name;
        auto fn = manifest.Events.Listen.Source.find(name);
        if (fn != manifest.Events.Listen.Source.end()) view.Function = fn->second;
        for (const domain::ExtensionPermission& p : ext.Permissions) {
            if (p.Kind == domain::PermissionKindSource && p.Name == name) {
                // A grant still waiting for review does not count as granted.
                view.Granted = p.Granted && !p.Pending;
                break;
            }
        }
        // Stays as the answer when no source runner is attached; otherwise the live status below
        // replaces it.
        view.State = "closed";
        try {
            store::ExtensionSource row = st_.ExtensionSources()->Get(ctx, id, name);
            view.Configured = true;
            // Shows only the host, not the full address; an address that does not parse leaves it
            // unset.
            if (std::optional<base::URL> url = base::ParseURL(row.Url)) view.Host = url->host;
            view.ClosedReason = row.ClosedReason;
            view.LastEventId = row.LastEventId;
            view.LastMessageAt = row.LastMessageAt;
            view.LastError = row.LastError;
            view.LastErrorAt = row.LastErrorAt;
            view.Received = row.Received;
            view.Dropped = row.Dropped;
        } catch (...) {
            // A missing row means the source has not been configured yet, so the view goes out
            // with its defaults.
            if (!base::Is(std::current_exception(), store::ErrNotFound)) {
                throw internalError("No se pudo consultar la fuente de eventos.", std::current_exception());
            }
        }
        if (sources_ != nullptr) {
            try {
                view.State = sources_->Status(ctx, id, name).State;
            } catch (...) {
                throw internalError("No se pudo consultar el estado de la fuente de eventos.",
                                    std::current_exception());
            }
        }
        out.push_back(std::move(view));
    }
    return out;
}

// The two purges fail differently. If the action purge fails, nothing has been done and it throws.
// If the error purge fails, the actions are already gone, so the failure is returned beside their
// count.
ExtensionsModule::purgedLogs ExtensionsModule::PurgeLogs(int64_t now) {
    const Context ctx;
    // With now at 3,000,000,000 the cutoff is 408,000,000.
    const int64_t cutoff = now - kRetentionMs;
    purgedLogs out;
    try {
        out.actions = st_.ExtensionLog()->PurgeActionsBefore(ctx, cutoff);
    } catch (...) {
        throw internalError("No se pudo purgar el registro de acciones de las extensiones.",
                            std::current_exception());
    }
    try {
        out.errors = st_.ExtensionLog()->PurgeErrors(ctx, cutoff);
    } catch (...) {
        out.failure =
            internalError("No se pudo purgar los errores de las extensiones.", std::current_exception());
    }
    return out;
}

void ExtensionsModule::RebuildIndex(const Context& ctx) {
    // An install, update or uninstall under way writes its own entry; the
    // next pass rebuilds what this one leaves.
    std::unique_lock lifecycle(lifecycleMu_, std::try_to_lock);
    if (!lifecycle.owns_lock()) {
        base::Logf("extensiones: índice del almacén: aplazado, hay un cambio de extensiones en curso");
        return;
    }
    std::vector<domain::Extension> installed;
    try {
        installed = st_.Extensions()->List(ctx);
    } catch (...) {
        throw base::Errorf("listar las extensiones: %w", std::current_exception());
    }
    std::vector<store::IndexEntry> entries;
    for (const domain::Extension& ext : installed) {
        entries.push_back({ext.Id, ext.PackageSha256, ext.Version, ext.UpdatedAt});
    }
    try {
        // Replaces the whole index instead of adding to it, so entries of extensions no longer
        // installed disappear as well.
        st_.ExtensionData()->Index()->Replace(ctx, entries);
    } catch (...) {
        throw base::Errorf("reconstruir el índice: %w", std::current_exception());
    }
}

// Deletes stored packages that no installed extension names and that are older than `age`. It
// reports through the result instead of throwing for listing or deletion errors, so the caller
// also learns how many were deleted before a failure.
ExtensionsModule::packagePurge ExtensionsModule::PurgePackages(const Context& ctx,
                                                               std::chrono::milliseconds age) {
    // An install, update or uninstall holds packages that the registry does
    // not name yet (or no more, while a revert may still need them): the
    // purge leaves this pass out rather than meet one.
    packagePurge out;
    std::unique_lock lifecycle(lifecycleMu_, std::try_to_lock);
    if (!lifecycle.owns_lock()) {
        out.postponed = true;
        return out;
    }
    std::set<std::string, std::less<>> inUse;
    try {
        for (const domain::Extension& ext : st_.Extensions()->List(ctx)) inUse.insert(ext.PackageSha256);
    } catch (...) {
        // Without the registry's list every package would look unused, so the pass ends before
        // deleting anything.
        out.failure =
            std::make_exception_ptr(base::Errorf("listar las extensiones: %w", std::current_exception()));
        return out;
    }
    auto packages = st_.ExtensionData()->Packages();
    std::vector<store::PackageInfo> stored;
    try {
        stored = packages->List(ctx);
    } catch (...) {
        out.failure =
            std::make_exception_ptr(base::Errorf("listar los paquetes: %w", std::current_exception()));
        return out;
    }
    const int64_t cutoff = clock_.Now() - age.count();
    for (const store::PackageInfo& p : stored) {
        // The age limit is strict: with the clock at 10,000 and an age of 3,000 the cutoff is
        // 7,000, so a package created at 7,000 stays and one from 6,999 goes. A package the
        // registry names stays whatever its age.
        if (inUse.contains(p.Sha256) || p.CreatedAt >= cutoff) continue;
        try {
            // Counts only deletions the store confirms.
            if (packages->Delete(ctx, p.Sha256)) ++out.deleted;
        } catch (...) {
            // The first failed deletion ends the pass; packages deleted before it stay counted,
            // and the rest wait for a later pass.
            out.failure = std::make_exception_ptr(
                base::Errorf("borrar el paquete %.12s: %w", p.Sha256, std::current_exception()));
            return out;
        }
    }
    return out;
}

}  // namespace qv::service

// Preview and installation of an extension package, and the start-up check
// that completes an installation a stopped process left half done.

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "extension/manifest.hpp"
#include "extension/permissions.hpp"
#include "extension/versions.hpp"
#include "service/errors.hpp"
#include "service/extensions/action_host.hpp"
#include "service/extensions/actions.hpp"
#include "service/extensions/extension_imports.hpp"
#include "service/extensions/extension_runtime.hpp"
#include "service/extensions/extensions.hpp"
#include "service/extensions/fields_reconcile.hpp"
#include "service/requirements.hpp"
#include "store/errors.hpp"
#include "store/extension_data.hpp"
#include "store/extension_repos.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

// Installs an extension package in stages. The bytes are parsed and matched against the approved
// hash, the package is stored, and one registry transaction creates the extension with its
// delivery row, audit entry and custom fields. The install hook runs only after that commit, so a
// failed hook needs a separate undo, guided by a footprint of what the id had before. A process
// that stops between commit and hook leaves a registered extension without its entities. The
// start-up check recognises that state from the audit log and runs the hook again.
const domain::Error ErrExtensionExists = domain::NewError(
    409, "extension-exists", "Esa extensión ya está instalada; súbela como una actualización.");

// The requested permissions as the approval grants them, with the labels of
// those approved and those left unapproved.
struct approvedGrants {
    std::vector<domain::ExtensionPermission> permissions;
    std::vector<std::string> approved;
    std::vector<std::string> refused;
};

// Throws unknown-permission for a grant the package does not request.
approvedGrants approveRequested(const extension::Manifest& m,
                                const std::vector<domain::ExtensionPermissionRef>& granted) {
    // Walks the grants first and the requested permissions second. With A and B requested and only
    // B granted, the result holds both permissions in requested order, B switched on, with A's
    // label in refused and B's in approved. A grant listed twice collapses in the set and changes
    // nothing.
    const std::vector<extension::Permission> requested = extension::Requested(m);
    std::set<permKey> approved;
    for (const domain::ExtensionPermissionRef& ref : granted) {
        bool known = std::any_of(requested.begin(), requested.end(), [&](const extension::Permission& p) {
            return p.Kind == ref.Kind && p.Name == ref.Name;
        });
        // Rejecting the whole approval, rather than skipping the unknown grant, keeps an approval
        // written for another set of permissions from being applied in part.
        if (!known) throw domain::UnknownPermissionError(ref);
        approved.insert(permKey{ref.Kind, ref.Name});
    }
    approvedGrants out;
    for (const extension::Permission& p : requested) {
        bool on = approved.contains(permKey{p.Kind, p.Name});
        // Refused permissions are recorded too, so the registry holds one entry for each requested
        // permission and a later diff can tell a refused one from one never asked for.
        out.permissions.push_back({p.Kind, p.Name, on, false});
        (on ? out.approved : out.refused).push_back(domain::ExtensionPermissionLabel(p.Kind, p.Name));
    }
    return out;
}

store::ExtensionRecord installedRecord(const extension::Manifest& m, const extension::Package& pkg,
                                       std::vector<domain::ExtensionPermission> permissions, bool enabled,
                                       int64_t now, const domain::User& actor) {
    // Builds the registry row without touching the store. The manifest is kept as its raw text,
    // which later readers parse again, and the package is referred to only by its hash.
    store::ExtensionRecord rec;
    rec.Id = m.Id;
    rec.Name = m.Name;
    rec.Version = m.Version;
    rec.Description = m.Description;
    rec.Sdk = m.Sdk;
    rec.Manifest = pkg.Raw;
    rec.PackageSha256 = pkg.Sha256;
    rec.Enabled = enabled;
    rec.InstalledAt = now;
    // A new row carries the same time twice; RebuildIndex later takes UpdatedAt as the time of the
    // index entry.
    rec.UpdatedAt = now;
    rec.InstalledById = actor.Id;
    rec.InstalledByName = actor.UserName;
    rec.Permissions = std::move(permissions);
    return rec;
}

// extension-exists when the id is installed; a failed read passes on.
void requireNotInstalled(const Context& ctx, store::Store& tx, std::string_view id) {
    try {
        tx.Extensions()->Get(ctx, id);
    } catch (...) {
        // Not found is the one outcome that lets the installation go on. Any other error is
        // rethrown as it is, so the surrounding transaction sees its own failure.
        if (base::Is(std::current_exception(), store::ErrNotFound)) return;
        throw;
    }
    // Thrown outside the try block, so the catch above cannot mistake it for a failed read.
    throw ErrExtensionExists;
}

// Every role that holds the checkout, the full administrator's aside, gets
// the extension of checkout commands.
void assignToCheckoutRoles(const Context& ctx, store::Store& tx, std::string_view id) {
    for (const domain::Role& role : tx.Roles()->List(ctx)) {
        if (role.SuperAdmin) continue;
        // A role without a section list counts as one with no sections and is skipped.
        const std::vector<std::string> sections = role.Sections.value_or(std::vector<std::string>{});
        if (std::find(sections.begin(), sections.end(), domain::SectionCheckout) == sections.end()) continue;
        tx.Roles()->AssignExtension(ctx, role.Id, id);
    }
}

}  // namespace

// Works out what installing or updating would do and which permissions need a decision. It takes
// no lifecycle lock, so its answer can be out of date when the approval arrives; commitInstall
// therefore repeats the installable and import checks inside its transaction.
domain::ExtensionPreview ExtensionsModule::Preview(std::string_view bytes, const domain::User* user) {
    guard(user);
    const Context ctx;
    extension::Package pkg = parse(ctx, bytes);
    const extension::Manifest& m = *pkg.Manifest;
    checkInstallable(ctx, st_, m);
    checkImports(ctx, st_, m);

    domain::ExtensionPreview out;
    // Install is the starting assumption; the mode changes to update only once an installed row
    // with an older version is found.
    out.Mode = std::string(domain::ExtensionModeInstall);
    out.Id = m.Id;
    out.Name = m.Name;
    out.Version = m.Version;
    out.Description = m.Description;
    out.Sdk = m.Sdk;
    out.Sha256 = pkg.Sha256;
    out.Size = pkg.Size;
    out.Manifest = base::json::Raw{pkg.Raw};

    std::optional<domain::Extension> installed;
    try {
        installed = st_.Extensions()->Get(ctx, m.Id);
    } catch (...) {
        // Not found just leaves `installed` empty, which means a first installation. Any other
        // error must stop here, or an update would be presented as a new install.
        if (!base::Is(std::current_exception(), store::ErrNotFound)) {
            throw internalError("No se pudo consultar la extensión instalada.", std::current_exception());
        }
    }
    const std::vector<extension::Permission> requested = extension::Requested(m);
    // Holds the stored decision for each permission carried over: presence of a key means kept,
    // its value whether it is granted. It stays empty on a first installation, so every permission
    // then shows as new.
    std::map<permKey, bool> kept;
    if (installed) {
        int order = 0;
        try {
            order = extension::CompareVersions(m.Version, installed->Version);
        } catch (...) {
            throw internalError("No se pudo comparar las versiones de la extensión.",
                                std::current_exception());
        }
        // Only a strictly newer version passes. With 1.2.0 installed, a 1.2.0 package compares as
        // 0 and is refused, while 1.3.0 compares above 0 and goes on.
        if (order <= 0) throw errVersionNotNewer(m.Version, installed->Version);
        out.Mode = std::string(domain::ExtensionModeUpdate);
        out.CurrentVersion = installed->Version;
        permissionDiff diff = diffPermissions(requested, installed->Permissions);
        for (const domain::ExtensionPermission& p : diff.kept) {
            // A granted background permission goes back to review when the package changes.
            if (p.Kind == domain::PermissionKindBackground && p.Granted && !p.Pending &&
                pkg.Sha256 != installed->PackageSha256) {
                // Left out of `kept`, the permission falls through to the loop below as new and
                // not granted, although the diff counts it as kept.
                continue;
            }
            kept[permKey{p.Kind, p.Name}] = p.Granted;
        }
        for (const domain::ExtensionPermission& p : diff.removed) out.Removed.push_back({p.Kind, p.Name});
        checkDependentsRanges(ctx, st_, m.Id, m.Version);
        checkExportsInUse(ctx, st_, m.Id, m);
    }
    // Planned from the same declared fields that commitInstall later reconciles, so the preview
    // and the installation start from one description.
    fieldPlan plan = planFieldReconcile(ctx, st_, m.Id, m.Name, declaredFieldsOf(m), true);
    previewedFields fields = previewFields(plan);
    out.Fields = std::move(fields.fields);
    out.FieldsReleased = std::move(fields.released);
    // Follows the manifest's requested order. Each permission starts as new and ungranted, and a
    // match in `kept` overrides both: one stored as refused shows as kept with Granted false, one
    // absent from the map stays new.
    for (const extension::Permission& p : requested) {
        domain::ExtensionPreviewPermission view{p.Kind, p.Name, p.Sensitive,
                                                std::string(domain::PreviewStatusNew), false};
        auto it = kept.find(permKey{p.Kind, p.Name});
        if (it != kept.end()) {
            view.Status = std::string(domain::PreviewStatusKept);
            view.Granted = it->second;
        }
        out.Permissions.push_back(std::move(view));
    }
    return out;
}

domain::ExtensionView ExtensionsModule::Install(std::string_view bytes,
                                                const domain::ExtensionApproval& approval,
                                                const domain::User* user) {
    guard(user);
    // The approval contributes the hash, the grants and the enabled flag. The false marks this as
    // an ordinary install, so the audit detail gets no developer prefix.
    return install(bytes, approval.Sha256, approval.Granted, approval.Enabled, false, *user);
}

// The order of steps matters. Everything that can be refused from the bytes and the approval alone
// is refused before the lock is taken and before anything is written. The package is then stored,
// the registry row committed, and the hook run last, all under one lock.
domain::ExtensionView ExtensionsModule::install(std::string_view bytes, std::string_view approvedHash,
                                                const std::vector<domain::ExtensionPermissionRef>& granted,
                                                bool enabled, bool developer, const domain::User& actor) {
    const Context ctx;
    extension::Package pkg = parse(ctx, bytes);
    // The approval names the exact bytes that were previewed. A package that differs in a single
    // byte has another SHA-256 and is refused here, before its permissions are compared with the
    // grants.
    if (approvedHash != pkg.Sha256) throw ErrPackageChanged;
    const extension::Manifest& m = *pkg.Manifest;
    const approvedGrants grants = approveRequested(m, granted);

    // Nothing between storing the package and the hook's outcome may meet the
    // purge of unused packages or another lifecycle change of any extension.
    const lifecycleLock lifecycle(*this, m.Id);
    // One reading of the clock serves the package, the registry row, the audit entry and the index
    // entry, so all four agree.
    const int64_t now = clock_.Now();
    // Stored before the registry row that names its hash, so a committed row does not point at a
    // package still to be written. If the commit then fails, the package stays behind unnamed, and
    // PurgePackages can delete it once it is old enough.
    storePackage(ctx, pkg.Sha256, bytes, now);

    // What the id already had from an earlier install whose data was kept.
    installFootprint before = footprintBefore(ctx, m.Id);
    const store::ExtensionRecord rec = installedRecord(m, pkg, grants.permissions, enabled, now, actor);
    // The precision in the format cuts the hash to its first 12 characters, enough to recognise
    // the package in the log.
    std::string detail =
        base::Format("Versión %s (paquete %.12s). Aprobados: %s. Sin aprobar: %s.", m.Version, pkg.Sha256,
                     labelsOr(grants.approved), labelsOr(grants.refused));
    if (developer) detail = "[desarrollo] " + detail;
    domain::ExtensionView view = commitInstall(ctx, rec, m, detail, actor, before);

    // Runs outside the transaction and cannot fail the installation, which is already committed at
    // this point.
    indexExtension(ctx, m.Id, pkg.Sha256, m.Version, now);
    // A process that stops here leaves the row and its "installed" audit entry committed with the
    // hook not yet run, which is the state checkEntitiesOf looks for.
    base::KillPoint("install-committed");
    runInstallHook(ctx, m, actor, before);
    // The view was loaded inside the transaction, so it shows the extension as committed, before
    // the hook ran.
    return view;
}

// Makes all registry changes of an installation in one transaction: an exception from any step
// aborts the rest, so no row is left without its delivery state or audit entry. It also fills in
// `before.createdFields`, which runInstallHook needs for an undo.
domain::ExtensionView ExtensionsModule::commitInstall(const Context& ctx, const store::ExtensionRecord& rec,
                                                      const extension::Manifest& m, std::string_view detail,
                                                      const domain::User& actor, installFootprint& before) {
    domain::ExtensionView view;
    try {
        st_.WithTx(ctx, [&](store::Store& tx) {
            // Checked again here because the registry may have changed since the preview, and the
            // checks must read the same transaction that writes.
            requireNotInstalled(ctx, tx, m.Id);
            checkInstallable(ctx, tx, m);
            checkImports(ctx, tx, m);
            // Read before the extension is created and used as the starting point of its delivery
            // row, which ties that row to the newest event known at installation.
            const int64_t head = tx.Events()->Bounds(ctx).Highest;
            try {
                tx.Extensions()->Create(ctx, rec);
            } catch (...) {
                // A conflict on insert means the id is taken after all, so the caller gets the
                // same answer as from the check above.
                if (base::Is(std::current_exception(), store::ErrConflict)) throw ErrExtensionExists;
                throw;
            }
            // Only an extension that declares checkout commands is assigned to roles; for others
            // the roles stay untouched.
            if (!m.UI.Checkout.empty()) assignToCheckoutRoles(ctx, tx, m.Id);
            tx.ExtensionDeliveries()->Create(ctx, m.Id, head, rec.InstalledAt);
            audit(ctx, tx, m.Id, "installed", rec.InstalledAt, actor, detail);
            fieldApplied fields =
                reconcileFields(ctx, tx, m.Id, m.Name, declaredFieldsOf(m), true, actor, rec.InstalledAt);
            // Remembers which fields this installation created, as opposed to fields that were
            // already there, so that an undo can tell them apart.
            before.createdFields = {fields.created.begin(), fields.created.end()};
            // Loaded through `tx`, because the new rows are not yet committed and belong to this
            // transaction.
            view = loadView(ctx, tx, m.Id);
        });
    } catch (...) {
        rethrowAsDomainError("No se pudo instalar la extensión.");
    }
    return view;
}

// Runs after the commit, so it cannot roll back and has to undo by hand. There are three outcomes:
// the hook succeeds and nothing more happens; it fails for an extension without entities, which
// stays installed with the error logged; or it fails for one with entities, which is removed again
// and reported to the caller.
void ExtensionsModule::runInstallHook(const Context& ctx, const extension::Manifest& m,
                                      const domain::User& actor, const installFootprint& before) {
    if (!hooks_) return;
    std::exception_ptr hookError;
    try {
        hooks_->OnInstall(ctx, m.Id);
        return;
    } catch (...) {
        hookError = std::current_exception();
    }
    logHookError(m.Id, "on-install-failed", hookError, &actor);
    // Without declared entities the installation stands despite the failed hook, and install still
    // returns its view.
    if (!m.DeclaresEntities()) return;
    try {
        // Gets the footprint so that the removal can respect data and fields that existed before
        // this installation.
        removeInstalled(ctx, m.Id, false, true, "install-failed", hookError, actor, &before);
    } catch (...) {
        // Both failures go into the message: the hook's as text, the undo's as the wrapped cause.
        // The extension may then still be registered, which is why this differs from the 409
        // below.
        throw internalError("No se pudo instalar ni deshacer la instalación.",
                            std::make_exception_ptr(base::Errorf("instalación: %v; deshacer: %w", hookError,
                                                                 std::current_exception())));
    }
    throw domain::NewError(
        409, "install-failed",
        base::Format("No se pudo instalar la extensión: %v. Se deshizo la instalación.", hookError));
}

void ExtensionsModule::storePackage(const Context& ctx, std::string_view sha256, std::string_view bytes,
                                    int64_t at) {
    // A failure ends the installation before the registry has changed.
    try {
        st_.ExtensionData()->Packages()->Put(ctx, sha256, bytes, at);
    } catch (...) {
        throw internalError("No se pudo guardar el paquete de la extensión.", std::current_exception());
    }
}

ExtensionsModule::installFootprint ExtensionsModule::footprintBefore(const Context& ctx,
                                                                     std::string_view id) {
    installFootprint out;
    try {
        auto data = st_.ExtensionData();
        // Either storage keys or entity schemas are enough: 0 keys and one schema give true, 0
        // keys and no schema give false. The schemas are read only when there are no keys.
        out.keptData =
            data->Storage()->Usage(ctx, id).Keys > 0 || !data->Entities()->Schemas(ctx, id).empty();
    } catch (const std::exception& e) {
        // Unknown counts as kept: an undo then leaves the data rather than delete what it cannot see.
        base::Logf("service: extensión %s: no se pudo ver si tenía datos conservados: %v", id, e.what());
        out.keptData = true;
    }
    return out;
}

void ExtensionsModule::dropAssets(std::string_view id) {
    DropViewAssets(id);
}

// The index repeats what the registry knows, so a failed write is only logged; RebuildIndex later
// restores the entry from the registry.
void ExtensionsModule::indexExtension(const Context& ctx, std::string_view id, std::string_view sha256,
                                      std::string_view version, int64_t at) {
    try {
        st_.ExtensionData()->Index()->Upsert(
            ctx, store::IndexEntry{std::string(id), std::string(sha256), std::string(version), at});
    } catch (const std::exception& e) {
        base::Logf("service: extensión %s: no se pudo anotar en el índice del almacén de extensiones: %v", id,
                   e.what());
    }
}

// ---- start-up check of entities ------------------------------------------------

namespace {

// The audit entries that record an install or update of the package the
// registry holds; the newest of them tells which hook ran last.
constexpr std::array<std::string_view, 5> kLifecycleSteps = {"installed", "updated", "update-reverted",
                                                             "update-failed", "install-completed"};

// Whether the extension's newest lifecycle entry is its installation: its
// install hook has not completed since.
bool lastStepIsInstall(const Context& ctx, store::Store& st, std::string_view id) {
    // Looks at up to 500 audit entries and stops at the first that is a lifecycle step, relying on
    // the log returning the newest first. Entries "install-completed", "installed" give false,
    // because the hook has completed since; "installed" alone gives true. Other audit entries are
    // passed over, and no lifecycle step at all gives false.
    for (const domain::ExtensionLogEntry& e : st.ExtensionLog()->Entries(ctx, id, "audit", 500)) {
        for (std::string_view step : kLifecycleSteps) {
            if (e.What == step) return step == "installed";
        }
    }
    return false;
}

std::string joined(const std::vector<std::string>& notes) {
    std::string out;
    // The separator goes before every note but the first: "a" and "b" give "a; b".
    for (const std::string& n : notes) out += (out.empty() ? "" : "; ") + n;
    return out;
}

}  // namespace

// Checks each installed extension that declares entities, one lifecycle lock at a time. A failure
// in one is logged and the loop moves on; only a failed listing throws. Cancelling the context
// ends the pass early without an error.
void ExtensionsModule::CheckEntities(const Context& ctx) {
    std::vector<domain::Extension> installed;
    try {
        installed = st_.Extensions()->List(ctx);
    } catch (...) {
        throw base::Errorf("listar las extensiones: %w", std::current_exception());
    }
    for (const domain::Extension& listed : installed) {
        if (ctx.Done()) return;
        const std::shared_ptr<const extension::Manifest> manifest = parsedManifest(listed);
        if (!manifest || !manifest->DeclaresEntities()) continue;
        const lifecycleLock lifecycle(*this, listed.Id);
        std::string problem;
        try {
            problem = checkEntitiesOf(ctx, listed.Id, *manifest);
        } catch (const std::exception& e) {
            // An error caused by the shutdown itself says nothing about the extension, so it is
            // not logged as one.
            if (ctx.Done()) return;
            base::Logf("service: extensión %s: no se pudieron revisar sus entidades: %v", listed.Id,
                       e.what());
            continue;
        }
        // Also called with an empty text, so an extension found in order loses a problem noted
        // earlier.
        setProblem(listed.Id, problem);
        if (problem.empty()) continue;
        base::Logf("service: extensión %s: %s", listed.Id, problem);
        store::ExtensionLogRecord r;
        r.ExtensionId = listed.Id;
        r.Kind = std::string(domain::ExtensionLogError);
        r.At = clock_.Now();
        r.What = "entities-check-failed";
        r.Detail = problem;
        try {
            // Written without cancellation so that a shutdown starting now does not lose the
            // finding.
            st_.ExtensionLog()->Append(base::WithoutCancel(ctx), r);
        } catch (const std::exception& e) {
            base::Logf("service: extensión %s: no se pudo anotar la revisión de sus entidades: %v", listed.Id,
                       e.what());
        }
    }
}

// Returns the problem as a text for the administrator, or an empty string when the stored entities
// match the manifest. It throws only when the check itself could not be made, which CheckEntities
// logs without recording a problem.
std::string ExtensionsModule::checkEntitiesOf(const Context& ctx, std::string_view id,
                                              const extension::Manifest& manifest) {
    std::vector<domain::EntitySchema> stored;
    try {
        stored = st_.ExtensionData()->Entities()->Schemas(ctx, id);
    } catch (...) {
        // A damaged entity database is a finding about this extension and becomes a text; other
        // store errors pass on.
        if (!base::Is(std::current_exception(), store::ErrDamagedEntityDatabase)) throw;
        return base::Format(
            "Su base de entidades no se puede leer (%v). Desinstálala sin conservar sus datos o restaura un "
            "respaldo del almacén de extensiones.",
            std::current_exception());
    }
    const std::vector<std::string> notes = entityMismatches(stored, manifest.Entities);
    if (notes.empty()) return "";
    // Nothing stored after an install whose hook never completed (the
    // process stopped in between): that hook runs now, as the install would
    // have run it.
    if (stored.empty() && hooks_ && lastStepIsInstall(ctx, st_, id)) {
        try {
            hooks_->OnInstall(ctx, id);
        } catch (...) {
            std::exception_ptr hookError = std::current_exception();
            // Stopped with the server, not failed: the next start checks again.
            if (ctx.Done()) throw;
            // No user stands behind a start-up run, so the error is logged without an actor.
            logHookError(id, "on-install-failed", hookError, nullptr);
            // What the hook wrote before it failed may stay (its entity
            // database commits on its own): say what is missing now.
            const std::vector<std::string> after =
                entityMismatches(st_.ExtensionData()->Entities()->Schemas(ctx, id), manifest.Entities);
            if (after.empty()) {
                return base::Format(
                    "La instalación no terminó y su gancho de instalación volvió a fallar (%v). Desinstálala "
                    "y "
                    "vuelve a instalarla.",
                    hookError);
            }
            return base::Format(
                "La instalación no terminó y su gancho de instalación volvió a fallar (%v): faltan sus "
                "entidades (%s). Desinstálala y vuelve a instalarla.",
                hookError, joined(after));
        }
        // A hook that returns normally may still not have prepared everything, so the schemas are
        // read again before the installation counts as completed.
        const std::vector<std::string> after =
            entityMismatches(st_.ExtensionData()->Entities()->Schemas(ctx, id), manifest.Entities);
        if (!after.empty()) {
            return base::Format(
                "La instalación no terminó y su gancho de instalación no preparó sus entidades (%s). "
                "Desinstálala y vuelve a instalarla.",
                joined(after));
        }
        // This entry becomes the newest lifecycle step, so lastStepIsInstall answers false from
        // now on and a later start does not run the hook again for this installation.
        st_.WithTx(ctx, [&](store::Store& tx) {
            audit(ctx, tx, id, "install-completed", clock_.Now(), systemActor(ctx, tx),
                  "La instalación se había interrumpido antes de preparar sus entidades; se completó al "
                  "iniciar.");
        });
        return "";
    }
    return base::Format(
        "Sus entidades no son las que declara (%s). Vuelve a instalarla o restaura un respaldo del almacén "
        "de extensiones.",
        joined(notes));
}

}  // namespace qv::service

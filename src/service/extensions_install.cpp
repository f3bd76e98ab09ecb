// Preview and installation of an extension package.

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/log.hpp"
#include "extension/permissions.hpp"
#include "extension/versions.hpp"
#include "service/errors.hpp"
#include "service/extension_imports.hpp"
#include "service/extension_runtime.hpp"
#include "service/extensions.hpp"
#include "service/fields_reconcile.hpp"
#include "service/requirements.hpp"
#include "store/errors.hpp"
#include "store/extension_data.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

// Thrown by install when the uploaded bytes hash to something other than the approved hash, before
// anything is stored.
const domain::Error ErrPackageChanged =
    domain::NewError(409, "package-changed", "El archivo no es el que se aprobó; vuelve a revisarlo.");
// Thrown from two places in install: when the lookup inside the transaction finds the id, and when
// the insert itself reports a conflict.
const domain::Error ErrExtensionExists =
    domain::NewError(409, "extension-exists", "Esa extensión ya está instalada; súbela como una actualización.");

// Takes an exception_ptr so that a catch (...) block can test whatever is in flight without naming
// its type.
bool isNotFound(const std::exception_ptr& err) {
    return base::Is(err, store::ErrNotFound);
}

}  // namespace

// Builds its answer from the parsed package and, if the id is already installed, from the stored
// record. It creates no record and calls no hook. A package that fails a check throws instead of
// producing a partial preview.
domain::ExtensionPreview ExtensionsModule::Preview(std::string_view bytes, const domain::User* user) {
    guard(user);
    const Context ctx;
    extension::Package pkg = parse(ctx, bytes);
    const extension::Manifest& m = *pkg.Manifest;
    checkInstallable(ctx, st_, m);
    checkImports(ctx, st_, m);

    domain::ExtensionPreview out;
    // Starts as a new install and becomes an update only if a stored record turns up below.
    out.Mode = std::string(domain::ExtensionModeInstall);
    out.Id = m.Id;
    out.Name = m.Name;
    out.Version = m.Version;
    out.Description = m.Description;
    out.Sdk = m.Sdk;
    // The approval has to bring this hash back: install parses its bytes afresh and refuses them
    // if the hash differs.
    out.Sha256 = pkg.Sha256;
    out.Size = pkg.Size;
    out.Manifest = base::json::Raw{pkg.Raw};

    std::optional<domain::Extension> installed;
    // Get throws when the id is absent, so not-found is the normal path for a new install and
    // leaves installed empty. Other failures stop the preview, since guessing "new" would hide an
    // update.
    try {
        installed = st_.Extensions()->Get(ctx, m.Id);
    } catch (...) {
        if (!isNotFound(std::current_exception())) {
            throw internalError("No se pudo consultar la extensión instalada.", std::current_exception());
        }
    }
    const std::vector<extension::Permission> requested = extension::Requested(m);
    // Maps each permission that carries over to its current grant. One missing from the map is
    // shown as new and not granted.
    std::map<permKey, bool> kept;
    if (installed) {
        int order = 0;
        try {
            order = extension::CompareVersions(m.Version, installed->Version);
        } catch (...) {
            throw internalError("No se pudo comparar las versiones de la extensión.", std::current_exception());
        }
        // Equal versions are refused as well as older ones: with 1.4.0 installed, another 1.4.0
        // compares as 0 and stops here, while 1.5.0 passes.
        if (order <= 0) throw errVersionNotNewer(m.Version, installed->Version);
        out.Mode = std::string(domain::ExtensionModeUpdate);
        out.CurrentVersion = installed->Version;
        permissionDiff diff = diffPermissions(requested, installed->Permissions);
        for (const domain::ExtensionPermission& p : diff.kept) {
            // A granted background permission goes back to review when the package changes.
            if (p.Kind == domain::PermissionKindBackground && p.Granted && !p.Pending &&
                pkg.Sha256 != installed->PackageSha256) {
                // Leaving it out of kept makes the last loop list it as new and not granted,
                // although both the package and the stored record have it.
                continue;
            }
            kept[permKey{p.Kind, p.Name}] = p.Granted;
        }
        for (const domain::ExtensionPermission& p : diff.removed) out.Removed.push_back({p.Kind, p.Name});
        checkDependentsRanges(ctx, st_, m.Id, m.Version);
        checkExportsInUse(ctx, st_, m.Id, m);
    }
    // The plan is only turned into a view here. An install applies the same declared fields
    // through reconcileFields inside its transaction.
    fieldPlan plan = planFieldReconcile(ctx, st_, m.Id, m.Name, declaredFieldsOf(m), true);
    previewedFields fields = previewFields(plan);
    out.Fields = std::move(fields.fields);
    out.FieldsReleased = std::move(fields.released);
    // Follows the order of the requested list. Each entry begins as new and not granted, and an
    // entry in kept overrides both.
    for (const extension::Permission& p : requested) {
        domain::ExtensionPreviewPermission view{p.Kind, p.Name, p.Sensitive, std::string(domain::PreviewStatusNew),
                                                false};
        auto it = kept.find(permKey{p.Kind, p.Name});
        if (it != kept.end()) {
            view.Status = std::string(domain::PreviewStatusKept);
            view.Granted = it->second;
        }
        out.Permissions.push_back(std::move(view));
    }
    return out;
}

// guard must run before the call below, because that call dereferences user.
domain::ExtensionView ExtensionsModule::Install(std::string_view bytes, const domain::ExtensionApproval& approval,
                                                const domain::User* user) {
    guard(user);
    return install(bytes, approval.Sha256, approval.Granted, approval.Enabled, false, *user);
}

// Does not call guard itself, so the caller must. It goes from the cheap refusals to storing the
// package, then one transaction for the records, then the index and the hook. What fails after the
// commit cannot be rolled back and is logged or undone explicitly.
domain::ExtensionView ExtensionsModule::install(std::string_view bytes, std::string_view approvedHash,
                                                const std::vector<domain::ExtensionPermissionRef>& granted,
                                                bool enabled, bool developer, const domain::User& actor) {
    const Context ctx;
    extension::Package pkg = parse(ctx, bytes);
    if (approvedHash != pkg.Sha256) throw ErrPackageChanged;
    const extension::Manifest& m = *pkg.Manifest;

    const std::vector<extension::Permission> requested = extension::Requested(m);
    std::set<permKey> approved;
    // Each granted permission must be one the manifest requests, otherwise the whole install is
    // refused. Repeated grants collapse in the set.
    for (const domain::ExtensionPermissionRef& ref : granted) {
        bool known = std::any_of(requested.begin(), requested.end(), [&](const extension::Permission& p) {
            return p.Kind == ref.Kind && p.Name == ref.Name;
        });
        if (!known) throw domain::UnknownPermissionError(ref);
        approved.insert(permKey{ref.Kind, ref.Name});
    }
    store::ExtensionRecord rec;
    std::vector<std::string> approvedLabels, refusedLabels;
    // Refused permissions get a row too, with the grant off. If the package requests A and B and
    // only A is approved, A is stored as true and B as false.
    for (const extension::Permission& p : requested) {
        bool on = approved.contains(permKey{p.Kind, p.Name});
        rec.Permissions.push_back({p.Kind, p.Name, on, false});
        (on ? approvedLabels : refusedLabels).push_back(domain::ExtensionPermissionLabel(p.Kind, p.Name));
    }

    // Nothing between storing the package and the hook's outcome may meet the
    // purge of unused packages or another lifecycle change of any extension.
    const lifecycleLock lifecycle(*this, m.Id);
    // One reading of the clock serves the package, the record, the delivery row, the audit entry,
    // the field changes and the index, so their times agree.
    const int64_t now = clock_.Now();
    try {
        // Stored outside the transaction and ahead of it, so the record created below names a hash
        // whose package is already there. A rollback does not take the package back.
        st_.ExtensionData()->Packages()->Put(ctx, pkg.Sha256, bytes, now);
    } catch (...) {
        throw internalError("No se pudo guardar el paquete de la extensión.", std::current_exception());
    }

    // What the id already had from an earlier install whose data was kept.
    installFootprint before = footprintBefore(ctx, m.Id);

    rec.Id = m.Id;
    rec.Name = m.Name;
    rec.Version = m.Version;
    rec.Description = m.Description;
    rec.Sdk = m.Sdk;
    rec.Manifest = pkg.Raw;
    rec.PackageSha256 = pkg.Sha256;
    rec.Enabled = enabled;
    rec.InstalledAt = now;
    rec.UpdatedAt = now;
    rec.InstalledById = actor.Id;
    rec.InstalledByName = actor.UserName;

    domain::ExtensionView view;
    try {
        st_.WithTx(ctx, [&](store::Store& tx) {
            try {
                // A Get that succeeds means the id is taken. The throw sits in the same try, so
                // the domain::Error handler has to pass it on, and only not-found falls through to
                // the insert.
                tx.Extensions()->Get(ctx, m.Id);
                throw ErrExtensionExists;
            } catch (const domain::Error&) {
                throw;
            } catch (...) {
                if (!isNotFound(std::current_exception())) throw;
            }
            // Run against tx, not st_, so the checks judge the same state the records below are
            // written to.
            checkInstallable(ctx, tx, m);
            checkImports(ctx, tx, m);
            // Read before this install adds its own rows. The delivery row created below receives
            // it as its starting point.
            const int64_t head = tx.Events()->Bounds(ctx).Highest;
            try {
                tx.Extensions()->Create(ctx, rec);
            } catch (...) {
                // The lookup above normally catches a taken id. A conflict from the insert is
                // given the same error, so the caller sees one answer either way.
                if (base::Is(std::current_exception(), store::ErrConflict)) throw ErrExtensionExists;
                throw;
            }
            // A package with checkout UI is assigned to the roles that have the checkout section.
            // Super admins are skipped, and a role with no section list counts as having no
            // sections.
            if (!m.UI.Checkout.empty()) {
                for (const domain::Role& role : tx.Roles()->List(ctx)) {
                    if (role.SuperAdmin) continue;
                    const std::vector<std::string> sections = role.Sections.value_or(std::vector<std::string>{});
                    if (std::find(sections.begin(), sections.end(), domain::SectionCheckout) == sections.end()) {
                        continue;
                    }
                    tx.Roles()->AssignExtension(ctx, role.Id, m.Id);
                }
            }
            tx.ExtensionDeliveries()->Create(ctx, m.Id, head, now);
            // %.12s prints just the first 12 characters of the hash.
            std::string detail = base::Format("Versión %s (paquete %.12s). Aprobados: %s. Sin aprobar: %s.", m.Version,
                                              pkg.Sha256, labelsOr(approvedLabels), labelsOr(refusedLabels));
            if (developer) detail = "[desarrollo] " + detail;
            audit(ctx, tx, m.Id, "installed", now, actor, detail);
            fieldApplied fields = reconcileFields(ctx, tx, m.Id, m.Name, declaredFieldsOf(m), true, actor, now);
            // Remembers which fields this install created, because removeInstalled receives the
            // footprint if the hook fails.
            before.createdFields = {fields.created.begin(), fields.created.end()};
            // Loaded last and inside the transaction, so the view includes the roles, deliveries
            // and fields just written.
            view = loadView(ctx, tx, m.Id);
        });
    } catch (...) {
        rethrowAsDomainError("No se pudo instalar la extensión.");
    }

    indexExtension(ctx, m.Id, pkg.Sha256, m.Version, now);
    if (!hooks_) return view;
    try {
        // Runs after the commit, so a failing hook cannot roll the records back; undoing them is a
        // separate step below.
        hooks_->OnInstall(ctx, m.Id);
    } catch (...) {
        std::exception_ptr hookError = std::current_exception();
        logHookError(m.Id, "on-install-failed", hookError, &actor);
        // Without declared entities a failed hook is only logged: the extension stays installed
        // and the caller gets its normal view.
        if (!m.DeclaresEntities()) return view;
        try {
            removeInstalled(ctx, m.Id, false, true, "install-failed", hookError, actor, &before);
        } catch (...) {
            // Both failures are reported. The undo error is the wrapped one (%w), so it stays
            // matchable as the cause, while the hook error is carried as text (%v).
            throw internalError(
                "No se pudo instalar ni deshacer la instalación.",
                std::make_exception_ptr(
                    base::Errorf("instalación: %v; deshacer: %w", hookError, std::current_exception())));
        }
        // The undo worked, but the caller still gets an error, since nothing is installed any
        // more.
        throw domain::NewError(
            409, "install-failed",
            base::Format("No se pudo instalar la extensión: %v. Se deshizo la instalación.", hookError));
    }
    return view;
}

ExtensionsModule::installFootprint ExtensionsModule::footprintBefore(const Context& ctx, std::string_view id) {
    installFootprint out;
    try {
        auto data = st_.ExtensionData();
        // Stored keys or entity schemas each count as kept data. The schemas are read only when
        // there are no keys.
        out.keptData = data->Storage()->Usage(ctx, id).Keys > 0 || !data->Entities()->Schemas(ctx, id).empty();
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

// Best effort: a std::exception is logged and swallowed, because the install is already committed
// and must not be reported as failed for a missing index entry.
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

}  // namespace qv::service

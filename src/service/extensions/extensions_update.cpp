// Update of an installed extension to a newer package, and the revert to the
// previous version when its update hook fails.

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "extension/permissions.hpp"
#include "extension/versions.hpp"
#include "service/errors.hpp"
#include "service/extensions/extension_imports.hpp"
#include "service/extensions/extension_runtime.hpp"
#include "service/extensions/extensions.hpp"
#include "service/extensions/fields_reconcile.hpp"
#include "service/requirements.hpp"
#include "store/errors.hpp"
#include "store/extension_data.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

bool newerThan(std::string_view next, std::string_view installed) {
    // CompareVersions may throw, and that counts as not newer. In update the refusal is then the
    // same version error that an equal or older version gets.
    try {
        return extension::CompareVersions(next, installed) > 0;
    } catch (const std::exception&) {
        return false;
    }
}

// The labels of the permissions an update added, removed and sent back to review.
struct permissionChanges {
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::vector<std::string> backToReview;
};

// Brings the stored permissions to those the new package requests: added ones
// wait for approval (granted at once in developer mode), and a granted
// background permission goes back to review when the package changes.
permissionChanges changePermissions(const Context& ctx, store::Store& tx, const extension::Manifest& m,
                                    const domain::Extension& stored, std::string_view sha256,
                                    bool developer) {
    const permissionDiff diff = diffPermissions(extension::Requested(m), stored.Permissions);
    permissionChanges out;
    for (const extension::Permission& p : diff.added) {
        // The last two values are always opposites: developer mode stores true and false, any
        // other update false and true, so the new permission is either granted or waiting.
        tx.Extensions()->AddPermission(ctx, m.Id, {p.Kind, p.Name, developer, !developer});
        out.added.push_back(domain::ExtensionPermissionLabel(p.Kind, p.Name));
    }
    for (const domain::ExtensionPermission& p : diff.removed) {
        tx.Extensions()->RemovePermission(ctx, m.Id, p.Kind, p.Name);
        out.removed.push_back(domain::ExtensionPermissionLabel(p.Kind, p.Name));
    }
    // Additions and removals are already written here; this return skips only the new review. It
    // applies when the stored package has the same hash, or in developer mode.
    if (developer || sha256 == stored.PackageSha256) return out;
    for (const domain::ExtensionPermission& p : diff.kept) {
        // Only a background permission that is granted and not waiting goes on. One already
        // pending is left as it is and does not appear in the audit text.
        if (p.Kind != domain::PermissionKindBackground || !p.Granted || p.Pending) continue;
        // Removing and adding the same kind and name replaces the stored permission with one that
        // is not granted and is pending.
        tx.Extensions()->RemovePermission(ctx, m.Id, p.Kind, p.Name);
        tx.Extensions()->AddPermission(ctx, m.Id, {p.Kind, p.Name, false, true});
        out.backToReview.push_back(domain::ExtensionPermissionLabel(p.Kind, p.Name));
    }
    return out;
}

// The audit detail of an update.
std::string updateDetail(std::string_view fromVersion, const extension::Manifest& m, std::string_view sha256,
                         const permissionChanges& changes, bool developer) {
    std::string detail =
        base::Format("De %s a %s (paquete %.12s). Nuevos, pendientes de aprobación: %s. Retirados: %s.",
                     fromVersion, m.Version, sha256, labelsOr(changes.added), labelsOr(changes.removed));
    if (!changes.backToReview.empty()) {
        detail += " Vuelven a pendiente por el cambio de paquete: " + labelsOr(changes.backToReview) + ".";
    }
    if (developer) {
        // This phrase must stay identical to the one in the Format call above. If find missed it,
        // it would return npos and replace would throw std::out_of_range, failing the update that
        // is being recorded.
        const std::string from = "Nuevos, pendientes de aprobación:";
        detail.replace(detail.find(from), from.size(), "Nuevos, aprobados solos:");
        detail = "[desarrollo] " + detail;
    }
    return detail;
}

}  // namespace

// Builds the text used both for the audit entry written by revertUpdate and for the 409 error
// thrown by runUpdateHook, so the two agree.
std::string updateRevertedDetail(const domain::Extension& previous, const extension::Manifest& next,
                                 const std::exception_ptr& hookError) {
    std::string text = base::ErrorText(hookError);
    // The limit counts runes, not bytes, so a multibyte character is not split. A text of 300
    // runes stays whole; one of 450 becomes its first 299 plus the ellipsis, 300 in all.
    if (base::CountRunes(text) > 300) text = std::string(base::CutRunes(text, 299)) + "…";
    return base::Format("La actualización de %s a %s falló y se restauró la versión %s: %s", previous.Version,
                        next.Version, previous.Version, base::EndSentence(text));
}

// Runs the shared update with the developer flag off: the version must be newer, a backup is made
// first and added permissions wait for approval.
domain::ExtensionView ExtensionsModule::Update(std::string_view bytes, std::string_view sha256,
                                               const domain::User* user) {
    guard(user);
    return update(bytes, sha256, false, *user);
}

// Goes from checks to lasting changes: parse, confirm the hash, lock, check, back up, store the
// package, commit, refresh what depends on the package, and run the hook. The view returned was
// loaded inside the transaction, so it shows the state before the hook ran.
domain::ExtensionView ExtensionsModule::update(std::string_view bytes, std::string_view confirmedHash,
                                               bool developer, const domain::User& actor) {
    const Context ctx;
    extension::Package pkg = parse(ctx, bytes);
    // The caller confirms one exact package by its hash. Other bytes are refused here, before the
    // lock is taken or anything is written.
    if (confirmedHash != pkg.Sha256) throw ErrPackageChanged;
    const extension::Manifest& m = *pkg.Manifest;
    // Held until the method returns, so the commit, the hook and a possible revert of this
    // extension all happen under the same lock.
    const lifecycleLock lifecycle(*this, m.Id);
    const int64_t now = clock_.Now();
    // This snapshot must be read before commitUpdate, because revertUpdate writes its version,
    // manifest, package hash and missing permissions back if the hook fails.
    const domain::Extension previous =
        guarded(kExtensionReadFailed, [&] { return readExtension(ctx, st_, m.Id); });
    // Both checks run again inside the transaction. Running them here too refuses a bad package
    // before the backup is made and the package is stored.
    checkInstallable(ctx, st_, m);
    checkDependentsRanges(ctx, st_, m.Id, m.Version);
    if (!developer) {
        // An equal version is refused as well. Developer mode skips this block, so it can install
        // the same version again and makes no backup.
        if (!newerThan(m.Version, previous.Version)) throw errVersionNotNewer(m.Version, previous.Version);
        backupBefore(ctx, base::Format("Antes de actualizar «%s» de %s a %s", previous.Name, previous.Version,
                                       m.Version));
    }
    // Stored before the commit, so the extension's row does not name a hash whose package has yet
    // to be written.
    storePackage(ctx, pkg.Sha256, bytes, now);

    std::string previousVersion;
    domain::ExtensionView view = commitUpdate(ctx, pkg, developer, actor, now, previousVersion);
    // These steps wait for the commit. If commitUpdate throws, the assets, problem and index of
    // the version still installed are left untouched.
    dropAssets(m.Id);
    setProblem(m.Id, "");
    indexExtension(ctx, m.Id, pkg.Sha256, m.Version, now);
    // Runs last and outside the transaction, when the new version is already committed. It may
    // throw, and then the caller gets the error instead of the view.
    runUpdateHook(ctx, previous, m, previousVersion, actor);
    return view;
}

// Writes the row, permissions, audit entry and fields in one transaction. The version found there
// goes out through previousVersion, and the update hook receives it.
domain::ExtensionView ExtensionsModule::commitUpdate(const Context& ctx, const extension::Package& pkg,
                                                     bool developer, const domain::User& actor, int64_t now,
                                                     std::string& previousVersion) {
    const extension::Manifest& m = *pkg.Manifest;
    domain::ExtensionView view;
    try {
        st_.WithTx(ctx, [&](store::Store& tx) {
            // Read again inside the transaction, since the first read in update was outside it.
            // The permission changes and the audit text are based on this row.
            const domain::Extension stored = readExtension(ctx, tx, m.Id);
            checkInstallable(ctx, tx, m);
            checkDependentsRanges(ctx, tx, m.Id, m.Version);
            checkImports(ctx, tx, m);
            checkExportsInUse(ctx, tx, m.Id, m);
            previousVersion = stored.Version;
            // Repeats the version check against the row just read. Unlike newerThan, an exception
            // from CompareVersions is not swallowed here; it goes to the catch below.
            if (!developer && extension::CompareVersions(m.Version, stored.Version) <= 0) {
                throw errVersionNotNewer(m.Version, stored.Version);
            }
            tx.Extensions()->Update(
                ctx, m.Id,
                store::ExtensionUpdate{m.Name, m.Version, m.Description, m.Sdk, pkg.Raw, pkg.Sha256, now});
            // The row already holds the new hash, but stored was read before that write, so
            // comparing it with the new package still shows whether the package changed.
            const permissionChanges changes = changePermissions(ctx, tx, m, stored, pkg.Sha256, developer);
            audit(ctx, tx, m.Id, "updated", now, actor,
                  updateDetail(stored.Version, m, pkg.Sha256, changes, developer));
            reconcileFields(ctx, tx, m.Id, m.Name, declaredFieldsOf(m), true, actor, now);
            // Loaded after the writes and through the same transaction, so the view includes them.
            view = loadView(ctx, tx, m.Id);
        });
    } catch (...) {
        rethrowAsDomainError("No se pudo actualizar la extensión.");
    }
    return view;
}

// Has three endings. A hook that succeeds, or no hooks at all, returns normally. A failure when
// neither version declares entities is logged and the update stays. Any other failure tries to
// revert and ends in an exception.
void ExtensionsModule::runUpdateHook(const Context& ctx, const domain::Extension& previous,
                                     const extension::Manifest& m, const std::string& previousVersion,
                                     const domain::User& actor) {
    if (!hooks_) return;
    std::exception_ptr hookError;
    try {
        hooks_->OnUpdate(ctx, m.Id, previousVersion);
        return;
    } catch (...) {
        // Keeps the exception alive beyond this catch, because the log, the revert's audit entry
        // and the final error all quote it.
        hookError = std::current_exception();
    }
    logHookError(m.Id, "on-update-failed", hookError, &actor);
    std::optional<extension::Manifest> before;
    try {
        before = extension::ParseManifest(previous.Manifest.text);
    } catch (...) {
        throw internalError("No se pudo leer el manifest anterior.", std::current_exception());
    }
    // One version with entities is enough to revert. If the old one declares them and the new one
    // does not, the revert still runs.
    if (!m.DeclaresEntities() && !before->DeclaresEntities()) return;
    try {
        revertUpdate(ctx, previous, m, hookError, actor);
    } catch (...) {
        // switchOffUnreverted throws on both of its paths, so the throw below is reached only
        // after a revert that worked.
        switchOffUnreverted(ctx, previous, m, hookError, std::current_exception(), actor);
    }
    throw domain::NewError(409, "update-failed", updateRevertedDetail(previous, m, hookError));
}

// Last resort when the revert failed too: the new version stays installed but disabled. The error
// thrown carries the same message as the audit entry.
void ExtensionsModule::switchOffUnreverted(const Context& ctx, const domain::Extension& previous,
                                           const extension::Manifest& m, const std::exception_ptr& hookError,
                                           const std::exception_ptr& revertError, const domain::User& actor) {
    std::string message =
        base::Format("La actualización de %s a %s falló; la extensión quedó en la versión %s, apagada: %v.",
                     previous.Version, m.Version, m.Version, hookError) +
        base::Format(" Tampoco se pudo restaurar la versión anterior: %v.", revertError);
    try {
        // Disabling and its audit entry share one transaction, so the extension is not switched
        // off without a record of why.
        st_.WithTx(ctx, [&](store::Store& tx) {
            const int64_t at = clock_.Now();
            tx.Extensions()->SetEnabled(ctx, m.Id, false, at);
            audit(ctx, tx, m.Id, "update-failed", at, actor, message);
        });
    } catch (...) {
        throw internalError("No se pudo apagar la extensión tras fallar la actualización.",
                            std::current_exception());
    }
    throw domain::NewError(409, "update-failed", message);
}

// Writes the snapshot back over the failed version. Errors leave as they come; runUpdateHook
// catches them all and disables the extension instead.
void ExtensionsModule::revertUpdate(const Context& ctx, const domain::Extension& previous,
                                    const extension::Manifest& next, const std::exception_ptr& hookError,
                                    const domain::User& actor) {
    // Checked before any write, because restoring the row would otherwise make it name a package
    // that the store does not have.
    if (!st_.ExtensionData()->Packages()->Has(ctx, previous.PackageSha256)) {
        throw base::Errorf("el paquete de la versión %s no está en el almacén", previous.Version);
    }
    extension::Manifest before = extension::ParseManifest(previous.Manifest.text);
    const int64_t now = clock_.Now();
    st_.WithTx(ctx, [&](store::Store& tx) {
        domain::Extension current = tx.Extensions()->Get(ctx, previous.Id);
        tx.Extensions()->Update(
            ctx, previous.Id,
            store::ExtensionUpdate{previous.Name, previous.Version, previous.Description, previous.Sdk,
                                   previous.Manifest.text, previous.PackageSha256, now});
        auto has = [](const std::vector<domain::ExtensionPermission>& set,
                      const domain::ExtensionPermission& p) {
            return std::any_of(set.begin(), set.end(), [&](const domain::ExtensionPermission& q) {
                return q.Kind == p.Kind && q.Name == p.Name;
            });
        };
        // The two loops bring back the earlier set. If the snapshot has A and B and the row now
        // has B and C, the first loop removes C and the second adds A as it was in the snapshot.
        for (const domain::ExtensionPermission& p : current.Permissions) {
            if (!has(previous.Permissions, p))
                tx.Extensions()->RemovePermission(ctx, previous.Id, p.Kind, p.Name);
        }
        for (const domain::ExtensionPermission& p : previous.Permissions) {
            if (!has(current.Permissions, p)) tx.Extensions()->AddPermission(ctx, previous.Id, p);
        }
        reconcileFields(ctx, tx, previous.Id, previous.Name, declaredFieldsOf(before), false, actor, now);
        audit(ctx, tx, previous.Id, "update-reverted", now, actor,
              updateRevertedDetail(previous, next, hookError));
    });
    // As in update, assets and index change only after the transaction, now for the restored
    // version's hash.
    dropAssets(previous.Id);
    indexExtension(ctx, previous.Id, previous.PackageSha256, previous.Version, now);
}

}  // namespace qv::service

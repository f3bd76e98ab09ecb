// Restore of the installed extensions from a backup of the extension store:
// the plan, and its application under the backups manager's lock with the
// extension runtime paused.

#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "extension/permissions.hpp"
#include "extension/versions.hpp"
#include "service/entities.hpp"
#include "service/errors.hpp"
#include "service/extensions/actions.hpp"
#include "service/extensions/extensions.hpp"
#include "store/errors.hpp"
#include "store/extension_data.hpp"
#include "store/extension_repos.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

// Brings installed extensions back from a backup of the extension store. evaluateRestore sorts the
// backup's index rows into rejected, created, restored and reconciled ones, and RestorePlan
// returns just that report. RestoreApply evaluates again, reads all storage, and then writes in a
// fixed order: packages and storage, extension records, entity databases, audit entries and
// finally the index. The two stores commit separately, so a failure in the second transaction does
// not undo the first.
constexpr std::string_view kPackageMissing = "El paquete no está en el respaldo.";
constexpr std::string_view kPackageDamaged =
    "El paquete no coincide con su huella: está dañado o fue modificado.";
constexpr std::string_view kPackageMismatch =
    "El paquete no corresponde a la extensión que el respaldo dice.";

// These texts go into an entity database entry's Reason. An empty Reason means the copy can be
// restored, and RestoreApply skips entries that have one.
constexpr std::string_view kEntityNotRestored =
    "La extensión no se restaura (paquete inválido, faltante o rechazado).";
constexpr std::string_view kEntityNewer =
    "La base de entidades del respaldo es de una versión más nueva de la app.";
constexpr std::string_view kEntityInvalid = "La base de entidades del respaldo no es válida.";
constexpr std::string_view kEntitySyncFailed = "No se pudo sincronizar el registro de entidades.";
constexpr std::string_view kEntityFieldsOfOthers =
    "Otra extensión tiene campos sobre una entidad que el respaldo no trae.";
constexpr std::string_view kEntityReplaceFailed = "No se pudo reemplazar la base de entidades.";

// Starts with a space because it is appended to an audit detail that is already complete.
constexpr std::string_view kEntitiesRestoredNote =
    " entities-restored: Se restauraron las bases de entidades desde un respaldo.";

// storageItems takes a page shorter than this as the last one, so List must be able to return this
// many items at once; a lower cap there would end the reading early.
constexpr int64_t kStoragePage = 500;

// The reason of an entity-database copy that cannot be read or validated.
std::string_view unusableCopyReason(const std::exception_ptr& err) {
    return base::Is(err, store::ErrNewerEntityDatabase) ? kEntityNewer : kEntityInvalid;
}

// Reads and validates the backup's copy of the extension's entity database.
std::vector<domain::EntitySchema> validatedCopy(const Context& ctx, store::ExtensionData& backup,
                                                std::string_view extensionId, std::string& bytes) {
    // The bytes go out through the parameter so that the caller can write exactly what was
    // validated here.
    bytes = backup.EntityBackupData(ctx, extensionId);
    return backup.ValidateEntityDatabase(ctx, extensionId, bytes);
}

}  // namespace

// Reads the extension's whole storage page by page, continuing after the last key seen. 1200 items
// take pages of 500, 500 and 200; exactly 1000 take a third, empty page to find the end.
std::vector<store::StorageItem> storageItems(const Context& ctx, store::ExtensionData& data,
                                             std::string_view extensionId) {
    auto storage = data.Storage();
    std::vector<store::StorageItem> out;
    std::string after;
    while (true) {
        std::vector<store::StorageItem> page = storage->List(ctx, extensionId, "", after, kStoragePage);
        const bool last = static_cast<int64_t>(page.size()) < kStoragePage;
        // The key has to be copied before the loop below moves the items out of the page.
        if (!page.empty()) after = page.back().Key;
        for (store::StorageItem& item : page) out.push_back(std::move(item));
        if (last) return out;
    }
}

// Builds the report and the list of candidates without writing to either store. A problem with one
// package rejects that row, while a failure to read a store or to compare versions aborts the
// whole evaluation.
ExtensionsModule::evaluatedRestore ExtensionsModule::evaluateRestore(const Context& ctx,
                                                                     store::ExtensionData& backup) {
    evaluatedRestore out;
    domain::ExtensionRestoreReport& report = out.report;

    std::vector<store::EntityDatabaseInfo> copies;
    try {
        copies = backup.EntityBackups(ctx);
    } catch (...) {
        throw internalError("No se pudieron leer las bases de entidades del respaldo.",
                            std::current_exception());
    }
    // Every copy starts as not restored and without a reason; the reasons are filled in at the
    // end, once the candidates are known.
    for (const store::EntityDatabaseInfo& c : copies) {
        report.EntityDatabases.push_back({c.ExtensionId, c.Bytes, false, ""});
    }

    std::vector<store::IndexEntry> rows;
    try {
        rows = backup.Index()->List(ctx);
    } catch (...) {
        throw internalError("No se pudo leer el índice del respaldo.", std::current_exception());
    }

    auto packages = backup.Packages();
    auto storage = backup.Storage();
    std::set<std::string, std::less<>> candidateIds;
    for (const store::IndexEntry& row : rows) {
        domain::ExtensionRestoreItem item;
        item.Id = row.ExtensionId;
        // The id stands in for the name, so a row rejected before its manifest is accepted still
        // has something to show.
        item.Name = row.ExtensionId;
        item.Version = row.Version;
        // Moves item into the report, so each use must be followed by continue.
        auto reject = [&](std::string_view reason) {
            item.Reason = std::string(reason);
            report.Rejected.push_back(std::move(item));
        };

        std::string data;
        try {
            data = packages->Get(ctx, row.PackageSha256);
        } catch (...) {
            // A package absent from the backup rejects only this extension. Any other read error
            // says nothing about the package itself and ends the evaluation.
            if (!base::Is(std::current_exception(), store::ErrNotFound)) {
                throw internalError("No se pudo leer un paquete del respaldo.", std::current_exception());
            }
            reject(kPackageMissing);
            continue;
        }
        // The digest is checked before parsing, so bytes that differ from what the index recorded
        // never reach the parser.
        if (base::SHA256Hex(data) != row.PackageSha256) {
            reject(kPackageDamaged);
            continue;
        }
        extension::Package pkg;
        try {
            pkg = parse(ctx, data);
        } catch (const domain::Error& e) {
            // A status of 500 or above is treated as a failure of the service and passed on. A
            // lower one is the parser's verdict on the package, and its message becomes the
            // rejection reason.
            if (e.Status >= 500) throw;
            reject(e.Message);
            continue;
        }
        const extension::Manifest& m = *pkg.Manifest;
        // A matching digest only proves that the bytes are the recorded ones; the manifest must
        // also name the same extension and version as the index row.
        if (m.Id != row.ExtensionId || m.Version != row.Version) {
            reject(kPackageMismatch);
            continue;
        }
        item.Name = m.Name;
        item.Version = m.Version;
        try {
            item.Keys = storage->Usage(ctx, row.ExtensionId).Keys;
        } catch (...) {
            throw internalError("No se pudo medir el almacén de una extensión del respaldo.",
                                std::current_exception());
        }

        std::optional<domain::Extension> current;
        try {
            // Looks in the main store, not in the backup. Finding no record is a normal result and
            // puts the extension among the created ones.
            current = st_.Extensions()->Get(ctx, row.ExtensionId);
        } catch (...) {
            if (!base::Is(std::current_exception(), store::ErrNotFound)) {
                throw internalError("No se pudo consultar la extensión instalada.", std::current_exception());
            }
        }
        if (!current) {
            // The report gets a copy, because item itself is moved into the candidate below.
            report.Created.push_back(item);
        } else if (current->PackageSha256 == pkg.Sha256) {
            item.CurrentVersion = current->Version;
            report.Restored.push_back(item);
        } else {
            item.CurrentVersion = current->Version;
            int order = 0;
            try {
                // Reached only when the package digests differ. Backup 1.2.0 against installed
                // 1.4.0 gives a negative order and a downgrade; equal versions with different
                // packages give a replace.
                order = extension::CompareVersions(m.Version, current->Version);
            } catch (...) {
                throw internalError("No se pudo comparar las versiones de la extensión.",
                                    std::current_exception());
            }
            item.Direction = std::string(order < 0    ? domain::RestoreDowngrade
                                         : order == 0 ? domain::RestoreReplace
                                                      : domain::RestoreUpgrade);
            report.Reconciled.push_back(item);
        }
        // Must come before the next statement, which moves item away.
        candidateIds.insert(item.Id);
        out.candidates.push_back(
            restoreCandidate{std::move(item), std::move(pkg), std::move(data), std::move(current), "", ""});
    }

    for (domain::ExtensionRestoreEntityDB& entry : report.EntityDatabases) {
        if (!candidateIds.contains(entry.ExtensionId)) entry.Reason = std::string(kEntityNotRestored);
        // The copy is validated even when its extension is not a candidate. If it is unusable,
        // that reason replaces the one set just above.
        try {
            std::string bytes;
            validatedCopy(ctx, backup, entry.ExtensionId, bytes);
        } catch (...) {
            entry.Reason = std::string(unusableCopyReason(std::current_exception()));
        }
    }
    // Only an installed extension whose package would change needs confirmation; new ones and
    // those with the same package do not.
    report.NeedsConfirmation = !report.Reconciled.empty();
    return out;
}

domain::ExtensionRestoreReport ExtensionsModule::RestorePlan(const Context& ctx, store::ExtensionData& backup,
                                                             const domain::User* user) {
    guard(user);
    return evaluateRestore(ctx, backup).report;
}

// The plan is computed afresh instead of being taken from the caller, so the confirmation check
// applies to the state found now. After that check, an empty candidate list returns the report
// with nothing written.
domain::ExtensionRestoreReport ExtensionsModule::RestoreApply(const Context& ctx,
                                                              store::ExtensionData& backup, bool confirmed,
                                                              const domain::User* user) {
    guard(user);
    evaluatedRestore eval = evaluateRestore(ctx, backup);
    domain::ExtensionRestoreReport& report = eval.report;
    std::vector<restoreCandidate>& candidates = eval.candidates;
    if (report.NeedsConfirmation && !confirmed) throw ErrConfirmationRequired;
    if (candidates.empty()) return report;

    // Everything is read from the backup before the first change.
    std::vector<std::vector<store::StorageItem>> items;
    // items runs parallel to candidates: items[i] belongs to candidates[i], which the transaction
    // below relies on. Neither vector may be reordered or filtered in between.
    for (const restoreCandidate& c : candidates) {
        try {
            items.push_back(storageItems(ctx, backup, c.item.Id));
        } catch (...) {
            throw internalError("No se pudo leer el almacén de una extensión del respaldo.",
                                std::current_exception());
        }
    }

    {
        // Packages stored but not yet recorded must not meet the purge of unused packages.
        std::lock_guard lifecycle(lifecycleMu_);
        const int64_t now = clock_.Now();
        try {
            // Goes first, so that the records written next refer to packages that are already
            // stored. All candidates share one transaction: a failure on one leaves the storage of
            // all of them as it was.
            st_.ExtensionData()->WithTx(ctx, [&](store::ExtensionData& tx) {
                auto packages = tx.Packages();
                auto storage = tx.Storage();
                for (size_t i = 0; i < candidates.size(); ++i) {
                    packages->Put(ctx, candidates[i].pkg.Sha256, candidates[i].data, now);
                    storage->Replace(ctx, candidates[i].item.Id, items[i], now);
                }
            });
        } catch (...) {
            throw internalError("No se pudo restaurar el almacén de extensiones.", std::current_exception());
        }
        try {
            // A second, separate transaction for the main store. restoreOne also fills in the
            // audit texts of each candidate, which are written further down.
            st_.WithTx(ctx, [&](store::Store& tx) {
                for (restoreCandidate& c : candidates) restoreOne(ctx, tx, c, now, *user);
            });
        } catch (...) {
            // The extension store keeps the backup's storage and packages; the
            // manager's safety copy is the way back for it.
            rethrowAsDomainError("No se pudo restaurar las extensiones.");
        }
        // Done after the commit, so a failed transaction leaves the assets of the installed
        // versions in place.
        for (const restoreCandidate& c : candidates) dropAssets(c.item.Id);

        std::set<std::string, std::less<>> entitiesRestored;
        // Entity databases are restored one at a time outside the transactions. A failure sets the
        // Reason of that entry and the others continue.
        for (domain::ExtensionRestoreEntityDB& entry : report.EntityDatabases) {
            if (!entry.Reason.empty()) continue;
            restoreEntityDatabase(ctx, backup, entry);
            if (entry.Restored) entitiesRestored.insert(entry.ExtensionId);
        }

        // The audit waits until here because its text depends on which entity databases were
        // restored. The changes are committed by now, so a failed entry is logged and does not
        // turn the restore into an error.
        for (const restoreCandidate& c : candidates) {
            std::string detail = c.auditDetail;
            if (entitiesRestored.contains(c.item.Id)) detail += kEntitiesRestoredNote;
            try {
                audit(ctx, st_, c.item.Id, c.auditWhat, now, *user, detail);
            } catch (const std::exception& e) {
                base::Logf("service: auditar restauración de %s: %v", c.item.Id, e.what());
            }
        }
    }

    // Runs after the lifecycle lock has been released. A failure is only logged, and the caller
    // still gets the report of the finished restore.
    try {
        RebuildIndex(ctx);
    } catch (const std::exception& e) {
        base::Logf("service: restaurar extensiones: %v", e.what());
    }
    return report;
}

// Reports its outcome through entry instead of throwing: Restored on success, Reason otherwise.
// The registry is synchronised before the database is replaced, so a conflict there leaves the
// current database untouched.
void ExtensionsModule::restoreEntityDatabase(const Context& ctx, store::ExtensionData& backup,
                                             domain::ExtensionRestoreEntityDB& entry) {
    const std::string& id = entry.ExtensionId;
    std::string bytes;
    std::vector<domain::EntitySchema> schemas;
    try {
        // Reads and validates again, since the evaluation kept only the verdict and not the bytes.
        schemas = validatedCopy(ctx, backup, id, bytes);
    } catch (...) {
        entry.Reason = std::string(unusableCopyReason(std::current_exception()));
        return;
    }
    try {
        entities_->syncRegistry(ctx, id, schemas, false);
    } catch (...) {
        const auto* err = base::As<domain::Error>(std::current_exception());
        // A conflict with another extension's fields is an expected refusal with its own reason.
        // It is recognised by its error code, and other errors are logged as well.
        const bool inUse = err != nullptr && err->Code == ErrEntityFieldsOfOthers.Code;
        if (!inUse) base::Logf("service: sincronizar entidades de %s: %v", id, std::current_exception());
        entry.Reason = std::string(inUse ? kEntityFieldsOfOthers : kEntitySyncFailed);
        return;
    }
    try {
        st_.ExtensionData()->RestoreEntityDatabase(ctx, id, bytes);
    } catch (...) {
        base::Logf("service: reemplazar la base de entidades de %s: %v", id, std::current_exception());
        try {
            // The registry already describes the backup's schemas, but replacing the database
            // failed, so the two may disagree. A failure of this second synchronisation is only
            // logged, and the entry keeps the replacement failure as its reason.
            if (actions_ != nullptr) actions_->ResyncEntities(ctx, id);
        } catch (...) {
            base::Logf("service: resincronizar entidades de %s: %v", id, std::current_exception());
        }
        entry.Reason = std::string(kEntityReplaceFailed);
        return;
    }
    entry.Restored = true;
    // Reached only after a complete restore, so a problem noted earlier stays visible when any
    // step above fails.
    setProblem(id, "");
}

// Handles three cases: the same package is installed, a different package is installed, or the
// extension is not installed. Each one sets auditWhat and auditDetail on the candidate instead of
// writing the audit entry, so RestoreApply can add the note about entities.
void ExtensionsModule::restoreOne(const Context& ctx, store::Store& tx, restoreCandidate& c, int64_t at,
                                  const domain::User& actor) {
    const extension::Manifest& m = *c.pkg.Manifest;
    const declaredFields declared = declaredFieldsOf(m);

    // With equal digests the record, its permissions and its enabled state are left alone. Only
    // the declared fields are reconciled, as the storage was already replaced.
    if (c.current && c.current->PackageSha256 == c.pkg.Sha256) {
        reconcileFields(ctx, tx, m.Id, m.Name, declared, false, actor, at);
        c.auditWhat = "storage-restored";
        c.auditDetail = base::Format("Se restauró su almacén desde un respaldo (%d claves).", c.item.Keys);
        return;
    }

    if (c.current) {
        // Read again in this transaction because c.current was loaded during the evaluation,
        // before the lifecycle lock was taken. The permission comparison and the "from" version in
        // the audit use this fresh copy.
        const domain::Extension stored = tx.Extensions()->Get(ctx, m.Id);
        permissionDiff diff = diffPermissions(extension::Requested(m), stored.Permissions);
        tx.Extensions()->Update(
            ctx, m.Id,
            store::ExtensionUpdate{m.Name, m.Version, m.Description, m.Sdk, c.pkg.Raw, c.pkg.Sha256, at});
        std::vector<std::string> added, removed;
        // Permissions that appear only in the restored manifest are added neither granted nor
        // pending, and the audit lists them as unapproved. Those in neither list of the diff are
        // not touched.
        for (const extension::Permission& p : diff.added) {
            tx.Extensions()->AddPermission(ctx, m.Id, {p.Kind, p.Name, false, false});
            added.push_back(domain::ExtensionPermissionLabel(p.Kind, p.Name));
        }
        for (const domain::ExtensionPermission& p : diff.removed) {
            tx.Extensions()->RemovePermission(ctx, m.Id, p.Kind, p.Name);
            removed.push_back(domain::ExtensionPermissionLabel(p.Kind, p.Name));
        }
        reconcileFields(ctx, tx, m.Id, m.Name, declared, false, actor, at);
        // Direction was set by evaluateRestore for this case. A value other than upgrade or
        // downgrade means equal versions with different packages, audited as "replaced".
        c.auditWhat = c.item.Direction == domain::RestoreUpgrade     ? "upgraded"
                      : c.item.Direction == domain::RestoreDowngrade ? "downgraded"
                                                                     : "replaced";
        // "%.12s" cuts the package digest to its first 12 characters, enough to recognise it in
        // the log.
        c.auditDetail = base::Format(
            "De %s a %s (paquete %.12s) por una restauración. Almacén restaurado (%d claves). Sin aprobar "
            "(nuevos): "
            "%s. Retirados: %s.",
            stored.Version, m.Version, c.pkg.Sha256, c.item.Keys, labelsOr(added), labelsOr(removed));
        return;
    }

    // The extension is not installed, so its record is built from the manifest. Nothing granted
    // earlier is carried over: each requested permission starts switched off.
    store::ExtensionRecord rec;
    for (const extension::Permission& p : extension::Requested(m))
        rec.Permissions.push_back({p.Kind, p.Name, false, false});
    const int64_t head = tx.Events()->Bounds(ctx).Highest;
    rec.Id = m.Id;
    rec.Name = m.Name;
    rec.Version = m.Version;
    rec.Description = m.Description;
    rec.Sdk = m.Sdk;
    rec.Manifest = c.pkg.Raw;
    rec.PackageSha256 = c.pkg.Sha256;
    // The restored extension stays off with its review pending until someone decides. SetEnabled
    // and SetPermission are the methods that clear the pending review.
    rec.Enabled = false;
    rec.InstalledAt = at;
    rec.UpdatedAt = at;
    rec.InstalledById = actor.Id;
    rec.InstalledByName = actor.UserName;
    rec.ReviewPending = true;
    tx.Extensions()->Create(ctx, rec);
    // No event stored before the restore reaches it.
    tx.ExtensionDeliveries()->Create(ctx, m.Id, head, at);
    // Follows the creation of the record, so the extension already exists in this transaction when
    // its fields are reconciled. The same call ends all three cases' store changes.
    reconcileFields(ctx, tx, m.Id, m.Name, declared, false, actor, at);
    c.auditWhat = "restored";
    c.auditDetail = base::Format(
        "Restaurada desde un respaldo: versión %s (paquete %.12s), %d claves. Quedó desactivada y con todos "
        "sus "
        "permisos apagados.",
        m.Version, c.pkg.Sha256, c.item.Keys);
}

}  // namespace qv::service

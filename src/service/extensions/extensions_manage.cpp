// Changes to an installed extension: uninstall, enabling, permission
// approval and the resume of a suspended event delivery.

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/log.hpp"
#include "service/entities.hpp"
#include "service/errors.hpp"
#include "service/extensions/actions.hpp"
#include "service/extensions/extension_runtime.hpp"
#include "service/extensions/extensions.hpp"
#include "service/extensions/fields_reconcile.hpp"
#include "service/requirements.hpp"
#include "store/errors.hpp"
#include "store/extension_data.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

// Applies changes to an installed extension: removal, switching on or off, permission decisions
// and the restart of its event delivery. The public methods call guard first and make their
// main-store change and its audit entry in one transaction. Three of them also load the returned
// view there, while Uninstall delegates its transaction to removeInstalled. That function commits
// the removal first and then cleans up assets, entities, storage and the index, which a later
// failure cannot roll back. The same function undoes an install, steered by its reason and undo
// arguments.
const domain::Error ErrPermissionNotFound =
    domain::NotFound("permission-not-found", "La extensión no declara ese permiso.");
// ResumeDelivery throws this both when the extension has no delivery row and when the row is in a
// state other than "suspended".
const domain::Error ErrDeliveryNotSuspended = domain::NewError(
    409, "delivery-not-suspended", "La entrega de eventos de esa extensión no está suspendida.");

}  // namespace

// Returns a fragment with a leading space, because the caller appends it to a finished sentence.
// Zero gives an empty string, so an extension without entities adds nothing to the audit text.
// With 3 and keepData false the result is " Se borraron 3 entidades."
std::string entitiesNote(int64_t count, bool keepData) {
    if (count == 0) return "";
    if (keepData) {
        return base::Format(" Se conservaron %d entidades. Se marcaron inactivas %d entidades.", count,
                            count);
    }
    return base::Format(" Se borraron %d entidades.", count);
}

// The order matters: dependents are checked first, then the backup is made, then the hook runs,
// and only then is anything removed. The checks and the removal all happen while the lifecycle
// lock for this id is held.
void ExtensionsModule::Uninstall(std::string_view id, const domain::User* user,
                                 const std::vector<UninstallOption>& options) {
    guard(user);
    uninstallOptions opts;
    // Options are functions that edit opts in the order given, so a later one overrides an earlier
    // one that set the same field.
    for (const UninstallOption& option : options) option(opts);
    const Context ctx;
    const lifecycleLock lifecycle(*this, id);
    domain::Extension ext = guarded(kExtensionReadFailed, [&] { return readExtension(ctx, st_, id); });
    std::vector<std::string> dependents;
    try {
        dependents = dependentsOf(ctx, st_, id, false);
    } catch (...) {
        throw internalError("No se pudo consultar las extensiones que la necesitan.",
                            std::current_exception());
    }
    // Refusing here means that neither the backup nor the uninstall hook has run for an extension
    // that others still need.
    if (!dependents.empty()) throw errRequiredBy(dependents);
    // Made before the hook, so the backup shows the state before the extension's own code could
    // change it. An exception here ends the uninstall with the extension still installed.
    backupBefore(ctx, base::Format("Antes de desinstalar «%s» (%s)", ext.Name, ext.Version));
    if (hooks_) {
        // The hook runs while the record and the stored data still exist. Its failure is logged
        // and does not stop the removal, so an extension with a broken hook can still be
        // uninstalled.
        try {
            hooks_->OnUninstall(ctx, id, opts.keepData);
        } catch (...) {
            logHookError(id, "on-uninstall-failed", std::current_exception(), user);
        }
    }
    // The empty reason and null undo select the plain uninstall: dependents are checked again,
    // deleteFields decides about the fields, and cleanup failures are logged instead of thrown.
    removeInstalled(ctx, id, opts.keepData, opts.deleteFields, "", nullptr, *user, nullptr);
}

// A non-null undo marks the rollback of an install: the dependents check is skipped and fields are
// handled by the footprint. A non-empty reason adds an audit entry with hookError and makes
// cleanup of deleted data strict. The two arguments are tested separately.
void ExtensionsModule::removeInstalled(const Context& ctx, std::string_view id, bool keepData,
                                       bool deleteFields, std::string_view reason,
                                       const std::exception_ptr& hookError, const domain::User& actor,
                                       const installFootprint* undo) {
    const int64_t now = clock_.Now();
    // An install undo leaves the data an earlier install kept as that uninstall left it.
    if (undo != nullptr && undo->keptData) keepData = true;
    auto data = st_.ExtensionData();
    // Schemas and storage keys are counted before the transaction because the audit text needs
    // both figures and the data may be gone afterwards. A failure in either count leaves the
    // extension installed.
    int64_t schemas = 0;
    try {
        schemas = static_cast<int64_t>(schemasUnlessDamaged(ctx, *data, id).size());
    } catch (...) {
        throw internalError("No se pudieron consultar las entidades de la extensión.",
                            std::current_exception());
    }
    int64_t keys = 0;
    try {
        keys = data->Storage()->Usage(ctx, id).Keys;
    } catch (...) {
        throw internalError("No se pudo medir el almacén de la extensión.", std::current_exception());
    }
    try {
        // The record, its custom fields, its idempotency entries and the audit lines change
        // together or not at all. The extension's own data store is not part of this transaction.
        st_.WithTx(ctx, [&](store::Store& tx) {
            // Read again inside the transaction, so the version named in the audit entry belongs
            // to the record being deleted.
            domain::Extension ext = readExtension(ctx, tx, id);
            // Installs of other extensions run beside this one: one that
            // requires it may have committed since the check before the hook.
            if (undo == nullptr) {
                const std::vector<std::string> dependents = dependentsOf(ctx, tx, id, false);
                if (!dependents.empty()) throw errRequiredBy(dependents);
            }
            tx.ExtensionLog()->ClearIdempotency(ctx, id);
            if (undo != nullptr) {
                undoFields(ctx, tx, id, *undo, now, actor);
            } else {
                uninstallFields(ctx, tx, id, deleteFields, now, actor);
            }
            tx.Extensions()->Delete(ctx, id);
            // The failure entry is written before the "uninstalled" one, so the log tells why the
            // removal happened. This is the only use of hookError, which may therefore be null
            // when reason is empty.
            if (!reason.empty()) {
                audit(ctx, tx, id, reason, now, actor, base::Format("Falló la instalación: %v.", hookError));
            }
            audit(ctx, tx, id, "uninstalled", now, actor,
                  base::Format("Se desinstaló la versión %s.", ext.Version) + storageNote(keys, keepData) +
                      entitiesNote(schemas, keepData));
        });
    } catch (...) {
        rethrowAsDomainError("No se pudo desinstalar la extensión.");
    }

    // The removal is committed from here on. An exception below reports incomplete cleanup but
    // does not bring the extension back.
    dropAssets(id);
    setProblem(id, "");
    if (actions_ != nullptr) actions_->DropExportsOfExtension(id);
    // In strict mode a failed deletion of entities, registry entries or storage is thrown after
    // logging, which also skips the steps after it. Marking entities inactive and removing the
    // index row only log in either mode.
    const bool strict = !reason.empty();
    if (keepData) {
        try {
            entities_->setOwnerActive(ctx, id, false);
        } catch (const std::exception& e) {
            base::Logf("service: extensión %s: no se pudieron marcar inactivas sus entidades: %v", id,
                       e.what());
        }
    } else {
        // Each deletion has its own try block, so in a plain uninstall a failure in one still lets
        // the next ones run.
        try {
            dropEntityData(ctx, *data, id);
        } catch (...) {
            base::Logf("service: extensión %s: no se pudieron borrar sus entidades: %v", id,
                       std::current_exception());
            if (strict) throw internalError("No se pudieron borrar las entidades.", std::current_exception());
        }
        try {
            entities_->syncRegistry(ctx, id, {}, true);
        } catch (...) {
            base::Logf("service: extensión %s: no se pudo limpiar el registro de entidades: %v", id,
                       std::current_exception());
            if (strict) throw;
        }
        try {
            data->Storage()->DeleteAll(ctx, id);
        } catch (...) {
            base::Logf(
                "service: extensión %s: no se pudo borrar su almacén al desinstalarla (quedan datos "
                "huérfanos): %v",
                id, std::current_exception());
            if (strict) throw internalError("No se pudo borrar el almacén.", std::current_exception());
        }
    }
    // Runs for kept data too: the index entry goes even when storage and entities stay.
    try {
        data->Index()->Delete(ctx, id);
    } catch (const std::exception& e) {
        base::Logf("service: extensión %s: no se pudo quitar del índice del almacén de extensiones: %v", id,
                   e.what());
    }
}

// Splits the fields declared by the extension in two: those created by the install being undone
// are deleted, the others are released to the shop. UsedBy is summed for each group, so the audit
// can say how many records held a value.
void ExtensionsModule::undoFields(const Context& ctx, store::Store& tx, std::string_view id,
                                  const installFootprint& undo, int64_t at, const domain::User& actor) {
    auto repo = tx.CustomFields();
    std::vector<std::string> deleted, released;
    int64_t deletedValues = 0, releasedValues = 0;
    for (const domain::CustomFieldDef& def : repo->ListByDeclarer(ctx, id)) {
        // This must match the format of the entries in createdFields: entity "order" with key
        // "color" gives "order.color".
        std::string text = def.Entity + "." + def.Key;
        if (undo.createdFields.contains(text)) {
            repo->Delete(ctx, def.Entity, def.Id);
            deleted.push_back(text);
            deletedValues += def.UsedBy;
        } else {
            released.push_back(text);
            releasedValues += def.UsedBy;
        }
    }
    // Fields taken back from an earlier install go back to the shop with their values.
    if (!released.empty()) repo->Release(ctx, id);
    // Joins with ", " between entries only: two names "a.x" and "a.y" give "a.x, a.y".
    auto joined = [](const std::vector<std::string>& list) {
        std::string out;
        for (const std::string& t : list) out += (out.empty() ? "" : ", ") + t;
        return out;
    };
    if (!deleted.empty()) {
        audit(ctx, tx, id, "fields-deleted", at, actor,
              base::Format("Se %s %d campos (%d registros con dato): %s.", "eliminaron con sus valores",
                           static_cast<int64_t>(deleted.size()), deletedValues, joined(deleted)));
    }
    if (!released.empty()) {
        audit(ctx, tx, id, "fields-kept", at, actor,
              base::Format("Se %s %d campos (%d registros con dato): %s.",
                           "conservaron como campos de la tienda", static_cast<int64_t>(released.size()),
                           releasedValues, joined(released)));
    }
}

// Enabling checks what this extension requires, and disabling checks which extensions depend on
// it. Both checks share the transaction with the change, so a refusal leaves the state as it was.
domain::ExtensionView ExtensionsModule::SetEnabled(std::string_view id, bool enabled,
                                                   const domain::User* user) {
    guard(user);
    const Context ctx;
    const int64_t now = clock_.Now();
    domain::ExtensionView view;
    try {
        st_.WithTx(ctx, [&](store::Store& tx) {
            domain::Extension ext = readExtension(ctx, tx, id);
            // Asking for the state it already has writes nothing, not even an audit entry, and
            // just returns the current view.
            if (ext.Enabled != enabled) {
                if (enabled) {
                    std::vector<std::string> unmet = unmetRequirements(ctx, tx, ext);
                    if (!unmet.empty()) throw errRequirementsNotMet(unmet);
                } else {
                    std::vector<std::string> dependents = dependentsOf(ctx, tx, id, true);
                    if (!dependents.empty()) throw errRequiredBy(dependents);
                }
                tx.Extensions()->SetEnabled(ctx, id, enabled, now);
                if (enabled) {
                    // Moves the delivery cursor in the same transaction that enables the
                    // extension, so it does not start by receiving the backlog from its disabled
                    // time.
                    skipToHead(ctx, tx, id, now, *user);
                    if (ext.ReviewPending) tx.Extensions()->SetReviewPending(ctx, id, false);
                }
                audit(ctx, tx, id, enabled ? "enabled" : "disabled", now, *user,
                      enabled ? "La extensión se activó." : "La extensión se desactivó.");
            }
            // Loaded through the transaction, so the view includes the changes just made.
            view = loadView(ctx, tx, id);
        });
    } catch (...) {
        rethrowAsDomainError("No se pudo cambiar el estado de la extensión.");
    }
    return view;
}

// Places the cursor at the newest stored event, creating the delivery row if there is none. With
// cursor 40 and head 55 it resumes at 55 and audits 15 skipped events.
void ExtensionsModule::skipToHead(const Context& ctx, store::Store& tx, std::string_view id, int64_t at,
                                  const domain::User& actor) {
    const int64_t head = tx.Events()->Bounds(ctx).Highest;
    std::optional<domain::ExtensionDelivery> delivery;
    try {
        delivery = tx.ExtensionDeliveries()->Get(ctx, id);
    } catch (...) {
        // Only a missing row counts as "no delivery yet"; other read errors must abort the
        // transaction.
        if (!base::Is(std::current_exception(), store::ErrNotFound)) throw;
    }
    if (!delivery) {
        tx.ExtensionDeliveries()->Create(ctx, id, head, at);
        return;
    }
    // The maximum keeps the cursor from moving backwards. With cursor 60 and head 55 it stays at
    // 60, and the skipped count is 0, so no entry is audited.
    const int64_t cursor = std::max(delivery->CursorSeq, head);
    tx.ExtensionDeliveries()->Resume(ctx, id, cursor, at);
    const int64_t skipped = cursor - delivery->CursorSeq;
    if (skipped > 0) {
        audit(ctx, tx, id, "events-skipped", at, actor,
              base::Format("Se omitieron %d eventos ocurridos mientras estaba desactivada.", skipped));
    }
}

// Records a decision on one declared permission. A kind and name pair that the extension does not
// declare is refused before any write.
domain::ExtensionView ExtensionsModule::SetPermission(std::string_view id,
                                                      const domain::ExtensionPermissionRef& ref, bool granted,
                                                      const domain::User* user) {
    guard(user);
    const Context ctx;
    const int64_t now = clock_.Now();
    domain::ExtensionView view;
    try {
        st_.WithTx(ctx, [&](store::Store& tx) {
            domain::Extension ext = readExtension(ctx, tx, id);
            auto it = std::find_if(ext.Permissions.begin(), ext.Permissions.end(),
                                   [&](const domain::ExtensionPermission& p) {
                                       return p.Kind == ref.Kind && p.Name == ref.Name;
                                   });
            if (it == ext.Permissions.end()) throw ErrPermissionNotFound;
            // Any decision on a declared permission ends the pending review, even one that leaves
            // the permission's value unchanged.
            if (ext.ReviewPending) tx.Extensions()->SetReviewPending(ctx, id, false);
            // A pending permission is written even if the value stays the same: refusing one that
            // is pending and not granted is still a decision to store and audit.
            if (granted != it->Granted || it->Pending) {
                try {
                    tx.Extensions()->SetPermission(ctx, id, ref.Kind, ref.Name, granted);
                } catch (...) {
                    if (base::Is(std::current_exception(), store::ErrNotFound)) throw ErrPermissionNotFound;
                    throw;
                }
                std::string detail = base::Format(granted ? "Permiso %s aprobado." : "Permiso %s apagado.",
                                                  domain::ExtensionPermissionLabel(ref.Kind, ref.Name));
                // The iterator points into the copy read before the write, so Pending still holds
                // the earlier state here.
                if (it->Pending) detail += " Estaba pendiente.";
                audit(ctx, tx, id, granted ? "permission-granted" : "permission-revoked", now, *user, detail);
            }
            view = loadView(ctx, tx, id);
        });
    } catch (...) {
        rethrowAsDomainError("No se pudo cambiar el permiso.");
    }
    return view;
}

// Restarts a suspended delivery from its stored cursor, or past the next event when skipFailed is
// set.
domain::ExtensionView ExtensionsModule::ResumeDelivery(std::string_view id, bool skipFailed,
                                                       const domain::User* user) {
    guard(user);
    const Context ctx;
    const int64_t now = clock_.Now();
    domain::ExtensionView view;
    try {
        st_.WithTx(ctx, [&](store::Store& tx) {
            // The result is not needed; the call makes an unreadable extension fail before its
            // delivery row is looked at.
            readExtension(ctx, tx, id);
            std::optional<domain::ExtensionDelivery> delivery;
            try {
                delivery = tx.ExtensionDeliveries()->Get(ctx, id);
            } catch (...) {
                if (!base::Is(std::current_exception(), store::ErrNotFound)) throw;
            }
            if (!delivery || delivery->State != "suspended") throw ErrDeliveryNotSuspended;
            int64_t resumeAt = delivery->CursorSeq;
            std::string detail =
                base::Format("Se reanudó la entrega desde el evento siguiente al %d.", delivery->CursorSeq);
            if (skipFailed) {
                // Asks for a single event after the cursor. With the cursor at 40 and the next
                // event at 43, resumeAt becomes 43 and delivery goes on after it. Sequence numbers
                // may have gaps, so the value is read instead of adding one.
                std::vector<domain::StoredEvent> next = tx.Events()->List(ctx, delivery->CursorSeq, 1);
                if (next.empty()) {
                    // With nothing to discard, resumeAt keeps the stored cursor and the delivery
                    // is still resumed.
                    detail = "Se reanudó la entrega; no había un evento pendiente que descartar.";
                } else {
                    resumeAt = next[0].Seq;
                    detail = base::Format("Se reanudó la entrega descartando el evento %s (seq %d).",
                                          next[0].Type, next[0].Seq);
                }
            }
            tx.ExtensionDeliveries()->Resume(ctx, id, resumeAt, now);
            audit(ctx, tx, id, "delivery-resumed", now, *user, detail);
            view = loadView(ctx, tx, id);
        });
    } catch (...) {
        rethrowAsDomainError("No se pudo reanudar la entrega de eventos.");
    }
    return view;
}

}  // namespace qv::service

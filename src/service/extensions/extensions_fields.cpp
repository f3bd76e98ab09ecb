// The custom fields extensions declare: reconciling them with the stored
// definitions on install, update, revert and maintenance, releasing or
// deleting them on uninstall, and showing them to an administrator.

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "base/log.hpp"
#include "service/errors.hpp"
#include "service/extensions/action_host.hpp"
#include "service/extensions/extensions.hpp"
#include "service/extensions/fields_reconcile.hpp"
#include "service/requirements.hpp"
#include "store/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

// Shared by the audit entry for applied changes and by the error entries for notes, so both are
// found under one label.
constexpr std::string_view kWhatReconciled = "fields-reconciled";

// The actor's id may be empty: the release of orphaned fields passes only the system user's name.
void appendError(const Context& ctx, store::Store& st, std::string_view id, std::string_view what, int64_t at,
                 std::string_view actorId, std::string_view actorName, std::string_view detail) {
    store::ExtensionLogRecord rec;
    rec.ExtensionId = std::string(id);
    rec.Kind = "error";
    rec.At = at;
    rec.ActorId = std::string(actorId);
    rec.ActorName = std::string(actorName);
    rec.What = std::string(what);
    rec.Detail = std::string(detail);
    st.ExtensionLog()->Append(ctx, rec);
}

// Only a list can hold several values. For another type the answer is false whatever its config
// says, and a list without config counts as single.
bool multipleOf(std::string_view type, const std::optional<domain::CustomFieldConfig>& config) {
    return type == "list" && config && config->Multiple;
}

}  // namespace

// Indexing by entity creates its list even when the manifest gives that entity no fields, so the
// entity stays present with an empty list.
declaredFields declaredFieldsOf(const extension::Manifest& manifest) {
    declaredFields out;
    for (const auto& [entity, fields] : manifest.Fields) {
        std::vector<domain::DeclaredField>& list = out[entity];
        for (const extension::Field& f : fields) {
            domain::DeclaredField d{f.Name, f.Label, f.Type, f.Multiple, {}};
            for (const extension::FieldOption& o : f.Options) d.Options.push_back({o.Value, o.Label});
            list.push_back(std::move(d));
        }
    }
    return out;
}

// Plans first, then applies, then records what happened. In strict mode the applied result is
// returned without logging its notes, which leaves them to the caller; otherwise they are written
// to the extension's log here. Changes and log entries go through the same st, so a caller that
// passes a transaction keeps them together.
fieldApplied ExtensionsModule::reconcileFields(const Context& ctx, store::Store& st, std::string_view id,
                                               std::string_view name, const declaredFields& declared,
                                               bool strict, const domain::User& actor, int64_t at) {
    fieldPlan plan = planFieldReconcile(ctx, st, id, name, declared, strict);
    // With nothing to change, only the notes are recorded and an empty result is returned, so
    // repeated maintenance adds no audit entry.
    if (!plan.mutating()) {
        noteSkipped(ctx, st, plan, at, actor);
        return {};
    }
    fieldApplied applied = plan.apply(ctx, st);
    // A mutating plan may still end with nothing applied, and then no audit entry is written.
    if (!applied.created.empty() || !applied.relinked.empty() || !applied.updated.empty() ||
        !applied.converted.empty() || !applied.archived.empty() || !applied.released.empty()) {
        audit(ctx, st, id, kWhatReconciled, at, actor, applied.detail());
    }
    if (strict) return applied;
    // The copy leaves out the operations, so noteSkipped writes only the plan's notes and not its
    // own message about full entities. Notes that arose while applying follow separately and are
    // not checked for repeats.
    fieldPlan notesOnly;
    notesOnly.ext = plan.ext;
    notesOnly.notes = plan.notes;
    noteSkipped(ctx, st, notesOnly, at, actor);
    for (const std::string& note : applied.notes) {
        appendError(ctx, st, id, kWhatReconciled, at, actor.Id, actor.UserName, note);
    }
    return applied;
}

// Writes a note once per extension for as long as noted_ lasts, since the planner can return the
// same note on each maintenance pass.
void ExtensionsModule::noteSkipped(const Context& ctx, store::Store& st, const fieldPlan& plan, int64_t at,
                                   const domain::User& actor) {
    std::vector<std::string> notes = plan.notes;
    for (const fieldOp& op : plan.ops) {
        if (op.Skipped.empty()) continue;
        notes.push_back(base::Format(
            "No se pudo crear el campo %s: la entidad ya tiene 30 campos. Se reintentará cuando haya lugar.",
            op.Entity + "." + op.Key));
    }
    for (const std::string& note : notes) {
        // The key joins extension id and text, so the same note from two extensions is written for
        // both, while a changed text counts as new.
        if (!noted_.insert(plan.ext.Id + "|" + note)) continue;
        // A failed log write goes no further than the server log, so it does not stop the
        // reconciliation that produced the note.
        try {
            appendError(ctx, st, plan.ext.Id, kWhatReconciled, at, actor.Id, actor.UserName, note);
        } catch (const std::exception& e) {
            // The note stays noted: a log that refuses it now is not asked again this run.
            base::Logf("service: extensión %s: no se pudo anotar una nota de campos: %v", plan.ext.Id,
                       e.what());
        }
    }
}

// Handles the installed extensions one by one, then releases fields whose declarer is gone, and
// reports a failure only at the end.
void ExtensionsModule::ReconcileFields(const Context& ctx) {
    std::vector<domain::Extension> installed;
    try {
        installed = st_.Extensions()->List(ctx);
    } catch (...) {
        throw base::Errorf("listar extensiones: %w", std::current_exception());
    }
    std::set<std::string, std::less<>> ids;
    std::exception_ptr last;
    for (const domain::Extension& ext : installed) {
        // Added before the manifest is parsed, so an extension with an unreadable manifest still
        // counts as installed and its fields are not released as orphans below.
        ids.insert(ext.Id);
        std::optional<extension::Manifest> manifest;
        try {
            manifest = extension::ParseManifest(ext.Manifest.text);
        } catch (const std::exception& e) {
            base::Logf(
                "service: extensión %s: el manifest guardado no es válido; no se concilian sus campos: %v",
                ext.Id, e.what());
            // A bad manifest is only logged. It does not set the error that is thrown at the end.
            continue;
        }
        try {
            // Each extension has its own transaction, so a failure in one leaves the work done for
            // the others in place.
            st_.WithTx(ctx, [&](store::Store& tx) {
                domain::User actor = systemActor(ctx, tx);
                reconcileFields(ctx, tx, ext.Id, ext.Name, declaredFieldsOf(*manifest), false, actor,
                                clock_.Now());
            });
        } catch (const std::exception& e) {
            base::Logf("service: extensión %s: no se pudieron conciliar sus campos: %v", ext.Id, e.what());
            // Only the latest failure is kept for the caller; each one has already been logged
            // with its extension.
            last = std::current_exception();
        }
    }
    try {
        st_.WithTx(ctx, [&](store::Store& tx) {
            std::map<std::string, int64_t> orphans;
            for (const domain::CustomFieldDef& def : tx.CustomFields()->ListDeclared(ctx)) {
                // Counts fields per missing declarer: with two fields of "a" and one of "b", and
                // only "b" installed, the map holds just "a" with 2.
                if (!ids.contains(def.DeclaredBy)) ++orphans[def.DeclaredBy];
            }
            for (const auto& [id, count] : orphans) {
                // Release and log entry share the transaction, so fields do not change owner
                // without a record of it.
                tx.CustomFields()->Release(ctx, id);
                appendError(
                    ctx, tx, id, "fields-released", clock_.Now(), "", domain::SystemUserName,
                    base::Format("La extensión ya no está instalada: %d campos quedaron como campos de la "
                                 "tienda con sus datos.",
                                 count));
            }
        });
    } catch (...) {
        throw base::Errorf("liberar campos huérfanos: %w", std::current_exception());
    }
    // Thrown last, so that one failing extension does not keep orphaned fields from being
    // released.
    if (last) std::rethrow_exception(last);
}

// With remove set, the fields go together with their values; otherwise they stay as the store's
// own fields. Either way one audit entry lists them.
void ExtensionsModule::uninstallFields(const Context& ctx, store::Store& st, std::string_view id, bool remove,
                                       int64_t at, const domain::User& actor) {
    // Read before the change, because afterwards the fields can no longer be looked up by this
    // declarer and the audit text needs their names.
    std::vector<domain::CustomFieldDef> defs = st.CustomFields()->ListByDeclarer(ctx, id);
    if (defs.empty()) return;
    std::string texts;
    for (const domain::CustomFieldDef& def : defs) {
        if (!texts.empty()) texts += ", ";
        texts += def.Entity + "." + def.Key;
    }
    fieldFootprint gone = remove ? deleteDeclaredFields(ctx, st, id) : releaseDeclaredFields(ctx, st, id);
    audit(ctx, st, id, remove ? "fields-deleted" : "fields-kept", at, actor,
          base::Format("Se %s %d campos (%d registros con dato): %s.",
                       remove ? "eliminaron con sus valores" : "conservaron como campos de la tienda",
                       gone.fields, gone.values, texts));
}

// Works from the plan alone and applies nothing, so an administrator can see the effect of a
// package before accepting it.
previewedFields previewFields(const fieldPlan& plan) {
    previewedFields out;
    for (const fieldOp& op : plan.ops) {
        domain::ExtensionPreviewField f;
        f.Entity = op.Entity;
        f.Name = op.Name;
        f.Key = op.Key;
        f.Label = op.Label;
        f.Type = op.Type;
        f.Multiple = op.Config && op.Config->Multiple;
        f.Change = std::string(changeText(op.Change));
        f.Valid = op.Valid;
        f.Invalid = op.Invalid;
        f.Changes = op.Changes;
        // The earlier type matters only where stored data is converted or archived, and it can be
        // shown only if the plan holds the existing definition.
        if ((op.Change == ExtensionFieldChange::Convert || op.Change == ExtensionFieldChange::Archive) &&
            op.Existing) {
            f.From = domain::ExtensionFieldFrom{op.Existing->Type,
                                                multipleOf(op.Existing->Type, op.Existing->Config)};
        }
        out.fields.push_back(std::move(f));
    }
    // Released fields are kept apart in the plan and have no operation, so they get their own
    // list.
    for (const domain::CustomFieldDef& def : plan.released) {
        out.released.push_back({def.Entity, def.Key, def.Label});
    }
    return out;
}

// Lists the stored definitions first, then reports as missing what the manifest declares but the
// store lacks, such as a field that was skipped because its entity was full.
domain::ExtensionDeclaredFields ExtensionsModule::DeclaredFields(std::string_view id,
                                                                 const domain::User* user) {
    guard(user);
    const Context ctx;
    domain::Extension ext = guarded(kExtensionReadFailed, [&] { return readExtension(ctx, st_, id); });
    std::vector<domain::CustomFieldDef> defs;
    try {
        defs = st_.CustomFields()->ListByDeclarer(ctx, id);
    } catch (...) {
        throw internalError("No se pudieron consultar los campos de la extensión.", std::current_exception());
    }
    domain::ExtensionDeclaredFields out;
    // Entity and key are compared together, since the same key may exist on two entities.
    std::set<std::pair<std::string, std::string>> stored;
    for (const domain::CustomFieldDef& def : defs) {
        out.Fields.push_back(
            {def.Entity, def.Key, def.Label, def.Type, multipleOf(def.Type, def.Config), def.UsedBy});
        stored.emplace(def.Entity, def.Key);
    }
    std::optional<extension::Manifest> manifest = manifestOf(ext);
    // Without a manifest there is nothing to compare, so the stored fields are returned with no
    // missing ones.
    if (!manifest) return out;
    declaredFields declared = declaredFieldsOf(*manifest);
    for (const std::string& entity : manifestFieldEntities(declared)) {
        // The core entities are listed whether the manifest declares fields on them or not.
        const auto fields = declared.find(entity);
        if (fields == declared.end()) continue;
        for (const domain::DeclaredField& f : fields->second) {
            // Stored keys carry the extension's id while the manifest has the bare name: field
            // "color" of extension "dev" is looked up as "dev.color".
            std::string key = ext.Id + "." + f.Name;
            if (!stored.contains({entity, key})) out.Missing.push_back({entity, key, f.Label});
        }
    }
    return out;
}

}  // namespace qv::service

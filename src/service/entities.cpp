/*
 * Keeps the registry of entities, running each operation in a store transaction and turning store
 * failures into service errors. Ids are checked and brought to one form by
 * domain::NormalizeEntityId before a lookup. Register and Unregister deal with one entity, while
 * syncRegistry compares an extension's stored entries with its declared schemas and changes
 * whatever differs. A refusal thrown inside a transaction also undoes what that transaction had
 * done.
 */
#include "service/entities.hpp"

#include <map>
#include <memory>
#include <string>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "domain/names.hpp"
#include "service/config.hpp"
#include "service/errors.hpp"
#include "service/store_calls.hpp"
#include "store/errors.hpp"
#include "store/fields_repos.hpp"

namespace qv::service {

const domain::Error ErrInvalidEntityOwner =
    domain::BadRequest("invalid-entity-owner", "El propietario de la entidad no es válido.");
const domain::Error ErrInvalidEntityName =
    domain::BadRequest("invalid-entity-name", "El nombre de la entidad no es válido.");
const domain::Error ErrMissingEntityLabel =
    domain::BadRequest("missing-entity-label", "Falta la etiqueta de la entidad.");
const domain::Error ErrEntityLabelTooLong =
    domain::BadRequest("entity-label-too-long", "La etiqueta de la entidad no puede pasar de 60 caracteres.");
const domain::Error ErrEntityExists =
    domain::NewError(409, "entity-exists", "La entidad ya está registrada.");
const domain::Error ErrEntityNotFound =
    domain::NotFound("entity-not-found", "La entidad no está registrada.");
const domain::Error ErrCoreEntity =
    domain::NewError(409, "core-entity", "No se puede dar de baja una entidad del núcleo.");
const domain::Error ErrEntityInUse =
    domain::NewError(409, "entity-in-use", "La entidad tiene campos personalizados.");
// Shares its code with ErrEntityInUse, so only the message tells the two apart.
const domain::Error ErrEntityFieldsOfOthers =
    domain::NewError(409, "entity-in-use", "La entidad tiene campos personalizados de otra extensión.");
const domain::Error ErrUnknownEntity =
    domain::BadRequest("unknown-entity", "La entidad de los campos personalizados no existe.");

namespace {

constexpr std::string_view kRegisterFailed = "No se pudo registrar la entidad.";
constexpr std::string_view kUnregisterFailed = "No se pudo dar de baja la entidad.";

}  // namespace

std::vector<domain::Entity> EntitiesModule::List() {
    const Context ctx;
    std::vector<domain::Entity> out;
    guarded("No se pudo obtener la lista de entidades.",
            [&] { st_.WithTx(ctx, [&](store::Store& tx) { out = tx.Entities()->List(ctx); }); });
    return out;
}

domain::Entity EntitiesModule::Get(std::string_view id) {
    // An id that cannot be normalised and one that is not registered end in the same error.
    const auto [normalized, ok] = domain::NormalizeEntityId(id);
    if (!ok) throw ErrUnknownEntity;
    const Context ctx;
    domain::Entity out;
    storeCall("No se pudo obtener la entidad.", {{store::ErrNotFound, ErrUnknownEntity}},
              [&] { st_.WithTx(ctx, [&](store::Store& tx) { out = tx.Entities()->Get(ctx, normalized); }); });
    return out;
}

domain::Entity EntitiesModule::Register(std::string_view owner, std::string_view name,
                                        std::string_view label) {
    // The owner is tested inside a trial id whose name part is fixed, so only the owner can be at
    // fault: "a.b" gives "a.b.x", which is refused. "core" is compared by itself, so it is refused
    // whatever the trial id gives.
    if (owner == domain::EntityOwnerCore || !domain::NormalizeEntityId(std::string(owner) + ".x").second) {
        throw ErrInvalidEntityOwner;
    }
    // The same trial with a fixed owner, so a failure here is the name's.
    if (!domain::NormalizeEntityId("extension." + std::string(name)).second) throw ErrInvalidEntityName;
    // Cleaning comes before the checks for emptiness and length, so they judge the label as it
    // will be stored.
    std::string cleaned = cleanText(label);
    if (cleaned.empty()) throw ErrMissingEntityLabel;
    cleaned = domain::KeepName(cleaned, "El nombre de la entidad");
    // Counts characters: 60 of "é" pass although they take 120 bytes.
    if (base::CountRunes(cleaned) > MaxEntityLabelChars) throw ErrEntityLabelTooLong;

    const Context ctx;
    domain::Entity entity{.Id = std::string(owner) + "." + std::string(name),
                          .Owner = std::string(owner),
                          .Name = std::string(name),
                          .Label = std::move(cleaned),
                          .Active = true,
                          .CreatedAt = 0};
    guarded(kRegisterFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            std::unique_ptr<store::EntityRepo> entities = tx.Entities();
            // The conflict is mapped around Create alone, so a failure of the later read cannot be
            // reported as an existing entity.
            storeCall(kRegisterFailed, {{store::ErrConflict, ErrEntityExists}},
                      [&] { entities->Create(ctx, entity); });
            // Reading the entity back replaces the CreatedAt of 0 sent above with the stored one.
            entity = entities->Get(ctx, entity.Id);
        });
    });
    return entity;
}

void EntitiesModule::Unregister(std::string_view owner, std::string_view name) {
    const auto [id, ok] = domain::NormalizeEntityId(std::string(owner) + "." + std::string(name));
    // Unlike in Register, a malformed owner or name is simply an entity that is not there.
    if (!ok) throw ErrEntityNotFound;
    const Context ctx;
    guarded(kUnregisterFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            std::unique_ptr<store::EntityRepo> entities = tx.Entities();
            // The entity is read first because its Owner decides the next check, and so that a
            // missing one is reported as not found.
            const domain::Entity entity =
                storeCall(kUnregisterFailed, {{store::ErrNotFound, ErrEntityNotFound}},
                          [&] { return entities->Get(ctx, id); });
            if (entity.Owner == domain::EntityOwnerCore) throw ErrCoreEntity;
            // Counted in the same transaction as the delete, so both belong to one unit of work.
            if (entities->FieldCount(ctx, id) > 0) throw ErrEntityInUse;
            entities->Delete(ctx, id);
        });
    });
}

void EntitiesModule::setOwnerActive(const Context& ctx, std::string_view owner, bool active) {
    setOwnerActive(ctx, st_, owner, active);
}

// `st` may be a transaction of the caller's; if the caller rolls it back, this change goes with
// it.
void EntitiesModule::setOwnerActive(const Context& ctx, store::Store& st, std::string_view owner,
                                    bool active) {
    guarded("No se pudo cambiar el estado de las entidades.", [&] {
        st.WithTx(ctx, [&](store::Store& tx) { tx.Entities()->SetOwnerActive(ctx, owner, active); });
    });
}

// `left` starts with the schemas by name. The loop over stored entries takes out those that match
// and removes entries without a schema; what remains in `left` is then created.
void EntitiesModule::syncRegistry(const Context& ctx, std::string_view extensionId,
                                  const std::vector<domain::EntitySchema>& schemas, bool force) {
    const std::string ext(extensionId);
    // The dot matters: without it, keys starting with "shop2." would pass as belonging to "shop".
    const std::string ownPrefix = ext + ".";
    guarded("No se pudo sincronizar el registro de entidades.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            std::unique_ptr<store::EntityRepo> registry = tx.Entities();
            std::unique_ptr<store::CustomFieldRepo> fields = tx.CustomFields();
            // Holds pointers into `schemas`, which must not change meanwhile. For a repeated name,
            // emplace keeps the first schema.
            std::map<std::string, const domain::EntitySchema*, std::less<>> left;
            for (const domain::EntitySchema& schema : schemas) left.emplace(schema.Name, &schema);

            // Only noted in the loop, because SetOwnerActive covers all of the extension's entries
            // in one call.
            bool reactivate = false;
            for (const domain::Entity& entity : registry->List(ctx)) {
                if (entity.Owner != ext || entity.Owner == domain::EntityOwnerCore) continue;
                auto kept = left.find(entity.Name);
                if (kept != left.end()) {
                    if (!entity.Active) reactivate = true;
                    if (entity.Label != kept->second->Label)
                        registry->UpdateLabel(ctx, entity.Id, kept->second->Label);
                    left.erase(kept);
                    continue;
                }
                const std::vector<domain::CustomFieldDef> defs = fields->List(ctx, entity.Id);
                if (!force) {
                    for (const domain::CustomFieldDef& def : defs) {
                        // A definition without DeclaredBy is judged by its key: for "shop",
                        // "shop.folio" is its own and "folio" is foreign.
                        const bool foreign =
                            def.DeclaredBy.empty() ? !def.Key.starts_with(ownPrefix) : def.DeclaredBy != ext;
                        // Earlier entries may already have been relabelled or removed; the
                        // exception leaves WithTx, which undoes that.
                        if (foreign) throw ErrEntityFieldsOfOthers;
                    }
                }
                // The definitions refer to the entity, so they go before it.
                for (const domain::CustomFieldDef& def : defs) fields->Delete(ctx, entity.Id, def.Id);
                registry->Delete(ctx, entity.Id);
            }
            // For the core owner the loop skipped every entry and `left` is still full, so without
            // this return the schemas would be created as new entities.
            if (ext == domain::EntityOwnerCore) return;
            if (reactivate) registry->SetOwnerActive(ctx, ext, true);
            for (const domain::EntitySchema& schema : schemas) {
                // Walking `schemas` instead of `left` creates entries in declared order. An erase
                // that finds nothing means the entry was kept, or that a repeated name was already
                // created.
                if (left.erase(schema.Name) == 0) continue;
                registry->Create(ctx, domain::Entity{.Id = ownPrefix + schema.Name,
                                                     .Owner = ext,
                                                     .Name = schema.Name,
                                                     .Label = schema.Label,
                                                     .Active = true,
                                                     .CreatedAt = 0});
            }
        });
    });
}

}  // namespace qv::service

#pragma once

// The entity registry: the kinds of records custom fields attach to. The
// three core entities exist from the first migration and never change;
// extensions register entities of their own under "<owner>.<name>", which go
// inactive while their extension is uninstalled with its data kept.

#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/entities.hpp"
#include "domain/entity_schema.hpp"
#include "domain/errors.hpp"
#include "service/module.hpp"

namespace qv::service {

inline const domain::Error ErrInvalidEntityOwner =
    domain::BadRequest("invalid-entity-owner", "El propietario de la entidad no es válido.");
inline const domain::Error ErrInvalidEntityName =
    domain::BadRequest("invalid-entity-name", "El nombre de la entidad no es válido.");
inline const domain::Error ErrMissingEntityLabel =
    domain::BadRequest("missing-entity-label", "Falta la etiqueta de la entidad.");
inline const domain::Error ErrEntityLabelTooLong =
    domain::BadRequest("entity-label-too-long", "La etiqueta de la entidad no puede pasar de 60 caracteres.");
inline const domain::Error ErrEntityExists =
    domain::NewError(409, "entity-exists", "La entidad ya está registrada.");
inline const domain::Error ErrEntityNotFound =
    domain::NotFound("entity-not-found", "La entidad no está registrada.");
inline const domain::Error ErrCoreEntity =
    domain::NewError(409, "core-entity", "No se puede dar de baja una entidad del núcleo.");
inline const domain::Error ErrEntityInUse =
    domain::NewError(409, "entity-in-use", "La entidad tiene campos personalizados.");
inline const domain::Error ErrEntityFieldsOfOthers =
    domain::NewError(409, "entity-in-use", "La entidad tiene campos personalizados de otra extensión.");
inline const domain::Error ErrUnknownEntity =
    domain::BadRequest("unknown-entity", "La entidad de los campos personalizados no existe.");

inline constexpr size_t MaxEntityLabelChars = 60;

class EntitiesModule final {
public:
    explicit EntitiesModule(const Deps& deps) : st_(*deps.st) {}

    // Core entities first, then by owner and name.
    std::vector<domain::Entity> List();
    // Takes either form of the id ("core.product" finds "product").
    domain::Entity Get(std::string_view id);
    // Registers "<owner>.<name>", active; returns it as stored.
    domain::Entity Register(std::string_view owner, std::string_view name, std::string_view label);
    // Refused for a core entity and while field definitions refer to it.
    void Unregister(std::string_view owner, std::string_view name);
    // Marks every entity of the extension `owner` (never a core one).
    void setOwnerActive(const Context& ctx, std::string_view owner, bool active);
    void setOwnerActive(const Context& ctx, store::Store& st, std::string_view owner, bool active);
    // Makes the extension's registry entries match `schemas` in one
    // transaction: labels follow, kept entries come back active, missing ones
    // are created and the others removed with the field definitions on them.
    // Without `force`, an entry carrying a field that is not the extension's
    // own is refused with entity-in-use before anything changes.
    void syncRegistry(const Context& ctx, std::string_view extensionId,
                      const std::vector<domain::EntitySchema>& schemas, bool force);

private:
    store::Store& st_;
};

}  // namespace qv::service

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

extern const domain::Error ErrInvalidEntityOwner;
extern const domain::Error ErrInvalidEntityName;
extern const domain::Error ErrMissingEntityLabel;
extern const domain::Error ErrEntityLabelTooLong;
extern const domain::Error ErrEntityExists;
extern const domain::Error ErrEntityNotFound;
extern const domain::Error ErrCoreEntity;
extern const domain::Error ErrEntityInUse;
extern const domain::Error ErrEntityFieldsOfOthers;
extern const domain::Error ErrUnknownEntity;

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

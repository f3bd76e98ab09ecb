/*
 * Moves between stored entity ids and public references, so that normalizing the Ref of a core
 * entity gives its bare stored name again: "product" to "core.product" and back.
 */
#include "domain/entities.hpp"

#include <array>

#include "base/text.hpp"

namespace qv::domain {

namespace {

// An extension id: 1 to 64 bytes of a-z, 0-9 and "-", not starting or ending with "-".
bool ValidOwner(std::string_view owner) {
    // The minimum length of 1 is tested first, which keeps front() and back() from running on an
    // empty owner, as in ".lote".
    return base::OnlyOf(owner, {.lower = true, .digits = true, .extra = "-"}, 1, 64) &&
           owner.front() != '-' && owner.back() != '-';
}

// An entity name: 1 to 32 bytes of a-z, 0-9 and "_".
bool ValidName(std::string_view name) {
    return base::OnlyOf(name, {.lower = true, .digits = true, .extra = "_"}, 1, 32);
}

}  // namespace

bool IsCoreEntity(std::string_view id) {
    for (std::string_view core : CoreEntities) {
        if (id == core) return true;
    }
    return false;
}

std::string Entity::Ref() const {
    if (Owner == EntityOwnerCore) return std::string(EntityOwnerCore) + "." + Name;
    return Id;
}

std::pair<std::string, bool> NormalizeEntityId(std::string_view ref) {
    if (IsCoreEntity(ref)) return {std::string(ref), true};
    // The first full stop splits the text; a second one lands in the name, where ValidName refuses
    // it.
    size_t dot = ref.find('.');
    if (dot == std::string_view::npos) return {"", false};
    std::string_view owner = ref.substr(0, dot);
    std::string_view name = ref.substr(dot + 1);
    // "core" would pass ValidOwner, so it is settled here first.
    if (owner == EntityOwnerCore) {
        if (IsCoreEntity(name)) return {std::string(name), true};
        return {"", false};
    }
    if (!ValidOwner(owner) || !ValidName(name)) return {"", false};
    return {std::string(ref), true};
}

QV_JSON_DEFINE(Entity)

}  // namespace qv::domain

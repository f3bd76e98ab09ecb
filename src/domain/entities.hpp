#pragma once

// The entity registry: the kinds of records custom fields attach to. Core
// entities are stored as their bare name ("product"); an extension entity as
// its owner, a full stop and its name.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"

namespace qv::domain {

inline constexpr std::string_view EntityOwnerCore = "core";
inline constexpr std::string_view EntityProduct = "product";
inline constexpr std::string_view EntityCustomer = "customer";
inline constexpr std::string_view EntityProvider = "provider";
inline constexpr std::array<std::string_view, 3> CoreEntities = {EntityProduct, EntityCustomer,
                                                                 EntityProvider};

// One of the core entities, by its stored id.
bool IsCoreEntity(std::string_view id);

struct Entity {
    std::string Id;
    std::string Owner;
    std::string Name;
    std::string Label;
    bool Active = false;
    int64_t CreatedAt = 0;

    // The public reference: "core.<name>" for a core entity, else the Id.
    std::string Ref() const;

    bool operator==(const Entity&) const = default;
};
QV_JSON_FIELDS(Entity, (Id, "id"), (Owner, "owner"), (Name, "name"), (Label, "label"), (Active, "active"),
               (CreatedAt, "createdAt"))

// Maps a stored identifier or a public reference to the stored identifier;
// ok is false (and the text empty) for anything else.
std::pair<std::string, bool> NormalizeEntityId(std::string_view ref);

}  // namespace qv::domain

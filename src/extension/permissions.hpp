#pragma once

// What an extension asks to be allowed, as the administration shows it when a
// package is previewed and records it when one is installed, and which of
// those requests are sensitive enough to need an administrator's approval.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "extension/manifest.hpp"

namespace qv::extension {

struct Permission {
    std::string Kind;  // a domain::PermissionKind* value
    std::string Name;  // empty for storage
    bool Sensitive = false;

    bool operator==(const Permission&) const = default;
};
QV_JSON_FIELDS(Permission, (Kind, "kind"), (Name, "name"), (Sensitive, "sensitive"))

bool IsSensitive(std::string_view kind, std::string_view name);

// The listened internal events, actions, imports of other extensions'
// functions (as actions), hosts, storage, checkout, sources and background
// reads the manifest asks for, sorted by kind and then name, in byte order.
std::vector<Permission> Requested(const Manifest& m);

}  // namespace qv::extension

#pragma once

// What the opening of an older store moved, per extension, from the main
// database into the extension database.

#include <cstdint>
#include <string>

#include "base/json.hpp"

namespace qv::domain {

struct LegacyExtensionImport {
    std::string Id;
    // Its registry name, or the id when it has none.
    std::string Name;
    bool PackageImported = false;
    int64_t KeysImported = 0;
    // Rows left behind because the extension database already held keys for it.
    int64_t KeysDiscarded = 0;

    bool operator==(const LegacyExtensionImport&) const = default;
};
QV_JSON_FIELDS(LegacyExtensionImport, (Id, "id"), (Name, "name"), (PackageImported, "packageImported"),
               (KeysImported, "keysImported"), (KeysDiscarded, "keysDiscarded"))

}  // namespace qv::domain

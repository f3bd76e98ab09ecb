#pragma once

// What the restore of an extension backup and the administration of the
// extensions' stored data share.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/entity_schema.hpp"
#include "domain/extension_registry.hpp"
#include "extension/package.hpp"
#include "store/extension_data.hpp"

namespace qv::service {

// One extension of a backup that a restore brings back.
struct restoreCandidate {
    domain::ExtensionRestoreItem item;
    extension::Package pkg;
    std::string data;
    std::optional<domain::Extension> current;
    std::string auditWhat;
    std::string auditDetail;
};

// The extension's stored entity schemas; none when its entity database is
// damaged (the fault is logged): such a file holds nothing to read.
std::vector<domain::EntitySchema> schemasUnlessDamaged(const Context& ctx, store::ExtensionData& data,
                                                       std::string_view extensionId);
// Drops the extension's entity tables; a damaged entity database, whose
// tables cannot be read, goes whole.
void dropEntityData(const Context& ctx, store::ExtensionData& data, std::string_view extensionId);

// Every storage item of the extension in `data`, read in pages of 500 keys.
std::vector<store::StorageItem> storageItems(const Context& ctx, store::ExtensionData& data,
                                             std::string_view extensionId);

}  // namespace qv::service

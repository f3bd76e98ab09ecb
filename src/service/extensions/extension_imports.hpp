#pragma once

// Functions extensions offer each other: when an exported function satisfies
// an import, and the two checks the lifecycle runs with that rule. Both read
// the registry through the store they are given (a transaction's store inside
// one) and write nothing.

#include <string_view>

#include "base/context.hpp"
#include "domain/exports.hpp"
#include "extension/manifest.hpp"

namespace qv::store {
class Store;
}  // namespace qv::store

namespace qv::service {

// Same major version, and not below the minimum by precedence (a prerelease
// is below its release). An empty version or minimum counts as "1.0.0"; no
// export, or a version that does not parse, is incompatible.
bool exportCompatible(const domain::ExportSpec* exported, std::string_view minimum);

// Throws import-unavailable (409) for the first import, in manifest order,
// that an installed exporter does not satisfy; imports of extensions not
// installed pass.
void checkImports(const Context& ctx, store::Store& st, const extension::Manifest& manifest);

// Throws export-in-use (409) listing, sorted, every import of another
// installed extension (enabled or not) that `manifest`, the new version of
// `id`, would no longer satisfy.
void checkExportsInUse(const Context& ctx, store::Store& st, std::string_view id,
                       const extension::Manifest& manifest);

}  // namespace qv::service

/*
 * Fetches an installed extension's package in two reads, the registry's first because its hash is
 * the key for the second.
 */
#include "store/extension_data.hpp"

#include <exception>
#include <utility>

#include "base/format.hpp"
#include "store/extension_repos.hpp"

namespace qv::store {

StoredPackage InstalledPackage(const Context& ctx, Store& store, std::string_view extensionId) {
    domain::Extension extension = store.Extensions()->Get(ctx, extensionId);
    StoredPackage package;
    try {
        package.Bytes = store.ExtensionData()->Packages()->Get(ctx, extension.PackageSha256);
    } catch (...) {
        // The message shows only the first 12 characters of the hash. It still needs that string,
        // so the move into the result comes after this block.
        throw base::Errorf("paquete de la extensión %q (%.12s): %w", extensionId, extension.PackageSha256,
                           std::current_exception());
    }
    package.Sha256 = std::move(extension.PackageSha256);
    return package;
}

}  // namespace qv::store

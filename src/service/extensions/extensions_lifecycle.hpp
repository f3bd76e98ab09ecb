#pragma once

// The steps that installation, update, uninstall, permission changes and
// developer loads of extensions share: permission differences, audit
// entries, uninstall options and the texts of their entries.

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/errors.hpp"
#include "domain/extension_registry.hpp"
#include "domain/extension_views.hpp"
#include "domain/users.hpp"
#include "extension/manifest.hpp"
#include "extension/permissions.hpp"
#include "service/extensions/fields_reconcile.hpp"
#include "store/store.hpp"

namespace qv::service {

// The identity of a permission; the key of every permission set here.
struct permKey {
    std::string kind;
    std::string name;  // empty for storage

    auto operator<=>(const permKey&) const = default;
};

// The requested permissions against the stored ones: kept and added in the
// requested order, removed by kind and then name, in byte order.
struct permissionDiff {
    std::vector<domain::ExtensionPermission> kept;
    std::vector<extension::Permission> added;
    std::vector<domain::ExtensionPermission> removed;
};

permissionDiff diffPermissions(const std::vector<extension::Permission>& requested,
                               const std::vector<domain::ExtensionPermission>& stored);

// Appends an audit entry through `st`, the change's transaction: its failure
// passes on unchanged and aborts that transaction.
void audit(const Context& ctx, store::Store& st, std::string_view extensionId, std::string_view what,
           int64_t at, const domain::User& actor, std::string_view detail);

// The stored extension. ErrExtensionNotFound; other store errors pass
// unchanged, so that a transaction sees its own failure. Outside one,
// guarded(kExtensionReadFailed, ...) answers them.
domain::Extension readExtension(const Context& ctx, store::Store& st, std::string_view extensionId);
inline constexpr std::string_view kExtensionReadFailed = "No se pudo consultar la extensión.";

// The extension with its delivery state (null without one) and the number of
// pending permissions. ErrExtensionNotFound; other store errors pass unchanged.
domain::ExtensionView loadExtensionView(const Context& ctx, store::Store& st, std::string_view extensionId);

// version-not-newer (409).
domain::Error errVersionNotNewer(std::string_view newVersion, std::string_view installedVersion);

// What an uninstall keeps or deletes; both false unless an option sets them.
struct uninstallOptions {
    bool keepData = false;
    bool deleteFields = false;
};
using UninstallOption = std::function<void(uninstallOptions&)>;
// Leaves the storage keys and entity data in place; the entities go inactive.
UninstallOption KeepData();
// Deletes the custom fields the extension declared, with their values.
UninstallOption DeleteFields();

// The storage sentence of the uninstall's audit detail: empty for no keys,
// else one beginning with a space.
std::string storageNote(int64_t keys, bool kept);

// The texts already noted during this process; safe from any thread.
class notedSet {
public:
    // Whether `text` was not there yet.
    bool insert(std::string text);
    bool contains(std::string_view text) const;

private:
    mutable std::mutex mu_;
    std::set<std::string, std::less<>> texts_;
};

// The manifest's declared custom fields as the reconciliation takes them.
declaredFields declaredFieldsOf(const extension::Manifest& manifest);

// What a preview shows of a field plan: one entry per declared field, and the
// fields the extension declares no more.
struct previewedFields {
    std::vector<domain::ExtensionPreviewField> fields;
    std::vector<domain::ExtensionFieldRef> released;
};
previewedFields previewFields(const fieldPlan& plan);

// The entities sentence of the uninstall's audit detail: empty for none,
// else one beginning with a space.
std::string entitiesNote(int64_t count, bool keepData);

// The answer to an update whose hook failed and whose revert succeeded; the
// hook's text is cut to 300 characters.
std::string updateRevertedDetail(const domain::Extension& previous, const extension::Manifest& next,
                                 const std::exception_ptr& hookError);

// What the developer-mode wiring learns of a package before loading it.
struct DevPackage {
    std::string Id;
    std::string Version;
    // SHA-256 of the package, 64 lower-case hex digits.
    std::string Sha256;
    // The ids the manifest requires or names as optional, sorted, without repeats.
    std::vector<std::string> Requires;
};

}  // namespace qv::service

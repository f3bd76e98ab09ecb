// Loading a developer's packages: no administrator, no approvals. The
// developer-mode wiring calls these directly; no route reaches them.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "extension/permissions.hpp"
#include "service/errors.hpp"
#include "service/extensions/action_host.hpp"
#include "service/extensions/extensions.hpp"
#include "store/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

// Reads everything from the parsed package and copies it into the result, since the manifest
// reference is only valid while pkg lives.
DevPackage ExtensionsModule::DevValidate(std::string_view bytes) {
    extension::Package pkg = parse(Context{}, bytes);
    const extension::Manifest& m = *pkg.Manifest;
    return DevPackage{m.Id, m.Version, pkg.Sha256, m.SortedDeclared()};
}

// Chooses between install, no change and update by comparing the package with the stored record.
// The flag in the result is false only when the stored package was already this one.
std::pair<domain::ExtensionView, bool> ExtensionsModule::DevLoad(std::string_view bytes) {
    const Context ctx;
    extension::Package pkg = parse(ctx, bytes);
    const extension::Manifest& m = *pkg.Manifest;

    domain::User actor;
    try {
        actor = systemActor(ctx, st_);
    } catch (...) {
        throw internalError("No se pudo obtener el usuario de sistema.", std::current_exception());
    }

    // Stays empty only on "not found". Other failures throw, or a store fault would be taken for a
    // first install.
    std::optional<domain::Extension> installed;
    try {
        installed = st_.Extensions()->Get(ctx, m.Id);
    } catch (...) {
        if (!base::Is(std::current_exception(), store::ErrNotFound)) {
            throw internalError("No se pudo consultar la extensión instalada.", std::current_exception());
        }
    }
    if (!installed) {
        // Each permission the manifest requests is handed to install as already granted, which
        // stands in for the administrator's approval.
        std::vector<domain::ExtensionPermissionRef> granted;
        for (const extension::Permission& p : extension::Requested(m)) granted.push_back({p.Kind, p.Name});
        return {install(bytes, pkg.Sha256, granted, true, true, actor), true};
    }
    // The hash decides, not the version: a rebuilt package with the same version, or a lower one,
    // goes on to update.
    if (installed->PackageSha256 == pkg.Sha256) {
        // The watcher calls this for every package it sees: an unchanged one writes nothing.
        try {
            return {loadView(ctx, st_, m.Id), false};
        } catch (...) {
            rethrowAsDomainError("No se pudo consultar la extensión instalada.");
        }
    }
    return {update(bytes, pkg.Sha256, true, actor), true};
}

}  // namespace qv::service

#pragma once

// Installs an extension straight into the registry, with its permissions
// already decided, for tests of the actions extensions call.

#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/crypto.hpp"
#include "domain/extension_registry.hpp"
#include "store/extension_repos.hpp"
#include "store/store.hpp"

namespace qv::service::testing {

// Granted action permissions by name.
inline std::vector<domain::ExtensionPermission> GrantedActions(const std::vector<std::string>& names) {
    std::vector<domain::ExtensionPermission> out;
    for (const std::string& name : names) out.push_back({"action", name, true, false});
    return out;
}

inline void InstallExtension(const Context& ctx, store::Store& st, const std::string& id,
                             std::vector<domain::ExtensionPermission> permissions, bool enabled = true) {
    store::ExtensionRecord ext;
    ext.Id = id;
    ext.Name = id;
    ext.Version = "1.0.0";
    ext.Sdk = 1;
    ext.Manifest = R"({"sdk":1,"id":")" + id + R"(","name":")" + id + R"(","version":"1.0.0"})";
    ext.PackageSha256 = base::SHA256Hex(id + ext.Manifest);
    ext.Enabled = enabled;
    ext.Permissions = std::move(permissions);
    st.Extensions()->Create(ctx, ext);
}

}  // namespace qv::service::testing

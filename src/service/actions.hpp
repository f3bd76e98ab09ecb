#pragma once

// The host side of the calls a running extension makes into the shop: one
// ExtensionActions per aggregate, read-only after construction, and one host
// per invocation made by its constructors. A host routes each call by its
// name, checks the switch, the extension's installation, enablement,
// requirements, permission and the caller's role, runs the action and keeps
// it in the action log. Refusals are answers the module reads; an error
// thrown by Call ends the invocation.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "domain/entity_schema.hpp"
#include "domain/events.hpp"
#include "domain/extension_registry.hpp"
#include "domain/users.hpp"
#include "extension/host_calls.hpp"
#include "service/module.hpp"

namespace qv::store {
class ExtensionData;
}  // namespace qv::store

namespace qv::service {

class ConfigModule;
class EntitiesModule;
class ProductsModule;
class StockModule;

// From an extension id to its per-machine identifier; throws when the
// machine identifier cannot be read.
using ExtensionIdentity = std::function<std::string(std::string_view extensionId)>;

// Lower-case hex HMAC-SHA256 of "quorvane/ext/" + id keyed by the machine
// identifier read from `machineIdFile` (its final line feed dropped).
std::string ExtensionMachineIDFrom(const std::filesystem::path& machineIdFile, std::string_view extensionId);
// The same with the operating system's machine identifier.
std::string ExtensionMachineID(std::string_view extensionId);

// The modules and parts the host calls into, owned by the aggregate.
struct ExtensionActionParts {
    ConfigModule* config = nullptr;
    ProductsModule* products = nullptr;
    StockModule* stock = nullptr;
    // ExtensionMachineID when empty.
    ExtensionIdentity identity;
    // Whether an event-source manager was given.
    bool sources = false;
    // The registry mirror of extension entities.
    EntitiesModule* entities = nullptr;
};

class ExtensionActions final {
public:
    ExtensionActions(const Deps& deps, ExtensionActionParts parts);

    // One delivered event: no caller.
    std::unique_ptr<extension::Host> HostFor(std::string_view extensionId, const domain::StoredEvent& event);
    // Neither event nor caller.
    std::unique_ptr<extension::Host> HostForCall(std::string_view extensionId);
    // A person's call; a user of kind system (or none) gives no caller.
    std::unique_ptr<extension::Host> HostForCaller(std::string_view extensionId, const domain::User* user);
    // As HostForCaller, keeping the session key whenever a caller is kept.
    std::unique_ptr<extension::Host> HostForSession(std::string_view extensionId, const domain::User* user,
                                                    std::string_view session);

    // The extension's identifier for this computer; throws when it cannot be read.
    std::string IdentityOf(std::string_view extensionId) const { return identity_(extensionId); }

    // Runs a lifecycle hook ("install", "update" or "uninstall") with a
    // lifecycle host. With entities declared or stored, the hook runs in one
    // transaction of the extension store; after an install or update hook the
    // stored schemas must be exactly `declared` and are mirrored into the
    // entity registry. A failed install or update leaves nothing of the hook
    // and re-mirrors the registry from what stayed. The hook's error passes
    // unchanged.
    using LifecycleHook = std::function<void(extension::Host&)>;
    void RunLifecycle(const Context& ctx, std::string_view extensionId, std::string_view kind,
                      const LifecycleHook& hook, const std::vector<domain::EntitySchema>& declared);
    // Mirrors the schemas stored now into the entity registry.
    void ResyncEntities(const Context& ctx, std::string_view extensionId);

private:
    friend class actionHost;

    // The extension's parsed manifest, kept by package hash: the registry
    // changes hash and stored manifest together. Null when it does not parse.
    std::shared_ptr<const extension::Manifest> manifestFor(const domain::Extension& extension);
    // entity-schema-mismatch unless the schemas stored through `tx` are the
    // declared ones; then mirrors them into the registry.
    void verifyEntities(const Context& ctx, store::ExtensionData& tx, std::string_view extensionId,
                        const std::vector<domain::EntitySchema>& declared);

    store::Store& st_;
    const base::Clock& clock_;
    ConfigModule* config_;
    ProductsModule* products_;
    StockModule* stock_;
    ExtensionIdentity identity_;
    bool sources_;
    EntitiesModule* entities_;
    std::mutex manifestsMu_;
    std::map<std::string, std::shared_ptr<const extension::Manifest>, std::less<>> manifests_;
};

}  // namespace qv::service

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

#include "base/byte_window.hpp"
#include "base/clock.hpp"
#include "base/disk_room.hpp"
#include "base/timers.hpp"
#include "domain/entity_schema.hpp"
#include "domain/events.hpp"
#include "domain/extension_registry.hpp"
#include "domain/users.hpp"
#include "extension/host_calls.hpp"
#include "extension/manifest_cache.hpp"
#include "service/extensions/action_log.hpp"
#include "service/module.hpp"

namespace qv::store {
class ExtensionData;
}  // namespace qv::store

namespace qv::service {

class CashModule;
class ConfigModule;
class CustomersModule;
class EntitiesModule;
class ExtensionHTTP;
class ExtensionInvoker;
class ExtensionSources;
class FieldsModule;
class HistoryModule;
class ExportsModule;
class ProductsModule;
class ProvidersModule;
class StockModule;
class UIEventsHub;
class exportFiles;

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
    // The event-source manager; none: the source calls are not implemented.
    std::shared_ptr<ExtensionSources> sources;
    UIEventsHub* uiEvents = nullptr;
    std::shared_ptr<ExtensionHTTP> http;
    std::shared_ptr<ExtensionInvoker> invoker;
    // The registry mirror of extension entities.
    EntitiesModule* entities = nullptr;
    CashModule* cash = nullptr;
    ExportsModule* exports = nullptr;
    // Sweeps expired export files; the process-wide timer thread when null.
    base::TimerSource* timers = nullptr;
    // Below its floor, what extensions would store is refused; none: not watched.
    std::shared_ptr<const base::DiskRoom> disk;
    // What one extension's action records of a day may take before they are
    // only counted; 0: actionLog::kDayBudget.
    int64_t actionLogBudget = 0;
};

// How the stored entity schemas differ from the declared ones, one note per
// difference ("falta la entidad x", ...); empty when they are the same.
std::vector<std::string> entityMismatches(const std::vector<domain::EntitySchema>& stored,
                                          const std::vector<domain::EntitySchema>& declared);

// An export file handed to the person who asked for it.
struct ExportDownload {
    std::string Name;
    std::string Mime;
    std::string Content;
};

// One nested call that led to an invocation: the target and its function.
struct callFrame {
    std::string Ext;
    std::string Name;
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
    // The host of a function another extension calls: its own copy of the
    // chain, the caller's person and session, and the event depth of the
    // calling host, so a chain of calls cannot restart the depth of events.
    std::unique_ptr<extension::Host> HostForNested(std::string_view extensionId, std::vector<callFrame> chain,
                                                   const domain::User* user, std::string_view session,
                                                   int64_t depth);

    // The extension's identifier for this computer; throws when it cannot be read.
    std::string IdentityOf(std::string_view extensionId) const { return identity_(extensionId); }

    // The waiting export file of the token, once, for the user and session
    // (the hash of the session token) it was made for, within its minute.
    // export-not-found otherwise, or when the extension that made it no
    // longer passes the base check; extension-not-assigned when the user's
    // role lost the extension. The file is gone from the store either way.
    ExportDownload TakeExport(const Context& ctx, std::string_view token, const domain::User& user,
                              std::string_view session);
    // Sign-out of the session (the hash of its token) and removal of an
    // extension drop their waiting export files.
    void DropExportsOfSession(std::string_view session);
    void DropExportsOfExtension(std::string_view extensionId);

    // Runs a lifecycle hook ("install", "update" or "uninstall") with a
    // lifecycle host. With entities declared or stored, the hook's entity
    // changes run in one transaction of the extension store, and its storage
    // writes, which commit one by one so that no other extension waits for
    // the hook, are put back when it fails; after an install or update hook
    // the stored schemas must be exactly `declared` and are mirrored into the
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
    std::shared_ptr<ExtensionSources> sources_;
    UIEventsHub* uiEvents_;
    std::shared_ptr<ExtensionHTTP> http_;
    std::shared_ptr<ExtensionInvoker> invoker_;
    EntitiesModule* entities_;
    CashModule* cash_;
    ExportsModule* exports_;
    std::shared_ptr<exportFiles> files_;
    // The catalogue's read modules hold nothing but the shared parts.
    std::shared_ptr<ProvidersModule> providers_;
    std::shared_ptr<HistoryModule> history_;
    std::shared_ptr<CustomersModule> customers_;
    std::shared_ptr<FieldsModule> fields_;
    // Token buckets of events.emit, by extension id and level.
    struct emitBucket {
        double tokens = 0;
        base::TimePoint last;
    };
    std::mutex emitMu_;
    std::map<std::string, emitBucket, std::less<>> emitBuckets_;
    // Bytes of the internal events each extension stored in the last day,
    // by extension id (under emitMu_), counted from the event log the first
    // time.
    std::map<std::string, base::ByteWindow, std::less<>> emitBytes_;
    std::shared_ptr<const base::DiskRoom> disk_;
    actionLog actionLog_;
    extension::ManifestCache manifests_;
};

}  // namespace qv::service

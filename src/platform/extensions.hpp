#pragma once

// The extension runtime as the backend drives it: the service options it
// hands to the service layer, its developer-mode preflight, its start, stop
// and pause. NewExtensions builds the runner (with its compiled-module cache
// under the data directory), the outbound client and the event-source
// manager; Start runs the dispatcher, the sources and, in developer mode,
// the watcher of the developer packages.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/disk_room.hpp"
#include "domain/entity_schema.hpp"
#include "platform/dev_watch.hpp"
#include "service/extensions/extension_runtime.hpp"
#include "service/services.hpp"

namespace qv::store {
class Store;
}  // namespace qv::store

namespace qv::extension::httpclient {
class Client;
}  // namespace qv::extension::httpclient

namespace qv::platform {

struct devMode;

class ExtensionRuntime {
public:
    virtual ~ExtensionRuntime() = default;

    // The options that connect the service layer to the runtime.
    virtual std::vector<service::Option> Options() = 0;
    // In developer mode, checks the developer packages; throws base::Error.
    virtual void PreflightDev(service::Services& svc) = 0;
    // Starts delivering events and running sources under `ctx`; once.
    virtual void Start(const Context& ctx, service::Services& svc) = 0;
    // Stops everything Start started and waits for it; safe without Start.
    virtual void Stop() = 0;
    // Stops starting deliveries and waits until none runs; returns the
    // resume. Throws ctx's error (having resumed) when ctx ends first.
    virtual std::function<void()> Pause(const Context& ctx) = 0;
};

// The event-source manager as the runtime drives it: the service layer's
// source operations, its own loop and its pause.
class SourceManager : public service::ExtensionSources {
public:
    // Runs until ctx ends; throws when it ends with an error.
    virtual void Run(const Context& ctx) = 0;
    // Stops every stream and waits for them; returns the resume. Throws when
    // they cannot be paused, having resumed what it paused.
    virtual std::function<void()> Pause(const Context& ctx) = 0;
};
using SourceManagerFactory = std::function<std::unique_ptr<SourceManager>(
    store::Store& st, extension::httpclient::Client& http, std::function<void()> wake)>;

// Runs a lifecycle hook's function on the action host: `run` gets the
// extension's lifecycle host, inside one transaction of the extension store
// when entities are involved, with the stored schemas checked afterwards.
using LifecycleRun = std::function<void(extension::Host& host)>;
using LifecycleRunner = std::function<void(
    const Context& ctx, service::Services& svc, std::string_view extensionId, std::string_view hook,
    const LifecycleRun& run, const std::vector<domain::EntitySchema>& declared)>;

// What developer mode needs of the extension administration.
struct DevAdministration {
    DevValidateFunc validate;
    DevLoadFunc load;
};
using DevAdministrationFor = std::function<DevAdministration(service::Services& svc)>;

// What the caller supplies; anything left empty takes its default (the event-source
// manager; the action host's lifecycle runner; packages checked by the runner
// and not loaded).
struct ExtensionsConfig {
    SourceManagerFactory newSources;
    LifecycleRunner runLifecycle;
    DevAdministrationFor devAdministration;
    // The free space of the databases' disk: below its floor what extensions
    // would store is refused and their sources pause. None: not watched.
    std::shared_ptr<const base::DiskRoom> disk;
};

// The runtime over `st`. Throws base::Error ("extensiones: ...") when the
// compiled-module cache cannot be opened, leaving nothing running.
std::unique_ptr<ExtensionRuntime> NewExtensions(store::Store& st, ExtensionsConfig cfg = {});

// Whether developer mode is on.
bool DevModeActive();

// Removes the developer-mode data folder, once; does nothing outside developer mode.
void CleanupDevData();

}  // namespace qv::platform

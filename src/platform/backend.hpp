#pragma once

// The backend: everything behind the HTTP handler. openBackend builds it in
// one fixed order (store, help catalogue, update checker, extension runtime,
// services, developer-mode preflight and administrator, printer registry,
// running runtime, backups manager, maintenance) and undoes what it built when a step fails;
// Close takes it down in the reverse order of what runs, the store last.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "api/server.hpp"
#include "base/context.hpp"
#include "platform/extensions.hpp"
#include "platform/outside.hpp"
#include "platform/store_holder.hpp"
#include "platform/temp_folder.hpp"

namespace qv::service {
struct Services;
}  // namespace qv::service

namespace qv::platform {

// The steps that open the parts; tests replace some.
struct BackendParts {
    std::function<std::unique_ptr<StoreHolder>()> openStore = [] { return OpenStoreHolder(); };
    std::function<Started<api::Help>()> startHelp = [] { return StartHelp(); };
    std::function<Started<api::Updates>(std::string_view productKind)> startUpdates =
        [](std::string_view kind) { return StartUpdates(kind); };
    std::function<std::unique_ptr<ExtensionRuntime>(StoreHolder&)> newExtensions = [](StoreHolder& st) {
        ExtensionsConfig cfg;
        const std::filesystem::path folder = std::filesystem::path(st.Path()).parent_path();
        cfg.disk = std::make_shared<base::DiskRoom>(folder.empty() ? "." : folder.string());
        return NewExtensions(st, std::move(cfg));
    };
    std::function<std::unique_ptr<printing::Registry>()> openPrinting = [] { return OpenPrinting(); };
    std::function<Started<api::Backups>(const Context&, StoreHolder&, service::Services&, ExtensionRuntime&)>
        startBackups = [](const Context& ctx, StoreHolder& st, service::Services& svc,
                          ExtensionRuntime& ext) { return StartBackups(ctx, st, svc, ext); };
    std::function<std::function<void()>(const Context&, service::Services&)> startMaintenance;
};

class Backend {
public:
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    StoreHolder& Store() { return *store_; }
    service::Services& Services() { return *svc_; }
    printing::Registry& Printing() { return *printing_; }
    // The options every HTTP handler of this backend is built with.
    const std::vector<api::Option>& Options() const { return opts_; }

    // Gives back what a burst of requests left once the server is quiet: the
    // idle database connections but one per file, and freed memory.
    void ReleaseIdle();

    // Stops the maintenance, the backups loop, the extension runtime, the
    // update checker and the help catalogue, then closes the store (the
    // databases are checkpointed and closed) and throws its close error.
    // Later calls do nothing.
    void Close();

private:
    friend std::unique_ptr<Backend> openBackend(const Context& ctx, BackendParts parts);
    Backend() = default;

    std::unique_ptr<StoreHolder> store_;
    std::unique_ptr<ProcessTempFolder> temp_;
    Started<api::Help> help_;
    Started<api::Updates> updates_;
    std::unique_ptr<ExtensionRuntime> extensions_;
    std::unique_ptr<service::Services> svc_;
    std::unique_ptr<printing::Registry> printing_;
    Started<api::Backups> backups_;
    std::function<void()> stopMaintenance_ = [] {};
    std::vector<api::Option> opts_;
    bool closed_ = false;
};

// Builds the backend; its background loops run under `ctx`. Throws the
// error of the step that failed, with nothing left open.
std::unique_ptr<Backend> openBackend(const Context& ctx, BackendParts parts = {});

}  // namespace qv::platform

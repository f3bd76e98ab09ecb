#pragma once

// The extension runtime as the backend drives it: the service options it
// hands to the service layer, its developer-mode preflight, its start, stop
// and pause. Until extensions run in this program, NewExtensions gives a
// runtime with nothing to run, and developer mode is never on.

#include <functional>
#include <memory>
#include <vector>

#include "base/context.hpp"
#include "service/services.hpp"

namespace qv::store {
class Store;
}  // namespace qv::store

namespace qv::platform {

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

// The runtime over `st`. Throws base::Error ("extensiones: ...").
std::unique_ptr<ExtensionRuntime> NewExtensions(store::Store& st);

// Whether developer mode is on.
bool DevModeActive();

// Removes the developer-mode data folder; does nothing outside developer mode.
void CleanupDevData();

}  // namespace qv::platform

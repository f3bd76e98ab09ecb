#pragma once

// The services the process starts beside the backend and hands to the API:
// the printer registry over printers.json, the help-video catalogue, the
// update checker and the backups manager. Each started one comes with the
// operation that stops it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/outside.hpp"
#include "base/context.hpp"
#include "printing/registry.hpp"

namespace qv::service {
struct Services;
}  // namespace qv::service

namespace qv::platform {

class ExtensionRuntime;
class StoreHolder;

template <class T>
struct Started {
    // Absent when the program has no such service.
    std::shared_ptr<T> service;
    // Stops it and waits for its work; calls after the first do nothing.
    std::function<void()> stop = [] {};
};

// The printer registry over printers.json in the data directory. Throws
// base::Error when the file cannot be read or is malformed.
std::unique_ptr<printing::Registry> OpenPrinting();

// The base address of the maker's online service: the build-time setting
// without surrounding spaces and trailing slashes, or the built-in address
// when that leaves nothing.
std::string PlatformServerURL();
std::string platformServerURL(std::string_view setting);

// The help-video catalogue, refreshing in the background, with its cache in
// the data directory.
Started<api::Help> StartHelp();
Started<api::Help> startHelpAt(const std::string& baseURL);

// The update checker for the product kind ("server"), checking once in the
// background; switched off in developer mode and for a version that is not a
// release.
Started<api::Updates> StartUpdates(std::string_view productKind);
Started<api::Updates> startUpdatesAt(const std::string& baseURL, std::string_view productKind,
                                     std::string_view version);

// The backups manager over the holder, its loop running under `ctx`;
// restores pause the extension runtime first.
Started<api::Backups> StartBackups(const Context& ctx, StoreHolder& store, service::Services& svc,
                                   ExtensionRuntime& extensions);

}  // namespace qv::platform

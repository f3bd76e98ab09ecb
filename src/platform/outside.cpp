#include "platform/outside.hpp"

#include "platform/paths.hpp"
#include "printing/printers_file.hpp"

namespace qv::platform {

std::unique_ptr<printing::Registry> OpenPrinting() {
    return printing::NewRegistry(std::make_shared<printing::PrintersFile>(DataPath({"printers.json"})));
}

// The catalogue, the checker and the manager come with their own modules;
// until then the API answers without them (an empty video list, the
// "disabled" update status, no backup folder check).
Started<api::Help> StartHelp() {
    return {};
}

Started<api::Updates> StartUpdates(std::string_view) {
    return {};
}

Started<api::Backups> StartBackups(const Context&, StoreHolder&, service::Services&, ExtensionRuntime&) {
    return {};
}

}  // namespace qv::platform

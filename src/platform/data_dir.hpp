#pragma once

// The data directory: the one per-user folder that holds every file the
// server keeps.

#include <string>

namespace qv::platform {

// Developer mode's temporary folder when developer mode is on (InitDevMode
// has run); else QUORVANE_DATA_DIR made absolute when it is set and not
// empty; else the per-user default: "Quorvane" in APPDATA, "quorvane" in
// XDG_CONFIG_HOME, ".quorvane" in the home folder, or ".quorvane" in the
// working folder.
std::string resolveDataDir();

}  // namespace qv::platform

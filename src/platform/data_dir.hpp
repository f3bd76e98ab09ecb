#pragma once

// The data directory: the one per-user folder that holds every file the
// server keeps.

#include <string>

namespace qv::platform {

// QUORVANE_DATA_DIR made absolute when it is set and not empty; else the
// per-user default: "Quorvane" in APPDATA, "quorvane" in XDG_CONFIG_HOME,
// ".quorvane" in the home folder, or ".quorvane" in the working folder.
// Developer mode's own folder is not known here yet.
std::string resolveDataDir();

}  // namespace qv::platform

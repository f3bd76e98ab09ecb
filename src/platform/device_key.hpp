#pragma once

// The key that signs the device tokens of sign-in (auth/devices.hpp): random
// bytes kept in the server folder of the data directory, readable by the
// server's user only, so that a browser stays known across restarts.

#include <string>

namespace qv::platform {

// The key kept at `path`, made there first when the file is missing, holds
// no key or is a symbolic link (the tokens a lost key signed then no longer
// count). A key replaced is logged with why, a missing one only when
// `expected` (the shop has people, who may have had their browsers known).
// When it cannot be read or written, a key of this run is used and the
// failure logged: the tokens then end with the process.
std::string LoadDeviceKey(const std::string& path, bool expected);

// Its file: "device.key" in ServerDir.
std::string DeviceKeyFile();

}  // namespace qv::platform

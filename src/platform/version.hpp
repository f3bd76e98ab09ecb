#pragma once

// The program's version text: printed by the version command, logged at
// start, handed to the API and shown when the data is of a newer version.

#include <string_view>

namespace qv::platform {

inline constexpr std::string_view Version = "v0.20.0";

}  // namespace qv::platform

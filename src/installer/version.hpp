#pragma once

// Comparing the program's version texts.

#include <optional>
#include <string_view>

namespace qv::installer {

// Compares two version texts of the form: an optional "v", then three
// dot-separated decimal numbers (major, minor, patch); whatever follows the
// third number is ignored. Answers -1, 0 or 1, or nothing when either text
// does not have that form or a number does not fit a signed 64-bit integer.
std::optional<int> CompareVersions(std::string_view a, std::string_view b);

}  // namespace qv::installer

#pragma once

// Helpers shared by the installer's files; not for other folders.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::installer::detail {

// `exe` in double quotes, then a blank and `args` when they are not empty.
std::string commandLine(std::string_view exe, std::string_view args);

// The words of a product's argument text (split at blanks).
std::vector<std::string> splitArgs(std::string_view args);

int64_t currentProcessId();

}  // namespace qv::installer::detail

#pragma once

// Numbers read from a request's query or path.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::api {

// A base-10 integer with an optional sign and nothing else (no spaces, no
// fraction); none when the text is anything else or out of range.
std::optional<int64_t> parseInteger(std::string_view text);

}  // namespace qv::api

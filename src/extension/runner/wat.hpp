#pragma once

// WebAssembly text assembled with the interpreter's own tools, for modules
// written inline (tests, built-in fixtures).

#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::extension::runner {

// The binary module of the WebAssembly text `wat`, validated. Throws
// base::Error with the assembler's messages when the text is no valid module.
std::vector<uint8_t> AssembleWat(std::string_view wat);

}  // namespace qv::extension::runner

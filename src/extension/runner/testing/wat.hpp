#pragma once

// WebAssembly text assembled with the interpreter's own tools, for modules
// written inline in tests and benchmarks.

#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::extension::runner {

// The binary module of the WebAssembly text `wat`, validated. Throws
// base::Error with the assembler's messages when the text is no valid module.
// `threadsAndExceptions` also takes shared memories, atomic instructions and
// exception handling, which V8 compiles and the interpreter does not.
std::vector<uint8_t> AssembleWat(std::string_view wat, bool threadsAndExceptions = false);

}  // namespace qv::extension::runner

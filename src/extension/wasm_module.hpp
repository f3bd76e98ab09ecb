#pragma once

// What the package checks need of an extension's WebAssembly module, read
// from its binary form in one pass: the imports, the names it exports as
// functions and whether it has a start section. Nothing is compiled or
// validated beyond what that reading needs.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "extension/host_calls.hpp"

namespace qv::extension {

struct wasmInfo {
    // Names exported as functions; exports of other kinds are left out.
    std::set<std::string, std::less<>> exports;
    // In the order of the import section; empty without one.
    std::vector<Import> imports;
    bool hasStart = false;
};

// Reads `module` (the bytes of plugin.wasm). Throws base::Error with a
// Spanish text naming the first fault of the binary form; the text of a fault
// inside the export or import section begins with that section's name.
wasmInfo inspectWasm(std::string_view module);

}  // namespace qv::extension

/*
 * Tests for the WebAssembly header; input shorter than it compares unequal.
 */
#include "extension/wasm_binary.hpp"

namespace qv::extension {

bool hasWasmHeader(std::string_view module) {
    return module.substr(0, wasmHeader.size()) == wasmHeader;
}

}  // namespace qv::extension

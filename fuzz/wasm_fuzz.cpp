// A WebAssembly module on any bytes: inspectWasm reads it or refuses it with
// a base::Error; what it reads keeps to the reader's bounds.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "extension/wasm_module.hpp"
#include "support.hpp"

using qv::fuzz::require;

namespace {

bool fits(const std::string& name) {
    return name.size() <= 1024 && qv::base::ValidUTF8(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    qv::extension::wasmInfo info;
    try {
        info = qv::extension::inspectWasm(bytes);
    } catch (const qv::base::Error& e) {
        require(!e.Text().empty());
        return 0;
    }
    require(info.exports.size() <= 10000 && info.imports.size() <= 10000);
    for (const std::string& name : info.exports) require(fits(name));
    for (const auto& imp : info.imports) {
        require(fits(imp.Module) && fits(imp.Name));
        require(static_cast<uint8_t>(imp.Kind) <= 4);
    }
    return 0;
}

#include "extension/wasm_binary.hpp"

namespace qv::extension {

bool hasWasmHeader(std::string_view module) {
    return module.substr(0, wasmHeader.size()) == wasmHeader;
}

lebRead readLeb(std::string_view b, size_t maxBytes) {
    lebRead r;
    for (size_t i = 0;; ++i) {
        if (i == maxBytes) {
            r.status = lebRead::TooLong;
            r.used = i;
            return r;
        }
        if (i >= b.size()) {
            r.status = lebRead::End;
            r.used = i;
            return r;
        }
        const auto byte = static_cast<uint8_t>(b[i]);
        if (7 * i < 64) r.value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) {
            r.used = i + 1;
            return r;
        }
    }
}

}  // namespace qv::extension

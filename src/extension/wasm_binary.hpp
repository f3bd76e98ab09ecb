#pragma once

// The binary form of a WebAssembly module read from the front: its header,
// its LEB128 numbers and the walk over its sections. The package checks'
// reader (wasm_module.hpp) and the runner's (runner/module_info.hpp) are
// built on it; each words the faults for its own callers.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::extension {

// The magic number and version 1.
inline constexpr std::string_view wasmHeader{"\0asm\x01\0\0\0", 8};

bool hasWasmHeader(std::string_view module);

// An unsigned LEB128 number read from the front of some bytes.
struct lebRead {
    enum Status { Ok, End, TooLong };
    Status status = Ok;
    // Bits past the 64th are dropped.
    uint64_t value = 0;
    // The bytes read: on End all there were, on TooLong the most allowed.
    size_t used = 0;
};

// TooLong when the number would take more than `maxBytes` bytes, checked
// before the end of `b`. Inline, so that the V8 engine, a library of its
// own, walks modules with it too.
inline lebRead readLeb(std::string_view b, size_t maxBytes) {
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

// The id and size of the section whose id is at `header`.
struct wasmSectionHead {
    uint8_t id = 0;
    size_t header = 0;
    // Read with at most the walk's `maxSizeBytes` bytes.
    lebRead size;
    // Where the content begins, once the size is read.
    size_t start = 0;
};

// Walks the sections of `module` after its header: `sizeOf(head)` judges
// each head and returns the content's size (throwing on a fault, with the
// caller's words), then `fn(id, header, start, end)` takes the section.
template <class SizeOf, class Fn>
void walkSections(std::string_view module, size_t maxSizeBytes, SizeOf sizeOf, Fn fn) {
    for (size_t pos = wasmHeader.size(); pos < module.size();) {
        wasmSectionHead head;
        head.id = static_cast<uint8_t>(module[pos]);
        head.header = pos;
        head.size = readLeb(module.substr(pos + 1), maxSizeBytes);
        head.start = pos + 1 + head.size.used;
        const size_t size = sizeOf(head);
        fn(head.id, head.header, head.start, head.start + size);
        pos = head.start + size;
    }
}

// For estimates of what a module costs: `fn(id, content)` takes each whole
// section, and the walk ends quietly at the first whose size does not read
// or runs past the end (the engine refuses the module having read no
// further than that).
template <class Fn>
void walkWholeSections(std::string_view module, Fn fn) {
    struct cut {};
    try {
        walkSections(
            module, 5,
            [&](const wasmSectionHead& head) {
                if (head.size.status != lebRead::Ok || head.size.value > module.size() - head.start)
                    throw cut{};
                return static_cast<size_t>(head.size.value);
            },
            [&](uint8_t id, size_t, size_t start, size_t end) { fn(id, module.substr(start, end - start)); });
    } catch (const cut&) {
        // Counted up to there.
    }
}

}  // namespace qv::extension

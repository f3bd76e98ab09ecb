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

namespace qv::extension {

// The descriptor byte of an import: 0 function, 1 table, 2 memory, 3 global,
// 4 tag. Any other byte only ever appears in a message.
enum class ImportKind : uint8_t { Function = 0, Table = 1, Memory = 2, Global = 3, Tag = 4 };

// "una función", "una tabla", ... or "algo de tipo %d"; %v and %s print it so.
std::string FormatValue(ImportKind kind);

struct Import {
    std::string Module;
    std::string Name;
    ImportKind Kind = ImportKind::Function;

    bool operator==(const Import&) const = default;
};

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

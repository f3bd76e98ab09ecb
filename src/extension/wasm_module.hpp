#pragma once

// What the package checks need of an extension's WebAssembly module, read
// from its binary form in one pass: the imports, the names it exports as
// functions and whether it has a start section; and the bounds a module must
// keep to be run here, checked in that pass. Nothing is compiled or validated
// beyond what that reading needs.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "extension/host_calls.hpp"

namespace qv::extension {

// What one instance of a module may hold, and what a module may ask an
// engine to validate. The runner caps growth at run time by the first two;
// a module whose declared sizes pass them cannot run and is refused.
//
// Linear memory, in pages of 64 KiB: 64 MiB.
inline constexpr uint32_t MaxPages = 1024;
// Elements of one table. Compilers emit one function table of a few hundred
// to a few thousand entries; an entry costs an engine 8 to 40 bytes.
inline constexpr uint32_t MaxTableElements = 65536;
// Tables a module defines (compilers emit one).
inline constexpr uint32_t MaxTables = 8;
// Functions (imported ones included), globals, data segments and the entries
// of all element segments: the interpreter makes an object of some hundreds
// of bytes for each in every instance. Compilers emit some thousands of
// functions, tens of globals and segments, and elements to fill the tables.
inline constexpr uint32_t MaxFunctions = 100000;
inline constexpr uint32_t MaxGlobals = 10000;
inline constexpr uint32_t MaxDataSegments = 10000;
inline constexpr uint32_t MaxElements = MaxTables * MaxTableElements;
// Blocks, loops and ifs open at once in a function body: validating and
// compiling a body costs the engines memory for each one open.
inline constexpr uint32_t MaxNestingDepth = 10000;
// The code of one function body.
inline constexpr uint32_t MaxFunctionBodyBytes = 1 << 20;
// What V8 refuses and the interpreter would take, refused on both engines
// so that a module runs on every machine or on none: function types, the
// parameters and the results of one, the parameters and locals of one
// function, and the labels of one br_table besides its default.
inline constexpr uint32_t MaxTypes = 100000;
inline constexpr uint32_t MaxFunctionParams = 1000;
inline constexpr uint32_t MaxFunctionResults = 1000;
inline constexpr uint32_t MaxFunctionLocals = 50000;
inline constexpr uint32_t MaxBranchTableLabels = 65520;
// The labels of all the br_tables of a module: the interpreter keeps some
// tens of bytes and spends about a microsecond compiling each.
inline constexpr uint32_t MaxModuleBranchLabels = 1 << 20;
// Exception handling and atomic instructions, which V8 compiles and the
// interpreter does not, are refused as well, and so are data segments
// flagged past 2, sections of unknown kinds and custom sections without a
// whole UTF-8 name, which only one engine took.

// Throw base::Error naming the bound a defined memory or table passes:
// `flags` and `initial` as the module's limits declare them.
void checkMemoryBounds(uint8_t flags, uint64_t initial, uint32_t maxPages);
void checkTableBounds(uint32_t table, uint64_t initial, uint32_t maxElements);
void checkTableCount(uint64_t tables);

struct wasmInfo {
    // Names exported as functions; exports of other kinds are left out.
    std::set<std::string, std::less<>> exports;
    // In the order of the import section; empty without one.
    std::vector<Import> imports;
    bool hasStart = false;
};

// Reads `module` (the bytes of plugin.wasm). Throws base::Error with a
// Spanish text naming the first fault of the binary form or the first bound
// above that it passes; the text of a fault inside the export or import
// section begins with that section's name.
wasmInfo inspectWasm(std::string_view module);

// The part of inspectWasm that holds whatever an instance's memory and
// tables may be: the counts, the code and the features above. The runner
// checks it before either engine compiles a module.
void checkModuleBounds(std::string_view module);

}  // namespace qv::extension

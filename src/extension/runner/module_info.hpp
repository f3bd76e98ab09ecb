#pragma once

// What the runner reads of a module's bytes itself: its imports and exports
// with their function types and its memory, and a copy of the module whose
// memory and tables cannot grow past their bounds. Both engines take that
// copy, so the bounds hold the same way whichever runs the module.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extension/runner/engine.hpp"

namespace qv::extension::runner {

enum class ExternKind : uint8_t { Func = 0, Table = 1, Memory = 2, Global = 3, Tag = 4 };

struct ImportInfo {
    std::string module;
    std::string name;
    ExternKind kind = ExternKind::Func;
    engine::FuncType type;  // functions only
};

struct ExportInfo {
    std::string name;
    ExternKind kind = ExternKind::Func;
    engine::FuncType type;  // functions only
};

struct MemoryInfo {
    uint64_t initial = 0;
    std::optional<uint64_t> maximum;
    bool imported = false;
};

struct TableInfo {
    uint64_t initial = 0;
    std::optional<uint64_t> maximum;
};

struct ModuleInfo {
    std::vector<ImportInfo> imports;
    std::vector<ExportInfo> exports;
    std::optional<MemoryInfo> memory;  // the first memory, imported or defined
    std::vector<TableInfo> tables;     // the tables it defines
    bool hasStart = false;

    const ExportInfo* Export(std::string_view name, ExternKind kind) const;
};

// Reads the sections that describe the module. Throws base::Error when the
// bytes are no module or those sections are malformed (the engine validates
// the rest).
ModuleInfo ReadModuleInfo(std::span<const uint8_t> wasm);

// `wasm` with the maximum of its defined memories lowered to `maxPages` and
// of its tables to `maxTableElements` (and set where there was none), so
// growing past them fails as WebAssembly says, and without its custom
// sections (their names were checked), so that no engine reads their
// content and judges the module by it. Throws base::Error when an
// initial size is larger, a memory is shared or of 64 bits, the module
// defines more tables than extension::MaxTables, or it passes a bound of
// extension::checkModuleBounds (what one engine would refuse is refused
// before either compiles).
std::vector<uint8_t> CapModule(std::span<const uint8_t> wasm, uint32_t maxPages, uint32_t maxTableElements);

// When instances of `wasm` can be brought back to their state after
// initialisation, adds the exports the plan names to `wasm` and returns the
// plan. Not for modules that import memories, tables or globals, have
// passive segments, several memories, mutable globals that are not numbers,
// or constant expressions this reader does not know; nor when a name it
// would add is taken.
std::optional<engine::ResetPlan> AddResetExports(std::vector<uint8_t>& wasm);

// The signature as the checks write it: "i64,i32->", "->i32", "->".
std::string Signature(const engine::FuncType& type);

}  // namespace qv::extension::runner

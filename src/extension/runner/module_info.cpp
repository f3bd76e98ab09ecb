/*
 * Parses WebAssembly binaries section by section and rewrites them without an engine. A bounded
 * cursor reads the fields, and one shared walk over the sections feeds three jobs: summing up
 * imports, exports, memories and tables; rebuilding a module with capped limits and no custom
 * sections; and adding exports that let a host reach the state it must reset. The two rewriters
 * copy untouched sections byte for byte and re-encode only those they change. Malformed input ends
 * in an exception, except that the reset rewriter answers it with an empty result.
 */
#include "extension/runner/module_info.hpp"

#include <algorithm>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "extension/wasm_binary.hpp"
#include "extension/wasm_module.hpp"

namespace qv::extension::runner {

namespace {

// The code section (10) has no name here because nothing looks inside it: it is skipped or copied
// whole.
enum Section : uint8_t {
    kCustom = 0,
    kType = 1,
    kImport = 2,
    kFunction = 3,
    kTable = 4,
    kMemory = 5,
    kGlobal = 6,
    kExport = 7,
    kStart = 8,
    kElement = 9,
    kData = 11
};

// A cursor over [pos_, end_) of the whole module rather than of a slice, so the positions in
// errors are offsets into the module. Copies move independently, so a callback that takes one by
// value may stop reading anywhere.
class Reader {
public:
    Reader(std::span<const uint8_t> bytes, size_t pos, size_t end) : bytes_(bytes), pos_(pos), end_(end) {}

    bool AtEnd() const { return pos_ >= end_; }
    size_t Pos() const { return pos_; }

    uint8_t Byte() {
        if (pos_ >= end_) Fail("fin inesperado");
        return bytes_[pos_++];
    }

    // Up to one byte more than `maxBits` needs.
    static size_t LebBytes(int maxBits) { return static_cast<size_t>(maxBits + 13) / 7; }
    // The cap is 45 / 7 = 6 bytes for 32 bits and 77 / 7 = 11 for 64. The position moves before
    // the status is checked, so an error points past the bytes already used.
    uint64_t Leb(int maxBits) {
        const lebRead r = readLeb(View(), LebBytes(maxBits));
        pos_ += r.used;
        if (r.status == lebRead::End) Fail("fin inesperado");
        if (r.status == lebRead::TooLong) Fail("entero LEB128 demasiado largo");
        return r.value;
    }
    uint32_t U32() { return static_cast<uint32_t>(Leb(32)); }

    // The length is compared with the bytes left before the string is built, so a huge one neither
    // allocates nor reads past the section. The bytes are taken as they come, with no check of
    // their encoding.
    std::string Name() {
        const uint32_t n = U32();
        if (n > end_ - pos_) Fail("nombre más largo que la sección");
        std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        return s;
    }

    [[noreturn]] void Fail(std::string_view what) const { FailAt(pos_, what); }
    // Static so that the section walk can report a bad size before there is a Reader for that
    // section.
    [[noreturn]] static void FailAt(size_t pos, std::string_view what) {
        throw base::Errorf("módulo WebAssembly mal formado en el byte %d: %s", pos, what);
    }

private:
    std::string_view View() const {
        return {reinterpret_cast<const char*>(bytes_.data()) + pos_, end_ > pos_ ? end_ - pos_ : 0};
    }

    std::span<const uint8_t> bytes_;
    size_t pos_;
    size_t end_;
};

// Types outside this list, such as funcref (0x70) or v128 (0x7b), give Unknown instead of an
// error; the caller decides whether that matters.
engine::ValType ValTypeOf(uint8_t b) {
    switch (b) {
        case 0x7f:
            return engine::ValType::I32;
        case 0x7e:
            return engine::ValType::I64;
        case 0x7d:
            return engine::ValType::F32;
        case 0x7c:
            return engine::ValType::F64;
        case 0x6f:
            return engine::ValType::ExternRef;
        default:
            return engine::ValType::Unknown;
    }
}

struct WasmLimits {
    uint8_t flags = 0;
    uint64_t initial = 0;
    std::optional<uint64_t> maximum;
};

// Bit 0 of the flags announces a maximum and bit 2 makes both numbers 64-bit: flags 5 means a
// 64-bit initial followed by a 64-bit maximum. Bit 1 is accepted and left in flags for the caller
// to judge.
WasmLimits readWasmLimits(Reader& r) {
    WasmLimits l;
    l.flags = r.Byte();
    if (l.flags > 7) r.Fail("límites no válidos");
    const int bits = (l.flags & 4) != 0 ? 64 : 32;
    l.initial = r.Leb(bits);
    if ((l.flags & 1) != 0) l.maximum = r.Leb(bits);
    return l;
}

// Writes the shortest unsigned encoding, low seven bits first: 300 becomes 0xac 0x02. The test
// comes last so that 0 still writes one byte.
void WriteLeb(std::vector<uint8_t>& out, uint64_t v) {
    do {
        uint8_t b = v & 0x7f;
        v >>= 7;
        if (v != 0) b |= 0x80;
        out.push_back(b);
    } while (v != 0);
}

// Calls `fn(id, reader over the section's content, start, end)` for each section.
template <class Fn>
void ForEachSection(std::span<const uint8_t> wasm, Fn fn) {
    const std::string_view bytes(reinterpret_cast<const char*>(wasm.data()), wasm.size());
    if (!hasWasmHeader(bytes)) {
        throw base::Error("no es un módulo WebAssembly (cabecera o versión desconocida)");
    }
    // A size that is cut off or overruns the module throws here, before any callback sees the
    // section. Comparing with the bytes left avoids a sum that could overflow.
    auto sizeOf = [&](const wasmSectionHead& head) -> size_t {
        if (head.size.status == lebRead::End) Reader::FailAt(head.start, "fin inesperado");
        if (head.size.status == lebRead::TooLong) Reader::FailAt(head.start, "entero LEB128 demasiado largo");
        const auto size = static_cast<uint32_t>(head.size.value);
        if (size > wasm.size() - head.start) Reader::FailAt(head.start, "sección más larga que el módulo");
        return size;
    };
    // The callback gets the section's own start as well as its content, so [header, end) can be
    // copied whole, id and size included.
    walkSections(bytes, Reader::LebBytes(32), sizeOf,
                 [&](uint8_t id, size_t header, size_t start, size_t end) {
                     fn(id, Reader(wasm, start, end), header, end);
                 });
}

}  // namespace

// Name and kind must both match; the first hit wins. The pointer goes into exports, so it lasts
// only while that vector is unchanged.
const ExportInfo* ModuleInfo::Export(std::string_view name, ExternKind kind) const {
    for (const ExportInfo& e : exports) {
        if (e.name == name && e.kind == kind) return &e;
    }
    return nullptr;
}

// Type indexes are checked as they are read, so the type section has to come before the imports
// and functions that use it. Exports wait until the walk ends, when the list of functions is
// complete.
ModuleInfo ReadModuleInfo(std::span<const uint8_t> wasm) {
    ModuleInfo info;
    std::vector<engine::FuncType> types;
    std::vector<uint32_t> funcTypes;  // type index of every function, imported ones first
    // The reference goes into types and would dangle once that vector grows, so callers copy the
    // type or drop the result.
    auto typeAt = [&](Reader& r, uint32_t index) -> const engine::FuncType& {
        if (index >= types.size()) r.Fail("índice de tipo fuera de rango");
        return types[index];
    };
    struct PendingExport {
        std::string name;
        ExternKind kind;
        uint32_t index;
    };
    std::vector<PendingExport> exports;
    ForEachSection(wasm, [&](uint8_t id, Reader r, size_t, size_t) {
        switch (id) {
            case kType: {
                for (uint32_t n = r.U32(), i = 0; i < n; ++i) {
                    if (r.Byte() != 0x60) r.Fail("tipo que no es de función");
                    engine::FuncType t;
                    // Counts come from the file and reserve nothing. Each turn reads at least one
                    // byte, so a false count soon runs into the end of the section and throws.
                    for (uint32_t k = r.U32(), j = 0; j < k; ++j) t.params.push_back(ValTypeOf(r.Byte()));
                    for (uint32_t k = r.U32(), j = 0; j < k; ++j) t.results.push_back(ValTypeOf(r.Byte()));
                    types.push_back(std::move(t));
                }
                break;
            }
            case kImport: {
                for (uint32_t n = r.U32(), i = 0; i < n; ++i) {
                    ImportInfo imp;
                    imp.module = r.Name();
                    imp.name = r.Name();
                    const uint8_t kind = r.Byte();
                    switch (kind) {
                        case 0: {
                            const uint32_t t = r.U32();
                            imp.type = typeAt(r, t);
                            // Imported functions take the first indexes: with two of them, the
                            // first entry of the function section is function 2.
                            funcTypes.push_back(t);
                            break;
                        }
                        // Read only to move the cursor to the next import; an imported table does
                        // not enter info.tables.
                        case 1:
                            r.Byte();
                            readWasmLimits(r);
                            break;
                        case 2: {
                            WasmLimits l = readWasmLimits(r);
                            // The first memory seen is the one described, and an imported one
                            // comes first because its section does. The last field tells imported
                            // from defined.
                            if (!info.memory) info.memory = MemoryInfo{l.initial, l.maximum, true};
                            break;
                        }
                        // A global import is a value type and a mutability byte.
                        case 3:
                            r.Byte();
                            r.Byte();
                            break;
                        // A tag import is an attribute byte and a type index.
                        case 4:
                            r.Byte();
                            r.U32();
                            break;
                        default:
                            r.Fail("tipo de import desconocido");
                    }
                    // The cast relies on ExternKind having the values of the binary format; the
                    // switch has already refused anything above 4.
                    imp.kind = static_cast<ExternKind>(kind);
                    info.imports.push_back(std::move(imp));
                }
                break;
            }
            case kFunction: {
                for (uint32_t n = r.U32(), i = 0; i < n; ++i) {
                    const uint32_t t = r.U32();
                    // Called only for its range check, which lets the export loop below index
                    // types without another one.
                    typeAt(r, t);
                    funcTypes.push_back(t);
                }
                break;
            }
            case kTable: {
                for (uint32_t n = r.U32(), i = 0; i < n; ++i) {
                    r.Byte();
                    WasmLimits l = readWasmLimits(r);
                    info.tables.push_back(TableInfo{l.initial, l.maximum});
                }
                break;
            }
            case kMemory: {
                // Only the first memory is read. What follows it in the section is ignored, since
                // the walk moves on by the section's end and not by this cursor.
                if (r.U32() > 0) {
                    WasmLimits l = readWasmLimits(r);
                    if (!info.memory) info.memory = MemoryInfo{l.initial, l.maximum, false};
                }
                break;
            }
            case kExport: {
                for (uint32_t n = r.U32(), i = 0; i < n; ++i) {
                    PendingExport e;
                    e.name = r.Name();
                    const uint8_t kind = r.Byte();
                    if (kind > 4) r.Fail("tipo de export desconocido");
                    e.kind = static_cast<ExternKind>(kind);
                    e.index = r.U32();
                    exports.push_back(std::move(e));
                }
                break;
            }
            case kStart:
                info.hasStart = true;
                break;
            default:
                break;
        }
    });
    // Function indexes are checked against imported and defined functions together. Exports of
    // other kinds keep an empty type, and their index is not checked.
    for (PendingExport& e : exports) {
        ExportInfo out{std::move(e.name), e.kind, {}};
        if (e.kind == ExternKind::Func) {
            if (e.index >= funcTypes.size())
                throw base::Errorf("export %q de una función que no existe", out.name);
            out.type = types[funcTypes[e.index]];
        }
        info.exports.push_back(std::move(out));
    }
    return info;
}

// Returns a copy in which each memory and table the module defines has an explicit maximum within
// the bounds given, whether or not it declared one. Imported ones are copied as they are. Input
// that breaks a bound makes it throw, so no partial module is returned.
std::vector<uint8_t> CapModule(std::span<const uint8_t> wasm, uint32_t maxPages, uint32_t maxTableElements) {
    extension::checkModuleBounds({reinterpret_cast<const char*>(wasm.data()), wasm.size()});
    std::vector<uint8_t> out;
    out.reserve(wasm.size() + 16);
    // This runs before the header is checked, so the length is clamped for input shorter than a
    // header.
    out.insert(out.end(), wasm.begin(), wasm.begin() + std::min(wasm.size(), wasmHeader.size()));
    size_t copied = wasmHeader.size();
    uint32_t tables = 0;
    // With a bound of 256, a declared maximum of 1000 becomes 256, one of 10 stays 10, and none
    // becomes 256. The flags byte is always 1, a 32-bit limit with a maximum, so any other flag
    // has to be dealt with before this call or it is lost.
    auto capped = [](std::vector<uint8_t>& body, const WasmLimits& l, uint32_t bound) {
        body.push_back(0x01);
        WriteLeb(body, l.initial);
        WriteLeb(body, l.maximum ? std::min<uint64_t>(*l.maximum, bound) : bound);
    };
    ForEachSection(wasm, [&](uint8_t id, Reader r, size_t headerStart, size_t end) {
        out.insert(out.end(), wasm.begin() + copied, wasm.begin() + headerStart);
        // Moved on before the early returns: otherwise a dropped custom section would be copied
        // back by the next turn.
        copied = end;
        // Custom sections change nothing a module does, and each engine reads
        // some of them in its own way: neither sees them.
        if (id == kCustom) return;
        if (id != kMemory && id != kTable) {
            out.insert(out.end(), wasm.begin() + headerStart, wasm.begin() + end);
            return;
        }
        // Built apart because the section's size is written before its content and capping can
        // change it: a maximum that was absent adds bytes.
        std::vector<uint8_t> body;
        const uint32_t n = r.U32();
        WriteLeb(body, n);
        // Added in 64 bits so that a count near the 32-bit limit cannot wrap. The running total
        // covers repeated table sections too.
        if (id == kTable) extension::checkTableCount(uint64_t{tables} + n);
        for (uint32_t i = 0; i < n; ++i) {
            if (id == kTable) {
                const uint8_t type = r.Byte();
                if (type != 0x70 && type != 0x6f) r.Fail("tipo de tabla desconocido");
                body.push_back(type);
            }
            WasmLimits l = readWasmLimits(r);
            if (id == kMemory) {
                extension::checkMemoryBounds(l.flags, l.initial, maxPages);
                capped(body, l, maxPages);
            } else {
                // Bits other than the maximum's would vanish in the rewrite and change what the
                // table means, so they are refused: flags 4, a 64-bit table, fails here.
                if ((l.flags & ~1) != 0) r.Fail("límites de tabla no válidos");
                extension::checkTableBounds(tables++, l.initial, maxTableElements);
                capped(body, l, maxTableElements);
            }
        }
        // The section is rebuilt from the entries read, so leftover bytes would be lost silently;
        // they are an error instead.
        if (!r.AtEnd())
            r.Fail(id == kMemory ? "sección de memoria con bytes de más"
                                 : "sección de tablas con bytes de más");
        out.push_back(id);
        WriteLeb(out, body.size());
        out.insert(out.end(), body.begin(), body.end());
    });
    return out;
}

namespace {

// Steps over a constant expression; false for an instruction it does not know.
bool SkipConstExpr(Reader& r) {
    // Nothing is evaluated; only operand lengths matter. The bytes 41 80 08 0b are i32.const with
    // a two-byte operand (1024), then end. An expression without an end runs into the section's
    // limit and throws.
    for (;;) {
        const uint8_t op = r.Byte();
        switch (op) {
            case 0x0b:  // end
                return true;
            case 0x41:  // i32.const
            case 0x42:  // i64.const
                // The operand is signed, but its length does not depend on that and the value is
                // dropped. The 64-bit limit covers the shorter i32 form as well.
                r.Leb(64);
                break;
            case 0x43:  // f32.const
                for (int i = 0; i < 4; ++i) r.Byte();
                break;
            case 0x44:  // f64.const
                for (int i = 0; i < 8; ++i) r.Byte();
                break;
            case 0x23:  // global.get
            case 0xd2:  // ref.func
                r.U32();
                break;
            case 0xd0:  // ref.null
                r.Byte();
                break;
            // These operators take their operands from the stack, so no bytes follow them.
            case 0x6a:  // i32.add, i32.sub, i32.mul
            case 0x6b:
            case 0x6c:
            case 0x7c:  // i64.add, i64.sub, i64.mul
            case 0x7d:
            case 0x7e:
                break;
            default:
                return false;
        }
    }
}

void SkipFuncIndexes(Reader& r) {
    for (uint32_t n = r.U32(), i = 0; i < n; ++i) r.U32();
}

// On false the cursor is left inside an expression of unknown length, so the caller must give up
// on the section.
bool SkipConstExprs(Reader& r) {
    for (uint32_t n = r.U32(), i = 0; i < n; ++i) {
        if (!SkipConstExpr(r)) return false;
    }
    return true;
}

void WriteName(std::vector<uint8_t>& out, std::string_view name) {
    WriteLeb(out, name.size());
    out.insert(out.end(), name.begin(), name.end());
}

}  // namespace

// Exports the memory, the mutable globals and the tables so that a host can put them back between
// invocations. The first pass lists that state and gives up with nullopt if some of it could not
// be reached or restored; the second writes the module. The input is replaced only at the very
// end, so a nullopt leaves it as it was.
std::optional<engine::ResetPlan> AddResetExports(std::vector<uint8_t>& wasm) {
    engine::ResetPlan plan;
    uint32_t memories = 0;
    uint32_t tables = 0;
    std::vector<std::string> taken;
    bool usable = true;
    bool hasExports = false;
    try {
        ForEachSection(wasm, [&](uint8_t id, Reader r, size_t, size_t) {
            // The walk has no way to stop early, so once the module is ruled out the remaining
            // sections are passed over.
            if (!usable) return;
            switch (id) {
                case kImport:
                    for (uint32_t n = r.U32(), i = 0; i < n && usable; ++i) {
                        r.Name();
                        r.Name();
                        const uint8_t kind = r.Byte();
                        // Only function imports are allowed. Imported memories, tables and globals
                        // would take the first indexes, and the counting below starts each of them
                        // at 0.
                        usable = kind == 0;
                        if (usable) r.U32();
                    }
                    break;
                case kTable:
                    tables = r.U32();
                    break;
                case kMemory:
                    memories = r.U32();
                    break;
                case kGlobal:
                    for (uint32_t n = r.U32(), i = 0; i < n && usable; ++i) {
                        const engine::ValType type = ValTypeOf(r.Byte());
                        const bool mut = r.Byte() == 1;
                        // Immutable globals need no reset, so any type will do for them. For a
                        // constant i32, a mutable i64 and a mutable f32 the plan holds (1, I64)
                        // and (2, F32). A mutable reference or unknown type rules the module out.
                        if (mut) {
                            usable = type != engine::ValType::ExternRef && type != engine::ValType::Unknown;
                            plan.globals.emplace_back(i, type);
                        }
                        // The initial value has to be stepped over to find where the next global
                        // starts.
                        usable = usable && SkipConstExpr(r);
                    }
                    break;
                case kExport:
                    hasExports = true;
                    for (uint32_t n = r.U32(), i = 0; i < n; ++i) {
                        // Kept to detect a clash with the names added below.
                        taken.push_back(r.Name());
                        r.Byte();
                        r.U32();
                    }
                    break;
                case kElement:
                    for (uint32_t n = r.U32(), i = 0; i < n && usable; ++i) {
                        const uint32_t flags = r.U32();
                        // Bit 2 of the flags means expressions instead of function indexes, and
                        // bit 1 on an active segment adds a table index. Flags 6 is both: table,
                        // offset, type byte, expressions. Segments are decoded only to reach the
                        // flags of the next one.
                        switch (flags) {
                            case 0:
                                usable = SkipConstExpr(r);
                                if (usable) SkipFuncIndexes(r);
                                break;
                            case 2:
                                r.U32();
                                usable = SkipConstExpr(r);
                                if (usable) {
                                    r.Byte();
                                    SkipFuncIndexes(r);
                                }
                                break;
                            case 3:
                                r.Byte();
                                SkipFuncIndexes(r);
                                break;
                            case 4:
                                usable = SkipConstExpr(r) && SkipConstExprs(r);
                                break;
                            case 6:
                                r.U32();
                                usable = SkipConstExpr(r);
                                if (usable) {
                                    r.Byte();
                                    usable = SkipConstExprs(r);
                                }
                                break;
                            case 7:
                                r.Byte();
                                usable = SkipConstExprs(r);
                                break;
                            default:  // passive: elem.drop would outlive the invocation
                                usable = false;
                        }
                    }
                    break;
                case kData:
                    for (uint32_t n = r.U32(), i = 0; i < n && usable; ++i) {
                        const uint32_t flags = r.U32();
                        if (flags == 2) r.U32();
                        // Passive data (1) is refused as passive elements are: data.drop would
                        // leave a mark that no export can undo.
                        usable = flags != 1 && SkipConstExpr(r);
                        if (!usable) break;
                        const uint32_t size = r.U32();
                        // Read byte by byte so that a size beyond the section throws instead of
                        // moving the cursor past its end.
                        for (uint32_t k = 0; k < size; ++k) r.Byte();
                    }
                    break;
                default:
                    break;
            }
        });
    } catch (const base::Error&) {
        return std::nullopt;
    }
    // The plan has room for one memory, at index 0, so a module with several is turned down.
    if (!usable || memories > 1) return std::nullopt;
    plan.memory = memories == 1;
    for (uint32_t i = 0; i < tables; ++i) plan.tables.push_back(i);

    struct Added {
        std::string name;
        ExternKind kind;
        uint32_t index;
    };
    std::vector<Added> added;
    if (plan.memory) added.push_back({std::string(engine::kResetMemory), ExternKind::Memory, 0});
    // The index becomes part of the name: global 3 is exported as the prefix followed by 3, which
    // lets the host find it from the plan alone.
    for (const auto& [index, type] : plan.globals) {
        added.push_back(
            {std::string(engine::kResetGlobal) + std::to_string(index), ExternKind::Global, index});
    }
    for (uint32_t index : plan.tables) {
        added.push_back({std::string(engine::kResetTable) + std::to_string(index), ExternKind::Table, index});
    }
    for (const Added& a : added) {
        // Export names must be unique in a module, so a clash means giving up rather than writing
        // an invalid one.
        if (std::find(taken.begin(), taken.end(), a.name) != taken.end()) return std::nullopt;
    }
    // Writes the entries without their count, since the count differs between a new section and an
    // extended one.
    auto writeAdded = [&](std::vector<uint8_t>& body) {
        for (const Added& a : added) {
            WriteName(body, a.name);
            body.push_back(static_cast<uint8_t>(a.kind));
            WriteLeb(body, a.index);
        }
    };

    // The export section rewritten with the added entries, or a new one in
    // its place in the section order (after the global section).
    std::vector<uint8_t> out(wasmHeader.begin(), wasmHeader.end());
    out.reserve(wasm.size() + 64);
    size_t copied = wasmHeader.size();
    bool written = false;
    // With nothing to add this still writes a valid section, holding a count of 0.
    auto writeNew = [&] {
        std::vector<uint8_t> body;
        WriteLeb(body, added.size());
        writeAdded(body);
        out.push_back(kExport);
        WriteLeb(out, body.size());
        out.insert(out.end(), body.begin(), body.end());
        written = true;
    };
    ForEachSection(wasm, [&](uint8_t id, Reader r, size_t headerStart, size_t end) {
        out.insert(out.end(), wasm.begin() + copied, wasm.begin() + headerStart);
        copied = end;
        // Sections after the global section: export, start, element, code,
        // data and data count (ids 7 to 12).
        if (!hasExports && !written && id >= kExport && id <= 12) writeNew();
        if (id != kExport) {
            out.insert(out.end(), wasm.begin() + headerStart, wasm.begin() + end);
            return;
        }
        const uint32_t n = r.U32();
        std::vector<uint8_t> body;
        WriteLeb(body, n + added.size());
        // Reading the count left the cursor at the first entry, so the old entries are copied
        // undecoded. With 3 of them and 2 added, the count becomes 5 and the new ones follow,
        // leaving the order of the old ones unchanged.
        body.insert(body.end(), wasm.begin() + r.Pos(), wasm.begin() + end);
        writeAdded(body);
        out.push_back(kExport);
        WriteLeb(out, body.size());
        out.insert(out.end(), body.begin(), body.end());
        written = true;
    });
    // Reached when no section that belongs after the exports was found, as in a module with only
    // types and a memory; the end is then the right place.
    if (!written) writeNew();
    // Must come after the walk, which reads from the old bytes.
    wasm = std::move(out);
    return plan;
}

// Two parameters i32 and i64 with one f32 result give "i32,i64->f32"; a function with neither
// gives "->". Types read as Unknown share one word, so signatures that differ only in those come
// out equal.
std::string Signature(const engine::FuncType& type) {
    auto names = [](const std::vector<engine::ValType>& list) {
        std::string s;
        for (engine::ValType t : list) {
            if (!s.empty()) s += ",";
            switch (t) {
                case engine::ValType::I32:
                    s += "i32";
                    break;
                case engine::ValType::I64:
                    s += "i64";
                    break;
                case engine::ValType::F32:
                    s += "f32";
                    break;
                case engine::ValType::F64:
                    s += "f64";
                    break;
                case engine::ValType::ExternRef:
                    s += "externref";
                    break;
                case engine::ValType::Unknown:
                    s += "unknown";
                    break;
            }
        }
        return s;
    };
    return names(type.params) + "->" + names(type.results);
}

}  // namespace qv::extension::runner

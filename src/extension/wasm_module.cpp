/*
 * Parses the binary layout of a WebAssembly module by hand and throws at the first structural
 * fault or exceeded bound it meets, without involving an engine. inspectWasm and checkModuleBounds
 * both test the header, then let scanSections split the module into views of its section payloads.
 * The readers consume those views from the front through small take and skip helpers, which hold
 * the view by reference and move it on, so reads must follow the order of the binary format. The
 * views point into the caller's bytes, while the names returned in wasmInfo are copies.
 * checkBounds needs the import list first, because imported functions count towards the function
 * limit.
 */
#include "extension/wasm_module.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "extension/manifest.hpp"
#include "extension/package.hpp"
#include "extension/wasm_binary.hpp"

namespace qv::extension {
namespace {

using base::Errorf;

// Applies to the import list and to the export list separately, whatever kinds their entries have.
constexpr uint32_t kMaxEntries = 10000;
// In bytes, not characters: it is compared with the length prefix before the UTF-8 check.
constexpr uint32_t kMaxName = 1024;
// LEB128 stores 7 bits per byte, so 32 bits need at most 5 bytes, and 64 bits need 10.
constexpr size_t kMaxU32Bytes = 5;
constexpr size_t kMaxSkippedNumber = 10;
// The import list grows as entries are read: a declared count alone reserves little.
constexpr size_t kInitialImports = 256;

// Section ids as the binary format numbers them. scanSections compares them by magnitude and uses
// them as indexes into byId, so their values matter there, not just their being distinct.
constexpr uint8_t kSectionCustom = 0;
constexpr uint8_t kSectionType = 1;
constexpr uint8_t kSectionImport = 2;
constexpr uint8_t kSectionFunction = 3;
constexpr uint8_t kSectionTable = 4;
constexpr uint8_t kSectionMemory = 5;
constexpr uint8_t kSectionGlobal = 6;
constexpr uint8_t kSectionExport = 7;
constexpr uint8_t kSectionStart = 8;
constexpr uint8_t kSectionElement = 9;
constexpr uint8_t kSectionCode = 10;
constexpr uint8_t kSectionData = 11;
constexpr uint8_t kSectionDataCount = 12;
constexpr uint8_t kSectionTag = 13;

// Views into the module passed to scanSections, so they are valid only while those bytes live.
// Imports and exports keep a flag beside the view because a section may be present and still have
// an empty payload, which must reach its reader and fail there.
struct wasmSections {
    std::string_view imports;
    std::string_view exports;
    bool hasImports = false;
    bool hasExports = false;
    bool hasStart = false;
    // The other known sections by id, every one there is: the engine refuses
    // a repeated section, but only after it may have validated the first.
    std::array<std::vector<std::string_view>, kSectionData + 1> byId;
};

// A number read whole that must fit in 32 bits.
uint32_t u32Of(const lebRead& r) {
    // The status is tested before the value, which means nothing when the bytes ran out.
    if (r.status == lebRead::End) throw base::Error("termina a la mitad de un número");
    // Five bytes carry 35 bits, so the length limit alone is not enough: FF FF FF FF 1F decodes to
    // 0x1FFFFFFFF and is refused by the second test.
    if (r.status == lebRead::TooLong || r.value > UINT32_MAX)
        throw base::Error("un número no cabe en 32 bits");
    return static_cast<uint32_t>(r.value);
}

// Reads a 32-bit number from the front of `b` and drops it.
uint32_t takeU32(std::string_view& b) {
    const lebRead r = readLeb(b, kMaxU32Bytes);
    const uint32_t value = u32Of(r);
    // The view moves only after u32Of has accepted the number, so a throw leaves `b` where it was.
    b.remove_prefix(r.used);
    return value;
}

// Reads a number of up to 64 bits (10 bytes) from the front of `b` and drops it.
uint64_t takeU64(std::string_view& b) {
    // Also used to step over signed constants such as those of i64.const: their length depends
    // only on the continuation bits, even though the value returned here would not be their signed
    // one.
    const lebRead r = readLeb(b, kMaxSkippedNumber);
    if (r.status == lebRead::TooLong) throw base::Error("un número ocupa más de 10 bytes");
    if (r.status == lebRead::End) throw base::Error("termina a la mitad de un número");
    b.remove_prefix(r.used);
    return r.value;
}

// Steps over a number whose value nothing needs.
void skipNumber(std::string_view& b) {
    takeU64(b);
}

// Reads a length-prefixed name and returns a view into the same bytes, without copying. `label` is
// the subject of the error text, so callers pass a whole Spanish noun phrase.
std::string_view readName(std::string_view& b, std::string_view label) {
    const uint32_t len = takeU32(b);
    // The length is compared with what is left after the prefix was dropped. Without this test
    // substr would shorten the name silently.
    if (len > kMaxName || len > b.size())
        throw Errorf("%s se sale de la sección o es demasiado largo", label);
    const std::string_view name = b.substr(0, len);
    if (!base::ValidUTF8(name)) throw Errorf("%s no es UTF-8", label);
    b.remove_prefix(len);
    return name;
}

// Accepts whatever type byte comes and leaves its validity to the engine; what matters here is the
// length. 0x7F takes one byte, while 0x64 0x70 takes two.
void skipValueType(std::string_view& b) {
    if (b.empty()) throw base::Error("termina a la mitad de un tipo");
    const auto type = static_cast<uint8_t>(b[0]);
    b.remove_prefix(1);
    // Typed references (nullable or not) carry a heap type.
    if (type == 0x63 || type == 0x64) skipNumber(b);
}

void skipLimits(std::string_view& b) {
    // The cast matters: where char is signed, a byte such as 0x80 would be negative and slip under
    // the comparison with 7.
    if (b.empty() || static_cast<uint8_t>(b[0]) > 7)
        throw base::Error("unos límites tienen banderas inválidas");
    const auto flags = static_cast<uint8_t>(b[0]);
    b.remove_prefix(1);
    skipNumber(b);
    // Bit 0 of the flags says that a maximum follows the initial size. With flags 0 one number is
    // read, with flags 1 two.
    if ((flags & 1) != 0) skipNumber(b);
}

// The descriptor has no length of its own, so its shape must be known for each kind to find where
// the next import begins. An unknown kind therefore has to throw: nothing after it could be read.
void skipImportDescriptor(uint8_t kind, std::string_view& b) {
    switch (kind) {
        case 0:
            skipNumber(b);
            return;
        case 1:
            // Tested here, although skipValueType also rejects an empty view, so that the error
            // speaks of a table import.
            if (b.empty()) throw base::Error("un import de tabla termina a la mitad");
            skipValueType(b);
            skipLimits(b);
            return;
        case 2:
            skipLimits(b);
            return;
        case 3:
            skipValueType(b);
            // The byte after the type is the mutability, 0 for constant and 1 for mutable.
            if (b.empty() || static_cast<uint8_t>(b[0]) > 1) {
                throw base::Error("un import de global tiene una mutabilidad inválida");
            }
            b.remove_prefix(1);
            return;
        case 4:
            if (b.empty() || b[0] != 0) throw base::Error("un import de tag tiene un atributo desconocido");
            b.remove_prefix(1);
            skipNumber(b);
            return;
        default:
            throw Errorf("un import tiene un tipo desconocido (%d)", kind);
    }
}

// A custom section holds a name, valid UTF-8, then any bytes: what the bytes
// hold never makes a module invalid, a malformed name does.
void checkCustomName(std::string_view payload) {
    if (payload.empty()) throw base::Error("no tiene nombre");
    // `payload` is this function's own copy of the view, so reading the length does not disturb
    // the caller's.
    const uint32_t len = takeU32(payload);
    // Unlike import and export names, this one has no kMaxName limit; it must only fit in its
    // section.
    if (len > payload.size()) throw base::Error("su nombre se sale de la sección");
    if (!base::ValidUTF8(payload.substr(0, len))) throw base::Error("su nombre no es UTF-8");
}

// Sorts the sections by id without reading their contents, apart from the names of custom ones.
// Refusals made here come before any fault that the readers would find inside a payload.
wasmSections scanSections(std::string_view module) {
    wasmSections s;
    // Turns the size field of a section head into a checked number. Errors are wrapped with the
    // section id, since u32Of knows nothing of where its number came from.
    auto sizeOf = [&](const wasmSectionHead& head) -> size_t {
        uint32_t size = 0;
        try {
            size = u32Of(head.size);
        } catch (const base::Error& e) {
            throw Errorf("sección %d: %w", head.id, e);
        }
        // Compares with the bytes that remain instead of adding the size to the start, a sum that
        // could wrap where size_t has 32 bits.
        if (size > module.size() - head.start) {
            throw Errorf("la sección %d declara %d bytes y solo quedan %d", head.id, size,
                         module.size() - head.start);
        }
        return size;
    };
    walkSections(module, kMaxU32Bytes, sizeOf, [&](uint8_t id, size_t header, size_t start, size_t end) {
        const std::string_view payload = module.substr(start, end - start);
        if (id == kSectionCustom) {
            try {
                checkCustomName(payload);
            } catch (const base::Error& e) {
                throw Errorf("la sección personalizada en el byte %d: %w", header, e);
            }
        } else if (id == kSectionImport) {
            if (s.hasImports) throw base::Error("hay dos secciones de imports");
            s.hasImports = true;
            s.imports = payload;
        } else if (id == kSectionExport) {
            if (s.hasExports) throw base::Error("hay dos secciones de exports");
            s.hasExports = true;
            s.exports = payload;
        } else if (id == kSectionStart) {
            if (s.hasStart) throw base::Error("hay dos secciones start");
            s.hasStart = true;
        } else if (id == kSectionTag) {
            throw base::Error("declara excepciones (sección de tags), que no se admiten");
        } else if (id > kSectionDataCount) {
            // V8 took some ids past the known ones and skipped their section.
            throw Errorf("tiene una sección de un tipo desconocido (%d)", id);
        } else if (id < s.byId.size()) {
            // Takes ids 1, 3 to 6 and 9 to 11. Id 12, the data count, passes the earlier branches
            // but not this one, as byId has slots 0 to 11, so that section is left out.
            s.byId[id].push_back(payload);
        }
    });
    return s;
}

// Adds the function names to `functions`, but reads entries of the other kinds in full too, since
// each has to be consumed to reach the next.
void readExports(std::string_view b, std::set<std::string, std::less<>>& functions) {
    const uint32_t count = takeU32(b);
    if (count > kMaxEntries) throw Errorf("hay %d exports; el máximo es %d", count, kMaxEntries);
    // Holds views instead of strings, which is enough because the section bytes outlive this call.
    std::unordered_set<std::string_view> seen;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t len = takeU32(b);
        if (len > kMaxName || len > b.size()) {
            throw base::Error("un nombre de export se sale de la sección o es demasiado largo");
        }
        const std::string_view name = b.substr(0, len);
        if (!base::ValidUTF8(name)) throw base::Error("un nombre de export no es UTF-8");
        b.remove_prefix(len);
        if (b.empty()) throw base::Error("la sección termina a la mitad de un export");
        const auto kind = static_cast<uint8_t>(b[0]);
        b.remove_prefix(1);
        takeU32(b);  // the index, which nothing here needs
        // Names must be unique across all kinds: a function and a memory both exported as «run»
        // are refused, though only the function would enter the result.
        if (!seen.insert(name).second) throw Errorf("el export «%s» está repetido", printable(name));
        if (kind == 0) functions.emplace(name);
    }
    // The declared count must use up the payload exactly; leftovers mean that the count and the
    // section size disagree.
    if (!b.empty()) throw base::Error("hay bytes de sobra al final de la sección");
}

std::vector<Import> readImports(std::string_view b) {
    const uint32_t count = takeU32(b);
    if (count > kMaxEntries) throw Errorf("hay %d imports; el máximo es %d", count, kMaxEntries);
    std::vector<Import> out;
    // A declared count of 10000 reserves 256 slots; the rest are added as real entries turn up.
    out.reserve(std::min<size_t>(count, kInitialImports));
    for (uint32_t i = 0; i < count; ++i) {
        const std::string_view module = readName(b, "el módulo de un import");
        const std::string_view name = readName(b, "el nombre de un import");
        if (b.empty()) throw base::Error("la sección termina a la mitad de un import");
        const auto kind = static_cast<uint8_t>(b[0]);
        b.remove_prefix(1);
        // Must run before the cast below: it throws on any kind above 4, so only 0 to 4 are
        // converted to ImportKind.
        skipImportDescriptor(kind, b);
        // The names are copied into strings, so the list does not depend on the module's bytes
        // afterwards.
        out.push_back({std::string(module), std::string(name), static_cast<ImportKind>(kind)});
    }
    if (!b.empty()) throw base::Error("hay bytes de sobra al final de la sección");
    return out;
}

// Keeps the flags next to the size because checkMemoryBounds needs their shared and 64-bit marks.
// The size has 64 bits so that a huge declared value reaches the bound check whole.
struct limitsRead {
    uint8_t flags;
    uint64_t initial;
};

// Limits whose maximum, when declared, is read past: the runner caps growth.
limitsRead takeLimits(std::string_view& b) {
    if (b.empty() || static_cast<uint8_t>(b[0]) > 7)
        throw base::Error("unos límites tienen banderas inválidas");
    const auto flags = static_cast<uint8_t>(b[0]);
    b.remove_prefix(1);
    const uint64_t initial = takeU64(b);
    if ((flags & 1) != 0) skipNumber(b);
    return {flags, initial};
}

// Covers the memories the module defines. The limits of an imported one are merely stepped over by
// skipLimits.
void checkMemories(std::string_view b) {
    for (uint32_t n = takeU32(b), i = 0; i < n; ++i) {
        const limitsRead l = takeLimits(b);
        checkMemoryBounds(l.flags, l.initial, MaxPages);
    }
}

void checkTables(std::string_view b, uint64_t& tables) {
    const uint32_t n = takeU32(b);
    // The sum is made in 64 bits, so no 32-bit count can wrap it, and it is tested before the
    // loop: with 6 tables already counted, 2 more pass and 3 are refused.
    checkTableCount(tables + n);
    for (uint32_t i = 0; i < n; ++i) {
        skipValueType(b);
        const limitsRead l = takeLimits(b);
        // `tables` serves as the index of the current table in the error text. It runs on across
        // sections and leaves imported tables out.
        checkTableBounds(static_cast<uint32_t>(tables), l.initial, MaxTableElements);
        ++tables;
    }
}

void skipBytes(std::string_view& b, size_t n) {
    if (n > b.size()) throw base::Error("termina a la mitad de una instrucción");
    b.remove_prefix(n);
}

// Alignment and offset of a memory access.
void skipMemarg(std::string_view& b) {
    skipNumber(b);
    skipNumber(b);
}

// "0x0A", as disassemblers write opcodes.
std::string hexCode(uint32_t code) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string out;
    // Puts digits in front, starting from the lowest. 10 gives "A", is padded to "0A" and returned
    // as "0x0A"; the do-while lets 0 yield a digit as well.
    do {
        out.insert(out.begin(), digits[code & 15]);
        code >>= 4;
    } while (code != 0);
    if (out.size() < 2) out.insert(out.begin(), '0');
    return "0x" + out;
}

// A prefix of 0 stands for a one-byte opcode. Otherwise both codes are shown, such as "0xFC 0x12".
[[noreturn]] void unknownInstruction(uint32_t prefix, uint32_t code) {
    throw Errorf("usa una instrucción que no se conoce (%s)",
                 prefix == 0 ? hexCode(code) : hexCode(prefix) + " " + hexCode(code));
}

// The immediates of the instructions after the prefix 0xFC (saturating
// conversions, bulk memory and tables).
void skipMiscImmediates(std::string_view& b) {
    // The code after a prefix is a LEB128 number, not a fixed byte, so it may take several bytes.
    const uint32_t code = takeU32(b);
    // Codes 0 to 7 are the saturating conversions, which have no immediates.
    if (code <= 7) return;
    switch (code) {
        case 9:   // data.drop
        case 11:  // memory.fill
        case 13:  // elem.drop
        case 15:  // table.grow
        case 16:  // table.size
        case 17:  // table.fill
            skipNumber(b);
            return;
        case 8:   // memory.init
        case 10:  // memory.copy
        case 12:  // table.init
        case 14:  // table.copy
            skipNumber(b);
            skipNumber(b);
            return;
        default:
            unknownInstruction(0xFC, code);
    }
}

// After the prefix 0xFD (vectors of 128 bits).
void skipVectorImmediates(std::string_view& b) {
    const uint32_t code = takeU32(b);
    if (code <= 0x0B || code == 0x5C || code == 0x5D) {  // loads and stores
        skipMemarg(b);
    } else if (code == 0x0C || code == 0x0D) {  // v128.const, i8x16.shuffle
        // Sixteen raw bytes, either the constant itself or the sixteen lane indexes of the
        // shuffle.
        skipBytes(b, 16);
    } else if (code >= 0x15 && code <= 0x22) {  // lane reads and writes
        skipBytes(b, 1);
    } else if (code >= 0x54 && code <= 0x5B) {  // lane loads and stores
        skipMemarg(b);
        skipBytes(b, 1);
    } else if (code > 0xFF) {
        // The remaining codes up to 0xFF are passed over as having no immediates.
        unknownInstruction(0xFD, code);
    }
}

// Instructions V8 compiles and the interpreter does not: refused on both.
[[noreturn]] void unsupportedInstruction(uint32_t prefix, uint32_t code) {
    if (prefix == 0xFE) {
        throw Errorf("usa instrucciones atómicas (%s %s), que no se admiten", hexCode(prefix), hexCode(code));
    }
    throw Errorf("usa manejo de excepciones (%s), que no se admite", hexCode(code));
}

// Steps over instructions up to the end that closes them (a body's, its
// locals already read, or a constant expression's), counting the blocks open
// at once and adding the labels of every br_table to `labels`; what else
// makes them valid is the engine's to judge. False when the bytes end first.
bool checkInstructions(std::string_view& b, uint64_t& labels) {
    // Does not count the body itself. In 02 40 0B 0B the block raises it to 1, the first end
    // brings it back to 0, and the second end finds 0 and returns with the view just past it.
    uint32_t depth = 0;
    while (!b.empty()) {
        // Unsigned, because the case labels go above 0x7F and a negative char would match none of
        // them.
        const auto op = static_cast<uint8_t>(b[0]);
        b.remove_prefix(1);
        switch (op) {
            case 0x02:  // block, loop, if
            case 0x03:
            case 0x04:
                skipNumber(b);  // the block type
                if (++depth > MaxNestingDepth) throw Errorf("anida más de %d bloques", MaxNestingDepth);
                break;
            case 0x0B:                        // end
                if (depth == 0) return true;  // of the body
                --depth;
                break;
            case 0x06:  // try, catch, throw, rethrow, delegate, catch_all
            case 0x07:
            case 0x08:
            case 0x09:
            case 0x18:
            case 0x19:
                // No break is needed here or in the next case, as the function never returns.
                unsupportedInstruction(0, op);
            case 0xFE:
                // The code is read just for the error text; if the bytes end inside it, that error
                // is thrown instead.
                unsupportedInstruction(0xFE, takeU32(b));
            case 0x0C:
            case 0x0D:
            case 0x10:
            case 0x20:  // local.*, global.*, table.get, table.set
            case 0x21:
            case 0x22:
            case 0x23:
            case 0x24:
            case 0x25:
            case 0x26:
            case 0x3F:  // memory.size, memory.grow
            case 0x40:
            case 0x41:  // i32.const, i64.const
            case 0x42:
            case 0xD0:  // ref.null, ref.func
            case 0xD2:
                skipNumber(b);
                break;
            case 0x11:  // call_indirect
                skipNumber(b);
                skipNumber(b);
                break;
            case 0x0E: {  // br_table: the labels and the default
                const uint32_t n = takeU32(b);
                if (n > MaxBranchTableLabels) {
                    throw Errorf("usa un br_table de %d destinos; el máximo es %d", n, MaxBranchTableLabels);
                }
                // Widened before adding the default, so the sum is made in 64 bits. A br_table
                // with n = 2 adds 3.
                labels += uint64_t{n} + 1;
                // Reads n + 1 numbers, the last being the default. The limit above also keeps `i
                // <= n` from running forever, as it would with n at UINT32_MAX.
                for (uint32_t i = 0; i <= n; ++i) skipNumber(b);
                break;
            }
            case 0x1C:  // select with types
                for (uint32_t n = takeU32(b), i = 0; i < n; ++i) skipValueType(b);
                break;
            case 0x43:  // f32.const, f64.const
                skipBytes(b, 4);
                break;
            case 0x44:
                skipBytes(b, 8);
                break;
            case 0xFC:
                skipMiscImmediates(b);
                break;
            case 0xFD:
                skipVectorImmediates(b);
                break;
            default:
                if (op >= 0x28 && op <= 0x3E) {  // loads and stores
                    skipMemarg(b);
                } else if (!(op <= 0x01 || op == 0x05 || op == 0x0F || op == 0x1A || op == 0x1B ||
                             (op >= 0x45 && op <= 0xC4) || op == 0xD1)) {
                    // Opcodes without immediates are let through by the condition above. An
                    // unlisted one must throw, because its length is unknown and the following
                    // bytes could be misread as instructions.
                    unknownInstruction(0, op);
                }
        }
    }
    return false;
}

// The entries of the element segments, together: each a function index or
// a constant expression.
void countElements(std::string_view b, uint64_t& total) {
    uint64_t labels = 0;  // none in constant expressions
    for (uint32_t n = takeU32(b), i = 0; i < n; ++i) {
        const uint32_t flags = takeU32(b);
        if (flags > 7) throw Errorf("un segmento de elementos tiene banderas inválidas (%d)", flags);
        // The low two bits choose the fields. Flags 0 has just an offset, 1 and 3 just the kind
        // byte, and 2 a table index, an offset and the kind byte. Adding 4 keeps that layout but
        // makes the entries expressions instead of function indexes.
        if ((flags & 3) == 2) skipNumber(b);                 // table index
        if ((flags & 1) == 0) checkInstructions(b, labels);  // offset
        if ((flags & 3) != 0) skipBytes(b, 1);               // element kind or type
        const uint32_t entries = takeU32(b);
        total += entries;
        // Tested before the entries are walked, so the limit bounds the loop below too. `total`
        // carries over from segment to segment.
        if (total > MaxElements) {
            throw Errorf("los segmentos del módulo suman %d elementos; el máximo es %d", total, MaxElements);
        }
        for (uint32_t e = 0; e < entries; ++e) {
            if ((flags & 4) != 0) {
                checkInstructions(b, labels);
            } else {
                skipNumber(b);
            }
        }
    }
}

// A count that a section begins with, added to `total`, and not past `max`.
void addCount(std::string_view section, uint64_t& total, uint64_t max, std::string_view what) {
    // `section` is a copy of the view, so the caller can still read the count again from its own.
    total += takeU32(section);
    if (total > max) throw Errorf("el módulo define %d %s; el máximo es %d", total, what, max);
}

// The data segments: their count, and flags that V8 refuses past 2 (the
// interpreter took 3 to 7, reading some as others).
void checkData(std::string_view b, uint64_t& total) {
    std::string_view counted = b;
    addCount(counted, total, MaxDataSegments, "segmentos de datos");
    uint64_t labels = 0;  // none in constant expressions
    for (uint32_t n = takeU32(b), i = 0; i < n; ++i) {
        const uint32_t flags = takeU32(b);
        if (flags > 2) throw Errorf("el segmento de datos %d tiene banderas inválidas (%d)", i, flags);
        if (flags == 2) skipNumber(b);                 // memory index
        if (flags != 1) checkInstructions(b, labels);  // offset
        // The length is read before skipBytes starts, since arguments are evaluated before the
        // call. As both share `b` by reference, the skip begins after the length.
        skipBytes(b, takeU32(b));
    }
}

// The number of parameters of each function type.
std::vector<uint32_t> readTypes(std::string_view b, uint64_t& total) {
    const uint32_t n = takeU32(b);
    total += n;
    // Has to come before the reserve below, which would otherwise trust a count of up to
    // 4294967295.
    if (total > MaxTypes) throw Errorf("el módulo define %d tipos; el máximo es %d", total, MaxTypes);
    std::vector<uint32_t> params;
    params.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        if (b.empty() || static_cast<uint8_t>(b[0]) != 0x60) throw Errorf("el tipo %d no es de función", i);
        b.remove_prefix(1);
        // Reads one counted list of types from the shared view, so the call for parameters must
        // precede the one for results.
        auto valueTypes = [&](uint32_t max, std::string_view what) {
            const uint32_t count = takeU32(b);
            if (count > max) throw Errorf("el tipo %d tiene %d %s; el máximo es %d", i, count, what, max);
            for (uint32_t k = 0; k < count; ++k) skipValueType(b);
            return count;
        };
        // For 60 02 7F 7F 01 7F this stores 2. The result count is checked on the next line and
        // then dropped.
        params.push_back(valueTypes(MaxFunctionParams, "parámetros"));
        valueTypes(MaxFunctionResults, "resultados");
    }
    return params;
}

// The type index of each function the module defines.
std::vector<uint32_t> readFunctions(std::string_view b) {
    // Allocates by the declared count, so checkBounds must have passed the same sections through
    // addCount first, which limits it to MaxFunctions.
    std::vector<uint32_t> types(takeU32(b));
    for (uint32_t& t : types) t = takeU32(b);
    return types;
}

// `params` holds the parameter count of each defined function, in order.
void checkCode(std::string_view b, uint32_t firstFunction, const std::vector<uint32_t>& params,
               uint64_t& labels) {
    for (uint32_t n = takeU32(b), i = 0; i < n; ++i) {
        // Function indexes start with the imported ones: with 3 imports, the first body is
        // reported as function 3.
        const uint64_t function = uint64_t{firstFunction} + i;
        const uint32_t size = takeU32(b);
        if (size > b.size()) throw Errorf("el cuerpo de la función %d se sale de la sección", function);
        if (size > MaxFunctionBodyBytes) {
            throw Errorf("la función %d ocupa %s; el máximo es %s", function, formatBytes(size),
                         formatBytes(MaxFunctionBodyBytes));
        }
        // The outer view moves on at once, and the body is read through a view of its own, so no
        // read can run over into the next function.
        std::string_view body = b.substr(0, size);
        b.remove_prefix(size);
        try {
            // Parameters share the limit with locals. Two parameters plus groups of 3 and 1 locals
            // make 6. A body without a matching declaration starts from 0.
            uint64_t locals = i < params.size() ? params[i] : 0;
            for (uint32_t groups = takeU32(body), g = 0; g < groups; ++g) {
                locals += takeU32(body);
                // Tested after each group, so one group such as 4294967295 locals stops the loop
                // at once; the 64-bit sum cannot wrap.
                if (locals > MaxFunctionLocals) {
                    throw Errorf("declara más de %d parámetros y variables locales", MaxFunctionLocals);
                }
                skipValueType(body);
            }
            if (!checkInstructions(body, labels)) throw base::Error("termina sin el end que la cierra");
            if (!body.empty()) throw base::Error("tiene bytes después del end que la cierra");
        } catch (const base::Error& e) {
            throw Errorf("la función %d %w", function, e);
        }
        // `labels` comes from the caller and keeps growing over all bodies, so many modest
        // br_tables can reach the limit together.
        if (labels > MaxModuleBranchLabels) {
            throw Errorf("los br_table del módulo suman más de %d destinos", MaxModuleBranchLabels);
        }
    }
}

// Without an export section the set is simply empty. Its transparent comparator allows lookups by
// string_view without building a string.
std::set<std::string, std::less<>> functionExports(const wasmSections& s) {
    std::set<std::string, std::less<>> out;
    if (!s.hasExports) return out;
    try {
        readExports(s.exports, out);
    } catch (const base::Error& e) {
        throw Errorf("sección de exports: %w", e);
    }
    return out;
}

std::vector<Import> importList(const wasmSections& s) {
    if (!s.hasImports) return {};
    try {
        return readImports(s.imports);
    } catch (const base::Error& e) {
        throw Errorf("sección de imports: %w", e);
    }
}

// Calls `check` on each payload, naming the section in what it throws.
template <class Check>
void counted(const std::vector<std::string_view>& list, std::string_view section, Check check) {
    // The try surrounds the whole loop, so the first payload that throws ends it. A module without
    // the section has an empty list and passes.
    try {
        for (std::string_view payload : list) check(payload);
    } catch (const base::Error& e) {
        throw Errorf("sección de %s: %w", section, e);
    }
}

// The counts, the code and the features, after the memories and tables.
void checkBounds(const wasmSections& sections, const std::vector<Import>& imports) {
    // Serves both as the starting total of functions and as the index of the first defined one.
    const auto functionImports = static_cast<uint32_t>(std::count_if(
        imports.begin(), imports.end(), [](const Import& i) { return i.Kind == ImportKind::Function; }));
    uint64_t types = 0;
    uint64_t functions = functionImports;
    uint64_t globals = 0;
    uint64_t segments = 0;
    uint64_t elements = 0;
    std::vector<uint32_t> typeParams;
    // Must come before the function sections are resolved below. Types of successive sections are
    // appended, so their indexes run on.
    counted(sections.byId[kSectionType], "tipos", [&](std::string_view t) {
        std::vector<uint32_t> more = readTypes(t, types);
        typeParams.insert(typeParams.end(), more.begin(), more.end());
    });
    counted(sections.byId[kSectionFunction], "funciones",
            [&](std::string_view f) { addCount(f, functions, MaxFunctions, "funciones"); });
    counted(sections.byId[kSectionGlobal], "globales",
            [&](std::string_view g) { addCount(g, globals, MaxGlobals, "globales"); });
    counted(sections.byId[kSectionElement], "elementos",
            [&](std::string_view e) { countElements(e, elements); });
    counted(sections.byId[kSectionData], "datos", [&](std::string_view d) { checkData(d, segments); });
    std::vector<uint32_t> params;
    // Second pass over the function sections, after the first has bounded their counts. It turns
    // each type index into a parameter count; an index past the known types counts as 0 and is
    // left for the engine to judge.
    counted(sections.byId[kSectionFunction], "funciones", [&](std::string_view f) {
        for (uint32_t t : readFunctions(f)) params.push_back(t < typeParams.size() ? typeParams[t] : 0);
    });
    uint64_t labels = 0;
    for (std::string_view code : sections.byId[kSectionCode])
        checkCode(code, functionImports, params, labels);
}

}  // namespace

// The order of the steps decides which fault is reported when there are several: section layout,
// exports, imports, memories, tables, and then the counts and the code.
wasmInfo inspectWasm(std::string_view module) {
    if (!hasWasmHeader(module)) {
        throw base::Error("no es un módulo WebAssembly (versión 1): la cabecera es inválida");
    }
    const wasmSections sections = scanSections(module);
    wasmInfo info;
    info.exports = functionExports(sections);
    info.imports = importList(sections);
    info.hasStart = sections.hasStart;
    // What each instance of the module holds, bounded section by section.
    counted(sections.byId[kSectionMemory], "memorias", [](std::string_view m) { checkMemories(m); });
    uint64_t tables = 0;
    counted(sections.byId[kSectionTable], "tablas", [&](std::string_view t) { checkTables(t, tables); });
    checkBounds(sections, info.imports);
    return info;
}

// Leaves out the contents of the export, memory and table sections. The import section is still
// read in full, because the number of imported functions feeds checkBounds.
void checkModuleBounds(std::string_view module) {
    if (!hasWasmHeader(module)) {
        throw base::Error("no es un módulo WebAssembly (versión 1): la cabecera es inválida");
    }
    const wasmSections sections = scanSections(module);
    checkBounds(sections, importList(sections));
}

// The flags are tested first, so a shared memory is reported as such whatever its size. Flags 3,
// shared with a maximum, fails on the first line. The size limit is inclusive: 1024 pages pass a
// maximum of 1024, 1025 do not.
void checkMemoryBounds(uint8_t flags, uint64_t initial, uint32_t maxPages) {
    if ((flags & 2) != 0) throw base::Error("el módulo usa una memoria compartida");
    if ((flags & 4) != 0) throw base::Error("el módulo usa una memoria de 64 bits");
    if (initial > maxPages) {
        throw Errorf("la memoria inicial del módulo es de %d páginas; el máximo es %d", initial, maxPages);
    }
}

// `table` is used only in the error text. A size equal to `maxElements` passes.
void checkTableBounds(uint32_t table, uint64_t initial, uint32_t maxElements) {
    if (initial > maxElements) {
        throw Errorf("la tabla %d del módulo empieza con %d elementos; el máximo es %d", table, initial,
                     maxElements);
    }
}

// Takes the total that would result, so checkTables can call it before reading the new entries.
void checkTableCount(uint64_t tables) {
    if (tables > MaxTables) throw Errorf("el módulo define %d tablas; el máximo es %d", tables, MaxTables);
}

}  // namespace qv::extension

#include "extension/wasm_module.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "extension/manifest.hpp"

namespace qv::extension {
namespace {

using base::Errorf;

constexpr std::string_view kHeader{"\0asm\x01\0\0\0", 8};
constexpr uint32_t kMaxEntries = 10000;
constexpr uint32_t kMaxName = 1024;
constexpr size_t kMaxSkippedNumber = 10;
// The import list grows as entries are read: a declared count alone reserves little.
constexpr size_t kInitialImports = 256;

constexpr uint8_t kSectionImport = 2;
constexpr uint8_t kSectionTable = 4;
constexpr uint8_t kSectionMemory = 5;
constexpr uint8_t kSectionExport = 7;
constexpr uint8_t kSectionStart = 8;

struct wasmSections {
    std::string_view imports;
    std::string_view exports;
    bool hasImports = false;
    bool hasExports = false;
    bool hasStart = false;
    // The other known sections by id, every one there is: the engine refuses
    // a repeated section, but only after it may have validated the first.
    std::array<std::vector<std::string_view>, kSectionMemory + 1> byId;
};

struct u32Read {
    uint32_t value;
    size_t used;
};

u32Read readU32(std::string_view b) {
    uint32_t value = 0;
    for (size_t i = 0; i < 5; ++i) {
        if (i >= b.size()) throw base::Error("termina a la mitad de un número");
        const auto byte = static_cast<uint8_t>(b[i]);
        if (i == 4 && (byte & 0xF0) != 0) throw base::Error("un número no cabe en 32 bits");
        value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return {value, i + 1};
    }
    throw base::Error("un número no cabe en 32 bits");  // not reached: the fifth byte ends it
}

// Reads a 32-bit number from the front of `b` and drops it.
uint32_t takeU32(std::string_view& b) {
    const u32Read r = readU32(b);
    b.remove_prefix(r.used);
    return r.value;
}

// Reads a number of up to 64 bits (10 bytes) from the front of `b` and drops it.
uint64_t takeU64(std::string_view& b) {
    uint64_t value = 0;
    for (size_t i = 0;; ++i) {
        if (i == kMaxSkippedNumber) throw base::Error("un número ocupa más de 10 bytes");
        if (i >= b.size()) throw base::Error("termina a la mitad de un número");
        const auto byte = static_cast<uint8_t>(b[i]);
        value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) {
            b.remove_prefix(i + 1);
            return value;
        }
    }
}

// Steps over a number whose value nothing needs.
void skipNumber(std::string_view& b) {
    takeU64(b);
}

std::string_view readName(std::string_view& b, std::string_view label) {
    const uint32_t len = takeU32(b);
    if (len > kMaxName || len > b.size())
        throw Errorf("%s se sale de la sección o es demasiado largo", label);
    const std::string_view name = b.substr(0, len);
    if (!base::ValidUTF8(name)) throw Errorf("%s no es UTF-8", label);
    b.remove_prefix(len);
    return name;
}

void skipValueType(std::string_view& b) {
    if (b.empty()) throw base::Error("termina a la mitad de un tipo");
    const auto type = static_cast<uint8_t>(b[0]);
    b.remove_prefix(1);
    // Typed references (nullable or not) carry a heap type.
    if (type == 0x63 || type == 0x64) skipNumber(b);
}

void skipLimits(std::string_view& b) {
    if (b.empty() || static_cast<uint8_t>(b[0]) > 7)
        throw base::Error("unos límites tienen banderas inválidas");
    const auto flags = static_cast<uint8_t>(b[0]);
    b.remove_prefix(1);
    skipNumber(b);
    if ((flags & 1) != 0) skipNumber(b);
}

void skipImportDescriptor(uint8_t kind, std::string_view& b) {
    switch (kind) {
        case 0:
            skipNumber(b);
            return;
        case 1:
            if (b.empty()) throw base::Error("un import de tabla termina a la mitad");
            skipValueType(b);
            skipLimits(b);
            return;
        case 2:
            skipLimits(b);
            return;
        case 3:
            skipValueType(b);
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

wasmSections scanSections(std::string_view module) {
    wasmSections s;
    std::string_view rest = module.substr(kHeader.size());
    while (!rest.empty()) {
        const auto id = static_cast<uint8_t>(rest[0]);
        rest.remove_prefix(1);
        u32Read size{};
        try {
            size = readU32(rest);
        } catch (const base::Error& e) {
            throw Errorf("sección %d: %w", id, e);
        }
        rest.remove_prefix(size.used);
        if (size.value > rest.size()) {
            throw Errorf("la sección %d declara %d bytes y solo quedan %d", id, size.value, rest.size());
        }
        const std::string_view payload = rest.substr(0, size.value);
        rest.remove_prefix(size.value);
        if (id == kSectionImport) {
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
        } else if (id < s.byId.size()) {
            s.byId[id].push_back(payload);
        }
    }
    return s;
}

void readExports(std::string_view b, std::set<std::string, std::less<>>& functions) {
    const uint32_t count = takeU32(b);
    if (count > kMaxEntries) throw Errorf("hay %d exports; el máximo es %d", count, kMaxEntries);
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
        if (!seen.insert(name).second) throw Errorf("el export «%s» está repetido", printable(name));
        if (kind == 0) functions.emplace(name);
    }
    if (!b.empty()) throw base::Error("hay bytes de sobra al final de la sección");
}

std::vector<Import> readImports(std::string_view b) {
    const uint32_t count = takeU32(b);
    if (count > kMaxEntries) throw Errorf("hay %d imports; el máximo es %d", count, kMaxEntries);
    std::vector<Import> out;
    out.reserve(std::min<size_t>(count, kInitialImports));
    for (uint32_t i = 0; i < count; ++i) {
        const std::string_view module = readName(b, "el módulo de un import");
        const std::string_view name = readName(b, "el nombre de un import");
        if (b.empty()) throw base::Error("la sección termina a la mitad de un import");
        const auto kind = static_cast<uint8_t>(b[0]);
        b.remove_prefix(1);
        skipImportDescriptor(kind, b);
        out.push_back({std::string(module), std::string(name), static_cast<ImportKind>(kind)});
    }
    if (!b.empty()) throw base::Error("hay bytes de sobra al final de la sección");
    return out;
}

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

void checkMemories(std::string_view b) {
    for (uint32_t n = takeU32(b), i = 0; i < n; ++i) {
        const limitsRead l = takeLimits(b);
        checkMemoryBounds(l.flags, l.initial, MaxPages);
    }
}

void checkTables(std::string_view b, uint64_t& tables) {
    const uint32_t n = takeU32(b);
    checkTableCount(tables + n);
    for (uint32_t i = 0; i < n; ++i) {
        skipValueType(b);
        const limitsRead l = takeLimits(b);
        checkTableBounds(static_cast<uint32_t>(tables), l.initial, MaxTableElements);
        ++tables;
    }
}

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

}  // namespace

wasmInfo inspectWasm(std::string_view module) {
    if (module.size() < kHeader.size() || module.substr(0, kHeader.size()) != kHeader) {
        throw base::Error("no es un módulo WebAssembly (versión 1): la cabecera es inválida");
    }
    const wasmSections sections = scanSections(module);
    wasmInfo info;
    info.exports = functionExports(sections);
    info.imports = importList(sections);
    info.hasStart = sections.hasStart;
    // What each instance of the module holds, bounded section by section.
    auto counted = [](const std::vector<std::string_view>& list, std::string_view section, auto count) {
        try {
            for (std::string_view payload : list) count(payload);
        } catch (const base::Error& e) {
            throw Errorf("sección de %s: %w", section, e);
        }
    };
    counted(sections.byId[kSectionMemory], "memorias", [](std::string_view m) { checkMemories(m); });
    uint64_t tables = 0;
    counted(sections.byId[kSectionTable], "tablas", [&](std::string_view t) { checkTables(t, tables); });
    return info;
}

void checkMemoryBounds(uint8_t flags, uint64_t initial, uint32_t maxPages) {
    if ((flags & 2) != 0) throw base::Error("el módulo usa una memoria compartida");
    if ((flags & 4) != 0) throw base::Error("el módulo usa una memoria de 64 bits");
    if (initial > maxPages) {
        throw Errorf("la memoria inicial del módulo es de %d páginas; el máximo es %d", initial, maxPages);
    }
}

void checkTableBounds(uint32_t table, uint64_t initial, uint32_t maxElements) {
    if (initial > maxElements) {
        throw Errorf("la tabla %d del módulo empieza con %d elementos; el máximo es %d", table, initial,
                     maxElements);
    }
}

void checkTableCount(uint64_t tables) {
    if (tables > MaxTables) throw Errorf("el módulo define %d tablas; el máximo es %d", tables, MaxTables);
}

}  // namespace qv::extension

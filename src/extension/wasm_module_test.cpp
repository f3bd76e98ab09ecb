#include "extension/wasm_module.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/format.hpp"

namespace qv::extension {
namespace {

const std::string kHeader("\0asm\x01\0\0\0", 8);

std::string leb(uint64_t v) {
    std::string out;
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if (v != 0) b |= 0x80;
        out += static_cast<char>(b);
    } while (v != 0);
    return out;
}

std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += static_cast<char>(b);
    return out;
}

std::string name(const std::string& s) { return leb(s.size()) + s; }

std::string section(int id, const std::string& payload) {
    return std::string(1, static_cast<char>(id)) + leb(payload.size()) + payload;
}

std::string module(const std::string& sections) { return kHeader + sections; }

// An export section of (name, kind) entries with index 0.
std::string exports(const std::vector<std::pair<std::string, int>>& list) {
    std::string p = leb(list.size());
    for (const auto& [n, kind] : list) p += name(n) + bytes({kind, 0});
    return section(7, p);
}

std::string imports(const std::vector<std::string>& entries) {
    std::string p = leb(entries.size());
    for (const auto& e : entries) p += e;
    return section(2, p);
}

std::string funcImport(const std::string& mod, const std::string& n) { return name(mod) + name(n) + bytes({0, 0}); }

std::string errorOf(const std::string& bytes) {
    try {
        inspectWasm(bytes);
    } catch (const base::Error& e) {
        return e.Text();
    }
    return "";
}

TEST(InspectWasm, ReadsImportsFunctionExportsAndStart) {
    const std::string wasm = module(
        section(0, name("producers") + "xyz") + section(1, bytes({1, 0x60, 0, 0})) +
        imports({funcImport("extism:host/env", "input_length"), funcImport("extism:host/user", "products_list"),
                 name("env") + name("memory") + bytes({2, 3, 1, 2}),             // shared memory with a maximum
                 name("env") + name("table") + bytes({1, 0x64, 0x70, 0, 1}),     // typed reference element
                 name("env") + name("g") + bytes({3, 0x7F, 1}),                  // mutable global
                 name("env") + name("") + bytes({4, 0, 0})}) +                   // a tag, with an empty name
        section(13, "??") + section(255, "") +
        exports({{"on_event", 0}, {"memory", 2}, {"counter", 3}, {"", 0}}) + section(8, leb(0)) +
        section(0, "") + section(0, ""));
    const wasmInfo info = inspectWasm(wasm);
    EXPECT_EQ(info.exports, (std::set<std::string, std::less<>>{"", "on_event"}));
    const std::vector<Import> want = {{"extism:host/env", "input_length", ImportKind::Function},
                                      {"extism:host/user", "products_list", ImportKind::Function},
                                      {"env", "memory", ImportKind::Memory},
                                      {"env", "table", ImportKind::Table},
                                      {"env", "g", ImportKind::Global},
                                      {"env", "", ImportKind::Tag}};
    EXPECT_EQ(info.imports, want);
    EXPECT_TRUE(info.hasStart);

    const wasmInfo bare = inspectWasm(kHeader);
    EXPECT_TRUE(bare.exports.empty());
    EXPECT_TRUE(bare.imports.empty());
    EXPECT_FALSE(bare.hasStart);
}

TEST(InspectWasm, LimitsAtTheirEdgesPass) {
    // 10,000 exports, names of 1,024 bytes, the largest 32-bit number, a 10-byte skipped number.
    std::string p = leb(10000);
    for (int i = 0; i < 10000; ++i) p += name(std::to_string(i)) + bytes({0}) + leb(i);
    EXPECT_EQ(inspectWasm(module(section(7, p))).exports.size(), 10000u);
    const std::string longName(1024, 'a');
    EXPECT_EQ(inspectWasm(module(exports({{longName, 0}}))).exports.count(longName), 1u);
    const std::string maxIndex = name("f") + bytes({0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
    EXPECT_EQ(inspectWasm(module(section(7, leb(1) + maxIndex))).exports.size(), 1u);
    const std::string tenBytes = bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00});
    EXPECT_EQ(inspectWasm(module(imports({name("m") + name("f") + bytes({0}) + tenBytes}))).imports.size(), 1u);
}

TEST(InspectWasm, RefusesMalformedModulesWithTheirText) {
    const std::string imp = "sección de imports: ";
    const std::string exp = "sección de exports: ";
    std::string tooMany = leb(10001);
    struct Case {
        std::string bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "no es un módulo WebAssembly (versión 1): la cabecera es inválida"},
        {kHeader.substr(0, 7), "no es un módulo WebAssembly (versión 1): la cabecera es inválida"},
        {std::string("\0asm\x02\0\0\0", 8), "no es un módulo WebAssembly (versión 1): la cabecera es inválida"},
        {module(bytes({1, 5, 1, 2, 3, 4})), "la sección 1 declara 5 bytes y solo quedan 4"},
        {module(bytes({0})), "sección 0: termina a la mitad de un número"},
        {module(bytes({3, 0xFF, 0xFF, 0xFF, 0xFF, 0x10})), "sección 3: un número no cabe en 32 bits"},
        {module(section(8, "") + section(8, "")), "hay dos secciones start"},
        {module(section(2, leb(0)) + section(2, leb(0))), "hay dos secciones de imports"},
        {module(section(7, leb(0)) + section(7, leb(0))), "hay dos secciones de exports"},
        // exports
        {module(section(7, leb(10001))), exp + "hay 10001 exports; el máximo es 10000"},
        {module(section(7, "")), exp + "termina a la mitad de un número"},
        {module(exports({{std::string(1025, 'a'), 0}})),
         exp + "un nombre de export se sale de la sección o es demasiado largo"},
        {module(section(7, leb(1) + leb(4) + "ab")), exp + "un nombre de export se sale de la sección o es demasiado largo"},
        {module(exports({{"\xC3", 0}})), exp + "un nombre de export no es UTF-8"},
        {module(section(7, leb(1) + name("f"))), exp + "la sección termina a la mitad de un export"},
        {module(section(7, leb(1) + name("f") + bytes({0}))), exp + "termina a la mitad de un número"},
        {module(exports({{"run", 0}, {"run", 3}})), exp + "el export «run» está repetido"},
        {module(exports({{"a\nb", 0}, {"a\nb", 0}})), exp + "el export «a?b» está repetido"},
        {module(section(7, leb(1) + name("f") + bytes({0, 0, 0}))), exp + "hay bytes de sobra al final de la sección"},
        // imports
        {module(section(2, tooMany)), imp + "hay 10001 imports; el máximo es 10000"},
        {module(imports({name(std::string(1025, 'm'))})), imp + "el módulo de un import se sale de la sección o es demasiado largo"},
        {module(imports({name("m") + leb(3) + "ab"})), imp + "el nombre de un import se sale de la sección o es demasiado largo"},
        {module(imports({name("\xFF") + name("f") + bytes({0, 0})})), imp + "el módulo de un import no es UTF-8"},
        {module(imports({name("m") + name("f")})), imp + "la sección termina a la mitad de un import"},
        {module(imports({name("m") + name("f") + bytes({1})})), imp + "un import de tabla termina a la mitad"},
        {module(imports({name("m") + name("f") + bytes({1, 0x63})})), imp + "termina a la mitad de un número"},
        {module(imports({name("m") + name("f") + bytes({1, 0x70, 8, 0})})), imp + "unos límites tienen banderas inválidas"},
        {module(imports({name("m") + name("f") + bytes({2, 8, 0})})), imp + "unos límites tienen banderas inválidas"},
        {module(imports({name("m") + name("f") + bytes({2})})), imp + "unos límites tienen banderas inválidas"},
        {module(imports({name("m") + name("f") + bytes({3})})), imp + "termina a la mitad de un tipo"},
        {module(imports({name("m") + name("f") + bytes({3, 0x7F, 2})})),
         imp + "un import de global tiene una mutabilidad inválida"},
        {module(imports({name("m") + name("f") + bytes({3, 0x7F})})),
         imp + "un import de global tiene una mutabilidad inválida"},
        {module(imports({name("m") + name("f") + bytes({4, 1, 0})})), imp + "un import de tag tiene un atributo desconocido"},
        {module(imports({name("m") + name("f") + bytes({5, 0})})), imp + "un import tiene un tipo desconocido (5)"},
        {module(imports({name("m") + name("f") + bytes({0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0})})),
         imp + "un número ocupa más de 10 bytes"},
        {module(section(2, leb(1) + funcImport("m", "a") + funcImport("m", "b"))),
         imp + "hay bytes de sobra al final de la sección"},
        // The export section is read first, wherever it stands.
        {module(section(2, leb(10001)) + section(7, leb(10001))), exp + "hay 10001 exports; el máximo es 10000"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.bytes), c.error) << testing::PrintToString(c.bytes);
}

TEST(InspectWasm, KindsReadInSpanish) {
    EXPECT_EQ(base::Format("%v", ImportKind::Function), "una función");
    EXPECT_EQ(base::Format("%s", ImportKind::Tag), "un tag");
    EXPECT_EQ(base::Format("%v", static_cast<ImportKind>(9)), "algo de tipo 9");
}

}  // namespace
}  // namespace qv::extension

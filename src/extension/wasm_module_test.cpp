/*
 * Builds small WebAssembly modules byte by byte and checks what inspectWasm reads from them, or
 * the exact Spanish text of the error it throws. Helpers assemble the bytes: module puts sections
 * after the header, and withBody and withFunctions wrap code in the types and functions it needs.
 * The refusals are tables of cases run through errorOf, where an empty string stands for a module
 * that is read. The last two tables also go through boundsErrorOf, so inspectWasm and
 * checkModuleBounds must agree on each of their cases. Texts are compared whole, so a changed
 * wording, limit or order of checks shows up here.
 */
#include "extension/wasm_module.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "extension/test_util.hpp"

namespace qv::extension {
namespace {

using testing::Bytes;
using testing::ExportSection;
using testing::FunctionImport;
using testing::ImportSection;
using testing::kWasmHeader;
using testing::Leb;
using testing::Section;
using testing::WasmName;

// The header takes 8 bytes, so the first section stands at byte 8, the position that the custom
// section errors name. Malformed sections go in as they are, which the refusal cases depend on.
std::string module(const std::string& sections) {
    return kWasmHeader + sections;
}

// The text `read` throws on `bytes`; empty when it reads them.
template <class Read>
std::string thrownBy(Read read, const std::string& bytes) {
    // Only base::Error is turned into text. An exception of another type leaves the helper and
    // fails the test, so it can't pass for a refusal.
    try {
        read(bytes);
    } catch (const base::Error& e) {
        return e.Text();
    }
    return "";
}

// Drops what inspectWasm returns, so a case that passes says only that the module was read, not
// what was found in it.
std::string errorOf(const std::string& bytes) {
    return thrownBy(inspectWasm, bytes);
}

// The runner's own check, which both engines' modules pass first.
std::string boundsErrorOf(const std::string& bytes) {
    return thrownBy(checkModuleBounds, bytes);
}

TEST(InspectWasm, ReadsImportsFunctionExportsAndStart) {
    // An import is a module name, a name, a kind byte and what that kind needs. For the memory, 2
    // is the kind, 3 the flags for shared with a maximum, 1 the minimum and 2 the maximum. The
    // reader has to step over each of these exactly to find the next import. Section 12 holds
    // filler, and two custom sections share the name "a": neither may stop the reading.
    const std::string wasm = module(
        Section(0, WasmName("producers") + "xyz") + Section(1, Bytes({1, 0x60, 0, 0})) +
        ImportSection(
            {FunctionImport("extism:host/env", "input_length"),
             FunctionImport("extism:host/user", "products_list"),
             WasmName("env") + WasmName("memory") + Bytes({2, 3, 1, 2}),  // shared memory with a maximum
             WasmName("env") + WasmName("table") + Bytes({1, 0x64, 0x70, 0, 1}),  // typed reference element
             WasmName("env") + WasmName("g") + Bytes({3, 0x7F, 1}),               // mutable global
             WasmName("env") + WasmName("") + Bytes({4, 0, 0})}) +                // a tag, with an empty name
        Section(12, "??") +
        ExportSection({{"on_event", 0}, {"memory", 2}, {"counter", 3}, {"", 0}}) + Section(8, Leb(0)) +
        Section(0, WasmName("a")) + Section(0, WasmName("a") + "?"));
    const wasmInfo info = inspectWasm(wasm);
    // Only exports of kind 0, functions, are kept; memory (2) and counter (3) are left out. A
    // function with an empty name counts like any other.
    EXPECT_EQ(info.exports, (std::set<std::string, std::less<>>{"", "on_event"}));
    // Imports of all these kinds are kept, in the order of the section.
    const std::vector<Import> want = {{"extism:host/env", "input_length", ImportKind::Function},
                                      {"extism:host/user", "products_list", ImportKind::Function},
                                      {"env", "memory", ImportKind::Memory},
                                      {"env", "table", ImportKind::Table},
                                      {"env", "g", ImportKind::Global},
                                      {"env", "", ImportKind::Tag}};
    EXPECT_EQ(info.imports, want);
    EXPECT_TRUE(info.hasStart);

    const wasmInfo bare = inspectWasm(kWasmHeader);
    EXPECT_TRUE(bare.exports.empty());
    EXPECT_TRUE(bare.imports.empty());
    EXPECT_FALSE(bare.hasStart);
}

// The values here sit on a limit; the next test refuses their neighbours, such as 10001 exports
// and a name of 1025 bytes.
TEST(InspectWasm, LimitsAtTheirEdgesPass) {
    // 10,000 exports, names of 1,024 bytes, the largest 32-bit number, a 10-byte skipped number.
    std::string p = Leb(10000);
    // The names are decimal numbers because they must differ: a repeated export name is refused.
    for (int i = 0; i < 10000; ++i) p += WasmName(std::to_string(i)) + Bytes({0}) + Leb(i);
    EXPECT_EQ(inspectWasm(module(Section(7, p))).exports.size(), 10000u);
    const std::string longName(1024, 'a');
    EXPECT_EQ(inspectWasm(module(ExportSection({{longName, 0}}))).exports.count(longName), 1u);
    // Four bytes of 7 bits and a last one of 4 bits, 0x0F, give 32 set bits: 4294967295. A last
    // byte of 0x10 would set bit 32 and not fit.
    const std::string maxIndex = WasmName("f") + Bytes({0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
    EXPECT_EQ(inspectWasm(module(Section(7, Leb(1) + maxIndex))).exports.size(), 1u);
    // The value 0 written in 10 bytes, nine of them with the continuation bit. It stands where a
    // function import has its type index, a number the reader only skips, so it may be longer than
    // the five bytes of a 32-bit number. The next test refuses eleven bytes.
    const std::string tenBytes = Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00});
    EXPECT_EQ(inspectWasm(module(ImportSection({WasmName("m") + WasmName("f") + Bytes({0}) + tenBytes})))
                  .imports.size(),
              1u);
}

TEST(InspectWasm, RefusesMalformedModulesWithTheirText) {
    const std::string imp = "sección de imports: ";
    const std::string exp = "sección de exports: ";
    // No entries follow this count, so it has to be refused before the reader looks for them.
    std::string tooMany = Leb(10001);
    struct Case {
        std::string bytes;
        std::string error;
    };
    // The first section cases spell out id and length: 1, 5 and then four bytes declares one byte
    // too many. In 0xFF 0xFF 0xFF 0xFF 0x10 the fifth byte sets bit 32, so the length doesn't fit.
    // A repeated export name is refused across kinds too, as with "run" for a function and a
    // global, and a control character in it is shown as a question mark.
    const std::vector<Case> cases = {
        {"", "no es un módulo WebAssembly (versión 1): la cabecera es inválida"},
        {kWasmHeader.substr(0, 7), "no es un módulo WebAssembly (versión 1): la cabecera es inválida"},
        {std::string("\0asm\x02\0\0\0", 8),
         "no es un módulo WebAssembly (versión 1): la cabecera es inválida"},
        {module(Bytes({1, 5, 1, 2, 3, 4})), "la sección 1 declara 5 bytes y solo quedan 4"},
        {module(Bytes({0})), "sección 0: termina a la mitad de un número"},
        {module(Bytes({3, 0xFF, 0xFF, 0xFF, 0xFF, 0x10})), "sección 3: un número no cabe en 32 bits"},
        {module(Section(8, "") + Section(8, "")), "hay dos secciones start"},
        {module(Section(2, Leb(0)) + Section(2, Leb(0))), "hay dos secciones de imports"},
        {module(Section(7, Leb(0)) + Section(7, Leb(0))), "hay dos secciones de exports"},
        // exports
        {module(Section(7, Leb(10001))), exp + "hay 10001 exports; el máximo es 10000"},
        {module(Section(7, "")), exp + "termina a la mitad de un número"},
        {module(ExportSection({{std::string(1025, 'a'), 0}})),
         exp + "un nombre de export se sale de la sección o es demasiado largo"},
        {module(Section(7, Leb(1) + Leb(4) + "ab")),
         exp + "un nombre de export se sale de la sección o es demasiado largo"},
        {module(ExportSection({{"\xC3", 0}})), exp + "un nombre de export no es UTF-8"},
        {module(Section(7, Leb(1) + WasmName("f"))), exp + "la sección termina a la mitad de un export"},
        {module(Section(7, Leb(1) + WasmName("f") + Bytes({0}))), exp + "termina a la mitad de un número"},
        {module(ExportSection({{"run", 0}, {"run", 3}})), exp + "el export «run» está repetido"},
        {module(ExportSection({{"a\nb", 0}, {"a\nb", 0}})), exp + "el export «a?b» está repetido"},
        {module(Section(7, Leb(1) + WasmName("f") + Bytes({0, 0, 0}))),
         exp + "hay bytes de sobra al final de la sección"},
        // imports
        {module(Section(2, tooMany)), imp + "hay 10001 imports; el máximo es 10000"},
        {module(ImportSection({WasmName(std::string(1025, 'm'))})),
         imp + "el módulo de un import se sale de la sección o es demasiado largo"},
        {module(ImportSection({WasmName("m") + Leb(3) + "ab"})),
         imp + "el nombre de un import se sale de la sección o es demasiado largo"},
        {module(ImportSection({WasmName("\xFF") + WasmName("f") + Bytes({0, 0})})),
         imp + "el módulo de un import no es UTF-8"},
        {module(ImportSection({WasmName("m") + WasmName("f")})),
         imp + "la sección termina a la mitad de un import"},
        {module(ImportSection({WasmName("m") + WasmName("f") + Bytes({1})})),
         imp + "un import de tabla termina a la mitad"},
        {module(ImportSection({WasmName("m") + WasmName("f") + Bytes({1, 0x63})})),
         imp + "termina a la mitad de un número"},
        {module(ImportSection({WasmName("m") + WasmName("f") + Bytes({1, 0x70, 8, 0})})),
         imp + "unos límites tienen banderas inválidas"},
        {module(ImportSection({WasmName("m") + WasmName("f") + Bytes({2, 8, 0})})),
         imp + "unos límites tienen banderas inválidas"},
        {module(ImportSection({WasmName("m") + WasmName("f") + Bytes({2})})),
         imp + "unos límites tienen banderas inválidas"},
        {module(ImportSection({WasmName("m") + WasmName("f") + Bytes({3})})),
         imp + "termina a la mitad de un tipo"},
        {module(ImportSection({WasmName("m") + WasmName("f") + Bytes({3, 0x7F, 2})})),
         imp + "un import de global tiene una mutabilidad inválida"},
        {module(ImportSection({WasmName("m") + WasmName("f") + Bytes({3, 0x7F})})),
         imp + "un import de global tiene una mutabilidad inválida"},
        {module(ImportSection({WasmName("m") + WasmName("f") + Bytes({4, 1, 0})})),
         imp + "un import de tag tiene un atributo desconocido"},
        {module(ImportSection({WasmName("m") + WasmName("f") + Bytes({5, 0})})),
         imp + "un import tiene un tipo desconocido (5)"},
        {module(ImportSection({WasmName("m") + WasmName("f") +
                               Bytes({0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0})})),
         imp + "un número ocupa más de 10 bytes"},
        {module(Section(2, Leb(1) + FunctionImport("m", "a") + FunctionImport("m", "b"))),
         imp + "hay bytes de sobra al final de la sección"},
        // The export section is read first, wherever it stands.
        {module(Section(2, Leb(10001)) + Section(7, Leb(10001))),
         exp + "hay 10001 exports; el máximo es 10000"},
    };
    // These cases have no names, so the bytes themselves are printed to tell which one failed.
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.bytes), c.error) << ::testing::PrintToString(c.bytes);
}

// One function of no parameters whose body (after its locals) is `code`.
std::string withBody(const std::string& code, const std::string& imports = "") {
    // The leading 0 says that there are no groups of locals. The closing 0x0B isn't added here, so
    // the code must bring its own; some cases leave it out on purpose.
    const std::string body = Leb(0) + code;
    // Type 0 takes and returns nothing, and the one function uses it. Imports stand between types
    // and functions, the order the format asks for; an imported function takes index 0 and moves
    // this one to 1.
    return module(Section(1, Bytes({1, 0x60, 0, 0})) + imports + Section(3, Leb(1) + Leb(0)) +
                  Section(10, Leb(1) + Leb(body.size()) + body));
}

std::string repeated(const std::string& unit, size_t n) {
    std::string out;
    // Some cases repeat a unit 2,000,000 times, so the space is taken at once.
    out.reserve(unit.size() * n);
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// `depth` empty blocks, one inside the other, in a body.
std::string nested(size_t depth) {
    // 0x02 0x40 opens a block with no result and 0x0B closes it; the last 0x0B closes the
    // function. With the byte for locals a body takes 3 * depth + 2 bytes: 30002 for 10000 blocks
    // and 6000002 for two million, the size that case reports.
    return repeated(Bytes({0x02, 0x40}), depth) + repeated(Bytes({0x0B}), depth) + Bytes({0x0B});
}

// The bounds apply to what a module starts with: a memory of 1 page that may reach 65536 is read,
// while one that starts with 1025 is refused.
TEST(InspectWasm, RefusesWhatCannotRunAndTakesDeclaredMaximaAboveTheBounds) {
    const std::string mem = "sección de memorias: ";
    const std::string tab = "sección de tablas: ";
    // The limits are a flag byte, the initial size and, when bit 1 is set, the maximum. Bit 2
    // marks a shared memory, so 3 is shared with a maximum, and bit 4 one of 64 bits.
    auto memory = [](const std::string& limits) { return module(Section(5, Leb(1) + limits)); };
    auto tables = [](size_t n, const std::string& limits) {
        return module(Section(4, Leb(n) + repeated(Bytes({0x70}) + limits, n)));
    };
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;  // empty: read
    };
    // Counts run over the whole module: 1 imported function and 99999 defined ones reach 100000,
    // and globals of 6000 and 4001 in two sections pass 10000. Element segments add up as well,
    // 524287 + 1 being the limit. The mixed nesting opens 4000 loops, 4000 ifs and 2001 blocks,
    // 10001 in all. The largest body is 1048574 one-byte instructions, an end and the byte for
    // locals, 1048576 in total. Two million blocks break both the size and the nesting limit, and
    // the size is what gets reported.
    const std::vector<Case> cases = {
        {"the largest memory", memory(Bytes({0}) + Leb(1024)), ""},
        {"a memory that may grow past the bound", memory(Bytes({1}) + Leb(1) + Leb(65536)), ""},
        {"one page more", memory(Bytes({0}) + Leb(1025)),
         mem + "la memoria inicial del módulo es de 1025 páginas; el máximo es 1024"},
        {"the most pages there are", memory(Bytes({1}) + Leb(65536) + Leb(65536)),
         mem + "la memoria inicial del módulo es de 65536 páginas; el máximo es 1024"},
        {"a shared memory", memory(Bytes({3}) + Leb(1) + Leb(2)),
         mem + "el módulo usa una memoria compartida"},
        {"a memory of 64 bits", memory(Bytes({4}) + Leb(1)), mem + "el módulo usa una memoria de 64 bits"},
        {"the largest tables", tables(8, Bytes({0}) + Leb(65536)), ""},
        {"a table that may grow past the bound", tables(1, Bytes({1}) + Leb(1) + Leb(0xFFFFFFFF)), ""},
        {"one element more", tables(1, Bytes({0}) + Leb(65537)),
         tab + "la tabla 0 del módulo empieza con 65537 elementos; el máximo es 65536"},
        {"nine tables", tables(9, Bytes({0}) + Leb(1)), tab + "el módulo define 9 tablas; el máximo es 8"},
        {"nine tables in two sections",
         module(Section(4, Leb(5) + repeated(Bytes({0x70, 0, 1}), 5)) +
                Section(4, Leb(4) + repeated(Bytes({0x70, 0, 1}), 4))),
         tab + "el módulo define 9 tablas; el máximo es 8"},
        {"the most functions",
         module(ImportSection({FunctionImport("m", "f")}) +
                Section(3, Leb(99999) + repeated(Bytes({0}), 99999))),
         ""},
        {"one function more", module(ImportSection({FunctionImport("m", "f")}) + Section(3, Leb(100000))),
         "sección de funciones: el módulo define 100001 funciones; el máximo es 100000"},
        {"one global more", module(Section(6, Leb(6000)) + Section(6, Leb(4001))),
         "sección de globales: el módulo define 10001 globales; el máximo es 10000"},
        {"one data segment more", module(Section(11, Leb(10001))),
         "sección de datos: el módulo define 10001 segmentos de datos; el máximo es 10000"},
        {"the most elements",
         module(Section(9, Leb(2) + Bytes({0, 0x41, 0, 0x0B}) + Leb(524287) + repeated(Bytes({0}), 524287) +
                               Bytes({5, 0x70}) + Leb(1) + Bytes({0xD2, 0, 0x0B}))),
         ""},
        {"one element more",
         module(Section(9, Leb(2) + Bytes({1, 0}) + Leb(524288) + repeated(Bytes({0}), 524288) +
                               Bytes({6, 1, 0x41, 0, 0x0B, 0x70}) + Leb(1))),
         "sección de elementos: los segmentos del módulo suman 524289 elementos; el máximo es 524288"},
        {"the deepest nesting", withBody(nested(10000)), ""},
        {"one block deeper", withBody(nested(10001)), "la función 0 anida más de 10000 bloques"},
        {"loops and ifs nest too",
         withBody(repeated(Bytes({0x03, 0x40}), 4000) + repeated(Bytes({0x41, 0, 0x04, 0x40}), 4000) +
                  repeated(Bytes({0x02, 0x40}), 2001)),
         "la función 0 anida más de 10000 bloques"},
        {"ends close them", withBody(repeated(Bytes({0x02, 0x40, 0x0B}), 20000) + Bytes({0x0B})), ""},
        {"functions are counted with the imported ones",
         withBody(nested(10001), ImportSection({FunctionImport("m", "f")})),
         "la función 1 anida más de 10000 bloques"},
        {"the largest body", withBody(repeated(Bytes({0x01}), (1 << 20) - 2) + Bytes({0x0B})), ""},
        {"one byte more", withBody(repeated(Bytes({0x01}), (1 << 20) - 1) + Bytes({0x0B})),
         "la función 0 ocupa 1048577 bytes; el máximo es 1 MiB"},
        {"two million nested blocks", withBody(nested(2000000)),
         "la función 0 ocupa 6000002 bytes; el máximo es 1 MiB"},
        {"an instruction no engine takes", withBody(Bytes({0x12, 0, 0x0B})),
         "la función 0 usa una instrucción que no se conoce (0x12)"},
        {"a prefixed one", withBody(Bytes({0xFC, 18, 0x0B})),
         "la función 0 usa una instrucción que no se conoce (0xFC 0x12)"},
        {"a body cut in an immediate", withBody(Bytes({0x44, 0, 0})),
         "la función 0 termina a la mitad de una instrucción"},
    };
    // The name is printed instead of the bytes, which can run to megabytes.
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.bytes), c.error) << c.name;
}

// Functions of one type, whose parameters are `params` i32s, each with
// the body `body` (its locals and its code).
std::string withFunctions(size_t count, const std::string& body, uint32_t params = 0) {
    // One type serves all the functions: 0x60, then the i32 parameters (0x7F each) and no results.
    const std::string type = Bytes({1, 0x60}) + Leb(params) + repeated(Bytes({0x7F}), params) + Leb(0);
    std::string code = Leb(count);
    // Each body goes behind its own length. The function and code sections declare the same count
    // because the format pairs them by position.
    for (size_t i = 0; i < count; ++i) code += Leb(body.size()) + body;
    return module(Section(1, type) + Section(3, Leb(count) + repeated(Bytes({0}), count)) +
                  Section(10, code));
}

// A body of `locals` i64 locals in `groups` declarations, and `code`.
std::string withLocals(uint32_t locals, uint32_t groups, const std::string& code) {
    std::string body = Leb(groups);
    // The remainder goes to the first group, so the sum is exact: 50001 locals in 2 groups are
    // 25001 and 25000. Each group is then below the limit and only their sum passes it.
    for (uint32_t g = 0; g < groups; ++g)
        body += Leb(locals / groups + (g == 0 ? locals % groups : 0)) + Bytes({0x7E});
    return body + code;
}

// A block holding one br_table of `labels` labels besides its default.
std::string branchTable(uint32_t labels) {
    // The i32.const 0 gives the table its index. The labels are all 0, the enclosing block, and
    // the one extra zero byte is the default, which the count leaves out.
    return Bytes({0x02, 0x40, 0x41, 0, 0x0E}) + Leb(labels) + repeated(Bytes({0}), labels + 1) +
           Bytes({0x0B});
}

// What either engine would refuse is refused, whichever runs the module.
TEST(InspectWasm, RefusesWhatEitherEngineWould) {
    const std::string types = "sección de tipos: ";
    // One function type with i32 parameters and i64 results. The two have separate limits, so 1000
    // of each passes.
    auto typeSection = [](uint32_t params, uint32_t results) {
        return module(Section(1, Bytes({1, 0x60}) + Leb(params) + repeated(Bytes({0x7F}), params) +
                                     Leb(results) + repeated(Bytes({0x7E}), results)));
    };
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;  // empty: read
    };
    // Parameters and locals share a limit: 10 and 49991 make 50001. Labels have one limit for each
    // br_table and another for the module: 17 * 65520 is 1113840, past 1048576, while 16 would
    // give 1048320. In the body closed by a block's end the only 0x0B belongs to the block, so the
    // function stays open. Data segments have flags 0 (active), 1 (passive) or 2 (active with a
    // memory index); the last case puts an empty passive segment first, so the bad flags are in
    // segment 1.
    const std::vector<Case> cases = {
        {"the most locals", withFunctions(1, withLocals(50000, 1, Bytes({0x0B}))), ""},
        {"one local more in two groups", withFunctions(1, withLocals(50001, 2, Bytes({0x0B}))),
         "la función 0 declara más de 50000 parámetros y variables locales"},
        {"parameters count with the locals", withFunctions(1, withLocals(49991, 1, Bytes({0x0B})), 10),
         "la función 0 declara más de 50000 parámetros y variables locales"},
        {"the most parameters and results", typeSection(1000, 1000), ""},
        {"one parameter more", typeSection(1001, 0),
         types + "el tipo 0 tiene 1001 parámetros; el máximo es 1000"},
        {"one result more", typeSection(0, 1001),
         types + "el tipo 0 tiene 1001 resultados; el máximo es 1000"},
        {"the most types", module(Section(1, Leb(100000) + repeated(Bytes({0x60, 0, 0}), 100000))), ""},
        {"one type more", module(Section(1, Leb(100001) + repeated(Bytes({0x60, 0, 0}), 100001))),
         types + "el módulo define 100001 tipos; el máximo es 100000"},
        {"a type that is no function type", module(Section(1, Bytes({1, 0x5F, 0}))),
         types + "el tipo 0 no es de función"},
        {"the largest br_table", withFunctions(1, Leb(0) + branchTable(65520) + Bytes({0x0B})), ""},
        {"one label more", withFunctions(1, Leb(0) + branchTable(65521) + Bytes({0x0B})),
         "la función 0 usa un br_table de 65521 destinos; el máximo es 65520"},
        {"the labels of a whole module", withFunctions(17, Leb(0) + branchTable(65520) + Bytes({0x0B})),
         "los br_table del módulo suman más de 1048576 destinos"},
        {"try", withBody(Bytes({0x06, 0x40, 0x19, 0x0B, 0x0B})),
         "la función 0 usa manejo de excepciones (0x06), que no se admite"},
        {"throw", withBody(Bytes({0x08, 0, 0x0B})),
         "la función 0 usa manejo de excepciones (0x08), que no se admite"},
        {"a tag section", module(Section(13, Leb(0))),
         "declara excepciones (sección de tags), que no se admiten"},
        {"an atomic load", withBody(Bytes({0x41, 0, 0xFE, 0x10, 2, 0, 0x1A, 0x0B})),
         "la función 0 usa instrucciones atómicas (0xFE 0x10), que no se admiten"},
        {"a body closed by a block's end", withBody(Bytes({0x02, 0x40, 0x0B})),
         "la función 0 termina sin el end que la cierra"},
        {"code after the end", withBody(Bytes({0x0B, 0x01})),
         "la función 0 tiene bytes después del end que la cierra"},
        {"data segments of every kind",
         module(Section(5, Bytes({1, 0, 1})) +
                Section(11, Bytes({3, 0, 0x41, 0, 0x0B, 1, 'x', 1, 1, 'y', 2, 0, 0x41, 1, 0x0B, 1, 'z'}))),
         ""},
        {"a section of an unknown kind", module(Section(18, "")),
         "tiene una sección de un tipo desconocido (18)"},
        {"a data segment's flags past 2",
         module(Section(5, Bytes({1, 0, 1})) + Section(11, Bytes({2, 1, 0, 4, 0x41, 0, 0x0B, 0}))),
         "sección de datos: el segmento de datos 1 tiene banderas inválidas (4)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.bytes), c.error) << c.name;
        // The runner's own check holds the same.
        EXPECT_EQ(boundsErrorOf(c.bytes), c.error) << c.name;
    }
}

// A custom section is a name of valid UTF-8 and then any bytes: its content
// is never read, its name always.
TEST(InspectWasm, RefusesCustomSectionsWithoutAWholeName) {
    // Takes 6 bytes: id, length and 4 of content. In the last case the custom section "a" adds 4
    // more, so the broken one starts at 8 + 6 + 4 = 18. The error names the position of the
    // section's id.
    const std::string types = Section(1, Bytes({1, 0x60, 0, 0}));
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;  // empty: read
    };
    // The length of a name may be padded to five bytes: 0x81 0x80 0x80 0x80 0 is 1. A sixth byte
    // is refused as past 32 bits, although the value is 0. A lone 0x80 asks for another byte, and
    // the reader must stop at the section's end instead of taking it from the types that follow.
    // The cut character has its third byte, 0xAC, right after the name, so the name has to be
    // checked on its own.
    const std::vector<Case> cases = {
        {"a name and nothing else", module(Section(0, WasmName("name"))), ""},
        {"an empty name", module(Section(0, Leb(0) + "x")), ""},
        {"a length padded to five bytes", module(Section(0, Bytes({0x81, 0x80, 0x80, 0x80, 0}) + "a")), ""},
        {"a name of every width", module(Section(0, WasmName("ñ€😀"))), ""},
        {"content no reader of names would take",
         module(Section(0, WasmName("name") + Bytes({1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))), ""},
        {"an empty section", module(Section(0, "")),
         "la sección personalizada en el byte 8: no tiene nombre"},
        {"a name longer than its section", module(Section(0, Leb(5) + "abcd")),
         "la sección personalizada en el byte 8: su nombre se sale de la sección"},
        {"a length that runs past the section", module(Section(0, Bytes({0x80})) + types),
         "la sección personalizada en el byte 8: termina a la mitad de un número"},
        {"a length past 32 bits", module(Section(0, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x10}))),
         "la sección personalizada en el byte 8: un número no cabe en 32 bits"},
        {"a length of six bytes", module(Section(0, Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0}))),
         "la sección personalizada en el byte 8: un número no cabe en 32 bits"},
        {"an overlong character", module(Section(0, WasmName("\xC0\x80"))),
         "la sección personalizada en el byte 8: su nombre no es UTF-8"},
        {"a surrogate", module(Section(0, WasmName("\xED\xA0\x80"))),
         "la sección personalizada en el byte 8: su nombre no es UTF-8"},
        {"a character cut by the name's end", module(Section(0, WasmName("ab\xE2\x82") + "\xAC")),
         "la sección personalizada en el byte 8: su nombre no es UTF-8"},
        {"a broken one between others",
         module(types + Section(0, WasmName("a")) + Section(0, Leb(2) + "b") + Section(3, Leb(0))),
         "la sección personalizada en el byte 18: su nombre se sale de la sección"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.bytes), c.error) << c.name;
        EXPECT_EQ(boundsErrorOf(c.bytes), c.error) << c.name;
    }
}

}  // namespace
}  // namespace qv::extension

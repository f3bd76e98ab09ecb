/*
 * Builds zip archives and WebAssembly modules in memory and checks what ParsePackage makes of
 * them. Accepted packages are compared field by field. Structural faults run through a table where
 * each row must give exactly one issue, compared whole with its code, path and message. Later
 * tests cover damaged data, the difference between new and stored packages, parsing from several
 * threads at once, and the order and maximum number of the issues that the manifest and the
 * package rules report together. base(), named() and issuesOf() keep the rows short.
 */
#include "extension/package.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.hpp"
#include "base/test_thread.hpp"
#include "extension/manifest.hpp"
#include "extension/test_util.hpp"

namespace qv::extension {

// GoogleTest finds PrintTo through the namespace of its argument's type. Inside the unnamed
// namespace below it would not be found, and a failed comparison would not print the issue in this
// form.
void PrintTo(const Issue& i, std::ostream* os) {
    *os << i.Code << " at \"" << i.Path << "\": " << i.Message;
}

namespace {

using testing::Bytes;
using testing::ExportSection;
using testing::FunctionImport;
using testing::ImportSection;
using testing::kWasmHeader;
using testing::Leb;
using testing::ModuleExporting;
using testing::Section;
using testing::Zip;
using testing::ZipFile;

// A manifest with one listener, so that the export check has a function to look for.
const std::string kManifest = R"({"sdk":1,"id":"demo","name":"Demo","version":"1.0.0",)"
                              R"("events":{"listen":{"internal":{"core.sale.completed":"on_sale"}}}})";
// Exports the very function kManifest names; without it each package built from the two would
// carry a missing-export issue.
const std::string kModule = ModuleExporting({"on_sale"});

// The two files every package needs, then `more`.
std::vector<ZipFile> base(std::vector<ZipFile> more = {}) {
    // Sharing a name with the namespace base does no harm: before "::" the compiler looks for
    // namespaces and types, not functions. Because these two files come first, a fault in `more`
    // is met only after both have been judged, and their sizes count towards the unpacked total.
    std::vector<ZipFile> files = {{.name = "manifest.json", .data = kManifest},
                                  {.name = "plugin.wasm", .data = kModule}};
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

// An empty result means the package was accepted. An exception other than ValidationError is not
// caught and fails the test that called.
std::vector<Issue> issuesOf(const std::string& bytes, Limits limits = {}) {
    try {
        ParsePackage(bytes, limits);
    } catch (const ValidationError& e) {
        return e.Issues();
    }
    return {};
}

TEST(ParsePackage, ReadsAValidPackage) {
    const std::string index = "<!doctype html><title>x</title>" + std::string(5000, 'x');
    // The order is mixed on purpose of the check on Files, which must come back sorted and without
    // the two directory entries. The attributes of ui/Admin.css would mean a symbolic link on a
    // Unix host; under host 6 they are not read, and the file is accepted.
    const std::string bytes = Zip({
        {.name = "ui/", .method = 0},
        {.name = "ui/zeta.js", .data = "z", .method = 0},
        {.name = "manifest.json", .data = kManifest},
        {.name = "ui/admin/index.html", .data = index, .host = 0},             // FAT
        {.name = "ui/Admin.css", .data = "", .host = 6, .attrs = 0xA1FF0000},  // no Unix type on this host
        {.name = "plugin.wasm", .data = kModule, .method = 0},
        {.name = "ui/admin/", .method = 0, .host = 11},
    });
    const Package pkg = ParsePackage(bytes);
    EXPECT_EQ(pkg.Sha256, base::SHA256Hex(bytes));
    EXPECT_EQ(pkg.Size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(pkg.Raw, kManifest);
    EXPECT_EQ(pkg.Wasm, kModule);
    // The markup has 31 bytes and the filler 5000, hence 5031. "ui/Admin.css" leads because "A"
    // comes before "a" in byte order, and it is listed although it is empty.
    const std::vector<File> files = {{"ui/Admin.css", 0}, {"ui/admin/index.html", 5031}, {"ui/zeta.js", 1}};
    EXPECT_EQ(pkg.Files, files);
    // An assertion that ends the test, since the next line dereferences the pointer.
    ASSERT_NE(pkg.Manifest, nullptr);
    EXPECT_EQ(pkg.Manifest->Id, "demo");

    // The same files with their sizes and offsets in zip64 fields.
    const Package wide = ParsePackage(Zip(base({{.name = "ui/a.js", .data = "abc"}}), true));
    // Besides the contents, this shows that the sizes and offsets were taken from the wide fields;
    // a wrong one would make the entries unreadable.
    EXPECT_EQ(wide.Raw, kManifest);
    EXPECT_EQ(wide.Wasm, kModule);
    EXPECT_EQ(wide.Files, (std::vector<File>{{"ui/a.js", 3}}));
}

TEST(ParsePackage, LimitsTakeTheirDefaultsAndAreWrittenWhole) {
    EXPECT_EQ(formatBytes(16 << 20), "16 MiB");
    EXPECT_EQ(formatBytes(256 << 10), "256 KiB");
    // 1 MiB and 1 KiB is no whole number of MiB, so the next smaller unit is used: 1024 + 1 =
    // 1025.
    EXPECT_EQ(formatBytes((1 << 20) + 1024), "1025 KiB");
    EXPECT_EQ(formatBytes(1000), "1000 bytes");
    EXPECT_EQ(formatBytes(1023), "1023 bytes");
    // Zero divides by every unit, yet it is written in bytes.
    EXPECT_EQ(formatBytes(0), "0 bytes");

    // Exactly 16 MiB passes the size test (and then is no zip); one byte more does not.
    std::string big(16 << 20, 'x');
    EXPECT_EQ(issuesOf(big).at(0).Code, "not-a-zip");
    big += 'x';
    // A negative limit takes the default, which is why the message speaks of 16 MiB.
    EXPECT_EQ(issuesOf(big, {.MaxPackageBytes = -5}),
              (std::vector<Issue>{{"package-too-large", "", "el paquete pesa más de 16 MiB"}}));
}

// One faulty archive and the issue it must give. Rows that leave out `limits` run with the
// defaults.
struct PackageCase {
    std::string name;
    std::string bytes;
    Issue want;
    Limits limits = {};
};

// The added entry has one byte of content and nothing else unusual, so its name is all there is to
// refuse.
std::string named(const std::string& entryName) {
    return Zip(base({{.name = entryName, .data = "x"}}));
}

// Structural checks stop at the first problem, so each row expects a single issue. Rows with more
// than one fault fix which is told: that order is part of what is tested, and moving a check in
// package.cpp can change it.
TEST(ParsePackage, RefusesEachStructuralFaultWithItsOneIssue) {
    // One byte more than a segment may have.
    const std::string segment(256, 's');
    // Each İ (2 bytes) lower-cases to i and a combining dot (3 bytes).
    std::string capitals = "ui/";
    std::string dotted = "ui/";
    for (int i = 0; i < 160; ++i) {
        capitals += i == 80 ? "/\xC4\xB0" : "\xC4\xB0";
        dotted += i == 80 ? "/i\xCC\x87" : "i\xCC\x87";
    }
    // 3 + 70 + 1 = 74 bytes. The name is shown cut after 57 bytes, so the backslash that causes
    // the refusal lies beyond what the message quotes; the search must run on the full name and
    // not on the shown one.
    const std::string longName = "ui/" + std::string(70, 'n') + "\\";
    std::string brokenDirectory = Zip(base());
    // An archive without a comment ends in a record of 22 bytes, where bytes 16 to 19 hold the
    // directory's offset, low byte first. 0x7F in byte 19 moves the directory to almost 2 GiB, far
    // outside this small archive.
    brokenDirectory[brokenDirectory.size() - 22 + 19] = 0x7F;  // the directory's offset, high byte
    // Both sections broken: the export section's fault is the one told.
    const std::string wasmBroken = kWasmHeader + testing::Section(2, "\x05") + testing::Section(7, "");
    // The numbers sit right at the edges. "ui/" and 510 letters make 513 bytes, one too many, and
    // the path shows the first 57: "ui/" and 54 letters. A manifest of 262145 bytes is one over
    // 256 KiB. In the row on the total left, a.bin fits with its 1000 bytes, but the manifest and
    // the module also count towards the 2000, so less than 1000 remains for b.bin and the total is
    // named, not the asset limit of 1024. With both limits at 1024 the kind's limit is named.
    const std::vector<PackageCase> cases = {
        {"empty", "", {"not-a-zip", "", "el archivo está vacío"}},
        {"not a zip",
         "hola, mundo: esto no es un zip",
         {"not-a-zip", "", "no es un archivo zip válido: no se encontró el final del directorio central"}},
        {"directory outside",
         brokenDirectory,
         {"not-a-zip", "", "no es un archivo zip válido: el directorio central se sale del archivo"}},
        {"over the size limit",
         Zip(base()),
         {"package-too-large", "", "el paquete pesa más de 100 bytes"},
         {.MaxPackageBytes = 100}},
        {"too many entries",
         Zip(base({{.name = "ui/"}})),
         {"too-many-files", "", "el paquete tiene 3 entradas; el máximo es 2"},
         {.MaxFiles = 2}},
        // names, on the bytes the directory holds
        {"empty name", named(""), {"invalid-entry-name", "", "una entrada tiene el nombre vacío"}},
        {"513 bytes",
         named("ui/" + std::string(510, 'a')),
         {"invalid-entry-name", "ui/" + std::string(54, 'a') + "...",
          "un nombre de entrada pasa de 512 bytes"}},
        {"not UTF-8",
         named("ui/\xC3("),
         {"invalid-entry-name", "ui/\xEF\xBF\xBD(", "un nombre de entrada no es UTF-8 válido"}},
        {"backslash",
         named("ui\\app.js"),
         {"invalid-entry-name", "ui\\app.js",
          "el nombre «ui\\app.js» usa «\\»: las rutas del paquete usan «/»"}},
        {"absolute",
         named("/ui/a"),
         {"invalid-entry-name", "/ui/a", "el nombre «/ui/a» es una ruta absoluta"}},
        {"drive letter",
         named("C:ui/a"),
         {"invalid-entry-name", "C:ui/a", "el nombre «C:ui/a» empieza con una letra de unidad"}},
        {"NUL inside",
         named(std::string("ui/a\0.js", 8)),
         {"invalid-entry-name", "ui/a?.js", "un nombre de entrada tiene caracteres de control"}},
        {"DEL",
         named("ui/a\x7F"),
         {"invalid-entry-name", "ui/a?", "un nombre de entrada tiene caracteres de control"}},
        {"empty segment",
         named("ui//a"),
         {"invalid-entry-name", "ui//a", "el nombre «ui//a» tiene un segmento vacío"}},
        {"dot dot",
         named("ui/../a"),
         {"invalid-entry-name", "ui/../a", "el nombre «ui/../a» sale de su directorio («.» o «..»)"}},
        {"the first failing segment decides",
         named("ui/" + segment + "/../a"),
         {"invalid-entry-name", "ui/" + std::string(54, 's') + "...",
          "un segmento de «ui/" + std::string(54, 's') + "...» pasa de 255 bytes"}},
        {"cut for the path",
         named(longName),
         {"invalid-entry-name", longName.substr(0, 57) + "...",
          "el nombre «" + longName.substr(0, 57) + "...» usa «\\»: las rutas del paquete usan «/»"}},
        // duplicates, before the kind test
        {"case twins",
         Zip(base({{.name = "ui/app.js"}, {.name = "UI/App.js"}})),
         {"duplicate-entry-name", "UI/App.js",
          "«ui/app.js» y «UI/App.js» solo se distinguen en mayúsculas y minúsculas"}},
        {"full lower case",
         Zip(base({{.name = "ui/i\xCC\x87.js"}, {.name = "ui/\xC4\xB0.js"}})),
         {"duplicate-entry-name", "ui/\xC4\xB0.js",
          "«ui/i\xCC\x87.js» y «ui/\xC4\xB0.js» solo se distinguen en mayúsculas y minúsculas"}},
        {"twice",
         Zip(base({{.name = "ui/a.js"}, {.name = "ui/a.js"}})),
         {"duplicate-entry-name", "ui/a.js", "«ui/a.js» aparece más de una vez"}},
        {"file and directory",
         Zip(base({{.name = "ui/x"}, {.name = "ui/x/", .method = 0}})),
         {"duplicate-entry-name", "ui/x", "«ui/x» es a la vez un archivo y un directorio"}},
        {"file holding a later file",
         Zip(base({{.name = "ui/x"}, {.name = "ui/x/y.js"}})),
         {"duplicate-entry-name", "ui/x/y.js", "«ui/x» es un archivo y también contiene «ui/x/y.js»"}},
        {"file holding an earlier file",
         Zip(base({{.name = "ui/X/y/z.js"}, {.name = "ui/x"}})),
         {"duplicate-entry-name", "ui/X/y/z.js", "«ui/x» es un archivo y también contiene «ui/X/y/z.js»"}},
        // kinds
        {"manifest in capitals",
         Zip({{.name = "Manifest.json"}, {.name = "plugin.wasm", .data = kModule}}),
         {"unexpected-file", "Manifest.json",
          "el paquete solo puede contener manifest.json, plugin.wasm y ui/: sobra «Manifest.json»"}},
        {"UI folder",
         named("UI/index.html"),
         {"unexpected-file", "UI/index.html",
          "el paquete solo puede contener manifest.json, plugin.wasm y ui/: sobra «UI/index.html»"}},
        {"a file named ui",
         named("ui"),
         {"unexpected-file", "ui",
          "el paquete solo puede contener manifest.json, plugin.wasm y ui/: sobra «ui»"}},
        {"a directory named plugin.wasm",
         Zip({{.name = "manifest.json", .data = kManifest}, {.name = "plugin.wasm/", .method = 0}}),
         {"unexpected-file", "plugin.wasm",
          "el paquete solo puede contener manifest.json, plugin.wasm y ui/: sobra «plugin.wasm»"}},
        // flags, types and methods
        {"encrypted",
         Zip(base({{.name = "ui/a.js", .flags = 1}})),
         {"encrypted-entry", "ui/a.js", "«ui/a.js» está cifrada"}},
        {"symbolic link",
         Zip(base({{.name = "ui/link", .data = "/etc/passwd", .attrs = 0120777u << 16}})),
         {"unsupported-entry", "ui/link", "«ui/link» es un enlace simbólico o un archivo especial"}},
        {"macOS link to a directory",
         Zip(base({{.name = "ui/l/", .method = 0, .host = 19, .attrs = 0120755u << 16}})),
         {"unsupported-entry", "ui/l", "«ui/l» es un enlace simbólico o un archivo especial"}},
        {"named pipe",
         Zip(base({{.name = "ui/fifo", .attrs = 0010644u << 16}})),
         {"unsupported-entry", "ui/fifo", "«ui/fifo» es un enlace simbólico o un archivo especial"}},
        {"character device",
         Zip(base({{.name = "ui/null", .attrs = 0020666u << 16}})),
         {"unsupported-entry", "ui/null", "«ui/null» es un enlace simbólico o un archivo especial"}},
        {"directory without a slash",
         Zip(base({{.name = "ui/d", .host = 14, .attrs = 0x10}})),
         {"unsupported-entry", "ui/d", "«ui/d» es un enlace simbólico o un archivo especial"}},
        {"method 12",
         Zip(base({{.name = "ui/a.js", .data = "abc", .method = 12}})),
         {"unsupported-compression", "ui/a.js", "«ui/a.js» usa un método de compresión no soportado"}},
        {"directory with content",
         Zip(base({{.name = "ui/d/", .method = 0, .declaredSize = 5}})),
         {"invalid-directory-entry", "ui/d", "la entrada de directorio «ui/d» no puede tener contenido"}},
        // reading
        {"manifest over its limit",
         Zip({{.name = "manifest.json", .data = std::string(262145, ' ')}}),
         {"entry-too-large", "manifest.json", "«manifest.json» pasa de 256 KiB"}},
        {"asset over its limit",
         Zip(base({{.name = "ui/big.bin", .data = std::string(2049, 'b')}})),
         {"entry-too-large", "ui/big.bin", "«ui/big.bin» pasa de 2 KiB"},
         {.MaxAssetBytes = 2048}},
        {"understated size stopped at the cap",
         Zip(base({{.name = "ui/big.bin", .data = std::string(2049, 'b'), .declaredSize = 10}})),
         {"entry-too-large", "ui/big.bin", "«ui/big.bin» pasa de 2 KiB"},
         {.MaxAssetBytes = 2048}},
        {"stored and understated",
         Zip(base({{.name = "ui/big.bin", .data = std::string(2049, 'b'), .method = 0, .declaredSize = 10}})),
         {"entry-too-large", "ui/big.bin", "«ui/big.bin» pasa de 2 KiB"},
         {.MaxAssetBytes = 2048}},
        {"the total left is the smaller",
         Zip(base({{.name = "ui/a.bin", .data = std::string(1000, 'a')},
                   {.name = "ui/b.bin", .data = std::string(1000, 'b')}})),
         {"uncompressed-too-large", "ui/b.bin", "el paquete descomprimido pasa de 2000 bytes"},
         {.MaxUncompressedBytes = 2000, .MaxAssetBytes = 1024}},
        {"equal: the kind's limit is named",
         Zip({{.name = "manifest.json", .data = std::string(1025, ' ')}}),
         {"entry-too-large", "manifest.json", "«manifest.json» pasa de 1 KiB"},
         {.MaxUncompressedBytes = 1024, .MaxManifestBytes = 1024}},
        {"size that lies within the cap",
         Zip(base({{.name = "ui/a.js", .data = std::string(20, 'a'), .declaredSize = 10}})),
         {"corrupt-entry", "ui/a.js", "«ui/a.js» está dañada: salieron 20 bytes y la entrada declara 10"}},
        {"flipped stored byte",
         Zip(base({{.name = "ui/a.js", .data = "contenido", .method = 0, .flip = 3}})),
         {"corrupt-entry", "ui/a.js", "«ui/a.js» está dañada: la suma CRC-32 no coincide"}},
        {"broken local header",
         Zip(base({{.name = "ui/a.js", .data = "x", .breakLocalHeader = true}})),
         {"corrupt-entry", "ui/a.js",
          "no se pudo abrir «ui/a.js»: la cabecera local de la entrada no es válida"}},
        // the two files
        {"nothing",
         Zip({{.name = "ui/index.html"}}),
         {"missing-manifest", "manifest.json", "falta manifest.json"}},
        {"no module",
         Zip({{.name = "manifest.json", .data = kManifest}}),
         {"missing-wasm", "plugin.wasm", "falta plugin.wasm"}},
        {"empty module",
         Zip({{.name = "manifest.json", .data = kManifest}, {.name = "plugin.wasm"}}),
         {"invalid-wasm", "plugin.wasm",
          "plugin.wasm no es válido: no es un módulo WebAssembly (versión 1): la cabecera es inválida"}},
        {"module cut short",
         Zip({{.name = "manifest.json", .data = kManifest}, {.name = "plugin.wasm", .data = wasmBroken}}),
         {"invalid-wasm", "plugin.wasm",
          "plugin.wasm no es válido: sección de exports: termina a la mitad de un número"}},
        {"module whose table starts past its bound",
         Zip({{.name = "manifest.json", .data = kManifest},
              {.name = "plugin.wasm",
               .data = kWasmHeader + Section(4, Leb(1) + Bytes({0x70, 0}) + Leb(100000))}}),
         {"invalid-wasm", "plugin.wasm",
          "plugin.wasm no es válido: sección de tablas: la tabla 0 del módulo empieza con 100000 elementos; "
          "el máximo es 65536"}},
    };
    for (const PackageCase& c : cases) {
        // Compared with a list of one, so a second issue fails the row as much as a wrong one
        // does; an accepted package gives an empty list and fails too.
        EXPECT_EQ(issuesOf(c.bytes, c.limits), std::vector<Issue>{c.want}) << c.name;
    }
}

TEST(ParsePackage, DamagedDeflateDataIsACorruptEntry) {
    std::string content;
    // The varied digits keep the compressed data well longer than 40 bytes, so the flipped byte
    // falls inside the deflate stream. The largest product, 3999 * 7919, is about 31.7 million and
    // fits an int.
    for (int i = 0; i < 4000; ++i) content += std::to_string(i * 7919 % 1000) + ",";
    const std::vector<Issue> got =
        issuesOf(Zip(base({{.name = "ui/data.csv", .data = content, .flip = 40}})));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Code, "corrupt-entry");
    EXPECT_EQ(got[0].Path, "ui/data.csv");
    // Only the beginning is compared, because the rest depends on what the flipped byte happens to
    // break in the stream.
    EXPECT_TRUE(got[0].Message.starts_with("«ui/data.csv» está dañada: ")) << got[0].Message;
}

// The entry is there, only without content, so missing-manifest does not apply. The text reaches
// the parser empty, and the one issue is the parser's own.
TEST(ParsePackage, AnEmptyManifestIsTheParsersToRefuse) {
    const std::vector<Issue> got =
        issuesOf(Zip({{.name = "manifest.json"}, {.name = "plugin.wasm", .data = kModule}}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Message, "manifest.json está vacío");
}

TEST(ParsePackage, ANameFollowsTheShopsNameRuleNewAndIsReadStored) {
    const std::pair<std::string, std::string> cases[] = {
        {"Demo \\u202eakaj", "el nombre no admite caracteres invisibles"},
        {"Demo\\ufff9 x", "el nombre no admite caracteres invisibles"},
        {"Demo\\u00a0x", "el nombre no admite espacios especiales, solo el espacio común"},
        {"Demo\\ue000", "el nombre no admite caracteres de uso privado o sin asignar"},
    };
    for (const auto& [name, message] : cases) {
        std::string manifest = kManifest;
        // Six characters are replaced: the word and its two quotes. The search finds the name and
        // not the id, which is written "demo" in small letters.
        manifest.replace(manifest.find("\"Demo\""), 6, "\"" + name + "\"");
        const std::string bytes =
            Zip({{.name = "manifest.json", .data = manifest}, {.name = "plugin.wasm", .data = kModule}});
        const std::vector<Issue> got = issuesOf(bytes);
        ASSERT_EQ(got.size(), 1u) << name;
        EXPECT_EQ(got[0], (Issue{"invalid-name", "name", message}));
        // The very bytes refused above are accepted when read as stored, so the rule on invisible
        // and special characters applies to new packages only. The name keeps its beginning.
        EXPECT_TRUE(ParsePackage(bytes, {}, Reading::Stored).Manifest->Name.starts_with("Demo")) << name;
    }
}

TEST(ParsePackage, ThreadsParseAtOnce) {
    const std::string good = Zip(base({{.name = "ui/a.js", .data = std::string(10000, 'a')}}));
    // The single content byte is the one flipped, so the checksum fails and each reading must end
    // in exactly one issue.
    const std::string bad = Zip(base({{.name = "ui/a.js", .data = "x", .method = 0, .flip = 0}}));
    std::vector<base::testing::TestThread> threads;
    // The threads only count mismatches, and the one expectation is checked after they have
    // finished. The counter is atomic because all four may add to it at the same moment.
    std::atomic<int> failures = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                // Each round mixes a reading that succeeds with one that throws, so state shared
                // between calls would show up as a wrong count in either.
                if (ParsePackage(good).Files.size() != 1 || issuesOf(bad).size() != 1) ++failures;
            }
        });
    }
    // Joined before the count is read, and before the archives go out of scope, which the threads
    // use by reference.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace qv::extension

namespace qv::extension {
namespace {

using testing::Bytes;
using testing::ExportSection;
using testing::FunctionImport;
using testing::ImportSection;
using testing::kWasmHeader;
using testing::Zip;
using testing::ZipFile;

// Breaks every package rule once, in a manifest that also breaks one of its own.
const std::string kManyRules = R"({"sdk":1,"id":"demo","name":"Demo","version":"1.0.0",
  "events":{"listen":{"internal":{"core.stock.low":"_start","core.sale.completed":"on_sale"}}},
  "onInstall":"setup",
  "ui":{
    "admin":[{"menu":"Ventas","view":"ui/admin/","fns":["load","on_sale"]},{"menu":"Cifras","view":"ui/stats/"}],
    "checkout":[{"id":"cobrar","label":"Cobrar","view":"ui/cmd/","fns":["cmd_load"]},
                {"id":"rapido","label":"Rápido","fn":"9bad"}]},
  "exports":[{"name":"sum","fn":"do_sum"}]})";

TEST(ParsePackage, ManifestProblemsAndPackageRulesComeBackTogetherInOrder) {
    // Export kind 3 is a global in WebAssembly and kind 0 a function. "setup" is thus exported
    // under the right name but not as a function, and onInstall must still be reported as missing.
    // "_start" is a real function export and is refused for its name alone.
    const std::string module = kWasmHeader + ImportSection({FunctionImport("env", "abort")}) +
                               ExportSection({{"on_sale", 0}, {"_start", 0}, {"setup", 3}});
    // The capital in Index.html gives the directory ui/admin/ files but no index.html. ui/stats/
    // is present only as a directory entry, which does not count as having files.
    const std::string bytes = Zip({{.name = "manifest.json", .data = kManyRules},
                                   {.name = "plugin.wasm", .data = module},
                                   {.name = "ui/admin/Index.html", .data = "<p>"},
                                   {.name = "ui/stats/", .method = 0}});
    std::vector<Issue> got;
    try {
        ParsePackage(bytes);
        // FAIL() leaves the test at once, so an accepted package does not go on to the comparisons
        // below.
        FAIL() << "accepted";
    } catch (const ValidationError& e) {
        got = e.Issues();
    }
    // The manifest's own issue comes first, although its path lies late in the document, and
    // "9bad" is not reported a second time by the export check. The package rules follow in the
    // order checkPackage runs them: listeners and onInstall, with the functions of the admin
    // views, then the admin views' directories, each checkout command, and the exports. on_sale is
    // named twice and exported, so it does not appear.
    const std::vector<Issue> want = {
        {"invalid-function-name", "ui.checkout[1].fn", "«9bad» no es un nombre de función válido"},
        {"reserved-function-name", "events.listen.internal.core.stock.low",
         "«_start» es un punto de entrada de WASI; un nombre que empieza con guion bajo no puede ser una "
         "función de "
         "la extensión"},
        {"missing-export", "onInstall", "plugin.wasm no exporta la función «setup»"},  // a global only
        {"missing-export", "ui.admin[0].fns[0]", "plugin.wasm no exporta la función «load»"},
        {"view-without-index", "ui.admin[0].view",
         "falta ui/admin/index.html (se distinguen mayúsculas y minúsculas)"},
        {"view-without-files", "ui.admin[1].view", "el paquete no tiene archivos en «ui/stats/»"},
        {"missing-export", "ui.checkout[0].fns[0]", "plugin.wasm no exporta la función «cmd_load»"},
        {"view-without-files", "ui.checkout[0].view", "el paquete no tiene archivos en «ui/cmd/»"},
        {"missing-export", "exports[0].fn", "plugin.wasm no exporta la función «do_sum»"},
    };
    // Checked with an assertion because the next line takes got.end() - 1, which needs at least
    // one issue.
    ASSERT_EQ(got.size(), want.size() + 1) << ::testing::PrintToString(got);
    EXPECT_EQ(std::vector<Issue>(got.begin(), got.end() - 1), want);
    EXPECT_EQ(got.back().Path, "plugin.wasm");  // the import rules come last
    // Only the name of the import is looked for, so the wording of that rule may change without
    // touching this test.
    EXPECT_TRUE(got.back().Message.find("env.abort") != std::string::npos) << got.back().Message;

    // Sixty-four functions that the module does not export: only fifty issues are kept.
    std::string admin;
    // Four views with 16 functions each, named f0 to f63 without a gap: view v starts at f(v *
    // 16), so view 3 starts at f48.
    for (int v = 0; v < 4; ++v) {
        std::string fns;
        for (int f = 0; f < 16; ++f) fns += (f ? ",\"f" : "\"f") + std::to_string(v * 16 + f) + "\"";
        admin += (v ? ",{" : "{") + std::string(R"("menu":"M)") + std::to_string(v) +
                 R"(","view":"ui/v/","fns":[)" + fns + "]}";
    }
    const std::string crowded =
        R"({"sdk":1,"id":"demo","name":"Demo","version":"1.0.0","ui":{"admin":[)" + admin + "]}}";
    try {
        // The index.html makes the views themselves valid, so the fifty issues kept are all
        // missing exports. The module also imports env.abort, but that rule runs last, when the
        // list is already full.
        ParsePackage(Zip({{.name = "manifest.json", .data = crowded},
                          {.name = "plugin.wasm", .data = module},
                          {.name = "ui/v/index.html"}}));
        FAIL() << "accepted";
    } catch (const ValidationError& e) {
        ASSERT_EQ(e.Issues().size(), 50u);
        // Counting from f0, the fiftieth issue is f49, and 49 = 3 * 16 + 1 puts it in view 3 as
        // its function 1.
        EXPECT_EQ(e.Issues().back(),
                  (Issue{"missing-export", "ui.admin[3].fns[1]", "plugin.wasm no exporta la función «f49»"}));
        // The text gives the first issue and counts the others that were kept, 50 - 1 = 49; those
        // beyond the maximum are not in the number.
        EXPECT_EQ(e.Text(),
                  "ui.admin[0].fns[0]: plugin.wasm no exporta la función «f0» (y 49 problemas más)");
    }
}

}  // namespace
}  // namespace qv::extension

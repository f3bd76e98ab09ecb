/*
 * Turns the bytes of a zip archive into a Package, in stages that each rely on the one before:
 * size limits, the zip directory, a verdict on each entry from its directory record, bounded
 * unpacking, the module's inspection, the manifest's reading and last the rules that tie manifest,
 * module and files together. Up to the module's inspection the first problem ends the reading with
 * a single issue, through refuse(). From the manifest on, issues gather in one list and are thrown
 * together. The judged entries point into the vector of zip entries, which must therefore outlive
 * them unchanged.
 */
#include "extension/package.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/scope.hpp"
#include "base/text.hpp"
#include "extension/functions.hpp"
#include "extension/host_calls.hpp"
#include "extension/manifest.hpp"
#include "extension/manifest_rules.hpp"
#include "extension/wasm_module.hpp"
#include "extension/zip_archive.hpp"

namespace qv::extension {

// The base class is built before the member, so the message reads `reason` while it still has its
// text and only then is it moved into Reason. ErrCheckBusy travels along as a nested exception.
CheckBusyError::CheckBusyError(std::string reason)
    : base::Error(std::string(ErrCheckBusy.Text()) + ": " + reason,
                  {std::make_exception_ptr(base::Error(ErrCheckBusy))}),
      Reason(std::move(reason)) {}

namespace {

constexpr int64_t kMiB = 1 << 20;
// Counted in bytes, over the raw name with its trailing "/".
constexpr size_t kMaxEntryName = 512;
constexpr size_t kMaxSegment = 255;

constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kWasmName = "plugin.wasm";
constexpr std::string_view kAssetDir = "ui";
// Keeps its slash so that the prefix test in kindOf does not take "uix/a" for a file under ui.
constexpr std::string_view kAssetRoot = "ui/";

// Negative values count as unset too, so a limit cannot be used to forbid something: MaxFiles 0
// means 2000. The stages after this one work with limits of at least 1.
Limits withDefaults(Limits l) {
    auto fill = [](int64_t& v, int64_t def) {
        if (v < 1) v = def;
    };
    fill(l.MaxPackageBytes, DefaultMaxPackageBytes);
    fill(l.MaxUncompressedBytes, 32 * kMiB);
    fill(l.MaxFiles, 2000);
    fill(l.MaxWasmBytes, 16 * kMiB);
    fill(l.MaxManifestBytes, int64_t{256} * 1024);
    fill(l.MaxAssetBytes, 8 * kMiB);
    return l;
}

// The structural checks of a package stop at the first problem.
[[noreturn]] void refuse(std::string_view code, std::string path, std::string message) {
    // Callers lean on this not returning: judgeEntries uses *kind right after its check, with no
    // else.
    throw ValidationError({Issue{std::string(code), std::move(path), std::move(message)}});
}

// The kind chooses an entry's size limit and where its bytes go: Raw, Wasm or, for an asset,
// nowhere.
enum class entryKind { manifest, module, asset };

// An entry that passed every check of its own in judgeEntries. Its relation to the other entries
// is settled only when that function returns.
struct entry {
    // Borrowed from the vector that judgeEntries was given.
    const zip::Entry* zip;
    std::string clean;  // the name without its trailing "/"
    // The key by which twins and parents are found whatever their letter case; `clean` keeps the
    // archive's spelling for paths and messages.
    std::string lower;
    bool dir;
    entryKind kind;
};

// The reason the raw name of an entry is refused, or nothing.
std::optional<std::string> nameProblem(std::string_view name) {
    if (name.empty()) return "una entrada tiene el nombre vacío";
    if (name.size() > kMaxEntryName)
        return base::Format("un nombre de entrada pasa de %d bytes", kMaxEntryName);
    // Has to precede the steps below, which quote the name and take each byte below 0x80 for a
    // whole character. The refusals up to here do not quote it.
    if (!base::ValidUTF8(name)) return "un nombre de entrada no es UTF-8 válido";
    const std::string shown = printable(name);
    if (name.find('\\') != std::string_view::npos) {
        return base::Format("el nombre «%s» usa «\\»: las rutas del paquete usan «/»", shown);
    }
    if (name.front() == '/') return base::Format("el nombre «%s» es una ruta absoluta", shown);
    const auto c0 = static_cast<unsigned char>(name[0]);
    // Setting bit 0x20 folds capitals onto small letters: "C" is 0x43 and becomes 0x63, "c", so
    // both spellings of a drive are caught.
    if (name.size() >= 2 && ((c0 | 0x20) >= 'a' && (c0 | 0x20) <= 'z') && name[1] == ':') {
        return base::Format("el nombre «%s» empieza con una letra de unidad", shown);
    }
    // In valid UTF-8 every byte below 0x80 is a character of its own.
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return base::IsASCIIControl(static_cast<unsigned char>(c)); })) {
        return "un nombre de entrada tiene caracteres de control";
    }
    std::string_view rest = name;
    // Sets aside the one slash that marks a directory. "ui//" still leaves "ui/", whose last
    // segment is empty and is refused.
    if (rest.ends_with('/')) rest.remove_suffix(1);
    while (true) {
        const size_t slash = rest.find('/');
        // When no slash is left, `slash` is npos and the segment is all that remains, so the last
        // one passes the same checks before the loop ends.
        const std::string_view segment = rest.substr(0, slash);
        if (segment.empty()) return base::Format("el nombre «%s» tiene un segmento vacío", shown);
        if (segment == "." || segment == "..")
            return base::Format("el nombre «%s» sale de su directorio («.» o «..»)", shown);
        if (segment.size() > kMaxSegment)
            return base::Format("un segmento de «%s» pasa de %d bytes", shown, kMaxSegment);
        if (slash == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(slash + 1);
    }
}

// Full Unicode lower-casing of valid UTF-8 (İ becomes two characters, as case-insensitive
// file systems compare them).
std::string lowerCase(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* map = ucasemap_open("", 0, &status);
    if (U_FAILURE(status))
        throw base::Errorf("no se pudo preparar la conversión a minúsculas: %s", u_errorName(status));
    // Registered after the check above, so only a map that was really opened gets closed.
    base::Finally close([map] { ucasemap_close(map); });
    // The spare 16 bytes take the growth of common names. Each İ grows from 2 bytes to 3, so a
    // name with 17 of them overflows and needs the second attempt.
    std::string out(s.size() + 16, '\0');
    int32_t n = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU functions return at once when handed a failed status, so the overflow of the first
        // attempt must be cleared before the retry.
        status = U_ZERO_ERROR;
        n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                 static_cast<int32_t>(s.size()), &status);
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
        out.resize(static_cast<size_t>(n));  // the size ICU asked for
    }
    if (U_FAILURE(status))
        throw base::Errorf("no se pudo pasar un nombre a minúsculas: %s", u_errorName(status));
    // Cuts the unused tail of zero bytes, which would otherwise become part of the key.
    out.resize(static_cast<size_t>(n));
    return out;
}

enum class fileType { regular, directory, special };

// The type the external attributes give, read by the entry's host system.
fileType typeOf(const zip::Entry& e) {
    switch (e.HostSystem) {
        case zip::HostUnix:
        case zip::HostMacOS: {
            // The Unix mode sits in the upper 16 bits and the mask leaves its file type: 0120777
            // << 16 gives 0120000, a symbolic link.
            const uint32_t type = (e.ExternalAttributes >> 16) & 0170000;
            if (type == 0040000) return fileType::directory;
            // Symbolic link, block device, character device, named pipe and socket, in this order.
            if (type == 0120000 || type == 0060000 || type == 0020000 || type == 0010000 || type == 0140000) {
                return fileType::special;
            }
            // A mode without type bits lands here as well and counts as a plain file.
            return fileType::regular;
        }
        case zip::HostFAT:
        case zip::HostNTFS:
        case zip::HostVFAT:
            // 0x10 is the directory attribute of DOS and Windows.
            return (e.ExternalAttributes & 0x10) != 0 ? fileType::directory : fileType::regular;
        default:
            // What the attributes mean depends on the host, so for the remaining ones nothing is
            // read from them.
            return fileType::regular;
    }
}

// Letter case counts: "Manifest.json" has no kind. Neither has a directory called plugin.wasm nor
// a plain file called ui; the entry "ui/" arrives as "ui" with `dir` set and is an asset.
std::optional<entryKind> kindOf(std::string_view clean, bool dir) {
    if (!dir && clean == kManifestName) return entryKind::manifest;
    if (!dir && clean == kWasmName) return entryKind::module;
    if ((dir && clean == kAssetDir) || clean.starts_with(kAssetRoot)) return entryKind::asset;
    return std::nullopt;
}

// Every entry judged by name, kind, type and method before anything is unpacked.
std::vector<entry> judgeEntries(const std::vector<zip::Entry>& zipEntries) {
    std::vector<entry> out;
    out.reserve(zipEntries.size());
    std::unordered_map<std::string, size_t> seen;  // lower-cased clean name -> index in out
    for (const zip::Entry& z : zipEntries) {
        // Comes before lowerCase, which expects valid UTF-8.
        if (auto reason = nameProblem(z.Name))
            refuse("invalid-entry-name", printable(z.Name), std::move(*reason));
        const bool dir = z.Name.ends_with('/');
        std::string clean(dir ? z.Name.substr(0, z.Name.size() - 1) : z.Name);
        std::string lower = lowerCase(clean);
        // Looked up before the kind is tested, so "UI/App.js" after "ui/app.js" is reported as its
        // twin and not as an unexpected file. "ui/x" and "ui/x/" meet here too, as the slash is
        // gone from the key.
        if (auto it = seen.find(lower); it != seen.end()) {
            const entry& earlier = out[it->second];
            if (earlier.dir != dir) {
                refuse("duplicate-entry-name", clean,
                       base::Format("«%s» es a la vez un archivo y un directorio", clean));
            }
            if (earlier.clean != clean) {
                refuse("duplicate-entry-name", clean,
                       base::Format("«%s» y «%s» solo se distinguen en mayúsculas y minúsculas",
                                    earlier.clean, clean));
            }
            refuse("duplicate-entry-name", clean, base::Format("«%s» aparece más de una vez", clean));
        }
        const std::optional<entryKind> kind = kindOf(clean, dir);
        if (!kind) {
            refuse("unexpected-file", clean,
                   base::Format("el paquete solo puede contener manifest.json, plugin.wasm y ui/: sobra «%s»",
                                clean));
        }
        // Bit 0 of a zip entry's flags marks it as encrypted.
        if ((z.Flags & 1) != 0) refuse("encrypted-entry", clean, base::Format("«%s» está cifrada", clean));
        const fileType type = typeOf(z);
        // Attributes that say directory need a name ending in "/". The reverse passes: a name with
        // the slash and a plain file's attributes is a directory, since the name decides.
        if (type == fileType::special || (type == fileType::directory && !dir)) {
            refuse("unsupported-entry", clean,
                   base::Format("«%s» es un enlace simbólico o un archivo especial", clean));
        }
        if (!dir && z.Method != zip::MethodStore && z.Method != zip::MethodDeflate) {
            refuse("unsupported-compression", clean,
                   base::Format("«%s» usa un método de compresión no soportado", clean));
        }
        // readEntries skips directories, so content declared here would go by unread.
        if (dir && z.UncompressedSize != 0) {
            refuse("invalid-directory-entry", clean,
                   base::Format("la entrada de directorio «%s» no puede tener contenido", clean));
        }
        // Stores the index the next line is about to fill, and copies `lower` before that line
        // moves it; the two must keep this order.
        seen.emplace(lower, out.size());
        out.push_back({&z, std::move(clean), std::move(lower), dir, *kind});
    }
    // A file may not also be a parent of another entry, whichever comes first.
    for (const entry& e : out) {
        // Climbs from the nearest parent: "ui/x/y.js" looks up "ui/x", then "ui". A parent without
        // an entry of its own is fine. At slash 0 the walk stops, because slash - 1 would wrap
        // around to npos and search the whole string again. The pass is separate since it needs
        // `seen` complete.
        for (size_t slash = e.lower.rfind('/'); slash != std::string::npos;
             slash = slash == 0 ? std::string::npos : e.lower.rfind('/', slash - 1)) {
            const auto it = seen.find(e.lower.substr(0, slash));
            if (it != seen.end() && !out[it->second].dir) {
                refuse("duplicate-entry-name", e.clean,
                       base::Format("«%s» es un archivo y también contiene «%s»", out[it->second].clean,
                                    e.clean));
            }
        }
    }
    return out;
}

// Unpacks every file in archive order within its allowance: the smaller of
// its kind's limit and what is left of the unpacked total.
void readEntries(std::string_view archive, const std::vector<entry>& entries, const Limits& limits,
                 Package& pkg, bool& hasManifest, bool& hasWasm) {
    int64_t total = 0;
    for (const entry& e : entries) {
        if (e.dir) continue;
        const int64_t kindLimit = e.kind == entryKind::manifest ? limits.MaxManifestBytes
                                  : e.kind == entryKind::module ? limits.MaxWasmBytes
                                                                : limits.MaxAssetBytes;
        // What an entry produces cannot exceed its allowance once past the checks below, so
        // `total` stays within the limit.
        const int64_t left = std::max<int64_t>(limits.MaxUncompressedBytes - total, 0);
        const auto allowance = static_cast<uint64_t>(std::min(kindLimit, left));
        // Names the limit that was the tighter one. With 2000 bytes in all and 1200 used, 800 are
        // left, less than an asset limit of 1024, so the total is blamed. On a tie the kind's own
        // limit is.
        auto tooLarge = [&] {
            if (left < kindLimit) {
                refuse("uncompressed-too-large", e.clean,
                       base::Format("el paquete descomprimido pasa de %s",
                                    formatBytes(limits.MaxUncompressedBytes)));
            }
            refuse("entry-too-large", e.clean,
                   base::Format("«%s» pasa de %s", e.clean, formatBytes(kindLimit)));
        };
        // The declared size serves only to refuse early, before any unpacking; the bytes that
        // really come out are counted again below.
        if (e.zip->UncompressedSize > allowance) tooLarge();
        std::string_view data;
        try {
            data = zip::EntryData(archive, *e.zip);
        } catch (const base::Error& err) {
            refuse("corrupt-entry", e.clean, base::Format("no se pudo abrir «%s»: %v", e.clean, err));
        }
        // An asset has no destination: it is unpacked to be measured and verified, and its bytes
        // are dropped.
        std::string* into = e.kind == entryKind::manifest ? &pkg.Raw
                            : e.kind == entryKind::module ? &pkg.Wasm
                                                          : nullptr;
        uint64_t produced = 0;
        try {
            // One byte past the allowance tells an entry that fits from one that does not, without
            // unpacking the rest. With a limit of 2048, a file of 2049 bytes yields 2049 and is
            // refused below, even if it declares 10.
            produced = zip::ReadEntry(*e.zip, data, allowance + 1, zip::Sink{into});
        } catch (const base::Error& err) {
            refuse("corrupt-entry", e.clean, base::Format("«%s» está dañada: %v", e.clean, err));
        }
        if (produced > allowance) tooLarge();
        // Duplicate names were refused earlier, so at most one entry sets each flag.
        if (e.kind == entryKind::manifest) hasManifest = true;
        if (e.kind == entryKind::module) hasWasm = true;
        if (e.kind == entryKind::asset) pkg.Files.push_back({e.clean, static_cast<int64_t>(produced)});
        total += static_cast<int64_t>(produced);
    }
    std::sort(pkg.Files.begin(), pkg.Files.end(),
              [](const File& a, const File& b) { return a.Path < b.Path; });
}

using pathSet = std::set<std::string, std::less<>>;

// A function the manifest names must be one the module exports, and not a WASI entry point.
void checkExport(const FunctionRef& ref, const wasmInfo& module, IssueList& issues) {
    if (!validFunctionName(ref.Name)) return;  // the manifest rules report it
    // Tested before the exports, so "_start" is refused even when the module does export it.
    if (ref.Name.front() == '_') {
        issues.Addf(
            "reserved-function-name", ref.Path,
            "«%s» es un punto de entrada de WASI; un nombre que empieza con guion bajo no puede ser una "
            "función de la extensión",
            ref.Name);
    } else if (!module.exports.contains(ref.Name)) {
        issues.Addf("missing-export", ref.Path, "plugin.wasm no exporta la función «%s»", ref.Name);
    }
}

// A view is a directory of the package that holds an index.html, letter case counting.
void checkViewDirectory(const std::string& path, const std::string& view, const pathSet& files,
                        const pathSet& dirs, IssueList& issues) {
    if (view.empty() || !validView(view).empty()) return;  // the manifest rules report it
    // `dirs` holds the parents of real files, each with its trailing "/", so a bare directory
    // entry in the archive does not make a view.
    if (!dirs.contains(view)) {
        issues.Addf("view-without-files", path, "el paquete no tiene archivos en «%s»", view);
    } else if (!files.contains(view + "index.html")) {
        issues.Addf("view-without-index", path, "falta %sindex.html (se distinguen mayúsculas y minúsculas)",
                    view);
    }
}

// Issues are reported in the order of these calls, and the list stops keeping them at a maximum,
// so reordering the calls changes both the order and which issues survive.
void checkPackage(const Manifest& m, const wasmInfo& module, const pathSet& files, const pathSet& dirs,
                  IssueList& issues) {
    const FunctionGroups fns = GroupedFunctions(m);
    for (const FunctionRef& ref : fns.Leading) checkExport(ref, module, issues);
    for (const AdminEntry& view : m.UI.Views())
        checkViewDirectory(view.Path + ".view", view.View, files, dirs, issues);
    for (size_t i = 0; i < m.UI.Checkout.size(); ++i) {
        // fns.Checkout runs parallel to m.UI.Checkout: index i has to mean the same command in
        // both.
        for (const FunctionRef& ref : fns.Checkout[i]) checkExport(ref, module, issues);
        checkViewDirectory(base::Format("ui.checkout[%d].view", i), m.UI.Checkout[i].View, files, dirs,
                           issues);
    }
    for (const FunctionRef& ref : fns.Exports) checkExport(ref, module, issues);
    checkImports(m, module.imports, module.hasStart, issues);
}

}  // namespace

// Takes a unit only when it divides the size exactly: 1049600 bytes, 1 MiB and 1 KiB, become "1025
// KiB". The lower bounds keep 0 from being written as "0 MiB".
std::string formatBytes(int64_t size) {
    if (size >= kMiB && size % kMiB == 0) return base::Format("%d MiB", size / kMiB);
    if (size >= 1024 && size % 1024 == 0) return base::Format("%d KiB", size / 1024);
    return base::Format("%d bytes", size);
}

Package ParsePackage(std::string_view bytes, Limits limits, Reading kind) {
    limits = withDefaults(limits);
    if (bytes.empty()) refuse("not-a-zip", "", "el archivo está vacío");
    if (static_cast<int64_t>(bytes.size()) > limits.MaxPackageBytes) {
        refuse("package-too-large", "",
               base::Format("el paquete pesa más de %s", formatBytes(limits.MaxPackageBytes)));
    }
    std::vector<zip::Entry> zipEntries;
    try {
        zipEntries = zip::ReadDirectory(bytes);
    } catch (const base::Error& e) {
        refuse("not-a-zip", "", base::Format("no es un archivo zip válido: %v", e));
    }
    // Directories count as well. The test precedes judgeEntries, so that the work there is
    // bounded.
    if (static_cast<int64_t>(zipEntries.size()) > limits.MaxFiles) {
        refuse("too-many-files", "",
               base::Format("el paquete tiene %d entradas; el máximo es %d", zipEntries.size(),
                            limits.MaxFiles));
    }
    const std::vector<entry> entries = judgeEntries(zipEntries);

    Package pkg;
    // Taken over the archive as it came, so the same files zipped another way give another hash.
    pkg.Sha256 = base::SHA256Hex(bytes);
    pkg.Size = static_cast<int64_t>(bytes.size());
    bool hasManifest = false;
    bool hasWasm = false;
    readEntries(bytes, entries, limits, pkg, hasManifest, hasWasm);
    // A flag, and not a test for an empty Raw: a manifest.json of zero bytes is present, and the
    // manifest parser is the one to refuse it.
    if (!hasManifest) refuse("missing-manifest", "manifest.json", "falta manifest.json");
    if (!hasWasm) refuse("missing-wasm", "plugin.wasm", "falta plugin.wasm");
    wasmInfo module;
    try {
        // Inspected before the manifest is parsed, so a broken module is reported alone and hides
        // the manifest's problems.
        module = inspectWasm(pkg.Wasm);
    } catch (const base::Error& e) {
        refuse("invalid-wasm", "plugin.wasm", base::Format("plugin.wasm no es válido: %v", e));
    }

    ManifestReading reading = parseManifest(pkg.Raw, kind);
    IssueList issues = std::move(reading.Issues);
    // A manifest can come back along with issues; the package rules then add theirs to the same
    // list.
    if (reading.Manifest) {
        pathSet files;
        pathSet dirs;
        for (const File& f : pkg.Files) {
            files.insert(f.Path);
            for (size_t slash = f.Path.find('/'); slash != std::string::npos;
                 slash = f.Path.find('/', slash + 1)) {
                // "ui/admin/index.html" adds "ui/" and "ui/admin/", in the form a view's path has
                // in the manifest.
                dirs.emplace(f.Path.substr(0, slash + 1));
            }
        }
        checkPackage(*reading.Manifest, module, files, dirs, issues);
    }
    if (!issues.Empty() || !reading.Manifest) throw ValidationError(issues.Take());
    // Moves the manifest out of `reading`, so it must stay after checkPackage, which still reads
    // it.
    pkg.Manifest = std::make_shared<const Manifest>(std::move(*reading.Manifest));
    return pkg;
}

}  // namespace qv::extension

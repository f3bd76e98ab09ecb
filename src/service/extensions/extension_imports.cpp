/*
 * Matches the functions extensions import against the versions others export. One rule,
 * exportCompatible, serves both directions. checkImports starts from a single manifest, fetches
 * the exporter of each import from the store and stops at the first that fails. checkExportsInUse
 * starts from the new manifest of an exporter, goes through the imports of the other installed
 * extensions and gathers the failures before it throws.
 */
#include "service/extensions/extension_imports.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "extension/versions.hpp"
#include "service/errors.hpp"
#include "service/requirements.hpp"
#include "store/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

constexpr std::string_view kDefaultVersion = "1.0.0";

// The result points into the manifest passed in, so it is valid only while that optional lives.
// Null stands both for no manifest and for no export of that name, and exportCompatible refuses it
// either way.
const domain::ExportSpec* exportNamed(const std::optional<extension::Manifest>& manifest,
                                      std::string_view name) {
    if (!manifest) return nullptr;
    for (const domain::ExportSpec& e : manifest->Exports) {
        if (e.Name == name) return &e;
    }
    return nullptr;
}

}  // namespace

bool exportCompatible(const domain::ExportSpec* exported, std::string_view minimum) {
    if (exported == nullptr) return false;
    std::string_view version =
        exported->Version.empty() ? kDefaultVersion : std::string_view(exported->Version);
    if (minimum.empty()) minimum = kDefaultVersion;
    // Both texts are checked before parsing, so a malformed version such as "1.x" makes the pair
    // incompatible instead of reaching ParseVersion.
    if (!extension::ValidVersion(version) || !extension::ValidVersion(minimum)) return false;
    extension::ParsedVersion have = extension::ParseVersion(version);
    extension::ParsedVersion want = extension::ParseVersion(minimum);
    // With a minimum of 1.2.0, an export at 1.9.0 passes, 1.1.9 fails the comparison and 2.0.0
    // fails on the major number although it is higher. Major 0 gets no special treatment: 0.3.0
    // satisfies 0.2.0.
    return have.Major == want.Major && extension::Compare(have, want) >= 0;
}

void checkImports(const Context& ctx, store::Store& st, const extension::Manifest& manifest) {
    for (const domain::ImportSpec& imp : manifest.Imports) {
        domain::ImportName name = domain::ParseImportName(imp.Name);
        std::optional<domain::Extension> exporter;
        try {
            exporter = st.Extensions()->Get(ctx, name.Namespace);
        } catch (...) {
            // Only a missing exporter lets the import pass. Another store failure must not be
            // taken for absence, or an incompatible import would slip through.
            if (base::Is(std::current_exception(), store::ErrNotFound)) continue;
            throw internalError("No se pudo consultar la extensión exportadora.", std::current_exception());
        }
        // Kept in a local because exported points into it until the error text has been built.
        std::optional<extension::Manifest> exporterManifest = manifestOf(*exporter);
        const domain::ExportSpec* exported = exportNamed(exporterManifest, name.Function);
        if (exportCompatible(exported, imp.Min)) continue;
        std::string what =
            exported == nullptr ? "no exporta la función" : "exporta la versión " + exported->Version;
        // The message names the minimum that was really applied, so an import without one shows
        // 1.0.0.
        std::string minimum = imp.Min.empty() ? std::string(kDefaultVersion) : imp.Min;
        throw domain::NewError(
            409, "import-unavailable",
            base::Format("La extensión «%s» %s para «%s» (mínimo %s, misma versión mayor).", exporter->Id,
                         what, imp.Name, minimum))
            .With("import", base::json::Value(imp.Name));
    }
}

void checkExportsInUse(const Context& ctx, store::Store& st, std::string_view id,
                       const extension::Manifest& manifest) {
    std::vector<domain::Extension> installed;
    try {
        installed = st.Extensions()->List(ctx);
    } catch (...) {
        throw internalError("No se pudieron consultar las extensiones instaladas.", std::current_exception());
    }
    std::vector<std::string> broken;
    for (const domain::Extension& other : installed) {
        // The stored manifest of the extension itself is the one being replaced, so its imports do
        // not count.
        if (other.Id == id) continue;
        std::optional<extension::Manifest> m = manifestOf(other);
        if (!m) continue;
        for (const domain::ImportSpec& imp : m->Imports) {
            domain::ImportName name = domain::ParseImportName(imp.Name);
            if (name.Namespace != id) continue;
            // Searched by hand because exportNamed takes an optional: passing manifest would build
            // a temporary copy and the returned pointer would dangle. A dropped export leaves this
            // null, which counts as broken just like a wrong version.
            const domain::ExportSpec* exported = nullptr;
            for (const domain::ExportSpec& e : manifest.Exports) {
                if (e.Name == name.Function) {
                    exported = &e;
                    break;
                }
            }
            if (!exportCompatible(exported, imp.Min))
                broken.push_back(imp.Name + " (usada por " + other.Id + ")");
        }
    }
    if (broken.empty()) return;
    // Makes the list independent of the order in which the store returns extensions.
    std::sort(broken.begin(), broken.end());
    base::json::Value::Array list(broken.begin(), broken.end());
    throw domain::NewError(
        409, "export-in-use",
        "Hay funciones importadas por otras extensiones que desaparecerían o cambiarían de "
        "versión incompatible.")
        .With("imports", base::json::Value(std::move(list)));
}

}  // namespace qv::service

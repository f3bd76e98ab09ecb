/*
 * Judges installed extensions against one another by the requirements in their stored manifests.
 * Each check lists the registry and parses the manifests it needs; those that look from an
 * extension towards what it requires turn the list into an id table and hand the manifest a lookup
 * over it, while the two that look for dependents walk the list itself. Nothing is kept between
 * calls, so an answer is as fresh as its read. The checks that throw report a failed read as an
 * internal error; the ones that return lists or a gate let it pass, except the map of usable
 * dependencies, which logs it and stays empty.
 */
#include "service/requirements.hpp"

#include <algorithm>
#include <exception>
#include <map>

#include "base/log.hpp"
#include "base/text.hpp"
#include "service/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

constexpr std::string_view kRegistryFailed = "No se pudo consultar las extensiones instaladas.";

base::json::Value idsValue(const std::vector<std::string>& ids) {
    base::json::Value::Array out;
    out.reserve(ids.size());
    for (const std::string& id : ids) out.emplace_back(id);
    return base::json::Value(std::move(out));
}

// Puts the same ids in the error twice: quoted and joined where the format has its %s, and as a
// JSON array under `key`, so a client need not take the sentence apart.
domain::Error idsError(int status, std::string code, std::string_view format, std::string_view key,
                       const std::vector<std::string>& ids) {
    return domain::NewError(status, std::move(code), base::Format(format, idList(ids)))
        .With(std::string(key), idsValue(ids));
}

// Disabled extensions stay in the table with their flag, because some checks accept them and
// others do not.
std::map<std::string, extension::Presence> presenceOf(const std::vector<domain::Extension>& installed) {
    std::map<std::string, extension::Presence> out;
    for (const domain::Extension& e : installed) out[e.Id] = extension::Presence{e.Version, e.Enabled};
    return out;
}

// The returned function holds a reference to `table`, so the table must outlive it. Callers keep
// the table in a named local; a temporary passed here would be gone before the first lookup.
extension::Lookup lookupIn(const std::map<std::string, extension::Presence>& table) {
    return [&table](std::string_view id) -> std::optional<extension::Presence> {
        auto it = table.find(std::string(id));
        if (it == table.end()) return std::nullopt;
        return it->second;
    };
}

// For checks whose failure goes straight to the user. The callers that let a read failure pass on
// list the registry directly instead.
std::vector<domain::Extension> listOrInternal(const Context& ctx, store::Store& st) {
    try {
        return st.Extensions()->List(ctx);
    } catch (...) {
        throw internalError(kRegistryFailed, std::current_exception());
    }
}

// "desde 1.0.0" or "de 1.0.0 a antes de 2.0.0".
std::string rangeText(const extension::Requirement& r) {
    // An empty Max means the range has no upper end; a Max that is set is itself excluded.
    if (r.Max.empty()) return "desde " + r.Min;
    return "de " + r.Min + " a antes de " + r.Max;
}

}  // namespace

std::optional<extension::Manifest> manifestOf(const domain::Extension& extension) {
    try {
        return extension::ParseManifest(extension.Manifest.text);
    } catch (const std::exception& e) {
        base::Logf("service: el manifest guardado de %q no se puede leer: %v", extension.Id, e.what());
        return std::nullopt;
    }
}

std::string idList(const std::vector<std::string>& ids) {
    std::string out;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ", ";
        out += "«" + ids[i] + "»";
    }
    return out;
}

domain::Error errMissingRequirement(const std::vector<std::string>& ids) {
    return idsError(409, "missing-requirement",
                    "Esta extensión necesita primero %s (instalada y en la versión pedida).", "requirements",
                    ids);
}

domain::Error errRequiredBy(const std::vector<std::string>& ids) {
    return idsError(409, "required-by",
                    "No se puede quitar ni desactivar: la necesita %s. Desactiva o desinstala esa extensión "
                    "primero.",
                    "dependents", ids);
}

// Shares its code with errRequirementSuspended; the status tells them apart, 409 for an activation
// refused and 403 for an extension already suspended.
domain::Error errRequirementsNotMet(const std::vector<std::string>& ids) {
    return idsError(409, "requirement-unavailable",
                    "No se puede activar: necesita %s activa y en la versión pedida.", "requirements", ids);
}

domain::Error errRequirementSuspended(const std::vector<std::string>& ids) {
    return idsError(403, "requirement-unavailable",
                    "La extensión está suspendida: necesita %s activa y en la versión pedida.",
                    "requirements", ids);
}

std::vector<std::string> unmetRequirements(const Context& ctx, store::Store& st,
                                           const domain::Extension& extension) {
    const std::optional<extension::Manifest> manifest = manifestOf(extension);
    // The pointer aims into the local optional, which lives until the call returns. A manifest
    // that does not parse becomes nullptr and so has nothing unmet.
    return unmetRequirements(ctx, st, manifest ? &*manifest : nullptr);
}

std::vector<std::string> unmetRequirements(const Context& ctx, store::Store& st,
                                           const extension::Manifest* manifest) {
    // Returns before the read, so an extension that requires nothing is not held up by a failing
    // registry.
    if (manifest == nullptr || manifest->Requires.empty()) return {};
    const auto table = presenceOf(st.Extensions()->List(ctx));
    return manifest->Unmet(lookupIn(table), true);
}

std::optional<domain::Error> requirementGate(const Context& ctx, store::Store& st,
                                             const domain::Extension& extension) {
    const std::optional<extension::Manifest> manifest = manifestOf(extension);
    return requirementGate(ctx, st, manifest ? &*manifest : nullptr);
}

std::optional<domain::Error> requirementGate(const Context& ctx, store::Store& st,
                                             const extension::Manifest* manifest) {
    const std::vector<std::string> unmet = unmetRequirements(ctx, st, manifest);
    if (unmet.empty()) return std::nullopt;
    return errRequirementSuspended(unmet);
}

void checkInstallable(const Context& ctx, store::Store& st, const extension::Manifest& manifest) {
    if (manifest.Requires.empty()) return;
    const auto table = presenceOf(listOrInternal(ctx, st));
    // With false a disabled requirement counts as met; the calls that pass true also want it
    // enabled.
    const std::vector<std::string> unmet = manifest.Unmet(lookupIn(table), false);
    if (!unmet.empty()) throw errMissingRequirement(unmet);
}

std::vector<std::string> dependentsOf(const Context& ctx, store::Store& st, std::string_view id,
                                      bool enabledOnly) {
    std::vector<std::string> out;
    for (const domain::Extension& e : st.Extensions()->List(ctx)) {
        // An extension that names itself in its manifest does not count as its own dependent.
        if (e.Id == id || (enabledOnly && !e.Enabled)) continue;
        const std::optional<extension::Manifest> manifest = manifestOf(e);
        if (manifest && manifest->RequiresID(id)) out.push_back(e.Id);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Disabled dependents block the update too, since Enabled is not looked at. With a dependent x
// that asks for 1.0.0 up to but excluding 2.0.0, an update to 2.0.0 is refused with the reason "x
// (pide de 1.0.0 a antes de 2.0.0)". All the refusing dependents are gathered before the throw, so
// one error names them together.
void checkDependentsRanges(const Context& ctx, store::Store& st, std::string_view id,
                           std::string_view version) {
    std::vector<domain::Extension> installed = listOrInternal(ctx, st);
    // Sorted by id so that the message and the dependents array come out in the same fixed order,
    // whatever order the store lists them in.
    std::sort(installed.begin(), installed.end(),
              [](const domain::Extension& a, const domain::Extension& b) { return a.Id < b.Id; });
    std::vector<std::string> dependents;
    std::vector<std::string> reasons;
    for (const domain::Extension& e : installed) {
        if (e.Id == id) continue;
        const std::optional<extension::Manifest> manifest = manifestOf(e);
        if (!manifest) continue;
        const std::optional<extension::Requirement> req = manifest->RequirementOf(id);
        if (!req || req->Allows(version)) continue;
        dependents.push_back(e.Id);
        reasons.push_back(base::Format("%s (pide %s)", e.Id, rangeText(*req)));
    }
    if (dependents.empty()) return;
    std::string joined;
    for (size_t i = 0; i < reasons.size(); ++i) joined += (i ? ", " : "") + reasons[i];
    throw domain::NewError(409, "required-range",
                           base::Format("No se puede actualizar «%s» a %s: %s.", id, version, joined))
        .With("dependents", idsValue(dependents));
}

std::map<std::string, std::string> installedFor(const Context& ctx, store::Store& st,
                                                const domain::Extension& extension) {
    std::map<std::string, std::string> out;
    const std::optional<extension::Manifest> manifest = manifestOf(extension);
    if (!manifest || (manifest->Requires.empty() && manifest->Optional.empty())) return out;
    std::vector<domain::Extension> installed;
    // A failed read costs only the map: it is logged and the caller gets an empty one instead of
    // an exception.
    try {
        installed = st.Extensions()->List(ctx);
    } catch (const std::exception& e) {
        base::Logf("service: no se pudo armar «installed» de %q: %v", extension.Id, e.what());
        return out;
    }
    const auto table = presenceOf(installed);
    const std::vector<std::string> unmet = manifest->Unmet(lookupIn(table), true);
    for (const std::string& id : manifest->SortedDeclared()) {
        auto it = table.find(id);
        if (it == table.end() || !it->second.Enabled) continue;
        // The test above looks only at presence and the enabled flag. This one drops an id that
        // Unmet reported, such as a required extension that is enabled at a version outside its
        // range.
        if (std::find(unmet.begin(), unmet.end(), id) != unmet.end()) continue;
        out[id] = it->second.Version;
    }
    return out;
}

}  // namespace qv::service

// The rule book's driver, the identity and metadata rules, and the shared
// text and name rules.

#include "extension/manifest_rules.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/format.hpp"
#include "base/text.hpp"
#include "extension/host_calls.hpp"
#include "extension/menus.hpp"
#include "extension/requirements.hpp"
#include "extension/versions.hpp"

namespace qv::extension {

namespace {

constexpr std::array<int64_t, 1> kSdkVersions = {1};

void validateSdk(const Manifest& m, IssueList& issues) {
    if (std::find(kSdkVersions.begin(), kSdkVersions.end(), m.Sdk) != kSdkVersions.end()) return;
    // Lists the accepted versions separated by blanks: now "[1]", and "[1 2]" if a 2 were added to
    // the array.
    std::string accepted = "[";
    for (size_t i = 0; i < kSdkVersions.size(); ++i) {
        if (i > 0) accepted += ' ';
        accepted += std::to_string(kSdkVersions[i]);
    }
    accepted += ']';
    issues.Addf("unsupported-sdk", "sdk",
                "la versión del contrato (sdk) debe ser una de %v; la extensión declara %d", accepted, m.Sdk);
}

void validateId(const Manifest& m, IssueList& issues) {
    // An empty id fails here too. "core" has a valid shape, which is why it needs the second test;
    // validateExports also reports it, under another code.
    if (!validExtensionId(m.Id)) {
        issues.Addf(
            "invalid-id", "id",
            "el id debe tener de 1 a %d caracteres entre a-z, 0-9 y guion, sin guion al inicio ni al final",
            64);
    } else if (m.Id == "core") {
        issues.Add("reserved-id", "id", "el id «core» está reservado para los eventos del software");
    }
}

void validateVersion(const Manifest& m, IssueList& issues) {
    if (issues.Full()) return;
    // Called only for its exception: the parsed version is dropped and the manifest keeps the text
    // as written.
    try {
        ParseVersion(m.Version);
    } catch (const base::Error& e) {
        issues.Addf("invalid-version", "version", "la versión debe seguir SemVer (por ejemplo 1.0.0): %v", e);
    }
}

void validateHooks(const Manifest& m, IssueList& issues) {
    // Pointers avoid copying the four strings, and each key doubles as the path of its issue.
    // Hooks are optional, so an empty one is skipped.
    const std::pair<std::string_view, const std::string*> hooks[] = {{"onClose", &m.OnClose},
                                                                     {"onInstall", &m.OnInstall},
                                                                     {"onUpdate", &m.OnUpdate},
                                                                     {"onUninstall", &m.OnUninstall}};
    for (const auto& [key, value] : hooks) {
        if (value->empty() || validFunctionName(*value)) continue;
        issues.Addf("invalid-function-name", std::string(key), "«%s» no es un nombre de función válido",
                    printable(*value));
    }
}

}  // namespace

bool validExtensionId(std::string_view id) {
    // The minimum length of 1 is tested first, so front() and back() are never called on an empty
    // id.
    return base::OnlyOf(id, {.lower = true, .digits = true, .extra = "-"}, 1, 64) && id.front() != '-' &&
           id.back() != '-';
}

bool validFunctionName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // Explicit ASCII ranges keep the result independent of the locale and refuse each byte of
        // an accented letter. A digit needs i > 0: "fn1" passes, "1fn" does not.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

namespace {

std::string clean(std::string_view text, size_t min, size_t max, std::string_view path, std::string_view code,
                  IssueList& issues, std::string_view label, bool name) {
    // A view into the caller's text. The result is returned as a new string, so callers can assign
    // it back to the very field they passed in.
    const std::string_view trimmed = base::TrimSpace(text);
    // The trimmed text is returned even when the list is full, so normalising does not depend on
    // how many issues came before.
    if (issues.Full()) return std::string(trimmed);
    // Counts code points, not bytes: "año" is 3 although it takes 4 bytes.
    const size_t count = base::CountRunes(trimmed);
    if (count < min || count > max) {
        if (min != 0) {
            issues.Addf(code, std::string(path), "%s debe tener entre %d y %d caracteres", label, min, max);
        } else {
            issues.Addf(code, std::string(path), "%s admite hasta %d caracteres", label, max);
        }
    }
    // A stored manifest answers for control characters only: it was
    // accepted before the rest of the rule.
    const base::TextFault fault = issues.ReadingOf() != Reading::Stored
                                      ? base::FindTextFault(trimmed, {.oddSpaces = !name})
                                  : base::HasControl(trimmed) ? base::TextFault::Control
                                                              : base::TextFault::None;
    // A text gets at most one issue for its characters, but it can get this one and the length
    // issue together.
    switch (fault) {
        case base::TextFault::None:
            break;
        case base::TextFault::Control:
            issues.Addf(code, std::string(path), "%s no admite caracteres de control", label);
            break;
        case base::TextFault::OddSpace:
            issues.Addf(code, std::string(path), "%s no admite espacios especiales, solo el espacio común",
                        label);
            break;
        case base::TextFault::Invisible:
            issues.Addf(code, std::string(path), "%s no admite caracteres invisibles", label);
            break;
        case base::TextFault::Unassigned:
            issues.Addf(code, std::string(path), "%s no admite caracteres de uso privado o sin asignar",
                        label);
            break;
        case base::TextFault::Emoji:
            issues.Addf(code, std::string(path), "%s no admite emoji", label);
            break;
    }
    return std::string(trimmed);
}

}  // namespace

std::string cleanText(std::string_view text, size_t min, size_t max, std::string_view path,
                      std::string_view code, IssueList& issues, std::string_view label) {
    return clean(text, min, max, path, code, issues, label, false);
}

std::string cleanName(std::string_view text, size_t min, size_t max, std::string_view path,
                      std::string_view code, IssueList& issues, std::string_view label) {
    // The flag clears oddSpaces in the character search, which cleanText leaves set. It makes no
    // difference for a stored manifest, where only control characters count.
    return clean(text, min, max, path, code, issues, label, true);
}

void validateCategories(Manifest& m, IssueList& issues) {
    constexpr size_t kMaxCategories = 8;
    // Returns before any category is trimmed or checked, so an oversized list yields a single
    // issue.
    if (m.Categories.size() > kMaxCategories) {
        issues.Addf("invalid-categories", "categories", "admite hasta %d categorías", kMaxCategories);
        return;
    }
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < m.Categories.size(); ++i) {
        const std::string path = base::Format("categories[%d]", i);
        // Cleaned in place before the comparison, so " Ropa" and "ropa" are found to be the same
        // category.
        m.Categories[i] =
            cleanText(m.Categories[i], 1, 40, path, "invalid-categories", issues, "la categoría");
        if (!seen.insert(base::ToLower(m.Categories[i])).second) {
            issues.Add("invalid-categories", path, "las categorías no pueden repetirse");
        }
    }
}

// Steps depend on the manifest as earlier ones left it, and issues are added in this order. Some
// steps read parts that are checked later: validateFields asks for requirements before
// validateRequires runs, and validateEntities looks at onInstall before validateHooks checks its
// name.
void validate(Manifest& m, IssueList& issues) {
    validateSdk(m, issues);
    validateId(m, issues);
    m.Name = cleanName(m.Name, 1, 64, "name", "invalid-name", issues, "el nombre");
    m.Description =
        cleanText(m.Description, 0, 500, "description", "invalid-description", issues, "la descripción");
    validateCategories(m, issues);
    validateMenus(m, issues);
    validateVersion(m, issues);
    validateEvents(m, issues);
    validateActions(m.Permissions.Actions, issues);
    // Moves imports of core actions into Permissions.Actions. As validateActions has already run,
    // those added here are checked only by the export step itself.
    validateExports(m, issues);
    validateFields(m, issues);
    validateEntities(m, issues);
    validateRequires(m, issues);
    validateHosts(m.Permissions.Hosts, issues);
    validateSources(m, issues);
    validateCheckoutPermissions(m.Permissions.Checkout, issues);
    validateBackground(m, issues);
    validateHooks(m, issues);
    validateAdminUI(m, issues);
    validateCheckoutUI(m, issues);
}

}  // namespace qv::extension

// The permissions a manifest asks for: actions, hosts, event sources,
// checkout permissions and background reads.

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/format.hpp"
#include "base/text.hpp"
#include "extension/host_calls.hpp"
#include "extension/manifest_rules.hpp"

namespace qv::extension {

namespace {

// Checks the permission lists of a manifest and reports problems to the IssueList with a code, the
// path of the entry and a message. The lists are mostly independent, but sources are matched in
// both directions with their handlers under events.listen.source and need a declared host, and
// background reads must also appear among the actions. Hosts pass through checkHost, which returns
// its verdict instead of reporting it, and validateHosts turns that into an issue. The loops stop
// once the issue list is full, and the manifest is not modified.
constexpr size_t kMaxHosts = 32;
constexpr size_t kMaxSources = 4;
// Compared as whole host names and as dot-separated suffixes, which is why an entry such as
// "home.arpa" can hold two labels.
constexpr std::array<std::string_view, 5> kPrivateNames = {"localhost", "local", "internal", "lan",
                                                           "home.arpa"};

// Needs a lowercase letter first, then allows digits and hyphens up to 32 characters in total.
// "feed-2" passes and "2-feed" does not.
bool ValidSourceId(std::string_view id) {
    return base::StartsLower(id) && base::OnlyOf(id, {.lower = true, .digits = true, .extra = "-"}, 1, 32);
}

}  // namespace

// Reports at most one problem per action. The wildcard test comes before the catalog lookup so
// that an entry with "*" gets its own code instead of being called unknown.
void validateActions(const std::vector<std::string>& actions, IssueList& issues) {
    std::unordered_set<std::string_view> seen;
    for (size_t i = 0; i < actions.size(); ++i) {
        if (issues.Full()) return;
        const std::string& a = actions[i];
        const std::string path = base::Format("permissions.actions[%d]", i);
        if (a.find('*') != std::string::npos) {
            issues.Addf("wildcard-not-allowed", path,
                        "las acciones se declaran una por una: «%s» no puede llevar comodines", printable(a));
        } else if (!IsAction(a)) {
            issues.Addf("unknown-action", path, "«%s» no es una acción del catálogo", printable(a));
        } else if (seen.contains(a)) {
            issues.Addf("duplicate-entry", path, "la acción «%s» está repetida", a);
        }
        // Entries that failed are recorded too, without effect on later results: a second copy
        // fails the same earlier test before the duplicate test is reached.
        seen.insert(a);
    }
}

// True for a label made of decimal digits, or of "0x" followed by hex digits: "10" and "0x7f"
// count, "3com" does not. Only lowercase hex is recognised, which is enough for checkHost because
// it has already refused uppercase. A bare "0x" falls through to the digit test and fails on the
// "x".
bool numericLabel(std::string_view label) {
    if (label.empty()) return false;
    if (label.size() > 2 && label.starts_with("0x")) {
        return std::all_of(label.begin() + 2, label.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    }
    return std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns a code and a message, both empty when the host is accepted. The tests run from specific
// to general, so that "*" or a pasted URL gets a message about that mistake before the character
// test would refuse it. Uppercase is refused, not converted.
std::pair<std::string, std::string> checkHost(std::string_view host) {
    // The length test comes first, so an oversized host is never copied into a message.
    if (host.empty() || host.size() > 253)
        return {"invalid-host", "el host debe tener entre 1 y 253 caracteres"};
    const std::string shown = printable(host);
    if (host.find('*') != std::string_view::npos) {
        return {"wildcard-not-allowed",
                "los hosts se declaran uno por uno: «" + shown + "» no puede llevar comodines"};
    }
    if (host.find_first_of("/:?#@[]\\ ") != std::string_view::npos) {
        return {"invalid-host", "«" + shown + "» debe ser solo el dominio, sin esquema, puerto ni ruta"};
    }
    if (!std::all_of(host.begin(), host.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        })) {
        return {"invalid-host",
                "«" + shown + "» debe estar en minúsculas y usar solo a-z, 0-9, guion y punto"};
    }
    // From here on the host holds only a-z, 0-9, "-" and ".", so it is its own printable form.
    const std::string h(host);
    // A suffix counts only at a label boundary. For "db.internal" the character at 11 - 8 - 1 = 2
    // is a dot, so it is refused; "x.mylan" ends in "lan" but has "y" before it and goes on. The
    // size comparison must precede the index, which would wrap around when both lengths are equal.
    // Running this before the label count makes plain "localhost" a private name rather than a
    // host with too few labels.
    for (std::string_view name : kPrivateNames) {
        if (host == name || (host.size() > name.size() && host.ends_with(name) &&
                             host[host.size() - name.size() - 1] == '.')) {
            return {"host-not-public", "«" + h + "» es un nombre local o de red privada"};
        }
    }
    std::vector<std::string_view> labels;
    // Keeps empty pieces, so "example.com." gives "example", "com" and "", and the label test
    // below refuses it. At least one label is always pushed.
    for (size_t start = 0;;) {
        const size_t dot = host.find('.', start);
        labels.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (labels.size() < 2) {
        return {"invalid-host",
                "«" + h + "» debe tener al menos dos etiquetas (por ejemplo api.ejemplo.com)"};
    }
    for (std::string_view l : labels) {
        if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') {
            return {"invalid-host",
                    "«" + h + "» tiene una etiqueta vacía, demasiado larga o con guion en un extremo"};
        }
    }
    if (numericLabel(labels.back())) {
        return {"host-not-public", "«" + h + "» parece una dirección IP: declara un nombre de dominio"};
    }
    return {};
}

void validateHosts(const std::vector<std::string>& hosts, IssueList& issues) {
    if (hosts.size() > kMaxHosts) {
        issues.Addf("too-many-entries", "permissions.hosts", "se admiten hasta %d hosts", kMaxHosts);
    }
    std::unordered_set<std::string_view> seen;
    for (size_t i = 0; i < hosts.size(); ++i) {
        if (issues.Full()) return;
        const std::string path = base::Format("permissions.hosts[%d]", i);
        auto [code, message] = checkHost(hosts[i]);
        // An empty code is how checkHost signals acceptance. Duplicates are looked for only among
        // accepted hosts, so the raw text can go into the message.
        if (!code.empty()) {
            issues.Add(code, path, std::move(message));
        } else if (seen.contains(hosts[i])) {
            issues.Addf("duplicate-entry", path, "el host «%s» está repetido", hosts[i]);
        }
        seen.insert(hosts[i]);
    }
}

// Matches sources with handlers both ways: a declared source needs a function, and a handler needs
// a declared source. The first loop has to finish before the second starts, because the second
// relies on the complete set of declared ids. If the issue list fills up in the first loop, the
// function returns and no handler is compared with a partial set.
void validateSources(const Manifest& m, IssueList& issues) {
    const auto& sources = m.Permissions.Sources;
    const auto& handlers = m.Events.Listen.Source;
    if (sources.size() > kMaxSources) {
        issues.Addf("too-many-sources", "permissions.sources", "se admiten hasta %d fuentes", kMaxSources);
    }
    // Only the presence of an entry in permissions.hosts matters here; whether that host is
    // acceptable is decided in validateHosts.
    if (!sources.empty() && m.Permissions.Hosts.empty()) {
        issues.Add("source-without-host", "permissions.sources",
                   "las fuentes requieren al menos un host en permissions.hosts");
    }
    std::unordered_set<std::string_view> declared;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (issues.Full()) return;
        const std::string& id = sources[i];
        const std::string path = base::Format("permissions.sources[%d]", i);
        if (!ValidSourceId(id)) {
            issues.Addf(
                "invalid-source-id", path,
                "«%s» no es un id de fuente válido: debe comenzar con a-z y tener hasta 32 caracteres entre "
                "a-z, 0-9 y guion",
                printable(id));
        } else if (declared.contains(id)) {
            issues.Addf("duplicate-entry", path, "la fuente «%s» está repetida", id);
        } else {
            // Only well-formed ids enter the set, and a repeated id skips the handler lookup, so a
            // missing function is reported once per source.
            declared.insert(id);
            if (!handlers.contains(id)) {
                issues.Addf("source-without-function", path,
                            "la fuente «%s» requiere una función en events.listen.source", id);
            }
        }
    }
    for (const auto& [key, handler] : handlers) {
        if (issues.Full()) return;
        const std::string path = "events.listen.source." + key;
        if (!ValidSourceId(key)) {
            issues.Addf("invalid-source-id", path, "«%s» no es un id de fuente válido", printable(key));
            // A malformed key cannot be in `declared`, so going on would add a second, misleading
            // issue about a missing declaration.
            continue;
        }
        if (!declared.contains(key)) {
            issues.Addf("source-not-declared", path,
                        "la fuente «%s» no está declarada en permissions.sources", key);
        }
        if (!validFunctionName(handler)) {
            issues.Addf("invalid-function-name", path, "«%s» no es un nombre de función válido",
                        printable(handler));
        }
    }
}

// Just two values are accepted, compared exactly, and each may appear once. An empty list is
// valid.
void validateCheckoutPermissions(const std::vector<std::string>& checkout, IssueList& issues) {
    std::unordered_set<std::string_view> seen;
    for (size_t i = 0; i < checkout.size(); ++i) {
        if (issues.Full()) return;
        const std::string& p = checkout[i];
        const std::string path = base::Format("permissions.checkout[%d]", i);
        if (p != "sale.read" && p != "sale.modify") {
            issues.Addf("unknown-checkout-permission", path,
                        "«%s» no es un permiso de caja (sale.read o sale.modify)", printable(p));
        } else if (seen.contains(p)) {
            issues.Addf("duplicate-entry", path, "el permiso «%s» está repetido", p);
        }
        seen.insert(p);
    }
}

// Being readable in the background is not enough: the same permission must also be listed in
// permissions.actions. With "x" accepted by IsBackgroundRead but absent from the actions, the
// first "x" gets background-without-action and a second "x" gets duplicate-entry.
void validateBackground(const Manifest& m, IssueList& issues) {
    const auto& background = m.Permissions.Background;
    std::unordered_set<std::string_view> seen;
    for (size_t i = 0; i < background.size(); ++i) {
        if (issues.Full()) return;
        const std::string& p = background[i];
        const std::string path = base::Format("permissions.background[%d]", i);
        if (!IsBackgroundRead(p)) {
            issues.Addf("background-not-supported", path,
                        "«%s» no se puede pedir en segundo plano: solo lecturas sensibles admitidas",
                        printable(p));
        } else if (seen.contains(p)) {
            issues.Addf("duplicate-entry", path, "el permiso «%s» está repetido", printable(p));
        } else if (std::ranges::find(m.Permissions.Actions, p) == m.Permissions.Actions.end()) {
            issues.Addf("background-without-action", path, "declara también «%s» en permissions.actions",
                        printable(p));
        }
        seen.insert(p);
    }
}

}  // namespace qv::extension

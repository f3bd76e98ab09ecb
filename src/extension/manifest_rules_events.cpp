// Event names, the events a manifest emits and listens to, and the events of a view.

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/format.hpp"
#include "domain/events.hpp"
#include "extension/manifest_rules.hpp"

namespace qv::extension {

namespace {

// Checks event names and reports problems to the IssueList with a code, a manifest path and a
// message. Emitted events are declared by short name, while listeners and views write the origin
// in front, which splitEventName takes apart before the origin decides the rule to apply.
// validateEvents covers what the manifest emits and listens to; validateViewEvents takes the list
// of one view and looks back at the UI events the same manifest emits. The manifest is only read,
// and exceeding a count limit adds an issue without ending the checks that follow.
constexpr size_t kMaxEmitted = 32;
constexpr size_t kMaxListened = 32;
constexpr size_t kMaxViewEvents = 16;
constexpr size_t kMaxEventName = 64;

bool IsCoreAt(std::string_view name, std::string_view level) {
    // Every core event exists at the internal level only.
    return level == domain::EventLevelInternal && domain::IsCoreEventType(name);
}

}  // namespace

// Walks the name once, remembering whether the previous character was a separator. Separators may
// stand only between two letters or digits: "stock.low-level" passes, while "a..b", ".a" and "a-"
// fail.
bool validShortEventName(std::string_view name) {
    if (name.empty() || name.size() > kMaxEventName) return false;
    bool prevSep = true;  // nothing may begin with a separator
    for (char c : name) {
        const bool sep = c == '.' || c == '-';
        if (sep) {
            if (prevSep) return false;
        } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
        prevSep = sep;
    }
    // A name that ends in a separator leaves prevSep true and is refused here.
    return !prevSep;
}

// Cuts at the first dot, so later dots stay in the name: "core.a.b" gives origin "core" and rest
// "a.b". The length limit of validShortEventName applies to the rest alone, not to the whole
// string. A name without a dot gives nullopt.
std::optional<EventName> splitEventName(std::string_view name) {
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view origin = name.substr(0, dot);
    const std::string_view rest = name.substr(dot + 1);
    if (origin != "core" && !validExtensionId(origin)) return std::nullopt;
    if (!validShortEventName(rest)) return std::nullopt;
    return EventName{origin, rest};
}

void validateEvents(const Manifest& m, IssueList& issues) {
    // Remembers the level where each name was first seen, across both passes. Its keys are views
    // into the manifest's strings, so the emit lists must not change while this runs.
    std::unordered_map<std::string_view, std::string_view> firstLevel;
    const std::pair<std::string_view, const std::vector<std::string>*> levels[] = {
        {domain::EventLevelInternal, &m.Events.Emit.Internal}, {domain::EventLevelUI, &m.Events.Emit.UI}};
    for (const auto& [level, names] : levels) {
        const std::string levelPath = base::Format("events.emit.%s", level);
        if (names->size() > kMaxEmitted) {
            issues.Addf("too-many-events", levelPath, "se admiten hasta %d eventos emitidos por nivel",
                        kMaxEmitted);
        }
        // Starts empty for each level: a repeat within one level is a duplicate, a repeat across
        // levels is a conflict found through firstLevel.
        std::unordered_set<std::string_view> seen;
        for (size_t k = 0; k < names->size(); ++k) {
            const std::string& name = (*names)[k];
            auto path = [&] { return base::Format("%s[%d]", levelPath, k); };
            // The chain yields at most one issue per entry, and the syntax test comes first. The
            // later branches can therefore rely on a well-formed name.
            if (!validShortEventName(name)) {
                issues.Addf(
                    "invalid-event-name", path(),
                    "«%s» no es un nombre de evento válido: a-z y 0-9 en segmentos separados por «.» o «-», "
                    "hasta %d caracteres",
                    printable(name), kMaxEventName);
            } else if (name.starts_with("core.")) {
                issues.Addf("core-event-emit", path(),
                            "«%s» usa el prefijo core., reservado para los eventos del software",
                            printable(name));
            } else if (seen.contains(name)) {
                issues.Addf("duplicate-entry", path(), "el evento «%s» está repetido", name);
            } else if (auto it = firstLevel.find(name); it != firstLevel.end() && it->second != level) {
                issues.Addf("event-level-conflict", path(),
                            "el evento «%s» ya se declara en el nivel %s: un evento existe en un solo nivel",
                            name, it->second);
            }
            seen.insert(name);
            // emplace keeps an existing entry, so the level reported in a conflict is the first
            // one that declared the name.
            firstLevel.emplace(name, level);
        }
    }

    const auto& listen = m.Events.Listen.Internal;
    if (listen.size() > kMaxListened) {
        issues.Addf("too-many-events", "events.listen.internal", "se admiten hasta %d eventos escuchados",
                    kMaxListened);
    }
    for (const auto& [key, handler] : listen) {  // std::map: ascending byte order
        if (issues.Full()) return;
        const std::string path = "events.listen.internal." + key;
        // The key and its handler are judged separately, so one entry with a bad event name and a
        // bad function name gets both issues.
        std::optional<EventName> ev = splitEventName(key);
        if (!ev) {
            issues.Addf(
                "invalid-event-name", path,
                "«%s» no es un nombre de evento válido: <origen>.<nombre>, con el nombre en a-z y 0-9",
                printable(key));
        } else if (ev->Origin == "core") {
            // The catalog is asked for the whole key, "core." included, not for ev->Rest.
            if (!domain::IsCoreEventType(key)) {
                issues.Addf("unknown-event", path, "«%s» no es un evento del catálogo", printable(key));
            } else if (!IsCoreAt(key, domain::EventLevelInternal)) {
                issues.Addf("unknown-event", path, "«%s» no existe en el nivel internal", printable(key));
            }
        } else if (ev->Origin == m.Id) {
            issues.Add("self-listen", path, "una extensión no escucha sus propios eventos");
        }
        if (!validFunctionName(handler)) {
            issues.Addf("invalid-function-name", path, "«%s» no es un nombre de función válido",
                        printable(handler));
        }
    }
}

// Takes one view's list, with path naming that list so that issues point at path[i]. A view may
// name events of its own extension that are emitted at the UI level; events of other extensions
// are reported.
void validateViewEvents(const Manifest& m, const std::vector<std::string>& events, const std::string& path,
                        IssueList& issues) {
    if (events.size() > kMaxViewEvents) {
        issues.Addf("too-many-events", path, "se admiten hasta %d eventos por vista", kMaxViewEvents);
    }
    std::unordered_set<std::string_view> seen;
    for (size_t i = 0; i < events.size(); ++i) {
        if (issues.Full()) return;
        const std::string& event = events[i];
        auto at = [&] { return base::Format("%s[%d]", path, i); };
        std::optional<EventName> ev = splitEventName(event);
        if (!ev) {
            issues.Addf(
                "invalid-event-name", at(),
                "«%s» no es un nombre de evento válido: <origen>.<nombre>, con el nombre en a-z y 0-9",
                printable(event));
        } else if (seen.contains(event)) {
            issues.Addf("duplicate-entry", at(), "el evento «%s» está repetido", printable(event));
        } else if (ev->Origin == "core") {
            // IsCoreAt accepts the internal level alone, so a core event requested by a view ends
            // up reported here.
            if (!IsCoreAt(event, domain::EventLevelUI)) {
                issues.Addf("event-not-declared", at(), "«%s» no existe en el nivel ui", printable(event));
            }
        } else if (ev->Origin != m.Id || std::find(m.Events.Emit.UI.begin(), m.Events.Emit.UI.end(),
                                                   ev->Rest) == m.Events.Emit.UI.end()) {
            // Both the origin and the rest must match. With m.Id "acme" and "stock.low" in
            // Emit.UI, "acme.stock.low" passes, but "acme.stock" and "other.stock.low" arrive
            // here.
            issues.Addf("event-not-declared", at(), "«%s» no está en events.emit.ui de esta extensión",
                        printable(event));
        }
        seen.insert(event);
    }
}

}  // namespace qv::extension

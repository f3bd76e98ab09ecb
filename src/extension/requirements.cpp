/*
 * Answers questions about the extensions a manifest requires, orders a set of extensions so that
 * requirements come first, and validates the requirement lists. Allows is the version test on
 * which Unmet relies for each requirement. Validation reports problems as issues, whereas ordering
 * throws on a cycle.
 */
#include "extension/requirements.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <unordered_map>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "extension/manifest_rules.hpp"
#include "extension/versions.hpp"

namespace qv::extension {

bool Requirement::Allows(std::string_view version) const {
    try {
        if (CompareVersions(version, Min) < 0) return false;
        if (Max.empty()) return true;
        return CompareVersions(version, Max) < 0;
    } catch (const base::Error&) {
        return false;  // a version that does not parse meets no requirement
    }
}

std::optional<Requirement> Manifest::RequirementOf(std::string_view id) const {
    for (const Requirement& r : Requires) {
        if (r.Id == id) return r;
    }
    return std::nullopt;
}

bool Manifest::RequiresID(std::string_view id) const {
    return std::any_of(Requires.begin(), Requires.end(), [&](const Requirement& r) { return r.Id == id; });
}

// Keeps manifest order, required ids before optional ones, and keeps duplicates; SortedDeclared
// builds on it to drop them.
std::vector<std::string> Manifest::DeclaredIDs() const {
    std::vector<std::string> ids;
    ids.reserve(Requires.size() + Optional.size());
    for (const Requirement& r : Requires) ids.push_back(r.Id);
    for (const OptionalRequirement& o : Optional) ids.push_back(o.Id);
    return ids;
}

std::vector<std::string> Manifest::SortedDeclared() const {
    std::vector<std::string> ids = DeclaredIDs();
    std::sort(ids.begin(), ids.end());
    // std::unique removes only adjacent repeats, so the sort has to come first.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<std::string> Manifest::Unmet(const Lookup& lookup, bool requireEnabled) const {
    std::vector<std::string> out;
    for (const Requirement& r : Requires) {
        // With no lookup to call, each requirement counts as absent and is returned as unmet. A
        // disabled extension is unmet only when requireEnabled is set.
        std::optional<Presence> p = lookup ? lookup(r.Id) : std::nullopt;
        if (!p || (requireEnabled && !p->Enabled) || !r.Allows(p->Version)) out.push_back(r.Id);
    }
    return out;
}

// Places each node after the nodes it requires: if A requires B, the input A, B gives B, A. Nodes
// without such ties keep the order in which the walk reaches them.
std::vector<std::string> OrderByRequires(const std::vector<Node>& nodes) {
    // The keys are views into the ids held by nodes, which must stay unchanged while this runs.
    std::unordered_map<std::string_view, const Node*> byId;
    for (const Node& n : nodes) byId[n.Id] = &n;
    enum class Mark : uint8_t { InProgress, Done };
    std::unordered_map<std::string_view, Mark> marks;
    std::vector<std::string> out;
    // Depth first over an explicit stack: a long chain of requirements cannot exhaust the call stack.
    struct Frame {
        const Node* node;
        // Index of the next requirement to visit, so a node resumes where it left off once a
        // dependency is finished.
        size_t next;
    };
    std::vector<Frame> stack;
    auto enter = [&](const Node* n) {
        auto it = marks.find(n->Id);
        if (it != marks.end()) {
            // InProgress marks exactly the nodes now on the stack, so meeting one again closes a
            // cycle; a node that requires itself is caught here too.
            if (it->second == Mark::InProgress) throw base::Errorf("ciclo de requisitos en %q", n->Id);
            return;
        }
        marks.emplace(n->Id, Mark::InProgress);
        stack.push_back({n, 0});
    };
    for (const Node& start : nodes) {
        enter(&start);
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next < f.node->Requires.size()) {
                // The index advances before enter is called, because enter may grow the stack and
                // leave f dangling. The dep reference stays valid, as it points into the node and
                // not the frame.
                const std::string& dep = f.node->Requires[f.next++];
                auto found = byId.find(dep);
                // A requirement outside the given nodes is skipped: it neither affects the order
                // nor counts as an error.
                if (found != byId.end()) enter(found->second);
                continue;
            }
            marks[f.node->Id] = Mark::Done;
            out.push_back(f.node->Id);
            stack.pop_back();
        }
    }
    return out;
}

void validateRequires(const Manifest& m, IssueList& issues) {
    if (m.Requires.size() > kMaxRequirements) {
        issues.Addf("too-many-requirements", "requires", "una extensión puede requerir hasta %d extensiones",
                    kMaxRequirements);
    }
    if (m.Optional.size() > kMaxRequirements) {
        issues.Addf("too-many-requirements", "optional",
                    "una extensión puede declarar hasta %d extensiones opcionales", kMaxRequirements);
    }
    // Shared by both lists, so an id in requires and again in optional is a duplicate. The value
    // is the list that named it first, for the message.
    std::unordered_map<std::string, std::string_view> named;
    auto checkId = [&](const std::string& id, std::string_view list, size_t i) {
        auto path = [&] { return base::Format("%s[%d].id", list, i); };
        if (!validExtensionId(id)) {
            issues.Addf("invalid-requirement-id", path(),
                        "el id debe tener el formato de un id de extensión (a-z, 0-9 y guion)");
            return;
        }
        if (id == m.Id) {
            issues.Addf("self-requirement", path(), "una extensión no puede nombrarse a sí misma");
            return;
        }
        auto it = named.find(id);
        if (it != named.end()) {
            issues.Addf("duplicate-entry", path(),
                        "«%s» ya está en %s: cada extensión se nombra una sola vez", id, it->second);
            return;
        }
        named.emplace(id, list);
    };
    for (size_t i = 0; i < m.Requires.size(); ++i) {
        const Requirement& r = m.Requires[i];
        checkId(r.Id, "requires", i);
        // Once the issue list is full the whole check ends, and the optional entries are not
        // examined.
        if (issues.Full()) return;
        std::exception_ptr minErr;
        // Stays empty when Min does not parse, which skips the range comparison below; Max is
        // still parsed and reported on its own.
        std::optional<ParsedVersion> min;
        try {
            min = ParseVersion(r.Min);
        } catch (const base::Error& e) {
            issues.Addf("invalid-requirement-version", base::Format("requires[%d].min", i),
                        "min debe ser una versión SemVer (por ejemplo 1.0.0): %v", e);
        }
        if (r.Max.empty()) continue;
        try {
            const ParsedVersion max = ParseVersion(r.Max);
            // Equal bounds are refused as well: with both at 1.2.0, Allows could accept nothing,
            // since Max itself is excluded.
            if (min && Compare(max, *min) <= 0) {
                issues.Addf("invalid-requirement-range", base::Format("requires[%d].max", i),
                            "max debe ser mayor que min");
            }
        } catch (const base::Error& e) {
            issues.Addf("invalid-requirement-version", base::Format("requires[%d].max", i),
                        "max debe ser una versión SemVer (por ejemplo 1.0.0): %v", e);
        }
    }
    for (size_t i = 0; i < m.Optional.size(); ++i) checkId(m.Optional[i].Id, "optional", i);
}

}  // namespace qv::extension

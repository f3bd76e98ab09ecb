/*
 * Finds the route for a request by walking a tree whose edges are path segments. Add splits a
 * route's path and grows the tree segment by segment, refusing conflicts; Find splits the request
 * path with the same helper and runs a backtracking search over the tree. The search keeps the
 * parameter values of the branch it is on and collects the methods it had to pass over, which
 * become the answer when no route fits. RoutePath offers the same per-segment decoding to callers
 * outside the table.
 */
#include "api/router.hpp"

#include <algorithm>
#include <optional>

#include "api/http.hpp"
#include "base/errors.hpp"
#include "base/format.hpp"

namespace qv::api {

namespace {

// One route ending at a node: its method, id and parameter names in path order.
struct Endpoint {
    std::string method;
    size_t id = 0;
    std::vector<std::string> names;
};

// The segments of a path after its leading "/": "/" is one empty segment.
std::vector<std::string_view> segmentsOf(std::string_view path) {
    // The first character is dropped unchecked, so callers test for the leading "/" first. The
    // views point into the caller's text. "/a/" gives "a" and "", which is why a trailing slash
    // makes a different route.
    std::vector<std::string_view> out;
    path.remove_prefix(1);
    for (;;) {
        size_t slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// A segment's decoded form; nothing when it holds no escape or a malformed one.
std::optional<std::string> decodeSegment(std::string_view raw) {
    // Both empty results look alike, so Walk searches the raw segment for '%' again to tell them
    // apart.
    if (raw.find('%') == std::string_view::npos) return std::nullopt;
    return PercentDecode(raw);
}

const Endpoint* forMethod(const std::vector<Endpoint>& endpoints, std::string_view method) {
    for (const auto& e : endpoints) {
        if (e.method == method) return &e;
    }
    // The fallback stays within one list, so HEAD takes the GET route of the same node before the
    // search tries another branch.
    if (method == "HEAD") return forMethod(endpoints, "GET");
    return nullptr;
}

void addAllowed(const std::vector<Endpoint>& endpoints, std::vector<std::string>& allowed) {
    for (const auto& e : endpoints) {
        // Several branches can match one path, so a method may turn up more than once.
        if (std::find(allowed.begin(), allowed.end(), e.method) == allowed.end()) allowed.push_back(e.method);
    }
}

}  // namespace

struct Router::Node {
    // The transparent comparison lets Find look up a string_view without building a string.
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    // One child serves all parameters at this position; their names live in the endpoints, so
    // routes may name it differently.
    std::unique_ptr<Node> param;
    std::vector<Endpoint> endpoints;
    // Routes whose "*" comes right after this node.
    std::vector<Endpoint> wildcards;
};

Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

void Router::Add(std::string_view method, std::string_view path, size_t id) {
    if (!path.starts_with('/')) throw base::Errorf("ruta %q: debe empezar con /", path);
    auto segments = segmentsOf(path);
    Node* node = root_.get();
    // Names are gathered in path order, the order in which the search gathers values.
    Endpoint endpoint{std::string(method), id, {}};
    for (size_t i = 0; i < segments.size(); ++i) {
        std::string_view seg = segments[i];
        if (seg == "*") {
            if (i + 1 != segments.size()) throw base::Errorf("ruta %q: * solo puede ir al final", path);
            endpoint.names.emplace_back("*");
            for (const auto& e : node->wildcards) {
                if (e.method == method) throw base::Errorf("ruta %s %s repetida", method, path);
            }
            node->wildcards.push_back(std::move(endpoint));
            return;
        }
        if (seg.starts_with(':')) {
            if (seg.size() == 1) throw base::Errorf("ruta %q: parámetro sin nombre", path);
            endpoint.names.emplace_back(seg.substr(1));
            if (!node->param) node->param = std::make_unique<Node>();
            node = node->param.get();
            continue;
        }
        auto it = node->literals.find(seg);
        if (it == node->literals.end())
            it = node->literals.emplace(std::string(seg), std::make_unique<Node>()).first;
        node = it->second.get();
    }
    for (const auto& e : node->endpoints) {
        if (e.method == method) throw base::Errorf("ruta %s %s repetida", method, path);
    }
    node->endpoints.push_back(std::move(endpoint));
}

namespace {

struct Search {
    std::string_view method;
    std::string_view path;
    const std::vector<std::string_view>& segments;
    // Offsets of each segment in `path`, for the wildcard's rest.
    std::vector<size_t> offsets;
    // Values of the current branch; `allowed`, by contrast, keeps growing across failed branches.
    std::vector<std::string> values;
    std::vector<std::string> allowed;

    // A template because Router::Node is private and cannot be named here.
    template <class NodeT>
    const Endpoint* Walk(const NodeT& node, size_t i) {
        if (i == segments.size()) {
            if (const Endpoint* e = forMethod(node.endpoints, method)) return e;
            addAllowed(node.endpoints, allowed);
            return nullptr;
        }
        std::string_view raw = segments[i];
        std::optional<std::string> decoded = decodeSegment(raw);
        std::string_view seg = decoded ? std::string_view(*decoded) : raw;
        // A malformed escape names no literal and no parameter value.
        if (decoded || raw.find('%') == std::string_view::npos) {
            if (auto it = node.literals.find(seg); it != node.literals.end()) {
                if (const Endpoint* e = Walk(*it->second, i + 1)) return e;
            }
            // An empty segment is no parameter value, so "/users/" does not match "/users/:id".
            if (node.param && !seg.empty()) {
                values.emplace_back(seg);
                if (const Endpoint* e = Walk(*node.param, i + 1)) return e;
                // Without this, a value from the failed branch would shift the ones found later
                // against their names.
                values.pop_back();
            }
        }
        if (!node.wildcards.empty()) {
            if (const Endpoint* e = forMethod(node.wildcards, method)) {
                // The rest is cut from the path itself, so its slashes and escapes stay as they
                // came.
                values.emplace_back(path.substr(offsets[i]));
                return e;
            }
            addAllowed(node.wildcards, allowed);
        }
        return nullptr;
    }
};

}  // namespace

std::string RoutePath(std::string_view path) {
    if (!path.starts_with('/')) return std::string(path);
    std::string out;
    for (std::string_view raw : segmentsOf(path)) {
        out.push_back('/');
        std::optional<std::string> decoded = decodeSegment(raw);
        out.append(decoded ? std::string_view(*decoded) : raw);
    }
    return out;
}

Router::Match Router::Find(std::string_view method, std::string_view path) const {
    Match match;
    if (!path.starts_with('/')) return match;
    // Splitting comes before decoding, so an escaped slash does not divide a segment.
    auto segments = segmentsOf(path);
    Search search{method, path, segments, {}, {}, {}};
    search.offsets.reserve(segments.size());
    for (auto seg : segments) search.offsets.push_back(static_cast<size_t>(seg.data() - path.data()));
    const Endpoint* found = search.Walk(*root_, 0);
    if (found == nullptr) {
        // Sorted so that the text does not depend on the order of the search.
        std::sort(search.allowed.begin(), search.allowed.end());
        for (const auto& m : search.allowed) {
            if (!match.allowed.empty()) match.allowed += ", ";
            match.allowed += m;
        }
        return match;
    }
    match.id = static_cast<long>(found->id);
    match.params.reserve(found->names.size());
    // Names and values pair up by position.
    for (size_t i = 0; i < found->names.size() && i < search.values.size(); ++i) {
        match.params.emplace_back(found->names[i], std::move(search.values[i]));
    }
    return match;
}

}  // namespace qv::api

#pragma once

// The route table: paths of literal segments, named parameters (":id") and a
// trailing wildcard ("*"). A literal segment wins over a parameter and a
// parameter over the wildcard, whatever the order the routes were added in;
// when a branch leads nowhere the next one is tried. Two routes may name the
// parameter at one position differently. Trailing slashes count: "/a/" is
// not "/a". HEAD is answered by a GET route when no HEAD route exists.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::api {

class Router {
public:
    Router();
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    // Adds the route `id`. Throws base::Error for a path that does not begin
    // with "/", an empty parameter name, a wildcard that is not last, or a
    // method and path that another route already has.
    void Add(std::string_view method, std::string_view path, size_t id);

    struct Match {
        // The route found, or -1.
        long id = -1;
        // Path parameters by name, decoded; the wildcard's rest under "*", as received.
        std::vector<std::pair<std::string, std::string>> params;
        // With no route for the method: the methods some route serves the
        // path with ("GET, POST"), empty when no route serves it at all.
        std::string allowed;
    };
    // `path` is the request path as received (percent-encoded).
    Match Find(std::string_view method, std::string_view path) const;

private:
    struct Node;
    std::unique_ptr<Node> root_;
};

// The path as Find reads it: each segment percent-decoded ('+' kept), a
// segment with a malformed escape left as received. Whatever judges a
// request by its path reads this form, so "/api/%73etup" is "/api/setup"
// there as it is for the routes.
std::string RoutePath(std::string_view path);

}  // namespace qv::api

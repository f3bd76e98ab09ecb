#include "api/redact.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "api/router.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace qv::api {

namespace {

constexpr size_t kShownBytes = 6;

// Paths whose segment after the prefix is a secret token.
struct TokenPath {
    std::string_view prefix;
    // The view paths are always written with the "/" after the token.
    bool slashAlways;
};
constexpr std::array<TokenPath, 2> kTokenPaths{{
    {"/_ext/", true},
    {"/api/extension-exports/", false},
}};

// The prefix of `path` up to and with its `n`-th "/", or nothing.
std::optional<std::string_view> throughSlash(std::string_view path, size_t n) {
    size_t at = 0;
    for (size_t seen = 0; seen < n; ++seen, ++at) {
        at = path.find('/', at);
        if (at == std::string_view::npos) return std::nullopt;
    }
    return path.substr(0, at);
}

std::string redactPath(std::string_view path) {
    for (const auto& tp : kTokenPaths) {
        // The prefix is compared as the router reads it, so an escaped form
        // of it ("/%5Fext/") reaches the same route and is cut the same way.
        const auto slashes = static_cast<size_t>(std::count(tp.prefix.begin(), tp.prefix.end(), '/'));
        const std::optional<std::string_view> head = throughSlash(path, slashes);
        if (!head || RoutePath(*head) != tp.prefix) continue;
        std::string_view rest = path.substr(head->size());
        size_t slash = rest.find('/');
        std::string out(*head);
        out += ShortToken(rest.substr(0, slash));
        if (slash != std::string_view::npos || tp.slashAlways) out += '/';
        if (slash != std::string_view::npos) out += rest.substr(slash + 1);
        return out;
    }
    return std::string(path);
}

std::string redactQuery(std::string_view query) {
    std::string out;
    while (true) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        if (eq != std::string_view::npos && base::ToLower(key).find("token") != std::string::npos) {
            out += key;
            out += '=';
            out += ShortToken(pair.substr(eq + 1));
        } else {
            out += pair;
        }
        if (amp == std::string_view::npos) break;
        out += '&';
        query.remove_prefix(amp + 1);
    }
    return out;
}

}  // namespace

std::string ShortToken(std::string_view token) {
    if (token.size() <= kShownBytes) return std::string(token);
    return std::string(token.substr(0, kShownBytes)) + "…";
}

std::string RedactTarget(std::string_view target) {
    size_t mark = target.find('?');
    std::string out = redactPath(target.substr(0, mark));
    if (mark != std::string_view::npos) {
        out += '?';
        out += redactQuery(target.substr(mark + 1));
    }
    return base::LogValue(out, kLoggedTargetRunes);
}

}  // namespace qv::api

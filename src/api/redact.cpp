#include "api/redact.hpp"

#include <array>
#include <utility>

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

std::string redactPath(std::string_view path) {
    for (const auto& tp : kTokenPaths) {
        if (!path.starts_with(tp.prefix)) continue;
        std::string_view rest = path.substr(tp.prefix.size());
        size_t slash = rest.find('/');
        std::string out(tp.prefix);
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
    return out;
}

}  // namespace qv::api

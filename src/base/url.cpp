/*
 * Cuts an absolute address into its parts with successive string views, and percent-encodes text
 * through one shared routine. ParseURL cuts at "://", then at the first "/", "?" or "#", then
 * takes user info and port off the authority. A broken rule gives an empty optional, so no
 * half-filled URL gets out. Nothing is percent-decoded, and of the query and the fragment only two
 * flags remain.
 */
#include "base/url.hpp"

#include <cctype>

#include "base/text.hpp"

namespace qv::base {

namespace {

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool unreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string escape(std::string_view s, bool plusForSpace) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned so that c >> 4 stays within 0..15 for bytes from 0x80 up: 0xC3 gives "%C3".
    for (unsigned char c : s) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else if (plusForSpace && c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::optional<URL> ParseURL(std::string_view text) {
    for (unsigned char c : text) {
        if (c == ' ' || IsASCIIControl(c)) return std::nullopt;
    }
    size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    URL u;
    for (char c : text.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        u.scheme += lower(c);
    }
    // colon is not 0 here, so scheme has a first character to test.
    if (!std::isalpha(static_cast<unsigned char>(u.scheme[0]))) return std::nullopt;
    std::string_view rest = text.substr(colon + 3);
    u.hasFragment = rest.find('#') != std::string_view::npos;
    // Only the text before "#" is searched: in "h/p#a?b" the "?" belongs to the fragment and
    // hasQuery stays false.
    u.hasQuery = rest.substr(0, rest.find('#')).find('?') != std::string_view::npos;
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    u.path = std::string(tail.substr(0, tail.find_first_of("?#")));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        u.hasUserInfo = true;
        authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    // Brackets stay part of host, and the colons inside them are not taken for the port:
    // "[::1]:80" gives "[::1]" and "80".
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            u.port = std::string(after.substr(1));
        }
    } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        u.port = std::string(authority.substr(c + 1));
    }
    for (char c : u.port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    for (char c : host) u.host += lower(c);
    return u;
}

std::string EscapePathSegment(std::string_view s) {
    return escape(s, false);
}

std::string EscapeQueryValue(std::string_view s) {
    return escape(s, true);
}

}  // namespace qv::base

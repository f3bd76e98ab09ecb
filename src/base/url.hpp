#pragma once

// Absolute web addresses, read just far enough to judge where they point,
// and percent-encoding of a path segment and of a form value.

#include <optional>
#include <string>
#include <string_view>

namespace qv::base {

struct URL {
    // In lower case.
    std::string scheme;
    bool hasUserInfo = false;
    // In lower case, without the port.
    std::string host;
    // The port as written, or "".
    std::string port;
    std::string path;
    // Whether a "?" (even with nothing after it) or a "#" appears.
    bool hasQuery = false;
    bool hasFragment = false;

    // host, then ":" and the port when one is written.
    std::string HostPort() const { return port.empty() ? host : host + ":" + port; }
};

// Reads "scheme://[userinfo@]host[:port][/path][?query][#fragment]". Nothing
// for a relative address, a scheme of other characters than letters, digits,
// "+", "-" and ".", a port that is not decimal, or blanks and control bytes.
std::optional<URL> ParseURL(std::string_view text);

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string EscapePathSegment(std::string_view s);

// As in an HTML form: spaces as "+", and every byte but A-Z a-z 0-9 - . _ ~
// as %XX.
std::string EscapeQueryValue(std::string_view s);

}  // namespace qv::base

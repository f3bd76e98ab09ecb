/*
 * Wraps handlers in layers: each factory returns a function from handler to handler, so a request
 * passes inwards through them and its reply passes back out. Failures travel as exceptions until a
 * layer that calls replyOf turns them into a reply, which lets the logging and header layers act
 * on refusals too. recoverPanics calls its handler directly and catches what still escapes, so it
 * belongs outside the others. The path and address checks at the end decide what is logged,
 * allowed or refused.
 */
#include "api/middleware.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <utility>

#include "api/redact.hpp"
#include "api/reply.hpp"
#include "api/router.hpp"
#include "base/log.hpp"
#include "domain/errors.hpp"

namespace qv::api {

namespace {

const domain::Error ErrSetupForbidden = domain::NewError(
    403, "setup-forbidden", "El asistente de primer administrador solo está disponible desde este equipo.");

constexpr std::string_view kAllowMethods = "GET,POST,PUT,DELETE,OPTIONS";
constexpr std::string_view kAllowHeaders = "Origin,Content-Type,Accept,Authorization";

// The reply of the chain below, its failure answered as errorHandler says.
Response replyOf(const Handler& next, Request& r) {
    try {
        return next(r);
    } catch (...) {
        // An exception thrown by errorHandler itself is not caught here: it leaves through the
        // caller and ends in recoverPanics.
        return errorHandler(std::current_exception(), r);
    }
}

// The host part of "host", "host:port" or "[host]:port".
std::string_view hostOf(std::string_view address) {
    if (address.starts_with('[')) {
        size_t close = address.find(']');
        if (close == std::string_view::npos) return address;
        // For "[::1]:80" the bracket closes at 4, so three characters from 1 give "::1".
        return address.substr(1, close - 1);
    }
    size_t colon = address.find(':');
    if (colon != std::string_view::npos && address.find(':', colon + 1) == std::string_view::npos) {
        return address.substr(0, colon);
    }
    return address;
}

}  // namespace

Middleware recoverPanics() {
    return [](Handler next) -> Handler {
        return [next = std::move(next)](Request& r) -> Response {
            try {
                return next(r);
            } catch (...) {
                // The cause goes to the log with the internal error's line only.
                return processError(
                    domain::NewError(500, "internal-error", base::ErrorText(std::current_exception())), r);
            }
        };
    };
}

Middleware logFailures() {
    return [](Handler next) -> Handler {
        return [next = std::move(next)](Request& r) -> Response {
            Response reply = replyOf(next, r);
            int status = reply.status;
            // A 404 under "/_ext/" is logged, a 404 elsewhere is not. The test uses the routed
            // path, the log line the redacted one.
            if (status >= 500 || (status >= 400 && isExtensionPath(RoutePath(r.path)))) {
                base::Logf("api: %s %s -> %d", base::LogValue(r.method), RedactTarget(r.path), status);
            }
            return reply;
        };
    };
}

Middleware securityHeaders() {
    return [](Handler next) -> Handler {
        return [next = std::move(next)](Request& r) -> Response {
            Response reply = replyOf(next, r);
            reply.SetHeader("X-Content-Type-Options", "nosniff");
            reply.SetHeader("Referrer-Policy", "no-referrer");
            return reply;
        };
    };
}

Middleware cors(std::vector<std::string> allowedOrigins) {
    return [origins = std::move(allowedOrigins)](Handler next) -> Handler {
        // The list is copied, not moved, into each handler, because the same middleware may wrap
        // more than one.
        return [origins, next = std::move(next)](Request& r) -> Response {
            std::string_view origin = r.Header("Origin");
            bool allowed = false;
            // A request without Origin must be skipped here, since the pattern "*" also matches an
            // empty string.
            if (!origin.empty()) {
                for (const auto& pattern : origins) {
                    if (originMatches(pattern, origin)) {
                        allowed = true;
                        break;
                    }
                }
            }
            Response reply;
            // An OPTIONS request ends here and never reaches the inner handler, whether or not its
            // origin is allowed.
            if (r.method == "OPTIONS") {
                reply = NoContent(204);
                if (allowed) {
                    reply.SetHeader("Access-Control-Allow-Methods", std::string(kAllowMethods));
                    reply.SetHeader("Access-Control-Allow-Headers", std::string(kAllowHeaders));
                }
            } else {
                reply = replyOf(next, r);
            }
            // Added for refused origins as well: the reply differs by Origin, so a shared cache
            // must not hand one origin's copy to another.
            reply.AddHeader("Vary", "Origin");
            // The origin itself is sent back, not the pattern it matched, because browsers compare
            // this header with their own origin literally.
            if (allowed) reply.SetHeader("Access-Control-Allow-Origin", std::string(origin));
            return reply;
        };
    };
}

Middleware requireLoopbackForSetup() {
    return [](Handler next) -> Handler {
        return [next = std::move(next)](Request& r) -> Response {
            // The path as the router reads it: an escaped form reaches the
            // same route and must meet the same rule.
            if (r.method == "POST" && RoutePath(r.path) == "/api/setup" && !isLoopback(r.remoteAddress)) {
                base::Logf("api: asistente de primer administrador rechazado: la petición llegó desde %s",
                           r.remoteAddress);
                // Thrown, not returned, so an outer layer's replyOf builds the reply and the
                // headers and log line apply to it as to other failures.
                throw ErrSetupForbidden;
            }
            return next(r);
        };
    };
}

bool isLoopback(std::string_view remoteAddress) {
    // inet_pton needs a terminated string, which a view does not promise, hence the copy.
    std::string host(hostOf(remoteAddress));
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET, host.c_str(), bytes.data()) == 1) return bytes[0] == 127;
    if (inet_pton(AF_INET6, host.c_str(), bytes.data()) != 1) return false;
    static constexpr std::array<unsigned char, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (bytes == kLoopback6) return true;
    static constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(bytes.data(), kMapped.data(), kMapped.size()) == 0 && bytes[12] == 127;
}

bool isExtensionPath(std::string_view path) {
    // These are plain prefixes: "/api/extension" also covers "/api/extensions/x", while "/_ext"
    // without its final slash does not match.
    for (std::string_view prefix :
         {"/_ext/", "/_quorvaine/sdk.js", "/api/extension", "/api/checkout/extensions"}) {
        if (path.starts_with(prefix)) return true;
    }
    return false;
}

bool originMatches(std::string_view pattern, std::string_view origin) {
    // Greedy glob with one backtrack point: linear in practice, no regex.
    size_t p = 0, o = 0, star = std::string_view::npos, mark = 0;
    while (o < origin.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == origin[o])) {
            ++p;
            ++o;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for nothing; mark remembers where in the origin its run would
            // end.
            star = p++;
            mark = o;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one character more and matching resumes after it.
            // With "a*c" and "abcc" the star takes "b", then "bc", and the final "c" matches.
            p = star + 1;
            o = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace qv::api

#pragma once

// The global middleware, outermost first: recoverPanics and logFailures
// (added by New), securityHeaders, cors and requireLoopbackForSetup (added
// by Harden).

#include <string>
#include <string_view>
#include <vector>

#include "api/http.hpp"

namespace qv::api {

// Last line of defence: whatever escapes the chain below (a failure while
// answering a failure) is logged and answered with the internal error.
Middleware recoverPanics();

// Turns every failure of the chain below into its reply (errorHandler), then
// logs "api: %s %s -> %d" for a status of 500 or more, and for a 4xx on an
// extension path; the path is redacted first.
Middleware logFailures();

// Every reply, refusals included, tells the browser not to guess content
// types and not to send this server's addresses (tokens in paths among
// them) to other sites as the referrer.
Middleware securityHeaders();

// CORS for the allowed origins (exact, or patterns where "*" stands for any
// run of characters and "?" for one): every reply gets "Vary: Origin"; an
// allowed Origin gets Access-Control-Allow-Origin; every OPTIONS request is
// answered here with 204, with the allowed methods and headers for an
// allowed origin.
Middleware cors(std::vector<std::string> allowedOrigins);

// Refuses POST /api/setup (403 setup-forbidden, one log line with the
// remote address) unless it comes from a loopback address. The path is
// compared in the form the router routes (RoutePath). No forwarded-for
// header is trusted.
Middleware requireLoopbackForSetup();

// Whether the remote address (with or without a port) is a loopback address:
// 127.0.0.0/8, ::1, or an IPv4-mapped 127.0.0.0/8. Unparsable is not.
bool isLoopback(std::string_view remoteAddress);

// Paths whose 4xx answers are logged: the extension routes and view assets.
bool isExtensionPath(std::string_view path);

// Whether `origin` matches `pattern` ("*" any run, "?" one character).
bool originMatches(std::string_view pattern, std::string_view origin);

}  // namespace qv::api

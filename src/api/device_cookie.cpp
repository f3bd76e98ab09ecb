/*
 * Writes a device token into a cookie named after its user and reads it back from later requests.
 * Both directions apply the same character check, so text that could end a cookie or a header line
 * is neither sent nor accepted. Failures are silent: no cookie is set, or an empty token is
 * returned.
 */
#include "api/device_cookie.hpp"

#include "base/text.hpp"

namespace qv::api {

namespace {

constexpr std::string_view kCookiePrefix = "qv_device_";

// What a user id or a token may hold: anything else is not ours.
bool plainCookieText(std::string_view text) {
    if (text.empty() || text.size() > 128) return false;
    for (char c : text) {
        // Plain ranges, so the locale plays no part; ";", "=", spaces and line breaks all fall
        // outside.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

void setDeviceCookie(Response& reply, const Request& request, const service::DeviceToken& token) {
    if (!plainCookieText(token.UserId) || !plainCookieText(token.Value)) return;
    std::string cookie = std::string(kCookiePrefix) + token.UserId + "=" + token.Value;
    cookie += "; Path=/api/auth; Max-Age=" + std::to_string(service::DeviceLifetimeMillis / 1000);
    cookie += "; HttpOnly; SameSite=Strict";
    if (request.secure) cookie += "; Secure";
    reply.AddHeader("Set-Cookie", std::move(cookie));
}

bool showsDeviceCookie(const Request& request) {
    for (const auto& header : request.headers) {
        // Looser than deviceTokenOf: the prefix anywhere in a Cookie header is enough, whoever the
        // user is.
        if (base::EqualFold(header.name, "Cookie") &&
            std::string_view(header.value).find(kCookiePrefix) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::string deviceTokenOf(const Request& request, std::string_view userId) {
    const std::string name = std::string(kCookiePrefix) + std::string(userId);
    for (const auto& header : request.headers) {
        if (!base::EqualFold(header.name, "Cookie")) continue;
        std::string_view rest = header.value;
        while (!rest.empty()) {
            const size_t end = rest.find(';');
            std::string_view pair = trimmed(rest.substr(0, end));
            // The last pair has no ";": end + 1 would wrap to 0 there and the loop would never
            // finish.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            const size_t eq = pair.find('=');
            // Compares the whole name, so "qv_device_u1x" is not taken for user "u1".
            if (eq == std::string_view::npos || trimmed(pair.substr(0, eq)) != name) continue;
            std::string_view value = trimmed(pair.substr(eq + 1));
            // An unfit value does not end the search; a later cookie of the same name may still
            // serve.
            if (plainCookieText(value)) return std::string(value);
        }
    }
    return {};
}

}  // namespace qv::api

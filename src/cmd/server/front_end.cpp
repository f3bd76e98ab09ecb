/*
 * Answers GET and HEAD requests out of an embedded file set. The handler decodes and cleans the
 * request path, turns the root or a folder into its index.html, and looks the result up; a path
 * that cannot be decoded gets the same 404 as a missing file. The content type and cache policy
 * are chosen from the cleaned path, not from the one the client sent.
 */
#include "cmd/server/front_end.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace qv::cmd::server {

namespace {

constexpr std::string_view kNotFoundBody = R"({"code":"not-found","message":"Not Found"})";
constexpr std::string_view kMethodNotAllowedBody =
    R"({"code":"method-not-allowed","message":"Method Not Allowed"})";

// Asset names carry a content hash, so a browser may keep them for good;
// everything else (index.html above all) is checked again on every load.
constexpr std::string_view kAssetsCache = "public, max-age=31536000, immutable";
// A browser may still store such a file, but has to ask the server before using its copy.
constexpr std::string_view kRevalidate = "no-cache";

Response errorReply(int status, std::string_view body) {
    Response r;
    r.status = status;
    r.SetHeader("Content-Type", "application/json");
    r.staticBody = body;
    return r;
}

// Gives -1 for a character that is not a hexadecimal digit, which percentDecode tests for.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One bad escape rejects the whole path. Decoding happens once, so "%2566" becomes "%66" and not
// "f", and a "+" stays a "+".
std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must exist: "%6" has size 2 and stops here, while "%66" has size 3 and goes
        // on.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hexValue(s[i + 1]);
        int lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For "%66" this is 6 * 16 + 6 = 102, the letter "f".
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// The request path as a path inside the file set: "." and empty segments
// dropped, ".." folded without ever leaving the root.
std::optional<std::string> relativePath(std::string_view requestPath) {
    // Decoding comes before splitting, so "%2e%2e" and "%2f" are folded just as ".." and "/" are.
    auto decoded = percentDecode(requestPath);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    // The segments are views into decoded, which must stay unchanged until they are joined.
    std::vector<std::string_view> segments;
    std::string_view rest = *decoded;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // At the root there is nothing to drop, so "/../../favicon.svg" ends as "favicon.svg".
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    // Slashes go only between segments: "/assets/" becomes "assets", and "/" becomes the empty
    // string.
    std::string joined;
    for (auto segment : segments) {
        if (!joined.empty()) joined += '/';
        joined += segment;
    }
    return joined;
}

}  // namespace

bool hasApp(const base::EmbeddedFS& files) {
    return files.Read("index.html").has_value();
}

std::string_view ContentTypeFor(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".webmanifest", "application/manifest+json"},
    }};
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // The dot must belong to the last segment, so "v1.2/readme" has no extension. The npos test is
    // needed because npos is larger than any position.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext = base::ToLower(path.substr(dot));
        for (const auto& [known, type] : kTypes) {
            if (ext == known) return type;
        }
    }
    return "application/octet-stream";
}

Handler NewFrontEndHandler(const base::EmbeddedFS& files) {
    return [&files](const Request& request) {
        if (request.method != "GET" && request.method != "HEAD") {
            return errorReply(405, kMethodNotAllowedBody);
        }
        auto rel = relativePath(request.path);
        if (!rel) return errorReply(404, kNotFoundBody);
        // A folder without an index.html goes on to the 404 below; its contents are not listed.
        if (rel->empty()) {
            *rel = "index.html";
        } else if (files.IsDir(*rel)) {
            *rel += "/index.html";
        }
        auto data = files.Read(*rel);
        if (!data) return errorReply(404, kNotFoundBody);

        Response r;
        r.SetHeader("Content-Type", std::string(ContentTypeFor(*rel)));
        r.SetHeader("Cache-Control", std::string(rel->starts_with("assets/") ? kAssetsCache : kRevalidate));
        r.staticBody = *data;
        return r;
    };
}

}  // namespace qv::cmd::server

#include "api/static_files.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/reply.hpp"
#include "base/text.hpp"

namespace qv::api {

namespace {

// Asset names carry a content hash, so a browser may keep them for good;
// everything else (index.html above all) is checked again on every load.
constexpr std::string_view kAssetsCache = "public, max-age=31536000, immutable";
constexpr std::string_view kRevalidate = "no-cache";
// The app's pages run only the program's own scripts, load no plug-ins,
// keep their base address, and are framed by nobody else.
constexpr std::string_view kPagePolicy =
    "script-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'self'";

// The request path as a path inside the file set: "." and empty segments
// dropped, ".." folded without ever leaving the root.
std::optional<std::string> relativePath(std::string_view requestPath) {
    auto decoded = PercentDecode(requestPath);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::string_view> segments;
    std::string_view rest = *decoded;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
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
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext = base::ToLower(path.substr(dot));
        for (const auto& [known, type] : kTypes) {
            if (ext == known) return type;
        }
    }
    return "application/octet-stream";
}

void MountStatic(Server& s, const base::EmbeddedFS& files) {
    Handler serve = [&files](Request& r) {
        // The whole path: the wildcard's part alone would lose "/" itself.
        auto rel = relativePath(r.path);
        if (!rel) throw HTTPError(404, "Not Found");
        if (rel->empty()) {
            *rel = "index.html";
        } else if (files.IsDir(*rel)) {
            *rel += "/index.html";
        }
        auto data = files.Read(*rel);
        if (!data) throw HTTPError(404, "Not Found");
        Response reply;
        reply.headers.reserve(3);
        std::string_view type = ContentTypeFor(*rel);
        reply.headers.push_back({"Content-Type", std::string(type)});
        reply.headers.push_back(
            {"Cache-Control", std::string(rel->starts_with("assets/") ? kAssetsCache : kRevalidate)});
        if (type.starts_with("text/html"))
            reply.headers.push_back({"Content-Security-Policy", std::string(kPagePolicy)});
        reply.staticBody = *data;
        return reply;
    };
    s.Add({"GET", "/", {}, serve, {}, true});
    s.Add({"GET", "/*", {}, serve, {}, true});
}

}  // namespace qv::api

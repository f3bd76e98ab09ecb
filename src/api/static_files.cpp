#include "api/static_files.hpp"

#include <array>
#include <cstdlib>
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

// The q-value a client's Accept-Encoding gives `coding` ("*" stands for any
// coding not named); 0 when it is not accepted.
double acceptedQuality(std::string_view header, std::string_view coding) {
    double named = -1, any = -1;
    while (!header.empty()) {
        size_t comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        size_t semi = item.find(';');
        std::string name = base::ToLower(base::TrimSpace(item.substr(0, semi)));
        double q = 1;
        if (semi != std::string_view::npos) {
            std::string_view param = base::TrimSpace(item.substr(semi + 1));
            if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
                std::string value(base::TrimSpace(param.substr(2)));
                char* end = nullptr;
                q = std::strtod(value.c_str(), &end);
                if (end == value.c_str()) q = 0;
            }
        }
        if (name == coding)
            named = q;
        else if (name == "*")
            any = q;
    }
    return named >= 0 ? named : any > 0 ? any : 0;
}

}  // namespace

std::string_view ChooseEncoding(std::string_view acceptEncoding, bool haveBrotli, bool haveGzip) {
    double br = haveBrotli ? acceptedQuality(acceptEncoding, "br") : 0;
    double gz = haveGzip ? acceptedQuality(acceptEncoding, "gzip") : 0;
    if (br > 0 && br >= gz) return "br";
    if (gz > 0) return "gzip";
    return {};
}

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
        reply.headers.reserve(8);  // with room for the headers every reply gets on its way out
        std::string_view type = ContentTypeFor(*rel);
        reply.headers.push_back({"Content-Type", std::string(type)});
        reply.headers.push_back(
            {"Cache-Control", std::string(rel->starts_with("assets/") ? kAssetsCache : kRevalidate)});
        if (type.starts_with("text/html"))
            reply.headers.push_back({"Content-Security-Policy", std::string(kPagePolicy)});
        reply.staticBody = *data;
        // The build leaves brotli and gzip copies beside the files worth
        // compressing; the smaller one the browser takes is sent.
        auto brotli = files.Read(*rel + ".br");
        auto gzip = files.Read(*rel + ".gz");
        if (brotli || gzip) {
            reply.headers.push_back({"Vary", "Accept-Encoding"});
            std::string_view coding =
                ChooseEncoding(r.Header("Accept-Encoding"), brotli.has_value(), gzip.has_value());
            if (coding == "br") reply.staticBody = *brotli;
            if (coding == "gzip") reply.staticBody = *gzip;
            if (!coding.empty()) reply.headers.push_back({"Content-Encoding", std::string(coding)});
        }
        return reply;
    };
    s.Add({"GET", "/", {}, serve, {}, true});
    s.Add({"GET", "/*", {}, serve, {}, true});
}

}  // namespace qv::api

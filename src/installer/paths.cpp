/*
 * Compares paths as text, without asking the file system. Each system's Clean brings a path to one
 * form, and the shared helper below then decides containment by prefix; the Windows functions also
 * lower the case of both sides first. The unqualified functions forward to the form of the system
 * being built for, and IsTemporaryBuild searches the elements of the relative part that form
 * returns.
 */
#include "installer/paths.hpp"

#include <filesystem>
#include <optional>
#include <vector>

#include "base/text.hpp"

#ifndef QV_TEMPORARY_BUILD_PREFIX
// Used only when the build does not define its own prefix.
#define QV_TEMPORARY_BUILD_PREFIX "qv-build-"
#endif

namespace qv::installer {

namespace {

// The pieces are views into `s`, whose text must outlive them. Empty pieces are kept, so an empty
// `s` gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    while (true) {
        size_t at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// The part of cleaned `p` below cleaned `f`, when inside; `sep` separates.
std::optional<std::string> below(const std::string& p, const std::string& f, char sep) {
    // An empty string means the folder itself, while nullopt means outside; callers must keep the
    // two apart.
    if (p == f) return std::string();
    // "." contains relative paths only, so rooted ones and those climbing out with ".." are
    // outside.
    if (f == ".") {
        if (p.empty() || p.front() == sep || p == ".." || p.starts_with(std::string("..") + sep))
            return std::nullopt;
        if (p.size() > 1 && p[1] == ':') return std::nullopt;  // a drive
        return p;
    }
    // The added separator keeps "/opt/ab" from counting as below "/opt/a". A root such as "/"
    // already ends with one.
    std::string prefix = f.ends_with(sep) ? f : f + sep;
    if (!p.starts_with(prefix)) return std::nullopt;
    return p.substr(prefix.size());
}

}  // namespace

namespace windows {

// The drive or share is set apart first, so ".." can never remove it: "C:/a/../b" becomes "C:\b".
std::string Clean(std::string_view path) {
    std::string p(path);
    for (char& c : p) {
        if (c == '/') c = '\\';
    }
    std::string volume;
    size_t rest = 0;
    if (p.size() >= 2 && p[1] == ':' && base::IsLetter(static_cast<unsigned char>(p[0]))) {
        volume = p.substr(0, 2);
        rest = 2;
    } else if (p.starts_with("\\\\")) {
        // \\server\share
        size_t server = p.find('\\', 2);
        if (server != std::string::npos && server > 2) {
            size_t share = p.find('\\', server + 1);
            if (share == std::string::npos) share = p.size();
            // Both names must be non-empty. In "\\srv\share\x" the volume is "\\srv\share" and the
            // tail is "\x".
            if (share > server + 1) {
                volume = p.substr(0, share);
                rest = share;
            }
        }
    }
    std::string_view tail = std::string_view(p).substr(rest);
    const bool rooted = tail.starts_with('\\');
    std::vector<std::string_view> parts;
    for (std::string_view part : split(tail, '\\')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            // Above a root there is nothing, so ".." is dropped; a relative path keeps it.
            if (rooted) continue;
        }
        parts.push_back(part);
    }
    std::string out = volume;
    if (rooted) out += '\\';
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '\\';
        out += parts[i];
    }
    if (out.empty()) return ".";
    // A bare "C:" means the current folder of that drive, not its root, so it becomes "C:.".
    if (out == volume && !volume.empty() && volume.size() == 2) return volume + ".";
    return out;
}

std::optional<std::string> RelativeInside(std::string_view path, std::string_view folder) {
    return below(base::ToLower(Clean(path)), base::ToLower(Clean(folder)), '\\');
}

bool IsInside(std::string_view path, std::string_view folder) {
    return below(base::ToLower(Clean(path)), base::ToLower(Clean(folder)), '\\').has_value();
}

bool SamePath(std::string_view a, std::string_view b) {
    return base::ToLower(Clean(a)) == base::ToLower(Clean(b));
}

}  // namespace windows

namespace posix {

std::string Clean(std::string_view path) {
    // Normalising keeps a trailing slash, which the loop below strips, except from "/" itself.
    std::string out = std::filesystem::path(path).lexically_normal().generic_string();
    while (out.size() > 1 && out.ends_with('/')) out.pop_back();
    return out.empty() ? "." : out;
}

std::optional<std::string> RelativeInside(std::string_view path, std::string_view folder) {
    return below(Clean(path), Clean(folder), '/');
}

bool IsInside(std::string_view path, std::string_view folder) {
    return below(Clean(path), Clean(folder), '/').has_value();
}

bool SamePath(std::string_view a, std::string_view b) {
    return Clean(a) == Clean(b);
}

}  // namespace posix

#ifdef _WIN32
namespace native = windows;
// Must match the separator the native RelativeInside leaves in its result.
constexpr char kSeparator = '\\';
#else
namespace native = posix;
constexpr char kSeparator = '/';
#endif

bool IsInside(std::string_view path, std::string_view folder) {
    return native::IsInside(path, folder);
}

bool SamePath(std::string_view a, std::string_view b) {
    return native::SamePath(a, b);
}

std::string_view TemporaryBuildPrefix() {
    return QV_TEMPORARY_BUILD_PREFIX;
}

bool IsTemporaryBuild(std::string_view exe, std::string_view tempDir) {
    std::optional<std::string> rel = native::RelativeInside(exe, tempDir);
    if (!rel) return false;
    // Both sides are lowered, so a prefix configured with capitals still matches. Elements of
    // tempDir's own path are not examined.
    const std::string prefix = base::ToLower(TemporaryBuildPrefix());
    for (std::string_view part : split(*rel, kSeparator)) {
        if (base::ToLower(part).starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace qv::installer

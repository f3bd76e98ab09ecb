// View files: read from the installed package, through a small cache of open
// archives. The signed view token checked by the endpoint is the only
// credential here: no user and no role is looked at.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "domain/errors.hpp"
#include "extension/manifest.hpp"
#include "extension/zip_archive.hpp"
#include "service/errors.hpp"
#include "service/extensions/asset_cache.hpp"
#include "service/extensions/extensions.hpp"
#include "store/errors.hpp"
#include "store/extension_data.hpp"

namespace qv::service {

namespace {

// Serves a view's files from the zip of the installed package. The two public entry points differ
// in how they find the view's directory; both hand a callback to viewAsset, which checks the
// package hash, keeps the path inside that directory and reads through assets_, a
// least-recently-used cache. The extension is looked up on every request, even when its archive is
// cached, so a link to a replaced package ends in 410. Archives are shared and constant, so
// evicting one does not disturb a reader that still holds it.
const domain::Error ErrAssetNotFound = domain::NotFound("not-found", "No existe.");
const domain::Error ErrViewGone =
    domain::NewError(410, "view-gone", "La vista cambió o ya no está disponible; vuelve a abrirla.");

}  // namespace

// Reads the directory from the member, since the parameter has been moved from. try_emplace keeps
// the first index when a name is repeated.
packageArchive::packageArchive(std::string bytes) : bytes_(std::move(bytes)) {
    entries_ = extension::zip::ReadDirectory(bytes_);
    for (size_t i = 0; i < entries_.size(); ++i) first_.try_emplace(entries_[i].Name, i);
}

// A missing name and a directory entry both give nullopt; an oversized file throws instead.
std::optional<std::string> packageArchive::Read(std::string_view name, uint64_t limit) const {
    auto it = first_.find(name);
    if (it == first_.end()) return std::nullopt;
    const extension::zip::Entry& e = entries_[it->second];
    if (e.Name.ends_with('/')) return std::nullopt;
    // Refuses by the declared size first, before spending time and memory on unpacking.
    if (e.UncompressedSize > limit) throw base::Errorf("el archivo %q pesa más de %d bytes", name, limit);
    std::string out;
    // The declared size is just a claim in the archive. Allowing one byte beyond the limit lets
    // the next check tell a file of exactly limit bytes from a larger one.
    extension::zip::ReadEntry(e, extension::zip::EntryData(bytes_, e), limit + 1, extension::zip::Sink{&out});
    if (out.size() > limit) throw base::Errorf("el archivo %q pesa más de %d bytes", name, limit);
    return out;
}

// The lock is released while the package is loaded and parsed, so requests for cached archives do
// not wait for the store.
std::shared_ptr<const packageArchive> assetCache::open(const Context& ctx, store::Store& st,
                                                       std::string_view id, std::string_view sha) {
    {
        std::lock_guard lock(mu_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->sha != sha) continue;
            // Moves the hit to the back without copying, so the front stays the least recently
            // used and is evicted first.
            entries_.splice(entries_.end(), entries_, it);
            return entries_.back().zr;
        }
    }
    store::StoredPackage pkg;
    try {
        pkg = store::InstalledPackage(ctx, st, id);
    } catch (...) {
        if (base::Is(std::current_exception(), store::ErrNotFound)) throw ErrAssetNotFound;
        throw internalError("No se pudo leer el paquete de la extensión.", std::current_exception());
    }
    // viewAsset compared the hash earlier, but the package may have been replaced before this
    // read.
    if (pkg.Sha256 != sha) throw ErrViewGone;
    std::shared_ptr<const packageArchive> zr;
    try {
        zr = std::make_shared<const packageArchive>(std::move(pkg.Bytes));
    } catch (...) {
        throw internalError("El paquete guardado no se puede abrir.", std::current_exception());
    }
    std::lock_guard lock(mu_);
    entries_.push_back({std::string(id), std::string(sha), zr});
    while (entries_.size() > kAssetCacheEntries) entries_.pop_front();
    return zr;
}

// Matches by id, not by hash, so archives of several versions go together.
void assetCache::drop(std::string_view id) {
    std::lock_guard lock(mu_);
    entries_.remove_if([&](const entry& e) { return e.id == id; });
}

std::vector<std::string> assetCache::held() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const entry& e : entries_) out.push_back(e.id);
    return out;
}

// Failure is reported by a null result; the reason is stored only if the caller passed a place for
// it.
std::shared_ptr<const extension::Manifest> assetCache::manifest(std::string_view sha, std::string_view text,
                                                                std::string* error) {
    try {
        return manifests_.Get(sha, text);
    } catch (const std::exception& e) {
        if (error != nullptr) *error = e.what();
        return nullptr;
    }
}

// Accepts "css/app.css" but not "../x", "a//b" or "a/", whose last segment is empty. The limit of
// 512 counts bytes.
bool safeRel(std::string_view rel) {
    if (rel.empty() || rel.size() > 512 || !base::ValidUTF8(rel) || rel.front() == '/') return false;
    // Unsigned, because with a signed char the bytes of "ñ" would be negative and rejected as
    // control characters.
    for (unsigned char c : rel) {
        if (c == '\\' || c < 32 || c == 127) return false;
    }
    size_t start = 0;
    while (true) {
        size_t slash = rel.find('/', start);
        std::string_view seg =
            rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// 32-bit FNV-1a as eight hex digits, zero-padded; an empty string gives 811c9dc5. It is a short
// label, not a cryptographic hash.
std::string shortHash(std::string_view s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(h));
    return std::string(buf, 8);
}

struct ViewAsset ExtensionsModule::viewAsset(
    std::string_view id, std::string_view sha, std::string_view path,
    const std::function<std::string(const domain::Extension&)>& viewDir) {
    const Context ctx;
    domain::Extension ext;
    try {
        // Whatever domain error stops the extension from running, the caller sees the same 404.
        ext = runnable(ctx, id);
    } catch (const domain::Error&) {
        throw ErrAssetNotFound;
    } catch (...) {
        throw internalError("No se pudo leer la vista.", std::current_exception());
    }
    // Comes before the view lookup because an index or command belongs to one package version.
    if (ext.PackageSha256 != sha) throw ErrViewGone;
    std::string dir;
    try {
        dir = viewDir(ext);
    } catch (...) {
        rethrowAsDomainError("No se pudo leer la vista.");
    }
    if (dir.empty()) throw ErrAssetNotFound;

    std::string p(path);
    std::string_view bare = std::string_view(dir).substr(0, dir.size() - (dir.ends_with('/') ? 1 : 0));
    // With directory "ui", both "ui" and "ui/" become "ui/index.html", and "ui/help/" becomes
    // "ui/help/index.html".
    if (p == bare || (!p.empty() && p.ends_with('/'))) {
        if (p.ends_with('/')) p.pop_back();
        p += "/index.html";
    }
    // The slash keeps "ui2/x.js" from passing as part of "ui". What follows the prefix is checked
    // too, so "ui/../manifest.json" is refused.
    std::string prefix = dir.ends_with('/') ? dir : dir + "/";
    if (!p.starts_with(prefix) || !safeRel(std::string_view(p).substr(prefix.size()))) throw ErrAssetNotFound;
    const std::string& name = p;

    std::shared_ptr<const packageArchive> zr = assets_->open(ctx, st_, id, sha);
    std::optional<std::string> data;
    try {
        data = zr->Read(name, kViewFileMaxBytes);
    } catch (...) {
        throw internalError("No se pudo leer el archivo de la vista.", std::current_exception());
    }
    if (!data) throw ErrAssetNotFound;
    // The quoted tag joins the start of the package hash with a hash of the name. The content
    // needs no hash of its own, as the package hash fixes it.
    return {std::move(*data), name, "\"" + std::string(sha.substr(0, 16)) + ":" + shortHash(name) + "\""};
}

struct ViewAsset ExtensionsModule::ViewAsset(std::string_view id, std::string_view sha, int64_t index,
                                             std::string_view path) {
    return viewAsset(id, sha, path, [&](const domain::Extension& ext) -> std::string {
        std::vector<extension::AdminEntry> views = adminEntries(ext);
        // An index out of range, negative included, gives an empty directory, which viewAsset
        // answers with 404.
        if (index < 0 || static_cast<size_t>(index) >= views.size()) return {};
        return views[static_cast<size_t>(index)].View;
    });
}

struct ViewAsset ExtensionsModule::CheckoutViewAsset(std::string_view id, std::string_view sha,
                                                     std::string_view command, std::string_view path) {
    return viewAsset(id, sha, path, [&](const domain::Extension& ext) -> std::string {
        std::vector<extension::CheckoutEntry> commands;
        try {
            commands = checkoutEntries(ext);
        } catch (...) {
            throw internalError("No se pudo leer la vista.", std::current_exception());
        }
        // The first entry with this id wins; without a match the empty result also becomes a 404.
        for (const extension::CheckoutEntry& c : commands) {
            if (c.Id == command) return c.View;
        }
        return {};
    });
}

// Releases archives held in memory. Stale links do not depend on it, since the hash is compared on
// every request.
void ExtensionsModule::DropViewAssets(std::string_view id) {
    if (assets_) assets_->drop(id);
}

}  // namespace qv::service

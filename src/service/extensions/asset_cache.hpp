#pragma once

// The package archives that view files are read from, the last few kept
// open, and the parsed manifests of stored records, kept by package hash.
// A package hash names fixed bytes, so an entry is never outdated; an
// extension's entries are dropped when its package changes so that no
// replaced package stays in memory.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.hpp"
#include "extension/manifest.hpp"
#include "extension/manifest_cache.hpp"
#include "extension/zip_archive.hpp"
#include "store/store.hpp"

namespace qv::service {

// One package held in memory with its directory. Read-only once built:
// every read unpacks into its own buffer, so readers share nothing mutable.
class packageArchive {
public:
    // Throws base::Error when the bytes are no readable zip archive.
    explicit packageArchive(std::string bytes);
    packageArchive(const packageArchive&) = delete;
    packageArchive& operator=(const packageArchive&) = delete;

    // The first entry named exactly `name`; nothing for none or a folder.
    // Throws base::Error for a file over `limit` bytes or damaged data.
    std::optional<std::string> Read(std::string_view name, uint64_t limit) const;

private:
    const std::string bytes_;
    std::vector<extension::zip::Entry> entries_;
    // Name -> index of its first entry.
    std::unordered_map<std::string_view, size_t> first_;
};

class assetCache {
public:
    // The archive of the installed package with hash `sha`. Throws not-found
    // (not installed), view-gone (another package installed now) or
    // internal-error.
    std::shared_ptr<const packageArchive> open(const Context& ctx, store::Store& st, std::string_view id,
                                               std::string_view sha);
    void drop(std::string_view id);
    // The extension ids of the archives held, oldest use first.
    std::vector<std::string> held() const;

    // The manifest parsed from `text` stored under package hash `sha`;
    // nothing when it does not parse (`error` then says why).
    std::shared_ptr<const extension::Manifest> manifest(std::string_view sha, std::string_view text,
                                                        std::string* error);

private:
    struct entry {
        std::string id;
        std::string sha;
        std::shared_ptr<const packageArchive> zr;
    };

    mutable std::mutex mu_;
    std::list<entry> entries_;
    extension::ManifestCache manifests_;
};

}  // namespace qv::service

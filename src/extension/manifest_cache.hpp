#pragma once

// Parsed manifests of installed packages, kept by package hash so that a
// manifest read on every poll or host call is parsed once per package.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "domain/extension_registry.hpp"
#include "extension/manifest.hpp"

namespace qv::extension {

// Safe to share between threads. Holds at most `capacity` manifests and
// drops the least recently used first: the installed packages, read all the
// time, stay, and the hash an update left behind goes. An entry is used only
// for the very text it was parsed from, so a record whose manifest changed
// under the same hash is parsed anew.
class ManifestCache {
public:
    // Far more than the extensions a shop installs, so those in use never
    // push each other out.
    static constexpr size_t kDefaultCapacity = 256;

    explicit ManifestCache(size_t capacity = kDefaultCapacity);

    // The manifest `text` of the package with hash `sha`, parsed. Throws what
    // ParseManifest throws; a manifest that does not parse is not kept.
    std::shared_ptr<const Manifest> Get(std::string_view sha, std::string_view text);
    // The extension's stored manifest.
    std::shared_ptr<const Manifest> Get(const domain::Extension& ext) {
        return Get(ext.PackageSha256, ext.Manifest.text);
    }

    // Manifests parsed and kept so far.
    uint64_t Parses() const;

private:
    struct entry {
        std::string sha;
        std::string text;
        std::shared_ptr<const Manifest> manifest;
    };

    const size_t capacity_;
    mutable std::mutex mu_;
    // Most recently used last.
    std::list<entry> entries_;
    std::map<std::string, std::list<entry>::iterator, std::less<>> bySha_;
    uint64_t parses_ = 0;
};

}  // namespace qv::extension

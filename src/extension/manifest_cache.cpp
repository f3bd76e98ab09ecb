/*
 * Looks manifests up by hash in a map whose iterators point into a list ordered by use, both
 * guarded by one mutex. A miss parses with the mutex free, then locks again to insert and trim.
 */
#include "extension/manifest_cache.hpp"

#include <algorithm>
#include <utility>

namespace qv::extension {

ManifestCache::ManifestCache(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

std::shared_ptr<const Manifest> ManifestCache::Get(std::string_view sha, std::string_view text) {
    {
        std::lock_guard lock(mu_);
        auto it = bySha_.find(sha);
        if (it != bySha_.end() && it->second->text == text) {
            entries_.splice(entries_.end(), entries_, it->second);
            return it->second->manifest;
        }
    }
    // Parsed outside the lock, so one slow manifest holds up no other reader.
    auto manifest = std::make_shared<const Manifest>(ParseManifest(text));
    std::lock_guard lock(mu_);
    ++parses_;
    // The hash may be here with another text, or another thread may have stored it during the
    // parse. Replacing it keeps one list entry per map key.
    if (auto it = bySha_.find(sha); it != bySha_.end()) {
        entries_.erase(it->second);
        bySha_.erase(it);
    }
    entries_.push_back({std::string(sha), std::string(text), manifest});
    bySha_.emplace(std::string(sha), std::prev(entries_.end()));
    if (entries_.size() > capacity_) {
        bySha_.erase(entries_.front().sha);
        entries_.pop_front();
    }
    return manifest;
}

uint64_t ManifestCache::Parses() const {
    std::lock_guard lock(mu_);
    return parses_;
}

}  // namespace qv::extension

#pragma once

// Compiled modules kept by package hash: at most a number of them, the least
// recently used evicted first (even while held: its holders keep using it and
// the last of them closes it), one load per hash at a time.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.hpp"
#include "base/sync.hpp"
#include "extension/runner/plugin.hpp"

namespace qv::extension::runner {

struct entry {
    std::string sha;
    std::shared_ptr<const CompiledPlugin> cp;  // reset when closed
    int refs = 0;
    bool evicted = false;
};

class moduleCache {
public:
    using Loader = std::function<std::shared_ptr<const CompiledPlugin>()>;

    explicit moduleCache(int max) : max_(max) {}
    ~moduleCache();

    // The cached entry for `hash`, loaded with `loader` when missing; held
    // until release. Throws the loader's error, or the context's when it ends
    // while another caller loads the same hash.
    entry* acquire(const Context& ctx, const std::string& hash, const Loader& loader);
    void release(entry* e);
    struct Counts {
        int entries;
        uint64_t compiles;
        uint64_t evictions;
    };
    Counts stats() const;
    // Evicts everything; entries still held are closed by their last release.
    void closeAll();

private:
    struct loadCall {
        base::Event done;
    };
    // Under the lock; what it evicts unheld is handed back to close without it.
    void evict(const std::string& added, std::vector<std::shared_ptr<const CompiledPlugin>>& toClose);
    void drop(const std::string& hash, std::vector<std::shared_ptr<const CompiledPlugin>>& toClose);

    mutable std::mutex mu_;
    const int max_;
    std::map<std::string, std::unique_ptr<entry>> entries_;
    std::list<std::string> order_;  // least recently used first
    std::map<std::string, std::shared_ptr<loadCall>> loading_;
    std::vector<std::unique_ptr<entry>> evictedHeld_;  // evicted entries still held
    uint64_t compiles_ = 0;
    uint64_t evictions_ = 0;
};

}  // namespace qv::extension::runner

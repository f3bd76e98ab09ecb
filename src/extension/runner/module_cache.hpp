#pragma once

// Compiled modules kept by package hash: at most a number of them, the least
// recently used evicted first (even while held: its holders keep using it and
// the last of them closes it), one load per hash at a time. Each holds its
// bytes of the memory budget until it is closed; when the budget needs room
// the least recently used module nobody holds goes, and so does one that
// nobody used for a while.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/sync.hpp"
#include "base/timers.hpp"
#include "extension/runner/budget.hpp"
#include "extension/runner/plugin.hpp"

namespace qv::extension::runner {

// A compiled module with what it holds of the budget; the module goes first.
struct compiledModule {
    Reservation bytes;
    std::shared_ptr<const CompiledPlugin> cp;
};

struct entry {
    std::string sha;
    std::shared_ptr<const CompiledPlugin> cp;  // reset when closed
    int refs = 0;
    bool evicted = false;
    Reservation bytes;
    base::TimerSource::TimePoint lastUsed;
};

class moduleCache {
public:
    using Loader = std::function<compiledModule()>;

    moduleCache(int max, base::TimerSource& timers) : max_(max), timers_(timers) {}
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
    // Evicts the least recently used entry that nobody holds; whether there was one.
    bool evictUnheld();
    // Evicts the entries nobody holds that nobody used since `before`; how many.
    int evictUnusedSince(base::TimerSource::TimePoint before);
    // The compiled modules cached now.
    std::vector<std::shared_ptr<const CompiledPlugin>> modules() const;

private:
    struct loadCall {
        base::Event done;
    };
    using closing = std::vector<compiledModule>;
    // Under the lock; what it evicts unheld is handed back to close without it.
    void evict(const std::string& added, closing& toClose);
    void drop(const std::string& hash, closing& toClose);

    mutable std::mutex mu_;
    const int max_;
    base::TimerSource& timers_;
    std::map<std::string, std::unique_ptr<entry>> entries_;
    std::list<std::string> order_;  // least recently used first
    std::map<std::string, std::shared_ptr<loadCall>> loading_;
    std::vector<std::unique_ptr<entry>> evictedHeld_;  // evicted entries still held
    uint64_t compiles_ = 0;
    uint64_t evictions_ = 0;
};

}  // namespace qv::extension::runner

/*
 * Keeps entries in a map by hash beside a list that orders the same hashes by use; one mutex
 * guards both, along with the loads in flight and the evicted entries still held. A caller pairs
 * each acquire with a release, and an entry that leaves the map is closed when its count is zero
 * or else parked until its last release. Loading and closing run outside the lock, so a slow
 * module does not stall callers of the others.
 */
#include "extension/runner/module_cache.hpp"

#include <algorithm>

namespace qv::extension::runner {

// Held entries end up in evictedHeld_, which dies with the cache, so pointers from acquire must be
// released before this runs.
moduleCache::~moduleCache() {
    closeAll();
}

entry* moduleCache::acquire(const Context& ctx, const std::string& hash, const Loader& loader) {
    for (;;) {
        std::unique_lock lock(mu_);
        if (auto it = entries_.find(hash); it != entries_.end()) {
            ++it->second->refs;
            it->second->lastUsed = timers_.Now();
            order_.remove(hash);
            order_.push_back(hash);
            return it->second.get();
        }
        auto inFlight = loading_.find(hash);
        if (inFlight == loading_.end()) {
            // Registered under the same lock as the failed lookup, so a second caller for this
            // hash finds the call and waits instead of loading.
            auto call = std::make_shared<loadCall>();
            loading_[hash] = call;
            lock.unlock();
            compiledModule loaded;
            std::exception_ptr err;
            try {
                loaded = loader();
            } catch (...) {
                err = std::current_exception();
            }
            closing toClose;
            entry* made = nullptr;
            lock.lock();
            // The hash leaves loading_ and enters entries_ in one hold of the lock, so no other
            // caller can find it in neither and start a second load.
            loading_.erase(hash);
            if (!err) {
                ++compiles_;
                auto e = std::make_unique<entry>();
                e->sha = hash;
                e->cp = std::move(loaded.cp);
                e->refs = 1;
                e->bytes = std::move(loaded.bytes);
                e->lastUsed = timers_.Now();
                made = e.get();
                entries_[hash] = std::move(e);
                order_.push_back(hash);
                evict(hash, toClose);
            }
            lock.unlock();
            // Set on failure too, or the waiters would hang. They loop and look again: after a
            // failed load one of them finds nothing and runs its own loader.
            call->done.Set();
            toClose.clear();  // closes, without the lock
            if (err) std::rethrow_exception(err);
            return made;
        }
        std::shared_ptr<loadCall> call = inFlight->second;
        lock.unlock();
        // The load goes on for the others when this waiter gives up.
        if (!call->done.Wait(ctx)) ctx.ThrowIfDone();
    }
}

void moduleCache::evict(const std::string& added, closing& toClose) {
    // The new entry is spared even when max_ is 0, since acquire is about to return it. With max_
    // 2 and a, b cached, adding c drops a.
    while (entries_.size() > static_cast<size_t>(max_)) {
        auto victim =
            std::find_if(order_.begin(), order_.end(), [&](const std::string& h) { return h != added; });
        if (victim == order_.end()) return;
        drop(*victim, toClose);
    }
}

void moduleCache::drop(const std::string& hash, closing& toClose) {
    auto it = entries_.find(hash);
    std::unique_ptr<entry> e = std::move(it->second);
    entries_.erase(it);
    // The reference may point into the very node removed here, so hash must not be read
    // afterwards.
    order_.remove(hash);
    ++evictions_;
    e->evicted = true;
    if (e->refs == 0) {
        toClose.push_back(compiledModule{std::move(e->bytes), std::move(e->cp)});
    } else {
        evictedHeld_.push_back(std::move(e));
    }
}

void moduleCache::release(entry* e) {
    // Declared outside the lock's scope, so both are destroyed once the mutex is free.
    compiledModule toClose;
    std::unique_ptr<entry> gone;
    {
        std::lock_guard lock(mu_);
        e->lastUsed = timers_.Now();
        if (--e->refs > 0 || !e->evicted) return;
        toClose = compiledModule{std::move(e->bytes), std::move(e->cp)};
        auto it = std::find_if(evictedHeld_.begin(), evictedHeld_.end(),
                               [e](const std::unique_ptr<entry>& p) { return p.get() == e; });
        gone = std::move(*it);
        evictedHeld_.erase(it);
    }
    // The last hold of an evicted module: it is closed here, without the lock.
}

bool moduleCache::evictUnheld() {
    closing toClose;
    {
        std::lock_guard lock(mu_);
        auto victim = std::find_if(order_.begin(), order_.end(),
                                   [&](const std::string& h) { return entries_.at(h)->refs == 0; });
        if (victim == order_.end()) return false;
        drop(*victim, toClose);
    }
    return true;
}

int moduleCache::evictUnusedSince(base::TimerSource::TimePoint before) {
    closing toClose;
    {
        std::lock_guard lock(mu_);
        // Hashes are copied out first because drop removes nodes from order_, which would break
        // the loop over it.
        std::vector<std::string> idle;
        for (const std::string& h : order_) {
            const entry& e = *entries_.at(h);
            if (e.refs == 0 && e.lastUsed < before) idle.push_back(h);
        }
        for (const std::string& h : idle) drop(h, toClose);
    }
    return static_cast<int>(toClose.size());
}

std::vector<std::shared_ptr<const CompiledPlugin>> moduleCache::modules() const {
    std::lock_guard lock(mu_);
    std::vector<std::shared_ptr<const CompiledPlugin>> out;
    for (const auto& [hash, e] : entries_) out.push_back(e->cp);
    return out;
}

moduleCache::Counts moduleCache::stats() const {
    std::lock_guard lock(mu_);
    return {static_cast<int>(entries_.size()), compiles_, evictions_};
}

void moduleCache::closeAll() {
    closing toClose;
    {
        std::lock_guard lock(mu_);
        for (auto& [hash, e] : entries_) {
            e->evicted = true;
            if (e->refs == 0) {
                toClose.push_back(compiledModule{std::move(e->bytes), std::move(e->cp)});
            } else {
                evictedHeld_.push_back(std::move(e));
            }
        }
        entries_.clear();
        order_.clear();
    }
}

}  // namespace qv::extension::runner

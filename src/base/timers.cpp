/*
 * Keeps pending functions in one queue type and drives it by two clocks. The system source has a
 * thread that sleeps until the earliest entry, runs it and looks again; the manual source runs due
 * entries inside Advance, on the calling thread. Both guard the queue with their own mutex and
 * release it while a function runs, so that function may call back into the source. At exit a
 * guard closes the system source and joins its thread.
 */
#include "base/timers.hpp"

#include <atomic>
#include <stop_token>
#include <thread>

namespace qv::base {

namespace detail {

uint64_t TimerQueue::Add(TimerSource::TimePoint when, std::function<void()> fn) {
    uint64_t id = nextId_++;
    // The id in the key keeps two timers for the same time apart and orders them by scheduling.
    byKey_.emplace(Key{when, id}, std::move(fn));
    whenById_.emplace(id, when);
    return id;
}

bool TimerQueue::Remove(uint64_t id) {
    auto it = whenById_.find(id);
    if (it == whenById_.end()) return false;
    byKey_.erase(Key{it->second, id});
    whenById_.erase(it);
    return true;
}

std::function<void()> TimerQueue::PopDue(TimerSource::TimePoint now) {
    if (byKey_.empty() || byKey_.begin()->first.first > now) return {};
    auto node = byKey_.extract(byKey_.begin());
    // Both maps must drop the entry together; from here on Remove no longer finds the id, so a
    // timer that is about to run cannot be cancelled.
    whenById_.erase(node.key().second);
    return std::move(node.mapped());
}

}  // namespace detail

namespace {

class TimerThread final : public TimerSource {
public:
    TimerThread() : thread_([this](std::stop_token stop) { Run(stop); }) {}

    TimePoint Now() const override { return Clock::now(); }

    uint64_t Schedule(TimePoint when, std::function<void()> fn) override {
        std::unique_lock lock(mu_);
        if (closed_) {
            // `fn` may schedule or cancel on this source, which would deadlock with `mu_` still
            // held.
            lock.unlock();
            // Shut down at exit: expire at once rather than never.
            fn();
            return closedId_.fetch_add(1, std::memory_order_relaxed);
        }
        uint64_t id = queue_.Add(when, std::move(fn));
        ++generation_;
        lock.unlock();
        changed_.notify_one();
        return id;
    }

    bool Cancel(uint64_t id) override {
        std::lock_guard lock(mu_);
        return queue_.Remove(id);
    }

    void Shutdown() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
        }
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run(std::stop_token stop) {
        std::unique_lock lock(mu_);
        while (!stop.stop_requested()) {
            if (auto fn = queue_.PopDue(Clock::now())) {
                lock.unlock();
                fn();
                lock.lock();
                continue;
            }
            // Read under the lock, which the wait releases atomically, so no Add slips by
            // unnoticed. A new timer changes the number and wakes the thread, which then works out
            // its sleep again, as the new one may be due earlier.
            uint64_t seen = generation_;
            auto changed = [&] { return generation_ != seen; };
            if (queue_.Empty()) {
                changed_.wait(lock, stop, changed);
            } else {
                changed_.wait_until(lock, stop, queue_.Next(), changed);
            }
        }
    }

    std::mutex mu_;
    std::condition_variable_any changed_;
    detail::TimerQueue queue_;
    uint64_t generation_ = 0;
    bool closed_ = false;
    // Ids handed out after shutdown; far above any id the queue reaches.
    std::atomic<uint64_t> closedId_{uint64_t{1} << 62};
    std::jthread thread_;  // last: it starts running once everything above exists
};

// The instance is never destroyed, so a late caller during static destruction
// finds a closed source instead of a dead object; its thread is joined by the
// exit guard below.
std::atomic<TimerThread*> gTimerThread{nullptr};
std::atomic<bool> gExited{false};

struct TimerThreadExitGuard {
    ~TimerThreadExitGuard() {
        gExited.store(true);
        if (auto* timers = gTimerThread.load()) timers->Shutdown();
    }
};
TimerThreadExitGuard gExitGuard;

}  // namespace

TimerSource& SystemTimers() {
    static TimerThread* const instance = [] {
        auto* created = new TimerThread();
        // Published before `gExited` is read, while the guard sets `gExited` before it reads the
        // pointer: whichever way the two interleave, at least one side sees the other and shuts
        // the thread down.
        gTimerThread.store(created);
        // First used after the guard ran: nothing would join the thread later.
        if (gExited.load()) created->Shutdown();
        return created;
    }();
    return *instance;
}

ManualTimers::ManualTimers(TimePoint start) : now_(start) {}

TimerSource::TimePoint ManualTimers::Now() const {
    std::lock_guard lock(mu_);
    return now_;
}

uint64_t ManualTimers::Schedule(TimePoint when, std::function<void()> fn) {
    uint64_t id;
    {
        std::lock_guard lock(mu_);
        id = queue_.Add(when, std::move(fn));
    }
    scheduled_.notify_all();
    return id;
}

bool ManualTimers::Cancel(uint64_t id) {
    std::lock_guard lock(mu_);
    return queue_.Remove(id);
}

void ManualTimers::Advance(Duration d) {
    std::unique_lock lock(mu_);
    now_ += d;
    // The clock already stands at its new time when the first function runs. After Advance(3s), a
    // timer due at 1s that schedules another for 2s has both run in this call, and each reads
    // Now() as 3s.
    while (auto fn = queue_.PopDue(now_)) {
        lock.unlock();
        fn();
        lock.lock();
    }
}

size_t ManualTimers::Pending() const {
    std::lock_guard lock(mu_);
    return queue_.Size();
}

bool ManualTimers::WaitForPending(size_t n, std::chrono::milliseconds realTimeout) const {
    std::unique_lock lock(mu_);
    return scheduled_.wait_for(lock, realTimeout, [&] { return queue_.Size() >= n; });
}

}  // namespace qv::base

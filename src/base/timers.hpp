#pragma once

// Timer sources: the monotonic clock that deadlines and sleeps are measured on,
// and the means to run a function when a point of that clock is reached.
// Production code uses SystemTimers(), one process-wide timer thread on
// std::chrono::steady_clock; tests use ManualTimers and move time by hand.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace qv::base {

class TimerSource {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;

    virtual ~TimerSource() = default;

    virtual TimePoint Now() const = 0;

    // Runs `fn` once when `when` is reached, on the source's own thread (the
    // timer thread, or the thread moving a manual clock). `fn` must be quick and
    // must not throw. Returns an id for Cancel (never 0).
    virtual uint64_t Schedule(TimePoint when, std::function<void()> fn) = 0;

    // Drops a timer that has not started running; false when it already ran,
    // is running, or is unknown.
    virtual bool Cancel(uint64_t id) = 0;
};

// The process-wide timer thread. It starts on first use and is stopped and
// joined at exit; a timer scheduled after that runs at once on the caller's
// thread, so nothing waits forever during shutdown.
TimerSource& SystemTimers();

namespace detail {

// Pending timers in firing order (time, then scheduling order). Not synchronised.
class TimerQueue {
public:
    uint64_t Add(TimerSource::TimePoint when, std::function<void()> fn);
    bool Remove(uint64_t id);
    bool Empty() const { return byKey_.empty(); }
    size_t Size() const { return byKey_.size(); }
    TimerSource::TimePoint Next() const { return byKey_.begin()->first.first; }
    // Takes out the earliest timer due at `now`; empty function when none is.
    std::function<void()> PopDue(TimerSource::TimePoint now);

private:
    using Key = std::pair<TimerSource::TimePoint, uint64_t>;
    std::map<Key, std::function<void()>> byKey_;
    std::map<uint64_t, TimerSource::TimePoint> whenById_;
    uint64_t nextId_ = 1;
};

}  // namespace detail

// A clock that only moves when told to. Timers run on the thread that calls
// Advance, in time order, outside the internal lock.
class ManualTimers final : public TimerSource {
public:
    explicit ManualTimers(TimePoint start = TimePoint(std::chrono::hours(24)));

    TimePoint Now() const override;
    uint64_t Schedule(TimePoint when, std::function<void()> fn) override;
    bool Cancel(uint64_t id) override;

    // Moves the clock forward by `d` and runs every timer that became due,
    // including ones those timers schedule within the new time.
    void Advance(Duration d);

    size_t Pending() const;

    // Blocks until at least `n` timers are pending, for a test to know another
    // thread has started its timed wait; false if that takes over `realTimeout`.
    bool WaitForPending(size_t n, std::chrono::milliseconds realTimeout = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable scheduled_;
    TimePoint now_;
    detail::TimerQueue queue_;
};

}  // namespace qv::base

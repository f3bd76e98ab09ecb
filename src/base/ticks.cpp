/*
 * Turns a timed wait into a wait on a context: a child context whose deadline is the wake-up time
 * ends the sleep, and the parent's state afterwards gives the result.
 */
#include "base/ticks.hpp"

#include <condition_variable>
#include <mutex>

namespace qv::base {

bool SleepUntil(const Context& ctx, Context::TimePoint when, TimerSource& timers) {
    if (ctx.Done()) return false;
    if (when <= timers.Now()) return true;
    auto [sleeping, cancel] = WithDeadline(ctx, when, timers);
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    (void)sleeping.Wait(cv, lock, [] { return false; });
    cancel();
    return !ctx.Done();
}

TimerSource::TimePoint NextTick(TimerSource::TimePoint tick, TimerSource::Duration period,
                                TimerSource::TimePoint now) {
    if (now < tick) return tick;
    if (period <= TimerSource::Duration::zero()) return now;
    // Tick 0s, period 2s, now 7s: 7 / 2 + 1 = 4 periods, so 8s.
    return tick + ((now - tick) / period + 1) * period;
}

}  // namespace qv::base

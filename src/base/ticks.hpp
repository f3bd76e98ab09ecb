#pragma once

// Waits that keep to the ticks of a period on a timer source: a loop that
// wakes at `start` + k * `period` sleeps until the next tick, and a tick
// that passed while it worked ends the next sleep at once.

#include "base/context.hpp"
#include "base/timers.hpp"

namespace qv::base {

// Waits until `when` on the clock of `timers` (not at all once it has
// passed); false when `ctx` ended first.
bool SleepUntil(const Context& ctx, Context::TimePoint when, TimerSource& timers = SystemTimers());

// The tick to wait for next, once awake at `now`: `tick` while it is still
// ahead, else the first tick after `now`, so that the ticks passed meanwhile
// count as one.
TimerSource::TimePoint NextTick(TimerSource::TimePoint tick, TimerSource::Duration period,
                                TimerSource::TimePoint now);

}  // namespace qv::base

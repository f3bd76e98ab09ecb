/*
 * Converts between system-clock time points and Unix milliseconds, and keeps FakeClock's time as
 * an atomic count of nanoseconds since the epoch, rebuilt on each read.
 */
#include "base/clock.hpp"

namespace qv::base {

int64_t UnixMilli(TimePoint t) {
    // Floor, since a cast would turn -1 ns into 0 ms.
    return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

TimePoint FromUnixMilli(int64_t ms) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds(ms)));
}

const Clock& RealClock() {
    static const SystemClock clock;
    return clock;
}

TimePoint FakeClock::NowTime() const {
    return TimePoint(
        std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(nanos_.load())));
}

void FakeClock::SetTime(TimePoint t) {
    nanos_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

}  // namespace qv::base

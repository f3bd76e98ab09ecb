#pragma once

// "Now" as a dependency, so tests control time.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qv::base {

using TimePoint = std::chrono::system_clock::time_point;

// Unix milliseconds of a time point, rounded down (times before 1970 too).
int64_t UnixMilli(TimePoint t);
TimePoint FromUnixMilli(int64_t ms);

class Clock {
public:
    virtual ~Clock() = default;

    // The current time at the clock's full precision.
    virtual TimePoint NowTime() const = 0;

    // The current time in Unix milliseconds (UTC).
    int64_t Now() const { return UnixMilli(NowTime()); }
};

// The machine's real-time clock.
class SystemClock final : public Clock {
public:
    TimePoint NowTime() const override { return std::chrono::system_clock::now(); }
};

// One shared instance for code that takes a `const Clock&`.
const Clock& RealClock();

// A clock that only moves when told to; safe to use from several threads.
class FakeClock final : public Clock {
public:
    explicit FakeClock(int64_t unixMilli = 0) : nanos_(unixMilli * 1'000'000) {}

    TimePoint NowTime() const override;

    void Set(int64_t unixMilli) { nanos_.store(unixMilli * 1'000'000); }
    void SetTime(TimePoint t);
    void Advance(std::chrono::nanoseconds d) { nanos_.fetch_add(d.count()); }

private:
    std::atomic<int64_t> nanos_;
};

}  // namespace qv::base

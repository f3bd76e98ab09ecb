#pragma once

// Calendar days, RFC 3339 times, duration texts and the process's local time.
// Days of a time zone (the store's days) are in zones.hpp.

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/time/civil_time.h"
#include "base/clock.hpp"

namespace qv::base {

// A calendar day without a zone; `day + n` and `day - other` count days.
using CivilDay = absl::CivilDay;
using CivilSecond = absl::CivilSecond;
using Weekday = absl::Weekday;

inline Weekday WeekdayOf(CivilDay day) {
    return absl::GetWeekday(day);
}
inline CivilDay AddDays(CivilDay day, int64_t days) {
    return day + days;
}

// Parses exactly "YYYY-MM-DD": four, two and two ASCII digits and a real
// calendar date; no signs, blanks or short fields.
std::optional<CivilDay> ParseDay(std::string_view text);

// "YYYY-MM-DD".
std::string FormatDay(CivilDay day);

// An ISO 8601 week: weeks start on Monday and week 1 holds January 4.
struct IsoWeek {
    int64_t year = 0;
    int week = 0;
    friend auto operator<=>(const IsoWeek&, const IsoWeek&) = default;
};

IsoWeek IsoWeekOf(CivilDay day);

// The Monday that starts `week` of the ISO year `year`, or nothing when that
// year has no such week (week 53 exists only in some years).
std::optional<CivilDay> IsoWeekMonday(int64_t year, int week);

// "2020-W53".
std::string FormatIsoWeek(IsoWeek week);

// A point in time with the UTC offset it is shown in (east of UTC, seconds).
struct ZonedTime {
    int64_t unixSeconds = 0;
    int32_t nanos = 0;  // 0 .. 999'999'999
    int32_t offsetSeconds = 0;

    int64_t UnixMilli() const;
    // Only for years 1678 to 2261, which a time point can hold.
    TimePoint Time() const;
    // The wall-clock reading at the offset.
    CivilSecond Civil() const;

    friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

ZonedTime UTCTime(TimePoint t);

// Local time of the process (the TZ variable or the machine's setting).
ZonedTime LocalTime(TimePoint t);

// RFC 3339 in UTC with whole seconds: "2024-05-01T12:00:00Z" (milliseconds dropped).
std::string FormatRFC3339UTC(int64_t unixMilli);

// RFC 3339 with the fraction of a second trimmed of trailing zeros and the
// offset, "Z" for UTC: "2024-05-01T12:00:00.5-06:00".
std::string FormatRFC3339Nano(const ZonedTime& t);

// Reads RFC 3339: "YYYY-MM-DDTHH:MM:SS", an optional fraction of one or more
// digits (nanoseconds kept, further digits ignored), then "Z" or "+HH:MM" /
// "-HH:MM". Refuses anything else, including leap seconds and a lower-case
// "t" or "z".
std::optional<ZonedTime> ParseRFC3339(std::string_view text);

// A duration as the system writes it: "15s", "1m30s", "250ms", "1.5µs",
// "1h0m0s", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// The local time of the process as a file-name stamp: "YYYYMMDD-HHMMSS".
std::string FileStamp(int64_t unixMilli);

}  // namespace qv::base

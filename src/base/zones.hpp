#pragma once

// Time zones from the IANA database carried inside the program, and the
// calendar days, day windows and printed times of a zone. The machine's own
// zone files are never read: a zone the program does not carry does not load.

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "base/timeutil.hpp"

namespace qv::base {

class Zone {
public:
    // UTC.
    Zone();

    // "UTC", an IANA name such as "America/Mexico_City", or "Local".
    const std::string& Name() const { return name_; }
    const absl::TimeZone& Absl() const { return tz_; }

private:
    friend Zone LoadZone(std::string_view name);
    Zone(std::string name, absl::TimeZone tz) : name_(std::move(name)), tz_(tz) {}

    std::string name_;
    absl::TimeZone tz_;
};

// Loads a zone by its IANA name. "" and "UTC" give UTC and "Local" the
// process's own zone (see LocalZone). Throws Error "unknown time zone <name>"
// for any other name the embedded database does not hold.
Zone LoadZone(std::string_view name);

// The process's zone: the zone named by TZ, else the one /etc/localtime links
// to, when the embedded database holds it; UTC otherwise.
Zone LocalZone();

// Whether the embedded database holds a zone of that name.
bool HasZone(std::string_view name);

// A half-open window [start, end) in Unix milliseconds.
struct Window {
    int64_t start = 0;
    int64_t end = 0;
    friend bool operator==(const Window&, const Window&) = default;
};

// The wall-clock reading of an instant in the zone.
CivilSecond CivilIn(int64_t unixMilli, const Zone& zone);

// The calendar day of an instant in the zone, and its "YYYY-MM-DD" text.
CivilDay DayOf(int64_t unixMilli, const Zone& zone);
std::string DayText(int64_t unixMilli, const Zone& zone);

// The first instant of the day in the zone: its midnight, or, when the clocks
// skip midnight, the moment they jump.
int64_t DayStart(CivilDay day, const Zone& zone);

// The day from its first instant to the next day's (23 or 25 hours on days
// the clocks change).
Window DayWindow(CivilDay day, const Zone& zone);

// The days `from` to `to`, both included.
Window DaysWindow(CivilDay from, CivilDay to, const Zone& zone);

// "DD/MM/YYYY HH:MM", 24-hour clock: how times are shown to people.
std::string FormatDayTime(int64_t unixMilli, const Zone& zone);

// An instant with the zone's offset at that instant (for RFC 3339 texts).
ZonedTime TimeIn(TimePoint t, const Zone& zone);

}  // namespace qv::base

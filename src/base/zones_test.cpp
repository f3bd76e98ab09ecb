/*
 * Checks that zones load from the embedded table alone, and that day windows and printed times
 * follow each zone's offset changes. Expected instants are written as RFC 3339 text, which At
 * turns into the milliseconds the functions work with. ScopedEnv changes TZ or TZDIR for one scope
 * and then puts the old state back, because the environment is shared by the whole process.
 */
#include "base/zones.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/errors.hpp"
#include "base/test_dir.hpp"
#include "embedded/zone_info_fs.hpp"

namespace qv::base {
namespace {

int64_t At(const char* rfc3339) {
    return ParseRFC3339(rfc3339).value().UnixMilli();
}

// Sets an environment variable for the test's duration.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive the object, as the literals
    // used here do. The old value is copied before setenv, which may invalidate what getenv
    // returned.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    // A variable that was not set before is removed, not left empty, so later tests find the
    // environment as it was.
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Zones, ComeFromTheEmbeddedDatabaseOnly) {
    // With the machine's database out of reach, a zone not loaded before still loads.
    auto empty = testing::TestDir() / "zones-empty-tzdir";
    std::filesystem::create_directories(empty);
    {
        ScopedEnv tzdir("TZDIR", empty.string());
        // The time library keeps the zones it has loaded, so this name must not be loaded earlier
        // in the process; otherwise the test would pass without reading anything.
        Zone kathmandu = LoadZone("Asia/Kathmandu");
        EXPECT_EQ(kathmandu.Name(), "Asia/Kathmandu");
        // Nepal moved from +05:30 to +05:45 in 1986. Expecting the old offset here and the new one
        // for 2024 shows that TimeIn takes the offset of the instant, not one fixed per zone.
        EXPECT_EQ(TimeIn(TimePoint(), kathmandu).offsetSeconds, 5 * 3600 + 30 * 60);
        EXPECT_EQ(FormatRFC3339Nano(TimeIn(FromUnixMilli(At("2024-05-01T00:00:00Z")), kathmandu)),
                  "2024-05-01T05:45:00+05:45");
    }
    std::filesystem::remove(empty);

    // Files the machine has but the program does not carry are not zones.
    for (const char* name :
         {"Not/AZone", "posix/America/New_York", "right/UTC", "localtime", "posixrules", "zone.tab",
          "Fixed/UTC+01:00:00", "UTC0", "../zoneinfo/UTC", "america/new_york"}) {
        // Names must match exactly, case included. The library itself would take
        // "Fixed/UTC+01:00:00"; the HasZone test in LoadZone is what refuses it.
        EXPECT_FALSE(HasZone(name)) << name;
        try {
            LoadZone(name);
            // Reached only when LoadZone returns; it records the failure and the loop goes on to
            // the next name.
            ADD_FAILURE() << name << " loaded";
        } catch (const Error& e) {
            EXPECT_EQ(e.Text(), std::string("unknown time zone ") + name);
        }
    }
    EXPECT_EQ(LoadZone("").Name(), "UTC");
    EXPECT_EQ(LoadZone("UTC").Name(), "UTC");
}

TEST(Zones, TableHoldsZoneFilesUnderTheirNamesAndAliasesShareBytes) {
    const EmbeddedFS& fs = ZoneInfoFS();
    for (const auto& file : fs) {
        // "TZif" opens every compiled zone file, so a text table such as zone.tab in the embedded
        // data would fail here.
        EXPECT_TRUE(file.data.starts_with("TZif")) << file.path;
        EXPECT_FALSE(file.path.starts_with("posix/") || file.path.starts_with("right/")) << file.path;
    }
    // Compares addresses, not contents: both names must lead to the same bytes in memory, and an
    // equal copy would fail.
    EXPECT_EQ(fs.Read("US/Eastern")->data(), fs.Read("America/New_York")->data());
    EXPECT_TRUE(fs.IsDir("America/Argentina"));
    auto america = fs.List("America");
    EXPECT_NE(std::find(america.begin(), america.end(), "Mexico_City"), america.end());
    EXPECT_NE(std::find(america.begin(), america.end(), "Argentina"), america.end());
}

TEST(Zones, LocalFollowsTheProcessZoneName) {
    // The leading ":" is a form POSIX allows in TZ; LocalZoneName strips it before the lookup. The
    // zone keeps the name "Local" while its offset is Bogota's.
    ScopedEnv tz("TZ", ":America/Bogota");
    Zone local = LoadZone("Local");
    EXPECT_EQ(local.Name(), "Local");
    EXPECT_EQ(TimeIn(TimePoint(), local).offsetSeconds, -5 * 3600);
}

TEST(DayWindow, IsHalfOpenAndFollowsClockChanges) {
    struct Case {
        const char* zone;
        CivilDay day;
        const char* start;
        const char* end;
        int hours;
    };
    // Santiago on 6 April 2024 runs from 03:00Z, at -03:00, to 04:00Z the next day, at -04:00: 25
    // hours, as the hour from 23:00 comes twice. The 1969 row covers negative milliseconds, from
    // -86400000 to 0.
    const Case cases[] = {
        {"America/Mexico_City", CivilDay(2024, 5, 1), "2024-05-01T06:00:00Z", "2024-05-02T06:00:00Z", 24},
        // Summer time began at 02:00 and ended at 02:00, until 2022.
        {"America/Mexico_City", CivilDay(2022, 4, 3), "2022-04-03T06:00:00Z", "2022-04-04T05:00:00Z", 23},
        {"America/Mexico_City", CivilDay(2022, 10, 30), "2022-10-30T05:00:00Z", "2022-10-31T06:00:00Z", 25},
        {"America/Mexico_City", CivilDay(2023, 4, 2), "2023-04-02T06:00:00Z", "2023-04-03T06:00:00Z", 24},
        {"America/New_York", CivilDay(2024, 3, 10), "2024-03-10T05:00:00Z", "2024-03-11T04:00:00Z", 23},
        {"America/New_York", CivilDay(2024, 11, 3), "2024-11-03T04:00:00Z", "2024-11-04T05:00:00Z", 25},
        // Santiago moves its clocks at midnight: the day that skips it starts at 01:00.
        {"America/Santiago", CivilDay(2024, 9, 8), "2024-09-08T04:00:00Z", "2024-09-09T03:00:00Z", 23},
        {"America/Santiago", CivilDay(2024, 9, 7), "2024-09-07T04:00:00Z", "2024-09-08T04:00:00Z", 24},
        {"America/Santiago", CivilDay(2024, 4, 6), "2024-04-06T03:00:00Z", "2024-04-07T04:00:00Z", 25},
        {"UTC", CivilDay(1969, 12, 31), "1969-12-31T00:00:00Z", "1970-01-01T00:00:00Z", 24},
    };
    for (const Case& c : cases) {
        Zone zone = LoadZone(c.zone);
        Window w = DayWindow(c.day, zone);
        SCOPED_TRACE(std::string(c.zone) + " " + FormatDay(c.day));
        EXPECT_EQ(w, (Window{At(c.start), At(c.end)}));
        EXPECT_EQ(w.end - w.start, int64_t{c.hours} * 3600 * 1000);
        EXPECT_EQ(DayOf(w.start, zone), c.day);
        // The last millisecond still belongs to the day and w.end already to the next, which is
        // what half-open means. For the 1969 row this is -1, which must round down to 31 December.
        EXPECT_EQ(DayOf(w.end - 1, zone), c.day);
        EXPECT_EQ(DayOf(w.end, zone), c.day + 1);
    }
}

TEST(DayWindow, RangeOfDaysIncludesTheLastDay) {
    Zone mx = LoadZone("America/Mexico_City");
    // The start is at -05:00 and the end at -06:00, so these 31 days last 745 hours, not 744.
    EXPECT_EQ(DaysWindow(CivilDay(2022, 10, 1), CivilDay(2022, 10, 31), mx),
              (Window{At("2022-10-01T05:00:00Z"), At("2022-11-01T06:00:00Z")}));
    EXPECT_EQ(DaysWindow(CivilDay(2024, 5, 1), CivilDay(2024, 5, 1), mx),
              DayWindow(CivilDay(2024, 5, 1), mx));
}

TEST(Zones, DayTextAndShownTimesUseTheZone) {
    Zone mx = LoadZone("America/Mexico_City");
    Zone ny = LoadZone("America/New_York");
    EXPECT_EQ(DayText(At("2024-05-02T05:59:59.999Z"), mx), "2024-05-01");
    EXPECT_EQ(DayText(At("2024-05-02T06:00:00Z"), mx), "2024-05-02");
    // Seconds are cut, not rounded: 20:07:59Z shows as 14:07.
    EXPECT_EQ(FormatDayTime(At("2026-03-05T20:07:59Z"), mx), "05/03/2026 14:07");
    EXPECT_EQ(FormatDayTime(At("2024-01-09T05:03:00Z"), mx), "08/01/2024 23:03");
    // The repeated hour of New York's autumn change, once in each offset.
    EXPECT_EQ(FormatDayTime(At("2024-11-03T05:30:00Z"), ny), "03/11/2024 01:30");
    EXPECT_EQ(FormatDayTime(At("2024-11-03T06:30:00Z"), ny), "03/11/2024 01:30");
    EXPECT_EQ(FormatRFC3339Nano(TimeIn(FromUnixMilli(At("2024-05-01T18:00:00.5Z")), mx)),
              "2024-05-01T12:00:00.5-06:00");
}

}  // namespace
}  // namespace qv::base

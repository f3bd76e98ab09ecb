/*
 * Checks the conversions mostly by tables that pair a text with its value, several of them run in
 * both directions. Cases gather where rules meet: leap years, weeks that cross a new year, times
 * before 1970, and the extremes of a 64-bit duration. The local-time test sets the zone of the
 * whole process for its duration and puts the former one back.
 */
#include "base/timeutil.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace qv::base {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(ParseDay, AcceptsOnlyExactRealDates) {
    struct Case {
        const char* text;
        std::optional<CivilDay> want;
    };
    // Several bad texts are ten bytes long with dashes in the right places, such as "-024-02-01"
    // and "2024-+2-01", so the digit check alone has to refuse them. The full-width digits take
    // three bytes each in UTF-8 and fail on length.
    const Case cases[] = {
        {"2024-02-29", CivilDay(2024, 2, 29)}, {"2023-12-31", CivilDay(2023, 12, 31)},
        {"0001-01-01", CivilDay(1, 1, 1)},     {"2000-02-29", CivilDay(2000, 2, 29)},
        {"2024-02-30", std::nullopt},          {"2023-02-29", std::nullopt},
        {"1900-02-29", std::nullopt},          {"2024-04-31", std::nullopt},
        {"2024-13-01", std::nullopt},          {"2024-00-10", std::nullopt},
        {"2024-01-00", std::nullopt},          {"2024-2-01", std::nullopt},
        {"2024-02-1", std::nullopt},           {"24-02-01", std::nullopt},
        {"+2024-02-01", std::nullopt},         {"2024-+2-01", std::nullopt},
        {"-024-02-01", std::nullopt},          {" 2024-02-01", std::nullopt},
        {"2024-02-01 ", std::nullopt},         {"2024-02- 1", std::nullopt},
        {"2024/02/01", std::nullopt},          {"2024-02-01T00:00", std::nullopt},
        {"２０２４-02-01", std::nullopt},      {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseDay(c.text), c.want) << c.text;
        // An accepted text must also come back unchanged from FormatDay.
        if (c.want) {
            EXPECT_EQ(FormatDay(*c.want), c.text);
        }
    }
}

TEST(IsoWeek, WeekOneHoldsJanuaryFourthAndWeek53OnlyWhereItExists) {
    struct Case {
        int64_t year;
        int week;
        std::optional<CivilDay> monday;
    };
    // Week 1 can start in the previous December: January 4, 2020 is a Saturday, so its Monday is
    // 2019-12-30. Weeks 0 and 54 fail the range check, while 53 in 2021 and 2024 passes it and is
    // refused by converting the Monday back.
    const Case cases[] = {
        {2021, 1, CivilDay(2021, 1, 4)},
        {2020, 1, CivilDay(2019, 12, 30)},
        {2026, 1, CivilDay(2025, 12, 29)},
        {2020, 53, CivilDay(2020, 12, 28)},
        {2026, 53, CivilDay(2026, 12, 28)},
        {2024, 52, CivilDay(2024, 12, 23)},
        {2021, 53, std::nullopt},
        {2024, 53, std::nullopt},
        {2024, 0, std::nullopt},
        {2024, 54, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsoWeekMonday(c.year, c.week), c.monday) << c.year << "-W" << c.week;
        if (c.monday) {
            // Every day of the week maps back to it.
            for (int d = 0; d < 7; ++d)
                EXPECT_EQ(IsoWeekOf(AddDays(*c.monday, d)), (IsoWeek{c.year, c.week}));
        }
    }
    // Days near the new year take the year of their Thursday: 2020-12-31 for the first, 2025-01-02
    // for the second.
    EXPECT_EQ(IsoWeekOf(CivilDay(2021, 1, 3)), (IsoWeek{2020, 53}));
    EXPECT_EQ(IsoWeekOf(CivilDay(2024, 12, 30)), (IsoWeek{2025, 1}));
    EXPECT_EQ(FormatIsoWeek(IsoWeek{2020, 53}), "2020-W53");
    EXPECT_EQ(FormatIsoWeek(IsoWeek{2021, 1}), "2021-W01");
    EXPECT_EQ(WeekdayOf(CivilDay(2024, 5, 1)), Weekday::wednesday);
}

TEST(RFC3339, UTCWithWholeSecondsDropsMilliseconds) {
    EXPECT_EQ(FormatRFC3339UTC(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(FormatRFC3339UTC(1714564800999), "2024-05-01T12:00:00Z");
    // Truncating towards zero would give 1970-01-01T00:00:00Z here.
    EXPECT_EQ(FormatRFC3339UTC(-1), "1969-12-31T23:59:59Z");
}

TEST(RFC3339, RoundTripsWithOffsetAndTrimmedFraction) {
    struct Case {
        const char* text;
        ZonedTime time;
    };
    // The seconds are UTC, so noon at +05:30 is stored as 06:30, 19'800 s less than noon UTC. In
    // the "-00:30" case the hours are zero, so the sign has to come from the total minutes.
    const Case cases[] = {
        {"2024-05-01T12:00:00Z", {1714564800, 0, 0}},
        {"2024-05-01T12:00:00.5-06:00", {1714586400, 500'000'000, -6 * 3600}},
        {"2024-05-01T12:00:00.123456789+05:30", {1714545000, 123'456'789, 5 * 3600 + 1800}},
        {"2024-05-01T12:00:00.000001Z", {1714564800, 1'000, 0}},
        {"1969-12-31T23:59:59.999Z", {-1, 999'000'000, 0}},
        {"2024-02-29T00:00:00-00:30", {1709166600, 0, -1800}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatRFC3339Nano(c.time), c.text);
        EXPECT_EQ(ParseRFC3339(c.text), c.time) << c.text;
    }
    EXPECT_EQ(ParseRFC3339("1969-12-31T23:59:59.999Z")->UnixMilli(), -1);
}

TEST(RFC3339, ParsingNormalisesWhatFormattingWritesShorter) {
    struct Case {
        const char* in;
        const char* out;
    };
    // These texts parse but do not round-trip: trailing zeros go, a zero offset becomes "Z", and
    // digits past the ninth are cut off, not rounded.
    const Case cases[] = {
        {"2024-05-01T12:00:00.50Z", "2024-05-01T12:00:00.5Z"},
        {"2024-05-01T12:00:00.000Z", "2024-05-01T12:00:00Z"},
        {"2024-05-01T12:00:00+00:00", "2024-05-01T12:00:00Z"},
        {"2024-05-01T12:00:00.1234567891234Z", "2024-05-01T12:00:00.123456789Z"},
    };
    for (const Case& c : cases) {
        auto t = ParseRFC3339(c.in);
        ASSERT_TRUE(t) << c.in;
        EXPECT_EQ(FormatRFC3339Nano(*t), c.out);
    }
}

TEST(RFC3339, RefusesOtherForms) {
    // The text without a zone has 19 characters and fails the length check. Those with extra
    // characters after "Z" or after the offset fail because the rest must be exactly "Z" or six
    // characters long.
    const char* bad[] = {
        "2024-05-01 12:00:00Z",
        "2024-05-01t12:00:00Z",
        "2024-05-01T12:00:00z",
        "2024-05-01T12:00:00",
        "2024-05-01T24:00:00Z",
        "2024-05-01T12:60:00Z",
        "2024-05-01T12:00:60Z",
        "2024-02-30T12:00:00Z",
        "2024-05-01T12:00:00+24:00",
        "2024-05-01T12:00:00+05:60",
        "2024-05-01T12:00:00+0530",
        "2024-05-01T12:00:00.Z",
        "2024-05-01T12:00:00,5Z",
        "2024-5-01T12:00:00Z",
        "2024-05-01T1:00:00Z",
        "2024-05-01T12:00:00Z ",
        "+024-05-01T12:00:00Z",
        "2024-05-01T12:00:00+05:30:00",
        "",
    };
    for (const char* text : bad) EXPECT_EQ(ParseRFC3339(text), std::nullopt) << text;
}

TEST(Duration, WritesLikeTheSystemDoes) {
    struct Case {
        nanoseconds d;
        const char* text;
    };
    // Covers each unit and the steps between them. INT64_MIN has a magnitude one larger than
    // INT64_MAX, so its text ends in 808 rather than 807 and would be wrong if the value were
    // negated as signed.
    const Case cases[] = {
        {nanoseconds(0), "0s"},
        {nanoseconds(1), "1ns"},
        {nanoseconds(999), "999ns"},
        {nanoseconds(1100), "1.1\u00b5s"},
        {microseconds(15), "15\u00b5s"},
        {microseconds(2200), "2.2ms"},
        {milliseconds(250), "250ms"},
        {milliseconds(1500), "1.5s"},
        {seconds(15), "15s"},
        {seconds(90), "1m30s"},
        {hours(1), "1h0m0s"},
        {minutes(4) + milliseconds(5001), "4m5.001s"},
        {hours(5) + minutes(6) + milliseconds(7001), "5h6m7.001s"},
        {minutes(8) + nanoseconds(1), "8m0.000000001s"},
        {milliseconds(-1500), "-1.5s"},
        {nanoseconds(-1), "-1ns"},
        {nanoseconds(INT64_MAX), "2562047h47m16.854775807s"},
        {nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.text) << c.d.count();
}

// Sets TZ for the test's duration; the time stamps read the process's zone.
class ProcessZone {
public:
    explicit ProcessZone(const char* tz) {
        // Copied into a string, because the pointer from getenv may no longer be valid after
        // setenv.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        // localtime_r is not required to read TZ again by itself, so the change is made to take
        // effect here.
        tzset();
    }
    ~ProcessZone() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            // An unset TZ means the machine's own setting, which an empty value would not restore.
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Empty when TZ was not set before.
    std::optional<std::string> old_;
};

TEST(LocalTime, StampsAndOffsetsFollowTheProcessZone) {
    // In a POSIX zone string the number counts hours west of UTC, so 6 means UTC-6; the part in
    // angle brackets is just the name.
    ProcessZone zone("<-06>6");
    const int64_t noonUTC = 1714564800000;  // 2024-05-01T12:00:00Z
    EXPECT_EQ(FileStamp(noonUTC), "20240501-060000");
    // Six hours before noon UTC is local midnight; one millisecond less must round down into the
    // previous day.
    EXPECT_EQ(FileStamp(noonUTC - int64_t{6} * 3600 * 1000 - 1), "20240430-235959");
    ZonedTime local = LocalTime(TimePoint(milliseconds(noonUTC + 250)));
    EXPECT_EQ(FormatRFC3339Nano(local), "2024-05-01T06:00:00.25-06:00");
}

}  // namespace
}  // namespace qv::base

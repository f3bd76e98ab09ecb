/*
 * Converts between calendar values, points in time and their texts. The parsers check length,
 * separators, digits and ranges before they build a value, and return nothing on a mismatch.
 * Instants are held as Unix seconds plus a fraction that is not negative, so times before 1970
 * round down rather than towards zero. Dates are written front to back, while fractions and
 * durations fill a buffer from its end, since division yields their lowest digits first.
 */
#include "base/timeutil.hpp"

#include <time.h>

#include <array>

namespace qv::base {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value of text[pos, pos+n) when all are digits, else -1.
int64_t Digits(std::string_view text, size_t pos, size_t n) {
    int64_t v = 0;
    // There is no bounds check here: callers make sure of the length of `text` first.
    for (size_t i = pos; i < pos + n; ++i) {
        if (!IsDigit(text[i])) return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

int DaysInMonth(int64_t year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // `month` must be 1 to 12, as it indexes the table. 2000 is a leap year by the 400 rule, 1900
    // is not.
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Appends `v` in decimal with at least `width` digits (a sign before them).
void AppendInt(std::string& out, int64_t v, int width) {
    uint64_t u = static_cast<uint64_t>(v);
    if (v < 0) {
        out.push_back('-');
        // Negating the unsigned value also gives the right magnitude for INT64_MIN, which has no
        // positive int64_t counterpart.
        u = 0 - u;
    }
    std::array<char, 20> buf;
    size_t n = 0;
    do {
        buf[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u > 0);
    for (int i = static_cast<int>(n); i < width; ++i) out.push_back('0');
    while (n > 0) out.push_back(buf[--n]);
}

const CivilSecond kEpoch(1970, 1, 1, 0, 0, 0);

ZonedTime MakeZoned(TimePoint t, int32_t offset) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    int64_t secs = ns / kNanosPerSecond;
    int64_t frac = ns % kNanosPerSecond;
    // Division truncates towards zero, so one millisecond before 1970 gives 0 seconds and
    // -1'000'000 ns; borrowing a second turns that into -1 and 999'000'000.
    if (frac < 0) {
        frac += kNanosPerSecond;
        --secs;
    }
    return ZonedTime{secs, static_cast<int32_t>(frac), offset};
}

// The Unix second holding a Unix millisecond (rounded down, also before 1970).
int64_t FloorSeconds(int64_t unixMilli) {
    int64_t secs = unixMilli / 1000;
    if (unixMilli % 1000 < 0) --secs;
    return secs;
}

// The process's local reading of a Unix second, with its offset.
struct tm LocalTm(int64_t unixSeconds) {
    time_t t = static_cast<time_t>(unixSeconds);
    struct tm tm {};
    localtime_r(&t, &tm);
    return tm;
}

// Writes the digits of v % 10^prec without trailing zeros, after a ".", into
// the tail of buf ending at w (Go's fmtFrac); returns the new start and v / 10^prec.
size_t FracInto(char* buf, size_t w, uint64_t& v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
        char digit = static_cast<char>(v % 10);
        // Once a digit other than zero has been seen, later zeros are kept. With v = 1100 and prec
        // = 3 the two low zeros are skipped, ".1" is written and v is left at 1.
        print = print || digit != 0;
        if (print) buf[--w] = static_cast<char>(digit + '0');
        v /= 10;
    }
    if (print) buf[--w] = '.';
    return w;
}

size_t IntInto(char* buf, size_t w, uint64_t v) {
    // The loop below would write nothing for zero.
    if (v == 0) {
        buf[--w] = '0';
        return w;
    }
    while (v > 0) {
        buf[--w] = static_cast<char>(v % 10 + '0');
        v /= 10;
    }
    return w;
}

}  // namespace

std::optional<CivilDay> ParseDay(std::string_view text) {
    // The fixed length comes first, so the reads at fixed positions below stay inside the text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int64_t year = Digits(text, 0, 4);
    int64_t month = Digits(text, 5, 2);
    int64_t day = Digits(text, 8, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1) return std::nullopt;
    // CivilDay would not refuse February 30 but normalise it to a day in March, so the day is
    // checked before it is built.
    if (day > DaysInMonth(year, static_cast<int>(month))) return std::nullopt;
    return CivilDay(year, static_cast<int>(month), static_cast<int>(day));
}

std::string FormatDay(CivilDay day) {
    std::string out;
    out.reserve(10);
    AppendInt(out, day.year(), 4);
    out.push_back('-');
    AppendInt(out, day.month(), 2);
    out.push_back('-');
    AppendInt(out, day.day(), 2);
    return out;
}

namespace {
// Days since the Monday of the day's week: 0 on a Monday, 6 on a Sunday.
int64_t DaysFromMonday(CivilDay day) {
    // PrevWeekday looks strictly before its argument; starting from the next day lets a Monday
    // find itself.
    return day - absl::PrevWeekday(day + 1, Weekday::monday);
}
}  // namespace

IsoWeek IsoWeekOf(CivilDay day) {
    // The week belongs to the year of its Thursday.
    CivilDay thursday = day + (3 - DaysFromMonday(day));
    // For Sunday 2021-01-03 the Thursday is 2020-12-31, 365 days after January 1, so 365 / 7 + 1
    // gives week 53 of 2020.
    CivilDay jan1(thursday.year(), 1, 1);
    return IsoWeek{thursday.year(), static_cast<int>((thursday - jan1) / 7 + 1)};
}

std::optional<CivilDay> IsoWeekMonday(int64_t year, int week) {
    if (week < 1 || week > 53) return std::nullopt;
    CivilDay jan4(year, 1, 4);
    CivilDay monday = jan4 - DaysFromMonday(jan4) + int64_t{week - 1} * 7;
    // Catches a week 53 the year lacks: for 2021 the sum lands on 2022-01-03, which is in week 1
    // of 2022.
    if (IsoWeekOf(monday) != IsoWeek{year, week}) return std::nullopt;
    return monday;
}

std::string FormatIsoWeek(IsoWeek week) {
    std::string out;
    AppendInt(out, week.year, 4);
    out += "-W";
    AppendInt(out, week.week, 2);
    return out;
}

int64_t ZonedTime::UnixMilli() const {
    // Since `nanos` is not negative, this rounds down before 1970 as well: -1 s and 999'000'000 ns
    // give -1000 + 999 = -1.
    return unixSeconds * 1000 + nanos / 1'000'000;
}

TimePoint ZonedTime::Time() const {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(unixSeconds) +
                                                                     std::chrono::nanoseconds(nanos)));
}

CivilSecond ZonedTime::Civil() const {
    return kEpoch + (unixSeconds + offsetSeconds);
}

ZonedTime UTCTime(TimePoint t) {
    return MakeZoned(t, 0);
}

ZonedTime LocalTime(TimePoint t) {
    ZonedTime z = MakeZoned(t, 0);
    // The offset is looked up for this very instant, so it follows changes such as daylight saving
    // time.
    z.offsetSeconds = static_cast<int32_t>(LocalTm(z.unixSeconds).tm_gmtoff);
    return z;
}

namespace {

void AppendCivil(std::string& out, const CivilSecond& c) {
    AppendInt(out, c.year(), 4);
    out.push_back('-');
    AppendInt(out, c.month(), 2);
    out.push_back('-');
    AppendInt(out, c.day(), 2);
    out.push_back('T');
    AppendInt(out, c.hour(), 2);
    out.push_back(':');
    AppendInt(out, c.minute(), 2);
    out.push_back(':');
    AppendInt(out, c.second(), 2);
}

}  // namespace

std::string FormatRFC3339UTC(int64_t unixMilli) {
    std::string out;
    AppendCivil(out, kEpoch + FloorSeconds(unixMilli));
    out.push_back('Z');
    return out;
}

std::string FormatRFC3339Nano(const ZonedTime& t) {
    std::string out;
    out.reserve(35);  // the longest: nine digits of fraction and an offset
    AppendCivil(out, t.Civil());
    if (t.nanos != 0) {
        // Room for the point and nine digits, the most FracInto writes here; 500'000'000 becomes
        // ".5".
        std::array<char, 10> buf;
        uint64_t v = static_cast<uint64_t>(t.nanos);
        size_t w = FracInto(buf.data(), buf.size(), v, 9);
        out.append(buf.data() + w, buf.size() - w);
    }
    if (t.offsetSeconds == 0) {
        out.push_back('Z');
        return out;
    }
    // Whole minutes, as the offset is written; seconds of historical offsets are dropped.
    int32_t minutes = t.offsetSeconds / 60;
    out.push_back(minutes < 0 ? '-' : '+');
    if (minutes < 0) minutes = -minutes;
    AppendInt(out, minutes / 60, 2);
    out.push_back(':');
    AppendInt(out, minutes % 60, 2);
    return out;
}

std::optional<ZonedTime> ParseRFC3339(std::string_view s) {
    // The shortest valid text is 19 characters of date and time plus "Z". This check also keeps
    // the reads at fixed positions in range.
    if (s.size() < 20) return std::nullopt;
    const std::optional<CivilDay> day = ParseDay(s.substr(0, 10));
    int64_t hour = Digits(s, 11, 2);
    int64_t minute = Digits(s, 14, 2);
    int64_t second = Digits(s, 17, 2);
    if (!day || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    s.remove_prefix(19);

    int32_t nanos = 0;
    // A point without a digit after it is left in place, and the offset check below then refuses
    // the text.
    if (s.size() >= 2 && s[0] == '.' && IsDigit(s[1])) {
        size_t n = 1;
        int digits = 0;
        while (n < s.size() && IsDigit(s[n])) {
            if (digits < 9) {
                nanos = nanos * 10 + (s[n] - '0');
                ++digits;
            }
            ++n;
        }
        // Scales a short fraction up to nanoseconds: ".5" gives 5 with one digit, then eight more
        // factors of ten make 500'000'000.
        for (; digits < 9; ++digits) nanos *= 10;
        s.remove_prefix(n);
    }

    int32_t offset = 0;
    if (s != "Z") {
        if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return std::nullopt;
        int64_t oh = Digits(s, 1, 2);
        int64_t om = Digits(s, 4, 2);
        if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
        offset = static_cast<int32_t>((oh * 60 + om) * 60);
        if (s[0] == '-') offset = -offset;
    }
    CivilSecond local(day->year(), day->month(), day->day(), static_cast<int>(hour), static_cast<int>(minute),
                      static_cast<int>(second));
    // The text shows local time, so the offset is taken off to reach UTC: 12:00 at -06:00 is 18:00
    // UTC.
    return ZonedTime{(local - kEpoch) - offset, nanos, offset};
}

std::string FormatDuration(std::chrono::nanoseconds d) {
    // Go's time.Duration.String, digit for digit.
    std::array<char, 32> buf;
    size_t w = buf.size();
    int64_t n = d.count();
    uint64_t u = static_cast<uint64_t>(n);
    bool neg = n < 0;
    // As in AppendInt, the unsigned negation covers the smallest int64_t too.
    if (neg) u = 0 - u;

    if (u < static_cast<uint64_t>(kNanosPerSecond)) {
        // Below a second the unit shrinks: 1.2ms, 15µs, 7ns.
        int prec = 0;
        buf[--w] = 's';
        // Keeps a place before the "s" for the unit's prefix. Zero has no prefix and puts its only
        // digit there.
        --w;
        if (u == 0) {
            buf[w] = '0';
            return std::string(buf.data() + w, buf.size() - w);
        } else if (u < 1'000) {
            prec = 0;
            buf[w] = 'n';
        } else if (u < 1'000'000) {
            prec = 3;
            // U+00B5 MICRO SIGN, two bytes.
            --w;
            buf[w] = '\xC2';
            buf[w + 1] = '\xB5';
        } else {
            prec = 6;
            buf[w] = 'm';
        }
        // For 1100 ns, three digits of fraction leave ".1" and u = 1, which gives "1.1" before the
        // unit.
        w = FracInto(buf.data(), w, u, prec);
        w = IntInto(buf.data(), w, u);
    } else {
        buf[--w] = 's';
        w = FracInto(buf.data(), w, u, 9);
        // u is now whole seconds.
        w = IntInto(buf.data(), w, u % 60);
        // 90 s has written "30s" by now and goes on with 1 minute, giving "1m30s". Minutes are
        // written even when zero once there are hours, as in "1h0m0s".
        u /= 60;
        if (u > 0) {
            buf[--w] = 'm';
            w = IntInto(buf.data(), w, u % 60);
            u /= 60;
            // Hours are the largest unit: days differ in length.
            if (u > 0) {
                buf[--w] = 'h';
                w = IntInto(buf.data(), w, u);
            }
        }
    }
    if (neg) buf[--w] = '-';
    return std::string(buf.data() + w, buf.size() - w);
}

std::string FileStamp(int64_t unixMilli) {
    struct tm tm = LocalTm(FloorSeconds(unixMilli));
    std::string out;
    // `tm_year` counts from 1900 and `tm_mon` from 0, hence the corrections.
    AppendInt(out, int64_t{tm.tm_year} + 1900, 4);
    AppendInt(out, tm.tm_mon + 1, 2);
    AppendInt(out, tm.tm_mday, 2);
    out.push_back('-');
    AppendInt(out, tm.tm_hour, 2);
    AppendInt(out, tm.tm_min, 2);
    AppendInt(out, tm.tm_sec, 2);
    return out;
}

}  // namespace qv::base

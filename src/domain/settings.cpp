/*
 * Supplies the default store settings and turns a requested day, ISO week or month into a time
 * window in the store's zone. Valid and Range go through the same helper, DayOf or MondayOf, so a
 * period has a window exactly when it is valid.
 */
#include "domain/settings.hpp"

namespace qv::domain {

namespace {

bool YearInRange(int64_t year) {
    return year >= 1 && year <= 9999;
}

// The range checks come before the casts to int, so an oversized month or day cannot wrap into a
// valid one.
std::optional<base::CivilDay> DayOf(int64_t year, int64_t month, int64_t day) {
    if (!YearInRange(year) || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    base::CivilDay d(year, static_cast<int>(month), static_cast<int>(day));
    // The calendar normalises a day past the month's end into the next month.
    if (d.month() != month || d.day() != day) return std::nullopt;
    return d;
}

// Week 53 passes the range check in any year; IsoWeekMonday decides whether that year has it.
std::optional<base::CivilDay> MondayOf(int64_t year, int64_t week) {
    if (!YearInRange(year) || week < 1 || week > 53) return std::nullopt;
    return base::IsoWeekMonday(year, static_cast<int>(week));
}

}  // namespace

ConfigData DefaultConfig() {
    ConfigData c;
    c.Name = DefaultStoreName;
    c.Timezone = DefaultTimezone;
    c.MinMarginPct = DefaultMinMarginPct;
    c.DefaultCreditLimitCents = DefaultCreditLimitCents;
    return c;
}

bool DataDay::Valid() const {
    return DayOf(Year, Month, Day).has_value();
}

std::optional<base::Window> DataDay::Range(const base::Zone& zone) const {
    std::optional<base::CivilDay> d = DayOf(Year, Month, Day);
    if (!d) return std::nullopt;
    return base::DayWindow(*d, zone);
}

bool DataWeek::Valid() const {
    return MondayOf(Year, Week).has_value();
}

std::optional<base::Window> DataWeek::Range(const base::Zone& zone) const {
    std::optional<base::CivilDay> monday = MondayOf(Year, Week);
    if (!monday) return std::nullopt;
    // The last day is included: Monday + 6 is Sunday.
    return base::DaysWindow(*monday, *monday + 6, zone);
}

bool DataMonth::Valid() const {
    return DayOf(Year, Month, 1).has_value();
}

std::optional<base::Window> DataMonth::Range(const base::Zone& zone) const {
    std::optional<base::CivilDay> first = DayOf(Year, Month, 1);
    if (!first) return std::nullopt;
    // Month arithmetic carries December into January of the next year, so 9999-12 still gets an
    // end.
    base::CivilDay next = base::CivilDay(absl::CivilMonth(*first) + 1);
    return base::Window{base::DayStart(*first, zone), base::DayStart(next, zone)};
}

QV_JSON_DEFINE(ConfigData)
QV_JSON_DEFINE(StoreLogoResult)
QV_JSON_DEFINE(DataDay)
QV_JSON_DEFINE(DataWeek)
QV_JSON_DEFINE(DataMonth)

}  // namespace qv::domain

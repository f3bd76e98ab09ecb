/*
 * Turns two optional day texts into a half-open window of instants, reading the store's time zone
 * first, so a bad zone fails the call even when both days are empty.
 */
#include "service/date_range.hpp"

#include <limits>
#include <optional>

#include "base/timeutil.hpp"
#include "service/config.hpp"

namespace qv::service {

const domain::Error ErrInvalidDate = domain::BadRequest("invalid-date", "La fecha solicitada no es válida.");

namespace {

base::CivilDay parseDay(std::string_view text) {
    std::optional<base::CivilDay> day = base::ParseDay(text);
    if (!day) throw ErrInvalidDate;
    return *day;
}

}  // namespace

base::Window dateRange(const Context& ctx, store::Store& st, std::string_view from, std::string_view to) {
    const base::Zone zone = location(ctx, st);
    base::Window w{0, std::numeric_limits<int64_t>::max()};
    if (!from.empty()) w.start = base::DayStart(parseDay(from), zone);
    // Adding a calendar day before converting, not 24 hours after, keeps days of 23 or 25 hours
    // right.
    if (!to.empty()) w.end = base::DayStart(base::AddDays(parseDay(to), 1), zone);
    if (w.start >= w.end) throw ErrInvalidDate;
    return w;
}

}  // namespace qv::service

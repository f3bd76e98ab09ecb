#pragma once

// Two calendar days of the shop turned into a window of instants: the days
// are the store's, reckoned in its time zone, and the last one is included.

#include <string_view>

#include "base/context.hpp"
#include "base/zones.hpp"
#include "domain/errors.hpp"
#include "store/store.hpp"

namespace qv::service {

extern const domain::Error ErrInvalidDate;

// [start of `from`, start of the day after `to`) in Unix ms. An empty `from`
// starts at 0 and an empty `to` never ends (the largest 64-bit value). Days
// are "YYYY-MM-DD"; an unreadable one, or a window that would be empty,
// throws ErrInvalidDate. The zone is read through `st`, its failures (see
// location) passing on unchanged.
base::Window dateRange(const Context& ctx, store::Store& st, std::string_view from, std::string_view to);

}  // namespace qv::service

#pragma once

// Sums of money are worked out in 128 bits and must come back into the
// 64-bit range they are stored and sent in: a sum that does not fit is
// refused, never wrapped or cut.

#include <cstdint>
#include <limits>

#include "base/errors.hpp"
#include "base/int128.hpp"

namespace qv::service {

// Throws a plain error (the operation's internal error) when `v` does not fit.
inline int64_t fitCents(int128 v) {
    if (v < std::numeric_limits<int64_t>::min() || v > std::numeric_limits<int64_t>::max()) {
        throw base::Error("importe fuera de rango");
    }
    return static_cast<int64_t>(v);
}

}  // namespace qv::service

#pragma once

// Sums and products of cents and thousandths are worked out in 128 bits; the
// few that could leave the 64-bit range stop at its ends instead of wrapping.

#include <cstdint>
#include <limits>

#include "base/int128.hpp"

namespace qv::domain {

inline int64_t SaturateInt64(int128 v) {
    if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Division rounding towards minus infinity; `d` above 0.
inline int128 FloorDiv(int128 n, int128 d) {
    int128 q = n / d;
    if (n % d != 0 && n < 0) --q;
    return q;
}

}  // namespace qv::domain

/*
 * Adds bytes into a deque of buckets sorted by start time and drops expired ones from its front.
 * Total and RoomAt expire first, so asking about a later time changes what an earlier one would
 * answer.
 */
#include "base/byte_window.hpp"

#include <algorithm>

namespace qv::base {

ByteWindow::ByteWindow(std::chrono::milliseconds span, int buckets)
    : span_(std::max<int64_t>(span.count(), 1)), width_(std::max<int64_t>(span_ / std::max(buckets, 1), 1)) {}

void ByteWindow::expire(int64_t now) {
    while (!buckets_.empty() && buckets_.front().first + width_ + span_ <= now) buckets_.pop_front();
}

void ByteWindow::Add(int64_t at, int64_t bytes) {
    if (bytes <= 0) return;
    // Rounds down to a multiple of the width. Division truncates towards zero, so negative times
    // are shifted first: with a width of 10, 25 gives 20 and -1 gives -10.
    const int64_t start = at >= 0 ? at / width_ * width_ : (at - width_ + 1) / width_ * width_;
    if (!buckets_.empty() && start + width_ + span_ <= buckets_.back().first) return;
    auto it = std::lower_bound(buckets_.begin(), buckets_.end(), start,
                               [](const std::pair<int64_t, int64_t>& b, int64_t s) { return b.first < s; });
    if (it != buckets_.end() && it->first == start) {
        it->second += bytes;
    } else {
        buckets_.insert(it, {start, bytes});
    }
    expire(buckets_.back().first);
}

int64_t ByteWindow::Total(int64_t now) {
    expire(now);
    int64_t total = 0;
    for (const auto& [start, bytes] : buckets_) total += bytes;
    return total;
}

int64_t ByteWindow::RoomAt(int64_t now, int64_t limit) {
    int64_t total = Total(now);
    int64_t at = now;
    // With a day in hourly buckets, 100 bytes in hour 0, 50 in hour 1 and a limit of 120, dropping
    // the first bucket leaves 50, so the answer is hour 25.
    for (const auto& [start, bytes] : buckets_) {
        if (total < limit) break;
        total -= bytes;
        at = std::max(at, start + width_ + span_);
    }
    return at;
}

}  // namespace qv::base

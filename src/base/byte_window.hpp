#pragma once

// Bytes counted over a sliding window of time, kept in buckets of equal
// width: how many went in during the last span, and from when on fewer than
// a limit will have. A bucket leaves the window whole, once all of it is
// older than the span, so a count is never smaller than the bytes of the
// span. Times asked about only move forward: what leaves the window is
// forgotten. Not thread-safe.

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace qv::base {

class ByteWindow {
public:
    // `buckets` (at least 1) of `span` / `buckets` each.
    ByteWindow(std::chrono::milliseconds span, int buckets);

    // Counts `bytes` at `at` (Unix ms); bytes older than the window ending at
    // the newest time counted so far are not kept.
    void Add(int64_t at, int64_t bytes);
    // The bytes counted in the window ending at `now`.
    int64_t Total(int64_t now);
    // The first time from `now` on at which the window holds fewer than
    // `limit` bytes.
    int64_t RoomAt(int64_t now, int64_t limit);

private:
    void expire(int64_t now);

    int64_t span_;
    int64_t width_;
    // Start of each bucket (a multiple of the width) and its bytes, oldest first.
    std::deque<std::pair<int64_t, int64_t>> buckets_;
};

}  // namespace qv::base

#pragma once

// The free space of the disk that holds the shop's databases, against a
// floor kept for the shop's own writes: below it, what extensions would
// store is refused or waits, so that a sale can still be recorded however
// much an extension stored.

#include <cstdint>
#include <functional>
#include <string>

namespace qv::base {

// The free space kept for the shop: 512 MiB hold years of sales, and the
// copies a backup writes of them.
inline constexpr int64_t kShopDiskFloor = int64_t{512} << 20;

// The bytes free to this process on the disk of `folder`; negative when
// they cannot be read.
int64_t FreeBytes(const std::string& folder);

// Whether two existing paths lie on one file system; false when either
// cannot be looked at.
bool SameDisk(const std::string& a, const std::string& b);

class DiskRoom {
public:
    // Free bytes of the disk; negative when they cannot be read.
    using Probe = std::function<int64_t()>;

    // The disk of `folder`.
    explicit DiskRoom(std::string folder, int64_t floor = kShopDiskFloor);
    DiskRoom(Probe probe, int64_t floor);

    // The free bytes now; negative when unknown.
    int64_t Free() const { return probe_(); }
    // Whether the free bytes are known and below the floor.
    bool Low() const;
    int64_t Floor() const { return floor_; }

private:
    Probe probe_;
    int64_t floor_;
};

}  // namespace qv::base

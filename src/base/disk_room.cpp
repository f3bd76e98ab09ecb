/*
 * Compares a disk's free space with a floor, reading it through a replaceable probe on each
 * request.
 */
#include "base/disk_room.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace qv::base {

int64_t FreeBytes(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::space_info info = std::filesystem::space(folder, ec);
    if (ec) return -1;
    // Counts what an unprivileged process may use, which can be less than all free blocks.
    return static_cast<int64_t>(info.available);
}

bool SameDisk(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

DiskRoom::DiskRoom(std::string folder, int64_t floor)
    : probe_([folder = std::move(folder)] { return FreeBytes(folder); }), floor_(floor) {}

DiskRoom::DiskRoom(Probe probe, int64_t floor) : probe_(std::move(probe)), floor_(floor) {}

bool DiskRoom::Low() const {
    const int64_t free = Free();
    // An unreadable disk does not count as low, nor does one exactly at the floor.
    return free >= 0 && free < floor_;
}

}  // namespace qv::base

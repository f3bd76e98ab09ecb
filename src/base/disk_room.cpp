#include "base/disk_room.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

namespace qv::base {

DiskRoom::DiskRoom(std::string folder, int64_t floor)
    : probe_([folder = std::move(folder)]() -> int64_t {
          std::error_code ec;
          const std::filesystem::space_info info = std::filesystem::space(folder, ec);
          if (ec) return -1;
          return static_cast<int64_t>(info.available);
      }),
      floor_(floor) {}

DiskRoom::DiskRoom(Probe probe, int64_t floor) : probe_(std::move(probe)), floor_(floor) {}

bool DiskRoom::Low() const {
    const int64_t free = Free();
    return free >= 0 && free < floor_;
}

}  // namespace qv::base

#pragma once

// Each person's own preferences: checkout shortcuts and guided tours.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace qv::domain {

// Only the actions the person changed: action key -> key combination; an empty
// combination leaves the action without a key.
struct ShortcutsData {
    std::map<std::string, std::string> Shortcuts;
};
QV_JSON_FIELDS(ShortcutsData, (Shortcuts, "shortcuts"))

// Tour ids.
inline constexpr std::string_view TourAdminIntro = "admin-intro";
inline constexpr std::string_view TourCashierIntro = "cashier-intro";
inline constexpr std::string_view TourGettingStarted = "getting-started";
inline constexpr std::string_view TourWelcome = "welcome";

// Tour states; a tour without an entry is still pending.
inline constexpr std::string_view TourCompleted = "completed";
inline constexpr std::string_view TourSkipped = "skipped";

struct UserTour {
    std::string TourId;
    std::string Status;
    // The tour version the status refers to, 1 to 1000.
    int64_t Version = 0;

    bool operator==(const UserTour&) const = default;
};
QV_JSON_FIELDS(UserTour, (TourId, "tourId"), (Status, "status"), (Version, "version"))

// The body that sets one tour's state; the tour id travels in the path.
struct UserTourPut {
    std::string Status;
    int64_t Version = 0;
};
QV_JSON_FIELDS(UserTourPut, (Status, "status"), (Version, "version"))

struct UserToursData {
    // In tour-id order.
    std::vector<UserTour> Tours;
};
QV_JSON_FIELDS(UserToursData, (Tours, "tours"))

}  // namespace qv::domain

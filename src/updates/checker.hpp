#pragma once

// The update check: asks the maker's online service for the latest release
// of this product, remembers the answer in memory and in a cache file, and
// reports a status. It only checks; it downloads nothing. At most one check
// runs at a time; callers that want one while it runs join it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/timers.hpp"
#include "base/timeutil.hpp"
#include "domain/backups.hpp"

namespace qv::updates {

// A release version of this program: an optional "v" and three numbers.
bool IsReleaseVersion(std::string_view version);

// -1, 0 or 1 by major, minor and patch (a leading "v" and anything after the
// third number do not count); nothing when either does not read.
std::optional<int> compareVersions(std::string_view a, std::string_view b);

struct Options {
    // Without a trailing "/".
    std::string BaseURL;
    // "" keeps no cache file.
    std::string CachePath;
    std::string Product;
    std::string OS;
    std::string Arch;
    std::string Current;
    // Nothing is ever fetched or read; the state is always "disabled".
    bool Disabled = false;
    // Of one check; zero means 5 seconds.
    std::chrono::milliseconds Timeout{0};
    // Absent: the system clock and timers.
    const base::Clock* Now = nullptr;
    base::TimerSource* Timers = nullptr;
};

class Checker {
public:
    explicit Checker(Options opts);
    ~Checker();
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;

    // Without network traffic.
    domain::UpdateStatus Status();
    // Checks now or joins the check under way; never fails (a failure shows as LastFailed).
    domain::UpdateStatus Check(const Context& ctx);
    void CheckInBackground();
    // A background check when the last successful one is older than `maxAge`, or there was none.
    void CheckIfStale(std::chrono::milliseconds maxAge);
    // Cancels a check under way and waits until none runs; no check starts afterwards.
    void Close();

    struct cache {
        int v = 1;
        std::string latest;
        std::optional<base::ZonedTime> publishedAt;
        std::optional<base::ZonedTime> checkedAt;
        std::optional<base::ZonedTime> attemptedAt;
        bool failed = false;
    };

private:
    struct checkCall;

    std::shared_ptr<checkCall> startLocked();
    void runCheck(const Context& ctx, const std::shared_ptr<checkCall>& call);
    domain::UpdateStatus statusOf(const cache& c) const;
    base::ZonedTime now() const;

    Options opts_;
    Context life_;
    base::CancelFunc endLife_;
    std::mutex mu_;
    std::condition_variable_any idle_;
    cache cached_;
    std::shared_ptr<checkCall> inFlight_;
    size_t running_ = 0;
    bool closed_ = false;
    std::thread background_;
};

}  // namespace qv::updates

#pragma once

// The help-video catalogue: the list of short help videos that the maker's
// online service publishes, checked entry by entry, kept in memory and in a
// cache file, and handed to each person by audience. Without the service the
// cached list is served, marked as not online. Videos themselves are never
// downloaded; only addresses on the service's own origin are passed on.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/timers.hpp"
#include "base/url.hpp"
#include "domain/backups.hpp"

namespace qv::help {

struct Options {
    // Without a trailing "/".
    std::string BaseURL;
    // "" keeps no cache file.
    std::string CachePath;
    // Absent: the system clock and timers.
    const base::Clock* Now = nullptr;
    base::TimerSource* Timers = nullptr;
    // Between the refreshes of Run; zero or less means 6 hours.
    std::chrono::milliseconds RefreshEvery{0};
    // Age after which Videos refreshes in the background; zero or less means 1 hour.
    std::chrono::milliseconds MaxAge{0};
};

// What is held in memory and in the cache file.
struct cache {
    int v = 1;
    std::string etag;
    std::optional<base::ZonedTime> fetchedAt;
    // Absent until something was loaded or fetched.
    std::optional<std::vector<domain::HelpVideo>> videos;
};

class Catalog {
public:
    explicit Catalog(Options opts);
    ~Catalog();
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    // Refreshes at once and then every RefreshEvery until `ctx` ends.
    void Run(const Context& ctx);
    // Fetches the list (or joins the refresh under way) within 5 seconds;
    // null on success, else the failure.
    std::exception_ptr Refresh(const Context& ctx);
    // The videos for `access`; never fails.
    domain::HelpVideosData Videos(const Context& ctx, const domain::HelpAccess& access);

private:
    struct refreshCall;

    std::exception_ptr refreshStep(const Context& ctx, const std::shared_ptr<refreshCall>& call,
                                   const std::string& etag);

    Options opts_;
    std::optional<base::URL> origin_;
    Context life_;
    base::CancelFunc endLife_;
    std::mutex mu_;
    std::condition_variable_any finished_;
    cache cached_;
    bool online_ = false;
    std::shared_ptr<refreshCall> inFlight_;
    std::thread background_;
};

}  // namespace qv::help

#pragma once

// The hourly maintenance: once at start, the check of the installed
// extensions' entities; then at start and every hour, purges the stored
// events, the sales' idempotency keys and the extension logs, reconciles the fields extensions declare,
// rebuilds the extension package index and deletes packages no extension
// uses. A failing job does not stop those after it; failures of the jobs
// that take the loop's context are not logged once it has ended (they come
// from the shutdown itself).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/loop.hpp"
#include "base/timers.hpp"

namespace qv::service {
struct Services;
}  // namespace qv::service

namespace qv::platform {

inline constexpr std::chrono::hours kMaintenanceInterval{1};
// Stored packages unused for longer than this go.
inline constexpr std::chrono::hours kUnusedPackageAge{30 * 24};

// The jobs, each a call into the service modules.
class MaintenanceJobs {
public:
    virtual ~MaintenanceJobs() = default;
    // Deletes the stored events older than 7 days before `now` (Unix ms).
    virtual void PurgeEvents(int64_t now) = 0;
    // Deletes the sales' idempotency keys kept longer than a week before
    // `now`.
    virtual void PurgeSaleKeys(int64_t now) = 0;
    // Deletes extension action records and error-log entries older than 30
    // days before `now`.
    virtual void PurgeExtensionLogs(int64_t now) = 0;
    virtual void ReconcileFields(const Context& ctx) = 0;
    virtual void RebuildIndex(const Context& ctx) = 0;
    // Deletes stored packages no installed extension uses, stored longer
    // ago than `age`; returns how many went.
    virtual int64_t PurgePackages(const Context& ctx, std::chrono::milliseconds age) = 0;
    // Once, before the first pass: the installed extensions' entities
    // against their manifests (what a stopped process left half done).
    virtual void CheckEntities(const Context&) {}
};

// The jobs over the service modules.
std::shared_ptr<MaintenanceJobs> ServiceMaintenanceJobs(service::Services& svc);

// One pass of the six jobs, in order.
void runMaintenancePass(const Context& ctx, MaintenanceJobs& jobs, const base::Clock& clock);

// The loop: the entity check and a pass at once, then a pass at every tick of `interval` on
// `timers`, until `ctx` ends.
void runEventsMaintenance(const Context& ctx, MaintenanceJobs& jobs, std::chrono::milliseconds interval,
                          const base::Clock& clock, base::TimerSource& timers);

// The maintenance loop on a thread of its own.
class EventsMaintenance {
public:
    EventsMaintenance(std::shared_ptr<MaintenanceJobs> jobs, const base::Clock& clock = base::RealClock(),
                      base::TimerSource& timers = base::SystemTimers(),
                      std::chrono::milliseconds interval = kMaintenanceInterval);

    // Starts the loop under a context derived from `parent`.
    void Start(const Context& parent);
    // Ends the loop's context and waits for it to return (a pass under way
    // finishes first); later calls return at once.
    void Stop() { loop_.Close(); }

private:
    std::shared_ptr<MaintenanceJobs> jobs_;
    const base::Clock& clock_;
    base::TimerSource& timers_;
    std::chrono::milliseconds interval_;
    base::LoopThread loop_;
};

// Starts the maintenance over the service modules; returns its stop.
std::function<void()> StartEventsMaintenance(const Context& ctx, service::Services& svc);

}  // namespace qv::platform

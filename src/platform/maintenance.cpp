/*
 * Runs the periodic cleanup of stored data on a background loop. StartEventsMaintenance wraps the
 * services in a job object and starts the loop, which checks the entities once, then alternates a
 * pass over six jobs with a sleep until the next tick. Each job has its own try block, so a
 * failure becomes a log line and the next job still runs. The context ends the loop, but within a
 * pass it only reaches the jobs that take it and decides whether their failures are logged.
 */
#include "platform/maintenance.hpp"

#include "base/errors.hpp"
#include "base/log.hpp"
#include "domain/errors.hpp"
#include "service/checkout.hpp"
#include "service/events.hpp"
#include "service/extensions/extensions.hpp"
#include "service/services.hpp"

namespace qv::platform {

namespace {

// A domain error's message, any other error's text.
std::string messageOf(const std::exception_ptr& err) {
    if (const auto* e = base::As<domain::Error>(err)) return e->Message;
    return base::ErrorText(err);
}

class serviceJobs final : public MaintenanceJobs {
public:
    // Only a reference is kept, so the services must outlive the jobs and the loop that runs them.
    explicit serviceJobs(service::Services& svc) : svc_(svc) {}

    void PurgeEvents(int64_t now) override { svc_.Events->Purge(now); }
    void PurgeSaleKeys(int64_t now) override { svc_.Checkout->PurgeSaleKeys(now); }

    void PurgeExtensionLogs(int64_t now) override {
        auto purged = svc_.Extensions->PurgeLogs(now);
        // PurgeLogs returns its failure as a value; throwing it lets the pass handle it like that
        // of the other jobs.
        if (purged.failure) throw *purged.failure;
    }
    void ReconcileFields(const Context& ctx) override { svc_.Extensions->ReconcileFields(ctx); }
    void RebuildIndex(const Context& ctx) override { svc_.Extensions->RebuildIndex(ctx); }
    int64_t PurgePackages(const Context& ctx, std::chrono::milliseconds age) override {
        auto purged = svc_.Extensions->PurgePackages(ctx, age);
        // A postponed cleanup is logged but is not an error: the method goes on and returns the
        // count.
        if (purged.postponed) {
            base::Logf("extensiones: limpieza de paquetes: aplazada, hay un cambio de extensiones en curso");
        }
        // Packages may have been deleted before the failure. The throw discards the return value,
        // so the count is logged here; on success the pass logs it instead, and it appears once
        // either way.
        if (purged.failure) {
            if (purged.deleted > 0)
                base::Logf("extensiones: se borraron %d paquetes sin uso", purged.deleted);
            std::rethrow_exception(purged.failure);
        }
        return purged.deleted;
    }
    void CheckEntities(const Context& ctx) override { svc_.Extensions->CheckEntities(ctx); }

private:
    service::Services& svc_;
};

}  // namespace

std::shared_ptr<MaintenanceJobs> ServiceMaintenanceJobs(service::Services& svc) {
    return std::make_shared<serviceJobs>(svc);
}

// The context is not tested between jobs, so all six are called even after it has ended. The clock
// is read again for each purge, so a slow job does not leave the next one with an old time.
void runMaintenancePass(const Context& ctx, MaintenanceJobs& jobs, const base::Clock& clock) {
    try {
        jobs.PurgeEvents(clock.Now());
    } catch (...) {
        base::Logf("eventos: purga: %s", messageOf(std::current_exception()));
    }
    try {
        jobs.PurgeSaleKeys(clock.Now());
    } catch (...) {
        base::Logf("ventas: purga de claves: %s", messageOf(std::current_exception()));
    }
    try {
        jobs.PurgeExtensionLogs(clock.Now());
    } catch (...) {
        base::Logf("extensiones: purga de registros: %s", messageOf(std::current_exception()));
    }
    try {
        jobs.ReconcileFields(ctx);
    } catch (...) {
        // Once the context has ended, an error here is taken as a result of the shutdown and is
        // not logged. The three purges above take no context, so their failures are logged
        // regardless.
        if (!ctx.Done()) base::Logf("extensiones: conciliar campos: %v", std::current_exception());
    }
    try {
        jobs.RebuildIndex(ctx);
    } catch (...) {
        if (!ctx.Done()) base::Logf("extensiones: índice del almacén: %v", std::current_exception());
    }
    try {
        int64_t removed = jobs.PurgePackages(ctx, kUnusedPackageAge);
        if (removed > 0) base::Logf("extensiones: se borraron %d paquetes sin uso", removed);
    } catch (...) {
        if (!ctx.Done()) base::Logf("extensiones: limpieza de paquetes: %v", std::current_exception());
    }
}

void runEventsMaintenance(const Context& ctx, MaintenanceJobs& jobs, std::chrono::milliseconds interval,
                          const base::Clock& clock, base::TimerSource& timers) {
    // A failed check does not keep the passes from running.
    try {
        jobs.CheckEntities(ctx);
    } catch (...) {
        if (!ctx.Done()) base::Logf("extensiones: revisar entidades: %v", std::current_exception());
    }
    auto next = timers.Now();
    while (!ctx.Done()) {
        runMaintenancePass(ctx, jobs, clock);
        // Ticks that a long pass overran are skipped, as a ticker drops them.
        auto now = timers.Now();
        // Moves along the fixed grid of ticks to the first one after now. With an hourly interval
        // and a pass that ends 150 minutes after the start, next goes to 60, 120 and then 180, and
        // the loop sleeps for 30 minutes. The interval must be positive, or next would never get
        // past now.
        do {
            next += interval;
        } while (next <= now);
        if (!base::SleepFor(ctx, next - now, timers)) return;
    }
}

EventsMaintenance::EventsMaintenance(std::shared_ptr<MaintenanceJobs> jobs, const base::Clock& clock,
                                     base::TimerSource& timers, std::chrono::milliseconds interval)
    : jobs_(std::move(jobs)), clock_(clock), timers_(timers), interval_(interval) {}

void EventsMaintenance::Start(const Context& parent) {
    // The loop reads the members through this, so the object has to stay alive until the loop has
    // returned.
    loop_.Start(parent, [this](const Context& ctx) {
        runEventsMaintenance(ctx, *jobs_, interval_, clock_, timers_);
    });
}

std::function<void()> StartEventsMaintenance(const Context& ctx, service::Services& svc) {
    auto maintenance = std::make_shared<EventsMaintenance>(ServiceMaintenanceJobs(svc));
    maintenance->Start(ctx);
    // The returned function shares ownership of the maintenance object, which lives as long as a
    // copy of the function is held.
    return [maintenance] { maintenance->Stop(); };
}

}  // namespace qv::platform

/*
 * Tests the maintenance pass and its loop with fake jobs, a fake clock and timers moved by hand,
 * so no test waits for real time. FakeJobs notes each call as text and fails on request, and the
 * tests compare those notes and the captured log with what they expect. The pass is run directly
 * to check order and logging. The loop runs on its own thread, so those tests first wait until it
 * has reached a known point.
 */
#include "platform/maintenance.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/log.hpp"
#include "base/sync.hpp"
#include "domain/errors.hpp"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

// Jobs that record their calls; each may be told to fail.
class FakeJobs final : public MaintenanceJobs {
public:
    void PurgeEvents(int64_t now) override {
        record("events " + std::to_string(now));
        if (failEvents) throw domain::NewError(500, "internal-error", "No se pudieron purgar los eventos.");
    }
    void PurgeSaleKeys(int64_t now) override {
        record("sale keys " + std::to_string(now));
        if (failSaleKeys) throw domain::NewError(500, "internal-error", "No se pudieron purgar las claves.");
    }
    void PurgeExtensionLogs(int64_t now) override {
        record("logs " + std::to_string(now));
        if (failLogs) throw base::Error("disco lleno");
    }
    void ReconcileFields(const Context& ctx) override {
        record("fields");
        if (blockFields) {
            // Holds the pass until the loop is told to stop.
            entered.Set();
            // Nothing sets this event, so the wait can end only through the context, which holds
            // the pass here until Stop is called.
            base::Event never;
            (void)never.Wait(ctx);
        }
        if (failContextJobs) {
            // After the context has ended the job fails with the context's own error, as a job
            // interrupted by shutdown would; otherwise it fails with a text of its own that must
            // reach the log.
            if (ctx.Done()) std::rethrow_exception(ctx.Err());
            throw base::Error("campo roto");
        }
    }
    void RebuildIndex(const Context& ctx) override {
        record("index");
        if (failContextJobs) {
            if (ctx.Done()) std::rethrow_exception(ctx.Err());
            throw base::Error("índice roto");
        }
    }
    int64_t PurgePackages(const Context& ctx, std::chrono::milliseconds age) override {
        // Recorded in hours so that the age passed in is checked as well: 30 days of 24 hours give
        // "packages 720h".
        record("packages " + std::to_string(std::chrono::duration_cast<std::chrono::hours>(age).count()) +
               "h");
        if (failContextJobs) {
            if (ctx.Done()) std::rethrow_exception(ctx.Err());
            throw base::Error("paquete roto");
        }
        return removed;
    }

    // Returns a copy made under the lock, since the loop's thread may add a call while the test
    // looks at the list.
    std::vector<std::string> Calls() {
        std::lock_guard lock(mu);
        return calls;
    }

    // These switches are not covered by the mutex, so the tests set them before the pass or the
    // loop starts.
    bool failEvents = false;
    bool failSaleKeys = false;
    bool failLogs = false;
    bool failContextJobs = false;
    bool blockFields = false;
    int64_t removed = 0;
    base::Event entered;

private:
    void record(std::string call) {
        std::lock_guard lock(mu);
        calls.push_back(std::move(call));
    }
    std::mutex mu;
    std::vector<std::string> calls;
};

// What one pass records with the clock at 1000. The entity check is not in it, because FakeJobs
// keeps the base class's empty version, which records nothing.
const std::vector<std::string> kPass = {"events 1000", "sale keys 1000", "logs 1000",
                                        "fields",      "index",          "packages 720h"};

TEST(MaintenancePass, RunsEveryJobInOrderAndLogsWhatWentWrong) {
    base::FakeClock clock(1000);
    struct Case {
        std::function<void(FakeJobs&)> setUp;
        std::vector<std::string> log;
    };
    // The cases are a quiet pass, which logs nothing, a pass that removed three packages, and one
    // in which all six jobs fail. In the last one each failure gives one line, in job order.
    const std::vector<Case> cases = {
        {[](FakeJobs&) {}, {}},
        {[](FakeJobs& j) { j.removed = 3; }, {"extensiones: se borraron 3 paquetes sin uso"}},
        {[](FakeJobs& j) {
             j.failEvents = true;
             j.failSaleKeys = true;
             j.failLogs = true;
             j.failContextJobs = true;
         },
         {"eventos: purga: No se pudieron purgar los eventos.",
          "ventas: purga de claves: No se pudieron purgar las claves.",
          "extensiones: purga de registros: disco lleno", "extensiones: conciliar campos: campo roto",
          "extensiones: índice del almacén: índice roto", "extensiones: limpieza de paquetes: paquete roto"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        FakeJobs jobs;
        cases[i].setUp(jobs);
        base::LogCapture log;
        runMaintenancePass(Context{}, jobs, clock);
        // The same six calls are expected in each case, which shows that a failing job does not
        // stop those after it.
        EXPECT_EQ(jobs.Calls(), kPass);
        EXPECT_EQ(log.Messages(), cases[i].log);
    }
}

TEST(MaintenancePass, FailuresCausedByTheShutdownAreNotLogged) {
    base::FakeClock clock(1000);
    FakeJobs jobs;
    jobs.failEvents = true;
    jobs.failContextJobs = true;
    auto [ctx, cancel] = base::WithCancel(Context{});
    // Cancelled before the pass begins, yet all six jobs are still called. The three that take the
    // context fail with its error and stay out of the log.
    cancel();
    base::LogCapture log;
    runMaintenancePass(ctx, jobs, clock);
    EXPECT_EQ(jobs.Calls(), kPass);
    // The purges use contexts of their own: theirs are always told.
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"eventos: purga: No se pudieron purgar los eventos."}));
}

TEST(EventsMaintenance, RunsAtStartThenEveryHourUntilStopped) {
    base::FakeClock clock(1000);
    base::ManualTimers timers;
    auto jobs = std::make_shared<FakeJobs>();
    EventsMaintenance maintenance(jobs, clock, timers);
    maintenance.Start(Context{});
    // A pending timer means that the loop has finished its pass and gone to sleep, so the calls
    // can be counted without a race.
    ASSERT_TRUE(timers.WaitForPending(1));
    EXPECT_EQ(jobs->Calls().size(), kPass.size());

    timers.Advance(59min);
    EXPECT_EQ(jobs->Calls().size(), kPass.size());
    // Set before the last minute passes, so that the second pass reads the new time; "events 2000"
    // shows that the clock is not read just once at start.
    clock.Set(2000);
    timers.Advance(1min);
    ASSERT_TRUE(timers.WaitForPending(1));
    auto calls = jobs->Calls();
    ASSERT_EQ(calls.size(), 2 * kPass.size());
    EXPECT_EQ(calls[kPass.size()], "events 2000");

    maintenance.Stop();
    maintenance.Stop();
    // Two more ticks would fall in this time, but the loop has ended and no calls are added.
    timers.Advance(2h);
    EXPECT_EQ(jobs->Calls().size(), 2 * kPass.size());
}

TEST(EventsMaintenance, StopWaitsForThePassUnderWay) {
    base::FakeClock clock(1000);
    base::ManualTimers timers;
    auto jobs = std::make_shared<FakeJobs>();
    jobs->blockFields = true;
    jobs->failContextJobs = true;
    EventsMaintenance maintenance(jobs, clock, timers);
    base::LogCapture log;
    maintenance.Start(Context{});
    // Waits until the pass is inside ReconcileFields, so that Stop surely comes in the middle of a
    // pass.
    ASSERT_TRUE(jobs->entered.Wait(Context{}));

    // Stop ends the context, which frees the blocked job, and then waits for the loop. The
    // remaining two jobs still run, so the list holds a full pass, and the errors caused by the
    // ended context leave the log empty.
    maintenance.Stop();
    // The rest of the pass ran before the stop returned.
    EXPECT_EQ(jobs->Calls(), kPass);
    EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
}  // namespace qv::platform

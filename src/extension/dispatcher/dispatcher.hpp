#pragma once

// The event dispatcher: hands the events of the outbox to the extensions that
// listen to them, one worker per extension holding that extension's delivery
// lease, so that two dispatchers over one database (two processes) never
// deliver to one extension at the same time. Failures back off and, after
// enough of them in a row, suspend the delivery until it is resumed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/timers.hpp"
#include "domain/events.hpp"
#include "domain/extension_registry.hpp"
#include "domain/extension_runtime.hpp"
#include "extension/host_calls.hpp"
#include "extension/manifest.hpp"
#include "extension/manifest_cache.hpp"
#include "extension/runner/runner.hpp"
#include "store/store.hpp"

namespace qv::extension::dispatcher {

using Duration = std::chrono::nanoseconds;

// The time given to a write that must land after its batch's context ended
// (a lease given back, an outcome recorded): it runs on a fresh context.
inline constexpr Duration kFreshWrite = std::chrono::seconds(5);

// Zero or negative fields take their defaults; see withDefaults.
struct Limits {
    int Batch = 0;                        // events read per batch; 100
    Duration Poll{0};                     // period of the loop; 2 s
    Duration LeaseTTL{0};                 // length of a lease, renewed every third of it; 60 s
    std::vector<Duration> Backoff;        // wait after the 1st, 2nd, ... failure, the last repeating
    double Jitter = 0;                    // relative variation of each wait; 0 takes 0.2, negative means none
    int ErrorKeep = 0;                    // error notes kept per extension; 200
    int StderrReport = 0;                 // bytes of a module's standard error quoted in a note; 1024
    const base::Clock* Now = nullptr;     // every time computed; the system clock
    base::TimerSource* Timers = nullptr;  // the loop's polls and the renewers' waits; the system's

    // The wait after the n-th consecutive failure (n below 1 counts as 1).
    Duration BackoffFor(int64_t n) const;
};

Limits withDefaults(const Limits& limits);

// Runs one invocation of a module; throws runner::Error on failure.
class Invoker {
public:
    virtual ~Invoker() = default;
    virtual runner::Result Invoke(const Context& ctx, const runner::Request& req) = 0;
};

// The runner as an Invoker.
class RunnerInvoker final : public Invoker {
public:
    explicit RunnerInvoker(runner::Runner& r) : r_(r) {}
    runner::Result Invoke(const Context& ctx, const runner::Request& req) override {
        return r_.Invoke(ctx, req);
    }

private:
    runner::Runner& r_;
};

// The action host answering a module's host calls while it handles one event.
class HostProvider {
public:
    virtual ~HostProvider() = default;
    virtual std::shared_ptr<extension::Host> HostFor(std::string_view extensionId,
                                                     const domain::StoredEvent& event) = 0;
};

// Stands in while no action host is configured: every host call fails.
class noHost final : public extension::Host {
public:
    std::string Call(const Context& ctx, std::string_view name, std::string_view request) override;
};
class noHosts final : public HostProvider {
public:
    std::shared_ptr<extension::Host> HostFor(std::string_view extensionId,
                                             const domain::StoredEvent& event) override;
};

// The machine identifier given to one extension; throws when it cannot be had.
using Identity = std::function<std::string(std::string_view extensionId)>;
// One diagnostic line.
using LogFunc = std::function<void(std::string_view line)>;

struct Stats {
    uint64_t Delivered = 0;
    uint64_t Skipped = 0;
    uint64_t Failures = 0;
    uint64_t Lost = 0;
    uint64_t ManifestParses = 0;
};

// The granted, decided "event" and "source" permissions of an extension.
using PermissionSet = std::set<std::pair<std::string, std::string>>;
PermissionSet permissionsOf(const domain::Extension& ext);

enum class InputForm { Envelope, Source };

struct Route {
    std::string Handler;
    InputForm Form = InputForm::Envelope;
    bool Taken = false;
};

// Whether the extension takes the event, with which handler and input form.
Route route(const Manifest& manifest, const PermissionSet& perms, std::string_view extensionId,
            const domain::StoredEvent& event);

// The module input of the source form: the stored object with "id" set,
// members sorted. Throws when the data is not a JSON object.
std::string sourceInput(const domain::StoredEvent& event);
// The envelope in the encoding given to modules.
std::string envelopeInput(const domain::StoredEvent& event, std::string_view machineId);

class Dispatcher {
public:
    Dispatcher(store::Store& st, Invoker& inv, std::unique_ptr<HostProvider> ownHosts, HostProvider* hosts,
               Identity identity, LogFunc logf, const Limits& lim);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Passes at once, every Poll and after each Wake until ctx ends; returns
    // once every worker has released its lease.
    void Run(const Context& ctx);
    // Asks for a pass now; never blocks; several wakes before a pass give one.
    void Wake();
    // Stops passes, workers and batches and waits until no worker runs. The
    // returned function resumes, once however often it is called. Throws the
    // context's error, undoing the pause, when ctx ends first.
    std::function<void()> Pause(const Context& ctx);
    dispatcher::Stats Stats() const;
    const std::string& Owner() const { return owner_; }

private:
    friend struct dispatcherTestAccess;
    enum class Stop { None, Changed, Interrupted };

    void tick(const Context& ctx);
    void start(const Context& ctx, const std::string& id);
    void deliver(const Context& ctx, const std::string& id);
    void renew(const Context& wctx, const std::string& id, const base::CancelFunc& cancel);
    bool isPaused();
    bool switchedOff(const Context& ctx);
    bool suspended(const Context& ctx, const Manifest& manifest);
    // One batch of an extension's events; true when another should follow
    // at once. Its steps, in order:
    struct batch;
    bool deliverBatch(const Context& ctx, const std::string& id);
    // Reads the extension and its delivery; whether the delivery is due.
    bool readDue(const Context& ctx, batch& b, int64_t now);
    // Records the events purged before delivery as lost and moves the
    // cursor past them; false when that could not be read or recorded.
    bool skipLost(const Context& ctx, batch& b, int64_t now);
    // Hands the taken events over in order; false when a failure was
    // recorded (the batch ends there).
    bool deliverEvents(const Context& ctx, batch& b, const std::vector<domain::StoredEvent>& events);
    // Before each event handed over: whether the extension was switched
    // off, disabled, updated, or lost the event's permission or a requirement.
    Stop recheck(const Context& ctx, const batch& b, const domain::StoredEvent& event);
    // Invokes the event's handler; false when its failure was recorded.
    bool handOver(const Context& ctx, batch& b, const Route& r, const domain::StoredEvent& event);
    bool advanceCursor(const batch& b);
    std::string buildInput(InputForm form, const domain::StoredEvent& event, const std::string& id);
    void fail(const std::string& id, const domain::ExtensionDelivery& row, int64_t cursor, bool progress,
              const domain::StoredEvent* event, const std::exception_ptr& err);
    // The runner had no room for the event's invocation: it is tried again
    // after the first step of the back-off. Being busy is no failure: the
    // failures in a row and the last error stay as they were, so it never
    // suspends a delivery nor shows as its last error once events go through.
    void postpone(const std::string& id, int64_t cursor);
    std::pair<std::string, std::string> describe(const std::exception_ptr& err) const;
    void noteError(const std::string& id, std::string_view code, const std::string& text);
    void writeFailed(const Context& ctx, const std::string& id, std::string_view step,
                     const std::exception_ptr& err);
    void logError(const Context& ctx, std::string_view what, const std::exception_ptr& err);

    store::Store& st_;
    Invoker& inv_;
    std::unique_ptr<HostProvider> ownHosts_;
    HostProvider* hosts_;
    Identity identity_;
    LogFunc logf_;
    Limits lim_;
    std::string owner_;

    std::mutex wakeMu_;
    std::condition_variable_any wakeCv_;
    bool wake_ = false;

    std::mutex mu_;
    int pauses_ = 0;
    std::set<std::string> running_;
    std::set<std::string> again_;
    std::condition_variable_any idle_;            // running_ became empty
    std::map<std::string, std::thread> threads_;  // the last worker of each extension

    // Shared by the poll and the workers.
    ManifestCache manifests_;
    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> skipped_{0};
    std::atomic<uint64_t> failures_{0};
    std::atomic<uint64_t> lost_{0};
};

// `hosts` and `identity` may be absent (noHosts, empty machine identifiers);
// an absent log writes to the process log after "extensiones: ".
std::unique_ptr<Dispatcher> New(store::Store& st, Invoker& inv, HostProvider* hosts, Identity identity,
                                LogFunc logf, const Limits& lim);

}  // namespace qv::extension::dispatcher

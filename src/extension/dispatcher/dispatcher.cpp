/*
 * Finds extensions with events waiting and runs one worker thread for each. Run makes a pass per
 * poll interval or on Wake; tick picks the extensions that are due and start launches their
 * workers. A worker in deliver claims the delivery row, keeps the lease alive from a second thread
 * and calls deliverBatch until it returns false. mu_ guards the sets of running and repeated
 * workers, their threads and the pause count, while wakeMu_ guards the wake flag. Run waits for
 * its workers before it returns.
 */
#include "extension/dispatcher/dispatcher.hpp"

#include <unistd.h>

#include <optional>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/scope.hpp"
#include "base/ticks.hpp"
#include "store/extension_repos.hpp"
#include "store/fields_repos.hpp"

namespace qv::extension::dispatcher {

namespace {

using namespace std::chrono_literals;

// Interval at which Pause looks whether the workers have ended. Polling lets it notice the
// cancellation of its context as well.
constexpr auto kPausePoll = 5ms;

int64_t millis(Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

base::TimerSource::Duration timerDuration(Duration d) {
    return std::chrono::duration_cast<base::TimerSource::Duration>(d);
}

// Name under which this dispatcher holds leases. It must differ from that of other dispatchers on
// the same store, or one could renew or release the other's rows; the process id alone does not
// separate two in one process.
std::string ownerName() {
    std::string random;
    try {
        random = base::HexEncode(base::RandomBytes(8));
    } catch (const std::exception&) {
        // Without the system's random source the name still has to differ
        // between two dispatchers of one process.
        static std::atomic<uint64_t> seq{0};
        // Padded to the 16 digits that 8 random bytes give. The counter sits in the top 16 bits,
        // so two calls at the same clock reading still differ.
        random = base::Format(
            "%016x",
            static_cast<uint64_t>(base::RealClock().NowTime().time_since_epoch().count()) ^ (++seq << 48));
    }
    return base::Format("dispatcher-%d-%s", static_cast<int64_t>(::getpid()), random);
}

}  // namespace

// Fills in unset limits. For the counts and durations zero and negative values both mean unset, so
// empty limits give batches of 100, a poll of 2 s and a lease of 60 s. Backoff is never empty
// afterwards, which BackoffFor needs.
Limits withDefaults(const Limits& in) {
    Limits l;
    l.Batch = in.Batch > 0 ? in.Batch : 100;
    l.Poll = in.Poll > Duration::zero() ? in.Poll : Duration(2s);
    l.LeaseTTL = in.LeaseTTL > Duration::zero() ? in.LeaseTTL : Duration(60s);
    l.Backoff = !in.Backoff.empty() ? in.Backoff : std::vector<Duration>{1s, 5s, 30s, 2min, 10min, 30min, 1h};
    l.Jitter = in.Jitter != 0 ? in.Jitter : 0.2;
    if (l.Jitter < 0) l.Jitter = 0;
    l.ErrorKeep = in.ErrorKeep > 0 ? in.ErrorKeep : 200;
    l.StderrReport = in.StderrReport > 0 ? in.StderrReport : 1024;
    l.Now = in.Now != nullptr ? in.Now : &base::RealClock();
    l.Timers = in.Timers != nullptr ? in.Timers : &base::SystemTimers();
    return l;
}

std::string noHost::Call(const Context&, std::string_view, std::string_view) {
    throw base::Error("no hay un host de acciones configurado");
}

std::shared_ptr<extension::Host> noHosts::HostFor(std::string_view, const domain::StoredEvent&) {
    return std::make_shared<noHost>();
}

// hosts is used without a null check. It points either to the caller's provider or to the one held
// in ownHosts, which lives as long as the dispatcher.
Dispatcher::Dispatcher(store::Store& st, Invoker& inv, std::unique_ptr<HostProvider> ownHosts,
                       HostProvider* hosts, Identity identity, LogFunc logf, const Limits& lim)
    : st_(st),
      inv_(inv),
      ownHosts_(std::move(ownHosts)),
      hosts_(hosts),
      identity_(std::move(identity)),
      logf_(std::move(logf)),
      lim_(withDefaults(lim)),
      owner_(ownerName()) {}

// Joins the workers that Run has not joined already, since destroying a std::thread that is still
// joinable ends the process.
Dispatcher::~Dispatcher() {
    for (auto& [id, t] : threads_) {
        if (t.joinable()) t.join();
    }
}

std::unique_ptr<Dispatcher> New(store::Store& st, Invoker& inv, HostProvider* hosts, Identity identity,
                                LogFunc logf, const Limits& lim) {
    std::unique_ptr<HostProvider> own;
    if (hosts == nullptr) {
        own = std::make_unique<noHosts>();
        // Moving the unique pointer below does not move the object it owns, so this address stays
        // valid.
        hosts = own.get();
    }
    if (!logf) {
        logf = [](std::string_view line) { base::Log(std::string("extensiones: ").append(line)); };
    }
    return std::make_unique<Dispatcher>(st, inv, std::move(own), hosts, std::move(identity), std::move(logf),
                                        lim);
}

// Blocks until ctx is done. The first pass runs at once, before any waiting.
void Dispatcher::Run(const Context& ctx) {
    base::TimerSource& timers = *lim_.Timers;
    const base::TimerSource::Duration poll = timerDuration(lim_.Poll);
    // Passes keep to the ticks of the poll; a pass that overruns one is followed by another at once.
    base::TimerSource::TimePoint next = timers.Now() + poll;
    for (;;) {
        this->tick(ctx);
        {
            auto [polled, cancel] = base::WithDeadline(ctx, next, timers);
            const base::CancelOnExit cancelOnExit(cancel);
            std::unique_lock lock(wakeMu_);
            // Returns at the next tick, on Wake or on cancellation. The flag is tested before
            // sleeping, so a Wake that came during the pass leads to another one straight away.
            polled.Wait(wakeCv_, lock, [this] { return wake_; });
            wake_ = false;
        }
        if (ctx.Done()) break;
        next = base::NextTick(next, poll, timers.Now());
    }
    std::map<std::string, std::thread> threads;
    {
        std::unique_lock lock(mu_);
        // Passes run on this thread, so no worker can start after the loop. Waits for those still
        // in a batch, including a call in progress.
        idle_.wait(lock, [this] { return running_.empty(); });
        threads.swap(threads_);
    }
    for (auto& [id, t] : threads) {
        if (t.joinable()) t.join();
    }
}

void Dispatcher::Wake() {
    std::lock_guard lock(wakeMu_);
    wake_ = true;
    wakeCv_.notify_all();
}

// Stops delivery and returns once no worker is running. Pauses nest: delivery resumes when each
// returned function has been called. Calls in progress are not cut short, so this can take as long
// as the slowest handler. The returned function must not outlive the dispatcher.
std::function<void()> Dispatcher::Pause(const Context& ctx) {
    {
        // Raised before the wait, so that start refuses new workers and the running set can only
        // shrink.
        std::lock_guard lock(mu_);
        ++pauses_;
    }
    auto once = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> resume = [this, once] {
        // Copies of the function share this flag, so calling it twice lowers the count once.
        if (once->exchange(true)) return;
        {
            std::lock_guard lock(mu_);
            --pauses_;
        }
        Wake();
    };
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (running_.empty()) return resume;
        }
        if (!base::SleepFor(ctx, kPausePoll)) {
            // The caller gets an exception instead of the function, so the pause has to be taken
            // back here.
            resume();
            std::rethrow_exception(ctx.Err());
        }
    }
}

Stats Dispatcher::Stats() const {
    // The qualified name is needed because inside this method Stats alone means the method. The
    // counters are read one after another, so they may be slightly out of step while workers run.
    dispatcher::Stats s;
    s.Delivered = delivered_.load();
    s.Skipped = skipped_.load();
    s.Failures = failures_.load();
    s.Lost = lost_.load();
    s.ManifestParses = manifests_.Parses();
    return s;
}

bool Dispatcher::isPaused() {
    std::lock_guard lock(mu_);
    return pauses_ > 0;
}

// Silent once ctx is done, as calls that fail during a shutdown would only fill the log.
void Dispatcher::logError(const Context& ctx, std::string_view what, const std::exception_ptr& err) {
    if (ctx.Done()) return;
    logf_(base::Format("no se pudo %s: %v", what, err));
}

namespace {

// A required extension missing, disabled or out of range; a manifest without
// requirements has none.
bool requirementsUnmet(const Manifest& manifest, const std::vector<domain::Extension>& installed) {
    if (manifest.Requires.empty()) return false;
    // The transparent comparison lets find take a string_view without building a string.
    std::map<std::string, Presence, std::less<>> presence;
    for (const auto& e : installed) presence[e.Id] = Presence{e.Version, e.Enabled};
    Lookup lookup = [&](std::string_view id) -> std::optional<Presence> {
        auto it = presence.find(id);
        if (it == presence.end()) return std::nullopt;
        return it->second;
    };
    return !manifest.Unmet(lookup, true).empty();
}

}  // namespace

// Without requirements the extension list is not read at all. If the list cannot be read the
// answer is false, so that error alone does not hold delivery back.
bool Dispatcher::suspended(const Context& ctx, const Manifest& manifest) {
    if (manifest.Requires.empty()) return false;
    std::vector<domain::Extension> installed;
    try {
        installed = st_.Extensions()->List(ctx);
    } catch (...) {
        logError(ctx, "listar las extensiones", std::current_exception());
        return false;
    }
    return requirementsUnmet(manifest, installed);
}

// A running worker stops when extensions are switched off: every host call
// would be refused, so events would be consumed with nothing done.
bool Dispatcher::switchedOff(const Context& ctx) {
    try {
        return !st_.ExtensionSwitch()->Get(ctx).Enabled;
    } catch (...) {
        logError(ctx, "consultar el interruptor", std::current_exception());
        // An unreadable switch counts as off. The events stay where they are and a later pass
        // tries again.
        return true;
    }
}

// One pass over the installed extensions. A read that fails ends the pass, and the next one starts
// over. The choice made here is provisional, since readDue checks again when the worker runs.
void Dispatcher::tick(const Context& ctx) {
    if (ctx.Done() || isPaused()) return;
    try {
        if (!st_.ExtensionSwitch()->Get(ctx).Enabled) return;
    } catch (...) {
        return logError(ctx, "consultar el interruptor", std::current_exception());
    }
    int64_t highest = 0;
    try {
        highest = st_.Events()->Bounds(ctx).Highest;
    } catch (...) {
        return logError(ctx, "consultar la bandeja", std::current_exception());
    }
    std::vector<domain::Extension> exts;
    try {
        exts = st_.Extensions()->List(ctx);
    } catch (...) {
        return logError(ctx, "listar las extensiones", std::current_exception());
    }
    std::map<std::string, domain::ExtensionDelivery> rows;
    try {
        for (auto& d : st_.ExtensionDeliveries()->List(ctx)) rows[d.ExtensionId] = std::move(d);
    } catch (...) {
        return logError(ctx, "listar las entregas", std::current_exception());
    }
    const int64_t now = lim_.Now->Now();
    for (const auto& ext : exts) {
        if (!ext.Enabled) continue;
        auto row = rows.find(ext.Id);
        if (row == rows.end() || row->second.State != domain::ExtensionDeliveryActive) continue;
        // A cursor at the highest stored event has nothing left to deliver, which spares idle
        // extensions a thread.
        if (row->second.NextAttemptAt > now || row->second.CursorSeq >= highest) continue;
        bool unmet = false;
        try {
            unmet = requirementsUnmet(*manifests_.Get(ext), exts);
        } catch (const std::exception&) {
            // A manifest that no longer parses is the batch's to report.
        }
        if (unmet) continue;
        start(ctx, ext.Id);
    }
}

// Starts a worker unless one is running for this extension, so that its events are handed over one
// at a time and in order.
void Dispatcher::start(const Context& ctx, const std::string& id) {
    std::thread previous;
    {
        std::lock_guard lock(mu_);
        // Tested again under the lock, because a pause may have begun after the pass checked for
        // one.
        if (pauses_ > 0) return;
        if (running_.contains(id)) {
            // The running worker may already have read its last batch. The mark makes it call Wake
            // when it ends, so new events do not wait for the next poll.
            again_.insert(id);
            return;
        }
        running_.insert(id);
        auto it = threads_.find(id);
        if (it != threads_.end()) {
            previous = std::move(it->second);
            threads_.erase(it);
        }
    }
    // The previous worker of this extension has left the running set, so it
    // is at its very end.
    if (previous.joinable()) previous.join();
    // ctx and id are copied because the thread outlives this call. An exception that left the
    // thread would end the process, so errors are caught and logged inside it.
    std::thread worker([this, ctx, id] {
        try {
            deliver(ctx, id);
        } catch (...) {
            logError(ctx, "entregar a " + id, std::current_exception());
        }
        bool rerun = false;
        {
            std::lock_guard lock(mu_);
            running_.erase(id);
            rerun = again_.erase(id) > 0;
            if (running_.empty()) idle_.notify_all();
        }
        if (rerun) Wake();
    });
    std::lock_guard lock(mu_);
    // The worker may have finished by now, but its handle stays joinable until the next start, Run
    // or the destructor joins it. The old handle was erased above, since assigning over a joinable
    // thread ends the process.
    threads_[id] = std::move(worker);
}

// Works off one extension under a lease on its row. When the claim is refused it returns without
// doing anything.
void Dispatcher::deliver(const Context& ctx, const std::string& id) {
    const int64_t now = lim_.Now->Now();
    try {
        if (!st_.ExtensionDeliveries()->Claim(ctx, id, owner_, now + millis(lim_.LeaseTTL), now)) return;
    } catch (...) {
        return logError(ctx, "reclamar la entrega de " + id, std::current_exception());
    }
    auto [wctx, cancel] = base::WithCancel(ctx);
    std::thread renewer([this, wctx = wctx, cancel = cancel, id] { renew(wctx, id, cancel); });
    // Runs on each way out, exceptions included, and in this order: the cancellation ends the
    // renewer's sleep, the join makes sure that no renewal follows the release, and the release
    // uses a fresh context because ctx may be done.
    base::Finally closing([&] {
        cancel();
        renewer.join();
        auto [fresh, freshCancel] = base::WithTimeout(base::Background(), kFreshWrite);
        try {
            st_.ExtensionDeliveries()->Release(fresh, id, owner_);
        } catch (...) {
            logf_(base::Format("no se pudo soltar la entrega de %s: %v", id, std::current_exception()));
        }
        freshCancel();
    });
    while (!wctx.Done() && !isPaused()) {
        if (switchedOff(wctx)) break;
        if (!deliverBatch(wctx, id)) break;
    }
}

// Extends the lease at a third of its length, every 20 s for 60 s, so a renewal that fails with an
// error is tried again before the lease runs out.
void Dispatcher::renew(const Context& wctx, const std::string& id, const base::CancelFunc& cancel) {
    base::TimerSource& timers = *lim_.Timers;
    const base::TimerSource::Duration every = timerDuration(lim_.LeaseTTL / 3);
    base::TimerSource::TimePoint next = timers.Now() + every;
    while (base::SleepUntil(wctx, next, timers)) {
        next = base::NextTick(next, every, timers.Now());
        const int64_t now = lim_.Now->Now();
        try {
            if (!st_.ExtensionDeliveries()->Renew(wctx, id, owner_, now + millis(lim_.LeaseTTL), now)) {
                // The row is no longer held by this dispatcher. Cancelling the worker's context
                // stops it before it hands over further events.
                cancel();
                return;
            }
        } catch (...) {
            logError(wctx, "renovar la entrega de " + id, std::current_exception());
        }
    }
}

}  // namespace qv::extension::dispatcher

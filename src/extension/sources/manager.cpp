/*
 * Keeps extensions' event streams connected and turns what arrives on them into stored events.
 * Open and Close change a source's row and stop its worker; the loop in Run compares the rows with
 * manifests, permissions and pauses, and starts or stops workers until both sides agree. A worker
 * is a reader thread that handles the stream plus a helper thread that renews the row's lease, and
 * it writes events only while its revision and lease still hold. `mu_` guards the workers, the
 * pause count and the running flag, `bytesMu_` the byte windows and pause deadlines. Worker
 * threads don't lock `mu_`, which lets stop() wait for them while holding it.
 */
#include "extension/sources/manager.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/timeutil.hpp"
#include "domain/extension_runtime.hpp"
#include "extension/httpclient/stream.hpp"
#include "extension/package.hpp"
#include "store/errors.hpp"
#include "store/extension_repos.hpp"
#include "store/fields_repos.hpp"

namespace qv::extension::sources {

QV_JSON_DEFINE(EventData)

namespace {

using namespace std::chrono_literals;

// The values index kStateNames, so both lists must keep the same order. The enum is unscoped
// because a worker holds its state as an atomic int.
enum State { kConnecting, kOpen, kReconnecting, kClosed };
constexpr const char* kStateNames[] = {"connecting", "open", "reconnecting", "closed"};

// Rounds toward zero: 30 s gives 30000, and anything under a millisecond gives 0.
int64_t millis(Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

base::TimerSource::Duration timerDuration(Duration d) {
    return std::chrono::duration_cast<base::TimerSource::Duration>(d);
}

// Cancel functions take their cause as an exception, so a plain reason is wrapped in one.
std::exception_ptr reasonError(std::string_view reason) {
    return std::make_exception_ptr(base::Error(std::string(reason)));
}

// Buckets of the byte windows: a bucket leaves the window whole.
constexpr int kWindowBuckets = 24;
// How long a source paused for want of disk space waits before it tries again.
constexpr std::chrono::minutes kDiskRetry{1};

// "24 horas" for whole hours, else as durations are written.
std::string spanText(Duration d) {
    // 24 h passes both tests; 90 min leaves a remainder of 30 min and falls through to the general
    // format.
    if (d >= 1h && d % 1h == Duration::zero()) return base::Format("%d horas", static_cast<int64_t>(d / 1h));
    return base::FormatDuration(d);
}

// Names this manager as a lease holder with 32 hex digits from 16 random bytes. The name is new
// for each Manager, so after a restart the process counts as another holder than before.
std::string newOwner() {
    try {
        return base::HexEncode(base::RandomBytes(16));
    } catch (const std::exception& e) {
        // Two managers with one owner name would both hold every lease.
        base::Log(std::string("fuentes: sin fuente aleatoria del sistema: ") + e.what());
        std::abort();
    }
}

}  // namespace

// Shared by the `workers_` map and the worker's own threads, so it outlives its entry in the map
// for as long as a thread still uses it.
struct Manager::worker {
    // The record it started from; only its reader thread changes LastEventId.
    store::ExtensionSource row;
    base::CancelFunc cancel;
    // Set as the reader's last act; after that, joining the thread takes no noticeable time.
    base::Event done;
    // Atomic because Status reads it under `mu_` while the reader thread writes it without that
    // lock.
    std::atomic<int> state{kConnecting};
    std::thread reader;
};

// Zero and negative limits both mean "use the default", so a limit can't be switched off by
// setting it to 0. Later code leans on this: it divides by Rate and calls Now and Timers without a
// check.
Limits withDefaults(Limits in) {
    Limits l = in;
    if (l.PerExtension <= 0) l.PerExtension = 4;
    if (l.Total <= 0) l.Total = 16;
    if (l.MaxPending <= 0) l.MaxPending = 1000;
    // With these two defaults a source may send 200 messages at once, then 50 a second; an empty
    // allowance is full again after 4 s.
    if (l.Rate <= 0) l.Rate = 50;
    if (l.Burst <= 0) l.Burst = 200;
    if (l.Reconcile <= Duration::zero()) l.Reconcile = 2s;
    if (l.LeaseTTL <= Duration::zero()) l.LeaseTTL = 30s;
    if (l.PendingPoll <= Duration::zero()) l.PendingPoll = 200ms;
    // Shifting by 20 counts in MiB: 64 MiB for a source, 128 MiB for all sources of one extension.
    if (l.SourceBytes <= 0) l.SourceBytes = int64_t{64} << 20;
    if (l.ExtensionBytes <= 0) l.ExtensionBytes = int64_t{128} << 20;
    if (l.BytesWindow <= Duration::zero()) l.BytesWindow = 24h;
    if (l.Now == nullptr) l.Now = &base::RealClock();
    if (l.Timers == nullptr) l.Timers = &base::SystemTimers();
    return l;
}

// The same text serves as worker key, pause key and stored event type. The byte count of an
// extension selects events by its "source:<id>:" prefix, so a change of this format must be made
// there too.
std::string KeyOf(std::string_view extensionId, std::string_view source) {
    return std::string("source:").append(extensionId).append(":").append(source);
}

// `lim_` is computed from `cfg_`, and members are initialized in the order the class declares
// them, so `cfg_` has to be declared first.
Manager::Manager(Config cfg) : cfg_(std::move(cfg)), lim_(withDefaults(cfg_.Limits)), owner_(newOwner()) {
    if (!cfg_.Logger) cfg_.Logger = [](std::string_view line) { base::Log(line); };
}

// Each reader must be joined before its worker goes away, since destroying a joinable std::thread
// ends the process.
Manager::~Manager() {
    std::lock_guard lock(mu_);
    while (!workers_.empty()) stop(workers_.begin()->first, "shutdown");
}

std::unique_ptr<Manager> New(Config cfg) {
    return std::make_unique<Manager>(std::move(cfg));
}

void Manager::log(const std::exception_ptr& err) {
    cfg_.Logger(base::Format("fuentes: %s", base::ErrorText(err)));
}

void Manager::wake() {
    if (cfg_.Wake) cfg_.Wake();
}

// Cuts short the wait between two passes of Run, so that a change takes effect without waiting for
// the Reconcile interval.
void Manager::Kick() {
    kick_.Notify();
}

// Call with `mu_` held and only once the worker is done or about to be, as join blocks. Erasing
// invalidates `it`, so loops take the next iterator beforehand.
void Manager::reap(std::map<std::string, std::shared_ptr<worker>>::iterator it) {
    if (it->second->reader.joinable()) it->second->reader.join();
    workers_.erase(it);
}

// Ends a worker and returns when its threads are gone and its lease release has been tried. Needs
// `mu_` held. A key without a worker is ignored, so callers need not check. The wait uses the
// background context, so a caller's cancellation can't leave a worker half stopped.
void Manager::stop(const std::string& key, std::string_view reason) {
    auto it = workers_.find(key);
    if (it == workers_.end()) return;
    it->second->cancel(reasonError(reason));
    (void)it->second->done.Wait(base::Background());
    // `key` may be a reference to the map's own key, which this erases; don't read it afterwards.
    reap(it);
}

// Records the source and leaves connecting to the next pass of Run, so a normal return means that
// the row is stored, not that the stream is open.
void Manager::Open(const Context& ctx, std::string_view extensionId, std::string_view source,
                   std::string_view url, const std::map<std::string, std::string>& headers) {
    try {
        // The stream is built and dropped at once, only so that the client can refuse a bad
        // request here, where the extension gets the error, instead of later in a worker.
        cfg_.Client->NewStream({std::string(extensionId), std::string(url), headers, ""});
    } catch (const httpclient::Error& e) {
        throw SourceError(e.Code, e.Message);
    }
    std::lock_guard lock(mu_);
    try {
        cfg_.Store->WithTx(ctx, [&](store::Store& tx) {
            auto repo = tx.ExtensionSources();
            try {
                repo->Get(ctx, extensionId, source);
            } catch (const std::exception& e) {
                if (!base::Is(e, store::ErrNotFound)) throw;
                // The limits apply to new rows only; replacing an existing source adds none. With
                // a limit of 4, a count of 3 lets the fourth in and a count of 4 refuses the
                // fifth.
                if (repo->CountOf(ctx, extensionId) >= lim_.PerExtension || repo->Count(ctx) >= lim_.Total) {
                    throw SourceError("too-many-sources", "Hay demasiadas fuentes de eventos abiertas.");
                }
            }
            repo->Put(ctx, extensionId, source, url, headers, now());
        });
    } catch (const SourceError&) {
        // The refusal above is meant for the extension and passes unchanged. Other failures are
        // logged in full and reported in general terms.
        throw;
    } catch (const std::exception&) {
        log(std::current_exception());
        throw SourceError("store-error", "No se pudo guardar la fuente de eventos.");
    }
    // Comes after the commit: if the transaction fails, the old worker goes on undisturbed.
    stop(KeyOf(extensionId, source), "replaced");
    Kick();
}

void Manager::Close(const Context& ctx, std::string_view extensionId, std::string_view source) {
    std::lock_guard lock(mu_);
    bool existed = false;
    try {
        cfg_.Store->WithTx(ctx, [&](store::Store& tx) {
            auto repo = tx.ExtensionSources();
            store::ExtensionSource row;
            try {
                row = repo->Get(ctx, extensionId, source);
            } catch (const std::exception& e) {
                // Closing an unknown source is no error. `existed` stays false, and no event is
                // written.
                if (base::Is(e, store::ErrNotFound)) return;
                throw;
            }
            existed = true;
            // Must precede Delete, because emit reads the row again for its last event id.
            emit(ctx, tx, "closed", "closed-by-extension", row, nullptr);
            repo->Delete(ctx, extensionId, source);
        });
    } catch (const std::exception&) {
        log(std::current_exception());
        throw SourceError("store-error", "No se pudo cerrar la fuente de eventos.");
    }
    stop(KeyOf(extensionId, source), "closed-by-extension");
    if (existed) wake();
}

SourceStatus Manager::Status(const Context& ctx, std::string_view extensionId, std::string_view source) {
    std::lock_guard lock(mu_);
    SourceStatus out{"closed", "", 0, ""};
    store::ExtensionSource row;
    try {
        row = cfg_.Store->ExtensionSources()->Get(ctx, extensionId, source);
    } catch (const std::exception& e) {
        if (base::Is(e, store::ErrNotFound)) return out;
        throw;
    }
    out.LastEventId = row.LastEventId;
    out.LastMessageAt = row.LastMessageAt;
    out.LastError = row.LastError;
    auto it = workers_.find(KeyOf(extensionId, source));
    // A row whose worker has finished, or never started, is reported as closed, along with the
    // last message and error saved in it.
    if (it != workers_.end() && !it->second->done.IsSet()) out.State = kStateNames[it->second->state.load()];
    return out;
}

// Stops all workers and keeps new ones from starting until the returned function is called. Pauses
// are counted, so with two in force both must be resumed. The function uses this manager and must
// not be called after its destruction.
std::function<void()> Manager::Pause(const Context& ctx) {
    {
        std::lock_guard lock(mu_);
        ++paused_;
        // All are cancelled before the first wait, so they wind down side by side and not one
        // after another.
        for (auto& [key, w] : workers_) w->cancel(reasonError("paused"));
    }
    auto once = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> resume = [this, once] {
        // Copies of the function share this flag, so calling it twice lowers the count once.
        if (once->exchange(true)) return;
        {
            std::lock_guard lock(mu_);
            --paused_;
        }
        Kick();
    };
    std::lock_guard lock(mu_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        // If `ctx` ends first, the pause is taken back and the error thrown. Workers already
        // cancelled are replaced by a later pass.
        if (!it->second->done.Wait(ctx)) {
            once->store(true);
            --paused_;
            Kick();
            std::rethrow_exception(ctx.Err());
        }
        auto next = std::next(it);
        reap(it);
        it = next;
    }
    return resume;
}

void Manager::Run(const Context& ctx) {
    {
        std::lock_guard lock(mu_);
        if (running_) throw base::Error("el gestor de fuentes ya está ejecutándose");
        running_ = true;
    }
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (paused_ == 0 && !ctx.Done()) {
                try {
                    reconcile(ctx);
                } catch (const std::exception&) {
                    // A failed pass is logged and the loop goes on; the next pass starts again
                    // from the stored rows.
                    log(std::current_exception());
                }
            }
        }
        // The wait ends on a Kick, when the interval is over or when `ctx` ends; only the last
        // leaves the loop.
        auto [tick, cancel] = base::WithTimeout(ctx, timerDuration(lim_.Reconcile), *lim_.Timers);
        (void)kick_.Wait(tick);
        cancel();
        if (ctx.Done()) break;
    }
    std::lock_guard lock(mu_);
    while (!workers_.empty()) stop(workers_.begin()->first, "shutdown");
    running_ = false;
}

// Makes the running workers match the stored rows. Runs with `mu_` held. Each row either gets or
// keeps a worker, loses it, or is deleted when its extension no longer declares the source.
void Manager::reconcile(const Context& runCtx) {
    // A pass that has started finishes its transactions whatever happens to Run.
    const Context ctx = base::WithoutCancel(runCtx);
    store::Store& st = *cfg_.Store;
    std::vector<store::ExtensionSource> rows = st.ExtensionSources()->List(ctx);
    std::vector<domain::Extension> exts = st.Extensions()->List(ctx);
    const bool switchOn = st.ExtensionSwitch()->Get(ctx).Enabled;

    std::map<std::string, const domain::Extension*, std::less<>> byId;
    // Points into `exts`, which must stay unchanged for the rest of the pass.
    for (const auto& e : exts) byId.emplace(e.Id, &e);
    const Lookup lookup = [&](std::string_view id) -> std::optional<Presence> {
        auto it = byId.find(id);
        if (it == byId.end()) return std::nullopt;
        return Presence{it->second->Version, it->second->Enabled};
    };
    // Parsed once per pass; an extension whose manifest no longer parses maps
    // to nothing and its sources are left alone until it is fixed.
    std::map<std::string, std::optional<Manifest>, std::less<>> manifests;
    auto manifestOf = [&](const domain::Extension& ext) -> const Manifest* {
        auto it = manifests.find(ext.Id);
        if (it == manifests.end()) {
            std::optional<Manifest> parsed;
            try {
                parsed = ParseManifest(ext.Manifest.text);
            } catch (const std::exception&) {
                log(std::make_exception_ptr(
                    base::Errorf("manifiesto de %s: %w", ext.Id, std::current_exception())));
            }
            // Failures are cached too, so a broken manifest is logged once per pass, however many
            // sources the extension has. Map nodes don't move, so returned pointers stay valid as
            // others are added.
            it = manifests.emplace(ext.Id, std::move(parsed)).first;
        }
        return it->second ? &*it->second : nullptr;
    };

    std::set<std::string> seen;
    for (const store::ExtensionSource& row : rows) {
        const std::string key = KeyOf(row.ExtensionId, row.Source);
        // Noted before any `continue`, so that the sweep at the end stops only workers whose row
        // is gone.
        seen.insert(key);
        if (auto it = workers_.find(key); it != workers_.end()) {
            // A finished worker is removed first, so the same pass can start a new one if nothing
            // else stands against it.
            if (it->second->done.IsSet()) {
                reap(it);
            } else if (it->second->row.Revision != row.Revision) {
                stop(key, "replaced");
            }
        }
        auto ext = byId.find(row.ExtensionId);
        const Manifest* manifest = nullptr;
        if (ext != byId.end()) {
            manifest = manifestOf(*ext->second);
            if (manifest == nullptr) {
                stop(key, "invalid-manifest");
                continue;
            }
        }
        // Stays false when the extension is gone, when its permissions don't name the source or
        // when its handler is missing or empty. In each case the row is deleted.
        bool declared = false;
        if (manifest != nullptr) {
            const auto& names = manifest->Permissions.Sources;
            auto handler = manifest->Events.Listen.Source.find(row.Source);
            declared = std::find(names.begin(), names.end(), row.Source) != names.end() &&
                       handler != manifest->Events.Listen.Source.end() && !handler->second.empty();
        }
        if (!declared) {
            stop(key, "removed");
            st.ExtensionSources()->Delete(ctx, row.ExtensionId, row.Source);
            continue;
        }
        // The row stays, so Status can still show its last error, but it gets no worker while the
        // reason is set.
        if (!row.ClosedReason.empty()) {
            stop(key, "terminal");
            continue;
        }
        // `declared` implies a manifest, and a manifest implies that the extension was found, so
        // both can be dereferenced from here on.
        const domain::Extension& e = *ext->second;
        const bool active = switchOn && e.Enabled && manifest->Unmet(lookup, true).empty();
        bool granted = false;
        for (const auto& p : e.Permissions) {
            granted = granted || (p.Kind == "source" && p.Name == row.Source && p.Granted && !p.Pending);
        }
        if (active && granted) {
            const bool diskLow = cfg_.Disk != nullptr && cfg_.Disk->Low();
            // Takes `runCtx` and not the detached `ctx`, so that the end of Run also ends the
            // worker.
            if (!workers_.contains(key) && !pausedNow(key) && !diskLow) claimAndStart(runCtx, row);
            continue;
        }
        // Only a worker that was running yields a "closed" event, so a source that remains
        // disabled doesn't add one on every pass.
        if (workers_.contains(key)) {
            const char* reason = active ? "permission-revoked" : "disabled";
            stop(key, reason);
            // Written after stop() has returned, so no message from that worker can follow its
            // "closed" event.
            st.WithTx(ctx, [&](store::Store& tx) { emit(ctx, tx, "closed", reason, row, nullptr); });
            wake();
        }
    }
    for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        if (!seen.contains(it->first)) stop(it->first, "removed");
        it = next;
    }
}

// Takes the row's lease and starts a worker under it. If the lease is refused, this does nothing
// and a later pass tries again.
void Manager::claimAndStart(const Context& runCtx, const store::ExtensionSource& row) {
    const Context ctx = base::WithoutCancel(runCtx);
    bool claimed = false;
    store::ExtensionSource fresh;
    cfg_.Store->WithTx(ctx, [&](store::Store& tx) {
        auto repo = tx.ExtensionSources();
        const int64_t at = now();
        claimed = repo->Claim(ctx, row.ExtensionId, row.Source, owner_, at + millis(lim_.LeaseTTL), at);
        if (!claimed) return;
        fresh = repo->Get(ctx, row.ExtensionId, row.Source);
        // The row was listed before this transaction and may have changed since. The lease just
        // taken is then given back, and the next pass sees the new row.
        if (fresh.Revision != row.Revision || !fresh.ClosedReason.empty()) {
            repo->Release(ctx, row.ExtensionId, row.Source, owner_);
            claimed = false;
        }
    });
    if (!claimed) return;
    auto w = std::make_shared<worker>();
    w->row = std::move(fresh);
    auto [wctx, cancel] = base::WithCancel(runCtx);
    w->cancel = cancel;
    workers_[KeyOf(row.ExtensionId, row.Source)] = w;
    // The thread holds its own copies of the worker pointer and the context, since the locals end
    // with this call.
    w->reader = std::thread([this, w, wctx = wctx] { runWorker(wctx, w); });
}

void Manager::renewLease(const Context& wctx, const std::shared_ptr<worker>& w) {
    const Context ctx = base::WithoutCancel(wctx);
    // A third of the lease: with 30 s it is renewed every 10 s, well before it lapses. The 1 ms
    // floor keeps a tiny lease from turning this into a busy loop.
    const Duration every = std::max<Duration>(lim_.LeaseTTL / 3, 1ms);
    while (base::SleepFor(wctx, timerDuration(every), *lim_.Timers)) {
        bool renewed = false;
        try {
            const int64_t at = now();
            renewed = cfg_.Store->ExtensionSources()->Renew(ctx, w->row.ExtensionId, w->row.Source, owner_,
                                                            at + millis(lim_.LeaseTTL), at);
        } catch (const std::exception&) {
            log(std::current_exception());
        }
        // A store error counts like a refusal, with no second try: the worker can no longer show
        // that it holds the source, so it stops reading.
        if (!renewed) {
            w->cancel(reasonError("lease-lost"));
            return;
        }
    }
}

// Body of a reader thread: runs the stream until it ends or is cancelled, then shuts down in a
// fixed order. Errors are logged and end the worker; a later pass can start another.
void Manager::runWorker(const Context& wctx, const std::shared_ptr<worker>& w) {
    // Outlives cancellation, so that errors and the closing state can still be written while the
    // worker is being stopped.
    const Context ctx = base::WithoutCancel(wctx);
    const std::string extId = w->row.ExtensionId;
    const std::string source = w->row.Source;
    const int64_t revision = w->row.Revision;
    std::thread renewer([this, wctx, w] { renewLease(wctx, w); });
    try {
        // The saved last event id goes with the request, so the server can continue from the last
        // stored message.
        auto stream = cfg_.Client->NewStream({extId, w->row.Url, w->row.Headers, w->row.LastEventId});
        double tokens = lim_.Burst;
        base::TimerSource::TimePoint last = lim_.Timers->Now();
        httpclient::StreamHandler handler;
        handler.Connected = [&] {
            w->state = kOpen;
            writeEvent(wctx, w, "open", nullptr);
        };
        handler.Message = [&](const Context& sctx, const httpclient::SSEMessage& msg) {
            onMessage(sctx, w, msg, tokens, last);
        };
        handler.Dropped = [&](const std::string& reason) {
            // The two updates are tried separately, so a failure to count the dropped message
            // doesn't keep its reason from being saved.
            auto repo = cfg_.Store->ExtensionSources();
            try {
                repo->RecordDropped(ctx, extId, source, revision);
            } catch (const std::exception&) {
                log(std::current_exception());
            }
            try {
                repo->SetError(ctx, extId, source, revision, "Se descartó un mensaje: " + reason, now());
            } catch (const std::exception&) {
                log(std::current_exception());
            }
        };
        handler.Reconnecting = [&](const std::exception_ptr& err, Duration) {
            w->state = kReconnecting;
            try {
                cfg_.Store->ExtensionSources()->SetError(ctx, extId, source, revision, base::ErrorText(err),
                                                         now());
            } catch (const std::exception&) {
                log(std::current_exception());
            }
        };
        httpclient::StreamEnd end = stream->Run(wctx, handler);
        // Only a stream that ended by itself is closed for good here. After a cancellation the row
        // stays open, because whoever cancelled either records the closing or expects a new worker
        // later.
        if (end.Reason != "canceled" && !wctx.Done()) {
            try {
                cfg_.Store->WithTx(ctx, [&](store::Store& tx) {
                    // The row's closing and its event share one transaction, so neither is stored
                    // without the other.
                    tx.ExtensionSources()->Close(ctx, extId, source, owner_, revision, end.Reason,
                                                 end.Err ? base::ErrorText(end.Err) : "", now());
                    emit(ctx, tx, "closed", end.Reason, w->row, nullptr);
                });
                wake();
            } catch (const std::exception& e) {
                cfg_.Logger(base::Format("fuentes: cerrar fuente: %s", std::string(e.what())));
            }
            w->state = kClosed;
        }
    } catch (const std::exception&) {
        log(std::current_exception());
    }
    // Wakes the renewer from its sleep; without this, the join would wait for as long as the lease
    // can be renewed.
    w->cancel(reasonError("finished"));
    renewer.join();
    try {
        // Follows the join, so the renewer can't touch the lease once it has been released.
        cfg_.Store->ExtensionSources()->Release(base::Background(), extId, source, owner_);
    } catch (const std::exception&) {
        log(std::current_exception());
    }
    // Must stay last: stop() and Pause take it as the sign that the worker has finished with the
    // store.
    w->done.Set();
}

// Holds a message back until the rate allows it and the extension has room for more pending
// events, then stores it. It blocks the stream's handler, so nothing is skipped. `tokens` and
// `last` live in runWorker and belong to its thread alone.
void Manager::onMessage(const Context& ctx, const std::shared_ptr<worker>& w,
                        const httpclient::SSEMessage& msg, double& tokens,
                        base::TimerSource::TimePoint& last) {
    base::TimerSource& timers = *lim_.Timers;
    for (;;) {
        const auto t = timers.Now();
        const double elapsed = std::chrono::duration<double>(t - last).count();
        // At 50 a second, 0.1 s of quiet adds 5 tokens; the total never exceeds Burst, however
        // long the quiet.
        tokens = std::min<double>(lim_.Burst, tokens + elapsed * lim_.Rate);
        last = t;
        if (tokens >= 1) {
            tokens -= 1;
            for (;;) {
                int64_t pending = 0;
                try {
                    pending = cfg_.Store->ExtensionSources()->PendingEvents(base::WithoutCancel(ctx),
                                                                            w->row.ExtensionId);
                } catch (const std::exception&) {
                    log(std::current_exception());
                    // The message is not stored and the last event id not advanced, so a new
                    // worker asks for it again.
                    w->cancel(std::current_exception());
                    return;
                }
                if (pending < lim_.MaxPending) {
                    // The context may have ended while the queue was full; the message is left for
                    // the next connection.
                    if (ctx.Done()) return;
                    writeEvent(ctx, w, "message", &msg);
                    return;
                }
                if (!base::SleepFor(ctx, timerDuration(lim_.PendingPoll), timers)) return;
            }
        }
        // Time until one whole token is there: with 0.5 left and 50 a second, 0.01 s. The loop
        // then counts again from the clock and doesn't assume that the sleep was exact.
        const auto wait = std::chrono::nanoseconds(static_cast<int64_t>((1 - tokens) / lim_.Rate * 1e9));
        if (!base::SleepFor(ctx, timerDuration(wait), timers)) return;
    }
}

// Stores one event for a worker, with `msg` null for a change of state. Any failure cancels the
// worker, because going on would leave a gap in what is stored.
void Manager::writeEvent(const Context& wctx, const std::shared_ptr<worker>& w, std::string_view kind,
                         const httpclient::SSEMessage* msg) {
    const Context ctx = base::WithoutCancel(wctx);
    const store::ExtensionSource& row = w->row;
    int64_t bytes = 0;
    try {
        cfg_.Store->WithTx(ctx, [&](store::Store& tx) {
            auto repo = tx.ExtensionSources();
            store::ExtensionSource current = repo->Get(ctx, row.ExtensionId, row.Source);
            // Checked inside the transaction, so a worker that was replaced or lost its lease
            // can't write beside its successor.
            if (current.Revision != row.Revision || current.LeaseOwner != owner_) {
                throw base::Error(store::ErrStaleDelivery);
            }
            bytes = emit(ctx, tx, kind, "", row, msg);
            if (msg != nullptr) {
                // Saved together with the event, so a restart continues right after the last
                // message stored.
                repo->RecordMessage(ctx, row.ExtensionId, row.Source, owner_, row.Revision, msg->LastEventID,
                                    now());
            }
        });
    } catch (const std::exception&) {
        log(std::current_exception());
        w->cancel(std::current_exception());
        return;
    }
    if (msg == nullptr) {
        wake();
        return;
    }
    // Changed only after the commit, so the copy in memory never runs ahead of the store.
    w->row.LastEventId = msg->LastEventID;
    // The message that reaches a bound is stored: nothing read from the
    // stream is dropped, and the source stops reading until there is room.
    int64_t until = 0;
    std::string reason;
    try {
        reason = overBound(ctx, w, bytes, until);
    } catch (const std::exception&) {
        log(std::current_exception());
        // The message is already stored, so its event is still announced below; only further
        // reading stops.
        w->cancel(std::current_exception());
    }
    wake();
    if (!reason.empty()) pauseSource(ctx, w, reason, until);
}

// Finds a byte window or fills a new one from the stored events, so that the totals survive a
// restart. Call with `bytesMu_` held. The reference stays valid when other keys are added.
base::ByteWindow& Manager::windowOf(const Context& ctx,
                                    std::map<std::string, base::ByteWindow, std::less<>>& windows,
                                    const std::string& key, const store::EventBytesFilter& which) {
    auto it = windows.find(key);
    if (it != windows.end()) return it->second;
    base::ByteWindow window(std::chrono::duration_cast<std::chrono::milliseconds>(lim_.BytesWindow),
                            kWindowBuckets);
    const int64_t span = millis(lim_.BytesWindow);
    // The store adds up bytes in steps as wide as one bucket: 24 h in 24 buckets gives 3,600,000
    // ms, an hour. The minimum of 1 keeps the step from being zero for very short windows.
    for (const store::EventBytes& b : cfg_.Store->Events()->BytesSince(
             ctx, now() - span, std::max<int64_t>(span / kWindowBuckets, 1), which)) {
        window.Add(b.BucketStart, b.Bytes);
    }
    return windows.emplace(key, std::move(window)).first->second;
}

// Returns why the source must pause, or an empty string while there is room. `until` is set only
// with a reason and is the time from which it may start again.
std::string Manager::overBound(const Context& ctx, const std::shared_ptr<worker>& w, int64_t bytes,
                               int64_t& until) {
    const int64_t at = now();
    if (cfg_.Disk != nullptr && cfg_.Disk->Low()) {
        until = at + millis(kDiskRetry);
        return base::Format(
            "quedan %s libres en el disco y se reservan %s para la tienda; se reconecta sola cuando vuelva a "
            "haber espacio",
            formatBytes(std::max<int64_t>(cfg_.Disk->Free(), 0)), formatBytes(cfg_.Disk->Floor()));
    }
    const std::string& ext = w->row.ExtensionId;
    const std::string key = KeyOf(ext, w->row.Source);
    std::lock_guard lock(bytesMu_);
    // A window read from the store now already holds this message.
    const bool sourceKnown = sourceBytes_.contains(key);
    // Both flags must be read before windowOf, which adds the missing entry. Read later, they
    // would always be true, and a message already in a fresh window would count twice.
    const bool extensionKnown = extensionBytes_.contains(ext);
    base::ByteWindow& source = windowOf(ctx, sourceBytes_, key, {.Type = key});
    // The final colon keeps extensions with similar ids apart: "source:a:" doesn't match
    // "source:ab:x".
    base::ByteWindow& extension = windowOf(ctx, extensionBytes_, ext, {.TypePrefix = "source:" + ext + ":"});
    if (sourceKnown) source.Add(at, bytes);
    if (extensionKnown) extension.Add(at, bytes);
    const int64_t sourceTotal = source.Total(at);
    const int64_t extensionTotal = extension.Total(at);
    if (sourceTotal < lim_.SourceBytes && extensionTotal < lim_.ExtensionBytes) return "";
    until = at;
    // Both bounds must have room again, so the later time wins: if the source has room in 2 h and
    // the extension in 5 h, the pause lasts 5 h.
    if (sourceTotal >= lim_.SourceBytes) until = std::max(until, source.RoomAt(at, lim_.SourceBytes));
    if (extensionTotal >= lim_.ExtensionBytes)
        until = std::max(until, extension.RoomAt(at, lim_.ExtensionBytes));
    return base::Format(
        "sus eventos de las últimas %s pesan %s en esta fuente y %s en la extensión (el máximo es %s por "
        "fuente y %s por extensión); se reconecta sola en %s, desde el último mensaje guardado",
        spanText(lim_.BytesWindow), formatBytes(sourceTotal), formatBytes(extensionTotal),
        formatBytes(lim_.SourceBytes), formatBytes(lim_.ExtensionBytes),
        base::FormatDuration(std::chrono::milliseconds(until - at)));
}

void Manager::pauseSource(const Context& ctx, const std::shared_ptr<worker>& w, const std::string& reason,
                          int64_t until) {
    const std::string key = KeyOf(w->row.ExtensionId, w->row.Source);
    {
        std::lock_guard lock(bytesMu_);
        // Set before the worker is cancelled; otherwise a pass in between could reap it and
        // connect again at once. The deadline is kept in memory only.
        pausedUntil_[key] = until;
    }
    const std::string text = base::Format("La fuente «%s» se pausó: %s.", w->row.Source, reason);
    try {
        // This and the log entry below only inform. If either fails, the pause still takes effect.
        cfg_.Store->ExtensionSources()->SetError(ctx, w->row.ExtensionId, w->row.Source, w->row.Revision,
                                                 text, now());
    } catch (const std::exception&) {
        log(std::current_exception());
    }
    store::ExtensionLogRecord note;
    note.ExtensionId = w->row.ExtensionId;
    note.Kind = std::string(domain::ExtensionLogError);
    note.At = now();
    note.What = "source-paused";
    note.Detail = text;
    try {
        cfg_.Store->ExtensionLog()->Append(ctx, note);
    } catch (const std::exception&) {
        log(std::current_exception());
    }
    cfg_.Logger(base::Format("fuentes: %s: %s", key, text));
    w->cancel(reasonError("paused-quota"));
}

// Expired pauses are dropped when asked about. One that ends exactly now is over.
bool Manager::pausedNow(const std::string& key) {
    std::lock_guard lock(bytesMu_);
    auto it = pausedUntil_.find(key);
    if (it == pausedUntil_.end()) return false;
    if (it->second > now()) return true;
    pausedUntil_.erase(it);
    return false;
}

// Writes one event within the caller's transaction and returns its stored size, which the byte
// limits count. A change of state has no message, so its last event id comes from the row.
int64_t Manager::emit(const Context& ctx, store::Store& tx, std::string_view kind, std::string_view reason,
                      const store::ExtensionSource& row, const httpclient::SSEMessage* msg) {
    EventData data;
    data.ReceivedAt = now();
    data.Source = row.Source;
    data.Kind = kind;
    data.Reason = reason;
    if (msg != nullptr) {
        data.Event = msg->Event;
        data.Data = msg->Data;
        data.LastEventId = msg->LastEventID;
    } else {
        store::ExtensionSource current = tx.ExtensionSources()->Get(ctx, row.ExtensionId, row.Source);
        // `row` may be a copy older than the transaction. If the source has been opened anew
        // since, throwing undoes the caller's other changes too.
        if (current.Revision != row.Revision) throw base::Error(store::ErrStaleDelivery);
        data.LastEventId = current.LastEventId;
    }
    store::EventRecord event{KeyOf(row.ExtensionId, row.Source), base::json::Marshal(data), data.ReceivedAt,
                             "", 0};
    tx.Events()->Emit(ctx, event);
    return store::StoredEventBytes(event);
}

}  // namespace qv::extension::sources

/*
 * Delivers stored events to one extension in batches and records how far it got. deliverBatch
 * reads the extension and its delivery row, jumps over purged events, lists the next ones and lets
 * deliverEvents route each to a handler or pass it over. The struct batch carries the state
 * between these steps: cursor is what the row holds, position is what has been dealt with since. A
 * batch ends with one row write that stores the position: advanceCursor after progress, fail after
 * an error, postpone when the runner is busy. The position is not stored between events, so a
 * process that dies mid-batch sees those events again. Row writes name owner_, so the lease must
 * be claimed first.
 */
#include <cmath>
#include <random>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "extension/dispatcher/dispatcher.hpp"
#include "store/errors.hpp"
#include "store/extension_repos.hpp"
#include "store/fields_repos.hpp"

namespace qv::extension::dispatcher {

namespace {

using namespace std::chrono_literals;

// Uniform in [0, 1) from one generator shared by the process.
double uniform() {
    // Workers of different extensions run on their own threads and may draw at the same moment,
    // and the generator changes state with each draw, so the lock covers it.
    static std::mutex mu;
    static std::mt19937_64 gen{std::random_device{}()};
    std::lock_guard lock(mu);
    return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

// Keeps empty pieces, which route relies on to reject malformed types: "source::feed" gives
// "source", "" and "feed", and a string without a colon comes back as one piece.
std::vector<std::string> splitColons(std::string_view s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(':', start);
        parts.emplace_back(
            s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

// Wait before the next attempt after n failures in a row. Values of n below 1 count as 1, and
// counts past the end of the list stay on its last step: with the seven default steps, n = 2 gives
// 5 s, and both n = 7 and n = 8 give 1 h.
Duration Limits::BackoffFor(int64_t n) const {
    Limits l = withDefaults(*this);
    size_t index = static_cast<size_t>(std::max<int64_t>(n, 1) - 1);
    // withDefaults never leaves Backoff empty, so size() - 1 cannot wrap around.
    index = std::min(index, l.Backoff.size() - 1);
    Duration base = l.Backoff[index];
    if (l.Jitter == 0) return base;
    double u = uniform();
    // Maps u from [0, 1) to a factor from 1 - Jitter up to 1 + Jitter. With a base of 5 s, a
    // jitter of 0.2 and u = 0.75 the factor is 1 + 0.5 * 0.2 = 1.1, which gives 5.5 s.
    double v = static_cast<double>(base.count()) * (1 + (2 * u - 1) * l.Jitter);
    return Duration(static_cast<int64_t>(std::trunc(v)));
}

// Kind and name pairs that are in force now. A permission still pending is left out even if it is
// also marked granted, and kinds other than "event" and "source" play no part in routing.
PermissionSet permissionsOf(const domain::Extension& ext) {
    PermissionSet set;
    for (const auto& p : ext.Permissions) {
        if ((p.Kind == "event" || p.Kind == "source") && p.Granted && !p.Pending) set.emplace(p.Kind, p.Name);
    }
    return set;
}

// Decides whether this extension takes the event and with which handler and input form. It needs
// both a listener in the manifest and a permission in force. It reads nothing from the store, so
// recheck can run it again with fresh permissions.
Route route(const Manifest& manifest, const PermissionSet& perms, std::string_view extensionId,
            const domain::StoredEvent& event) {
    Route r;
    const auto& listen = manifest.Events.Listen;
    std::pair<std::string, std::string> permission{"event", event.Type};
    if (event.Type.starts_with("source:")) {
        auto parts = splitColons(event.Type);
        // A source event belongs to the extension named in its type. For "tags",
        // "source:tags:feed" passes and then needs the listener "feed" and the permission
        // source/feed, while "source:acme:feed" and "source:tags:" are not taken.
        if (parts.size() != 3 || parts[1].empty() || parts[2].empty() || parts[1] != extensionId) return r;
        auto it = listen.Source.find(parts[2]);
        if (it != listen.Source.end()) r.Handler = it->second;
        r.Form = InputForm::Source;
        permission = {"source", parts[2]};
    } else {
        auto it = listen.Internal.find(event.Type);
        if (it != listen.Internal.end()) r.Handler = it->second;
        // An extension does not get the internal events it emitted itself, which keeps a handler
        // from triggering itself without end.
        if (event.ExtensionId == extensionId) return r;
    }
    if (r.Handler.empty()) return r;
    r.Taken = perms.contains(permission);
    return r;
}

std::string envelopeInput(const domain::StoredEvent& event, std::string_view machineId) {
    domain::EventEnvelope env = event.Envelope(machineId);
    // Modules get compact JSON with <, > and & escaped, the payload included.
    if (!env.Data.text.empty()) env.Data.text = base::json::Compact(env.Data.text, true);
    return base::json::Marshal(env);
}

// Input for a source handler: the payload's own members plus the event's id, with no envelope
// around them. Anything but a JSON object throws, which handOver records as a failure of the
// event.
std::string sourceInput(const domain::StoredEvent& event) {
    std::map<std::string, base::json::Raw> members;
    bool isNull = false;
    try {
        // Decoded as a plain value first so that null is told apart from an object and refused
        // explicitly.
        base::json::Value v = base::json::Decode<base::json::Value>(event.Data.text);
        isNull = v.IsNull();
        if (!isNull) members = base::json::Decode<std::map<std::string, base::json::Raw>>(event.Data.text);
    } catch (...) {
        throw base::Errorf("los datos de la fuente no son un objeto JSON: %w", std::current_exception());
    }
    if (isNull) throw base::Error("los datos de la fuente no son un objeto JSON");
    for (auto& [name, value] : members) value.text = base::json::Compact(value.text, true);
    // Set last, so the event's id replaces a member called "id" that the payload may carry.
    members["id"].text = base::json::Marshal(event.Id);
    return base::json::Marshal(members);
}

// The machine id goes into envelopes alone, so a failing identity lookup does not hold up source
// events. With no identity function set the envelope gets an empty id.
std::string Dispatcher::buildInput(InputForm form, const domain::StoredEvent& event, const std::string& id) {
    if (form == InputForm::Source) return sourceInput(event);
    std::string machineId;
    if (identity_) {
        try {
            machineId = identity_(id);
        } catch (...) {
            throw base::Errorf("no se pudo obtener el identificador de la máquina de la extensión: %w",
                               std::current_exception());
        }
    }
    return envelopeInput(event, machineId);
}

// Returns a short text and a separate report. The text goes into both the row and the note, the
// module's standard error into the note alone. Errors that do not come from the runner have no
// report.
std::pair<std::string, std::string> Dispatcher::describe(const std::exception_ptr& err) const {
    if (const auto* re = base::As<runner::Error>(err)) {
        // Trimmed before the cut, so that leading blanks do not use up the byte limit.
        std::string report(
            base::CutBytes(base::TrimSpace(re->Stderr), static_cast<size_t>(lim_.StderrReport)));
        return {base::Format("%s: %s", runner::String(re->Kind), re->Message), report};
    }
    return {base::ErrorText(err), ""};
}

// Adds an entry to the extension's error log and then trims that log to ErrorKeep entries. It runs
// on its own deadline, so a cancelled worker can still leave its note. Store errors are logged and
// go no further, and the caller carries on with its row write.
void Dispatcher::noteError(const std::string& id, std::string_view code, const std::string& text) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), kFreshWrite);
    auto logs = st_.ExtensionLog();
    try {
        logs->Append(ctx, {id, "error", lim_.Now->Now(), "", "", std::string(code), text});
    } catch (...) {
        logf_(base::Format("no se pudo anotar un error de %s (%s): %v", id, code, std::current_exception()));
        cancel();
        return;
    }
    try {
        logs->TrimErrors(ctx, id, lim_.ErrorKeep);
    } catch (...) {
        logf_(base::Format("no se pudo recortar el registro de errores de %s: %v", id,
                           std::current_exception()));
    }
    cancel();
}

// Shared handling of refused row writes. A stale delivery means the lease has moved to another
// owner, so the result is dropped with a log line. A row that is not found is passed over
// silently.
void Dispatcher::writeFailed(const Context& ctx, const std::string& id, std::string_view step,
                             const std::exception_ptr& err) {
    if (base::Is(err, store::ErrStaleDelivery)) {
        logf_(base::Format("la entrega de %s ya no es de este despachador (al %s)", id, step));
        return;
    }
    if (base::Is(err, store::ErrNotFound)) return;
    logError(ctx, std::string(step) + " de " + id, err);
}

// Records a failed attempt: a note in the error log, then the row with its count, the time of the
// next attempt and the cursor just before the failing event. A null event means the failure
// concerns the batch as a whole, as with an unreadable manifest.
void Dispatcher::fail(const std::string& id, const domain::ExtensionDelivery& row, int64_t cursor,
                      bool progress, const domain::StoredEvent* event, const std::exception_ptr& err) {
    // The count belongs to the event the delivery is stuck on. With 5 failures on the row, getting
    // past three events and failing on the fourth gives 1; failing on the first again gives 6.
    const int64_t n = progress ? 1 : row.Failures + 1;
    const int64_t now = lim_.Now->Now();
    auto [text, report] = describe(err);
    const int64_t next =
        now + std::chrono::duration_cast<std::chrono::milliseconds>(lim_.BackoffFor(n)).count();
    std::string note = event != nullptr ? base::Format("Evento %s (id %s, seq %d), intento %d: %s",
                                                       event->Type, event->Id, event->Seq, n, text)
                                        : base::Format("Intento %d: %s", n, text);
    if (!report.empty()) note += "\nstderr del módulo:\n" + report;
    noteError(id, "event-failed", note);
    // The eighth failure in a row adds a second note. This code does not set the row's state, it
    // only hands n to the repository's Fail, so this limit and the one there have to agree.
    if (n > 7) {
        noteError(id, "delivery-suspended",
                  base::Format("Se suspendió la entrega de eventos tras %d fallos seguidos; hay que "
                               "reanudarla desde la sección de extensiones.",
                               n));
    }
    auto [ctx, cancel] = base::WithTimeout(base::Background(), kFreshWrite);
    try {
        st_.ExtensionDeliveries()->Fail(ctx, id, owner_, domain::DeliveryFailure{cursor, n, next, text, now});
        failures_.fetch_add(1);
    } catch (...) {
        writeFailed(base::Background(), id, "anotar el fallo", std::current_exception());
    }
    cancel();
}

// Puts the event off by the first backoff step, about one second, without raising the failure
// count or writing a note: a busy runner says nothing about the extension.
void Dispatcher::postpone(const std::string& id, int64_t cursor) {
    const int64_t now = lim_.Now->Now();
    const int64_t next =
        now + std::chrono::duration_cast<std::chrono::milliseconds>(lim_.BackoffFor(1)).count();
    auto [ctx, cancel] = base::WithTimeout(base::Background(), kFreshWrite);
    try {
        st_.ExtensionDeliveries()->Postpone(ctx, id, owner_, cursor, next, now);
    } catch (...) {
        writeFailed(base::Background(), id, "aplazar la entrega", std::current_exception());
    }
    cancel();
}

// One batch of one extension as its steps pass it on.
struct Dispatcher::batch {
    std::string id;
    domain::Extension ext;
    // As read at the start of the batch. Its failure count is what fail builds on.
    domain::ExtensionDelivery row;
    // Null when the stored manifest could not be parsed. deliverBatch returns before deliverEvents
    // in that case, so the later steps use it unchecked.
    std::shared_ptr<const Manifest> manifest;
    // The stored cursor, moved past the events lost before delivery.
    int64_t cursor = 0;
    // The last event handed over or passed over.
    int64_t position = 0;
    Stop stop = Stop::None;
};

// Returns true when another batch should follow at once, and false when the worker should end. The
// caller must hold the lease of the row.
bool Dispatcher::deliverBatch(const Context& ctx, const std::string& id) {
    const int64_t now = lim_.Now->Now();
    batch b{.id = id};
    if (!readDue(ctx, b, now)) return false;

    // Parsed ahead of the requirement check, which reads the same manifest;
    // a manifest that does not parse has no requirements to check.
    std::exception_ptr parseErr;
    try {
        b.manifest = manifests_.Get(b.ext);
    } catch (...) {
        parseErr = std::current_exception();
    }
    if (b.manifest && suspended(ctx, *b.manifest)) return false;

    b.cursor = b.row.CursorSeq;
    if (!skipLost(ctx, b, now)) return false;
    std::vector<domain::StoredEvent> events;
    try {
        events = st_.Events()->List(ctx, b.cursor, lim_.Batch);
    } catch (...) {
        logError(ctx, "leer los eventos", std::current_exception());
        return false;
    }
    if (events.empty()) return false;
    // Checked after the event list, so a broken manifest costs an attempt only when there is
    // something to deliver.
    if (!b.manifest) {
        fail(id, b.row, b.cursor, false, nullptr,
             std::make_exception_ptr(base::Errorf("el manifest guardado no se puede leer: %w", parseErr)));
        return false;
    }

    b.position = b.cursor;
    // False means that fail or postpone has already stored the position, and a further cursor
    // write would be superfluous.
    if (!deliverEvents(ctx, b, events)) return false;
    if (b.position > b.cursor && !advanceCursor(b)) return false;
    switch (b.stop) {
        case Stop::None:
            // A full batch suggests that more events are waiting. With a limit of 2 and five
            // events the batches hold 2, 2 and 1, and the last one ends the worker.
            return static_cast<int64_t>(events.size()) == static_cast<int64_t>(lim_.Batch);
        case Stop::Changed:
            // The next batch reads the extension and its manifest anew. Without progress it
            // returns false, so that a lasting change cannot keep the worker spinning.
            return b.position > b.cursor;
        case Stop::Interrupted:
            return false;
    }
    return false;
}

// Loads the extension and its row into b and tells whether delivery is due. The worker starts some
// time after the pass that chose it, so the conditions are checked again on fresh data. A record
// that has gone is no error and is not logged.
bool Dispatcher::readDue(const Context& ctx, batch& b, int64_t now) {
    try {
        b.ext = st_.Extensions()->Get(ctx, b.id);
    } catch (...) {
        if (!base::Is(std::current_exception(), store::ErrNotFound)) {
            logError(ctx, "leer la extensión " + b.id, std::current_exception());
        }
        return false;
    }
    try {
        b.row = st_.ExtensionDeliveries()->Get(ctx, b.id);
    } catch (...) {
        if (!base::Is(std::current_exception(), store::ErrNotFound)) {
            logError(ctx, "leer la entrega de " + b.id, std::current_exception());
        }
        return false;
    }
    return b.ext.Enabled && b.row.State == domain::ExtensionDeliveryActive && b.row.NextAttemptAt <= now;
}

// Moves the cursor over events that were purged before they could be delivered. False means that
// the batch must not go on.
bool Dispatcher::skipLost(const Context& ctx, batch& b, int64_t now) {
    store::EventBounds bounds;
    try {
        bounds = st_.Events()->Bounds(ctx);
    } catch (...) {
        logError(ctx, "consultar la bandeja", std::current_exception());
        return false;
    }
    // With the cursor at 10, a lowest event of 11 or less leaves no gap.
    if (bounds.Lowest <= 0 || bounds.Lowest <= b.cursor + 1) return true;
    // Cursor 10 and lowest 50 give 50 - 10 - 1 = 39 lost events, 11 to 49, and a new cursor of 49.
    const int64_t lost = bounds.Lowest - b.cursor - 1;
    try {
        st_.ExtensionDeliveries()->MarkLost(ctx, b.id, owner_, lost, bounds.Lowest - 1, now);
    } catch (...) {
        writeFailed(ctx, b.id, "anotar la pérdida", std::current_exception());
        return false;
    }
    lost_.fetch_add(static_cast<uint64_t>(lost));
    noteError(
        b.id, "events-lost",
        base::Format("Se perdieron %d eventos (del %d al %d): la bandeja los purgó antes de entregarlos.",
                     lost, b.cursor + 1, bounds.Lowest - 1));
    // Moved after the row has taken the loss. As position starts from this value, lost events do
    // not count as progress and do not restart the failure count.
    b.cursor = bounds.Lowest - 1;
    return true;
}

// Walks the events in order and moves position. True leaves it to the caller to store the
// position; false means the row has been written already.
bool Dispatcher::deliverEvents(const Context& ctx, batch& b, const std::vector<domain::StoredEvent>& events) {
    const PermissionSet perms = permissionsOf(b.ext);
    for (const auto& event : events) {
        if (ctx.Done() || isPaused()) {
            b.stop = Stop::Interrupted;
            return true;
        }
        Route r = route(*b.manifest, perms, b.id, event);
        if (!r.Taken) {
            // A passed-over event counts as progress too, so the cursor does not get stuck on
            // events the extension has no use for.
            b.position = event.Seq;
            skipped_.fetch_add(1);
            continue;
        }
        b.stop = recheck(ctx, b, event);
        if (b.stop != Stop::None) return true;
        if (!handOver(ctx, b, r, event)) return false;
        if (b.stop != Stop::None) return true;
    }
    return true;
}

// Run before each event that is to be handed over, because an earlier handler or a user may have
// changed things since the batch was read. Changed lets deliverBatch go on with fresh data,
// Interrupted ends the worker.
Dispatcher::Stop Dispatcher::recheck(const Context& ctx, const batch& b, const domain::StoredEvent& event) {
    domain::Extension fresh;
    try {
        fresh = st_.Extensions()->Get(ctx, b.id);
    } catch (...) {
        logError(ctx, "releer la extensión " + b.id, std::current_exception());
        return Stop::Interrupted;
    }
    if (switchedOff(ctx)) return Stop::Interrupted;
    // The manifest in b belongs to the package that was read at the start. Another package hash
    // makes it outdated, so the batch stops before using it.
    if (!fresh.Enabled || fresh.PackageSha256 != b.ext.PackageSha256 ||
        !route(*b.manifest, permissionsOf(fresh), b.id, event).Taken || suspended(ctx, *b.manifest)) {
        return Stop::Changed;
    }
    return Stop::None;
}

// Three outcomes: true with position moved after a success, true with stop set to Interrupted when
// the worker was cancelled, and false once the failure or postponement is on the row.
bool Dispatcher::handOver(const Context& ctx, batch& b, const Route& r, const domain::StoredEvent& event) {
    std::string input;
    try {
        input = buildInput(r.Form, event, b.id);
    } catch (...) {
        fail(b.id, b.row, b.position, b.position > b.cursor, &event, std::current_exception());
        return false;
    }
    // The request carries a bare pointer, so this shared pointer has to live until Invoke returns.
    std::shared_ptr<extension::Host> host = hosts_->HostFor(b.id, event);
    runner::Request req;
    req.ExtensionID = b.id;
    req.Function = r.Handler;
    req.Input = std::move(input);
    req.Kind = runner::KindEvent;
    req.Nested = false;
    req.Host = host.get();
    try {
        inv_.Invoke(ctx, req);
    } catch (...) {
        // Tested before the error is looked at: a call cut short by cancellation is not held
        // against the extension. Position stays put, so the event comes up again later.
        if (ctx.Done()) {
            b.stop = Stop::Interrupted;
            return true;
        }
        const auto* err = base::As<runner::Error>(std::current_exception());
        if (err != nullptr && err->Kind == runner::ErrKind::Busy) {
            postpone(b.id, b.position);
        } else {
            fail(b.id, b.row, b.position, b.position > b.cursor, &event, std::current_exception());
        }
        return false;
    }
    b.position = event.Seq;
    delivered_.fetch_add(1);
    return true;
}

// Uses a fresh context, since the worker's own may already be cancelled while the events behind
// position have been handled and must not be repeated.
bool Dispatcher::advanceCursor(const batch& b) {
    auto [fresh, cancel] = base::WithTimeout(base::Background(), kFreshWrite);
    try {
        st_.ExtensionDeliveries()->Advance(fresh, b.id, owner_, b.position, lim_.Now->Now());
    } catch (...) {
        writeFailed(fresh, b.id, "avanzar el cursor", std::current_exception());
        cancel();
        return false;
    }
    cancel();
    return true;
}

}  // namespace qv::extension::dispatcher

// events.emit: ui events pushed to the open front ends, internal events
// appended to the event log through the write path.

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/ids.hpp"
#include "base/json.hpp"
#include "domain/action_payloads.hpp"
#include "domain/extension_runtime.hpp"
#include "extension/package.hpp"
#include "service/errors.hpp"
#include "service/extensions/action_host.hpp"
#include "service/requirements.hpp"
#include "service/tables.hpp"
#include "service/ui_events.hpp"
#include "store/fields_repos.hpp"

namespace qv::service {

namespace {

// Handles one emit call from an extension, from decoding and validation to delivery or storage.
// callEmit checks authorization, decodes the request and branches on its level: emitUI publishes
// at once and stores nothing, while emitInternal has parseEmitInternal build a writeRequest whose
// run callback execute receives. Both paths require the event name in the extension's manifest and
// take a token from allowEmit. Stored bytes are also held to a rolling daily quota in
// countEmitted, which countWriteEvents shares for events that other writes produce. Token buckets
// and byte windows live on a_ under emitMu_, not on the host itself.
constexpr std::string_view kEmit = "events.emit";
// Both size limits apply to the text of data as it was sent, before it is re-encoded.
constexpr size_t kMaxUIData = 16'384;
constexpr size_t kMaxInternalData = 65'536;
constexpr int kMaxUserIdBytes = 128;
constexpr int64_t kMaxEventDepth = 4;
constexpr double kUIRate = 50;
constexpr double kInternalRate = 20;
// Bucket capacity for both levels. An emptied bucket fills again in 100 / 50 = 2 seconds for ui
// and 100 / 20 = 5 seconds for internal.
constexpr double kEmitBurst = 100;
// Bytes of the events one extension may store in a day (its internal
// events and those of its writes), each counted whole as stored
// (store::StoredEventBytes): a signal of 1 KB for each of 30,000 sales. The
// event log keeps them for seven days.
constexpr int64_t kEmitDayBytes = int64_t{32} << 20;
constexpr std::chrono::hours kEmitWindow{24};
// One bucket per hour: the 24-hour window is 86,400,000 ms, so each bucket spans 3,600,000 ms.
// countEmitted uses the same width when it loads past totals from the log, so the two must stay in
// step.
constexpr int kEmitWindowBuckets = 24;

// The request as it arrives: `data` kept as its text, so its size is that of what was sent.
struct emitWire {
    std::string Name;
    std::string Level;
    base::json::Raw Data;
    std::string IdempotencyKey;
    std::vector<std::string> Users;
    bool All = false;
};
QV_JSON_FIELDS(emitWire, (Name, "name"), (Level, "level"), (Data, "data"), (IdempotencyKey, "idempotencyKey"),
               (Users, "users"), (All, "all"))
QV_JSON_DEFINE(emitWire)

// What an internal event's idempotency hash covers.
struct emitHashed {
    std::string Name;
    std::string Level;
    base::json::Value Data;
};
QV_JSON_FIELDS(emitHashed, (Name, "name"), (Level, "level"), (Data, "data"))
QV_JSON_DEFINE(emitHashed)

const domain::Error ErrUIKey = domain::BadRequest(
    "invalid-request", "Un evento ui no admite idempotencyKey: no se guarda y no se reintenta.");
const domain::Error ErrEmitKey = domain::BadRequest(
    "invalid-request",
    "idempotencyKey admite de 1 a 64 caracteres entre A-Z, a-z, 0-9, punto, guion bajo, dos puntos y guion.");
const domain::Error ErrEmitLevel = domain::BadRequest("invalid-request", "level debe ser «internal» o «ui».");
const domain::Error ErrEmitName = domain::BadRequest("invalid-request", "Falta el campo «name».");
const domain::Error ErrInternalAudience = domain::NewError(
    400, "invalid-audience", "Un evento internal no lleva audiencia: users y all son de los eventos ui.");
const domain::Error ErrEmitData = domain::BadRequest("invalid-request", "data no es JSON válido.");

domain::Error errNotDeclared(std::string_view name, std::string_view level) {
    return domain::NewError(
        403, "event-not-declared",
        base::Format("La extensión no declara el evento «%s» en events.emit.%s.", name, level));
}

domain::Error errTooLarge(size_t size, size_t max) {
    return domain::NewError(400, "payload-too-large",
                            base::Format("data pesa %d bytes; el máximo es %d.", size, max));
}

domain::Error errRateLimited(double rate) {
    return domain::NewError(
        429, "rate-limited",
        base::Format("La extensión emite más de %d eventos por segundo.", static_cast<int>(rate)));
}

bool declared(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Accepts exactly one form of audience: all, or a non-empty user list. The first test refuses both
// together (true == true) and neither (false == false). Each listed id must have 1 to 128 bytes;
// duplicates are not checked.
bool audienceValid(const domain::EmitEventRequest& req) {
    if (req.All == !req.Users.empty()) return false;
    if (req.Users.size() > static_cast<size_t>(MaxUIEventUsers)) return false;
    return std::all_of(req.Users.begin(), req.Users.end(), [](const std::string& id) {
        return !id.empty() && id.size() <= static_cast<size_t>(kMaxUserIdBytes);
    });
}

// `data` in this program's own JSON form; throws ErrEmitData.
base::json::Value reencoded(const std::string& data, std::string* text) {
    try {
        base::json::Value v = base::json::Parse(data);
        *text = base::json::Marshal(v);
        return base::json::Parse(*text);
    } catch (const base::json::Error&) {
        throw ErrEmitData;
    }
}

}  // namespace

actionHost::handlerList actionHost::emitHandlers() {
    return {{extension::EmitCall, {.own = &actionHost::callEmit}}};
}

std::string actionHost::callEmit(const Context& ctx, const extension::HostCallInfo&,
                                 std::string_view request) {
    // A refusal here returns without a record entry, unlike the later rejections that go through
    // rejectEmit.
    const checked c = authorizeBaseEnabled(ctx, false);
    if (c.refusal) return rejection(*c.refusal);
    const int64_t start = a_.clock_.Now();
    emitWire wire;
    try {
        wire = domain::DecodeActionPayload<emitWire>(request);
    } catch (const domain::Error& e) {
        // The level is unknown when decoding fails, so the call is counted in writes_ just like
        // one that is not ui.
        ++writes_;
        return rejectEmit(ctx, e, start);
    }
    // Anything but ui counts, including an unknown level, and it counts before validation, so a
    // request rejected later has still been counted.
    if (wire.Level != domain::EmitLevelUI) ++writes_;
    domain::EmitEventRequest req;
    req.Name = std::move(wire.Name);
    req.Level = std::move(wire.Level);
    req.IdempotencyKey = std::move(wire.IdempotencyKey);
    req.Users = std::move(wire.Users);
    req.All = wire.All;
    // Missing data becomes the JSON text null, so the later steps always have something to parse
    // and measure.
    const std::string data = wire.Data.text.empty() ? std::string("null") : std::move(wire.Data.text);
    if (req.Level == domain::EmitLevelUI) return emitUI(ctx, c.ext, req, data, start);
    // Unknown or empty levels come here as well; parseEmitInternal turns them away with
    // ErrEmitLevel.
    return emitInternal(ctx, c.ext, req, data, start);
}

std::string actionHost::rejectEmit(const Context& ctx, const domain::Error& err, int64_t start) {
    record(ctx, kEmit, &err, since(start));
    return rejection(err);
}

// Never returns null: a manifest that throws on loading and one that comes back empty both end as
// an internal error, so callers dereference the result without a check.
std::shared_ptr<const extension::Manifest> actionHost::emitManifest(const domain::Extension& ext) {
    std::shared_ptr<const extension::Manifest> manifest;
    try {
        manifest = a_.manifestFor(ext);
    } catch (const std::exception& e) {
        throw internalError(base::Format("service: manifest de la extensión %s: %v", ext.Id, e.what()),
                            base::Current());
    }
    if (!manifest) {
        throw internalError(base::Format("service: manifest de la extensión %s: %v", ext.Id,
                                         "el manifest guardado no se puede leer"),
                            nullptr);
    }
    return manifest;
}

// Cheap checks run first, and a token is taken only once the name, size and audience are accepted.
// The JSON is parsed after that, so malformed data still costs a token. Only rejections are
// recorded here.
std::string actionHost::emitUI(const Context& ctx, const domain::Extension& ext,
                               const domain::EmitEventRequest& req, const std::string& data, int64_t start) {
    if (!req.IdempotencyKey.empty()) return rejectEmit(ctx, ErrUIKey, start);
    if (req.Name.empty()) return rejectEmit(ctx, ErrEmitName, start);
    const std::shared_ptr<const extension::Manifest> manifest = emitManifest(ext);
    if (!declared(manifest->Events.Emit.UI, req.Name)) {
        return rejectEmit(ctx, errNotDeclared(req.Name, domain::EmitLevelUI), start);
    }
    if (data.size() > kMaxUIData) return rejectEmit(ctx, errTooLarge(data.size(), kMaxUIData), start);
    if (!audienceValid(req)) return rejectEmit(ctx, ErrInvalidAudience, start);
    if (!allowEmit(domain::EmitLevelUI, kUIRate, kEmitBurst))
        return rejectEmit(ctx, errRateLimited(kUIRate), start);
    UIEvent event;
    try {
        reencoded(data, &event.Data);
    } catch (const domain::Error& e) {
        return rejectEmit(ctx, e, start);
    }
    event.Id = base::NewUUIDv7();
    // The extension's own id is put in front of the name, so an extension cannot publish under
    // another one's prefix. The manifest lists the name without it.
    event.Name = ext_ + "." + req.Name;
    event.ExtensionId = ext_;
    // With no publisher set the event is dropped, yet the caller still gets a success reply with
    // the new id.
    if (a_.uiEvents_ != nullptr) a_.uiEvents_->Publish(event, UIAudience{req.Users, req.All});
    return base::json::Marshal(domain::EmitEventResponse{true, event.Id});
}

std::string actionHost::emitInternal(const Context& ctx, const domain::Extension& ext,
                                     const domain::EmitEventRequest& req, const std::string& data,
                                     int64_t start) {
    writeRequest w;
    try {
        // Parsing comes before the rate check, so a request with a bad key, name, audience, depth
        // or JSON uses no token.
        w = parseEmitInternal(ext, req, data);
    } catch (const domain::Error& e) {
        return rejectEmit(ctx, e, start);
    }
    if (!allowEmit(domain::EmitLevelInternal, kInternalRate, kEmitBurst)) {
        return rejectEmit(ctx, errRateLimited(kInternalRate), start);
    }
    return execute(ctx, kEmit, w, effectiveKey(w.key), start);
}

// Validates the request and prepares the write without touching the store; the insert waits in
// w.run until a transaction is supplied.
actionHost::writeRequest actionHost::parseEmitInternal(const domain::Extension& ext,
                                                       const domain::EmitEventRequest& req,
                                                       const std::string& data) {
    if (!req.IdempotencyKey.empty() && !Matches(Pattern::IdempotencyKey, req.IdempotencyKey))
        throw ErrEmitKey;
    if (req.Level != domain::EmitLevelInternal) throw ErrEmitLevel;
    if (req.Name.empty()) throw ErrEmitName;
    if (req.All || !req.Users.empty()) throw ErrInternalAudience;
    const std::shared_ptr<const extension::Manifest> manifest = emitManifest(ext);
    if (!declared(manifest->Events.Emit.Internal, req.Name)) {
        throw errNotDeclared(req.Name, domain::EmitLevelInternal);
    }
    if (data.size() > kMaxInternalData) throw errTooLarge(data.size(), kMaxInternalData);
    // An event sits one level below what the host is running at. With depth_ at 3 the event gets 4
    // and passes; with depth_ at 4 it would get 5 and is refused, which stops extensions from
    // triggering each other without end.
    const int64_t depth = depth_ + 1;
    if (depth > kMaxEventDepth) {
        throw domain::NewError(
            403, "depth-exceeded",
            base::Format("La cadena de eventos llega a la profundidad %d; el máximo es %d.", depth,
                         kMaxEventDepth));
    }
    store::EventRecord event;
    event.Type = ext_ + "." + req.Name;
    event.ExtensionId = ext_;
    event.Depth = depth;
    base::json::Value value = reencoded(data, &event.Data);

    writeRequest w;
    if (!req.IdempotencyKey.empty()) w.key = req.IdempotencyKey;
    w.hash = hashOf(kEmit, emitHashed{req.Name, req.Level, std::move(value)});
    const base::Clock* clock = &a_.clock_;
    // The event is captured by value because the callback outlives this function, and the lambda
    // is mutable so it can stamp its own copy. The host and its clock must still exist when it
    // runs.
    w.run = [this, event, clock](const Context& ctx, store::Store& tx,
                                 const domain::User&) mutable -> writeOutcome {
        event.OccurredAt = clock->Now();
        // Counted before the insert: a window loaded from the log at this point does not yet hold
        // this event, and a full quota stops it from being stored.
        countEmitted(ctx, tx, store::StoredEventBytes(event), event.OccurredAt);
        int64_t seq = 0;
        try {
            seq = tx.Events()->Emit(ctx, event);
        } catch (const std::exception& e) {
            throw internalError(e.what(), base::Current());
        }
        std::vector<domain::StoredEvent> back;
        std::exception_ptr readErr;
        try {
            // Emit gives back only the sequence number, so the row is read again to get its id.
            // Asking for one event after seq - 1 must return seq itself; any other result is an
            // internal error, with the read failure attached if there was one.
            back = tx.Events()->List(ctx, seq - 1, 1);
        } catch (const std::exception&) {
            readErr = base::Current();
        }
        if (back.size() != 1 || back.front().Seq != seq) {
            throw internalError(base::Format("service: releer el evento %d emitido: %v", seq,
                                             readErr ? base::ErrorText(readErr) : std::string("<nil>")),
                                readErr);
        }
        return writeOutcome{base::json::Marshal(domain::EmitEventResponse{true, back.front().Id}), ""};
    };
    return w;
}

// Adds up this extension's events stored after afterSeq and charges them as one sum, so a write
// fits the quota as a whole or is refused as a whole.
void actionHost::countWriteEvents(const Context& ctx, store::Store& tx, int64_t afterSeq, int64_t at) {
    constexpr int64_t kPage = 64;
    int64_t bytes = 0;
    for (;;) {
        const std::vector<domain::StoredEvent> page = tx.Events()->List(ctx, afterSeq, kPage);
        for (const domain::StoredEvent& e : page) {
            if (e.ExtensionId == ext_)
                bytes += store::StoredEventBytes({e.Type, e.Data.text, e.OccurredAt, e.ExtensionId, e.Depth});
            // Moves past events of other extensions too, otherwise the next page would start over
            // at the same place.
            afterSeq = e.Seq;
        }
        // A short page ends the scan. With 150 events the pages hold 64, 64 and 22; with 128 a
        // third, empty page ends it.
        if (static_cast<int64_t>(page.size()) < kPage) break;
    }
    if (bytes > 0) countEmitted(ctx, tx, bytes, at, true);
}

// Charges bytes to the extension's window or throws a 429. ofWrite changes only the wording of the
// message.
void actionHost::countEmitted(const Context& ctx, store::Store& tx, int64_t bytes, int64_t at, bool ofWrite) {
    // Held from reading the total until the bytes are added, so two concurrent emits cannot both
    // claim the same remaining space.
    const std::lock_guard lock(a_.emitMu_);
    auto it = a_.emitBytes_.find(ext_);
    // The first charge for an extension loads its last 24 hours from the event log, so the quota
    // carries over when the in-memory window does not exist yet.
    if (it == a_.emitBytes_.end()) {
        base::ByteWindow window(kEmitWindow, kEmitWindowBuckets);
        const int64_t span = std::chrono::duration_cast<std::chrono::milliseconds>(kEmitWindow).count();
        for (const store::EventBytes& b :
             tx.Events()->BytesSince(ctx, at - span, span / kEmitWindowBuckets, {.ExtensionId = ext_})) {
            window.Add(b.BucketStart, b.Bytes);
        }
        it = a_.emitBytes_.emplace(ext_, std::move(window)).first;
    }
    const int64_t total = it->second.Total(at);
    // Reaching the limit exactly, 33,554,432 bytes, is allowed. A refused amount is not added, so
    // retries do not push the total up.
    if (total + bytes > kEmitDayBytes) {
        throw domain::NewError(
            429, "events-quota-exceeded",
            base::Format(
                "Los eventos que la extensión guardó en las últimas 24 horas pesan %s; con %s pasaría de "
                "%s. Se admiten más cuando los más viejos salgan de esas 24 horas.",
                extension::formatBytes(total), ofWrite ? "los de esta escritura" : "este",
                extension::formatBytes(kEmitDayBytes)));
    }
    // Counted also when the transaction later fails: the bound errs on the safe side.
    it->second.Add(at, bytes);
}

// Token bucket per extension and level, so heavy ui traffic does not use up the internal
// allowance. From an empty ui bucket, half a second brings back 0.5 * 50 = 25 tokens.
bool actionHost::allowEmit(std::string_view level, double rate, double burst) {
    const std::lock_guard lock(a_.emitMu_);
    const base::TimePoint now = a_.clock_.NowTime();
    const std::string key = ext_ + "|" + std::string(level);
    // try_emplace leaves an existing bucket as it is; a new one starts full, allowing 100 events
    // at once.
    auto [it, made] = a_.emitBuckets_.try_emplace(key, ExtensionActions::emitBucket{burst, now});
    ExtensionActions::emitBucket& bucket = it->second;
    // If the clock steps back nothing is refilled and last stays put, so tokens never shrink
    // through a negative elapsed time.
    if (now > bucket.last) {
        const double elapsed = std::chrono::duration<double>(now - bucket.last).count();
        bucket.tokens = std::min(burst, bucket.tokens + elapsed * rate);
        bucket.last = now;
    }
    // Fractions stay in the bucket: 10 ms at 50 per second gives 0.5, which is refused now but
    // counts toward the next call.
    if (bucket.tokens < 1) return false;
    bucket.tokens -= 1;
    return true;
}

}  // namespace qv::service

/*
 * Keeps a server-sent-event stream going over a series of connections. Client::NewStream checks
 * the request, and Run then loops: attempt makes one connection and delivers its messages, and Run
 * either ends with a final reason or waits with back-off and tries again. The last event id, the
 * base delay and the failure count live in the Stream and carry over between attempts; only the id
 * is guarded by a lock. An IdleWatch cancels a silent connection through a context of its own,
 * which keeps that apart from a cancellation by the caller.
 */
#include "extension/httpclient/stream.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>

#include "base/format.hpp"
#include "base/text.hpp"
#include "extension/httpclient/transfer.hpp"

namespace qv::extension::httpclient {

namespace {

base::TimerSource& timersOf(const Config& cfg) {
    return cfg.Timers != nullptr ? *cfg.Timers : base::SystemTimers();
}

// Cancels an attempt that receives no byte for `timeout` while no callback runs.
class IdleWatch {
public:
    // The state is shared so that the timer callback can hold a weak pointer to it: a callback
    // that runs after the watch is gone finds nothing and returns.
    IdleWatch(base::TimerSource& timers, Duration timeout, std::function<void()> cancel)
        : state_(std::make_shared<State>(timers, timeout, std::move(cancel))) {
        std::lock_guard lock(state_->mu);
        state_->deadline = timers.Now() + std::chrono::duration_cast<base::TimerSource::Duration>(timeout);
        arm(state_, timeout);
    }
    ~IdleWatch() { stop(); }

    // A byte arrived: the deadline moves; the armed timer re-arms itself for the rest.
    void touch() {
        std::lock_guard lock(state_->mu);
        if (state_->paused || state_->stopped || state_->expired) return;
        state_->deadline = state_->timers.Now() + cast(state_->timeout);
    }
    void pause() {
        std::lock_guard lock(state_->mu);
        state_->paused = true;
        disarm(*state_);
    }
    void resume() {
        std::lock_guard lock(state_->mu);
        // An expired watch stays expired; its attempt has already been cancelled.
        if (state_->stopped || state_->expired) return;
        state_->paused = false;
        state_->deadline = state_->timers.Now() + cast(state_->timeout);
        // Drops a timer left from a resume() without a pause() before it, so that two are not
        // armed at once.
        disarm(*state_);
        arm(state_, state_->timeout);
    }
    // Whether the watch had expired.
    bool stop() {
        // May be called twice, by attempt's finish and then by the destructor; the answer stays
        // the same.
        std::lock_guard lock(state_->mu);
        state_->stopped = true;
        disarm(*state_);
        return state_->expired;
    }

private:
    struct State {
        State(base::TimerSource& t, Duration d, std::function<void()> c)
            : timers(t), timeout(d), cancel(std::move(c)) {}
        std::mutex mu;
        base::TimerSource& timers;
        Duration timeout;
        std::function<void()> cancel;
        base::TimerSource::TimePoint deadline;
        uint64_t timer = 0;
        bool paused = false;
        bool stopped = false;
        bool expired = false;
    };

    static base::TimerSource::Duration cast(Duration d) {
        return std::chrono::duration_cast<base::TimerSource::Duration>(d);
    }
    static void disarm(State& s) {
        if (s.timer != 0) s.timers.Cancel(s.timer);
        s.timer = 0;
    }
    // With the state's lock held.
    static void arm(const std::shared_ptr<State>& s, Duration after) {
        std::weak_ptr<State> weak = s;
        s->timer = s->timers.Schedule(s->timers.Now() + cast(after), [weak] { fire(weak); });
    }
    static void fire(const std::weak_ptr<State>& weak) {
        auto s = weak.lock();
        if (!s) return;
        std::function<void()> cancel;
        {
            std::lock_guard lock(s->mu);
            s->timer = 0;
            // Covers a callback that reached the lock while pause() or stop() was holding it.
            if (s->stopped || s->paused) return;
            // touch() only moves the deadline, so the timer can fire early. With a timeout of 30 s
            // and a byte at 20 s, the timer fires at 30 s, finds 20 s left and is armed again for
            // 50 s.
            auto left = s->deadline - s->timers.Now();
            if (left.count() > 0) {
                arm(s, left);
                return;
            }
            s->expired = true;
            cancel = s->cancel;
        }
        // Called after the lock is released, so that code set off by the cancellation can use the
        // watch without deadlocking on its mutex.
        cancel();
    }

    std::shared_ptr<State> state_;
};

// The answer's body, read through the reader; each byte is activity.
class BodySource final : public ByteSource {
public:
    BodySource(detail::Transfer& t, const base::Context& ctx) : t_(t), ctx_(ctx) {}
    size_t Read(char* out, size_t n) override { return t_.Read(ctx_, out, n); }

private:
    detail::Transfer& t_;
    const base::Context& ctx_;
};

// Parameters and letter case do not count: "Text/Event-Stream; charset=utf-8" is accepted.
bool isEventStream(const std::string& contentType) {
    std::string_view v = contentType;
    v = v.substr(0, v.find(';'));
    v = base::TrimSpace(v);
    return base::ToLower(v) == "text/event-stream";
}

}  // namespace

std::unique_ptr<Stream> Client::NewStream(const StreamRequest& req) {
    ParsedURL url = ParseURL(req.URL);
    checkHeaders(req.Headers);
    // attempt sets these three itself, so a caller's value would go out as a second header.
    // Comparing in lower case also catches "ACCEPT".
    for (const auto& [name, value] : req.Headers) {
        std::string lower = base::ToLower(name);
        if (lower == "accept" || lower == "cache-control" || lower == "last-event-id") {
            throw Error("invalid-request", base::Format("La cabecera «%s» la pone el software.", name));
        }
    }
    // The id becomes a header line in attempt. The reader applies the same test to ids from the
    // server.
    for (unsigned char c : req.LastEventID) {
        if (RefusedInHeader(c))
            throw Error("invalid-request", "El último id tiene caracteres no permitidos.");
    }
    return std::make_unique<Stream>(*this, req, std::move(url));
}

// lastID_ is filled from req_, which is declared before it; the parameter has been moved from by
// then.
Stream::Stream(Client& client, StreamRequest req, ParsedURL url)
    : client_(client), req_(std::move(req)), url_(std::move(url)), lastID_(req_.LastEventID) {}

std::string Stream::LastEventID() const {
    // Lets another thread ask for the id while Run is storing a new one.
    std::shared_lock lock(mu_);
    return lastID_;
}

void Stream::saveID(const std::string& id) {
    std::unique_lock lock(mu_);
    lastID_ = id;
}

double Stream::random() {
    if (client_.cfg().Rand) return client_.cfg().Rand();
    // One generator per thread, so drawing a number needs no lock.
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

// base_ and failures_ are reset here and used without a lock, so two Run calls on one Stream must
// not overlap.
StreamEnd Stream::Run(const base::Context& ctx, const StreamHandler& handler) {
    if (!handler.Connected || !handler.Message) {
        return {"", 0, std::make_exception_ptr(base::Error("Connected y Message son obligatorios"))};
    }
    const Config& cfg = client_.cfg();
    base_ = cfg.StreamBackoffBase;
    failures_ = 0;
    for (;;) {
        if (ctx.Done()) return {"canceled", 0, ctx.Err()};
        Outcome out = attempt(ctx, handler);
        // Checked before the outcome, so that a cancellation by the caller wins over whatever
        // error it caused in the attempt.
        if (ctx.Done()) return {"canceled", 0, ctx.Err()};
        if (!out.reason.empty()) return {out.reason, out.status, out.err};

        // Doubles the base once per earlier failure. With a base of 1 s and a maximum of 30 s the
        // delays are 1, 2, 4, 8, 16 and 30 s; comparing with half the maximum keeps the doubling
        // from overflowing.
        Duration delay = base_;
        for (int i = 0; i < failures_ && delay < cfg.StreamBackoffMax; ++i) {
            delay = delay > cfg.StreamBackoffMax / 2 ? cfg.StreamBackoffMax : delay * 2;
        }
        // Spreads the delay between 0.8 and 1.2 times its value, so 10 s becomes 8 to 12 s; the
        // maximum is applied again afterwards.
        double scaled = static_cast<double>(delay.count()) * (0.8 + 0.4 * random());
        delay = std::min(Duration(static_cast<int64_t>(scaled)), cfg.StreamBackoffMax);
        // Also bounds the loop above when the base is zero, since doubling zero never reaches the
        // maximum.
        failures_ = std::min(failures_ + 1, 63);
        if (handler.Reconnecting) handler.Reconnecting(out.err, delay);
        if (!base::SleepFor(ctx, delay, timersOf(cfg))) return {"canceled", 0, ctx.Err()};
    }
}

// One connection from request to end. An empty reason in the result makes Run reconnect, any other
// ends it.
Stream::Outcome Stream::attempt(const base::Context& ctx, const StreamHandler& handler) {
    const Config& cfg = client_.cfg();
    // The idle watch cancels only this child context, so ctx.Done() below still means that the
    // caller gave up.
    auto [actx, cancel] = base::WithCancel(ctx);
    // Also when a callback throws.
    const base::CancelOnExit cancelOnExit(cancel);
    IdleWatch watch(timersOf(cfg), cfg.StreamIdleTimeout, [cancel = cancel] { cancel(); });
    Outcome out;
    auto finish = [&](Outcome o) {
        // After an expiry the error at hand is only a result of the watch's own cancellation, so
        // the real cause replaces it.
        if (watch.stop()) {
            o.err = std::make_exception_ptr(base::Error("conexión sin actividad"));
        }
        cancel();
        return o;
    };

    detail::TransferSpec spec;
    spec.method = "GET";
    spec.url = url_;
    for (const auto& [name, value] : req_.Headers) {
        std::string key = CanonicalHeaderKey(name);
        spec.headers.push_back(value.empty() ? key + ";" : key + ": " + value);
    }
    spec.headers.emplace_back("Accept: text/event-stream");
    spec.headers.emplace_back("Cache-Control: no-cache");
    spec.headers.emplace_back("Accept-Encoding: identity");
    // Read afresh for each attempt, so a reconnection resumes after the last id received.
    if (std::string id = LastEventID(); !id.empty()) spec.headers.push_back("Last-Event-ID: " + id);
    spec.compressed = false;
    spec.onActivity = [&watch] { watch.touch(); };

    // Declared after the watch, and so destroyed before it: the activity callback holds a
    // reference to the watch.
    detail::Transfer transfer(client_, std::move(spec));
    try {
        transfer.Prepare(actx);
        transfer.WaitHeaders(actx);
    } catch (...) {
        std::exception_ptr err = std::current_exception();
        // A blocked address is final; other failures up to the headers are retried.
        if (base::As<BlockedError>(err) != nullptr) return finish({"blocked-address", 0, err});
        return finish({"", 0, std::make_exception_ptr(client_.classify(actx, err))});
    }

    int status = transfer.Status();
    if (status >= 300 && status <= 399) return finish({"redirect", status, nullptr});
    if (status == 401 || status == 403) return finish({"unauthorized", status, nullptr});
    // Any other status is retried, a 404 as much as a 503.
    if (status != 200) {
        return finish(
            {"", 0, std::make_exception_ptr(base::Errorf("respuesta HTTP transitoria: %d", status))});
    }
    std::string contentType;
    for (const auto& [name, value] : transfer.Headers()) {
        if (name == "content-type") contentType = value;
    }
    if (!isEventStream(contentType)) return finish({"invalid-content-type", status, nullptr});

    // A good answer ends the run of failures: if this connection drops, the next wait starts from
    // base_ without doubling.
    failures_ = 0;
    // Time spent in a callback is not the server's silence. Without the pause, a slow handler
    // would get its own connection cancelled.
    watch.pause();
    handler.Connected();
    watch.resume();
    BodySource body(transfer, actx);
    // A new reader for each connection, so half-read lines and the byte-order mark check do not
    // carry over; the last id does.
    SSEReader reader(body, cfg.StreamMaxMessageBytes, LastEventID());
    // Runs after each Next(), also when it throws, because an id or a retry time can arrive
    // without a message. The server's time is held within the configured bounds: with a base of 1
    // s, a retry of 10 ms gives 1 s.
    auto afterNext = [&] {
        saveID(reader.LastEventID());
        if (auto retry = reader.Retry()) {
            base_ = std::clamp<Duration>(*retry, cfg.StreamBackoffBase, cfg.StreamBackoffMax);
        }
    };
    for (;;) {
        SSEMessage msg;
        try {
            msg = reader.Next();
        } catch (const base::Error& e) {
            afterNext();
            if (ctx.Done()) return finish({});
            if (e.SameAs(ErrMessageTooLarge)) {
                if (handler.Dropped) {
                    watch.pause();
                    handler.Dropped("message-too-large");
                    watch.resume();
                }
                continue;
            }
            // The ordinary end of the body lands here too and leads to a reconnection.
            return finish({"", 0, std::current_exception()});
        } catch (...) {
            afterNext();
            if (ctx.Done()) return finish({});
            return finish({"", 0, std::current_exception()});
        }
        afterNext();
        if (ctx.Done()) return finish({});
        watch.pause();
        // Outside the try block, so an exception from the handler leaves Run rather than passing
        // for a broken connection.
        handler.Message(ctx, msg);
        watch.resume();
    }
}

}  // namespace qv::extension::httpclient

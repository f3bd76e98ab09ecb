// The stream of UI events of a signed-in browser, as server-sent events.
// A stream holds no thread while idle: the hub, the timers and the client's
// departure wake it, and each wake-up hands the server what is ready.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "api/guards.hpp"
#include "api/http.hpp"
#include "api/routes.hpp"
#include "auth/tokens.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "base/timers.hpp"
#include "domain/errors.hpp"
#include "service/auth.hpp"
#include "service/services.hpp"
#include "service/ui_events.hpp"

namespace qv::api {

namespace {

constexpr std::chrono::seconds kPingEvery{25};
constexpr std::chrono::seconds kCheckEvery{15};

const domain::Error ErrTooManyStreams = domain::NewError(
    429, "too-many-streams", "Hay demasiadas conexiones de eventos abiertas con este usuario.");

struct busPayload {
    std::string Id;
    base::json::Raw Data;
};
QV_JSON_FIELDS(busPayload, (Id, "id"), (Data, "data"))
QV_JSON_DEFINE(busPayload)

// The periodic session checks of every stream, one at a time on a thread
// of their own: a check reads the store, which neither the I/O threads nor
// the timer thread may wait for.
class sessionChecks {
public:
    sessionChecks() : thread_([this](const std::stop_token& stop) { run(stop); }) {}

    void Submit(std::function<void()> check) {
        {
            const std::lock_guard lock(mu_);
            queue_.push_back(std::move(check));
        }
        wake_.notify_one();
    }

private:
    void run(const std::stop_token& stop) {
        for (;;) {
            std::function<void()> check;
            {
                std::unique_lock lock(mu_);
                if (!wake_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
                check = std::move(queue_.front());
                queue_.pop_front();
            }
            check();
        }
    }

    std::mutex mu_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> queue_;
    // Last: stopped and joined before the queue goes.
    std::jthread thread_;
};

// One open stream: the pump of its subscription.
class uiStream final : public ResponseStream, public std::enable_shared_from_this<uiStream> {
public:
    uiStream(service::Services& services, std::string token, base::TimerSource& timers,
             std::weak_ptr<sessionChecks> checks)
        : services_(services), token_(std::move(token)), timers_(timers), checks_(std::move(checks)) {}

    ~uiStream() override {
        stopTimers();
        if (sub_) sub_->Close();
    }

    void Start(const Context& ctx, std::shared_ptr<service::UISubscription> sub) {
        {
            const std::lock_guard lock(mu_);
            sub_ = std::move(sub);
        }
        std::weak_ptr<uiStream> self = weak_from_this();
        const base::AfterFuncStop gone = base::AfterFunc(ctx, [self] {
            if (auto s = self.lock()) s->end();
        });
        {
            const std::lock_guard lock(mu_);
            gone_ = gone;
        }
        schedulePing();
        scheduleCheck();
    }

    void Next(const Context&, Deliver deliver) override {
        std::optional<std::optional<std::string>> chunk;
        {
            const std::lock_guard lock(mu_);
            chunk = takeLocked();
            if (!chunk) {
                parked_ = std::move(deliver);
                return;
            }
        }
        finishIf(*chunk);
        deliver(std::move(*chunk));
    }

    // Hands what is ready to a waiting server.
    void Wake() {
        Deliver deliver;
        std::optional<std::optional<std::string>> chunk;
        {
            const std::lock_guard lock(mu_);
            if (!parked_) return;
            chunk = takeLocked();
            if (!chunk) return;
            deliver = std::exchange(parked_, nullptr);
        }
        finishIf(*chunk);
        deliver(std::move(*chunk));
    }

private:
    // The next chunk: text, the end (an empty optional inside), or nothing yet.
    std::optional<std::optional<std::string>> takeLocked() {
        if (!opened_) {
            opened_ = true;
            return std::optional<std::string>(": ok\n\n");
        }
        if (finished_) return std::nullopt;
        if (ended_ || !sub_ || sub_->Done()) {
            finished_ = true;
            return std::optional<std::string>();
        }
        std::string out;
        if (pingDue_) {
            out = ": ping\n\n";
            pingDue_ = false;
        }
        for (const std::shared_ptr<const service::UIEvent>& e : sub_->Take()) {
            std::string payload;
            try {
                payload = base::json::Marshal(busPayload{e->Id, base::json::Raw{e->Data}});
            } catch (const base::json::Error&) {
                // An event that cannot be written is skipped; the stream goes on.
                continue;
            }
            out += "event: " + e->Name + "\ndata: " + payload + "\n\n";
        }
        if (out.empty()) return std::nullopt;
        return std::optional<std::string>(std::move(out));
    }

    void finishIf(const std::optional<std::string>& chunk) {
        if (chunk) return;
        stopTimers();
        if (sub_) sub_->Close();
    }

    void end() {
        {
            const std::lock_guard lock(mu_);
            if (ended_) return;
            ended_ = true;
        }
        stopTimers();
        if (sub_) sub_->Close();
        Wake();
    }

    void stopTimers() {
        base::AfterFuncStop gone;
        {
            const std::lock_guard lock(mu_);
            if (pingTimer_ != 0) timers_.Cancel(pingTimer_);
            if (checkTimer_ != 0) timers_.Cancel(checkTimer_);
            pingTimer_ = checkTimer_ = 0;
            gone = std::exchange(gone_, base::AfterFuncStop());
        }
        gone();
    }

    void schedulePing() {
        std::weak_ptr<uiStream> self = weak_from_this();
        const std::lock_guard lock(mu_);
        if (ended_ || finished_) return;
        pingTimer_ = timers_.Schedule(timers_.Now() + kPingEvery, [self] {
            auto s = self.lock();
            if (!s) return;
            {
                const std::lock_guard lock(s->mu_);
                s->pingTimer_ = 0;
                s->pingDue_ = true;
            }
            s->schedulePing();
            s->Wake();
        });
    }

    void scheduleCheck() {
        std::weak_ptr<uiStream> self = weak_from_this();
        const std::lock_guard lock(mu_);
        if (ended_ || finished_) return;
        checkTimer_ = timers_.Schedule(timers_.Now() + kCheckEvery, [self] {
            auto s = self.lock();
            if (!s) return;
            {
                const std::lock_guard lock(s->mu_);
                s->checkTimer_ = 0;
            }
            // Gone with the server: nothing is left to check for.
            if (auto checks = s->checks_.lock()) {
                checks->Submit([self] {
                    if (auto s = self.lock()) s->check();
                });
            }
        });
    }

    // The session again, and what its user may receive now.
    void check() {
        {
            const std::lock_guard lock(mu_);
            if (ended_ || finished_ || !sub_) return;
        }
        try {
            const domain::User user = services_.Auth->Authenticate(token_);
            services_.UIEvents->Renew(*sub_, services_.UIEvents->AccessOf(Context(), user));
        } catch (const std::exception&) {
            // Signed out, expired, no longer allowed, or unreadable: the
            // browser reconnects and signs in again if it still may.
            end();
            return;
        }
        scheduleCheck();
    }

    service::Services& services_;
    const std::string token_;
    base::TimerSource& timers_;
    // Weak: the last stream may end on the checks' own thread.
    const std::weak_ptr<sessionChecks> checks_;

    std::mutex mu_;
    std::shared_ptr<service::UISubscription> sub_;
    base::AfterFuncStop gone_;
    Deliver parked_;
    uint64_t pingTimer_ = 0;
    uint64_t checkTimer_ = 0;
    bool opened_ = false;
    bool pingDue_ = false;
    bool ended_ = false;
    bool finished_ = false;
};

void streamHeaders(Response& r) {
    r.status = 200;
    r.SetHeader("Content-Type", "text/event-stream");
    r.SetHeader("Cache-Control", "no-cache");
    r.SetHeader("X-Accel-Buffering", "no");
}

struct eventsAPI {
    service::Services& s;
    base::TimerSource& timers;
    std::shared_ptr<sessionChecks> checks;

    Response Events(Request& r) const {
        Response reply;
        streamHeaders(reply);
        // A HEAD learns the headers without opening a stream.
        if (r.method == "HEAD") return reply;
        const domain::User* user = currentUser(r);
        const std::string token = currentToken(r);
        service::UIEventsHub& hub = *s.UIEvents;
        service::UIAccess access = hub.AccessOf(r.ctx, *user);
        auto stream = std::make_shared<uiStream>(s, token, timers, checks);
        std::weak_ptr<uiStream> weak = stream;
        std::shared_ptr<service::UISubscription> sub;
        try {
            sub = hub.Subscribe(user->Id, auth::HashToken(token), std::move(access), [weak] {
                if (auto st = weak.lock()) st->Wake();
            });
        } catch (const base::Error& e) {
            if (e.SameAs(service::ErrTooManyUIStreams)) throw ErrTooManyStreams;
            throw;
        }
        stream->Start(r.ctx, std::move(sub));
        reply.stream = std::move(stream);
        return reply;
    }
};

}  // namespace

void registerUIEventsAPI(Server& s, service::Services& services, const RouteGuards& g,
                         base::TimerSource& timers) {
    auto h = std::make_shared<eventsAPI>(eventsAPI{services, timers, std::make_shared<sessionChecks>()});
    s.Add({"GET", "/api/extensions/events", g.auth, [h](Request& r) { return h->Events(r); }});
}

}  // namespace qv::api

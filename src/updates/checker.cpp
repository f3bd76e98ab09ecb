/*
 * Fetches the latest release, validates it and derives a status by comparing it with the current
 * version. Check and CheckInBackground both register a call through startLocked and pass it to
 * runCheck, which fetches without holding mu_, updates cached_ under it, writes the cache file and
 * then marks the call done. Status works from cached_ alone. mu_ guards cached_, inFlight_,
 * running_, closed_ and background_. Close sets closed_, cancels life_, which reaches both kinds
 * of check, and waits for running_ to drop to zero.
 */
#include "updates/checker.hpp"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <utility>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/format.hpp"
#include "base/http_get.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/url.hpp"
#include "domain/time_json.hpp"

namespace qv::updates {

QV_JSON_FIELDS(Checker::cache, (v, "v"), (latest, "latest"), (publishedAt, "publishedAt"),
               (checkedAt, "checkedAt"), (attemptedAt, "attemptedAt"), (failed, "failed"))
QV_JSON_DEFINE(Checker::cache)

namespace {

// A longer reply body ends the fetch as BodyTooLarge, which runCheck records as a failed check.
constexpr size_t kMaxBody = 65536;

// The answer of the online service.
struct release {
    std::string version;
    std::string publishedAt;
};
QV_JSON_FIELDS(release, (version, "version"), (publishedAt, "publishedAt"))
QV_JSON_DEFINE(release)

constexpr base::Sentinel ErrCanceled{"consulta a Ondrava cancelada"};

// Reads "N.N.N" from the start of `s`, after an optional "v" when `allowV`;
// `whole` asks that nothing follows. Numbers that overflow 64 bits do not read.
std::optional<std::array<int64_t, 3>> readVersion(std::string_view s, bool allowV, bool whole) {
    if (allowV && !s.empty() && s.front() == 'v') s.remove_prefix(1);
    std::array<int64_t, 3> parts{};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (s.empty() || s.front() != '.') return std::nullopt;
            s.remove_prefix(1);
        }
        size_t n = 0;
        while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
        if (n == 0) return std::nullopt;
        // The digits are counted first, so overflow is what can still fail here:
        // 9223372036854775807 reads, 9223372036854775808 does not. Leading zeros pass, so "01.2.3"
        // reads like "1.2.3".
        auto r = std::from_chars(s.data(), s.data() + n, parts[static_cast<size_t>(i)]);
        if (r.ec != std::errc()) return std::nullopt;
        s.remove_prefix(n);
    }
    if (whole && !s.empty()) return std::nullopt;
    return parts;
}

bool isServerVersion(std::string_view s) {
    return readVersion(s, false, true).has_value();
}

}  // namespace

bool IsReleaseVersion(std::string_view version) {
    return readVersion(version, true, true).has_value();
}

// Parts compare as integers, not text: 1.10.0 against 1.9.3 gives 1. A suffix has no weight, so
// v1.2.3-rc1 against 1.2.3 gives 0.
std::optional<int> compareVersions(std::string_view a, std::string_view b) {
    auto x = readVersion(a, true, false);
    auto y = readVersion(b, true, false);
    if (!x || !y) return std::nullopt;
    for (size_t i = 0; i < 3; ++i) {
        if ((*x)[i] != (*y)[i]) return (*x)[i] < (*y)[i] ? -1 : 1;
    }
    return 0;
}

// Shared by the thread that runs a check and those that join it. Both fields are guarded by mu_,
// and result is meaningful once done is true.
struct Checker::checkCall {
    bool done = false;
    cache result;
};

namespace {

Checker::cache readCache(const std::string& path) {
    auto c = base::json::Decode<Checker::cache>(base::ReadFile(path), base::json::Lenient);
    // An empty latest is valid: it is what a check stores when the service has no release.
    // Anything else must be a bare N.N.N, because statusOf puts it in the download URL.
    if (c.v != 1 || (!c.latest.empty() && !isServerVersion(c.latest))) {
        throw base::Error("formato de caché inválido");
    }
    return c;
}

void writeCache(const std::string& path, const Checker::cache& c) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    base::WriteFileAtomic(p, base::json::Marshal(c) + "\n", {.ownerOnly = true});
}

// The latest release; an empty version when the service has none.
release fetch(const Context& ctx, const Options& o) {
    auto u = base::ParseURL(o.BaseURL);
    if (!u || u->hasUserInfo || u->host.empty() || (u->scheme != "http" && u->scheme != "https") ||
        u->hasQuery || u->hasFragment) {
        throw base::Error("URL de Ondrava inválida para consultar actualizaciones");
    }
    base::HttpGetRequest req;
    req.url = o.BaseURL + "/api/releases/latest?arch=" + base::EscapeQueryValue(o.Arch) +
              "&os=" + base::EscapeQueryValue(o.OS) + "&product=" + base::EscapeQueryValue(o.Product);
    req.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
    req.maxBody = kMaxBody;
    base::HttpGetReply reply;
    try {
        reply = base::HttpGet(ctx, req);
    } catch (const base::HttpGetError& e) {
        // Cancellation keeps its own sentinel because runCheck must tell it from a real failure;
        // the other cases differ in their text alone.
        switch (e.Failure()) {
            case base::HttpGetFailure::Canceled:
                throw base::Error(ErrCanceled);
            case base::HttpGetFailure::Deadline:
                throw base::Error("tiempo agotado al consultar Ondrava");
            case base::HttpGetFailure::BodyTooLarge:
                throw base::Error("no se pudo leer la respuesta de Ondrava");
            case base::HttpGetFailure::Transport:
                break;
        }
        throw base::Error("no se pudo consultar Ondrava");
    }
    if (reply.status == 204) return {};
    if (reply.status != 200) throw base::Error(base::Format("consulta a Ondrava: HTTP %d", reply.status));
    release r;
    try {
        r = base::json::Decode<release>(reply.body, base::json::Lenient);
    } catch (const base::json::Error&) {
        throw base::Error("JSON inválido en la respuesta de Ondrava");
    }
    if (!isServerVersion(r.version)) throw base::Error("versión inválida en la respuesta de Ondrava");
    // runCheck parses this date again without testing the result, so a date that does not parse
    // has to be rejected here.
    if (!base::ParseRFC3339(r.publishedAt)) {
        throw base::Error("fecha de publicación inválida en la respuesta de Ondrava");
    }
    return r;
}

}  // namespace

Checker::Checker(Options opts) : opts_(std::move(opts)) {
    if (opts_.Timeout <= std::chrono::milliseconds::zero()) opts_.Timeout = std::chrono::seconds(5);
    if (opts_.Now == nullptr) opts_.Now = &base::RealClock();
    if (opts_.Timers == nullptr) opts_.Timers = &base::SystemTimers();
    std::tie(life_, endLife_) = base::WithCancel(base::Background());
    // A missing file is the normal first start and logs nothing. An unreadable one is logged and
    // the checker starts from an empty cache, so construction still succeeds.
    if (!opts_.Disabled && !opts_.CachePath.empty()) {
        try {
            if (std::filesystem::exists(opts_.CachePath)) cached_ = readCache(opts_.CachePath);
        } catch (const std::exception& e) {
            base::Logf("actualizaciones: cargar caché: %v", e.what());
            cached_ = cache{};
        }
    }
}

Checker::~Checker() {
    Close();
}

base::ZonedTime Checker::now() const {
    return base::LocalTime(opts_.Now->NowTime());
}

domain::UpdateStatus Checker::statusOf(const cache& c) const {
    domain::UpdateStatus s;
    s.State = std::string(domain::UpdateNever);
    s.Current = opts_.Current;
    if (opts_.Disabled) {
        s.State = std::string(domain::UpdateDisabled);
        return s;
    }
    s.Latest = c.latest;
    s.PublishedAt = c.publishedAt;
    s.LastFailed = c.failed;
    if (c.checkedAt) {
        s.CheckedAt = c.checkedAt;
        s.State = std::string(domain::UpdateUpToDate);
    }
    // An empty or unreadable version compares as nothing, which is not 1, so the state chosen
    // above stands. After a failed check the older latest is still compared, so an update can be
    // available while LastFailed is true.
    if (compareVersions(c.latest, opts_.Current) == 1) {
        s.State = std::string(domain::UpdateAvailable);
        s.DownloadURL = opts_.BaseURL + "/downloads/" + base::EscapePathSegment(c.latest) + "/" +
                        base::EscapePathSegment(opts_.Product) + "/" + base::EscapePathSegment(opts_.OS) +
                        "/" + base::EscapePathSegment(opts_.Arch);
    }
    return s;
}

domain::UpdateStatus Checker::Status() {
    cache c;
    {
        std::lock_guard lock(mu_);
        c = cached_;
    }
    return statusOf(c);
}

// The caller must hold mu_ from its test of closed_ up to this call, or Close could see running_
// at 0 and return while a check starts. Each call must be followed by one runCheck, which takes
// the count back down.
std::shared_ptr<Checker::checkCall> Checker::startLocked() {
    inFlight_ = std::make_shared<checkCall>();
    ++running_;
    return inFlight_;
}

void Checker::runCheck(const Context& parent, const std::shared_ptr<checkCall>& call) {
    auto [ctx, cancel] = base::WithTimeout(parent, opts_.Timeout, *opts_.Timers);
    cache copy;
    bool record = true;
    std::string failure;
    release r;
    try {
        r = fetch(ctx, opts_);
    } catch (const base::Error& e) {
        // A canceled check says nothing about the service, so it changes neither cached_ nor the
        // file. A timeout does count as a failure.
        if (e.SameAs(ErrCanceled)) {
            record = false;
        } else {
            failure = e.Text();
        }
    }
    cancel();
    if (record && !failure.empty()) base::Logf("actualizaciones: %v", failure);
    {
        std::lock_guard lock(mu_);
        if (record) {
            base::ZonedTime t = now();
            cached_.attemptedAt = t;
            cached_.failed = !failure.empty();
            // A failure leaves latest, publishedAt and checkedAt from the last success in place. A
            // success with no release clears the first two but still sets checkedAt, giving "up to
            // date".
            if (failure.empty()) {
                cached_.latest = r.version;
                cached_.publishedAt = r.version.empty() ? std::nullopt : base::ParseRFC3339(r.publishedAt);
                cached_.checkedAt = t;
            }
        }
        copy = cached_;
    }
    // Written from the copy without mu_, so a slow disk does not block Status. inFlight_ is still
    // set at this point, which keeps a second check from writing the file at the same time.
    if (record && !opts_.CachePath.empty()) {
        try {
            writeCache(opts_.CachePath, copy);
        } catch (const std::exception& e) {
            base::Logf("actualizaciones: guardar caché: %v", e.what());
        }
    }
    {
        std::lock_guard lock(mu_);
        call->result = copy;
        call->done = true;
        inFlight_.reset();
        --running_;
    }
    idle_.notify_all();
}

domain::UpdateStatus Checker::Check(const Context& ctx) {
    std::unique_lock lock(mu_);
    if (opts_.Disabled || closed_) return statusOf(cached_);
    if (auto call = inFlight_) {
        // The check under way ends within its own deadline; the bound only
        // keeps a stuck cache write from holding the caller.
        auto [wait, cancel] = base::WithTimeout(ctx, 2 * opts_.Timeout, *opts_.Timers);
        // The wait tests this call's own done flag, since inFlight_ may already belong to a newer
        // check on waking. If the wait gives up, the caller gets the last known state; with a 5
        // second timeout the bound is 10 seconds.
        if (wait.Wait(idle_, lock, [&] { return call->done; })) return statusOf(call->result);
        return statusOf(cached_);
    }
    auto call = startLocked();
    lock.unlock();
    auto [joined, cancel] = base::WithCancel(ctx);
    // The check must end when either the caller's context or life_ is canceled. The context
    // derives from the first, and this callback links the second, so Close need not wait out the
    // timeout.
    base::AfterFuncStop stop = base::AfterFunc(life_, [cancel] { cancel(); });
    runCheck(joined, call);
    stop();
    cancel();
    std::lock_guard relock(mu_);
    return statusOf(call->result);
}

void Checker::CheckInBackground() {
    std::lock_guard lock(mu_);
    if (opts_.Disabled || closed_ || inFlight_) return;
    // The last background check has cleared inFlight, so it has done its work.
    if (background_.joinable()) background_.join();
    auto call = startLocked();
    // Assigning over a joinable thread would terminate the program, hence the join above. Joining
    // with mu_ held cannot deadlock, because runCheck does not lock mu_ again after clearing
    // inFlight_.
    background_ = std::thread([this, call] { runCheck(life_, call); });
}

void Checker::CheckIfStale(std::chrono::milliseconds maxAge) {
    {
        std::lock_guard lock(mu_);
        // checkedAt moves on success alone, so after a failure the next call tries again. An age
        // equal to maxAge still counts as fresh. The lock ends with this block because
        // CheckInBackground takes mu_ itself.
        if (cached_.checkedAt && opts_.Now->NowTime() - cached_.checkedAt->Time() <= maxAge) return;
    }
    CheckInBackground();
}

void Checker::Close() {
    std::unique_lock lock(mu_);
    closed_ = true;
    endLife_();
    // Checks run by Check have no thread to join here, so the count covers them. Waiting releases
    // mu_, which runCheck needs in order to finish. A repeated Close, such as the destructor's,
    // finds no thread left to join.
    idle_.wait(lock, [&] { return running_ == 0; });
    std::thread bg = std::move(background_);
    lock.unlock();
    if (bg.joinable()) bg.join();
}

}  // namespace qv::updates

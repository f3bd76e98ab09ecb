#include "api/login_throttle.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace qv::api {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = base::TimerSource::TimePoint;
using Duration = LoginThrottle::Duration;

// Past this many tracked pairs, addresses or names, those with nothing left
// to hold against them are dropped, so a spray of made-up names cannot grow
// the tables without end.
constexpr size_t kMaxTracked = 10'000;

constexpr std::string_view kThisComputer = "this-computer";

// The lock after the `failures`-th failure, from `first` after `free`
// failures, doubling up to `longest`.
milliseconds lockAfter(int failures, int free, milliseconds first, milliseconds longest) {
    if (failures < free) return milliseconds(0);
    const int doublings = std::min(failures - free, 16);
    return std::min(first * (int64_t{1} << doublings), longest);
}

milliseconds ownLockAfter(int failures) {
    return lockAfter(failures, LoginThrottle::kFreeFailures, LoginThrottle::kFirstLock,
                     LoginThrottle::kLongestLock);
}

milliseconds nameLockAfter(int failures) {
    return lockAfter(failures, LoginThrottle::kNameFreeFailures, LoginThrottle::kFirstNameLock,
                     LoginThrottle::kLongestNameLock);
}

// Names differing only in letter case or normalization form share one count.
std::string nameKey(std::string_view userName) {
    return base::ToLower(base::ToNFC(userName));
}

// A source key never holds a NUL, so no two pairs share a key.
std::string pairKey(const std::string& source, const std::string& name) {
    std::string key = source;
    key += '\0';
    key += name;
    return key;
}

seconds wholeSeconds(Duration wait) {
    return std::max(std::chrono::ceil<seconds>(wait), seconds(1));
}

LoginThrottle::Source ipv4Source(const unsigned char* bytes) {
    // A browser on this computer comes from 127.0.0.1; the rest of 127/8
    // only from programs that chose it, counted like any other address.
    if (bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1) {
        return {LoginThrottle::Source::Kind::ThisComputer, std::string(kThisComputer)};
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, bytes, text, sizeof text);
    return {LoginThrottle::Source::Kind::Address, text};
}

}  // namespace

struct LoginThrottle::pending {
    std::string name;
    Source source;
    OnTurn onTurn;
    base::AfterFuncStop watch;
    // Holds an `active` in its counts.
    bool counted = false;
    // In trusted_ or untrusted_, at `where`.
    bool waiting = false;
    std::list<std::shared_ptr<pending>>::iterator where;
};

struct LoginThrottle::state : std::enable_shared_from_this<state> {
    explicit state(base::TimerSource& t) : timers(t) {}

    // Failures of a source with a name, of an address, or of a name.
    struct Count {
        int failures = 0;
        // Admitted attempts (waiting for a check or being checked) whose
        // outcome is not known yet.
        int active = 0;
        // Until when attempts are refused; the failures are forgotten a
        // window after it.
        TimePoint lockedUntil{};
    };
    using Counts = std::unordered_map<std::string, Count>;
    using Waiters = std::list<std::shared_ptr<pending>>;
    // Attempts to hand over once the lock is released.
    using Ready = std::vector<std::pair<OnTurn, Attempt>>;

    enum class Outcome : uint8_t { None, Failed, Succeeded };

    static bool countsAddress(const pending& p) { return p.source.kind != Source::Kind::Device; }

    // Time left of the lock of `key`, forgetting a count whose window ended.
    static Duration locked(Counts& counts, const std::string& key, TimePoint now, Duration window) {
        auto it = counts.find(key);
        if (it == counts.end()) return Duration::zero();
        const Count& c = it->second;
        if (c.active == 0 && now >= c.lockedUntil + window) {
            counts.erase(it);
            return Duration::zero();
        }
        return c.lockedUntil > now ? c.lockedUntil - now : Duration::zero();
    }

    // Whether one more attempt would pass the free failures while others
    // are still running: they count as failures to come, or parallel
    // guesses would all pass before the first failure is counted.
    static bool full(Counts& counts, const std::string& key, int free) {
        auto it = counts.find(key);
        return it != counts.end() && it->second.active > 0 && it->second.failures + it->second.active >= free;
    }

    // Failures so far and to come if every running attempt fails.
    static int aheadOf(const Counts& counts, const std::string& key) {
        auto it = counts.find(key);
        return it == counts.end() ? 0 : it->second.failures + it->second.active;
    }

    // The refusal that completed failures hold against the attempt.
    Refusal lockOf(const pending& p, TimePoint now, Duration& wait) {
        wait = locked(pairs, pairKey(p.source.key, p.name), now, kWindow);
        if (countsAddress(p)) wait = std::max(wait, locked(addresses, p.source.key, now, kWindow));
        if (wait > Duration::zero()) return Refusal::OwnFailures;
        if (!p.source.Trusted()) {
            wait = locked(names, p.name, now, kNameWindow);
            if (wait > Duration::zero()) return Refusal::NameLocked;
        }
        return Refusal::None;
    }

    bool ownFull(const pending& p) {
        return full(pairs, pairKey(p.source.key, p.name), kFreeFailures) ||
               (countsAddress(p) && full(addresses, p.source.key, kFreeFailures));
    }

    // Adds `by` to the active attempts of every count that holds `p`.
    void count(pending& p, int by) {
        pairs[pairKey(p.source.key, p.name)].active += by;
        if (countsAddress(p)) addresses[p.source.key].active += by;
        if (!p.source.Trusted()) names[p.name].active += by;
        p.counted = by > 0;
    }

    // Drops the counts of `p` that hold nothing any more.
    void dropIdle(const pending& p) {
        auto drop = [](Counts& counts, const std::string& key) {
            auto it = counts.find(key);
            if (it != counts.end() && it->second.failures == 0 && it->second.active == 0) counts.erase(it);
        };
        drop(pairs, pairKey(p.source.key, p.name));
        if (countsAddress(p)) drop(addresses, p.source.key);
        if (!p.source.Trusted()) drop(names, p.name);
    }

    void forgetOld(TimePoint now) {
        auto trim = [&](Counts& counts, Duration window) {
            if (counts.size() < kMaxTracked) return;
            std::erase_if(counts, [&](const auto& kv) {
                return kv.second.active == 0 && now >= kv.second.lockedUntil + window;
            });
            if (counts.size() < kMaxTracked) return;
            // Still full: keep only what is locked or running.
            std::erase_if(counts, [&](const auto& kv) {
                return kv.second.active == 0 && now >= kv.second.lockedUntil;
            });
        };
        trim(pairs, kWindow);
        trim(addresses, kWindow);
        trim(names, kNameWindow);
    }

    void wait(const std::shared_ptr<pending>& p) {
        Waiters& line = p->source.Trusted() ? trusted : untrusted;
        p->where = line.insert(line.end(), p);
        p->waiting = true;
    }

    void unwait(pending& p) {
        if (!p.waiting) return;
        (p.source.Trusted() ? trusted : untrusted).erase(p.where);
        p.waiting = false;
        // Stopping takes only the context's own lock, never ours.
        p.watch();
        p.watch = {};
    }

    Attempt start(const std::shared_ptr<pending>& p) {
        unwait(*p);
        ++checking;
        Attempt a;
        a.s_ = shared_from_this();
        a.p_ = p;
        return a;
    }

    Attempt refuse(const std::shared_ptr<pending>& p, Refusal why, Duration wait) {
        unwait(*p);
        if (p->counted) {
            count(*p, -1);
            dropIdle(*p);
        }
        Attempt a;
        a.refusal_ = why;
        a.wait_ = wholeSeconds(wait);
        return a;
    }

    // Decides an attempt that has just come.
    Attempt decide(const std::shared_ptr<pending>& p, TimePoint now, bool& waits) {
        waits = false;
        Duration wait{};
        if (Refusal r = lockOf(*p, now, wait); r != Refusal::None) return refuse(p, r, wait);
        if (p->source.Trusted()) {
            if (!ownFull(*p)) {
                count(*p, 1);
                if (checking < kChecksAtOnce) return start(p);
            }
            waits = true;
            this->wait(p);
            return {};
        }
        // Refused for the lock that follows if the running attempts fail.
        if (ownFull(*p)) {
            const int ahead =
                std::max(aheadOf(pairs, pairKey(p->source.key, p->name)), aheadOf(addresses, p->source.key));
            return refuse(p, Refusal::OwnFailures, ownLockAfter(ahead));
        }
        if (full(names, p->name, kNameFreeFailures)) {
            return refuse(p, Refusal::NameLocked, nameLockAfter(aheadOf(names, p->name)));
        }
        if (checking >= kChecksAtOnce && untrusted.size() >= kMostWaiting) {
            return refuse(p, Refusal::Busy, kBusyWait);
        }
        count(*p, 1);
        if (checking < kChecksAtOnce) return start(p);
        waits = true;
        this->wait(p);
        return {};
    }

    // Hands the free checks to waiting attempts, trusted ones first; a
    // trusted one held by its running attempts goes once they end, or is
    // refused when their failures locked it.
    void pump(TimePoint now, Ready& ready) {
        for (auto it = trusted.begin(); it != trusted.end();) {
            std::shared_ptr<pending> p = *it++;
            if (!p->counted) {
                Duration wait{};
                if (Refusal r = lockOf(*p, now, wait); r != Refusal::None) {
                    ready.emplace_back(std::move(p->onTurn), refuse(p, r, wait));
                    continue;
                }
                if (ownFull(*p) || checking >= kChecksAtOnce) continue;
                count(*p, 1);
            } else if (checking >= kChecksAtOnce) {
                continue;
            }
            ready.emplace_back(std::move(p->onTurn), start(p));
        }
        while (checking < kChecksAtOnce && !untrusted.empty()) {
            std::shared_ptr<pending> p = untrusted.front();
            ready.emplace_back(std::move(p->onTurn), start(p));
        }
    }

    static void handOver(Ready& ready) {
        for (auto& [onTurn, attempt] : ready) {
            if (onTurn) onTurn(std::move(attempt));
        }
    }

    void finish(const std::shared_ptr<pending>& p, Outcome outcome) {
        Ready ready;
        {
            std::lock_guard lock(mu);
            const TimePoint now = timers.Now();
            --checking;
            count(*p, -1);
            Count& pair = pairs[pairKey(p->source.key, p->name)];
            Count* address = countsAddress(*p) ? &addresses[p->source.key] : nullptr;
            Count* name = p->source.Trusted() ? nullptr : &names[p->name];
            if (outcome == Outcome::Failed) {
                for (Count* c : {&pair, address}) {
                    if (c == nullptr) continue;
                    ++c->failures;
                    c->lockedUntil = now + ownLockAfter(c->failures);
                }
                if (name != nullptr) {
                    ++name->failures;
                    name->lockedUntil = now + nameLockAfter(name->failures);
                }
            } else if (outcome == Outcome::Succeeded) {
                pair.failures = 0;
                if (name != nullptr) name->failures = 0;
            }
            dropIdle(*p);
            pump(now, ready);
        }
        handOver(ready);
    }

    // The request of a waiting attempt ended.
    void leave(const std::shared_ptr<pending>& p) {
        Ready ready;
        {
            std::lock_guard lock(mu);
            if (!p->waiting) return;
            ready.emplace_back(std::move(p->onTurn), refuse(p, Refusal::Gone, seconds(1)));
            // A trusted attempt it held back may go now.
            pump(timers.Now(), ready);
        }
        handOver(ready);
    }

    base::TimerSource& timers;
    mutable std::mutex mu;
    Counts pairs;
    Counts addresses;
    Counts names;
    Waiters trusted;
    Waiters untrusted;
    size_t checking = 0;
};

LoginThrottle::Source LoginThrottle::FromAddress(std::string_view remoteAddress) {
    // A link-local address may carry its interface ("fe80::1%eth0").
    std::string host(remoteAddress.substr(0, remoteAddress.find('%')));
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET, host.c_str(), bytes.data()) == 1) return ipv4Source(bytes.data());
    if (inet_pton(AF_INET6, host.c_str(), bytes.data()) != 1) {
        return {Source::Kind::Address, std::string(remoteAddress)};
    }
    static constexpr std::array<unsigned char, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (bytes == kLoopback6) return {Source::Kind::ThisComputer, std::string(kThisComputer)};
    static constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(kMapped.begin(), kMapped.end(), bytes.begin())) return ipv4Source(bytes.data() + 12);
    // One device may be handed a whole /64 and pick any address in it.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
    return {Source::Kind::Address, std::string(text) + "/64"};
}

LoginThrottle::Source LoginThrottle::FromDevice(std::string_view device) {
    return {Source::Kind::Device, "device " + std::string(device)};
}

LoginThrottle::Source LoginThrottle::Of(std::string_view remoteAddress, std::string_view device) {
    return device.empty() ? FromAddress(remoteAddress) : FromDevice(device);
}

LoginThrottle::LoginThrottle(base::TimerSource& timers) : s_(std::make_shared<state>(timers)) {}

LoginThrottle::~LoginThrottle() {
    state::Waiters dropped;
    {
        std::lock_guard lock(s_->mu);
        for (auto* line : {&s_->trusted, &s_->untrusted}) {
            for (auto& p : *line) {
                p->waiting = false;
                p->watch();
            }
            dropped.splice(dropped.end(), *line);
        }
    }
    // Their callbacks go unanswered, outside the lock.
}

LoginThrottle::Attempt& LoginThrottle::Attempt::operator=(Attempt&& other) noexcept {
    if (this != &other) {
        if (s_) s_->finish(p_, state::Outcome::None);
        s_ = std::move(other.s_);
        p_ = std::move(other.p_);
        refusal_ = other.refusal_;
        wait_ = other.wait_;
    }
    return *this;
}

LoginThrottle::Attempt::~Attempt() {
    if (s_) s_->finish(p_, state::Outcome::None);
}

void LoginThrottle::Attempt::Failed() {
    if (auto s = std::move(s_)) s->finish(p_, state::Outcome::Failed);
}

void LoginThrottle::Attempt::Succeeded() {
    if (auto s = std::move(s_)) s->finish(p_, state::Outcome::Succeeded);
}

void LoginThrottle::Admit(const Context& ctx, std::string_view userName, const Source& source,
                          OnTurn onTurn) {
    auto p = std::make_shared<pending>();
    p->name = nameKey(userName);
    p->source = source;
    Attempt decided;
    bool waits = false;
    {
        std::lock_guard lock(s_->mu);
        const TimePoint now = s_->timers.Now();
        s_->forgetOld(now);
        decided = s_->decide(p, now, waits);
        if (waits) p->onTurn = std::move(onTurn);
    }
    if (!waits) {
        onTurn(std::move(decided));
        return;
    }
    // Registered outside the lock: a context that has already ended runs
    // it at once, on this thread.
    auto watch = base::AfterFunc(ctx, [weak = std::weak_ptr<state>(s_), p] {
        if (auto s = weak.lock()) s->leave(p);
    });
    {
        std::lock_guard lock(s_->mu);
        if (p->waiting) {
            p->watch = watch;
            return;
        }
    }
    watch();
}

size_t LoginThrottle::Waiting() const {
    std::lock_guard lock(s_->mu);
    return s_->trusted.size() + s_->untrusted.size();
}

size_t LoginThrottle::Checking() const {
    std::lock_guard lock(s_->mu);
    return s_->checking;
}

std::string describeWait(std::chrono::seconds wait) {
    const int64_t s = std::max<int64_t>(1, wait.count());
    if (s < 60) return std::to_string(s) + (s == 1 ? " segundo" : " segundos");
    const int64_t m = (s + 59) / 60;
    if (m < 60) return std::to_string(m) + (m == 1 ? " minuto" : " minutos");
    const int64_t h = (m + 59) / 60;
    return std::to_string(h) + (h == 1 ? " hora" : " horas");
}

}  // namespace qv::api

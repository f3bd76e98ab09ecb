#include "api/login_throttle.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"

namespace qv::api {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Past this many tracked pairs, addresses or names, those with nothing left
// to hold against them are dropped, so a spray of made-up names cannot grow
// the tables without end.
constexpr size_t kMaxTracked = 10'000;

// The lock that follows the `failures`-th failure of a pair or an address.
milliseconds lockAfter(int failures) {
    if (failures < LoginThrottle::kFreeFailures) return milliseconds(0);
    const int doublings = std::min(failures - LoginThrottle::kFreeFailures, 16);
    return std::min(LoginThrottle::kFirstLock * (int64_t{1} << doublings), LoginThrottle::kLongestLock);
}

// The time between two checks of a name that failed `failures` times.
milliseconds paceAfter(int failures) {
    if (failures < LoginThrottle::kFreeFailures) return milliseconds(0);
    const int doublings = std::min(failures - LoginThrottle::kFreeFailures, 16);
    return std::min(LoginThrottle::kFirstPace * (int64_t{1} << doublings), LoginThrottle::kLongestPace);
}

// Names differing only in letter case share one count.
std::string nameKey(std::string_view userName) {
    return base::ToLower(userName);
}

// An address never holds a NUL, so no two pairs share a key.
std::string pairKey(const std::string& address, const std::string& name) {
    std::string key = address;
    key += '\0';
    key += name;
    return key;
}

seconds wholeSeconds(LoginThrottle::Duration wait) {
    const auto s = std::chrono::ceil<seconds>(wait);
    return std::max(s, seconds(1));
}

}  // namespace

LoginThrottle::LoginThrottle(base::TimerSource& timers) : timers_(timers) {}

LoginThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)),
      name_(std::move(other.name_)),
      address_(std::move(other.address_)),
      turn_(other.turn_),
      wait_(other.wait_) {}

LoginThrottle::Attempt::~Attempt() {
    if (throttle_) throttle_->finish(*this, Outcome::None);
}

void LoginThrottle::Attempt::Failed() {
    if (auto* t = std::exchange(throttle_, nullptr)) t->finish(*this, Outcome::Failed);
}

void LoginThrottle::Attempt::Succeeded() {
    if (auto* t = std::exchange(throttle_, nullptr)) t->finish(*this, Outcome::Succeeded);
}

LoginThrottle::Duration LoginThrottle::lockWait(Counts& counts, const std::string& key, TimePoint now) {
    auto it = counts.find(key);
    if (it == counts.end()) return Duration::zero();
    Count& c = it->second;
    if (c.inFlight == 0 && now >= c.lockedUntil + kWindow) {
        counts.erase(it);
        return Duration::zero();
    }
    if (now < c.lockedUntil) return c.lockedUntil - now;
    // Attempts still in flight count as failures to come: parallel guesses
    // would otherwise all pass before the first failure is counted.
    if (c.inFlight > 0 && c.failures + c.inFlight >= kFreeFailures) {
        return std::max<Duration>(lockAfter(c.failures + 1), seconds(1));
    }
    return Duration::zero();
}

LoginThrottle::Duration LoginThrottle::queueWait(const Name& n, TimePoint now) const {
    const Duration ahead = std::max<Duration>(n.readyAt - now, Duration::zero());
    const Duration each = std::max<Duration>(paceAfter(n.failures), kFirstPace);
    return ahead + each * static_cast<int64_t>(n.turns.size());
}

void LoginThrottle::forgetOld(TimePoint now) {
    for (Counts* counts : {&pairs_, &addresses_}) {
        if (counts->size() < kMaxTracked) continue;
        std::erase_if(*counts, [&](const auto& kv) {
            return kv.second.inFlight == 0 && now >= kv.second.lockedUntil + kWindow;
        });
        if (counts->size() < kMaxTracked) continue;
        // Still full: keep only what is locked or in flight.
        std::erase_if(
            *counts, [&](const auto& kv) { return kv.second.inFlight == 0 && now >= kv.second.lockedUntil; });
    }
    if (names_.size() >= kMaxTracked) {
        std::erase_if(names_, [&](const auto& kv) {
            return kv.second.turns.empty() && now >= kv.second.lastFailure + kWindow;
        });
        if (names_.size() >= kMaxTracked) {
            std::erase_if(
                names_, [&](const auto& kv) { return kv.second.turns.empty() && now >= kv.second.readyAt; });
        }
    }
}

LoginThrottle::Attempt LoginThrottle::Admit(const Context& ctx, std::string_view userName,
                                            std::string_view remoteAddress) {
    Attempt a;
    a.name_ = nameKey(userName);
    a.address_ = std::string(remoteAddress);
    const std::string pair = pairKey(a.address_, a.name_);

    std::unique_lock lock(mu_);
    TimePoint now = timers_.Now();
    Duration wait = std::max(lockWait(pairs_, pair, now), lockWait(addresses_, a.address_, now));
    if (wait == Duration::zero()) {
        auto queued = names_.find(a.name_);
        if (queued != names_.end() && queued->second.turns.size() >= kMostQueued) {
            wait = queueWait(queued->second, now);
        }
    }
    if (wait > Duration::zero()) {
        a.wait_ = wholeSeconds(wait);
        return a;
    }

    forgetOld(now);
    Name& n = names_[a.name_];
    if (n.turns.empty() && n.failures > 0 && now >= n.lastFailure + kWindow) n.failures = 0;
    ++pairs_[pair].inFlight;
    ++addresses_[a.address_].inFlight;
    a.turn_ = ++lastTurn_;
    n.turns.push_back(a.turn_);
    changed_.notify_all();

    // References into an unordered_map survive other insertions, and an
    // entry with turns queued is never erased.
    while (true) {
        if (n.turns.front() == a.turn_) {
            if (timers_.Now() >= n.readyAt) break;
            const TimePoint readyAt = n.readyAt;
            auto [paced, cancel] = base::WithDeadline(ctx, readyAt, timers_);
            paced.Wait(changed_, lock, [&] { return timers_.Now() >= readyAt; });
            cancel();
        } else {
            ctx.Wait(changed_, lock, [&] { return n.turns.front() == a.turn_; });
        }
        if (ctx.Done()) {
            leave(a);
            a.wait_ = seconds(1);
            return a;
        }
    }
    a.throttle_ = this;
    return a;
}

void LoginThrottle::leave(const Attempt& a) {
    for (auto* counts : {&pairs_, &addresses_}) {
        auto it = counts->find(counts == &pairs_ ? pairKey(a.address_, a.name_) : a.address_);
        if (it == counts->end()) continue;
        if (--it->second.inFlight == 0 && it->second.failures == 0) counts->erase(it);
    }
    auto n = names_.find(a.name_);
    if (n != names_.end()) {
        std::erase(n->second.turns, a.turn_);
        if (n->second.turns.empty() && n->second.failures == 0) names_.erase(n);
    }
    changed_.notify_all();
}

void LoginThrottle::finish(const Attempt& a, Outcome outcome) {
    std::lock_guard lock(mu_);
    const TimePoint now = timers_.Now();
    if (outcome != Outcome::None) {
        Count* pair = nullptr;
        if (auto it = pairs_.find(pairKey(a.address_, a.name_)); it != pairs_.end()) pair = &it->second;
        Count* address = nullptr;
        if (auto it = addresses_.find(a.address_); it != addresses_.end()) address = &it->second;
        auto n = names_.find(a.name_);
        if (outcome == Outcome::Failed) {
            for (Count* c : {pair, address}) {
                if (c == nullptr) continue;
                ++c->failures;
                c->lockedUntil = now + lockAfter(c->failures);
            }
            if (n != names_.end()) {
                ++n->second.failures;
                n->second.lastFailure = now;
            }
        } else {
            if (pair != nullptr) pair->failures = 0;
            if (n != names_.end()) n->second.failures = 0;
        }
        if (n != names_.end()) n->second.readyAt = now + paceAfter(n->second.failures);
    }
    leave(a);
}

bool LoginThrottle::WaitForQueued(std::string_view userName, size_t n,
                                  std::chrono::milliseconds realTimeout) {
    const std::string key = nameKey(userName);
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, realTimeout, [&] {
        auto it = names_.find(key);
        return it != names_.end() && it->second.turns.size() >= n;
    });
}

std::string describeWait(std::chrono::seconds wait) {
    int64_t s = std::max<int64_t>(1, wait.count());
    if (s < 60) return std::to_string(s) + (s == 1 ? " segundo" : " segundos");
    int64_t m = (s + 59) / 60;
    return std::to_string(m) + (m == 1 ? " minuto" : " minutos");
}

}  // namespace qv::api

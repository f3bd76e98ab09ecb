#include "api/login_throttle.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"

namespace qv::api {

namespace {

// Past this many tracked names or addresses, those with nothing left to
// hold against them are dropped, so a spray of made-up names cannot grow
// the tables without end.
constexpr size_t kMaxTracked = 10'000;

// The lock that follows the `failures`-th failure in a row.
int64_t lockAfter(int failures) {
    if (failures < LoginThrottle::kFreeFailures) return 0;
    int doublings = std::min(failures - LoginThrottle::kFreeFailures, 16);
    auto delay = LoginThrottle::kFirstDelay * (int64_t{1} << doublings);
    return std::min(delay, LoginThrottle::kLongestLock).count();
}

// Names differing only in letter case share one count.
std::string nameKey(std::string_view userName) {
    return base::ToLower(userName);
}

}  // namespace

LoginThrottle::LoginThrottle(std::shared_ptr<const base::Clock> clock) : clock_(std::move(clock)) {}

LoginThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)),
      name_(std::move(other.name_)),
      address_(std::move(other.address_)),
      wait_(other.wait_) {}

LoginThrottle::Attempt::~Attempt() {
    if (throttle_) throttle_->finish(name_, address_, Outcome::None);
}

void LoginThrottle::Attempt::Failed() {
    if (auto* t = std::exchange(throttle_, nullptr)) t->finish(name_, address_, Outcome::Failed);
}

void LoginThrottle::Attempt::Succeeded() {
    if (auto* t = std::exchange(throttle_, nullptr)) t->finish(name_, address_, Outcome::Succeeded);
}

int64_t LoginThrottle::waitFor(Table& table, const std::string& key, int64_t now) {
    auto it = table.find(key);
    if (it == table.end()) return 0;
    Entry& e = it->second;
    if (e.inFlight == 0 && now >= e.lockedUntil + kWindow.count()) {
        table.erase(it);
        return 0;
    }
    if (now < e.lockedUntil) return e.lockedUntil - now;
    // Past the free attempts, one at a time: parallel guesses would otherwise
    // all pass before the first failure is counted.
    if (e.inFlight > 0 && e.failures + e.inFlight >= kFreeFailures) {
        return std::max<int64_t>(lockAfter(e.failures + 1), 1000);
    }
    return 0;
}

void LoginThrottle::forgetOld(Table& table, int64_t now) {
    if (table.size() < kMaxTracked) return;
    std::erase_if(table, [&](const auto& kv) {
        return kv.second.inFlight == 0 && now >= kv.second.lockedUntil + kWindow.count();
    });
    if (table.size() < kMaxTracked) return;
    // Still full: keep only what is locked or in flight.
    std::erase_if(table,
                  [&](const auto& kv) { return kv.second.inFlight == 0 && now >= kv.second.lockedUntil; });
}

LoginThrottle::Attempt LoginThrottle::Admit(std::string_view userName, std::string_view remoteAddress) {
    Attempt a;
    a.name_ = nameKey(userName);
    a.address_ = std::string(remoteAddress);
    std::lock_guard lock(mu_);
    int64_t now = clock_->Now();
    int64_t wait = std::max(waitFor(names_, a.name_, now), waitFor(addresses_, a.address_, now));
    if (wait > 0) {
        a.wait_ = std::chrono::seconds(std::max<int64_t>(1, (wait + 999) / 1000));
        return a;
    }
    forgetOld(names_, now);
    forgetOld(addresses_, now);
    ++names_[a.name_].inFlight;
    ++addresses_[a.address_].inFlight;
    a.throttle_ = this;
    return a;
}

void LoginThrottle::finish(const std::string& name, const std::string& address, Outcome outcome) {
    std::lock_guard lock(mu_);
    int64_t now = clock_->Now();
    for (auto* table : {&names_, &addresses_}) {
        const std::string& key = table == &names_ ? name : address;
        auto it = table->find(key);
        if (it == table->end()) continue;
        Entry& e = it->second;
        --e.inFlight;
        if (outcome == Outcome::Failed) {
            ++e.failures;
            e.lockedUntil = now + lockAfter(e.failures);
        } else if (outcome == Outcome::Succeeded && table == &names_) {
            e.failures = 0;
            e.lockedUntil = 0;
        }
        if (e.inFlight == 0 && e.failures == 0) table->erase(it);
    }
}

std::string describeWait(std::chrono::seconds wait) {
    int64_t s = std::max<int64_t>(1, wait.count());
    if (s < 60) return std::to_string(s) + (s == 1 ? " segundo" : " segundos");
    int64_t m = (s + 59) / 60;
    return std::to_string(m) + (m == 1 ? " minuto" : " minutos");
}

}  // namespace qv::api

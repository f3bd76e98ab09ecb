#pragma once

// Slows down password guessing at sign-in without letting one device lock
// anybody else out.
//
// Failures are counted per pair of user name and remote address, and per
// address. After kFreeFailures within kWindow, every further attempt of that
// pair, or from that address, is refused at once (429 with the time to wait,
// no password checked) for a lock that doubles with each new failure up to
// kLongestLock: the device that guesses is the one that waits. A name is
// never locked for an address that has not failed.
//
// A name guessed from many addresses is slowed, never refused for long:
// its password is checked one attempt at a time, in arrival order, and once
// the name has kFreeFailures failures (from anywhere) each check starts a
// pace after the previous one ended, doubling from kFirstPace up to
// kLongestPace. The attempt waits for its turn on the request's thread. At
// most kMostQueued attempts of one name are queued (the one being checked
// included); the next is refused for about as long as they would take.
//
// A success forgets the failures of its pair and of the name; those of the
// address stay until the window ends. Letter case does not make another name.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/context.hpp"
#include "base/timers.hpp"

namespace qv::api {

class LoginThrottle {
public:
    using Duration = base::TimerSource::Duration;

    static constexpr int kFreeFailures = 5;
    static constexpr std::chrono::milliseconds kWindow = std::chrono::minutes(15);
    static constexpr std::chrono::milliseconds kFirstLock = std::chrono::seconds(30);
    static constexpr std::chrono::milliseconds kLongestLock = std::chrono::minutes(15);
    static constexpr std::chrono::milliseconds kFirstPace = std::chrono::seconds(1);
    static constexpr std::chrono::milliseconds kLongestPace = std::chrono::seconds(8);
    static constexpr size_t kMostQueued = 5;

    // `timers` gives the time and ends the waits; it must outlive the throttle.
    explicit LoginThrottle(base::TimerSource& timers);

    // One attempt: admitted (its turn has come), or refused for Wait(). An
    // admitted attempt whose outcome is never told (a malformed request, a
    // storage failure) counts as nothing, and its turn passes.
    class Attempt {
    public:
        Attempt(Attempt&& other) noexcept;
        Attempt& operator=(Attempt&&) = delete;
        ~Attempt();
        bool Admitted() const { return throttle_ != nullptr; }
        // How long a refused attempt must wait, in whole seconds (at least 1).
        std::chrono::seconds Wait() const { return wait_; }
        void Failed();
        void Succeeded();

    private:
        friend class LoginThrottle;
        Attempt() = default;
        LoginThrottle* throttle_ = nullptr;
        std::string name_;
        std::string address_;
        uint64_t turn_ = 0;
        std::chrono::seconds wait_{0};
    };

    // Refuses at once, or waits for the attempt's turn. When `ctx` ends
    // first (the client went away, the server stops) the attempt leaves the
    // queue and comes back refused.
    Attempt Admit(const Context& ctx, std::string_view userName, std::string_view remoteAddress);

    // Waits until `n` attempts of the name are admitted or queued, for a test
    // to know another thread is waiting its turn; false after `realTimeout`.
    bool WaitForQueued(std::string_view userName, size_t n,
                       std::chrono::milliseconds realTimeout = std::chrono::seconds(10));

private:
    using TimePoint = base::TimerSource::TimePoint;

    // Failures of a pair or an address.
    struct Count {
        int failures = 0;
        // Admitted attempts whose outcome is not known yet.
        int inFlight = 0;
        // Until when attempts are refused; the failures are forgotten kWindow after it.
        TimePoint lockedUntil{};
    };
    using Counts = std::unordered_map<std::string, Count>;

    struct Name {
        int failures = 0;
        TimePoint lastFailure{};
        // The next check does not start before this.
        TimePoint readyAt{};
        // Admitted attempts in arrival order; the first one is being checked
        // once its wait is over, the others wait behind it.
        std::deque<uint64_t> turns;
    };

    enum class Outcome { None, Failed, Succeeded };
    void finish(const Attempt& a, Outcome outcome);
    void leave(const Attempt& a);
    Duration lockWait(Counts& counts, const std::string& key, TimePoint now);
    Duration queueWait(const Name& n, TimePoint now) const;
    void forgetOld(TimePoint now);

    base::TimerSource& timers_;
    std::mutex mu_;
    std::condition_variable_any changed_;
    Counts pairs_;
    Counts addresses_;
    std::unordered_map<std::string, Name> names_;
    uint64_t lastTurn_ = 0;
};

// "30 segundos", "1 minuto", "15 minutos": a wait as the sign-in page says it.
std::string describeWait(std::chrono::seconds wait);

}  // namespace qv::api

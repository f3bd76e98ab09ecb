#pragma once

// Slows down password guessing at sign-in without letting anybody keep a
// user out of the places that user signs in from.
//
// Each attempt comes from a source. Trusted sources are this computer (a
// browser on the server itself: 127.0.0.1 or ::1) and a browser showing a
// valid device token of the user it signs in as (auth/devices.hpp); any other
// address is untrusted, an IPv6 address counted by its /64 (one device may
// hold a whole /64).
//
// Every source is held back by its own failures: after kFreeFailures
// failures of the source with one name, or of one address with any names,
// within kWindow, its attempts are refused for a lock that doubles with each
// further failure from kFirstLock up to kLongestLock. A success forgets the
// failures of its source with that name; those of the address stay until the
// window ends.
//
// A name also has a limit that only untrusted sources share: after
// kNameFreeFailures failures from untrusted sources, untrusted attempts at
// the name are refused for kFirstNameLock, doubling with each further failure
// up to kLongestNameLock. Those failures are forgotten at an untrusted
// success, or kNameWindow after the lock ends. Trusted sources neither count
// toward it nor wait for it, so its owner is never behind it.
//
// At most kChecksAtOnce passwords are checked at once, trusted attempts
// first. An attempt that must wait holds no thread: it is handed over through
// a callback when its turn comes. At most kMostWaiting untrusted attempts
// wait; past them untrusted attempts are refused. Attempts still running
// count as failures to come: past the free ones an untrusted source is
// refused, and a trusted one waits for its running attempts to end.
//
// Neither letter case nor the normalization form (a composed "é" or an "e"
// and its combining accent) makes another name.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
    static constexpr int kNameFreeFailures = 10;
    static constexpr std::chrono::milliseconds kFirstNameLock = std::chrono::minutes(15);
    static constexpr std::chrono::milliseconds kLongestNameLock = std::chrono::hours(24);
    static constexpr std::chrono::milliseconds kNameWindow = std::chrono::hours(24);
    static constexpr size_t kChecksAtOnce = 4;
    static constexpr size_t kMostWaiting = 64;
    // What a refusal for a full waiting line asks to wait.
    static constexpr std::chrono::seconds kBusyWait{2};

    // Where an attempt comes from.
    struct Source {
        enum class Kind : uint8_t { ThisComputer, Device, Address };
        Kind kind = Kind::Address;
        // What its failures are counted under.
        std::string key;
        bool Trusted() const { return kind != Kind::Address; }
    };
    // The source of a request from `remoteAddress` (the connection's peer).
    static Source FromAddress(std::string_view remoteAddress);
    // A browser showing a valid device token; `device` names it.
    static Source FromDevice(std::string_view device);
    // The source of a request from `remoteAddress` that shows `device`, the
    // name of a valid device token of the user it signs in as, or none: the
    // device wherever it comes from, this computer included, so that failures
    // of others there never hold its owner back.
    static Source Of(std::string_view remoteAddress, std::string_view device);

    // Why an attempt was refused.
    enum class Refusal : uint8_t {
        None,
        // The source's own failures.
        OwnFailures,
        // The name's limit for untrusted sources.
        NameLocked,
        // Too many untrusted attempts wait.
        Busy,
        // The request ended while it waited.
        Gone,
    };

    // `timers` gives the time; it must outlive the throttle and its attempts.
    explicit LoginThrottle(base::TimerSource& timers);
    LoginThrottle(const LoginThrottle&) = delete;
    LoginThrottle& operator=(const LoginThrottle&) = delete;
    // Attempts still waiting are dropped unanswered.
    ~LoginThrottle();

private:
    struct state;
    struct pending;

public:
    // One attempt: admitted (its password may be checked now), or refused
    // for Wait(). An admitted attempt whose outcome is never told (a
    // malformed request, a storage failure) counts as nothing. It may outlive
    // the throttle.
    class Attempt {
    public:
        Attempt() = default;
        Attempt(Attempt&& other) noexcept = default;
        Attempt& operator=(Attempt&& other) noexcept;
        ~Attempt();
        bool Admitted() const { return s_ != nullptr; }
        Refusal Refused() const { return refusal_; }
        // How long a refused attempt should wait, in whole seconds (at least 1).
        std::chrono::seconds Wait() const { return wait_; }
        void Failed();
        void Succeeded();

    private:
        friend struct LoginThrottle::state;
        std::shared_ptr<state> s_;
        std::shared_ptr<pending> p_;
        Refusal refusal_ = Refusal::None;
        std::chrono::seconds wait_{0};
    };

    using OnTurn = std::function<void(Attempt)>;

    // Decides an attempt and hands it to `onTurn`, once: at once on this
    // thread when it is refused or a check is free, otherwise later on the
    // thread that frees a check or ends `ctx` (then refused as Gone).
    // `onTurn` runs with no lock held; it must be quick and must not throw.
    void Admit(const Context& ctx, std::string_view userName, const Source& source, OnTurn onTurn);

    // Attempts waiting for their turn, and passwords being checked.
    size_t Waiting() const;
    size_t Checking() const;

private:
    std::shared_ptr<state> s_;
};

// "30 segundos", "1 minuto", "2 horas": a wait as the sign-in page says it.
std::string describeWait(std::chrono::seconds wait);

}  // namespace qv::api

#pragma once

// Slows down password guessing at sign-in. Failures are counted per user
// name and per remote address; after kFreeFailures within kWindow every
// further attempt on that name or from that address waits a delay that
// doubles with each new failure, up to kLongestLock. A refused attempt is
// answered at once (429 with the time to wait): no thread waits it out, and
// no password is checked. A success forgets the name's failures.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.hpp"

namespace qv::api {

class LoginThrottle {
public:
    static constexpr int kFreeFailures = 5;
    static constexpr std::chrono::milliseconds kWindow = std::chrono::minutes(15);
    static constexpr std::chrono::milliseconds kFirstDelay = std::chrono::seconds(30);
    static constexpr std::chrono::milliseconds kLongestLock = std::chrono::minutes(15);

    explicit LoginThrottle(std::shared_ptr<const base::Clock> clock);

    // One attempt: admitted, or refused for Wait(). An admitted attempt
    // whose outcome is never told (a malformed request, a storage failure)
    // counts as nothing.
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
        std::chrono::seconds wait_{0};
    };

    Attempt Admit(std::string_view userName, std::string_view remoteAddress);

private:
    struct Entry {
        int failures = 0;
        // Admitted attempts whose outcome is not known yet.
        int inFlight = 0;
        // Until when attempts are refused; the failures are forgotten kWindow after it.
        int64_t lockedUntil = 0;
    };
    using Table = std::unordered_map<std::string, Entry>;

    enum class Outcome { None, Failed, Succeeded };
    void finish(const std::string& name, const std::string& address, Outcome outcome);
    int64_t waitFor(Table& table, const std::string& key, int64_t now);
    static void forgetOld(Table& table, int64_t now);

    std::shared_ptr<const base::Clock> clock_;
    std::mutex mu_;
    Table names_;
    Table addresses_;
};

// "30 segundos", "1 minuto", "15 minutos": a wait as the sign-in page says it.
std::string describeWait(std::chrono::seconds wait);

}  // namespace qv::api

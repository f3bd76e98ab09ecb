#pragma once

// The invocation slots, shared between extensions: one extension holds at
// most a share of them, so a flood of its calls leaves room for the others;
// callers that find no slot they may take wait in arrival order, a bounded
// number of them (and of them for one extension) for a bounded time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "base/context.hpp"
#include "base/timers.hpp"

namespace qv::extension::runner {

class slotQueue {
public:
    struct Bounds {
        int slots = 4;                // invocations at once
        int perExtension = 2;         // of them held by one extension
        int waiting = 8;              // callers waiting at once
        int waitingPerExtension = 4;  // of them for one extension
        std::chrono::nanoseconds maxWait{0};
    };
    enum class Outcome { Granted, QueueFull, WaitedTooLong, Ended };

    // A slot held; given back when it ends.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { Release(); }
        explicit operator bool() const { return queue_ != nullptr; }
        void Release();

    private:
        friend class slotQueue;
        slotQueue* queue_ = nullptr;
        std::string extension_;
    };

    slotQueue(Bounds bounds, base::TimerSource& timers) : bounds_(bounds), timers_(timers) {}
    slotQueue(const slotQueue&) = delete;
    slotQueue& operator=(const slotQueue&) = delete;

    // Takes a slot for a call of `extension`, waiting for one as long as
    // `ctx` lasts and at most maxWait; `slot` holds it when Granted.
    Outcome Acquire(const Context& ctx, const std::string& extension, Slot& slot);

    // Callers waiting now (all of them, or those of one extension).
    int Waiting() const;
    int Waiting(const std::string& extension) const;

private:
    struct waiter {
        std::string extension;
        bool granted = false;
    };
    void release(const std::string& extension);
    // Grants free slots to the waiters that may take one, oldest first.
    void grantLocked();
    bool mayTakeLocked(const std::string& extension) const;
    int waitingLocked(const std::string& extension) const;

    const Bounds bounds_;
    base::TimerSource& timers_;
    mutable std::mutex mu_;
    std::condition_variable_any changed_;
    int held_ = 0;
    std::map<std::string, int> heldBy_;
    std::list<waiter*> waiters_;  // each lives on its waiting thread's stack
};

}  // namespace qv::extension::runner

#pragma once

// One budget of memory for everything extension work makes the server hold:
// the instances that run (at their largest) and those kept for reuse, the
// kernel's blocks, compiled modules and compilations. Every holder takes its
// bytes before it holds them and gives them back when it lets go, so the sum
// stays within the limit however the work is shared out.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/context.hpp"
#include "extension/runner/engine.hpp"

namespace qv::extension::runner {

class memoryBudget;

// Bytes taken from a budget, given back when it ends or is released.
class Reservation {
public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() { Release(); }

    explicit operator bool() const { return budget_ != nullptr; }
    uint64_t Bytes() const { return bytes_; }
    // Takes `more` as TryReserve would; false leaves the reservation as it was.
    [[nodiscard]] bool Grow(uint64_t more);
    // Takes `more` even past the limit: for memory that is held already.
    void ForceGrow(uint64_t more);
    // Gives back up to `less`.
    void Shrink(uint64_t less);
    void Release();

private:
    friend class memoryBudget;
    Reservation(memoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    memoryBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
};

class memoryBudget final : public engine::Budget {
public:
    // Asked for room when a reservation does not fit: gives back one thing
    // held for reuse (everything kept first, then one compiled module, the
    // least recently used) and says whether it gave anything back. Called
    // without the budget's lock, from the thread that asks for room, which
    // may be inside an invocation.
    using Reclaim = std::function<bool()>;

    memoryBudget(uint64_t limit, Reclaim reclaim);
    memoryBudget(const memoryBudget&) = delete;
    memoryBudget& operator=(const memoryBudget&) = delete;

    uint64_t Limit() const { return limit_; }
    uint64_t Used() const;

    // `bytes` when they fit, once Reclaim has given back what it can;
    // empty otherwise. Never waits for another holder.
    Reservation TryReserve(uint64_t bytes);
    // Waits for the bytes as long as `ctx` lasts (empty when it ends first,
    // or at once when they exceed the limit), reclaiming again whenever
    // anything is given back.
    Reservation Reserve(const Context& ctx, uint64_t bytes);
    // Takes `bytes` only when they fit as things are, with nothing given
    // back for them: what is kept for reuse never pushes out anything else.
    [[nodiscard]] bool TakeSpare(uint64_t bytes) override;
    // Gives back bytes taken by TakeSpare.
    void Give(uint64_t bytes) override;
    // Whether anything was given back since the last call.
    bool GaveBackSinceLastAsked();

private:
    friend class Reservation;
    bool take(uint64_t bytes);  // without reclaiming
    void takeAnyway(uint64_t bytes);

    const uint64_t limit_;
    const Reclaim reclaim_;
    mutable std::mutex mu_;
    std::condition_variable_any freed_;
    uint64_t used_ = 0;
    bool gaveBack_ = false;
    uint64_t gives_ = 0;  // counts every Give, for the waiters
};

}  // namespace qv::extension::runner

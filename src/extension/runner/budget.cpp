/*
 * Counts bytes against one limit under a mutex, with Reservation as the owner that returns its
 * share when it ends. TryReserve alternates take with the reclaim callback until the bytes fit,
 * and Reserve repeats that between waits that Give wakes. Reclaiming runs unlocked because bytes
 * given back pass through Give, which takes the same mutex.
 */
#include "extension/runner/budget.hpp"

#include <algorithm>
#include <utility>

namespace qv::extension::runner {

namespace {
constexpr int kMaxReclaimRounds = 64;
}  // namespace

Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // The bytes held so far go back first; overwriting the fields would leave them counted for
        // good.
        Release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool Reservation::Grow(uint64_t more) {
    if (more == 0) return true;
    Reservation extra = budget_->TryReserve(more);
    if (!extra) return false;
    // Emptying extra makes its destructor give nothing back, so these bytes stay counted for this
    // reservation.
    bytes_ += std::exchange(extra.bytes_, 0);
    return true;
}

void Reservation::ForceGrow(uint64_t more) {
    budget_->takeAnyway(more);
    bytes_ += more;
}

void Reservation::Shrink(uint64_t less) {
    less = std::min(less, bytes_);
    if (less == 0) return;
    bytes_ -= less;
    budget_->Give(less);
}

void Reservation::Release() {
    if (budget_ == nullptr) return;
    if (bytes_ > 0) budget_->Give(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

memoryBudget::memoryBudget(uint64_t limit, Reclaim reclaim) : limit_(limit), reclaim_(std::move(reclaim)) {}

uint64_t memoryBudget::Used() const {
    std::lock_guard lock(mu_);
    return used_;
}

bool memoryBudget::take(uint64_t bytes) {
    std::lock_guard lock(mu_);
    // ForceGrow can push used_ past the limit; the min keeps the unsigned subtraction from
    // wrapping. With limit 1000 and used 1200 the room is 0.
    if (bytes > limit_ - std::min(used_, limit_)) return false;
    used_ += bytes;
    return true;
}

void memoryBudget::takeAnyway(uint64_t bytes) {
    std::lock_guard lock(mu_);
    used_ += bytes;
}

Reservation memoryBudget::TryReserve(uint64_t bytes) {
    if (bytes > limit_) return {};
    // Each round gives back something held for reuse; invocations that keep
    // instances meanwhile could make that endless, hence the bound.
    for (int round = 0; !take(bytes); ++round) {
        if (round == kMaxReclaimRounds || !reclaim_ || !reclaim_()) return {};
    }
    return Reservation(this, bytes);
}

Reservation memoryBudget::Reserve(const Context& ctx, uint64_t bytes) {
    if (bytes > limit_) return {};
    for (;;) {
        if (ctx.Done()) return {};
        uint64_t seen = 0;
        {
            std::lock_guard lock(mu_);
            // Read before trying, so a Give that lands between the failed attempt and the wait
            // already satisfies the predicate and is not missed.
            seen = gives_;
        }
        if (Reservation r = TryReserve(bytes)) return r;
        // Whatever is given back is another chance, even when it is not
        // enough as things are: what was kept for reuse meanwhile (by the
        // invocations that ran) can be reclaimed again.
        std::unique_lock lock(mu_);
        if (!ctx.Wait(freed_, lock, [&] { return gives_ != seen; })) return {};
    }
}

bool memoryBudget::TakeSpare(uint64_t bytes) {
    return take(bytes);
}

void memoryBudget::Give(uint64_t bytes) {
    {
        std::lock_guard lock(mu_);
        used_ -= std::min(bytes, used_);
        gaveBack_ = true;
        ++gives_;
    }
    // Waiters may want different sizes, so all of them wake and try again.
    freed_.notify_all();
}

bool memoryBudget::GaveBackSinceLastAsked() {
    std::lock_guard lock(mu_);
    return std::exchange(gaveBack_, false);
}

}  // namespace qv::extension::runner

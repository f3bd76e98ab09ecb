#include "base/sync.hpp"

#include <cstdio>
#include <cstdlib>

namespace qv::base {

// Notifies under the lock, and readers take it: nobody sees the event set
// while Set still uses it.
void Event::Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
}

bool Event::IsSet() const {
    std::lock_guard lock(mu_);
    return set_;
}

bool Event::Wait(const Context& ctx) {
    std::unique_lock lock(mu_);
    return ctx.Wait(cv_, lock, [&] { return set_; });
}

void WakeSignal::Notify() {
    {
        std::lock_guard lock(mu_);
        pending_ = true;
    }
    // Every waiter checks: one whose context is ending must not swallow it.
    cv_.notify_all();
}

bool WakeSignal::Wait(const Context& ctx) {
    std::unique_lock lock(mu_);
    return ctx.Wait(cv_, lock, [&] { return std::exchange(pending_, false); });
}

bool WakeSignal::TryWait() {
    std::lock_guard lock(mu_);
    return std::exchange(pending_, false);
}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
    if (this != &other) {
        Release();
        sem_ = std::exchange(other.sem_, nullptr);
        n_ = other.n_;
    }
    return *this;
}

void SemaphorePermit::Release() {
    if (sem_ != nullptr) std::exchange(sem_, nullptr)->Release(n_);
}

Semaphore::Semaphore(int64_t size) : size_(size) {}

bool Semaphore::Acquire(const Context& ctx, int64_t n) {
    std::unique_lock lock(mu_);
    if (ctx.Done()) return false;
    if (waiters_.empty() && size_ - used_ >= n) {
        used_ += n;
        return true;
    }
    if (n > size_) {
        // Can never be served: wait for the end without holding up the queue.
        (void)ctx.Wait(cv_, lock, [] { return false; });
        return false;
    }
    Waiter self{n};
    auto it = waiters_.insert(waiters_.end(), &self);
    (void)ctx.Wait(cv_, lock, [&] { return self.granted; });
    // An ended context wins over a grant that raced with it.
    if (self.granted && !ctx.Done()) return true;
    if (self.granted) {
        used_ -= n;
    } else {
        waiters_.erase(it);
    }
    // Either units came back, or a waiter in front left: others may fit now.
    GrantLocked();
    lock.unlock();
    cv_.notify_all();
    return false;
}

bool Semaphore::TryAcquire(int64_t n) {
    std::lock_guard lock(mu_);
    if (!waiters_.empty() || size_ - used_ < n) return false;
    used_ += n;
    return true;
}

void Semaphore::Release(int64_t n) {
    {
        std::lock_guard lock(mu_);
        if (n > used_) {
            std::fputs("semaphore: released more than held\n", stderr);
            std::abort();
        }
        used_ -= n;
        GrantLocked();
    }
    cv_.notify_all();
}

void Semaphore::GrantLocked() {
    while (!waiters_.empty() && size_ - used_ >= waiters_.front()->n) {
        Waiter* w = waiters_.front();
        waiters_.pop_front();
        used_ += w->n;
        w->granted = true;
    }
}

size_t Semaphore::Waiters() const {
    std::lock_guard lock(mu_);
    return waiters_.size();
}

SemaphorePermit Semaphore::AcquirePermit(const Context& ctx, int64_t n) {
    return Acquire(ctx, n) ? SemaphorePermit(this, n) : SemaphorePermit();
}

SemaphorePermit Semaphore::TryAcquirePermit(int64_t n) {
    return TryAcquire(n) ? SemaphorePermit(this, n) : SemaphorePermit();
}

}  // namespace qv::base

#pragma once

// Small blocking primitives whose waits end with a Context. Every wait returns
// false (or an empty value) when the context ended first; the caller then
// reports ctx.Err(). To wait with a time limit as well, wait on a child made
// by WithTimeout and look at which of the two ended.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.hpp"

namespace qv::base {

// A one-shot event: once set it stays set. Its owner may destroy it as soon
// as Wait or IsSet has seen it set: Set is done with it by then.
class Event {
public:
    void Set();
    bool IsSet() const;
    // True once set (at once when it already is); false when `ctx` ended first.
    [[nodiscard]] bool Wait(const Context& ctx);

private:
    bool set_ = false;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
};

// A wake-up with room for one: Notify never waits for a waiter, and several
// notifications before a wait wake it once.
class WakeSignal {
public:
    void Notify();
    // Takes the pending wake-up, waiting for one; false when `ctx` ended first.
    [[nodiscard]] bool Wait(const Context& ctx);
    // Takes the pending wake-up if there is one.
    bool TryWait();

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool pending_ = false;
};

// A first-in first-out queue holding at most `capacity` items. It notifies
// under its lock, so a thread that took the last item may destroy it at once.
template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

    // Adds `item` unless the queue is full.
    [[nodiscard]] bool TryPut(T item) {
        std::lock_guard lock(mu_);
        if (items_.size() >= capacity_) return false;
        items_.push_back(std::move(item));
        notEmpty_.notify_all();
        return true;
    }

    // Adds `item`, waiting for room; false when `ctx` ended first.
    [[nodiscard]] bool Put(const Context& ctx, T item) {
        std::unique_lock lock(mu_);
        if (!ctx.Wait(notFull_, lock, [&] { return items_.size() < capacity_; })) return false;
        items_.push_back(std::move(item));
        notEmpty_.notify_all();
        return true;
    }

    // The oldest item, waiting for one; empty when `ctx` ended first.
    std::optional<T> Take(const Context& ctx) {
        std::unique_lock lock(mu_);
        if (!ctx.Wait(notEmpty_, lock, [&] { return !items_.empty(); })) return std::nullopt;
        return PopLocked();
    }

    std::optional<T> TryTake() {
        std::lock_guard lock(mu_);
        if (items_.empty()) return std::nullopt;
        return PopLocked();
    }

    size_t Size() const {
        std::lock_guard lock(mu_);
        return items_.size();
    }
    size_t Capacity() const { return capacity_; }

private:
    std::optional<T> PopLocked() {
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        notFull_.notify_all();
        return item;
    }

    const size_t capacity_;
    mutable std::mutex mu_;
    std::condition_variable_any notEmpty_;
    std::condition_variable_any notFull_;
    std::deque<T> items_;
};

class Semaphore;

// Units of a semaphore held for a scope; released on destruction. Empty when
// the acquisition failed.
class SemaphorePermit {
public:
    SemaphorePermit() = default;
    SemaphorePermit(SemaphorePermit&& other) noexcept
        : sem_(std::exchange(other.sem_, nullptr)), n_(other.n_) {}
    SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
    SemaphorePermit(const SemaphorePermit&) = delete;
    SemaphorePermit& operator=(const SemaphorePermit&) = delete;
    ~SemaphorePermit() { Release(); }

    explicit operator bool() const { return sem_ != nullptr; }
    void Release();

private:
    friend class Semaphore;
    SemaphorePermit(Semaphore* sem, int64_t n) : sem_(sem), n_(n) {}
    Semaphore* sem_ = nullptr;
    int64_t n_ = 0;
};

// A counting semaphore served in arrival order: a waiter that asks for more
// units than are free holds back those who came after it.
class Semaphore {
public:
    explicit Semaphore(int64_t size);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Takes `n` units, waiting for them; false when `ctx` ended first (also
    // when it had already ended, even if the units were free).
    [[nodiscard]] bool Acquire(const Context& ctx, int64_t n = 1);
    // Takes `n` units if they are free and nobody is waiting.
    [[nodiscard]] bool TryAcquire(int64_t n = 1);
    // Gives back `n` units; giving back more than are held aborts the process.
    void Release(int64_t n = 1);

    [[nodiscard]] SemaphorePermit AcquirePermit(const Context& ctx, int64_t n = 1);
    [[nodiscard]] SemaphorePermit TryAcquirePermit(int64_t n = 1);

    // How many callers are queued waiting.
    size_t Waiters() const;

private:
    struct Waiter {
        int64_t n;
        bool granted = false;
    };
    // Grants waiters from the front while their units are free.
    void GrantLocked();

    const int64_t size_;
    int64_t used_ = 0;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::list<Waiter*> waiters_;  // each lives on its waiting thread's stack
};

// One place, handed to waiters in the order they arrived.
class FifoSlot {
public:
    [[nodiscard]] bool Acquire(const Context& ctx) { return sem_.Acquire(ctx); }
    [[nodiscard]] bool TryAcquire() { return sem_.TryAcquire(); }
    void Release() { sem_.Release(); }
    [[nodiscard]] SemaphorePermit AcquirePermit(const Context& ctx) { return sem_.AcquirePermit(ctx); }
    size_t Waiters() const { return sem_.Waiters(); }

private:
    Semaphore sem_{1};
};

}  // namespace qv::base

/*
 * Hands out a fixed number of slots under one mutex: a caller takes one at once or queues a record
 * kept on its own stack. A thread that gives a slot back also passes it on, counting it for the
 * chosen waiter and marking that waiter's record, so a woken caller only has to see its mark and
 * fill in its Slot. held_ and heldBy_ change together, and the methods ending in Locked expect mu_
 * to be held already.
 */
#include "extension/runner/slots.hpp"

#include <algorithm>
#include <utility>

namespace qv::extension::runner {

slotQueue::Slot::Slot(Slot&& other) noexcept
    : queue_(std::exchange(other.queue_, nullptr)), extension_(std::move(other.extension_)) {}

slotQueue::Slot& slotQueue::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        // Give back what this Slot holds first; overwriting it would leave that slot counted for
        // good.
        Release();
        queue_ = std::exchange(other.queue_, nullptr);
        extension_ = std::move(other.extension_);
    }
    return *this;
}

void slotQueue::Slot::Release() {
    if (queue_ == nullptr) return;
    // queue_ is cleared before the call, so a second Release, or the destructor after it, does
    // nothing.
    std::exchange(queue_, nullptr)->release(extension_);
}

bool slotQueue::mayTakeLocked(const std::string& extension) const {
    if (held_ >= bounds_.slots) return false;
    auto it = heldBy_.find(extension);
    return it == heldBy_.end() || it->second < bounds_.perExtension;
}

int slotQueue::waitingLocked(const std::string& extension) const {
    return static_cast<int>(std::count_if(waiters_.begin(), waiters_.end(),
                                          [&](const waiter* w) { return w->extension == extension; }));
}

void slotQueue::grantLocked() {
    // One pass is enough: grants only raise the counts, so a waiter passed over cannot become
    // eligible later in it.
    for (auto it = waiters_.begin(); it != waiters_.end() && held_ < bounds_.slots;) {
        waiter* w = *it;
        if (!mayTakeLocked(w->extension)) {
            ++it;
            continue;
        }
        ++held_;
        ++heldBy_[w->extension];
        w->granted = true;
        it = waiters_.erase(it);
    }
}

slotQueue::Outcome slotQueue::Acquire(const Context& ctx, const std::string& extension, Slot& slot) {
    // Before taking mu_, since release() locks the same non-recursive mutex when `slot` belongs to
    // this queue.
    slot.Release();
    std::unique_lock lock(mu_);
    if (ctx.Done()) return Outcome::Ended;
    waiter self{extension};
    // Every waiter that may take a free slot has one already, so a caller
    // that may take one now passes nobody who was there first.
    if (mayTakeLocked(extension)) {
        ++held_;
        ++heldBy_[extension];
        self.granted = true;
    } else {
        if (static_cast<int>(waiters_.size()) >= bounds_.waiting ||
            waitingLocked(extension) >= bounds_.waitingPerExtension) {
            return Outcome::QueueFull;
        }
        waiters_.push_back(&self);
        auto [limited, cancel] =
            base::WithTimeout(ctx, std::chrono::duration_cast<Context::Duration>(bounds_.maxWait), timers_);
        const base::CancelOnExit cancelOnExit(cancel);
        if (!limited.Wait(changed_, lock, [&] { return self.granted; })) {
            // The list points into this stack frame, so the record has to leave it before the
            // return.
            waiters_.remove(&self);
            return ctx.Done() ? Outcome::Ended : Outcome::WaitedTooLong;
        }
    }
    slot.queue_ = this;
    slot.extension_ = extension;
    return Outcome::Granted;
}

void slotQueue::release(const std::string& extension) {
    {
        std::lock_guard lock(mu_);
        --held_;
        if (auto it = heldBy_.find(extension); it != heldBy_.end() && --it->second == 0) heldBy_.erase(it);
        grantLocked();
    }
    // All waiters share one condition variable; waking just one could pick a thread whose record
    // was not marked.
    changed_.notify_all();
}

int slotQueue::Waiting() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(waiters_.size());
}

int slotQueue::Waiting(const std::string& extension) const {
    std::lock_guard lock(mu_);
    return waitingLocked(extension);
}

}  // namespace qv::extension::runner

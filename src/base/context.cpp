/*
 * Implements cancellation as a tree of CancelNodes. WithCancel and WithDeadline make a node that
 * holds its parent strongly and hangs a stop_callback on the parent's stop source, so ending a
 * parent runs down to its descendants on the same thread. A cancel function, a timer and a
 * parent's hook all end a node through CancelNode::Cancel, where the first call wins. Contexts
 * derived with a value share their parent's node and add a ValueNode. ContextAccess holds the code
 * that reaches into the private members of the public types.
 */
#include "base/context.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "base/ticks.hpp"

namespace qv::base {

namespace detail {

// One AfterFunc registration. Whoever first sets `claimed` (the ending
// context, or the stop handle) owns `fn` and `node` from then on. Until then
// the node keeps the entry and the entry keeps the node, so a registration
// fires even when nobody else holds the context any more, as long as an
// ancestor or its deadline can still end it.
struct AfterEntry {
    std::atomic<bool> claimed{false};
    std::function<void()> fn;
    std::shared_ptr<CancelNode> node;
    uint64_t key = 0;
};

// The cancellation state shared by a context made by WithCancel/WithDeadline
// and everything derived from it without a new cancellation.
struct CancelNode {
    // Holds the node weakly, since the callback lives inside that node and a strong pointer would
    // keep it alive forever.
    struct ParentHook {
        std::weak_ptr<CancelNode> node;
        void operator()() const noexcept;
    };

    ~CancelNode() {
        // First, so a parent ending on another thread is done with this node.
        parentHook.reset();
        StopTimer();
    }

    void StopTimer() {
        if (uint64_t id = timerId.exchange(0)) timers->Cancel(id);
    }

    // Ends the node once; a later call leaves the first error and cause intact. Both are set
    // before request_stop() because child hooks read them from here. Those hooks run inside
    // request_stop(), so descendants' AfterFuncs run before this node's own, which follow in order
    // of registration. They run without mu, so a function may use AfterFunc on the same context.
    void Cancel(std::exception_ptr withErr, std::exception_ptr withCause) {
        std::map<uint64_t, std::shared_ptr<AfterEntry>> toRun;
        {
            std::lock_guard lock(mu);
            if (done.load(std::memory_order_relaxed)) return;
            err = std::move(withErr);
            cause = withCause ? std::move(withCause) : err;
            // Pairs with the acquire load in Context::Done(): a thread that sees true also sees
            // err and cause, which are then read without the lock.
            done.store(true, std::memory_order_release);
            toRun.swap(afterFuncs);
        }
        StopTimer();
        // Wakes waiters and cancels children (their hooks sit on this source).
        stop.request_stop();
        for (auto& [key, entry] : toRun) RunEntry(*entry);
    }

    static void RunEntry(AfterEntry& entry) {
        if (entry.claimed.exchange(true)) return;
        auto fn = std::move(entry.fn);
        entry.node.reset();
        fn();
    }

    // Set once, before `done`; read only after `done` is seen.
    std::exception_ptr err;
    std::exception_ptr cause;
    std::atomic<bool> done{false};

    std::stop_source stop;
    std::optional<TimerSource::TimePoint> deadline;
    TimerSource* timers = nullptr;
    std::atomic<uint64_t> timerId{0};
    // Kept so an inherited deadline's timer lives as long as this node.
    std::shared_ptr<CancelNode> parent;

    std::mutex mu;
    std::map<uint64_t, std::shared_ptr<AfterEntry>> afterFuncs;
    uint64_t nextAfterKey = 1;

    std::optional<std::stop_callback<ParentHook>> parentHook;
};

// Passes on the parent's own exception pointers, so a whole subtree reports the same error and
// cause.
void CancelNode::ParentHook::operator()() const noexcept {
    // A failed lock means the node is being destroyed: nobody can observe it.
    if (auto self = node.lock()) self->Cancel(self->parent->err, self->parent->cause);
}

struct ContextAccess {
    // Makes the child node and arms a timer only if the new deadline is the earlier one. With a
    // parent due in 5 s and a timeout of 1 h, ownDeadline is false: the child keeps the 5 s and
    // ends through its parent's hook.
    static std::pair<Context, CancelFunc> NewCancel(const Context& parent,
                                                    std::optional<TimerSource::TimePoint> deadline,
                                                    TimerSource* timers) {
        auto node = std::make_shared<CancelNode>();
        const auto& up = parent.cancel_;
        if (up) {
            node->parent = up;
            node->deadline = up->deadline;
            node->timers = up->timers;
        }
        bool ownDeadline = deadline && (!node->deadline || *deadline < *node->deadline);
        if (ownDeadline) {
            node->deadline = deadline;
            node->timers = timers;
        }
        std::weak_ptr<CancelNode> weak = node;
        // Runs the hook inside emplace when the parent has already ended, so node->parent must be
        // set by now; the done test below then skips the timer.
        if (up) node->parentHook.emplace(up->stop.get_token(), CancelNode::ParentHook{weak});
        if (ownDeadline && !node->done.load(std::memory_order_acquire)) {
            if (*deadline <= timers->Now()) {
                node->Cancel(std::make_exception_ptr(Error(DeadlineExceeded)), nullptr);
            } else {
                // Captures a weak pointer, so a waiting timer does not keep a dropped context
                // alive; the node's destructor cancels it.
                node->timerId = timers->Schedule(*deadline, [weak] {
                    if (auto n = weak.lock())
                        n->Cancel(std::make_exception_ptr(Error(DeadlineExceeded)), nullptr);
                });
            }
        }
        Context ctx;
        ctx.values_ = parent.values_;
        ctx.cancel_ = node;
        return {std::move(ctx), CancelFunc(std::move(node))};
    }

    static Context WithoutCancel(const Context& parent) {
        Context ctx;
        ctx.values_ = parent.values_;
        return ctx;
    }

    static Context WithValue(const Context& parent, const void* key, std::shared_ptr<const void> value) {
        Context ctx = parent;
        ctx.values_ = std::make_shared<const ValueNode>(ValueNode{parent.values_, key, std::move(value)});
        return ctx;
    }

    static void Cancel(const CancelFunc& f, std::exception_ptr cause) {
        if (f.node_) f.node_->Cancel(std::make_exception_ptr(Error(Canceled)), std::move(cause));
    }

    static AfterFuncStop AfterFunc(const Context& ctx, std::function<void()> fn) {
        auto entry = std::make_shared<AfterEntry>();
        entry->fn = std::move(fn);
        const auto& node = ctx.cancel_;
        if (!node) return AfterFuncStop(std::move(entry));  // can never end
        {
            // done is tested under mu, which Cancel also holds to set it and take the map: an
            // entry either gets into that map in time or is run below.
            std::lock_guard lock(node->mu);
            if (!node->done.load(std::memory_order_relaxed)) {
                entry->key = node->nextAfterKey++;
                entry->node = node;
                node->afterFuncs.emplace(entry->key, entry);
                return AfterFuncStop(std::move(entry));
            }
        }
        CancelNode::RunEntry(*entry);
        return AfterFuncStop(std::move(entry));
    }

    // Claims the entry so it can't run, then takes it out of the node. The erase finds nothing
    // when Cancel has already swapped the map out; RunEntry then skips the claimed entry.
    static bool Stop(const AfterFuncStop& s) {
        const auto& entry = s.entry_;
        if (!entry || entry->claimed.exchange(true)) return false;
        // Declared outside the lock's scope, so the node, perhaps held only here, outlives the
        // unlocking of its mutex.
        if (auto node = std::move(entry->node)) {
            std::lock_guard lock(node->mu);
            node->afterFuncs.erase(entry->key);
        }
        entry->fn = nullptr;
        return true;
    }
};

Context WithValueNode(const Context& parent, const void* key, std::shared_ptr<const void> value) {
    return ContextAccess::WithValue(parent, key, std::move(value));
}

}  // namespace detail

bool Context::Done() const noexcept {
    return cancel_ && cancel_->done.load(std::memory_order_acquire);
}

std::exception_ptr Context::Err() const noexcept {
    return Done() ? cancel_->err : nullptr;
}

std::exception_ptr Context::Cause() const noexcept {
    return Done() ? cancel_->cause : nullptr;
}

void Context::ThrowIfDone() const {
    if (Done()) std::rethrow_exception(cancel_->err);
}

std::optional<Context::TimePoint> Context::Deadline() const noexcept {
    return cancel_ ? cancel_->deadline : std::nullopt;
}

std::optional<Context::Duration> Context::Remaining() const {
    if (!cancel_ || !cancel_->deadline) return std::nullopt;
    // timers is set wherever deadline is, as NewCancel fills or inherits the two together. The max
    // keeps a passed deadline from giving a negative time.
    return std::max(Duration::zero(), *cancel_->deadline - cancel_->timers->Now());
}

std::stop_token Context::StopToken() const noexcept {
    return cancel_ ? cancel_->stop.get_token() : std::stop_token();
}

void CancelFunc::operator()(std::exception_ptr cause) const {
    detail::ContextAccess::Cancel(*this, std::move(cause));
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
    return detail::ContextAccess::NewCancel(parent, std::nullopt, nullptr);
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::TimePoint deadline,
                                            TimerSource& timers) {
    return detail::ContextAccess::NewCancel(parent, deadline, &timers);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Duration timeout,
                                           TimerSource& timers) {
    return WithDeadline(parent, timers.Now() + timeout, timers);
}

Context WithoutCancel(const Context& parent) {
    return detail::ContextAccess::WithoutCancel(parent);
}

bool AfterFuncStop::operator()() const {
    return detail::ContextAccess::Stop(*this);
}

AfterFuncStop AfterFunc(const Context& ctx, std::function<void()> fn) {
    return detail::ContextAccess::AfterFunc(ctx, std::move(fn));
}

bool SleepFor(const Context& ctx, Context::Duration d, TimerSource& timers) {
    // Tested before d, so an ended context gives false even for a zero sleep.
    if (ctx.Done()) return false;
    if (d <= Context::Duration::zero()) return true;
    return SleepUntil(ctx, timers.Now() + d, timers);
}

}  // namespace qv::base

#pragma once

// Request contexts: cancellation, a deadline and typed request values carried
// down a call chain. A Context is a cheap, thread-safe value (two shared
// pointers); deriving one never changes its parent.
//
//   auto [ctx, cancel] = WithTimeout(parent, std::chrono::seconds(5));
//   ... pass ctx down; blocking waits end when it does ...
//   cancel();  // releases the timer early; safe to call any number of times
//
// Cancelling a context cancels every context derived from it. Done() is one
// atomic load, so hot loops (SQLite progress handler, the interpreter) poll it.
// Deadlines are points of TimerSource::Clock (steady_clock); the TimerSource
// that fires them is injectable so tests move time by hand.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "base/errors.hpp"
#include "base/scope.hpp"
#include "base/timers.hpp"

namespace qv::base {

// Err() of a context that was cancelled, and of one that passed its deadline.
inline constexpr Sentinel Canceled{"context canceled"};
inline constexpr Sentinel DeadlineExceeded{"context deadline exceeded"};

// A typed key of a request value. Keys are compared by address: declare each
// one once, e.g. `inline constexpr ContextKey<User> kSignedInUser{"user"};`.
template <class T>
class ContextKey {
public:
    using ValueType = T;
    constexpr explicit ContextKey(const char* name) : name_(name) {}
    ContextKey(const ContextKey&) = delete;
    ContextKey& operator=(const ContextKey&) = delete;
    const char* Name() const { return name_; }

private:
    const char* name_;
};

class Context;
class CancelFunc;
class AfterFuncStop;

namespace detail {
struct CancelNode;
struct AfterEntry;
struct ContextAccess;
struct ValueNode {
    std::shared_ptr<const ValueNode> parent;
    const void* key;
    std::shared_ptr<const void> value;
};
}  // namespace detail

class Context {
public:
    using TimePoint = TimerSource::TimePoint;
    using Duration = TimerSource::Duration;

    // The background context: never cancelled, no deadline, no values.
    // User-provided, so every compiler lets a `const Context` go uninitialised.
    Context() noexcept {}

    // Whether the context has ended (cancelled or past its deadline).
    bool Done() const noexcept;

    // Canceled or DeadlineExceeded once Done(); null before.
    std::exception_ptr Err() const noexcept;

    // The cause given to the cancel function that ended the context (or an
    // ancestor); Err() when none was given; null before Done().
    std::exception_ptr Cause() const noexcept;

    // Throws Err() when Done().
    void ThrowIfDone() const;

    // The earliest deadline of this context and its ancestors.
    std::optional<TimePoint> Deadline() const noexcept;

    // Time left until Deadline() (zero once passed), on the deadline's own clock.
    std::optional<Duration> Remaining() const;

    // Stopped when the context ends, for std::condition_variable_any and
    // std::stop_callback; a context that can never end gives an empty token.
    std::stop_token StopToken() const noexcept;

    // Waits on `cv` (with `lock` held) until `pred` holds or the context ends;
    // returns pred(), so false means the context ended first.
    template <class Lock, class Pred>
    bool Wait(std::condition_variable_any& cv, Lock& lock, Pred pred) const {
        return cv.wait(lock, StopToken(), std::move(pred));
    }

    // The value stored under `key` by this context or an ancestor (the nearest
    // one wins), or nullptr. It lives as long as any context that holds it.
    template <class T>
    const T* Value(const ContextKey<T>& key) const {
        for (const detail::ValueNode* node = values_.get(); node != nullptr; node = node->parent.get()) {
            if (node->key == &key) return static_cast<const T*>(node->value.get());
        }
        return nullptr;
    }

private:
    friend struct detail::ContextAccess;

    std::shared_ptr<const detail::ValueNode> values_;
    std::shared_ptr<detail::CancelNode> cancel_;
};

// Ends the context it came with. The optional cause is what Cause() reports.
// Calls after the first do nothing. Holding it keeps the context's state alive.
class CancelFunc {
public:
    CancelFunc() = default;
    void operator()(std::exception_ptr cause = nullptr) const;
    explicit operator bool() const { return node_ != nullptr; }

private:
    friend struct detail::ContextAccess;
    explicit CancelFunc(std::shared_ptr<detail::CancelNode> node) : node_(std::move(node)) {}
    std::shared_ptr<detail::CancelNode> node_;
};

// Cancels its context when the scope ends, however it ends (a return, an
// exception), so a deadline's timer and the context's watchers are released
// at once:
//   auto [limited, cancel] = base::WithTimeout(ctx, limit);
//   base::CancelOnExit cancelOnExit(cancel);
// The CancelFunc itself cancels nothing when dropped: copies of it kept by
// threads or records must not end the context when one scope ends.
using CancelOnExit = Finally<CancelFunc>;

inline Context Background() {
    return Context();
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent);

// A child that also ends at `deadline` with DeadlineExceeded (at once when it
// has passed). A parent's earlier deadline stays in force. `timers` must
// outlive the context.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::TimePoint deadline,
                                            TimerSource& timers = SystemTimers());
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Duration timeout,
                                           TimerSource& timers = SystemTimers());

// Keeps the parent's values but not its cancellation or deadline: for work
// that must finish even when the request that started it ends.
Context WithoutCancel(const Context& parent);

namespace detail {
Context WithValueNode(const Context& parent, const void* key, std::shared_ptr<const void> value);
}  // namespace detail

template <class T, class V>
Context WithValue(const Context& parent, const ContextKey<T>& key, V&& value) {
    return detail::WithValueNode(parent, &key, std::make_shared<const T>(std::forward<V>(value)));
}

// Stops an AfterFunc registration; true when that kept the function from
// running (false when it has run or is running). Copies share one registration.
class AfterFuncStop {
public:
    AfterFuncStop() = default;
    bool operator()() const;

private:
    friend struct detail::ContextAccess;
    explicit AfterFuncStop(std::shared_ptr<detail::AfterEntry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<detail::AfterEntry> entry_;
};

// Runs `fn` once when `ctx` ends, on the thread that ends it (the canceller or
// the timer thread), or at once on this thread when it already has. `fn` must
// be quick and must not throw. A context that can never end never runs it.
// Until it runs or is stopped, the registration keeps the context's state alive.
AfterFuncStop AfterFunc(const Context& ctx, std::function<void()> fn);

// Waits for `d` on the clock of `timers`; false when `ctx` ended first.
bool SleepFor(const Context& ctx, Context::Duration d, TimerSource& timers = SystemTimers());

}  // namespace qv::base

namespace qv {
using Context = base::Context;
}  // namespace qv

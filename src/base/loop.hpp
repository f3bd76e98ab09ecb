#pragma once

// The owner of a background loop's thread. Start runs the body on a new
// std::jthread with a context that Close ends; Close then joins. The body
// waits through that context (its StopToken with std::condition_variable_any,
// or the waits of sync.hpp), so shutdown cuts every wait short.
//
// Make it the last member of the class whose state the body uses: members are
// destroyed in reverse order, so the thread is joined before the rest goes.

#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/context.hpp"

namespace qv::base {

class LoopThread {
public:
    using Body = std::function<void(const Context& ctx)>;
    using StopBody = std::function<void(std::stop_token stop)>;

    LoopThread() = default;
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;
    ~LoopThread() { Close(); }

    // Runs `body` on a new thread with a context derived from `parent` (its
    // values kept; it also ends with `parent`). Throws when already running.
    // The body must not let an exception escape.
    void Start(const Context& parent, Body body);
    void Start(Body body) { Start(Background(), std::move(body)); }
    void Start(StopBody body);

    // Ends the body's context and joins the thread. Idempotent; not from the body.
    void Close();

    // Between Start and Close (also after the body returned on its own).
    bool Running() const;

private:
    mutable std::mutex mu_;
    std::mutex closeMu_;
    CancelFunc cancel_;
    std::jthread thread_;
};

}  // namespace qv::base

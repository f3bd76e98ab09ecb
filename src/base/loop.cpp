/*
 * Keeps the thread and the cancel function of its context together under mu_, so that Start, Close
 * and Running agree on whether a loop is held.
 */
#include "base/loop.hpp"

#include "base/errors.hpp"

namespace qv::base {

void LoopThread::Start(const Context& parent, Body body) {
    std::lock_guard lock(mu_);
    if (thread_.joinable()) throw Error("loop: already started");
    auto [ctx, cancel] = WithCancel(parent);
    cancel_ = std::move(cancel);
    thread_ = std::jthread([ctx = std::move(ctx), body = std::move(body)] { body(ctx); });
}

void LoopThread::Start(StopBody body) {
    Start(Background(), [body = std::move(body)](const Context& ctx) { body(ctx.StopToken()); });
}

void LoopThread::Close() {
    // A second Close waits here until the first has joined.
    std::lock_guard closing(closeMu_);
    std::jthread thread;
    CancelFunc cancel;
    {
        std::lock_guard lock(mu_);
        // Moved out so that the join runs without mu_: a body calling Running meanwhile does not
        // deadlock.
        thread = std::move(thread_);
        cancel = std::move(cancel_);
    }
    if (cancel) cancel();
    if (thread.joinable()) thread.join();
}

bool LoopThread::Running() const {
    std::lock_guard lock(mu_);
    return thread_.joinable();
}

}  // namespace qv::base

#pragma once

// What every connection of one HTTP server shares: the selector and options,
// the connection table, the count of requests in progress (for a graceful
// shutdown), the root of the requests' contexts and the worker pool.

#include <atomic>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "api/connection_table.hpp"
#include "api/http.hpp"
#include "api/http_server.hpp"
#include "api/worker_pool.hpp"
#include "base/context.hpp"

namespace qv::api {

struct serverCore {
    serverCore(Selector s, ServerOptions o);

    // Runs a handler; a failure that escaped it becomes the 500 reply.
    static Response Call(const Handler& handler, Request& request);

    // Posts `fn` to a connection's loop unless the server has stopped (its
    // loops may be gone by then).
    template <class Executor, class F>
    void Post(const Executor& ex, F&& fn) {
        std::lock_guard lock(postMu);
        if (!stopped) boost::asio::post(ex, std::forward<F>(fn));
    }

    // Runs `task` on a worker; dropped once the server has stopped. Late
    // callers (a gate's `proceed` among them) may still call it then: the
    // pool stays until the core goes and refuses their tasks.
    void Submit(std::function<void()> task) { pool->Submit(std::move(task)); }

    // Worker threads alive.
    size_t Workers();

    // A request whose head was read began; it ends with its reply or its
    // connection.
    void RequestBegan();
    void RequestEnded();

    // After a reply and its request were freed, given the size of the reply's
    // body. A large one gives freed memory back on a worker (it walks the
    // whole heap), one at a time.
    void Replied(size_t bodySize);

    Selector select;
    ServerOptions options;
    connectionTable connections;
    // Set by Shutdown: requests that have not begun are refused, and
    // connections close after their reply.
    std::atomic<bool> draining{false};
    std::mutex activeMu;
    std::condition_variable activeCv;
    size_t active = 0;
    // Parent of every request's context: ended by Stop.
    Context root;
    base::CancelFunc cancelAll;
    std::atomic<bool> givingBack{false};
    std::mutex postMu;
    bool stopped = false;
    // After every member its tasks use. Stopped by Stop, never replaced.
    const std::unique_ptr<WorkerPool> pool =
        std::make_unique<WorkerPool>(WorkerPoolOptions{.onQuiet = options.onQuiet});
};

}  // namespace qv::api

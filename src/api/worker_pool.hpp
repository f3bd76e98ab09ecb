#pragma once

// Threads that run blocking work handed over by the I/O threads.
//
// Up to `threads` workers start as soon as work waits for one. Past them a
// task waits for a worker to come free, so a burst of short requests runs on
// a few threads (and as many database connections) instead of one each.
// Handlers may block for long (bcrypt, printers, extension calls), so the
// bound is soft: a task that found no worker for `growAfter` gets a new
// thread, and blocked handlers hold the others up by that much at most, never
// for good. A worker idle for `idleFor` ends; when the last one has,
// `onQuiet` runs.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace qv::api {

struct WorkerPoolOptions {
    size_t threads = 16;
    std::chrono::milliseconds growAfter{100};
    std::chrono::milliseconds idleFor{3000};
    // Called on the pool's own thread each time the last worker has ended,
    // idle: the work of a burst is over.
    std::function<void()> onQuiet;
};

class WorkerPool {
public:
    explicit WorkerPool(WorkerPoolOptions options = {});
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Stops the pool.
    ~WorkerPool();

    // Dropped once the pool has stopped.
    void Submit(std::function<void()> task);

    // Waits for the running tasks; tasks still queued are dropped unrun, and
    // so is every task submitted from now on. Not from one of its tasks.
    void Stop();

    // Workers alive (idle or busy).
    size_t Size() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Task {
        std::function<void()> run;
        Clock::time_point queued;
    };
    using Threads = std::list<std::jthread>;

    // Called with mu_ held.
    void startWorker();
    void Work(const std::stop_token& stop, Threads::iterator self);
    void Watch(const std::stop_token& stop);

    const WorkerPoolOptions options_;
    mutable std::mutex mu_;
    std::condition_variable_any wake_;
    std::condition_variable_any watch_;
    std::deque<Task> queue_;
    // Workers waiting for a task, or started and not yet at their first one.
    size_t idle_ = 0;
    bool stopping_ = false;
    // Last members: the threads are joined before the queue they read goes away.
    Threads threads_;
    // Workers that ended on their own, joined by the watcher.
    std::vector<std::jthread> ended_;
    // Starts the workers past `threads` and joins the ended ones; started
    // with the first task.
    std::jthread watcher_;
};

}  // namespace qv::api

#pragma once

// Threads that run blocking work handed over by the I/O threads. The pool
// grows whenever a task arrives and no worker is idle, so a slow task never
// delays another one.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace qv::api {

class WorkerPool {
public:
    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Waits for the running tasks; tasks still queued are dropped unrun.
    ~WorkerPool();

    void Submit(std::function<void()> task);

    // Workers started so far (idle or busy).
    size_t Size() const;

private:
    void Work(const std::stop_token& stop);

    mutable std::mutex mu_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> queue_;
    size_t idle_ = 0;
    // Last member: the threads are joined before the queue they read goes away.
    std::vector<std::jthread> threads_;
};

}  // namespace qv::api

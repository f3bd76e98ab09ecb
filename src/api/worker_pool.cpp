#include "api/worker_pool.hpp"

#include <utility>

namespace qv::api {

WorkerPool::~WorkerPool() {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mu_);
        threads = std::move(threads_);
    }
    for (auto& t : threads) t.request_stop();
    // The jthreads join as they go out of scope.
}

void WorkerPool::Submit(std::function<void()> task) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    if (queue_.size() > idle_) {
        threads_.emplace_back([this](const std::stop_token& stop) { Work(stop); });
    }
    wake_.notify_one();
}

size_t WorkerPool::Size() const {
    std::lock_guard lock(mu_);
    return threads_.size();
}

void WorkerPool::Work(const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    for (;;) {
        ++idle_;
        bool ready = wake_.wait(lock, stop, [this] { return !queue_.empty(); });
        --idle_;
        if (!ready || stop.stop_requested()) return;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // Tasks report their own failures; one that still throws would end the
        // process, which is what an unexpected failure here should do.
        task();
        task = nullptr;
        lock.lock();
    }
}

}  // namespace qv::api

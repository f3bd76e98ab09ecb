#include "api/worker_pool.hpp"

#include <iterator>
#include <utility>

namespace qv::api {

WorkerPool::WorkerPool(WorkerPoolOptions options) : options_(std::move(options)) {}

WorkerPool::~WorkerPool() {
    Stop();
}

void WorkerPool::Stop() {
    std::jthread watcher;
    Threads workers;
    std::vector<std::jthread> ended;
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mu_);
        // From here no worker moves itself out of threads_, and nothing
        // comes into the queue.
        stopping_ = true;
        for (auto& t : threads_) t.request_stop();
        watcher = std::move(watcher_);
        workers.splice(workers.end(), threads_);
        ended = std::move(ended_);
        ended_.clear();
        dropped = std::move(queue_);
        queue_.clear();
    }
    watcher = {};  // joins
    // Joins the workers: each ends after its running task.
    workers.clear();
    ended.clear();
}

void WorkerPool::Submit(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    queue_.push_back({std::move(task), Clock::now()});
    if (!watcher_.joinable()) {
        watcher_ = std::jthread([this](const std::stop_token& stop) { Watch(stop); });
    }
    if (queue_.size() > idle_) {
        if (threads_.size() < options_.threads) {
            startWorker();
        } else {
            watch_.notify_one();
        }
    }
    wake_.notify_one();
}

size_t WorkerPool::Size() const {
    std::lock_guard lock(mu_);
    return threads_.size();
}

void WorkerPool::startWorker() {
    ++idle_;
    auto self = threads_.emplace(threads_.end());
    // The worker waits for mu_, held here, before it reads `self`.
    *self = std::jthread([this, self](const std::stop_token& stop) { Work(stop, self); });
}

void WorkerPool::Work(const std::stop_token& stop, Threads::iterator self) {
    std::unique_lock lock(mu_);
    for (;;) {
        bool ready =
            wake_.wait_until(lock, stop, Clock::now() + options_.idleFor, [this] { return !queue_.empty(); });
        if (stop.stop_requested() || stopping_) return;
        if (!ready) {
            --idle_;
            ended_.push_back(std::move(*self));
            threads_.erase(self);
            watch_.notify_one();
            return;
        }
        --idle_;
        auto task = std::move(queue_.front().run);
        queue_.pop_front();
        lock.unlock();
        // Tasks report their own failures; one that still throws would end the
        // process, which is what an unexpected failure here should do.
        task();
        task = nullptr;
        lock.lock();
        ++idle_;
    }
}

void WorkerPool::Watch(const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
        if (!ended_.empty()) {
            auto ended = std::move(ended_);
            ended_.clear();
            bool quiet = threads_.empty() && queue_.empty();
            lock.unlock();
            ended.clear();  // joins threads that are past their last use of the pool
            if (quiet && options_.onQuiet) options_.onQuiet();
            lock.lock();
            continue;
        }
        // The oldest task that no idle worker is on its way to.
        if (queue_.size() > idle_) {
            auto due = queue_[idle_].queued + options_.growAfter;
            if (Clock::now() >= due) {
                startWorker();
                wake_.notify_one();
                continue;
            }
            watch_.wait_until(lock, stop, due, [this] { return !ended_.empty(); });
            continue;
        }
        watch_.wait(lock, stop, [this] { return !ended_.empty() || queue_.size() > idle_; });
    }
}

}  // namespace qv::api

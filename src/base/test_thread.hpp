#pragma once

// Threads that tests start. What such a thread throws becomes a failure of the
// running test, reported through GoogleTest (which records failures from any
// thread), instead of ending the whole binary through std::terminate.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace qv::base::testing {

// A std::jthread for tests: `fn` gets the thread's stop token when it takes
// one, and whatever it throws fails the running test. Joined when it goes,
// after a stop request.
class TestThread {
public:
    TestThread() noexcept = default;

    template <class F, class... Args>
    explicit TestThread(F&& fn, Args&&... args)
        : thread_(&TestThread::run<std::decay_t<F>, std::decay_t<Args>...>, std::forward<F>(fn),
                  std::forward<Args>(args)...) {}

    TestThread(TestThread&&) noexcept = default;
    TestThread& operator=(TestThread&&) noexcept = default;

    bool joinable() const noexcept { return thread_.joinable(); }
    void join() { thread_.join(); }
    std::thread::id get_id() const noexcept { return thread_.get_id(); }
    bool request_stop() noexcept { return thread_.request_stop(); }

private:
    template <class F, class... Args>
    static void run(std::stop_token stop, F fn, Args... args) {
        try {
            if constexpr (std::is_invocable_v<F&, std::stop_token, Args&...>) {
                std::invoke(fn, std::move(stop), args...);
            } else {
                std::invoke(fn, args...);
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << "a test thread threw: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "a test thread threw something that is not a std::exception";
        }
    }

    std::jthread thread_;
};

}  // namespace qv::base::testing

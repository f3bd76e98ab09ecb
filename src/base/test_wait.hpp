#pragma once

// How tests wait for what another thread or process does. The bound only
// turns a hang into a failure: a passing test never reaches it, so it is long
// enough for a sanitizer build on a busy two-core machine.

#include <chrono>
#include <thread>
#include <utility>

namespace qv::base::testing {

inline constexpr std::chrono::seconds kPatience{120};

// Whether `done` held before the bound ran out; asks it again after each yield.
template <class P>
bool Eventually(P&& done, std::chrono::steady_clock::duration limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace qv::base::testing

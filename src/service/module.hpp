#pragma once

// What New hands every module, and the answer of a module whose operations
// are not written yet.

#include <string_view>

#include "base/clock.hpp"
#include "store/store.hpp"

namespace qv::service {

class eventEmitter;

// The shared parts of the aggregate, owned by Services and alive as long as
// it. A module keeps the ones it needs.
struct Deps {
    store::Store* st = nullptr;  // the wake wrapper when New installed one
    const base::Clock* clock = nullptr;
    eventEmitter* ev = nullptr;
};

// Throws internal-error for an operation of a module that is not built yet:
// callers get a failure, never an empty success.
[[noreturn]] void notBuilt(std::string_view module, std::string_view operation);

}  // namespace qv::service

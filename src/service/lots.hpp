#pragma once

// Lots and their expiry.
// Not built yet: the module exists so that the aggregate is whole; its
// operations are added here by the work that builds it.

#include "service/module.hpp"

namespace qv::service {

class LotsModule final {
public:
    explicit LotsModule(const Deps& deps) : now_(*deps.clock), st_(*deps.st) {}

private:
    const base::Clock& now_;
    store::Store& st_;
};

}  // namespace qv::service

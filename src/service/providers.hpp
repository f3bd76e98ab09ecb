#pragma once

// Providers and their costs.
// Not built yet: the module exists so that the aggregate is whole; its
// operations are added here by the work that builds it.

#include "service/module.hpp"
#include "service/events.hpp"

namespace qv::service {

class ProvidersModule final {
public:
    explicit ProvidersModule(const Deps& deps) : now_(*deps.clock), st_(*deps.st), ev_(*deps.ev) {}

private:
    const base::Clock& now_;
    store::Store& st_;
    eventEmitter& ev_;
};

}  // namespace qv::service

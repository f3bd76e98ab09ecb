#pragma once

// The entity registry.
// Not built yet: the module exists so that the aggregate is whole; its
// operations are added here by the work that builds it.

#include "service/module.hpp"

namespace qv::service {

class EntitiesModule final {
public:
    explicit EntitiesModule(const Deps& deps) : st_(*deps.st) {}

private:
    store::Store& st_;
};

}  // namespace qv::service

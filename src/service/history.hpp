#pragma once

// Sales history.
// Not built yet: the module exists so that the aggregate is whole; its
// operations are added here by the work that builds it.

#include "service/module.hpp"

namespace qv::service {

class HistoryModule final {
public:
    explicit HistoryModule(const Deps& deps) : st_(*deps.st) {}

private:
    store::Store& st_;
};

}  // namespace qv::service

#pragma once

// The profit report.
// Not built yet: the module exists so that the aggregate is whole; its
// operations are added here by the work that builds it.

#include "service/module.hpp"

namespace qv::service {

class ReportsModule final {
public:
    explicit ReportsModule(const Deps& deps) : st_(*deps.st) {}

private:
    store::Store& st_;
};

}  // namespace qv::service

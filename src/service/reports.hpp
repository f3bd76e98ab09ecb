#pragma once

// The profit report.
// It has no operations yet: the aggregate holds every module, and one
// without operations can never answer with an empty success.

#include "service/module.hpp"

namespace qv::service {

class ReportsModule final {
public:
    explicit ReportsModule(const Deps& deps) : st_(*deps.st) {}

private:
    store::Store& st_;
};

}  // namespace qv::service

#pragma once

// Lots and their expiry.
// It has no operations yet: the aggregate holds every module, and one
// without operations can never answer with an empty success.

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

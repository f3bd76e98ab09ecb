#pragma once

// Recording sales at the checkout, returns and voids.
// It has no operations yet: the aggregate holds every module, and one
// without operations can never answer with an empty success.

#include "service/events.hpp"
#include "service/module.hpp"

namespace qv::service {

class CheckoutModule final {
public:
    explicit CheckoutModule(const Deps& deps) : now_(*deps.clock), st_(*deps.st), ev_(*deps.ev) {}

private:
    const base::Clock& now_;
    store::Store& st_;
    eventEmitter& ev_;
};

}  // namespace qv::service

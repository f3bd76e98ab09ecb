#pragma once

// First-run setup: while no Super admin exists, one can be created together
// with the feature modules its answers choose, and is signed in at once.

#include "domain/users.hpp"
#include "flags/flags.hpp"
#include "service/module.hpp"

namespace qv::service {

class SetupModule final {
public:
    explicit SetupModule(const Deps& deps) : now_(*deps.clock), st_(*deps.st) {}

    flags::SetupStatus Status();
    // Creates the first Super admin, switches on the answered modules and
    // signs the new user in, all in one transaction.
    domain::Session CreateFirstAdmin(const domain::FirstAdmin& admin);

private:
    const base::Clock& now_;
    store::Store& st_;
};

}  // namespace qv::service

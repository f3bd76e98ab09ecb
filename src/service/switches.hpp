#pragma once

// The global extension switch: one on/off value for the whole store, with
// when and by whom it last changed. Setting it only records it; whatever acts
// for extensions reads it each time it acts.

#include "domain/extension_registry.hpp"
#include "domain/users.hpp"
#include "service/module.hpp"

namespace qv::service {

class SwitchesModule final {
public:
    explicit SwitchesModule(const Deps& deps) : now_(*deps.clock), st_(*deps.st) {}

    domain::ExtensionSwitch Get() { return Get(Context{}, st_); }
    domain::ExtensionSwitch Get(const Context& ctx, store::Store& st);
    // Records the value with the time and the acting user's id and login name,
    // unless the switch already has it (then the earlier time and person stay),
    // and answers the switch as stored.
    domain::ExtensionSwitch Set(bool on, const domain::User* acting);

private:
    const base::Clock& now_;
    store::Store& st_;
};

}  // namespace qv::service

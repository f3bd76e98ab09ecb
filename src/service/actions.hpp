#pragma once

// The host side of the calls a running extension makes into the shop.
// Not built yet: the module exists so that the aggregate is whole; its
// operations, and the modules and options New gives it, are added here by
// the work that builds it.

#include "service/module.hpp"

namespace qv::service {

class ExtensionActions final {
public:
    explicit ExtensionActions(const Deps& deps) : st_(*deps.st) {}

private:
    store::Store& st_;
};

}  // namespace qv::service

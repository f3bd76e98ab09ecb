#pragma once

// The host side of the calls a running extension makes into the shop.
// It has no operations yet: the aggregate holds every module, and one
// without operations can never answer with an empty success.

#include "service/module.hpp"

namespace qv::service {

class ExtensionActions final {
public:
    explicit ExtensionActions(const Deps& deps) : st_(*deps.st) {}

private:
    store::Store& st_;
};

}  // namespace qv::service

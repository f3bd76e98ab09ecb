#pragma once

// Extension administration: install, update, approve, enable, uninstall,
// views, menus and checkout commands.
// It has no operations yet: the aggregate holds every module, and one
// without operations can never answer with an empty success.

#include "service/module.hpp"

namespace qv::service {

class ExtensionsModule final {
public:
    explicit ExtensionsModule(const Deps& deps) : st_(*deps.st) {}

private:
    store::Store& st_;
};

}  // namespace qv::service

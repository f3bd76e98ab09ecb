#pragma once

// Extension administration: install, update, approve, enable, uninstall,
// views, menus and checkout commands.
// Not built yet: the module exists so that the aggregate is whole; its
// operations, and what New gives it of the extension options, are added here
// by the work that builds it.

#include "service/module.hpp"

namespace qv::service {

class ExtensionsModule final {
public:
    explicit ExtensionsModule(const Deps& deps) : st_(*deps.st) {}

private:
    store::Store& st_;
};

}  // namespace qv::service

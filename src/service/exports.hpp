#pragma once

// CSV and XLSX exports.
// It has no operations yet: the aggregate holds every module, and one
// without operations can never answer with an empty success.

#include "service/module.hpp"

namespace qv::service {

class ExportsModule final {
public:
    explicit ExportsModule(const Deps& deps) : st_(*deps.st) {}

private:
    store::Store& st_;
};

}  // namespace qv::service

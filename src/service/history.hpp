#pragma once

// Sales history.
// It has no operations yet: the aggregate holds every module, and one
// without operations can never answer with an empty success.

#include <vector>

#include "base/context.hpp"
#include "domain/sales.hpp"
#include "service/module.hpp"

namespace qv::service {

// Sets VoidedByName on each voided sale, reading every voider once through
// `st`. A voider that cannot be read leaves the name empty: the list is still
// worth showing without it.
void fillVoiders(const Context& ctx, store::Store& st, std::vector<domain::Sale>& sales);

class HistoryModule final {
public:
    explicit HistoryModule(const Deps& deps) : st_(*deps.st) {}

private:
    store::Store& st_;
};

}  // namespace qv::service

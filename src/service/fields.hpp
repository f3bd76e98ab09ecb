#pragma once

// Custom field definitions and values.
// Not built yet: the module exists so that the aggregate is whole; its
// operations are added here by the work that builds it.

#include "service/module.hpp"

namespace qv::service {

class FieldsModule final {
public:
    explicit FieldsModule(const Deps& deps) : st_(*deps.st) {}

private:
    store::Store& st_;
};

}  // namespace qv::service

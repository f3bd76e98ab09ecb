#include "base/env.hpp"

#include <cstdlib>

namespace qv::base {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace qv::base

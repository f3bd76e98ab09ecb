#pragma once

#include <string>

namespace qv::base {

// The value of the environment variable `name`; "" when it is not set.
std::string Env(const char* name);

}  // namespace qv::base

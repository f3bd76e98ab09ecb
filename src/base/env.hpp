#pragma once

#include <string>
#include <string_view>

namespace qv::base {

// The value of the environment variable `name`; "" when it is not set.
std::string Env(const char* name);

// Ends the process at once, as a power cut or SIGKILL would, when the
// environment variable QUORVANE_TEST_KILL_AT holds `point`; nothing
// otherwise. It lets a check stop the server at one exact step of an
// operation instead of racing that step with a timer.
void KillPoint(std::string_view point);

}  // namespace qv::base

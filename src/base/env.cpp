/*
 * Reads environment variables, and ends the process at a step that one of them names.
 */
#include "base/env.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <cstdlib>

namespace qv::base {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Neither call runs destructors or exit handlers, or flushes stdio buffers.
void KillPoint(std::string_view point) {
    if (Env("QUORVANE_TEST_KILL_AT") != point) return;
#ifdef _WIN32
    ::TerminateProcess(::GetCurrentProcess(), 9);
#else
    ::kill(::getpid(), SIGKILL);
#endif
}

}  // namespace qv::base

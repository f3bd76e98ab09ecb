#include "platform/process_limits.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace qv::platform {

void RaiseOpenFilesLimit() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
    rl.rlim_cur = rl.rlim_max;
    // Refused only where the system caps it lower than the hard limit says; the old limit still serves.
    (void)::setrlimit(RLIMIT_NOFILE, &rl);
}

void StartWithSmallThreadCaches(char** argv) {
#if defined(__GLIBC__)
    constexpr std::string_view kTunable = "glibc.malloc.tcache_count";
    const char* set = std::getenv("GLIBC_TUNABLES");
    const bool hadTunables = set != nullptr;
    const std::string before = hadTunables ? set : "";
    if (before.find(kTunable) != std::string::npos) return;
    std::string program(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", program.data(), program.size() - 1);
    if (n <= 0 || static_cast<size_t>(n) >= program.size() - 1) return;
    program.resize(static_cast<size_t>(n));
    const std::string tunables = (before.empty() ? "" : before + ":") + std::string(kTunable) + "=2";
    if (::setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
    ::execv(program.c_str(), argv);
    // Not started again: run on as started, and leave children the environment as it was.
    if (hadTunables) {
        (void)::setenv("GLIBC_TUNABLES", before.c_str(), 1);
    } else {
        (void)::unsetenv("GLIBC_TUNABLES");
    }
#else
    (void)argv;
#endif
}

}  // namespace qv::platform

#include "platform/process_limits.hpp"

#include <sys/resource.h>

namespace qv::platform {

void RaiseOpenFilesLimit() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
    rl.rlim_cur = rl.rlim_max;
    // Refused only where the system caps it lower than the hard limit says; the old limit still serves.
    (void)::setrlimit(RLIMIT_NOFILE, &rl);
}

}  // namespace qv::platform

#include "base/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv::base {

void GiveBackFreedMemory() {
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}

}  // namespace qv::base

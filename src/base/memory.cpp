#include "base/memory.hpp"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace qv::base {

void GiveBackFreedMemory() {
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}

}  // namespace qv::base

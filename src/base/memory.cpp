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

void SetUpAllocator() {
#if defined(__GLIBC__)
    // glibc gives threads that meet contention arenas of their own and rarely
    // hands their pages back: under many request threads the resident size grew
    // from tens to hundreds of MiB. With two arenas it stayed flat.
    (void)mallopt(M_ARENA_MAX, 2);
    // Blocks of a megabyte or more (modules and their compiled code, the
    // interpreter's memories, packages, large answers) get pages of their own
    // that go back to the system when freed. Left to itself the threshold
    // rises past each such block freed (up to 32 MiB), and later ones of that
    // size stay in the arenas once freed, the process held at its peak.
    (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace qv::base

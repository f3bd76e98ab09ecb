/*
 * Charges heap blocks to the AllocationCount objects alive on the calling thread. They form a
 * stack linked through outer_, with t_count at its innermost end, and each reported block walks it
 * outwards. Reports come from sanitizer hooks or from the malloc family defined at the end,
 * depending on the build; other builds count nothing. Counts and pauses must end on their own
 * thread in reverse order of their creation, since each destructor puts back the t_count its
 * constructor found.
 */
#include "base/allocations.hpp"

#include <cerrno>
#include <cstddef>
#include <mutex>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZED_HEAP 1
#endif

#if defined(QV_SANITIZED_HEAP)
// The sanitizers' allocator interface (GCC ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*made)(const volatile void*, size_t),
                                              void (*freed)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_get_ownership(const volatile void* p);
size_t __sanitizer_get_current_allocated_bytes();
size_t __sanitizer_get_heap_size();
}
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv::base {

namespace {
// The innermost count of this thread that is not paused. Initial-exec: the
// allocator's entry points read it, before and while anything else runs.
thread_local AllocationCount* t_count [[gnu::tls_model("initial-exec")]] = nullptr;
}  // namespace

// What the allocator's entry points call.
struct allocationHooks {
    static void Made(uint64_t bytes) {
        // With no count alive or with counting paused, t_count is null and the loop does nothing.
        for (AllocationCount* c = t_count; c != nullptr; c = c->outer_) c->add(bytes);
    }
    static void Freed(uint64_t bytes) {
        for (AllocationCount* c = t_count; c != nullptr; c = c->outer_) c->sub(bytes);
    }
    static bool Active() { return t_count != nullptr; }
};

#if defined(QV_SANITIZED_HEAP)

namespace {
// The size is asked of the allocator instead of taken from the argument, so that freeing the block
// later subtracts the same figure.
void madeHook(const volatile void* p, size_t) {
    if (allocationHooks::Active()) {
        allocationHooks::Made(__sanitizer_get_allocated_size(p));
    }
}
void freedHook(const volatile void* p) {
    // Asking the size of a pointer the sanitizer's allocator does not own is an error in itself,
    // so ownership is tested first.
    if (p != nullptr && allocationHooks::Active() && __sanitizer_get_ownership(p) != 0) {
        allocationHooks::Freed(__sanitizer_get_allocated_size(p));
    }
}
void installHooks() {
    // Installed hooks add up: a second installation would count each block twice.
    static std::once_flag once;
    std::call_once(once, [] { __sanitizer_install_malloc_and_free_hooks(madeHook, freedHook); });
}
}  // namespace

bool AllocationCount::Counting() {
    return true;
}

uint64_t HeapInUse() {
    return __sanitizer_get_current_allocated_bytes();
}

uint64_t HeapKeptFree() {
    // Freed blocks held back to catch their use are the heap's too.
    const uint64_t heap = __sanitizer_get_heap_size();
    const uint64_t used = __sanitizer_get_current_allocated_bytes();
    // The two figures are read one after the other while other threads may allocate; without this
    // test a used figure above the heap's would wrap to a huge number.
    return heap > used ? heap - used : 0;
}

#elif defined(__GLIBC__)

namespace {
// Nothing to install: the entry points at the end of the file are in place from the start.
void installHooks() {}
}  // namespace

bool AllocationCount::Counting() {
    return true;
}

uint64_t HeapInUse() {
    const struct mallinfo2 mi = mallinfo2();
    // uordblks leaves out blocks that glibc mapped on their own, usually the large ones; hblkhd
    // adds them.
    return mi.uordblks + mi.hblkhd;
}

uint64_t HeapKeptFree() {
    return mallinfo2().fordblks;
}

#else

namespace {
void installHooks() {}
}  // namespace

bool AllocationCount::Counting() {
    return false;
}

uint64_t HeapInUse() {
    return 0;
}

uint64_t HeapKeptFree() {
    return 0;
}

#endif

AllocationCount::AllocationCount(uint64_t limit, OnOver onOver, void* arg)
    : outer_(t_count), limit_(limit), onOver_(onOver), arg_(arg) {
    // Comes before t_count is set, so what the installation itself allocates is not charged to
    // this count. A count begun under a NotCounted finds t_count null and so has no outer one,
    // which keeps the paused counts paused.
    installHooks();
    t_count = this;
}

AllocationCount::~AllocationCount() {
    t_count = outer_;
}

void AllocationCount::add(uint64_t bytes) {
    // Signed, because this thread may free blocks made before the count began. The tests for held_
    // > 0 come before the casts, as a negative value would turn into a huge unsigned one.
    held_ += static_cast<int64_t>(bytes);
    if (held_ > 0 && static_cast<uint64_t>(held_) > peak_) peak_ = static_cast<uint64_t>(held_);
    if (!over_ && held_ > 0 && static_cast<uint64_t>(held_) > limit_) {
        // Set before the callback and not cleared when memory is freed, so the callback runs once
        // at most. Holding exactly limit_ bytes does not set it.
        over_ = true;
        if (onOver_ != nullptr) onOver_(arg_);
    }
}

void AllocationCount::sub(uint64_t bytes) {
    held_ -= static_cast<int64_t>(bytes);
}

// Frees go uncounted too: a block counted earlier and freed during the pause stays in the held
// bytes of the outer counts.
NotCounted::NotCounted() : paused_(t_count) {
    t_count = nullptr;
}

NotCounted::~NotCounted() {
    t_count = paused_;
}

}  // namespace qv::base

#if !defined(QV_SANITIZED_HEAP) && defined(__GLIBC__)

// The program's allocator is glibc's, unchanged: these entry points hand
// every call to it and only count what the calling thread's counts see.
// (The sanitizers bring entry points of their own, and hooks instead.)
extern "C" {
// glibc's own names for its allocator; calling malloc from the functions below would lead back
// into them.
void* __libc_malloc(size_t size);
void __libc_free(void* p);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {
using qv::base::allocationHooks;

void* counted(void* p) {
    if (p != nullptr && allocationHooks::Active()) allocationHooks::Made(malloc_usable_size(p));
    return p;
}
}  // namespace

extern "C" {
void* malloc(size_t size) noexcept {
    return counted(__libc_malloc(size));
}

void free(void* p) noexcept {
    // The size has to be read while the block still exists, so this comes before the release.
    if (p != nullptr && allocationHooks::Active()) allocationHooks::Freed(malloc_usable_size(p));
    __libc_free(p);
}

void* calloc(size_t count, size_t size) noexcept {
    return counted(__libc_calloc(count, size));
}

void* realloc(void* p, size_t size) noexcept {
    if (!allocationHooks::Active()) return __libc_realloc(p, size);
    // Read first, because p may no longer be valid after the call.
    const size_t before = p != nullptr ? malloc_usable_size(p) : 0;
    void* moved = __libc_realloc(p, size);
    if (moved == nullptr) {
        // realloc(p, 0) frees p; a refused one leaves it as it was.
        if (size == 0 && p != nullptr) allocationHooks::Freed(before);
        return nullptr;
    }
    // Subtracting first keeps the peak honest to one block: growing 1 MiB to 2 MiB counts as about
    // 2 MiB held, not 3.
    allocationHooks::Freed(before);
    allocationHooks::Made(malloc_usable_size(moved));
    return moved;
}

void* memalign(size_t alignment, size_t size) noexcept {
    return counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    // The alignment must be a multiple of the pointer size and a power of two: 24 passes the first
    // test with 8-byte pointers, but 24 & 23 is 16, so it is refused.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = counted(__libc_memalign(alignment, size));
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}

#endif

#include "base/memory.hpp"

#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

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
#endif
}

namespace {
constexpr uint64_t kPage = 4096;
}  // namespace

void* MapPages(size_t bytes) {
#if defined(_WIN32)
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* p =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#endif
}

uint64_t MappedSize(uint64_t bytes) {
    return (bytes + kPage - 1) / kPage * kPage;
}

void UnmapPages(void* p, size_t bytes) {
    if (p == nullptr) return;
#if defined(_WIN32)
    (void)bytes;
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, bytes);
#endif
}

MappedBytes::~MappedBytes() {
    UnmapPages(data_, mapped_);
}

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
    if (this != &other) {
        UnmapPages(data_, mapped_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

bool MappedBytes::Reserve(uint64_t bytes) {
    if (bytes <= mapped_) return true;
    const uint64_t mapped = MappedSize(bytes);
#if defined(__linux__)
    // The pages move to the larger range without being copied.
    void* p = data_ == nullptr ? MapPages(mapped) : mremap(data_, mapped_, mapped, MREMAP_MAYMOVE);
    if (p == MAP_FAILED || p == nullptr) return false;
#else
    void* p = MapPages(mapped);
    if (p == nullptr) return false;
    if (data_ != nullptr) std::memcpy(p, data_, size_);
    UnmapPages(data_, mapped_);
#endif
    data_ = static_cast<uint8_t*>(p);
    mapped_ = mapped;
    return true;
}

void MappedBytes::Resize(uint64_t bytes) {
    if (bytes < size_) std::memset(data_ + bytes, 0, size_ - bytes);
    size_ = bytes;
}

}  // namespace qv::base

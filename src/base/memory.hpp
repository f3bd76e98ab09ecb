#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::base {

// Hands the pages of freed memory back to the system. The allocator keeps
// what was freed between blocks still in use until asked, so after one large
// piece of work the process would stay at its peak size. It walks the whole
// heap and may take milliseconds: call it after rare large work, off any
// loop that serves others.
void GiveBackFreedMemory();

// Sets the allocator up for a long-running process of many threads. Call it
// first in main, before any thread starts.
void SetUpAllocator();

// Bytes in pages mapped for them alone, not taken from the heap: zeros until
// written, and back to the system as soon as the buffer goes, whatever the
// heap keeps of the rest. For the large buffers of work whose memory must
// not stay with the process once it ends.
class MappedBytes {
public:
    MappedBytes() = default;
    ~MappedBytes();
    MappedBytes(MappedBytes&& other) noexcept;
    MappedBytes& operator=(MappedBytes&& other) noexcept;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    // Makes room for `bytes` in all, keeping what it holds; false when the
    // system refuses the pages.
    [[nodiscard]] bool Reserve(uint64_t bytes);
    // Makes it `bytes` long, within Capacity(); new bytes are zeros.
    void Resize(uint64_t bytes);

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    uint64_t Capacity() const { return mapped_; }

private:
    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t mapped_ = 0;
};

// Pages mapped for a block alone, and given back. Null when refused.
void* MapPages(size_t bytes);
// What MapPages takes for a block of `bytes`: whole pages.
uint64_t MappedSize(uint64_t bytes);
void UnmapPages(void* p, size_t bytes);

}  // namespace qv::base

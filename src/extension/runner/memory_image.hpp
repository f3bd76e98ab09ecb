#pragma once

// The state of a linear memory kept to bring an instance back to it: only
// the pages that hold something, so a large memory holding little costs
// little to keep. Taking it reads only the pages the system gave the memory
// (the others read as zeros), and bringing it back hands every other page to
// the system, which then reads as zeros and costs nothing until touched, so
// both cost what the instance touched rather than the memory's size.
// Standard library and POSIX only: the V8 backend's shared object uses it too.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace qv::extension::runner::engine {

class MemoryImage {
public:
    static constexpr size_t kPage = 4096;

    void Take(std::span<const uint8_t> memory) {
        size_ = memory.size();
        pages_.clear();
        data_.clear();
        const std::vector<bool> untouched = Untouched(memory);
        for (size_t at = 0; at < size_; at += kPage) {
            if (!untouched.empty() && untouched[at / kPage]) continue;
            const size_t n = std::min(kPage, size_ - at);
            const uint8_t* p = memory.data() + at;
            if (std::all_of(p, p + n, [](uint8_t b) { return b == 0; })) continue;
            pages_.push_back(static_cast<uint32_t>(at / kPage));
            data_.insert(data_.end(), p, p + n);
        }
        pages_.shrink_to_fit();
        data_.shrink_to_fit();
    }

    // False when the memory is no longer of the size taken (it grew).
    bool Restore(std::span<uint8_t> memory) const {
        if (memory.size() != size_) return false;
        uint8_t* base = memory.data();
        size_t at = 0;
        for (size_t k = 0; k <= pages_.size(); ++k) {
            const size_t held = k < pages_.size() ? size_t{pages_[k]} * kPage : size_;
            if (held > at) Zero(base + at, held - at);
            if (k == pages_.size()) break;
            const size_t n = std::min(kPage, size_ - held);
            std::memcpy(base + held, data_.data() + k * kPage, n);
            at = held + n;
        }
        return true;
    }

    // What the image holds.
    uint64_t Bytes() const { return data_.capacity() + pages_.capacity() * sizeof(uint32_t); }
    size_t Size() const { return size_; }

    // Zeroes `n` bytes at `p` of private anonymous memory; whole pages of a
    // long run are handed back to the system instead of written.
    static void Zero(uint8_t* p, size_t n) {
        const auto system = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto start = reinterpret_cast<uintptr_t>(p);
        uint8_t* first = p + ((system - start % system) % system);
        uint8_t* last = p + n - (start + n) % system;
        if (n < kDiscardFrom || last <= first ||
            madvise(first, static_cast<size_t>(last - first), MADV_DONTNEED) != 0) {
            std::memset(p, 0, n);
            return;
        }
        std::memset(p, 0, static_cast<size_t>(first - p));
        std::memset(last, 0, static_cast<size_t>(p + n - last));
    }

    // For each kPage of `memory` (private anonymous memory), whether the
    // system never gave it a page: neither present nor swapped out, it holds
    // zeros, and reading it would cost a fault for nothing. Empty when the
    // system does not say.
    static std::vector<bool> Untouched(std::span<const uint8_t> memory) {
        std::vector<bool> out;
        if (memory.empty()) return out;
        const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return out;
        const auto system = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<uintptr_t>(memory.data());
        const uintptr_t first = begin / system;
        std::vector<uint64_t> entries((begin + memory.size() - 1) / system - first + 1);
        const size_t bytes = entries.size() * sizeof(uint64_t);
        size_t got = 0;
        while (got < bytes) {
            const ssize_t n = ::pread(fd, reinterpret_cast<char*>(entries.data()) + got, bytes - got,
                                      static_cast<off_t>(first * sizeof(uint64_t) + got));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        if (got < bytes) return out;
        constexpr uint64_t kPresentOrSwapped = uint64_t{3} << 62;
        out.resize((memory.size() + kPage - 1) / kPage);
        for (size_t k = 0; k < out.size(); ++k) {
            const uintptr_t from = (begin + k * kPage) / system - first;
            const uintptr_t to = (begin + std::min(memory.size(), (k + 1) * kPage) - 1) / system - first;
            out[k] = std::none_of(entries.begin() + static_cast<ptrdiff_t>(from),
                                  entries.begin() + static_cast<ptrdiff_t>(to) + 1,
                                  [](uint64_t e) { return (e & kPresentOrSwapped) != 0; });
        }
        return out;
    }

private:
    // Shorter runs are written: a system call costs about as much as that.
    static constexpr size_t kDiscardFrom = size_t{64} << 10;

    size_t size_ = 0;
    std::vector<uint32_t> pages_;  // index of each page held, ascending
    std::vector<uint8_t> data_;    // their bytes, kPage each (the last may be shorter)
};

}  // namespace qv::extension::runner::engine

#pragma once

// What one thread allocates from the heap while a piece of work runs on it:
// the bytes a piece of work really made, whatever shape of data made them,
// counted as the allocator hands them out (its rounding included) and takes
// them back. Counted in the allocator's own calls, so a library that
// allocates on this thread (a WebAssembly engine) is counted as well as our
// code; what other threads allocate is never counted here.

#include <cstdint>

namespace qv::base {

// Counts the heap bytes this thread allocates and frees while it lives, in
// it and in every count further out on the thread that is not paused.
class AllocationCount {
public:
    // `onOver` runs once, on this thread, when the bytes held pass `limit`:
    // inside the allocation that passed it, so it must not allocate, throw
    // or take a lock that allocating code may hold (setting a flag serves).
    using OnOver = void (*)(void* arg);
    explicit AllocationCount(uint64_t limit = UINT64_MAX, OnOver onOver = nullptr, void* arg = nullptr);
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    // Bytes allocated less bytes freed since it began (negative when this
    // thread freed more than it made).
    int64_t Held() const { return held_; }
    // The most it held at any moment.
    uint64_t Peak() const { return peak_; }
    // Whether it passed its limit.
    bool Over() const { return over_; }

    // Whether this build counts at all; without it every count stays 0.
    static bool Counting();

private:
    friend struct allocationHooks;
    void add(uint64_t bytes);
    void sub(uint64_t bytes);

    AllocationCount* outer_;
    uint64_t limit_;
    OnOver onOver_;
    void* arg_;
    int64_t held_ = 0;
    uint64_t peak_ = 0;
    bool over_ = false;
};

// Nothing this thread allocates while it lives is counted (work that is
// accounted for in another way, such as a host call's).
class NotCounted {
public:
    NotCounted();
    ~NotCounted();
    NotCounted(const NotCounted&) = delete;
    NotCounted& operator=(const NotCounted&) = delete;

private:
    AllocationCount* paused_;
};

// The bytes the process's heap has handed out and not taken back, as the
// allocator tells them, and the bytes it holds from the system beside them
// (freed blocks it keeps): for measurements, not for decisions.
uint64_t HeapInUse();
uint64_t HeapKeptFree();

}  // namespace qv::base

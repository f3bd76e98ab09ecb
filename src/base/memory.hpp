#pragma once

namespace qv::base {

// Hands the pages of freed memory back to the system. The allocator keeps
// what was freed between blocks still in use until asked, so after one large
// piece of work the process would stay at its peak size. It walks the whole
// heap and may take milliseconds: call it after rare large work, off any
// loop that serves others.
void GiveBackFreedMemory();

// Sets the allocator up for a long-running process of many threads and large
// blocks, so that what is freed goes back to the system. Call it first in
// main, before any thread starts.
void SetUpAllocator();

}  // namespace qv::base

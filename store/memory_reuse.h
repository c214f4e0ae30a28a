#pragma once

#include <cstddef>

namespace picvault {

// Keeps memory freed after a page for the next page. Every page brings allocations of its
// size (the bytes, the text), made on one thread and freed on another; by default the
// allocator hands such blocks back to the system at once (munmap, or a trim that shrinks the
// heap), and the next page pays for page faults and for the TLB flushes of every core again.
// Called once at program start, before any thread.
void KeepFreedPageMemory();

// Has the system provide the memory pages of [begin, begin + bytes) at once, in one call, rather
// than a page fault a page as each is first written (a trap each, which a virtual machine makes
// dear). Where the system has no such call, the pages come as they are written.
void PopulateMemory(void* begin, std::size_t bytes);

}  // namespace picvault

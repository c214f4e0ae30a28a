#pragma once

namespace picvault {

// Keeps memory freed after a page for the next page. Every page brings allocations of its
// size (the bytes, the text), made on one thread and freed on another; by default the
// allocator hands such blocks back to the system at once (munmap, or a trim that shrinks the
// heap), and the next page pays for page faults and for the TLB flushes of every core again.
// Called once at program start, before any thread.
void KeepFreedPageMemory();

}  // namespace picvault

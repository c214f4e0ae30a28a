#include "store/memory_reuse.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace picvault {

void KeepFreedPageMemory() {
#if defined(__GLIBC__)
  // Blocks up to 32 MiB (the largest the allocator allows) come from its heaps rather than
  // from mappings of their own, and up to 256 MiB of free memory at a heap's top stays there.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

}  // namespace picvault

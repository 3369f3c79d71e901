#include "base/memory.hpp"

#include <malloc.h>

namespace memory {

void keep_freed_blocks() {
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    // The heap grows in steps of that size and keeps as much free at its end
    // when trimmed: otherwise a trim hands back everything above the last
    // block in use, and the next large pass faults all of it in again.
    ::mallopt(M_TOP_PAD, 64 * 1024 * 1024);
}

}  // namespace memory

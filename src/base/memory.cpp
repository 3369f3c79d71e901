#include "base/memory.hpp"

#include <malloc.h>

namespace memory {

void keep_freed_blocks() {
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

}  // namespace memory

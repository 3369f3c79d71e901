// How the program's allocator treats the large blocks it frees.
#pragma once

namespace memory {

// Keeps freed blocks of up to some megabytes for their next use. A sync pass
// over a large dictionary reads, writes and sends bodies and lists of
// megabytes; by default the allocator maps each such block afresh and hands
// it back when freed, and the next pass pays again for every page, which on
// some machines costs more than the work itself. Blocks below 32 MB come
// from the heap instead; the heap grows 64 MB at a time, and once more than
// 64 MB of it stands free at its end, gives back all but 64 MB.
void keep_freed_blocks();

}  // namespace memory

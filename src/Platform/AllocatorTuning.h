#pragma once

namespace zuvo {

// A transfer takes a buffer of a chunk (a mebibyte) for every chunk it reads, receives, hashes
// and writes. Left to its defaults the C library maps every such buffer afresh, and the
// process takes a page fault for each 4 KiB of each chunk, until a larger buffer freed by
// chance raises its limit; served from the heap, the memory of one chunk serves the next.
class AllocatorTuning {
public:
    // Once, at the start of a process that transfers files, before its threads start.
    static void keepChunkBuffersInHeap();
};

} // namespace zuvo

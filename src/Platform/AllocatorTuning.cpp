#include "Platform/AllocatorTuning.h"

#include <malloc.h>

namespace zuvo {

namespace {

// Buffers up to this size come from the heap: well above a chunk and the hashing buffers.
constexpr int kMapThreshold = 16 * 1024 * 1024;
// Freed heap memory beyond this is given back to the system.
constexpr int kTrimThreshold = 64 * 1024 * 1024;

} // namespace

void AllocatorTuning::keepChunkBuffersInHeap()
{
    ::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

} // namespace zuvo

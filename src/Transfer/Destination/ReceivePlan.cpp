#include "Transfer/Destination/ReceivePlan.h"

namespace zuvo {

ReceivePlan::ChunkStep ReceivePlan::forChunk(const ChunkFacts& facts)
{
    if (!facts.freeSpace)
        return ChunkStep::failOnFreeSpace;
    if (*facts.freeSpace < facts.length)
        return ChunkStep::reportDiskFull;
    if (facts.refused)
        return ChunkStep::refuseProtectedPath;
    if (facts.skippedBefore)
        return ChunkStep::acknowledge;
    if (facts.conflict && !facts.conflict->shouldProceed())
        return ChunkStep::skipFile;
    return ChunkStep::write;
}

ReceivePlan::CompletionStep ReceivePlan::forCompletion(const CompletionFacts& facts)
{
    if (facts.skippedBefore)
        return CompletionStep::acknowledgeSkipped;
    if (facts.refused)
        return CompletionStep::refuseProtectedPath;
    if (facts.hasContent)
        return CompletionStep::place;
    if (facts.conflict && !facts.conflict->shouldProceed())
        return CompletionStep::skipFile;
    return CompletionStep::createAndPlace;
}

} // namespace zuvo

/*
 * Turns the facts the run gathered about a chunk or a completed file into a single decision, and
 * changes nothing itself. forChunk() first rejects frames that are incomplete, follow a failed
 * write, or fail their hash. It then takes the step from forIntactChunk() and adds the flags for
 * answering early, completing the file, and telling the source the file is kept. In
 * forCompletion(), the first fact that settles the file decides.
 */
#include "Transfer/Destination/ReceivePlan.h"

#include "Transfer/TransferEngine.h"

namespace zuvo {

namespace {

bool isInFile(quint32 index, quint64 length, quint64 fileSize)
{
    // The offset is taken in 64 bits so that a large index cannot wrap, and comparing length with
    // fileSize - offset once offset < fileSize holds avoids adding the two.
    const quint64 offset = quint64(index) * TransferEngine::kChunkSize;
    if (length > TransferEngine::kChunkSize)
        return false;
    // An empty file has one possible chunk: the empty first one.
    if (fileSize == 0)
        return index == 0 && length == 0;
    // Take a file of two and a half chunk sizes: index 2 with half a chunk fits, while index 2
    // with a whole chunk, or index 3, does not.
    return offset < fileSize && length <= fileSize - offset;
}

QString bytes(quint64 count)
{
    return QString::number(count);
}

} // namespace

QString ReceivePlan::unlistedReason()
{
    return QStringLiteral("Not in the list of files of this transfer");
}

ReceivePlan::ChunkDecision ReceivePlan::forChunk(const ChunkFacts& facts)
{
    if (!facts.complete)
        return {ChunkStep::refuseIncomplete, {}};
    if (facts.failedBehind)
        return {ChunkStep::refuseFile, *facts.failedBehind};
    if (!facts.hashMatches)
        return {ChunkStep::refuseDamaged, {}};
    ChunkDecision decision = forIntactChunk(facts);
    // fileSize is set for every step that reads it below, because forIntactChunk refuses an
    // unlisted path first.
    const quint64 end = quint64(facts.index) * TransferEngine::kChunkSize + facts.length;
    switch (decision.step) {
    case ChunkStep::start:
        // A small file is answered first and made while the source sends on; through the
        // helper nothing is answered before it is written.
        decision.answerFirst = facts.small && !facts.throughHelper;
        // A first chunk can also be the file's last, so start falls through to the completion
        // check.
        [[fallthrough]];
    case ChunkStep::write:
    case ChunkStep::continueEarlier:
        decision.completesFile = end == *facts.fileSize;
        break;
    case ChunkStep::skipFile:
        decision.looksAhead = true;
        [[fallthrough]];
    case ChunkStep::acknowledge:
        decision.tellsKept = true;
        break;
    default:
        break;
    }
    return decision;
}

ReceivePlan::ChunkDecision ReceivePlan::forIntactChunk(const ChunkFacts& facts)
{
    // This is checked first, since every later check needs the manifest's size.
    if (!facts.fileSize)
        return {ChunkStep::refuseFile, unlistedReason()};
    if (facts.refusedBefore)
        return {ChunkStep::refuseFile, *facts.refusedBefore};
    if (!isInFile(facts.index, facts.length, *facts.fileSize)) {
        return {ChunkStep::refuseFile, QStringLiteral("Chunk %1 lies outside the file's %2 bytes")
                                           .arg(facts.index)
                                           .arg(bytes(*facts.fileSize))};
    }
    if (!facts.freeSpace)
        return {ChunkStep::failOnFreeSpace, {}};
    if (*facts.freeSpace < facts.length)
        return {ChunkStep::reportDiskFull, {}};
    if (facts.refused)
        return {ChunkStep::refuseProtectedPath, {}};
    // A skipped file's later chunks are acknowledged before the conflict is consulted; the run
    // gives the conflict only for a file not yet skipped.
    if (facts.skippedBefore)
        return {ChunkStep::acknowledge, {}};
    if (facts.conflict && !facts.conflict->shouldProceed())
        return {ChunkStep::skipFile, {}};
    if (facts.index == 0)
        return {ChunkStep::start, {}};
    // The file grows in order, so that what it holds is always its first bytes: their hash can
    // be taken as they land, and its length tells how much of it arrived.
    const quint64 offset = quint64(facts.index) * TransferEngine::kChunkSize;
    if (facts.nextOffset && offset == *facts.nextOffset)
        return {ChunkStep::write, {}};
    // Any other offset, such as a repeated chunk or one that jumps ahead, is refused.
    if (facts.earlierOffset && offset == *facts.earlierOffset)
        return {ChunkStep::continueEarlier, {}};
    return {ChunkStep::refuseFile, QStringLiteral("Chunk %1 came out of order").arg(facts.index)};
}

ReceivePlan::CompletionDecision ReceivePlan::forCompletion(const CompletionFacts& facts)
{
    if (facts.failedBehind)
        return {CompletionStep::refuse, *facts.failedBehind};
    if (!facts.fileSize)
        return {CompletionStep::refuse, unlistedReason()};
    if (facts.skippedBefore)
        return {CompletionStep::acknowledgeSkipped, {}};
    if (facts.refusedBefore)
        return {CompletionStep::refuse, *facts.refusedBefore};
    if (facts.refused)
        return {CompletionStep::refuse, QStringLiteral("Protected path")};
    // Only an empty file with no temporary file meets the policy here; a file with chunks met it
    // at its first chunk.
    if (!facts.hasContent && *facts.fileSize == 0 && facts.conflict && !facts.conflict->shouldProceed())
        return {CompletionStep::skipFile, {}};
    if (facts.length != *facts.fileSize) {
        return {CompletionStep::refuse, QStringLiteral("Incomplete: %1 of %2 bytes arrived")
                                            .arg(bytes(facts.length), bytes(*facts.fileSize))};
    }
    if (!facts.sourceHash)
        return {CompletionStep::refuse, QStringLiteral("The source sent no hash of the whole file")};
    if (*facts.sourceHash != facts.receivedHash)
        return {CompletionStep::refuse, QStringLiteral("The received file differs from the source's file")};
    // For example, size 0, length 0, no content and matching hashes lead to createAndPlace.
    return {facts.hasContent ? CompletionStep::place : CompletionStep::createAndPlace, {}};
}

} // namespace zuvo

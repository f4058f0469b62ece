#pragma once

#include "Transfer/Files/ConflictDecision.h"

#include <QtGlobal>

#include <optional>

namespace zuvo {

// What the destination does with a received chunk and with a file the source says is complete:
// plain decisions on what the run knows, made before anything is written or answered.
class ReceivePlan {
public:
    // What is known of a chunk before it is written.
    struct ChunkFacts {
        quint64 length = 0;
        // Free bytes where received files land; nothing when they could not be read.
        std::optional<quint64> freeSpace;
        // The path is refused: it lands outside the home, or in a protected folder.
        bool refused = false;
        // The conflict policy skipped the file at an earlier chunk.
        bool skippedBefore = false;
        // The policy's decision when this is the first chunk of a file that is not yet skipped.
        std::optional<ConflictDecision> conflict;
    };

    // For a chunk whose hash is right; a damaged chunk is refused whatever its plan.
    enum class ChunkStep {
        write,
        // The policy skips the file from this chunk on: recorded, acknowledged, not written.
        skipFile,
        // The policy skipped the file before: acknowledged, not written.
        acknowledge,
        // "chunkNack" with "Protected path".
        refuseProtectedPath,
        // "error" with "disk_full"; the run ends.
        reportDiskFull,
        // The free space cannot be read: the run fails.
        failOnFreeSpace,
    };

    // What is known of a file when the source says it is complete.
    struct CompletionFacts {
        // The conflict policy skipped the file at one of its chunks.
        bool skippedBefore = false;
        // The path is refused.
        bool refused = false;
        // Chunks of the file were written: its temporary file exists.
        bool hasContent = false;
        // The policy's decision for a file without chunks (an empty file) that is not skipped.
        std::optional<ConflictDecision> conflict;
    };

    enum class CompletionStep {
        // Skipped by the policy before: marked skipped, acknowledged.
        acknowledgeSkipped,
        // The policy skips the empty file now: recorded, marked skipped, acknowledged.
        skipFile,
        // The file cannot be where it belongs: a per-file error, acknowledged.
        refuseProtectedPath,
        // An empty file: created, then put in place.
        createAndPlace,
        place,
    };

    static ChunkStep forChunk(const ChunkFacts& facts);
    static CompletionStep forCompletion(const CompletionFacts& facts);
};

} // namespace zuvo

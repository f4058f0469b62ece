#pragma once

#include "Transfer/Files/ConflictDecision.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace zuvo {

// What the destination does with a received chunk and with a file the source says is complete:
// plain decisions on what the run knows, made before anything is written or answered. The run
// gathers the facts, asks here, and does what the decision says; nothing else decides.
class ReceivePlan {
public:
    // What is known of a chunk before anything of it is written or answered. Facts after the
    // first that settles the chunk are not gathered.
    struct ChunkFacts {
        // The frame names its file and chunk, carries the chunk's hash and a payload.
        bool complete = true;
        // Why a write of the chunk's file, answered before it landed, failed.
        std::optional<QString> failedBehind;
        // The payload's hash is the one the frame gives.
        bool hashMatches = true;
        quint32 index = 0;
        quint64 length = 0;
        // Small enough that handing it to another thread costs more than writing it.
        bool small = false;
        // The manifest's size of the file; nothing when the manifest does not list the path.
        std::optional<quint64> fileSize;
        // Free bytes where received files land; nothing when they could not be read.
        std::optional<quint64> freeSpace;
        // The path is refused: it lands outside the home, or in a protected folder.
        bool refused = false;
        // The conflict policy skipped the file at an earlier chunk.
        bool skippedBefore = false;
        // Why the file was refused at an earlier chunk; its later chunks are refused too.
        std::optional<QString> refusedBefore;
        // Where the file's next chunk goes when its chunks are arriving: after the bytes held.
        std::optional<quint64> nextOffset;
        // Where it goes when an earlier run of the transfer left the file part-written.
        std::optional<quint64> earlierOffset;
        // The policy's decision when this is the first chunk of a file that is not yet skipped.
        std::optional<ConflictDecision> conflict;
        // A first chunk: its file goes through the privileged helper, each chunk answered once
        // written, rather than written behind its answer.
        bool throughHelper = false;
    };

    enum class ChunkStep {
        // "chunkNack" with "Missing chunk data".
        refuseIncomplete,
        // "chunkNack" with "Hash mismatch".
        refuseDamaged,
        // The first chunk of a file: a new temporary file.
        start,
        // The next chunk of the file in progress.
        write,
        // The next chunk of the file an earlier run left: it is continued.
        continueEarlier,
        // The policy skips the file from this chunk on: recorded, acknowledged, not written.
        skipFile,
        // The policy skipped the file before: acknowledged, not written.
        acknowledge,
        // "chunkNack" with "Protected path".
        refuseProtectedPath,
        // The file is refused, with the reason, and fails; the transfer goes on.
        refuseFile,
        // "error" with "disk_full"; the run ends.
        reportDiskFull,
        // The free space cannot be read: the run fails.
        failOnFreeSpace,
    };

    struct ChunkDecision {
        ChunkStep step = ChunkStep::write;
        // Why, for refuseFile.
        QString reason;
        // The chunk is answered before its file is made, so that the source sends on; a
        // problem in making or writing it is told at the file's next frame.
        bool answerFirst = false;
        // The chunk is the file's last: once written the file holds all of its bytes.
        bool completesFile = false;
        // The answer tells the source that the file here is kept, so that it sends no more of it.
        bool tellsKept = false;
        // The answer also names the files to come that the policy keeps, so that the source
        // sends none of them.
        bool looksAhead = false;
    };

    // What is known of a file when the source says it is complete.
    struct CompletionFacts {
        // Why a write of the file, answered before it landed, failed, or why what an earlier
        // run wrote of it cannot be taken up.
        std::optional<QString> failedBehind;
        // The manifest's size of the file; nothing when the manifest does not list the path.
        std::optional<quint64> fileSize;
        // The conflict policy skipped the file at one of its chunks.
        bool skippedBefore = false;
        std::optional<QString> refusedBefore;
        // The path is refused.
        bool refused = false;
        // Chunks of the file were written: its temporary file exists.
        bool hasContent = false;
        // Bytes of the file held, from its start.
        quint64 length = 0;
        // The whole file's SHA-256 as the source read it, and as held here.
        std::optional<QString> sourceHash;
        QString receivedHash;
        // The policy's decision for a file without chunks (an empty file) that is not skipped.
        std::optional<ConflictDecision> conflict;
        // Such a file goes through the privileged helper.
        bool throughHelper = false;
    };

    enum class CompletionStep {
        // Skipped by the policy before: marked skipped, acknowledged.
        acknowledgeSkipped,
        // The policy skips the empty file now: recorded, marked skipped, acknowledged.
        skipFile,
        // The file is not put in place: a per-file error, and the source is told why.
        refuse,
        // An empty file: created, then put in place.
        createAndPlace,
        place,
    };

    struct CompletionDecision {
        CompletionStep step = CompletionStep::place;
        // Why, for refuse.
        QString reason;
    };

    static ChunkDecision forChunk(const ChunkFacts& facts);
    static CompletionDecision forCompletion(const CompletionFacts& facts);

    // The reason a file whose manifest entry is missing is refused.
    static QString unlistedReason();

private:
    // What to do with a chunk that arrived whole and intact.
    static ChunkDecision forIntactChunk(const ChunkFacts& facts);
};

} // namespace zuvo

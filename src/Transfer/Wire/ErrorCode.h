#pragma once

namespace zuvo {

// The "errorCode" texts that "error", "chunkNack" and "fileSkip" frames carry.
struct ErrorCode {
    // The destination's disk is full: the transfer cannot go on.
    static constexpr const char* diskFull = "disk_full";
    // The destination cannot take one file, and says why in "errorMessage"; the transfer goes
    // on with the next file.
    static constexpr const char* fileRefused = "file_refused";
    // The destination receives nothing more of the transfer, and says why in "errorMessage":
    // the receiving account's home is not its own, or the account changed after the manifest.
    // Both sides end the transfer; a source that does not know the code ends it too, as it
    // does on any other error of the destination's.
    static constexpr const char* transferRefused = "transfer_refused";
    // The source's user cancelled the transfer.
    static constexpr const char* cancelled = "cancelled";
    // "fileSkip": the source leaves the entry out on purpose, a file or folder that is gone or
    // cannot be read by the time its turn comes, and says why in "errorMessage". It is not
    // moved, which is no failure; a peer that does not know the code takes it as a file issue.
    static constexpr const char* notMoved = "not_moved";
    // "error" in answer to a "preFlightConflictRequest": the destination cannot answer that
    // question, and says why in "errorMessage". A source that does not know the code takes it as
    // an answer of the wrong kind; either way the question has its answer and the next can go.
    static constexpr const char* questionUnanswered = "question_unanswered";
};

} // namespace zuvo

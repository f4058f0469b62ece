#pragma once

namespace zuvo {

// The "errorCode" texts that "error" and "chunkNack" frames carry.
struct ErrorCode {
    // The destination's disk is full: the transfer cannot go on.
    static constexpr const char* diskFull = "disk_full";
    // The destination cannot take one file, and says why in "errorMessage"; the transfer goes
    // on with the next file.
    static constexpr const char* fileRefused = "file_refused";
    // The source's user cancelled the transfer.
    static constexpr const char* cancelled = "cancelled";
};

} // namespace zuvo

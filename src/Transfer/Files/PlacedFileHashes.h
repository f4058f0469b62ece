#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace zuvo {

// The hashes of files as they are on disk once placed, taken in the background while later files
// arrive, so that the verification at the end reads few files again. A hash is only answered
// while the file's device, inode, size, modification and change time are what they were when it
// was taken; anything else is for the verification to read.
class PlacedFileHashes {
public:
    // Placed files are hashed by at most this many threads, leaving the rest of the machine to
    // the transfer.
    static constexpr int kMaxConcurrentFiles = 2;

    PlacedFileHashes();
    // Stops, without waiting for a hash in progress.
    ~PlacedFileHashes();
    PlacedFileHashes(const PlacedFileHashes&) = delete;
    PlacedFileHashes& operator=(const PlacedFileHashes&) = delete;

    // Queues a file just placed; one over the verification's size limit is left out.
    void add(const QString& path, quint64 size);
    // Drops the files not hashed yet; nothing more is hashed or recorded.
    void stop();
    // The SHA-256 of the file, when it was hashed and is unchanged on disk since. Safe on any
    // thread.
    std::optional<QString> hashIfUnchanged(const QString& path) const;

    // Shared with the hashing threads, which may outlive this object.
    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace zuvo

#pragma once

#include "Platform/DiskState.h"
#include "Transfer/Files/VerificationHasher.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zuvo {

// Hashes of received files for the verification at the end of the transfer, so that it need not
// read them again: the hash of the bytes a file was written with, known as it is put in place,
// or that of a large file read from disk right after, while later files arrive. A hash answers
// only while the file is still the one it is of: same device, inode, size, modification and
// change time. Anything else is read at the verification as before.
//
// Small files are not read here: handing each to another thread costs more than hashing it at
// the verification, where many run at once.
class EarlyFileHashes {
public:
    // Files below this size are hashed at the verification only.
    static constexpr quint64 kMinFileSize = 1'048'576;
    // Hashed at once at most; the rest of the machine goes on receiving.
    static constexpr int kMaxConcurrentFiles = 2;
    // Files waiting for a hashing thread at most; any further file is left to the verification.
    static constexpr int kMaxWaitingFiles = 8;

    EarlyFileHashes();
    // Stops; the hashing in flight ends on its own and touches nothing of this object.
    ~EarlyFileHashes();
    EarlyFileHashes(const EarlyFileHashes&) = delete;
    EarlyFileHashes& operator=(const EarlyFileHashes&) = delete;

    // The files lie in `home`, which root keeps to (ConfinedFolder): no link there is followed.
    void keepTo(std::optional<QString> home);
    // A file just put in place at `path`, with the size the manifest gives. Returns at once.
    void add(const QString& path, quint64 size);
    // A file just put in place at `path` that was `written` (taken through the descriptor it was
    // written with, once in place) with bytes whose SHA-256 is `digest`, in lower-case
    // hexadecimal. It answers only when its modification time lies in the past, so that any
    // later write shows in it.
    void addKnown(const QString& path, const DiskState& written, const QString& digest);
    // Nothing more is hashed: the files waiting are dropped, a hash in progress is abandoned.
    void stop();
    // Waits, on any thread, until no file is open here any more: once stopped, at the end of the
    // read in flight. It keeps what it needs alive by itself.
    std::function<void()> untilIdle() const;

    // The verification's digest: the early hash of a file that is unchanged since, waiting for
    // one in progress; any other file is read with `read`. The files still waiting are read
    // with `read` too, by the verification's own threads. Safe on any thread; it keeps what it
    // needs alive by itself.
    VerificationHasher::Digest digest(VerificationHasher::Digest read = VerificationHasher::fileDigest) const;

    // Shared with the hashing threads, which may outlive this object.
    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace zuvo

#pragma once

#include "Transfer/Accounts/SharedPlaces.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/MessageHeader.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

namespace zuvo {

// What the source does with a file, with the destination's answer to a chunk and after a
// failed file: plain decisions on the state of the run, made before anything is sent.
class SourcePlan {
public:
    enum class FileStep {
        // Complete according to the destination's checkpoint: counted, nothing sent.
        passOver,
        // The destination said it keeps its own copy: counted as skipped, nothing sent.
        passKept,
        // The category's handler found it unreadable (gone, or not to be read): not moved, and
        // "fileSkip" says why.
        leaveOut,
        send,
    };

    enum class ChunkAnswer {
        accepted,
        // Accepted, and the destination keeps its own copy of the file: none of its further
        // chunks is sent, and it counts as skipped.
        kept,
        // Refused: send the chunk again, while attempts remain.
        refused,
        // Answered with something else than an answer to a chunk: send it again, unlogged.
        unexpected,
        // The destination's disk is full.
        diskFull,
        // The destination reported an error: the file fails with its message.
        peerError,
        // The destination cannot take the file: it fails with the destination's reason, and
        // the run goes on.
        fileRefused,
    };

    enum class AfterFailure {
        // The file is gone or cannot be read now: recorded as not moved; the run goes on.
        notMoved,
        // The file is skipped, recorded as an error; the run goes on.
        skipFile,
        // The file failed, recorded as an error; the run goes on.
        failFile,
        // The destination ran out of space: the file failed and the run ends.
        endForDiskSpace,
        // The destination receives nothing more, or sent what cannot be read: the run ends.
        endForDestination,
        // The connection is gone: the run ends, and a later transfer resumes from the
        // destination's checkpoint.
        endResumable,
    };

    // The tests are made in this order, and the first that holds decides.
    // `unreadable`: by absolute path.
    static FileStep forFile(const TransferManifest::FileItem& item, const QSet<QString>& completedByCheckpoint,
                            const QHash<QString, QString>& unreadable, const QSet<QString>& keptThere = {});
    static ChunkAnswer forAnswer(const MessageHeader& answer);
    // The reason the destination gave for refusing a file.
    static QString refusalReason(const MessageHeader& answer);
    // `connected`: whether the connection is still usable; a socket or TLS failure ends it as
    // surely as the peer closing it.
    static AfterFailure afterFailure(const std::exception& error, bool connected);
    // Whether the destination is to hear of a file that failed with `error`, so that both sides
    // name it: not when the destination refused it, nor when the file was given up with
    // "fileSkip" already.
    static bool tellsDestination(const std::exception& error);

    // How long the destination may take to answer the verification of `files` files holding
    // `bytes` bytes: the limit of any answer, and the time a slow disk takes to read them all,
    // so that a hung destination is noticed and a long verification is never cut short.
    static std::chrono::milliseconds verificationLimit(std::chrono::milliseconds replyLimit, quint64 bytes,
                                                       qint64 files);
    // How long the destination may take to answer the first chunk of a file it continues, or
    // its "fileComplete" when no chunk was left to send: before it answers it reads back and
    // hashes the `earlierBytes` it holds of the file, directly or through the privileged helper.
    // The limit of any answer, and the time a slow disk takes to read them.
    static std::chrono::milliseconds continuationLimit(std::chrono::milliseconds replyLimit, quint64 earlierBytes);

    // Where the destination says `item` landed instead of its planned place beside another
    // (`told`), as this side records it: the item's own place, or one of its names beside
    // another that `shared` (the plan both sides make) leaves it, made plain; nothing for any
    // other.
    static std::optional<QString> landedAs(const QString& told, const TransferManifest::FileItem& item,
                                           const SharedPlaces& shared);

    // The number of chunks of a file of `size` bytes.
    static quint32 chunkCount(quint64 size);
    // The first chunk to send of a file: after the checkpoint's last recorded chunk when the
    // checkpoint's file in progress is this one, else 0. A resume point past the file's end
    // (the file shrank between two transfers), or a file whose size or time differ from those
    // the checkpoint recorded, starts it anew.
    static quint32 startChunk(const std::optional<ResumeState>& checkpoint, const TransferManifest::FileItem& item);
};

} // namespace zuvo

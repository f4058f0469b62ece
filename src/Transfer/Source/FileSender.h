#pragma once

#include "Transfer/Accounts/SharedPlaces.h"
#include "Transfer/Files/SourceFileReader.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/MessageHeader.h"
#include "Transfer/Wire/TransferError.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace zuvo {

class TransferEngine;

// Sends the files of a source run, one at a time: each chunk answered before the next goes,
// a refused chunk sent again, the pace kept to the bandwidth cap, then "fileComplete". The next
// file is opened and read ahead while the last answers of one are awaited. Keeps the whole-file
// hash of every file it read, for the verification.
//
// A file that is not the one the manifest lists any more, or that changed while it was read,
// is not completed: the destination is told with "fileSkip" and the file fails. A file gone or
// unreadable by the time it is opened is not moved, and the destination is told so. A file the
// destination refuses fails with the destination's reason.
class FileSender {
public:
    // How a file is given up: it failed, or it is not moved.
    enum class Giving { failed, notMoved };

    // A file of the manifest as the source sends it.
    struct FileToSend {
        // Its position in the manifest's items.
        qsizetype index = -1;
        TransferManifest::FileItem item;
        // The first chunk to send: after what the destination already holds.
        quint32 startChunk = 0;
    };

    // How the sending of a file ended.
    enum class Sent {
        // The destination acknowledged all of it.
        whole,
        // The destination keeps its own copy: the rest of the file was not sent, or what was
        // sent was dropped there.
        keptThere,
        // The cancel flag stopped it first.
        cancelled,
    };

    // `files`: how the files of the moved home are reached.
    FileSender(TransferEngine& engine, std::shared_ptr<const MovedHomeFiles> files);

    // Sends one file. `next` is the file the run sends after it.
    QCoro::Task<Sent> send(FileToSend file, QString categoryID, std::optional<FileToSend> next);

    // Each read file's relative path to the SHA-256 of the whole file as it was read.
    const QHash<QString, QString>& fileHashes() const { return m_fileHashes; }
    // The files still to come that the destination said it keeps, by relative path.
    const QSet<QString>& keptThere() const { return m_keptThere; }
    // Forgets the file opened ahead: the run sends no more.
    void dropOpenedAhead()
    {
        m_ahead.reset();
        m_openAfterEnd.reset();
    }
    // Where the files that would share a place land, as the destination plans it too: the names
    // beside another a file may take there.
    void setSharedPlaces(SharedPlaces shared) { m_shared = std::move(shared); }

    // What a "disk_full" answer from the destination says, in its figures; a destination that
    // gives none is taken to need the file's size and to have nothing left.
    static TransferError diskSpaceError(const MessageHeader& answer, quint64 fileSize);
    // Tells the destination with "fileSkip" that an entry is given up, and why.
    static QCoro::Task<> tellSkipped(TransferEngine& engine, const QString& relativePath, const QString& reason,
                                     Giving giving);

private:
    // Below this size a file is read where it is sent: reading it costs less than handing it to
    // another thread.
    static constexpr quint64 kReadHere = 64 * 1024;

    QFuture<SourceFileReader::Opened> open(const FileToSend& file) const;
    // Opens the small file that comes next, while the answer to the end of this one is awaited.
    void openAfterEnd();
    QFuture<SourceFileReader::Opened> takeOpened(const FileToSend& file);
    // Sends one chunk and awaits its answer within `answerLimit`, sending it again when refused;
    // true when the destination keeps its own copy of the file.
    QCoro::Task<bool> sendChunk(const TransferManifest::FileItem& item, quint32 totalChunks,
                                const SourceFileReader::Chunk& chunk, std::chrono::milliseconds answerLimit);
    // Ends the file, telling what it was when it was read (`sentAs`); true when the destination
    // found a file of its own at the file's place as it put it there, and kept that one.
    QCoro::Task<bool> closeFile(const TransferManifest::FileItem& item, QString wholeFileHash,
                                std::optional<DiskState> sentAs, std::chrono::milliseconds answerLimit);
    // Records where the destination says the file landed beside another, when that is a place
    // the file could take there; logs any other.
    void notePlacedAs(const TransferManifest::FileItem& item, const QString& told);
    // Tells the destination the file will not be completed, and fails it (or leaves it not
    // moved).
    QCoro::Task<> giveUp(const TransferManifest::FileItem& item, QString reason, Giving giving = Giving::failed);

    struct OpenedAhead {
        qsizetype index = -1;
        QFuture<SourceFileReader::Opened> opened;
    };

    TransferEngine& m_engine;
    std::shared_ptr<const MovedHomeFiles> m_files;
    QHash<QString, QString> m_fileHashes;
    QSet<QString> m_keptThere;
    std::optional<OpenedAhead> m_ahead;
    // The small file to open ahead once the end of the one before is sent.
    std::optional<FileToSend> m_openAfterEnd;
    SharedPlaces m_shared;
};

} // namespace zuvo

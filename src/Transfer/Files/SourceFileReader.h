#pragma once

#include "Platform/DiskState.h"
#include "Transfer/Files/MovedHomeFiles.h"
#include "Transfer/Wire/Sha256.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

#include <time.h>

namespace zuvo {

// Reads one file for sending, on the thread pool: the chunks from a start index on, in order,
// with the SHA-256 of each chunk and of the whole file computed from the same reads, so the
// file is read once (a resumed file's skipped prefix is hashed first). The file stays open for
// the whole file.
//
// The chunks sent are those the manifest's size gives: a file that shrank yields fewer, a file
// that grew no more than that (its tail is still hashed). The whole-file hash comes with the
// last chunk, or alone when no chunk remains.
//
// A file is compared with what the manifest says of it when it is opened: when its modification
// time differs, it is read from its start whatever was asked; when its size differs, it is
// another file by now and is not read. Its size, modification and change times are compared
// again after the last read: a file written to while it was read gives a mix of its versions.
//
// One object serves one job at a time; the jobs of one file run one after another.
class SourceFileReader {
public:
    struct Chunk {
        quint32 index = 0;
        QByteArray bytes;
        // 64 lower-case hexadecimal characters.
        QString sha256;
    };

    // What the manifest says of the file.
    struct Listed {
        quint64 size = 0;
        // Seconds since 1970; nothing when the manifest gives no time.
        std::optional<qint64> modified;
    };

    // What one read gave. A failure is carried, not thrown, so it crosses back to the caller's
    // thread with the result.
    struct Step {
        std::optional<Chunk> chunk;
        // The whole file's hash, once nothing more is to be read.
        std::optional<QString> wholeFileHash;
        // With the hash: the file changed while it was read.
        bool changedWhileRead = false;
        std::exception_ptr error;

        bool isLast() const { return wholeFileHash.has_value() || error; }
    };

    // A reader just opened, with its first step.
    struct Opened {
        std::shared_ptr<SourceFileReader> reader;
        Step first;
        // The file's size is not the manifest's: nothing was read.
        bool changedSinceListed = false;
        // The file cannot be read now, and why: no reader.
        std::optional<QString> unreadable;
        // With a reader: the file as it was opened, and the chunk the reader starts at, the one
        // asked for or 0 for a file edited since it was listed.
        std::optional<DiskState> state;
        quint32 startChunk = 0;
    };

    ~SourceFileReader();
    SourceFileReader(const SourceFileReader&) = delete;
    SourceFileReader& operator=(const SourceFileReader&) = delete;

    // Opens `path`, a file of the home `files` reaches, and reads the first step on the thread
    // pool. A path that is not a readable regular file any more (a symbolic link at its name
    // among them, which is never followed, and a device or named pipe, which is never opened)
    // opens no reader, and says why.
    static QFuture<Opened> open(std::shared_ptr<const MovedHomeFiles> files, const QString& path, quint64 chunkSize,
                                quint32 totalChunks, quint32 startChunk, Listed listed);

    // Reads the next step on the thread pool.
    static QFuture<Step> readNext(std::shared_ptr<SourceFileReader> reader);

    // The same, on the calling thread.
    static Opened openAndRead(const MovedHomeFiles& files, const QString& path, quint64 chunkSize,
                              quint32 totalChunks, quint32 startChunk, Listed listed);
    // Opens `path` on the calling thread, reading nothing.
    static Opened openHere(const MovedHomeFiles& files, const QString& path, quint64 chunkSize, quint32 totalChunks,
                           quint32 startChunk, Listed listed);
    Step next();

    // Why a file of the listing cannot be read, from the error of opening it: "No longer on the
    // source" when it is gone, "Permission denied" when it may not be read, "No longer a regular
    // file" when a link took its place, else the system's words.
    static QString unreadableReason(int error);
    // The same from how reaching it went: also "No longer a regular file" when something else
    // than a file is at its name, and what a symbolic link at a folder on its way, not followed,
    // says.
    static QString unreadableReason(const MovedHomeFiles::Reached& reached);
    // Why the file at `path`, reached by `files`, cannot be read now, told without opening it;
    // nothing when it can.
    static std::optional<QString> whyUnreadable(const MovedHomeFiles& files, const QString& path);

private:
    struct Status {
        quint64 size = 0;
        struct timespec modified {};
        struct timespec changed {};

        bool operator==(const Status& other) const;
    };

    SourceFileReader(int fd, QString path, Status opened, quint64 chunkSize, quint32 totalChunks,
                     quint32 startChunk);

    static std::optional<Status> statusOf(int fd);

    // Feeds the file from the current offset to its end into the whole-file hash.
    void hashToEnd();
    qint64 readAt(char* buffer, qint64 size, quint64 offset) const;

    int m_fd;
    QString m_path;
    // The file when it was opened.
    Status m_opened;
    // The file's length when it was opened.
    quint64 m_knownSize;
    quint64 m_chunkSize;
    quint32 m_totalChunks;
    quint32 m_nextChunk;
    // Bytes of the file fed to the hash so far; also the offset of the next read.
    quint64 m_offset = 0;
    bool m_prefixHashed = false;
    bool m_finished = false;
    Sha256 m_wholeFile;
};

} // namespace zuvo

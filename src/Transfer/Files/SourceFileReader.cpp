#include "Transfer/Files/SourceFileReader.h"

#include "Platform/SystemErrorText.h"
#include "Transfer/Files/FileHasher.h"
#include "Transfer/Wire/AccountedEntry.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

// Pieces in which skipped prefixes and grown tails are hashed.
constexpr qint64 kHashPiece = 4 * 1024 * 1024;
// From this size on a chunk's digest is worth a second thread.
constexpr qint64 kParallelDigestBytes = 256 * 1024;

// A link, a pipe, a device or a folder took the file's place.
constexpr const char* kNotARegularFile = "No longer a regular file";
// A folder on the file's way became a symbolic link since the listing, which never takes a
// file reached through one where no link is followed.
constexpr const char* kLinkOnTheWay = "A symbolic link took the place of a folder on its way, and is not followed";

} // namespace

QString SourceFileReader::unreadableReason(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return QString::fromLatin1(AccountedEntry::kGone);
    case EACCES:
    case EPERM:
        return QStringLiteral("Permission denied");
    case ELOOP:
        // Opening refuses a link at the file's own name.
        return QString::fromLatin1(kNotARegularFile);
    default:
        return systemErrorText(error);
    }
}

QString SourceFileReader::unreadableReason(const MovedHomeFiles::Reached& reached)
{
    if (reached.onTheWay && reached.error == ELOOP)
        return QString::fromLatin1(kLinkOnTheWay);
    if (reached.error == ENXIO || (reached.error == 0 && !S_ISREG(reached.status.st_mode)))
        return QString::fromLatin1(kNotARegularFile);
    return unreadableReason(reached.error);
}

std::optional<QString> SourceFileReader::whyUnreadable(const MovedHomeFiles& files, const QString& path)
{
    // Looked at, not opened: opening a device that took a file's place can do things.
    const MovedHomeFiles::Reached reached = files.look(path);
    if (!reached.isRegularFile())
        return unreadableReason(reached);
    // Root, reading another account's home, may read any file there.
    if (!files.keptHome() && ::access(QFile::encodeName(path).constData(), R_OK) != 0)
        return unreadableReason(errno);
    return std::nullopt;
}

bool SourceFileReader::Status::operator==(const Status& other) const
{
    return size == other.size && modified.tv_sec == other.modified.tv_sec
        && modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec
        && changed.tv_nsec == other.changed.tv_nsec;
}

SourceFileReader::SourceFileReader(int fd, QString path, Status opened, quint64 chunkSize, quint32 totalChunks,
                                   quint32 startChunk)
    : m_fd(fd)
    , m_path(std::move(path))
    , m_opened(opened)
    , m_knownSize(opened.size)
    , m_chunkSize(chunkSize)
    , m_totalChunks(totalChunks)
    , m_nextChunk(startChunk)
{
}

SourceFileReader::~SourceFileReader()
{
    ::close(m_fd);
}

std::optional<SourceFileReader::Status> SourceFileReader::statusOf(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::nullopt;
    return Status{quint64(std::max<off_t>(status.st_size, 0)), status.st_mtim, status.st_ctim};
}

SourceFileReader::Opened SourceFileReader::openHere(const MovedHomeFiles& files, const QString& path,
                                                    quint64 chunkSize, quint32 totalChunks, quint32 startChunk,
                                                    Listed listed)
{
    // Opened only once it is known to be a regular file, through what was looked at, and
    // without blocking: a named pipe or device put in the file's place is never opened. A link
    // put in its place is not followed: its target's bytes would be sent under the file's name.
    const MovedHomeFiles::Reached reached = files.open(path);
    if (reached.fd < 0)
        return Opened{{}, {}, false, unreadableReason(reached)};
    const int fd = reached.fd;
    const struct stat& status = reached.status;
    // Reads of a regular file ignore O_NONBLOCK, so the flag stays. A file of one chunk is read
    // in one go: there is nothing to advise.
    if (quint64(status.st_size) > chunkSize)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const Status opened{quint64(std::max<off_t>(status.st_size, 0)), status.st_mtim, status.st_ctim};
    // A file edited since it was listed is another file: what an earlier run sent of it cannot
    // be continued.
    if (listed.modified && opened.modified.tv_sec != *listed.modified)
        startChunk = 0;
    Opened result;
    result.reader = std::shared_ptr<SourceFileReader>(
        new SourceFileReader(fd, path, opened, chunkSize, totalChunks, startChunk));
    result.changedSinceListed = opened.size != listed.size;
    result.state = DiskState::of(status);
    result.startChunk = startChunk;
    return result;
}

QFuture<SourceFileReader::Opened> SourceFileReader::open(std::shared_ptr<const MovedHomeFiles> files,
                                                         const QString& path, quint64 chunkSize, quint32 totalChunks,
                                                         quint32 startChunk, Listed listed)
{
    return QtConcurrent::run([files = std::move(files), path, chunkSize, totalChunks, startChunk, listed] {
        return openAndRead(*files, path, chunkSize, totalChunks, startChunk, listed);
    });
}

SourceFileReader::Opened SourceFileReader::openAndRead(const MovedHomeFiles& files, const QString& path,
                                                       quint64 chunkSize, quint32 totalChunks, quint32 startChunk,
                                                       Listed listed)
{
    Opened opened;
    try {
        opened = openHere(files, path, chunkSize, totalChunks, startChunk, listed);
        if (opened.reader && !opened.changedSinceListed)
            opened.first = opened.reader->next();
    } catch (...) {
        opened.first.error = std::current_exception();
    }
    return opened;
}

QFuture<SourceFileReader::Step> SourceFileReader::readNext(std::shared_ptr<SourceFileReader> reader)
{
    return QtConcurrent::run([reader = std::move(reader)] {
        try {
            return reader->next();
        } catch (...) {
            Step step;
            step.error = std::current_exception();
            return step;
        }
    });
}

qint64 SourceFileReader::readAt(char* buffer, qint64 size, quint64 offset) const
{
    return FileHasher::readAt(m_fd, buffer, size, offset, m_path, m_knownSize);
}

void SourceFileReader::hashToEnd()
{
    QByteArray buffer(kHashPiece, Qt::Uninitialized);
    for (;;) {
        const qint64 count = readAt(buffer.data(), kHashPiece, m_offset);
        if (count == 0)
            return;
        m_wholeFile.update(buffer.constData(), size_t(count));
        m_offset += quint64(count);
    }
}

SourceFileReader::Step SourceFileReader::next()
{
    Step step;
    if (m_finished)
        return step;
    if (!m_prefixHashed) {
        m_prefixHashed = true;
        const quint64 prefix = quint64(m_nextChunk) * m_chunkSize;
        QByteArray buffer(qint64(std::min<quint64>(prefix, kHashPiece)), Qt::Uninitialized);
        while (m_offset < prefix) {
            const qint64 wanted = qint64(std::min<quint64>(quint64(buffer.size()), prefix - m_offset));
            const qint64 count = readAt(buffer.data(), wanted, m_offset);
            if (count == 0)
                break;
            m_wholeFile.update(buffer.constData(), size_t(count));
            m_offset += quint64(count);
        }
    }

    // `atEnd`: a read just found the end of the file, so no tail is left to hash (a file that
    // grows after it is told by its status).
    const auto finish = [&](bool atEnd) {
        if (!atEnd)
            hashToEnd();
        m_finished = true;
        step.wholeFileHash = m_wholeFile.finishHex();
        const std::optional<Status> now = statusOf(m_fd);
        step.changedWhileRead = !now || !(*now == m_opened);
    };

    // A prefix cut short by a shrunk file leaves nothing more to send.
    if (m_nextChunk >= m_totalChunks || m_offset < quint64(m_nextChunk) * m_chunkSize) {
        finish(false);
        return step;
    }

    const quint32 index = m_nextChunk++;
    // The buffer fits what the file held when opened, plus a byte that tells whether it grew.
    const quint64 expected = m_knownSize > m_offset ? m_knownSize - m_offset : 0;
    QByteArray bytes(qint64(std::min(m_chunkSize, expected + 1)), Qt::Uninitialized);
    qint64 count = readAt(bytes.data(), bytes.size(), m_offset);
    if (count == bytes.size() && quint64(count) < m_chunkSize) {
        bytes.resize(qint64(m_chunkSize));
        count += readAt(bytes.data() + count, bytes.size() - count, m_offset + quint64(count));
    }
    if (count == 0) {
        finish(true);
        return step;
    }
    const bool atEnd = count < bytes.size();
    bytes.truncate(count);
    QString digest;
    if (m_offset == 0) {
        // The file's first chunk: its digest is the whole file's so far, so its bytes are
        // hashed once.
        m_wholeFile.update(bytes.constData(), size_t(count));
        digest = m_wholeFile.currentHex();
    } else {
        // A large chunk's own digest is taken on another thread while this one adds the chunk
        // to the whole file's: the two take as long as one.
        QFuture<QString> chunkDigest;
        if (count >= kParallelDigestBytes)
            chunkDigest = QtConcurrent::run([bytes] { return Sha256::hex(bytes); });
        m_wholeFile.update(bytes.constData(), size_t(count));
        digest = chunkDigest.isValid() ? chunkDigest.result() : Sha256::hex(bytes);
    }
    m_offset += quint64(count);
    step.chunk = Chunk{index, bytes, std::move(digest)};
    // A short read means the end of the file; after the last chunk only the tail is hashed.
    if (atEnd || quint64(count) < m_chunkSize || m_nextChunk >= m_totalChunks)
        finish(atEnd);
    return step;
}

} // namespace zuvo

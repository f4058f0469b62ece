#include "Transfer/Files/FileHasher.h"

#include "Platform/ConfinedFolder.h"
#include "Platform/OpenRegularFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

[[noreturn]] void fail(int error, const QString& what, const QString& path)
{
    throw std::system_error(error, std::generic_category(), (what + QLatin1Char(' ') + path).toStdString());
}

// The regular file at `path`, opened only once its status shows one (openHeldRegularFile()):
// -1 with errno set otherwise, ENXIO for what is no regular file.
int openRegular(const QString& path, FileHasher::FinalLink link)
{
    const int held = ::open(QFile::encodeName(path).constData(),
                            O_PATH | O_CLOEXEC | (link == FileHasher::FinalLink::refuse ? O_NOFOLLOW : 0));
    if (held < 0)
        return -1;
    const int fd = openHeldRegularFile(held, O_NONBLOCK);
    const int error = errno;
    ::close(held);
    errno = error;
    return fd;
}

// Only a regular file is read, and nothing else is opened: opening a named pipe put in a file's
// place would wait for a writer for ever, a device such as /dev/zero has no end to hash, and
// opening some devices does things.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path, FileHasher::FinalLink link = FileHasher::FinalLink::follow)
        : ReadOnlyFile(openRegular(path, link), path)
    {
    }
    // An opened file, now this object's; -1 with errno set when it could not be opened.
    ReadOnlyFile(int fd, const QString& path)
        : m_fd(fd)
    {
        // What is no regular file is told without opening it.
        if (m_fd < 0 && errno == ENXIO)
            fail(EINVAL, QStringLiteral("Not a regular file:"), path);
        if (m_fd < 0)
            fail(errno, QStringLiteral("Cannot open"), path);
        struct stat status {};
        if (::fstat(m_fd, &status) != 0) {
            const int error = errno;
            ::close(m_fd);
            fail(error, QStringLiteral("Cannot read"), path);
        }
        if (!S_ISREG(status.st_mode)) {
            ::close(m_fd);
            fail(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, QStringLiteral("Not a regular file:"), path);
        }
        m_size = quint64(std::max<off_t>(status.st_size, 0));
    }
    ~ReadOnlyFile() { ::close(m_fd); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    qint64 readAt(char* buffer, qint64 size, quint64 offset, const QString& path) const
    {
        return FileHasher::readAt(m_fd, buffer, size, offset, path, m_size);
    }

    // The size the file had when it was opened.
    quint64 size() const { return m_size; }

private:
    int m_fd;
    quint64 m_size = 0;
};

} // namespace

qint64 FileHasher::readAt(int fd, char* buffer, qint64 size, quint64 offset, const QString& path,
                          quint64 knownEnd)
{
    qint64 total = 0;
    while (total < size) {
        const ssize_t count = ::pread(fd, buffer + total, size_t(size - total), off_t(offset + quint64(total)));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, QStringLiteral("Cannot read"), path);
        }
        if (count == 0)
            break;
        total += count;
        if (offset + quint64(total) >= knownEnd)
            break;
    }
    return total;
}

QString FileHasher::sha256OfFile(const QString& path, qint64 chunkSize, FinalLink link)
{
    Sha256 hash;
    hashFile(hash, path, std::nullopt, chunkSize, link);
    return hash.finishHex();
}

quint64 FileHasher::hashFile(Sha256& hash, const QString& path, std::optional<quint64> length, qint64 chunkSize,
                             FinalLink link)
{
    const ReadOnlyFile file(path, link);
    qint64 piece = std::max<qint64>(chunkSize, 1);
    // Most files are far smaller than a piece: the buffer fits the file, with a byte to spare
    // that tells whether it grew, so a small file is read in one go.
    if (file.size() < quint64(piece))
        piece = qint64(file.size()) + 1;
    QByteArray buffer(piece, Qt::Uninitialized);
    quint64 fed = 0;
    while (!length || fed < *length) {
        const qint64 wanted = length ? qint64(std::min<quint64>(quint64(piece), *length - fed)) : piece;
        const qint64 count = file.readAt(buffer.data(), wanted, fed, path);
        hash.update(buffer.constData(), size_t(count));
        fed += quint64(count);
        // readAt() stops short only at the end of the file.
        if (count < wanted)
            break;
    }
    return fed;
}

QString FileHasher::sha256OfFileIn(const std::optional<QString>& keptHome, const QString& path)
{
    return sha256OfOpenFile(ConfinedFolder::openEntry(keptHome, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK), path);
}

QString FileHasher::sha256OfOpenFile(int fd, const QString& path)
{
    const ReadOnlyFile file(fd, path);
    Sha256 hash;
    QByteArray buffer(kFileReadSize, Qt::Uninitialized);
    for (quint64 offset = 0;;) {
        const qint64 count = file.readAt(buffer.data(), buffer.size(), offset, path);
        hash.update(buffer.constData(), size_t(count));
        offset += quint64(count);
        if (count < buffer.size())
            break;
    }
    return hash.finishHex();
}

QString FileHasher::sha256Hex(QByteArrayView bytes)
{
    return Sha256::hex(bytes);
}

std::optional<QByteArray> FileHasher::readChunk(const QString& path, quint64 offset, qint64 length)
{
    const ReadOnlyFile file(path);
    if (offset > quint64(std::numeric_limits<off_t>::max()))
        fail(EINVAL, QStringLiteral("Cannot seek in"), path);
    if (length <= 0)
        return std::nullopt;
    QByteArray bytes(length, Qt::Uninitialized);
    const qint64 count = file.readAt(bytes.data(), length, offset, path);
    if (count == 0)
        return std::nullopt;
    bytes.truncate(count);
    return bytes;
}

} // namespace zuvo

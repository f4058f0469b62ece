#include "Transfer/Files/IncomingFileWriter.h"

#include "Transfer/Wire/Sha256.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

constexpr const char* kPartialSuffix = ".zuvo-partial";
// Longest file name most file systems accept, in bytes.
constexpr qsizetype kMaxFileNameBytes = 255;

[[noreturn]] void failWriting(int error, const char* what, const QString& path)
{
    throw std::system_error(error, std::generic_category(), std::string(what) + ' ' + path.toStdString());
}

QByteArray encodedPath(const QString& path)
{
    return QFile::encodeName(path);
}

bool isAllZeros(const QByteArray& bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == 0; });
}

bool pathExists(const QString& path)
{
    struct stat info {};
    return ::lstat(encodedPath(path).constData(), &info) == 0;
}

} // namespace

IncomingFileWriter::~IncomingFileWriter()
{
    close();
}

QString IncomingFileWriter::temporaryPath(const QString& target)
{
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    const QString folder = target.left(slash + 1);
    const QString name = target.mid(slash + 1);
    const QString plain = QLatin1Char('.') + name + QLatin1String(kPartialSuffix);
    if (QFile::encodeName(plain).size() <= kMaxFileNameBytes)
        return folder + plain;
    // A long name cannot take the prefix and suffix; its digest can.
    return folder + QStringLiteral(".zuvo-partial-") + Sha256::hex(name.toUtf8()).left(40);
}

std::optional<quint64> IncomingFileWriter::temporarySize(const QString& target)
{
    struct stat info {};
    if (::lstat(encodedPath(temporaryPath(target)).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return quint64(info.st_size);
}

void IncomingFileWriter::ensureFolderOf(const QString& path)
{
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
    if (folder.isEmpty() || m_folders.contains(folder))
        return;
    struct stat info {};
    if (::stat(encodedPath(folder).constData(), &info) != 0) {
        ensureFolderOf(folder);
        if (::mkdir(encodedPath(folder).constData(), 0777) != 0 && errno != EEXIST)
            failWriting(errno, "Cannot create the folder", folder);
    } else if (!S_ISDIR(info.st_mode)) {
        failWriting(ENOTDIR, "Cannot create the folder", folder);
    }
    m_folders.insert(folder);
}

void IncomingFileWriter::open(const QString& target, bool startAfresh)
{
    if (m_fd >= 0 && m_target == target && !startAfresh)
        return;
    // Chunks of another file: the source gave up the open one, which no later run continues
    // (it starts that file again).
    if (m_target != target)
        abandonCurrent();
    close();
    const QString temporary = temporaryPath(target);
    const int flags = O_WRONLY | O_CLOEXEC | (startAfresh ? O_CREAT | O_TRUNC : 0);
    const int fd = ::open(encodedPath(temporary).constData(), flags, 0600);
    if (fd < 0)
        failWriting(errno, "Cannot open", temporary);
    m_fd = fd;
    m_target = target;
}

bool IncomingFileWriter::writeChunk(const QString& target, quint32 index, quint64 chunkSize, const QByteArray& bytes)
{
    const bool startAfresh = index == 0;
    if (startAfresh)
        ensureFolderOf(target);
    open(target, startAfresh);

    const quint64 offset = quint64(index) * chunkSize;
    const quint64 end = offset + quint64(bytes.size());
    struct stat info {};
    if (isAllZeros(bytes) && ::fstat(m_fd, &info) == 0 && offset >= quint64(info.st_size)) {
        if (end > quint64(info.st_size) && ::ftruncate(m_fd, off_t(end)) != 0)
            failWriting(errno, "Cannot extend", temporaryPath(target));
        return startAfresh;
    }
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::pwrite(m_fd, bytes.constData() + written, size_t(bytes.size() - written),
                                       off_t(offset + quint64(written)));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            failWriting(errno, "Cannot write", temporaryPath(target));
        }
        written += count;
    }
    return startAfresh;
}

std::optional<bool> IncomingFileWriter::finish(const QString& target)
{
    if (m_target == target)
        close();
    const QString temporary = temporaryPath(target);
    if (!pathExists(temporary))
        return std::nullopt;
    const bool existed = pathExists(target);
    if (::rename(encodedPath(temporary).constData(), encodedPath(target).constData()) != 0)
        failWriting(errno, "Cannot put in place", target);
    return existed;
}

void IncomingFileWriter::discard(const QString& target)
{
    if (target.isEmpty())
        return;
    if (m_target == target)
        close();
    ::unlink(encodedPath(temporaryPath(target)).constData());
}

void IncomingFileWriter::abandonCurrent()
{
    const QString target = m_target;
    discard(target);
}

void IncomingFileWriter::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_target.clear();
}

} // namespace zuvo

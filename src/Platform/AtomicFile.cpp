#include "Platform/AtomicFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

bool report(QString* error, const QString& what)
{
    if (error)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool writeAll(int fd, QByteArrayView data)
{
    const char* cursor = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        cursor += written;
        left -= written;
    }
    return true;
}

} // namespace

bool AtomicFile::write(const QString& path, QByteArrayView data, mode_t newFileMode, QString* error)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    QByteArray temporary = folder + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";

    struct stat existing {};
    const bool exists = ::stat(target.constData(), &existing) == 0;

    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return report(error, QStringLiteral("Cannot create a temporary file beside %1").arg(path));

    auto discard = [&](const QString& what) {
        const bool result = report(error, what);
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        errno = saved;
        return result;
    };

    if (!writeAll(fd, data))
        return discard(QStringLiteral("Cannot write %1").arg(path));
    if (::fchmod(fd, exists ? (existing.st_mode & 07777) : newFileMode) != 0)
        return discard(QStringLiteral("Cannot set the mode of %1").arg(path));
    if (exists && ::geteuid() == 0 && ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
        return discard(QStringLiteral("Cannot keep the owner of %1").arg(path));
    if (::fsync(fd) != 0)
        return discard(QStringLiteral("Cannot flush %1").arg(path));
    if (::close(fd) != 0) {
        report(error, QStringLiteral("Cannot close %1").arg(path));
        ::unlink(temporary.constData());
        return false;
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        report(error, QStringLiteral("Cannot replace %1").arg(path));
        ::unlink(temporary.constData());
        return false;
    }
    // The rename itself must survive a power cut too.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace zuvo

/*
 * Replaces a file's content all at once: the bytes go to a hidden temporary file beside it, which
 * takes the old file's mode (and owner, under root) or `newFileMode`, is flushed and is then
 * renamed over the name, so readers see the old content or the new one whole. write() opens the
 * target's folder and leaves the work to writeAt(), which does every step relative to that
 * folder's descriptor. On failure, `error` names the step with the system's text, and the
 * temporary file is removed.
 */
#include "Platform/AtomicFile.h"

#include "Platform/DrawnLetters.h"
#include "Platform/SystemErrorText.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

// Returns false always, so callers can return it; it must run before anything changes errno.
bool report(QString* error, const QString& what)
{
    if (error)
        *error = what + QStringLiteral(": ") + systemErrorText();
    return false;
}

bool writeAll(int fd, QByteArrayView data)
{
    const char* cursor = data.data();
    qsizetype left = data.size();
    // Short writes go on from where they stopped, and interrupted ones are retried.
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
    const int folder =
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return report(error, QStringLiteral("Cannot create a temporary file beside %1").arg(path));
    const bool written = writeAt(folder, info.fileName(), path, data, newFileMode, error);
    ::close(folder);
    return written;
}

bool AtomicFile::writeAt(int folder, const QString& name, const QString& path, QByteArrayView data,
                         mode_t newFileMode, QString* error)
{
    const QByteArray target = QFile::encodeName(name);

    struct stat existing {};
    // A missing target makes the file new, taking `newFileMode`.
    const bool exists = ::fstatat(folder, target.constData(), &existing, 0) == 0;

    QByteArray temporary;
    int fd = -1;
    // O_EXCL with O_NOFOLLOW never opens an existing entry or link: a taken name (EEXIST) is drawn
    // again, up to 100 times, and other errors stop at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = "." + target + "." + drawnLetters();
        fd = ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return report(error, QStringLiteral("Cannot create a temporary file beside %1").arg(path));

    auto discard = [&](const QString& what) {
        const bool result = report(error, what);
        // Saved after the report and restored after cleanup, so the caller still sees the failing
        // step's errno.
        const int saved = errno;
        ::close(fd);
        ::unlinkat(folder, temporary.constData(), 0);
        errno = saved;
        return result;
    };

    if (!writeAll(fd, data))
        return discard(QStringLiteral("Cannot write %1").arg(path));
    // 07777 keeps the permission, setuid, setgid and sticky bits, not the type bits.
    if (::fchmod(fd, exists ? (existing.st_mode & 07777) : newFileMode) != 0)
        return discard(QStringLiteral("Cannot set the mode of %1").arg(path));
    // Only root can give the file another owner.
    if (exists && ::geteuid() == 0 && ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
        return discard(QStringLiteral("Cannot keep the owner of %1").arg(path));
    // Flushed before the rename, so the name never points at data not yet on disk.
    if (::fsync(fd) != 0)
        return discard(QStringLiteral("Cannot flush %1").arg(path));
    if (::close(fd) != 0) {
        report(error, QStringLiteral("Cannot close %1").arg(path));
        ::unlinkat(folder, temporary.constData(), 0);
        return false;
    }
    if (::renameat(folder, temporary.constData(), folder, target.constData()) != 0) {
        report(error, QStringLiteral("Cannot replace %1").arg(path));
        ::unlinkat(folder, temporary.constData(), 0);
        return false;
    }
    // The rename itself must survive a power cut too.
    ::fsync(folder);
    return true;
}

} // namespace zuvo

/*
 * Reads a file below a home folder by walking its path from the home with FolderWalk. Each folder
 * is opened without following links, and every link met is followed by the walk itself so that
 * none can lead out of the home. The final file is read in chunks under a size bound and a
 * deadline. Each step yields a Reading: go carries on, missing ends quietly, and passedOver
 * carries a reason that read() logs and returns.
 */
#include "Platform/HomeFileReader.h"

#include "Platform/ByteCountFormatter.h"
#include "Platform/FolderWalk.h"
#include "Platform/Log.h"
#include "Platform/OpenRegularFile.h"
#include "Platform/SystemErrorText.h"

#include <QByteArrayList>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

ZUVO_LOGGING_CATEGORY(lcHomeFiles, "HomeFiles")

using Clock = std::chrono::steady_clock;

constexpr qint64 kChunk = 64 * 1024;

// When readBelow returns it, go means the file was read whole into the bytes.
enum class Step { go, missing, passedOver };

struct Reading {
    Step step = Step::go;
    QString problem;
};

Reading missing()
{
    return {Step::missing, {}};
}

Reading passedOver(QString problem)
{
    return {Step::passedOver, std::move(problem)};
}

Reading failed(int error)
{
    // ENOTDIR means a file stands where the path needs a folder, so the file asked for is not
    // there.
    if (error == ENOENT || error == ENOTDIR)
        return missing();
    // Anything but a regular file, which is not opened.
    if (error == ENXIO)
        return passedOver(QStringLiteral("not a regular file"));
    // A file another program holds a lease on, which would be waited for.
    if (error == EWOULDBLOCK)
        return passedOver(QStringLiteral("in use by another program"));
    return passedOver(systemErrorText(error));
}

bool isLink(int folder, const QByteArray& name)
{
    struct stat status {};
    return ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// Follows the link `name` on the walk, which must stay in the home.
Reading followLink(FolderWalk& walk, const QByteArray& name)
{
    switch (walk.follow(name)) {
    case FolderWalk::Followed::yes:
        return {};
    case FolderWalk::Followed::tooManyLinks:
        return passedOver(QStringLiteral("too many symbolic links on the way"));
    case FolderWalk::Followed::outsideBase:
        return passedOver(QStringLiteral("a symbolic link out of the home"));
    case FolderWalk::Followed::unreadable:
        break;
    }
    return failed(errno);
}

Reading readWhole(int fd, qint64 maxBytes, Clock::time_point deadline, QByteArray& bytes)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return failed(errno);
    // The opened descriptor's own status decides, whatever the name pointed at when it was looked
    // up.
    if (!S_ISREG(status.st_mode))
        return passedOver(QStringLiteral("not a regular file"));
    const QString tooLarge = QStringLiteral("larger than ") + ByteCountFormatter::string(maxBytes);
    // The size is checked before reading, and again while reading, because the file can grow.
    if (status.st_size > maxBytes)
        return passedOver(tooLarge);
    bytes.reserve(qsizetype(status.st_size));
    QByteArray chunk(qsizetype(kChunk), Qt::Uninitialized);
    for (;;) {
        if (Clock::now() > deadline)
            return passedOver(QStringLiteral("not read in time"));
        // One byte more than allowed tells a file that grew past the bound.
        const qint64 wanted = std::min(kChunk, maxBytes + 1 - qint64(bytes.size()));
        const ssize_t got = ::read(fd, chunk.data(), size_t(wanted));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed(errno);
        if (got == 0)
            return {};
        bytes.append(chunk.constData(), qsizetype(got));
        if (bytes.size() > maxBytes)
            return passedOver(tooLarge);
    }
}

Reading readBelow(const QString& home, const QString& path, qint64 maxBytes, Clock::time_point deadline,
                  QByteArray& bytes)
{
    QByteArrayList homeNames = QFile::encodeName(home).split('/');
    QByteArrayList names = QFile::encodeName(path).split('/');
    homeNames.removeAll(QByteArray());
    names.removeAll(QByteArray());
    // The home must be absolute, and the path's names must start with the home's. For home
    // "/home/u" and path "/home/u/docs/a.txt", the walk gets "docs" and "a.txt". "." and ".." are
    // refused outright, so the walk meets ".." only through links it follows.
    if (!home.startsWith(QLatin1Char('/')) || names.size() < homeNames.size()
        || names.mid(0, homeNames.size()) != homeNames || names.contains(".") || names.contains("..")) {
        return passedOver(QStringLiteral("not inside the home"));
    }
    // The home itself is opened following links, as the system resolves it; links are checked only
    // below it.
    const int homeFd = ::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (homeFd < 0)
        return failed(errno);
    FolderWalk walk(homeFd, homeNames, names.mid(homeNames.size()));
    while (const std::optional<QByteArray> name = walk.next()) {
        Reading reading;
        if (!walk.atEnd()) {
            // Every name except the last must be a folder. O_PATH gives a descriptor to walk from
            // without read permission. A link fails here with ELOOP or ENOTDIR, and isLink tells
            // it apart from a real non-folder.
            const int fd = ::openat(walk.folder(), name->constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                walk.enter(fd, *name);
                continue;
            }
            const int error = errno;
            reading = (error == ELOOP || error == ENOTDIR) && isLink(walk.folder(), *name) ? followLink(walk, *name)
                                                                                           : failed(error);
        } else {
            // Opened only once known to be a regular file: opening a device can act (a watchdog
            // arms). Without waiting for a lease another program holds on it.
            const int fd = openRegularFile(walk.folder(), name->constData(), O_NONBLOCK);
            if (fd >= 0) {
                reading = readWhole(fd, maxBytes, deadline, bytes);
                ::close(fd);
                return reading;
            }
            const int error = errno;
            // ELOOP on the last name means a link; its names are queued and the walk goes on
            // through them.
            reading = error == ELOOP ? followLink(walk, *name) : failed(error);
        }
        // A followed link returns go, so the loop continues with the names the link held.
        if (reading.step != Step::go)
            return reading;
    }
    // The names ran out without reaching a file: either ".." left the home, or the path ended on a
    // folder.
    if (walk.escaped())
        return passedOver(QStringLiteral("a symbolic link out of the home"));
    // The home itself, or a link that led to a folder.
    return passedOver(QStringLiteral("not a regular file"));
}

} // namespace

HomeFileReader::Result HomeFileReader::read(const QString& home, const QString& path, qint64 maxBytes,
                                            std::chrono::milliseconds timeLimit)
{
    QByteArray bytes;
    const Reading reading = readBelow(home, path, maxBytes, Clock::now() + timeLimit, bytes);
    switch (reading.step) {
    case Step::go:
        return {std::move(bytes), {}};
    case Step::missing:
        // A missing file returns an empty Result and is not logged.
        return {};
    case Step::passedOver:
        break;
    }
    // Only files that were passed over are logged, each with the reason it was skipped.
    qCWarning(lcHomeFiles, "Passed over %s: %s", Log::privateUtf8(path).constData(), qUtf8Printable(reading.problem));
    return {std::nullopt, reading.problem};
}

} // namespace zuvo

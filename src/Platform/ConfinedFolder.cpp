#include "Platform/ConfinedFolder.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

[[noreturn]] void fail(int error, const QString& path)
{
    if (error == ELOOP) {
        throw std::system_error(error, std::generic_category(),
                                "A symbolic link on the way to " + path.toStdString()
                                    + " is not followed in another account's home");
    }
    throw std::system_error(error, std::generic_category(), "Cannot open the folder " + path.toStdString());
}

// The names of `path` below `home`; nothing when it does not lie there as written.
std::optional<QStringList> namesBelow(const QString& home, const QString& path)
{
    if (!home.startsWith(QLatin1Char('/')) || !path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return std::nullopt;
    const QStringList homeNames = home.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            return std::nullopt;
    }
    if (names.size() < homeNames.size() || names.mid(0, homeNames.size()) != homeNames)
        return std::nullopt;
    return names.mid(homeNames.size());
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder holding `path`, by the walk below `keptHome` or by its path, and its last name;
// -1 with errno set when it cannot be opened.
std::pair<int, QByteArray> folderOf(const std::optional<QString>& keptHome, const QString& path)
{
    if (keptHome) {
        try {
            auto [folder, name] = ConfinedFolder::openParent(*keptHome, path);
            return {folder.release(), std::move(name)};
        } catch (const std::system_error& error) {
            errno = error.code().value();
            return {-1, {}};
        }
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        errno = EINVAL;
        return {-1, {}};
    }
    const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
    return {::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
            QFile::encodeName(path.mid(slash + 1))};
}


} // namespace

ConfinedFolder::ConfinedFolder(int fd)
    : m_fd(fd)
{
}

ConfinedFolder::ConfinedFolder(ConfinedFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

ConfinedFolder& ConfinedFolder::operator=(ConfinedFolder&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

int ConfinedFolder::release()
{
    return std::exchange(m_fd, -1);
}

ConfinedFolder::~ConfinedFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<QString> ConfinedFolder::keptHome(const QString& home)
{
    if (::geteuid() != 0)
        return std::nullopt;
    struct stat status {};
    if (::stat(QFile::encodeName(home).constData(), &status) == 0 && status.st_uid == ::geteuid())
        return std::nullopt;
    return home;
}

int ConfinedFolder::openEntry(const std::optional<QString>& keptHome, const QString& path, int flags)
{
    const auto [folder, name] = folderOf(keptHome, path);
    if (folder < 0)
        return -1;
    const int fd = ::openat(folder, name.constData(), flags | O_NOFOLLOW);
    const int error = errno;
    ::close(folder);
    errno = error;
    return fd;
}

int ConfinedFolder::statusOf(const std::optional<QString>& keptHome, const QString& path, struct stat& status)
{
    const auto [folder, name] = folderOf(keptHome, path);
    if (folder < 0)
        return -1;
    const int result = ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW);
    const int error = errno;
    ::close(folder);
    errno = error;
    return result;
}

int ConfinedFolder::removeFile(const std::optional<QString>& keptHome, const QString& path)
{
    const auto [folder, name] = folderOf(keptHome, path);
    if (folder < 0)
        return -1;
    const int result = ::unlinkat(folder, name.constData(), 0);
    const int error = errno;
    ::close(folder);
    errno = error;
    return result;
}

ConfinedFolder ConfinedFolder::open(const QString& home, const QString& folder, std::optional<Creator> creator)
{
    const std::optional<QStringList> names = namesBelow(home, folder);
    if (!names)
        fail(EXDEV, folder);
    ConfinedFolder current(::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.m_fd < 0)
        fail(errno, folder);
    for (const QString& name : *names) {
        const QByteArray encoded = QFile::encodeName(name);
        int fd = ::openat(current.m_fd, encoded.constData(), kFolderFlags);
        bool made = false;
        if (fd < 0 && errno == ENOENT && creator) {
            made = ::mkdirat(current.m_fd, encoded.constData(), 0777) == 0;
            if (!made && errno != EEXIST)
                fail(errno, folder);
            fd = ::openat(current.m_fd, encoded.constData(), kFolderFlags);
        }
        if (fd < 0) {
            // A link where a folder is asked for reads as no folder: it is told as the link it is.
            struct stat entry {};
            const int error = errno;
            const bool link = (error == ENOTDIR || error == ELOOP)
                && ::fstatat(current.m_fd, encoded.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(entry.st_mode);
            fail(link ? ELOOP : error, folder);
        }
        ConfinedFolder next(fd);
        // Given away before anything can be put in it.
        if (made && ::fchown(fd, creator->uid, creator->gid) != 0)
            fail(errno, folder);
        current = std::move(next);
    }
    return current;
}

std::pair<ConfinedFolder, QByteArray> ConfinedFolder::openParent(const QString& home, const QString& path,
                                                               std::optional<Creator> creator)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    if (slash < 0 || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        fail(EINVAL, path);
    return {open(home, slash == 0 ? QStringLiteral("/") : path.left(slash), creator), QFile::encodeName(name)};
}

} // namespace zuvo

#include "Platform/ConfinedFolder.h"

#include "Platform/ForeignFolder.h"
#include "Platform/OpenRegularFile.h"

#include <QFile>
#include <QMutex>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

// `path`: the folder at which the walk stopped, or the link it did not follow.
[[noreturn]] void fail(int error, const QString& path)
{
    if (error == ELOOP) {
        throw std::system_error(error, std::generic_category(),
                                "The symbolic link " + path.toStdString()
                                    + " is not followed: another account controls it");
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

// Takes, for the calling thread, the identity root looks and reads as in `keptHome`: that of the
// account that owns it (ConfinedFolder::creatorIn()), so that nothing there is seen or read that
// the account itself could not; nothing changes when this process acts as itself there. False,
// with errno set, when the identity cannot be taken. The owner's account is looked up once while
// it stays the same: the reads come file by file.
bool actAsOwnerOf(const std::optional<QString>& keptHome, std::optional<FileSystemIdentity>& acting)
{
    struct stat status {};
    if (!keptHome || ::geteuid() != 0 || ::stat(QFile::encodeName(*keptHome).constData(), &status) != 0
        || status.st_uid == 0)
        return true;
    static QMutex lock;
    static std::optional<AccountIdentity> owner;
    std::optional<AccountIdentity> account;
    {
        const QMutexLocker locked(&lock);
        if (!owner || owner->uid != status.st_uid)
            owner = ConfinedFolder::creatorIn(*keptHome).account;
        account = owner;
    }
    try {
        acting.emplace(account);
    } catch (const std::system_error& error) {
        errno = error.code().value();
        return false;
    }
    return true;
}

// A path that ends in a name below a folder, which the kernel's walk of the whole path reaches
// as folderOf() and an *at call on the name do.
bool isEntryPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 && slash + 1 < path.size();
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
    // By its path, the kernel's walk follows the links on the way alone.
    if (!keptHome && isEntryPath(path))
        return openRegularFile(AT_FDCWD, QFile::encodeName(path).constData(), flags);
    std::optional<FileSystemIdentity> acting;
    if (!actAsOwnerOf(keptHome, acting))
        return -1;
    const auto [folder, name] = folderOf(keptHome, path);
    if (folder < 0)
        return -1;
    const int fd = openRegularFile(folder, name.constData(), flags);
    const int error = errno;
    ::close(folder);
    errno = error;
    return fd;
}

int ConfinedFolder::statusOf(const std::optional<QString>& keptHome, const QString& path, struct stat& status)
{
    if (!keptHome && isEntryPath(path))
        return ::fstatat(AT_FDCWD, QFile::encodeName(path).constData(), &status, AT_SYMLINK_NOFOLLOW);
    std::optional<FileSystemIdentity> acting;
    if (!actAsOwnerOf(keptHome, acting))
        return -1;
    const auto [folder, name] = folderOf(keptHome, path);
    if (folder < 0)
        return -1;
    const int result = ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW);
    const int error = errno;
    ::close(folder);
    errno = error;
    return result;
}

int ConfinedFolder::removeFile(const QString& home, const QString& path)
{
    const auto [folder, name] = folderOf(home, path);
    if (folder < 0)
        return -1;
    const int result = ::unlinkat(folder, name.constData(), 0);
    const int error = errno;
    ::close(folder);
    errno = error;
    return result;
}

ConfinedFolder ConfinedFolder::open(const QString& home, const QString& folder,
                                    const std::optional<Creator>& creator)
{
    const std::optional<QStringList> names = namesBelow(home, folder);
    if (!names)
        fail(EXDEV, folder);
    // Folders are made, and the way to them walked, as the account that receives.
    const FileSystemIdentity acting(creator ? creator->account : std::nullopt);
    ConfinedFolder current(::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.m_fd < 0)
        fail(errno, folder);
    // The links below a home are its account's to follow, when this process runs as it.
    struct stat status {};
    if (::fstat(current.m_fd, &status) != 0)
        fail(errno, folder);
    Links links;
    if (status.st_uid == ::geteuid())
        links.owner = status.st_uid;
    QString walked = home.endsWith(QLatin1Char('/')) ? home.chopped(1) : home;
    for (const QString& name : *names) {
        walked += QLatin1Char('/') + name;
        current = current.enter(QFile::encodeName(name), creator, links, walked);
    }
    // What the caller makes in it is made in a folder of the account's.
    if (creator)
        requireOwner(current.m_fd, FileSystemIdentity::ownerFor(creator->account), folder);
    return current;
}

ConfinedFolder ConfinedFolder::enter(const QByteArray& name, const std::optional<Creator>& creator, Links& links,
                                     const QString& path) const
{
    int fd = ::openat(m_fd, name.constData(), kFolderFlags);
    if (fd < 0 && errno == ENOENT && creator) {
        requireOwner(m_fd, FileSystemIdentity::ownerFor(creator->account), path.left(path.lastIndexOf(QLatin1Char('/'))));
        // Owner-only until placing is done with it: its mode comes once its files are in.
        const bool made = ::mkdirat(m_fd, name.constData(), 0700) == 0;
        if (!made && errno != EEXIST)
            fail(errno, path);
        if (made && creator->made)
            creator->made(path);
        fd = ::openat(m_fd, name.constData(), kFolderFlags);
    }
    if (fd < 0) {
        // A link where a folder is asked for reads as no folder: it is followed when it is the
        // walk's to follow, and told as the link it is otherwise.
        struct stat entry {};
        const int error = errno;
        const bool link = (error == ENOTDIR || error == ELOOP)
            && ::fstatat(m_fd, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode);
        if (link && links.owner && (entry.st_uid == *links.owner || entry.st_uid == 0))
            return follow(name, links, path);
        fail(link ? ELOOP : error, path);
    }
    return ConfinedFolder(fd);
}

ConfinedFolder ConfinedFolder::follow(const QByteArray& name, Links& links, const QString& path) const
{
    if (--links.left < 0) {
        throw std::system_error(ELOOP, std::generic_category(),
                                "Too many symbolic links on the way through " + path.toStdString());
    }
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlinkat(m_fd, name.constData(), target.data(), size_t(target.size()));
    if (length < 0)
        fail(errno, path);
    if (length == 0 || length >= target.size())
        fail(length == 0 ? ENOENT : ENAMETOOLONG, path);
    target.truncate(length);
    ConfinedFolder current(target.startsWith('/') ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                                  : ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0));
    if (current.m_fd < 0)
        fail(errno, path);
    for (const QByteArray& part : target.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            // No link: the folder above, as the system walks it.
            current = ConfinedFolder(::openat(current.m_fd, "..", kFolderFlags));
            if (current.m_fd < 0)
                fail(errno, path);
            continue;
        }
        // What a link names must exist: nothing is made there.
        current = current.enter(part, std::nullopt, links, path);
    }
    return current;
}

ConfinedFolder::Creator ConfinedFolder::creatorIn(const QString& home)
{
    struct stat status {};
    if (::geteuid() != 0 || ::stat(QFile::encodeName(home).constData(), &status) != 0 || status.st_uid == 0)
        return {};
    const AccountIdentity unnamed{{}, status.st_uid, status.st_gid, {status.st_gid}, home};
    return {AccountIdentity::of(status.st_uid).value_or(unnamed), {}};
}

void ConfinedFolder::requireOwner(int fd, uid_t owner, const QString& path)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        fail(errno, path);
    if (status.st_uid != owner)
        throw std::system_error(EACCES, std::generic_category(), ForeignFolder::why(path.toStdString(), status.st_uid));
}

std::pair<ConfinedFolder, QByteArray> ConfinedFolder::openParent(const QString& home, const QString& path,
                                                               const std::optional<Creator>& creator)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    if (slash < 0 || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        fail(EINVAL, path);
    return {open(home, slash == 0 ? QStringLiteral("/") : path.left(slash), creator), QFile::encodeName(name)};
}

} // namespace zuvo

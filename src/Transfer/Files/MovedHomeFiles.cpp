/*
 * Reaches the moved home's files either by their path or, below a kept home, from a ConfinedFolder
 * descriptor, so that no link on the way is followed. reach() yields an O_PATH descriptor of the
 * entry itself. open(), look() and hasAttribute() work from that descriptor and close it;
 * namesIn() opens the folder directly. folderBelowHome() keeps the last folder, under m_lock, so
 * consecutive files in one folder share one opened ConfinedFolder. Without a kept home, every path
 * goes by its path.
 */
#include "Transfer/Files/MovedHomeFiles.h"

#include "Platform/AppPaths.h"
#include "Platform/ConfinedFolder.h"
#include "Platform/FolderNames.h"
#include "Platform/OpenRegularFile.h"

#include <QFile>
#include <QMutexLocker>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace zuvo {

MovedHomeFiles::MovedHomeFiles(const QString& home)
    : m_keptHome(ConfinedFolder::keptHome(home))
{
    // Both "/home/u" and "/home/u/" give m_below "/home/u/", so "/home/u2/x" never passes the
    // prefix test as below the home.
    if (m_keptHome)
        m_below = m_keptHome->endsWith(QLatin1Char('/')) ? *m_keptHome : *m_keptHome + QLatin1Char('/');
}

MovedHomeFiles::~MovedHomeFiles() = default;

std::shared_ptr<const MovedHomeFiles> MovedHomeFiles::ofMovedHome()
{
    return std::make_shared<const MovedHomeFiles>(AppPaths::movedHome());
}

std::shared_ptr<const ConfinedFolder> MovedHomeFiles::folderBelowHome(const QString& folder, Reached& reached) const
{
    // The lock guards both cached members; a shared_ptr already handed out stays valid when
    // another thread replaces m_lastFolder.
    const QMutexLocker locked(&m_lock);
    if (m_lastFolder && m_lastFolderPath == folder)
        return m_lastFolder;
    try {
        // A failure at any folder on the way throws; its errno is kept and marked onTheWay, so an
        // ELOOP there means a link at a folder, not at the file.
        m_lastFolder = std::make_shared<const ConfinedFolder>(ConfinedFolder::open(*m_keptHome, folder));
        m_lastFolderPath = folder;
        return m_lastFolder;
    } catch (const std::system_error& error) {
        reached.error = error.code().value();
        reached.onTheWay = true;
        return nullptr;
    }
}

int MovedHomeFiles::reach(const QString& path, Reached& reached) const
{
    if (!m_keptHome || !path.startsWith(m_below)) {
        // With O_PATH, O_NOFOLLOW holds a link at the final name itself rather than its target.
        const int held = ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (held < 0)
            reached.error = errno;
        return held;
    }
    // For "/home/u/a/b.txt" the name is "b.txt" and the folder "/home/u/a"; a trailing slash
    // leaves an empty name, refused with EINVAL.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QByteArray name = QFile::encodeName(path.mid(slash + 1));
    if (name.isEmpty() || name == "." || name == "..") {
        reached.error = EINVAL;
        return -1;
    }
    const std::shared_ptr<const ConfinedFolder> folder = folderBelowHome(path.left(slash), reached);
    if (!folder)
        return -1;
    const int held = ::openat(folder->fd(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0)
        reached.error = errno;
    return held;
}

MovedHomeFiles::Reached MovedHomeFiles::open(const QString& path) const
{
    Reached reached;
    const int held = reach(path, reached);
    if (held < 0)
        return reached;
    // Only the held entry is opened, so what is read is what was looked at, not something swapped
    // in at the name since.
    reached.fd = openHeldRegularFile(held, O_NONBLOCK, RegularFileAccess::read, &reached.status);
    if (reached.fd < 0) {
        reached.error = errno;
        // What was looked at, for the caller to tell what it is.
        if (::fstat(held, &reached.status) != 0)
            reached.status = {};
    }
    ::close(held);
    return reached;
}

MovedHomeFiles::Reached MovedHomeFiles::look(const QString& path, FinalLink link) const
{
    Reached reached;
    if (!m_keptHome || !path.startsWith(m_below)) {
        // Outside a kept home only the final link is chosen here; links on the way are followed by
        // the path lookup.
        const int flags = link == FinalLink::followedInOwnHome ? 0 : AT_SYMLINK_NOFOLLOW;
        if (::fstatat(AT_FDCWD, QFile::encodeName(path).constData(), &reached.status, flags) != 0)
            reached.error = errno;
        return reached;
    }
    const int held = reach(path, reached);
    if (held < 0)
        return reached;
    if (::fstat(held, &reached.status) != 0)
        reached.error = errno;
    ::close(held);
    return reached;
}

bool MovedHomeFiles::hasAttribute(const QString& path, const QByteArray& name) const
{
    // Asking for the size only: the value itself is of no interest.
    if (!m_keptHome || !path.startsWith(m_below))
        return ::getxattr(QFile::encodeName(path).constData(), name.constData(), nullptr, 0) >= 0;
    Reached reached;
    const int held = reach(path, reached);
    if (held < 0)
        return false;
    struct stat status {};
    bool has = false;
    // The entry held, through its descriptor: a link would lead on from there.
    if (::fstat(held, &status) == 0 && !S_ISLNK(status.st_mode)) {
        char entry[32];
        // Naming the held descriptor under /proc lets getxattr act on that very entry without
        // opening it.
        std::snprintf(entry, sizeof entry, "/proc/self/fd/%d", held);
        has = ::getxattr(entry, name.constData(), nullptr, 0) >= 0;
    }
    ::close(held);
    return has;
}

std::optional<std::vector<QByteArray>> MovedHomeFiles::namesIn(const QString& path) const
{
    int fd = -1;
    if (!m_keptHome || !path.startsWith(m_below)) {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        try {
            // The descriptor leaves the ConfinedFolder and is closed below once the names are
            // read.
            fd = ConfinedFolder::open(*m_keptHome, path).release();
        } catch (const std::system_error&) {
            return std::nullopt;
        }
    }
    if (fd < 0)
        return std::nullopt;
    std::optional<std::vector<QByteArray>> names = folderNames(fd);
    ::close(fd);
    return names;
}

} // namespace zuvo

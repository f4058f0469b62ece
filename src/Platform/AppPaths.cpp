#include "Platform/AppPaths.h"

#include "Platform/ProcessRunner.h"
#include "Platform/RenameWithoutReplacing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

QString AppPaths::usersRoot()
{
    return QStringLiteral("/home/");
}

QString AppPaths::homeFolder()
{
    return QDir::homePath();
}

namespace {

struct MovedHome {
    QMutex lock;
    QString folder;
};

MovedHome& movedHomeState()
{
    static MovedHome state;
    return state;
}

} // namespace

QString AppPaths::movedHome()
{
    MovedHome& state = movedHomeState();
    const QMutexLocker locked(&state.lock);
    return state.folder.isEmpty() ? homeFolder() : state.folder;
}

void AppPaths::setMovedHome(const QString& homeFolder)
{
    MovedHome& state = movedHomeState();
    const QMutexLocker locked(&state.lock);
    state.folder = homeFolder.isEmpty() ? QString() : QDir::cleanPath(homeFolder);
}

QString AppPaths::applicationSupportFolder()
{
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/zuvo");
    ensureFolder(folder);
    return folder;
}

QString AppPaths::transfersFolder()
{
    const QString folder = applicationSupportFolder() + QStringLiteral("/transfers");
    ensureFolder(folder);
    return folder;
}

QString AppPaths::logsFolder()
{
    const QString folder = applicationSupportFolder() + QStringLiteral("/logs");
    ensureFolder(folder);
    return folder;
}

namespace {

// A private temporary folder's name: this prefix and the six letters or digits mkdtemp() draws.
constexpr char kPrivateTempPrefix[] = "zuvo-";
constexpr qsizetype kDrawnLength = 6;
// Before it is locked a folder carries the prefix with a dot before it, which no one clears.
constexpr char kUnlockedMark = '.';
// How long the end of the process waits for the programs it still runs to end.
constexpr std::chrono::milliseconds kProgramsStopLimit{1'000};
// How often, and how long apart, the end of the process tries to remove its folder, while jobs
// that still run may write into it.
constexpr int kRemovalAttempts = 50;
constexpr std::chrono::milliseconds kRemovalPause{5};

bool isPrivateTempName(const QByteArray& name)
{
    const QByteArray prefix(kPrivateTempPrefix);
    if (name.size() != prefix.size() + kDrawnLength || !name.startsWith(prefix))
        return false;
    return std::all_of(name.cbegin() + prefix.size(), name.cend(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The folder at `path`, opened and locked without waiting; -1 when it is no folder of its own
// (a link) or another process holds its lock.
int lockedFolder(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The private temporary folder this process removed, which it does not make again. Never
// destroyed: jobs may ask while the process exits.
struct RemovedPrivateTemp {
    QMutex mutex;
    QString path;

    bool contains(const QString& inside)
    {
        const QMutexLocker locked(&mutex);
        return !path.isEmpty() && (inside == path || inside.startsWith(path + QLatin1Char('/')));
    }
};

RemovedPrivateTemp& removedPrivateTemp()
{
    static RemovedPrivateTemp* const removed = new RemovedPrivateTemp;
    return *removed;
}

class PrivateTempFolder;
PrivateTempFolder& privateTemp();

// The process's temporary folder, made at its first use and removed with what it holds when
// the process ends, also when it ends without destroying its static objects; a child the
// process forked that ends leaves it to the process. Locked while the process runs, so that
// another process's start knows it is in use.
class PrivateTempFolder {
public:
    PrivateTempFolder()
    {
        const QByteArray temporary = QFile::encodeName(QDir::tempPath());
        // Made under a name no start clears, locked, and only then given its own name: a start
        // that clears abandoned folders never takes one that its process is still making.
        for (int attempt = 0; attempt < 8 && m_path.isEmpty(); ++attempt) {
            QByteArray unlocked = temporary + '/' + kUnlockedMark + kPrivateTempPrefix + "XXXXXX";
            if (!::mkdtemp(unlocked.data()))
                return;
            const int lock = lockedFolder(unlocked);
            const QByteArray named = temporary + '/' + unlocked.mid(unlocked.lastIndexOf('/') + 2);
            if (lock >= 0
                && renameWithoutReplacing(AT_FDCWD, unlocked.constData(), AT_FDCWD, named.constData()) == 0) {
                m_lock = lock;
                m_path = QFile::decodeName(named);
                break;
            }
            if (lock >= 0)
                ::close(lock);
            ::rmdir(unlocked.constData());
        }
        if (!m_path.isEmpty())
            std::at_quick_exit([] { privateTemp().remove(); });
    }
    ~PrivateTempFolder() { remove(); }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    QString path() const
    {
        const QMutexLocker locked(&m_mutex);
        return m_path;
    }

    void remove()
    {
        QString path;
        {
            const QMutexLocker locked(&m_mutex);
            if (m_path.isEmpty() || ::getpid() != m_owner)
                return;
            path = std::exchange(m_path, QString());
        }
        {
            RemovedPrivateTemp& removed = removedPrivateTemp();
            const QMutexLocker locked(&removed.mutex);
            removed.path = path;
        }
        // Programs still running write into the folder: their caches, logs and temporary files.
        ProcessRunner::stopRunning(kProgramsStopLimit);
        // A job of this process may still write into it meanwhile; once the folder is gone,
        // what it writes by its path fails. One that writes faster than the folder empties is
        // outrun by moving the folder away from that path, into a folder a later start clears.
        if (!removedWhileWritten(path))
            removedWhileWritten(movedAway(path));
        if (m_lock >= 0)
            ::close(std::exchange(m_lock, -1));
    }

private:
    static bool removedWhileWritten(const QString& path)
    {
        for (int attempt = 0; attempt < kRemovalAttempts; ++attempt) {
            if (QDir(path).removeRecursively() || !QFileInfo::exists(path))
                return true;
            std::this_thread::sleep_for(kRemovalPause);
        }
        return false;
    }

    // `path` moved into a new private temporary folder, which is returned; `path` itself when
    // it cannot be moved.
    static QString movedAway(const QString& path)
    {
        QByteArray away = QFile::encodeName(QDir::tempPath()) + '/' + kPrivateTempPrefix + "XXXXXX";
        if (!::mkdtemp(away.data()))
            return path;
        if (::rename(QFile::encodeName(path).constData(), (away + "/ending").constData()) != 0) {
            ::rmdir(away.constData());
            return path;
        }
        return QFile::decodeName(away);
    }

    mutable QMutex m_mutex;
    QString m_path;
    int m_lock = -1;
    const pid_t m_owner = ::getpid();
};

PrivateTempFolder& privateTemp()
{
    static PrivateTempFolder folder;
    return folder;
}

} // namespace

QString AppPaths::privateTempFolder()
{
    return privateTemp().path();
}

QStringList AppPaths::removeAbandonedTempFolders()
{
    QStringList removed;
    const QByteArray temporary = QFile::encodeName(QDir::tempPath());
    DIR* listing = ::opendir(temporary.constData());
    if (!listing)
        return removed;
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (isPrivateTempName(QByteArray(entry->d_name)))
            names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const QByteArray& name : names) {
        const QByteArray path = temporary + '/' + name;
        struct stat status {};
        // Only this account's own folders; one whose process still runs is locked.
        if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
            continue;
        const int lock = lockedFolder(path);
        if (lock < 0)
            continue;
        const QString folder = QFile::decodeName(path);
        if (QDir(folder).removeRecursively())
            removed.append(folder);
        ::close(lock);
    }
    return removed;
}

bool AppPaths::ensureFolder(const QString& path, unsigned mode)
{
    // The process is ending: its temporary folder, once removed, is not made again.
    if (removedPrivateTemp().contains(QDir::cleanPath(path)))
        return false;
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

} // namespace zuvo

#include "Platform/AppPaths.h"

#include "Platform/AccountIdentity.h"
#include "Platform/HeldFolder.h"
#include "Platform/HomeFileReader.h"
#include "Platform/Log.h"
#include "Platform/PathPrefix.h"
#include "Platform/ProcessRunner.h"
#include "Platform/RenameWithoutReplacing.h"
#include "Platform/SystemErrorText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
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

namespace {

ZUVO_LOGGING_CATEGORY(lcAppPaths, "AppPaths")

struct MovedHome {
    QMutex lock;
    QString folder;
};

MovedHome& movedHomeState()
{
    static MovedHome state;
    return state;
}

// The home HOME named when a process running as root took root's own for HOME; empty otherwise.
MovedHome& servedHomeState()
{
    static MovedHome state;
    return state;
}

// Root's home as the account database, which only root may change, records it; /root where it
// records none. Looked up once: every checkpoint saved asks for it.
QString rootsHome()
{
    static const QString home = [] {
        const std::optional<AccountIdentity> root = AccountIdentity::of(0);
        return root && QDir::isAbsolutePath(root->homeFolder) ? QDir::cleanPath(root->homeFolder)
                                                              : QStringLiteral("/root");
    }();
    return home;
}

// The most of a display's key file that is read: its entries take some hundred bytes each.
constexpr qint64 kMaxDisplayKeyBytes = 64 * 1024;

// Hands root's display library the key to the display that the served home keeps in its
// .Xauthority: read as any file of that home is (a regular file, no link out of the home, within a
// bound), copied into this process's private folder, owner-only, and named by XAUTHORITY there;
// never by its path in the home, which the library would open following whatever stands there.
// Without a key that can be read so, XAUTHORITY stays unset, and the log says why.
void takeDisplayKey(const QString& served)
{
    const QString path = served + QStringLiteral("/.Xauthority");
    const HomeFileReader::Result key = HomeFileReader::read(served, path, kMaxDisplayKeyBytes);
    QString why;
    if (!key.bytes) {
        why = key.problem.isEmpty() ? QStringLiteral("there is none") : key.problem;
    } else if (const QString temporary = AppPaths::privateTempFolder(); temporary.isEmpty()) {
        why = QStringLiteral("the program's temporary folder could not be made");
    } else {
        const HeldFolder folder = AppPaths::openFolder(temporary);
        const QString name = QStringLiteral("Xauthority");
        if (folder.write(name, *key.bytes, 0600, &why)) {
            qputenv("XAUTHORITY", QFile::encodeName(folder.filePath(name)));
            return;
        }
    }
    qCWarning(lcAppPaths, "The display's key is not taken from %s: %s", Log::privateUtf8(path).constData(),
              qUtf8Printable(why));
}

} // namespace

QString AppPaths::homeFolder()
{
    MovedHome& served = servedHomeState();
    const QMutexLocker locked(&served.lock);
    return served.folder.isEmpty() ? QDir::homePath() : served.folder;
}

QString AppPaths::ownHomeFolder()
{
    return QDir::homePath();
}

void AppPaths::keepRootsOwnPlaces()
{
    if (::geteuid() != 0)
        return;
    const QString served = QDir::homePath();
    const QString own = rootsHome();
    {
        MovedHome& state = servedHomeState();
        const QMutexLocker locked(&state.lock);
        state.folder = served;
    }
    qputenv("HOME", QFile::encodeName(own));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        if (qEnvironmentVariableIsSet(name) && !PathPrefix::contains(own, QFile::decodeName(qgetenv(name))))
            qunsetenv(name);
    }
    // The display's key is the one the served home keeps. Taken once root's places are root's:
    // the first thing logged reads the log's settings where HOME says.
    if (served != own && qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("XAUTHORITY"))
        takeDisplayKey(served);
}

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

namespace {

// What stands for root's data home in a test program; empty: root's own.
struct RootDataHome {
    QMutex lock;
    QString folder;
};

RootDataHome& rootDataHomeState()
{
    static RootDataHome state;
    return state;
}

// Where a process running as root keeps its data folder: the folder it is reached from, and the
// names of the folders that lead to it from there.
struct RootDataPlace {
    QString start;
    QStringList names;

    QString path() const { return QDir::cleanPath(start + QLatin1Char('/') + names.join(QLatin1Char('/'))); }
};

RootDataPlace rootDataPlace()
{
    {
        RootDataHome& state = rootDataHomeState();
        const QMutexLocker locked(&state.lock);
        if (!state.folder.isEmpty())
            return {state.folder, {QStringLiteral("zuvo")}};
    }
    return {rootsHome(), {QStringLiteral(".local"), QStringLiteral("share"), QStringLiteral("zuvo")}};
}

// The folder `names` below `start`, held open: reached folder by folder from `start` through
// descriptors, following no link, each of them root's own. With `make`, those missing are made
// 0700 and the last one gets `mode`.
HeldFolder rootsOwnFolder(const QString& start, const QStringList& names, bool make, mode_t mode)
{
    QString path = start;
    int fd = ::open(QFile::encodeName(start).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return HeldFolder::failed(QStringLiteral("Cannot open the folder %1: %2").arg(path, systemErrorText()));
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray name = QFile::encodeName(names.at(i));
        path = QDir::cleanPath(path + QLatin1Char('/') + names.at(i));
        const bool last = i + 1 == names.size();
        const bool made = make && ::mkdirat(fd, name.constData(), 0700) == 0;
        if (make && !made && errno != EEXIST) {
            const QString why = systemErrorText();
            ::close(fd);
            return HeldFolder::failed(QStringLiteral("Cannot make the folder %1: %2").arg(path, why));
        }
        const int inner = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        fd = inner;
        if (fd < 0) {
            if (error == ELOOP || error == ENOTDIR) {
                return HeldFolder::failed(
                    QStringLiteral("%1 is a link or no folder: root keeps nothing of its own there").arg(path));
            }
            return HeldFolder::failed(QStringLiteral("Cannot open the folder %1: %2").arg(path, systemErrorText(error)));
        }
        struct stat status {};
        if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid()) {
            ::close(fd);
            return HeldFolder::failed(
                QStringLiteral("%1 belongs to another account: root keeps nothing of its own there").arg(path));
        }
        const mode_t wanted = last ? mode : mode_t(0700);
        if (make && (made || last) && (status.st_mode & 07777) != wanted && ::fchmod(fd, wanted) != 0) {
            const QString why = systemErrorText();
            ::close(fd);
            return HeldFolder::failed(QStringLiteral("Cannot make the folder %1 private: %2").arg(path, why));
        }
    }
    return HeldFolder::adopt(fd, path, nullptr);
}

// The names that lead from where root's data folder is reached to `clean`, a cleaned path; none
// when this process does not run as root or `clean` is not at or below that folder.
std::optional<std::pair<QString, QStringList>> inRootsDataFolder(const QString& clean)
{
    if (::geteuid() != 0)
        return std::nullopt;
    const RootDataPlace place = rootDataPlace();
    const QString own = place.path();
    if (!PathPrefix::contains(own, clean))
        return std::nullopt;
    return std::pair(place.start, place.names + clean.mid(own.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts));
}

} // namespace

QString AppPaths::applicationSupportPath()
{
    if (::geteuid() == 0)
        return rootDataPlace().path();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/zuvo");
}

void AppPaths::setRootDataHome(const QString& dataHome)
{
    RootDataHome& state = rootDataHomeState();
    const QMutexLocker locked(&state.lock);
    state.folder = dataHome.isEmpty() ? QString() : QDir::cleanPath(dataHome);
}

QString AppPaths::applicationSupportFolder()
{
    const QString folder = applicationSupportPath();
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
// How long the end of the process waits for its jobs' writes under way, and for the programs it
// still runs to end.
constexpr std::chrono::milliseconds kWritesStopLimit{1'000};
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

// The path of this process's private temporary folder once made, kept after the process
// removed it: nothing at or below it is ever made by its path. Never destroyed: jobs may ask
// while the process exits.
struct PrivateTempName {
    QMutex mutex;
    QString path;

    // Whether `inside`, a cleaned path, lies at or below the folder.
    bool contains(const QString& inside)
    {
        const QMutexLocker locked(&mutex);
        return !path.isEmpty() && (inside == path || inside.startsWith(path + QLatin1Char('/')));
    }
    QString get()
    {
        const QMutexLocker locked(&mutex);
        return path;
    }
};

PrivateTempName& privateTempName()
{
    static PrivateTempName* const name = new PrivateTempName;
    return *name;
}

class PrivateTempFolder;
PrivateTempFolder& privateTemp();

// The process's temporary folder, made at its first use and removed with what it holds when
// the process ends, also when it ends without destroying its static objects; a child the
// process forked that ends leaves it to the process. Locked while the process runs, so that
// another process's start knows it is in use. Held open by that lock's descriptor, through which
// everything in it is made and written, so that it is made once: removed while the process runs,
// it stays gone.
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
                PrivateTempName& name = privateTempName();
                const QMutexLocker locked(&name.mutex);
                name.path = QDir::cleanPath(m_path);
                break;
            }
            if (lock >= 0)
                ::close(lock);
            ::rmdir(unlocked.constData());
        }
        m_made = !m_path.isEmpty();
        if (m_made)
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

    // The folder held open, for what is made and written in it.
    HeldFolder held() const
    {
        const QMutexLocker locked(&m_mutex);
        if (m_path.isEmpty() || m_lock < 0) {
            return HeldFolder::failed(m_made ? QStringLiteral("The application's temporary folder has been removed")
                                             : QStringLiteral("The application's temporary folder could not be made"));
        }
        const int fd = ::fcntl(m_lock, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return HeldFolder::failed(QStringLiteral("Cannot open the folder %1: %2").arg(m_path, systemErrorText()));
        return HeldFolder::adopt(fd, m_path, m_gate);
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
        // Jobs of this process write into it through its descriptor: those under way end, and
        // no other starts.
        m_gate->close(kWritesStopLimit);
        // Programs still running write into the folder: their caches, logs and temporary files.
        ProcessRunner::stopRunning(kProgramsStopLimit);
        // Removed by someone else already, its name may now be another's folder.
        if (namesHeldFolder(path)) {
            // A job that writes by its path fails once the folder is gone. One that writes
            // faster than the folder empties is outrun by moving the folder away from that path,
            // into a folder a later start clears.
            if (!removedWhileWritten(path))
                removedWhileWritten(movedAway(path));
        }
        if (m_lock >= 0)
            ::close(std::exchange(m_lock, -1));
    }

private:
    // Whether `path` still names the folder this process holds.
    bool namesHeldFolder(const QString& path) const
    {
        struct stat named {};
        struct stat held {};
        return ::lstat(QFile::encodeName(path).constData(), &named) == 0 && ::fstat(m_lock, &held) == 0
            && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    }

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
    bool m_made = false;
    const std::shared_ptr<HeldFolder::Gate> m_gate = std::make_shared<HeldFolder::Gate>();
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

HeldFolder AppPaths::openFolder(const QString& path, bool make, unsigned mode)
{
    const QString clean = QDir::cleanPath(path);
    if (privateTempName().contains(clean)) {
        // Reached from the folder's own descriptor; the folder itself is never made again.
        HeldFolder folder = privateTemp().held();
        const QStringList names = clean.mid(privateTempName().get().size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < names.size() && folder.isValid(); ++i)
            folder = folder.folder(names.at(i), i + 1 == names.size() ? mode_t(mode) : mode_t(0700));
        if (folder.isValid() && folder.isGone())
            return HeldFolder::failed(QStringLiteral("%1 has been removed").arg(folder.path()));
        return folder;
    }
    if (const auto roots = inRootsDataFolder(clean)) {
        HeldFolder folder = rootsOwnFolder(roots->first, roots->second, make, mode_t(mode));
        if (make && !folder.isValid())
            qCWarning(lcAppPaths, "%s", Log::privateUtf8(folder.error()).constData());
        return folder;
    }
    if (make && !ensureFolder(path, mode))
        return HeldFolder::failed(QStringLiteral("Cannot make the folder %1: %2").arg(path, systemErrorText()));
    return HeldFolder::open(path);
}

bool AppPaths::ensureFolder(const QString& path, unsigned mode)
{
    const QString clean = QDir::cleanPath(path);
    if (privateTempName().contains(clean) || inRootsDataFolder(clean))
        return openFolder(path, true, mode).isValid();
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

} // namespace zuvo

#include "Platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>

#include <cstdlib>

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

class PrivateTempFolder;
PrivateTempFolder& privateTemp();

// The process's temporary folder, made at its first use and removed with what it holds when
// the process ends, also when it ends without destroying its static objects; a child the
// process forked that ends leaves it to the process.
class PrivateTempFolder {
public:
    PrivateTempFolder()
    {
        QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/zuvo-XXXXXX";
        if (::mkdtemp(pattern.data())) {
            m_path = QFile::decodeName(pattern);
            std::at_quick_exit([] { privateTemp().remove(); });
        }
    }
    ~PrivateTempFolder() { remove(); }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    const QString& path() const { return m_path; }

    void remove()
    {
        if (!m_path.isEmpty() && ::getpid() == m_owner)
            QDir(m_path).removeRecursively();
        m_path.clear();
    }

private:
    QString m_path;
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

bool AppPaths::ensureFolder(const QString& path, unsigned mode)
{
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

} // namespace zuvo

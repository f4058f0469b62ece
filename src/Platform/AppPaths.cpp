#include "Platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>

#include <sys/stat.h>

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

QString AppPaths::privateTempFolder()
{
    static const QString folder = [] {
        QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/zuvo-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return QString();
        return QFile::decodeName(pattern);
    }();
    return folder;
}

bool AppPaths::ensureFolder(const QString& path, unsigned mode)
{
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

} // namespace zuvo

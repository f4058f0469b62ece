#include "PrefRestore/AppInstallWatcher.h"

#include "Platform/Log.h"
#include "PrefRestore/ApplicationIdentity.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcAppInstallWatcher, "AppInstallWatcher")

QStringList AppInstallWatcher::defaultRoots(const QString& homeFolder)
{
    QStringList roots{QStringLiteral("/Applications")};
    const QString own = homeFolder + QStringLiteral("/Applications");
    if (QFileInfo::exists(own))
        roots.append(own);
    for (const QString& folder : {
             QStringLiteral("/usr/share/applications"),
             QStringLiteral("/usr/local/share/applications"),
             homeFolder + QStringLiteral("/.local/share/applications"),
             QStringLiteral("/var/lib/flatpak/exports/share/applications"),
             homeFolder + QStringLiteral("/.local/share/flatpak/exports/share/applications"),
             QStringLiteral("/var/lib/snapd/desktop/applications"),
         }) {
        if (QFileInfo(folder).isDir())
            roots.append(folder);
    }
    return roots;
}

AppInstallWatcher::AppInstallWatcher(const QStringList& extraPaths, bool includeDefaultRoots, QObject* parent)
    : QObject(parent)
    , m_watchedPaths(includeDefaultRoots ? defaultRoots() : QStringList())
{
    m_watchedPaths.append(extraPaths);
    m_batchTimer.setSingleShot(true);
    connect(&m_batchTimer, &QTimer::timeout, this, &AppInstallWatcher::deliverBatch);
    connect(&m_directories, &DirectoryWatcher::changed, this, &AppInstallWatcher::collect);
}

void AppInstallWatcher::scanRoot(const QString& root)
{
    const QStringList names = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                   QDir::Name);
    for (const QString& name : names) {
        if (ApplicationIdentity::isBundleName(name) || ApplicationIdentity::isDesktopEntryName(name))
            report(root + QLatin1Char('/') + name);
    }
}

void AppInstallWatcher::report(const QString& appPath)
{
    const auto identifier = ApplicationIdentity::identifierAt(appPath);
    if (!identifier) {
        // A bundle still being copied: its Info.plist arrives below folders not watched yet.
        if (ApplicationIdentity::isBundleName(appPath)) {
            m_pendingBundles.insert(appPath);
            if (m_watching)
                watchInside(appPath);
        }
        return;
    }
    if (m_pendingBundles.remove(appPath))
        stopWatchingInside(appPath);
    if (m_seen.contains(*identifier))
        return;
    m_seen.insert(*identifier);

    QPointer<AppInstallWatcher> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, id = *identifier, appPath] {
            if (self && self->onAppAppeared)
                self->onAppAppeared(id, appPath);
        },
        Qt::QueuedConnection);
}

void AppInstallWatcher::startWatching()
{
    if (m_watching || m_watchedPaths.isEmpty())
        return;
    if (!m_directories.open()) {
        qCCritical(lcAppInstallWatcher, "Cannot watch the application folders");
        return;
    }
    // A folder that does not exist now is not watched, as with the user's own Applications.
    for (const QString& root : std::as_const(m_watchedPaths))
        m_directories.watch(root);
    m_watching = true;
    for (const QString& bundle : std::as_const(m_pendingBundles))
        watchInside(bundle);
    qCInfo(lcAppInstallWatcher, "Watching %s", qUtf8Printable(m_watchedPaths.join(QStringLiteral(", "))));
}

void AppInstallWatcher::collect(const QString& path)
{
    if (!m_batch.contains(path))
        m_batch.append(path);
    if (!m_batchTimer.isActive())
        m_batchTimer.start(m_timing.latency);
}

void AppInstallWatcher::deliverBatch()
{
    const QStringList batch = std::exchange(m_batch, {});
    for (const QString& path : batch)
        handleEvent(path);
}

void AppInstallWatcher::handleEvent(const QString& path)
{
    if (const auto bundle = containingAppBundle(path)) {
        QTimer::singleShot(m_timing.reportDelay, this, [this, appPath = *bundle] { report(appPath); });
        return;
    }
    for (const QString& root : std::as_const(m_watchedPaths)) {
        if (path.startsWith(root))
            scanRoot(root);
    }
}

void AppInstallWatcher::watchInside(const QString& bundlePath)
{
    m_directories.watch(bundlePath);
    m_directories.watch(bundlePath + QStringLiteral("/Contents"));
}

void AppInstallWatcher::stopWatchingInside(const QString& bundlePath)
{
    m_directories.unwatch(bundlePath);
    m_directories.unwatch(bundlePath + QStringLiteral("/Contents"));
}

std::optional<QString> AppInstallWatcher::containingAppBundle(const QString& path)
{
    const QStringList pieces = path.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (pieces[i].endsWith(QLatin1String(".app")))
            return pieces.first(i + 1).join(QLatin1Char('/'));
    }
    return std::nullopt;
}

} // namespace zuvo

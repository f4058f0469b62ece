/*
 * Watches the desktop-entry folders and reports each application found in them once per
 * identifier. The constructor builds the list of watched roots, routes the directory watcher's
 * changes into collect, and routes the single-shot timer into deliverBatch. startWatching opens
 * the watcher. Each change adds its path to m_batch, and the first change of a batch starts the
 * timer. When the timer fires, each batched path rescans every root it begins with. scanRoot
 * passes each entry ending in the desktop suffix to report, which skips identifiers already in
 * m_seen and posts onAppAppeared to the event loop.
 */
#include "PrefRestore/AppInstallWatcher.h"

#include "Platform/Log.h"
#include "Platform/InstalledApplications.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcAppInstallWatcher, "AppInstallWatcher")

QStringList AppInstallWatcher::defaultRoots(const QString& homeFolder)
{
    QStringList roots;
    // Only folders that are directories at this moment are kept, so a folder created later is not
    // in the list.
    for (const QString& folder : InstalledApplications::defaultDesktopEntryFolders(homeFolder)) {
        if (QFileInfo(folder).isDir())
            roots.append(folder);
    }
    return roots;
}

AppInstallWatcher::AppInstallWatcher(const QStringList& extraPaths, bool includeDefaultRoots, QObject* parent)
    : QObject(parent)
    , m_watchedPaths(includeDefaultRoots ? defaultRoots() : QStringList())
{
    // Extra paths follow the defaults and are neither checked for existence nor deduplicated.
    m_watchedPaths.append(extraPaths);
    m_batchTimer.setSingleShot(true);
    connect(&m_batchTimer, &QTimer::timeout, this, &AppInstallWatcher::deliverBatch);
    connect(&m_directories, &DirectoryWatcher::changed, this, &AppInstallWatcher::collect);
}

void AppInstallWatcher::scanRoot(const QString& root)
{
    // Hidden entries are included, and the list is sorted by name, so the reports of one scan come
    // in name order.
    const QStringList names = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                   QDir::Name);
    for (const QString& name : names) {
        if (name.endsWith(QLatin1String(InstalledApplications::kDesktopEntrySuffix)))
            report(root + QLatin1Char('/') + name);
    }
}

void AppInstallWatcher::report(const QString& appPath)
{
    // An entry still being written names no application yet; its next change rescans it.
    const auto identifier = InstalledApplications::identifierOf(appPath);
    // An entry that yields no identifier is not marked as seen, so a later scan can still report
    // it.
    if (!identifier || m_seen.contains(*identifier))
        return;
    // The identifier is marked before delivery, so a second scan that runs before the queued call
    // cannot report it twice.
    m_seen.insert(*identifier);

    QPointer<AppInstallWatcher> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, id = *identifier, appPath] {
            // The callback is read when the queued call runs. If it is unset then, the report is
            // lost, but the identifier stays seen.
            if (self && self->onAppAppeared)
                self->onAppAppeared(id, appPath);
        },
        Qt::QueuedConnection);
}

void AppInstallWatcher::startWatching()
{
    if (m_watching || m_watchedPaths.isEmpty())
        return;
    // A failed open leaves m_watching false, so a later call tries again.
    if (!m_directories.open()) {
        qCCritical(lcAppInstallWatcher, "Cannot watch the application folders");
        return;
    }
    // A folder that does not exist now is not watched.
    for (const QString& root : std::as_const(m_watchedPaths))
        m_directories.watch(root);
    m_watching = true;
    qCInfo(lcAppInstallWatcher, "Watching %s", qUtf8Printable(m_watchedPaths.join(QStringLiteral(", "))));
}

void AppInstallWatcher::collect(const QString& path)
{
    if (!m_batch.contains(path))
        m_batch.append(path);
    // Later changes do not restart the timer, so the delay is measured from the first change. With
    // a latency of 1000 ms, changes at 0 and 900 ms are both handled at 1000 ms.
    if (!m_batchTimer.isActive())
        m_batchTimer.start(m_timing.latency);
}

void AppInstallWatcher::deliverBatch()
{
    // The batch is emptied before handling, so any change that arrives meanwhile starts a new
    // batch.
    const QStringList batch = std::exchange(m_batch, {});
    for (const QString& path : batch)
        handleEvent(path);
}

void AppInstallWatcher::handleEvent(const QString& path)
{
    for (const QString& root : std::as_const(m_watchedPaths)) {
        // A path that lies under nested roots rescans each of those roots.
        if (path.startsWith(root))
            scanRoot(root);
    }
}

} // namespace zuvo

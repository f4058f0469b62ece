#pragma once

#include "Platform/AppPaths.h"
#include "Platform/DirectoryWatcher.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>

namespace zuvo {

// Reports each application installed into the folders of desktop entries, once per identifier
// per process: at a scan, and when the folders change. An application is a desktop entry
// ("<id>.desktop", a Flatpak application's named by its application identifier) that describes
// a visible application; see InstalledApplications.
//
// Changes are gathered for `latency` before they are looked at; then each changed folder is
// rescanned. An entry still being written names no application yet: the change that completes
// it rescans it. The folders are watched one level deep.
//
// Lives on the main thread; reports are delivered from the event loop, never from inside the
// call that found the application.
class AppInstallWatcher : public QObject {
    Q_OBJECT

public:
    struct Timing {
        std::chrono::milliseconds latency{1000};
    };

    // The folders where applications appear for the user whose home this is: the desktop-entry
    // folders of installed packages that exist now (the user's, local, system, Flatpak and
    // Snap).
    static QStringList defaultRoots(const QString& homeFolder = AppPaths::ownHomeFolder());

    // Watches the default roots (when asked) followed by `extraPaths`.
    explicit AppInstallWatcher(const QStringList& extraPaths = {}, bool includeDefaultRoots = true,
                               QObject* parent = nullptr);

    const QStringList& watchedPaths() const { return m_watchedPaths; }
    // Takes effect for changes seen from now on.
    void setTiming(const Timing& timing) { m_timing = timing; }

    // Called with the identifier and location of each newly found application.
    std::function<void(const QString& bundleID, const QString& location)> onAppAppeared;

    // Reports every application directly inside `root` that was not reported before.
    void scanRoot(const QString& root);

    // Starts watching the folders; only the first successful call does anything.
    void startWatching();
    bool isWatching() const { return m_watching; }

    // Whether an application with this identifier has been reported in this process.
    bool hasReported(const QString& bundleID) const { return m_seen.contains(bundleID); }

private:
    void report(const QString& appPath);
    void collect(const QString& path);
    void deliverBatch();
    void handleEvent(const QString& path);

    QStringList m_watchedPaths;
    Timing m_timing;
    DirectoryWatcher m_directories;
    bool m_watching = false;
    QSet<QString> m_seen;
    QStringList m_batch;
    QTimer m_batchTimer;
};

} // namespace zuvo

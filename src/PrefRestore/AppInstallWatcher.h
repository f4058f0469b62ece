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
#include <optional>

namespace zuvo {

// Reports each application found in the application folders, once per identifier per process:
// at a scan, and when the folders change. Applications are bundles ("<name>.app" with an
// Info.plist) and desktop entries ("<id>.desktop"); see ApplicationIdentity.
//
// Changes are gathered for `latency` before they are looked at; activity inside a bundle is
// reported `reportDelay` later, so a bundle being copied is read once it is complete, and any
// other change rescans the folder at once. The folders are watched one level deep, plus the
// insides of a bundle that could not be read yet, until it can.
//
// Lives on the main thread; reports are delivered from the event loop, never from inside the
// call that found the application.
class AppInstallWatcher : public QObject {
    Q_OBJECT

public:
    struct Timing {
        std::chrono::milliseconds latency{1000};
        std::chrono::milliseconds reportDelay{500};
    };

    // The folders where applications appear for the user whose home this is: "/Applications",
    // "<home>/Applications" when it exists now, and the desktop-entry folders of installed
    // packages that exist now (system, local, the user's, Flatpak and Snap).
    static QStringList defaultRoots(const QString& homeFolder = AppPaths::homeFolder());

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

    // The bundle that a path lies in or is: the path up to its first component ending in
    // ".app", or nothing.
    static std::optional<QString> containingAppBundle(const QString& path);

private:
    void report(const QString& appPath);
    void collect(const QString& path);
    void deliverBatch();
    void handleEvent(const QString& path);
    void watchInside(const QString& bundlePath);
    void stopWatchingInside(const QString& bundlePath);

    QStringList m_watchedPaths;
    Timing m_timing;
    DirectoryWatcher m_directories;
    bool m_watching = false;
    QSet<QString> m_seen;
    // Bundles found before they could be read, watched inside until they can.
    QSet<QString> m_pendingBundles;
    QStringList m_batch;
    QTimer m_batchTimer;
};

} // namespace zuvo

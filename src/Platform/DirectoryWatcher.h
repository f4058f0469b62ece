#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace zuvo {

// Tells when entries of watched folders change, through inotify on the thread that owns it.
// Each folder is watched one level deep; an event names the entry it concerns, so a file
// written into a watched folder is reported as "<folder>/<name>".
class DirectoryWatcher : public QObject {
    Q_OBJECT

public:
    explicit DirectoryWatcher(QObject* parent = nullptr);
    ~DirectoryWatcher() override;

    // Makes the kernel's watch instance on first use; false when it cannot be made, in which
    // case a later call tries again.
    bool open();
    bool isOpen() const { return m_fd >= 0; }

    // Starts watching a folder's direct entries; false when it is not an existing folder or
    // the instance cannot be made. Watching a folder twice is harmless.
    bool watch(const QString& folder);
    void unwatch(const QString& folder);
    bool isWatching(const QString& folder) const { return m_watchByFolder.contains(folder); }

Q_SIGNALS:
    // Something was created, written, moved or deleted at `path`: an entry of a watched
    // folder, or the folder itself when it went away or when the kernel dropped events.
    void changed(const QString& path);

private:
    void readEvents();
    void forget(int watch);

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QHash<int, QString> m_folderByWatch;
    QHash<QString, int> m_watchByFolder;
};

} // namespace zuvo

#pragma once

#include "Transfer/Files/MovedHomeFiles.h"

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/stat.h>

namespace zuvo {

// The few questions the developer-tools probes ask of the file system about one scanned home and
// the places outside it they look at, answered without failing: a missing or unreadable item
// gives nothing. Below a home whose links this process follows none of (root in another
// account's home, ConfinedFolder::keptHome()), a path is reached from the home one folder at a
// time by descriptor, as the source reaches the files it moves (MovedHomeFiles): a symbolic link
// at it or on the way to it is not followed, what lies behind it reads as not there, and the
// link is noted (linksNotFollowed()). In a home of the process's own, and outside the home, a
// path is reached as the system reaches it, its links followed. One object may serve several
// probes on several threads at once.
class FileProbe {
public:
    explicit FileProbe(const QString& homeFolder);
    FileProbe(const FileProbe&) = delete;
    FileProbe& operator=(const FileProbe&) = delete;

    const QString& homeFolder() const { return m_home; }

    // The item's status, through a final symbolic link where links are followed.
    std::optional<struct stat> status(const QString& path) const;
    // Whether something is at `path` (a dangling link is nothing).
    bool exists(const QString& path) const;
    // Whether `path` is a folder, or a link to one where links are followed.
    bool isFolder(const QString& path) const;
    // The names of a folder's direct entries, hidden ones included, in the order the file
    // system gives them.
    std::optional<QStringList> list(const QString& folder) const;
    // A whole file of the home, read as HomeFileReader reads it, decoded as UTF-8; nothing when
    // it is not there, is passed over or is not valid UTF-8.
    std::optional<QString> readUtf8(const QString& path) const;

    // The links met below the home and not followed so far, as tilde paths, each once, in
    // code-point order.
    QStringList linksNotFollowed() const;

private:
    // Notes the first link on the way to `path` below the kept home, for a look that met one.
    void noteLinkOnTheWay(const QString& path) const;
    void note(const QString& link) const;

    QString m_home;
    MovedHomeFiles m_files;
    mutable QMutex m_lock;
    mutable QSet<QString> m_notFollowed;
};

} // namespace zuvo

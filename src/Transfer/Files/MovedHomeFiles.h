#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace zuvo {

class ConfinedFolder;

// The files of the home the source moves, as the source reaches them to look at and to read. A
// file is looked at without being opened, and opened only through what was looked at once that
// shows a regular file (openHeldRegularFile()): never a device, a named pipe or a socket put at
// its name, and never through a symbolic link at its name. When this process runs as root and
// another account owns the home (ConfinedFolder::keptHome()), a file below the home is reached
// from it one folder at a time by descriptor, following no link on the way; in a home of its own
// the links on the way are followed, as its user's own. A path outside the home (what the run
// wrote for itself, in its own temporary folder) is reached by its path. The folder of the last
// file reached below a kept home stays open for the next file in it. Safe on any thread.
class MovedHomeFiles {
public:
    // How reaching a file went.
    struct Reached {
        // The file opened, now the caller's to close; -1 when it was not opened.
        int fd = -1;
        // Its status, when it was opened or looked at.
        struct stat status {};
        // The errno of the step that failed; 0 when none did.
        int error = 0;
        // The failure came on the way to the file, at a folder (ELOOP: a symbolic link there).
        bool onTheWay = false;

        bool isRegularFile() const { return error == 0 && S_ISREG(status.st_mode); }
    };

    // Whether a symbolic link at the path itself is followed where the home's links are.
    enum class FinalLink { notFollowed, followedInOwnHome };

    explicit MovedHomeFiles(const QString& home);
    ~MovedHomeFiles();
    MovedHomeFiles(const MovedHomeFiles&) = delete;
    MovedHomeFiles& operator=(const MovedHomeFiles&) = delete;

    // The files of the home the source moves now (AppPaths::movedHome()).
    static std::shared_ptr<const MovedHomeFiles> ofMovedHome();

    // The home kept to, when this process follows no link in it.
    const std::optional<QString>& keptHome() const { return m_keptHome; }

    // Opens the regular file at `path` for reading, without blocking; what is no regular file is
    // not opened and fails with ELOOP (a link) or ENXIO.
    Reached open(const QString& path) const;
    // The status of what is at `path`, without opening it.
    Reached look(const QString& path, FinalLink link = FinalLink::notFollowed) const;
    // Whether what is at `path` carries the extended attribute `name` (its name on this
    // platform), told without opening it: in a home of this process's own a link there is
    // followed, below a kept home it carries none. Any failure answers false.
    bool hasAttribute(const QString& path, const QByteArray& name) const;
    // The names in the folder at `path` but "." and "..": in a home of this process's own a link
    // there is followed, below a kept home none on the way is; nothing when it cannot be read.
    std::optional<std::vector<QByteArray>> namesIn(const QString& path) const;

private:
    // An O_PATH descriptor of the entry at `path` itself, reached as the class tells; -1 with the
    // failure in `reached` when it cannot be.
    int reach(const QString& path, Reached& reached) const;
    // The folder `folder` below the kept home, the one held for the last file when it is that.
    std::shared_ptr<const ConfinedFolder> folderBelowHome(const QString& folder, Reached& reached) const;

    std::optional<QString> m_keptHome;
    // The kept home with a slash after it, for the paths below it.
    QString m_below;
    mutable QMutex m_lock;
    mutable QString m_lastFolderPath;
    mutable std::shared_ptr<const ConfinedFolder> m_lastFolder;
};

} // namespace zuvo

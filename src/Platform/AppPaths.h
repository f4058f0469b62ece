#pragma once

#include "Platform/HeldFolder.h"

#include <QString>
#include <QStringList>

namespace zuvo {

// Where the application keeps its own files on this platform.
class AppPaths {
public:
    // The root of the users' home folders.
    static QString usersRoot();
    // The home folder of the user running the application: the one HOME names. A process running
    // as root serves that home, whichever account's it is, and keeps its own things elsewhere
    // (see keepRootsOwnPlaces()).
    static QString homeFolder();
    // For a process running as root; called by the program first thing, before anything reads the
    // environment. The home HOME names stays homeFolder(), while HOME becomes root's own home as
    // the account database records it, and the XDG base folders named outside it are dropped: what
    // the libraries the program uses keep and read of their own (font caches and settings,
    // toolkit settings) is then root's, never what the account of the served home put there. The
    // display is reached with the key the served home keeps (its .Xauthority, where XAUTHORITY
    // names none), read as any small file of a home is and handed over as a private copy of
    // root's (privateTempFolder()); without one that can be read so, XAUTHORITY stays unset and
    // the log says why. Does nothing in a process not running as root.
    static void keepRootsOwnPlaces();
    // The home of the account running the application, where it keeps what is its own alone (its
    // desktop session's settings, its staged preferences, its applications): homeFolder(), but
    // root's own home in a program running as root that kept its own places.
    static QString ownHomeFolder();
    // The home whose data this computer moves as the source: that of the account chosen to move,
    // which this process may read; the running user's until one is chosen. What the source
    // lists, measures and scans is read there. Safe on any thread.
    static QString movedHome();
    // Makes `homeFolder` the moved home; an empty one makes it the running user's again.
    static void setMovedHome(const QString& homeFolder);
    // The application's data folder (created with mode 0700): below the data folder of the
    // account running the application. A process running as root keeps it below root's own home
    // as the account database records it, whatever HOME or XDG_DATA_HOME say: a home it serves
    // belongs to another account, whose links would lead root's state where that account likes.
    static QString applicationSupportFolder();
    // Where applicationSupportFolder() is, made or not.
    static QString applicationSupportPath();
    // Has a process running as root keep its data folder in `dataHome` in place of the
    // `.local/share` of root's home; an empty one gives it root's again. Test programs give each
    // process of theirs a folder of its own so.
    static void setRootDataHome(const QString& dataHome);
    // Checkpoints of interrupted transfers.
    static QString transfersFolder();
    // Stored migration logs.
    static QString logsFolder();
    // A folder of this process's own for temporary files (mode 0700), made once per process when
    // first asked for, and removed with its files when the process ends, after the programs the
    // process still runs are stopped; empty when it cannot be made, and once removed. The process
    // holds a lock on it for as long as it runs. It is never made again: what lies in it is made
    // and written through openFolder(), and fails once the folder is gone.
    static QString privateTempFolder();
    // Removes the private temporary folders that processes of this account left when they ended
    // without removing them (killed, or lost to the system); a folder whose process still runs
    // stays. What was removed.
    static QStringList removeAbandonedTempFolders();

    // The folder at `path` held open; with `make`, made with its missing parents first, the
    // folder itself with `mode`. One at or below the private temporary folder is reached from
    // that folder's own descriptor and made there (never the private folder itself), and fails,
    // saying so, once the private folder is gone. One at or below root's data folder, in a
    // process running as root, is reached from root's home folder by folder, following no link,
    // each of them root's, the missing ones made 0700. Any other is reached by its path.
    static HeldFolder openFolder(const QString& path, bool make = false, unsigned mode = 0700);
    // Creates `path` and its missing parents; the folder itself gets `mode`. In the private
    // temporary folder as openFolder() makes it.
    static bool ensureFolder(const QString& path, unsigned mode = 0700);
};

} // namespace zuvo

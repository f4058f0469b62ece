#pragma once

#include <QDir>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <sys/types.h>
#include <unistd.h>

namespace zuvo {

// Where the developer-tools scan looks outside the scanned home folder, and what it takes from
// the machine. system() gives the real places; tests point them at fixtures.
struct EngineeringToolsEnvironment {
    struct HomebrewLocation {
        // The installation prefix; the executable is "<prefix>/bin/brew" and the whole prefix
        // is measured.
        QString prefix;
        // The installation holds ARM64 code.
        bool isAppleSilicon = false;

        bool operator==(const HomebrewLocation&) const = default;
    };

    // Homebrew prefixes in order of preference: the first with an executable wins.
    QList<HomebrewLocation> homebrewLocations;
    QString rbenv;
    // The account the process runs as, and its home as the account database records it. Whose
    // home is scanned is told by the home's owner, not by HOME: a home of this account is its
    // own, whose programs it may run; another account's is read, and its tools are asked only
    // with that account's rights.
    uid_t processUid = ::geteuid();
    QString processHomeFolder;
    // The processor architecture of this machine as architectureName() gives it.
    QString architecture;
    // Where the tools' private folder for caches, logs and temporary files is made; with none,
    // no tool is asked.
    QString temporaryFolder = QDir::tempPath();
    // Where that folder is made for tools run as another account, which must reach it.
    QString sharedTemporaryFolder = QDir::tempPath();
    // What the tools see of the world besides the settings that keep them quiet: their search
    // path (of which only the folders that no other account controls are kept), and whatever
    // else the process was started with; another account's tools only the search path and the
    // locale of it. Empty, no tool is found on a search path.
    QProcessEnvironment toolEnvironment;

    static EngineeringToolsEnvironment system();

    // The name shown for a machine's processor: "ARM64", "x86-64", or the machine's own name for
    // any other.
    static QString architectureName(const QString& machine);

    bool operator==(const EngineeringToolsEnvironment&) const = default;
};

} // namespace zuvo

#pragma once

#include <QDir>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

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
    // Runs npm, pip3 and gem as found on the application's own search path.
    QString env;
    QString rbenv;
    // Home folder of the user the process runs as. The tools, which read that user's own
    // settings, are asked, and a program inside the scanned home is run, only when that home is
    // the one scanned: another account's home (root's program moving a user's) is only read.
    QString processHomeFolder;
    // The processor architecture of this machine as architectureName() gives it.
    QString architecture;
    // Where the tools' private folder for caches, logs and temporary files is made; with none,
    // no tool is asked.
    QString temporaryFolder = QDir::tempPath();
    // What the tools see of the world besides the settings that keep them quiet: their search
    // path, and the home folder where they read their configuration.
    QProcessEnvironment toolEnvironment = QProcessEnvironment::systemEnvironment();

    static EngineeringToolsEnvironment system();

    // Whether `homeFolder` is the process's own home.
    bool isProcessHome(const QString& homeFolder) const;

    // The name shown for a machine's processor: "ARM64", "x86-64", or the machine's own name for
    // any other.
    static QString architectureName(const QString& machine);

    bool operator==(const EngineeringToolsEnvironment&) const = default;
};

} // namespace zuvo

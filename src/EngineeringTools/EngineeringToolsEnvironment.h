#pragma once

#include <QList>
#include <QString>

namespace zuvo {

// Where the developer-tools scan looks outside the scanned home folder, and what it takes from
// the machine. system() gives the real places; tests point them at fixtures.
struct EngineeringToolsEnvironment {
    struct HomebrewLocation {
        // The installation prefix; the executable is "<prefix>/bin/brew" and the whole prefix
        // is measured.
        QString prefix;
        bool isAppleSilicon = false;

        bool operator==(const HomebrewLocation&) const = default;
    };

    // Homebrew prefixes in order of preference: the first with an executable wins.
    QList<HomebrewLocation> homebrewLocations;
    // The folder that holds Xcode.app.
    QString applicationsFolder;
    QString xcodeSelect;
    // Runs npm, pip3 and gem as found on the application's own search path.
    QString env;
    QString rbenv;
    // Home folder of the user the process runs as, where the cargo binaries are counted
    // whatever home folder is scanned.
    QString processHomeFolder;
    // The processor architecture of this machine, "arm64" or "x86_64".
    QString architecture;

    static EngineeringToolsEnvironment system();

    bool operator==(const EngineeringToolsEnvironment&) const = default;
};

} // namespace zuvo

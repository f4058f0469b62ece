#pragma once

#include <QString>

namespace zuvo {

// Where the application keeps its own files on this platform.
class AppPaths {
public:
    // The root of the users' home folders.
    static QString usersRoot();
    // The home folder of the user running the application.
    static QString homeFolder();
    // The application's data folder (created with mode 0700).
    static QString applicationSupportFolder();
    // Checkpoints of interrupted transfers.
    static QString transfersFolder();
    // Stored migration logs.
    static QString logsFolder();
    // A folder of this process's own for temporary files (mode 0700), made once per process.
    static QString privateTempFolder();

    // Creates `path` and its missing parents; the folder itself gets `mode`.
    static bool ensureFolder(const QString& path, unsigned mode = 0700);
};

} // namespace zuvo

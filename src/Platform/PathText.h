#pragma once

#include <QString>

namespace zuvo {

// Paths handled as text, without touching the file system. Home-relative paths are written
// "~" or "~/…" against the home folder of the user running the application; "~name/…" is no
// such path and stays as it is.
class PathText {
public:
    // A leading "~" or "~/" expanded against that home; any other path unchanged.
    static QString expandTilde(const QString& path);
    // The same against another home folder.
    static QString expandTilde(const QString& path, const QString& homeFolder);
    // `absolutePath` with that home written as "~" when it lies below it by whole components
    // ("/home/ann" is no prefix of "/home/anne/x"); any other path unchanged.
    static QString tildePath(const QString& absolutePath);
    // The same against another home folder; none, or "/", writes no "~".
    static QString tildePath(const QString& absolutePath, const QString& homeFolder);
    // The text after the last "/"; the whole text when there is none.
    static QString lastComponent(const QString& path);
};

} // namespace zuvo

#pragma once

#include <QByteArray>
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
    // A path as the system gives it, in bytes, as a person reads it: its UTF-8 as it stands when
    // it is all UTF-8; otherwise every byte that is not part of a UTF-8 character written "\xNN"
    // and every backslash "\\", so that two paths that differ only in such bytes read apart.
    static QString readable(const QByteArray& path);
};

} // namespace zuvo

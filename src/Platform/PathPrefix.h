#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

namespace zuvo {

// Path prefixes compared by whole components, on the text of the paths (no symbolic link is
// followed): "/home/ann" contains "/home/ann/x" but neither "/home/anne" nor "/home/ann/../x".
class PathPrefix {
public:
    // `path` with doubled slashes, "." and ".." removed lexically and no trailing slash.
    static QString normalised(const QString& path);

    // Whether `path` is `folder` itself or lies below it, both normalised first. An empty
    // folder contains nothing.
    static bool contains(const QString& folder, const QString& path);
    // The same for a folder and a path that are normalised already: a look-up made for every
    // received file need not clean the same paths again.
    static bool containsNormalised(const QString& folder, const QString& path);

    // Whether `path` lies strictly below `folder`.
    static bool containsStrictly(const QString& folder, const QString& path);

    // Whether `c` cannot be part of a path as configuration formats write paths: white space, a
    // quote or one of = : ; , < > ( ) [ ] { }, which separate a path from what is around it.
    static bool isSeparator(QChar c);

    // Whether a path that ends just before `position` in `text` ends there as a whole
    // component: at the end of the text, or before "/", a separator or "\" (an escape, as
    // JSON's "\/" or "\n").
    static bool endsComponentAt(const QString& text, qsizetype position);

    // Whether a path that starts at `position` in `text` is a whole path of this computer there,
    // not the tail of a longer one: at the start of the text, after a separator, after a URI's
    // "file://" (its "\/"-escaped form in JSON when `escaped`), or after the shell's ":-", ":+"
    // or ":?"; but not after "host:" or "user@host:", which name a path on another computer
    // ("nas:/home/ann", "ann@nas:/home/ann", as rsync, scp and git write them).
    static bool startsPathAt(const QString& text, qsizetype position, bool escaped = false);
    // Whether `before`, the text before a path, ends with "host:" or "user@host:" standing on
    // its own: at the start of the text or after a separator other than ":" (a list of folders
    // such as "$PATH:/home/ann/bin" or ".:/home/ann/lib" names none).
    static bool endsWithRemoteHost(QStringView before);
};

} // namespace zuvo

#pragma once

#include <QChar>
#include <QString>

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

    // Whether `path` lies strictly below `folder`.
    static bool containsStrictly(const QString& folder, const QString& path);

    // Whether a path that ends just before `position` in `text` ends there as a whole
    // component: at the end of the text, or before "/" or a character that cannot continue a
    // path component in a value (a quote, white space, ":", ";", "=").
    static bool endsComponentAt(const QString& text, qsizetype position);
};

} // namespace zuvo

#pragma once

#include <QString>

#include <optional>

namespace zuvo {

// The identifier under which an installed application is known, read from what lies in an
// application folder: an application bundle ("<name>.app", a folder whose Contents/Info.plist
// names a CFBundleIdentifier) or a desktop entry ("<id>.desktop", whose desktop-file ID is the
// file name without the suffix, as application stores name them by reverse-DNS identifier).
class ApplicationIdentity {
public:
    // Nothing for a path that is neither, is not readable, or carries no identifier.
    static std::optional<QString> identifierAt(const QString& path);

    static bool isBundleName(const QString& name);
    static bool isDesktopEntryName(const QString& name);

    static std::optional<QString> bundleIdentifier(const QString& bundlePath);
    static std::optional<QString> desktopEntryIdentifier(const QString& entryPath);
};

} // namespace zuvo

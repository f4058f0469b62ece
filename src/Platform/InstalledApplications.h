#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

// The applications installed on this machine, named by their identifiers: the bundle
// identifier of an application bundle ("<name>.app" with Contents/Info.plist) lying directly in
// an application folder, and the desktop-file identifier of a desktop entry (the reverse-DNS
// file name without ".desktop") lying directly in a folder of desktop entries, which is how
// Linux names installed applications. Sub-folders are not searched. Safe on any thread.
class InstalledApplications {
public:
    // The system's folders: "/Applications" and the user's "~/Applications" for bundles, the
    // XDG application folders (the user's first) for desktop entries.
    InstalledApplications();
    InstalledApplications(QStringList bundleFolders, QStringList desktopEntryFolders);

    static QStringList defaultBundleFolders();
    static QStringList defaultDesktopEntryFolders();

    const QStringList& bundleFolders() const { return m_bundleFolders; }
    const QStringList& desktopEntryFolders() const { return m_desktopEntryFolders; }

    // Every identifier found, bundles first, each once, in folder order. A folder that cannot
    // be listed adds nothing; an application without an identifier is left out.
    QStringList identifiers() const;

    // The identifier of the application at `path`: a bundle's CFBundleIdentifier, or a desktop
    // entry's file identifier when the entry describes an application that is not hidden.
    // Nothing for anything else.
    static std::optional<QString> identifierOf(const QString& path);

private:
    QStringList m_bundleFolders;
    QStringList m_desktopEntryFolders;
};

} // namespace zuvo

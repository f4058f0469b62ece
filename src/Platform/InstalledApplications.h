#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

// The applications installed on this machine, named by their desktop-file identifiers: the
// file name, without ".desktop", of a desktop entry describing a visible application that lies
// directly in a folder of desktop entries. A Flatpak application's entry is named by its
// application identifier, so it is named by that. Sub-folders are not searched. Safe on any
// thread.
class InstalledApplications {
public:
    // The desktop-entry folders of the user running the application.
    InstalledApplications();
    explicit InstalledApplications(QStringList desktopEntryFolders);

    // Where installed applications leave their desktop entries for the user whose home is
    // `homeFolder`, the user's own first: the XDG application folders, and the exports of
    // Flatpak (the user's and the system's) and of Snap. For another home than the running
    // user's, none of the running user's own folders.
    static QStringList defaultDesktopEntryFolders(const QString& homeFolder);
    static QStringList defaultDesktopEntryFolders();

    const QStringList& desktopEntryFolders() const { return m_desktopEntryFolders; }

    // Every identifier found, each once, in folder order. A folder that cannot be listed adds
    // nothing; the first folder holding an entry's file name decides, so a user's hidden entry
    // removes the system's entry of the same name.
    QStringList identifiers() const;

    // The identifier of the desktop entry at `path` when it describes an application that is
    // not hidden; nothing for anything else.
    static std::optional<QString> identifierOf(const QString& path);

    static constexpr const char* kDesktopEntrySuffix = ".desktop";

private:
    QStringList m_desktopEntryFolders;
};

} // namespace zuvo

#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"
#include "Platform/DconfSettings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace zuvo {

// System settings ("systemSettings"): the desktop's settings in dconf, a fixed set of groups.
// The source's listing exports each group with settings into a keyfile in a private temporary
// folder, and the keyfiles travel to "~/.config/_zuvo_settings/" of the receiving account. On
// the destination each received keyfile is rewritten for the new home (when the homes differ),
// loaded into dconf and then removed; nothing live is ever deleted. Lockdown and other
// administrator-set settings are never exported, and a keyfile holding any is kept, not
// applied.
class SystemSettingsHandler final : public CategoryTransferHandler {
public:
    struct SettingsGroup {
        // The keyfile's name without its suffix.
        QString name;
        // The dconf folder the group is, ending in "/".
        QString folder;
    };

    // Exports and applies the settings of the user running the application; the keyfiles are
    // exported into the process's temporary folder.
    explicit SystemSettingsHandler(QString categoryID);
    // `exportFolder` receives the exported keyfiles.
    SystemSettingsHandler(QString categoryID, DconfSettings settings, QString exportFolder);

    // In this order: the desktop (interface, background, input sources, keyboard shortcuts),
    // the file manager, the dock and panel, accessibility. A group does not carry what another
    // group holds below it.
    static const QList<SettingsGroup>& transferableGroups();
    // Settings below these folders are never exported nor applied.
    static const QStringList& blockedFolders();
    // The folder inside ~/.config where the keyfiles travel.
    static constexpr const char* kExportedCopiesFolder = "_zuvo_settings";
    static constexpr const char* kKeyfileSuffix = ".ini";

    QString categoryID() const override { return m_categoryID; }

    // One entry per group with settings, "~/.config/_zuvo_settings/<group>.ini", read from the
    // export folder; a group without settings, or whose export fails, is left out. The given
    // paths are not used. A blocked folder that holds settings of a group is named in the
    // report's entries not taken, by its dconf folder. Throws std::system_error when the export
    // folder cannot be made.
    QList<TransferManifest::FileItem> enumerateFiles(const QStringList& paths,
                                                     ListingReport* report = nullptr) const override;

    // The keyfiles are the system's own exports: nothing is refused.
    QStringList validateSourceAccess(const QList<TransferManifest::FileItem>& items) const override;

    // "Not a settings group this computer applies" for an incoming keyfile that names none of
    // the groups; it is received and kept.
    QList<DestinationProblem> preflightDestination(const QList<TransferManifest::FileItem>& items) const override;

    // The exported keyfiles, copies of the user's settings, go with their folder.
    void sourceTransferEnded() const override;

    // Rewrites the old account's paths inside the received keyfiles, then applies them.
    QCoro::Task<> finishImport(CategoryImport import) const override;
    bool rewritesContents() const override { return true; }

    // Loads each received keyfile that lies in the running user's own
    // "~/.config/_zuvo_settings/" and names a group into that group's folder, and removes it
    // once dconf took it; the folder goes when it is left empty. A keyfile that holds settings
    // below a blocked folder, or groups that are no folders, is kept and not applied, as is
    // one dconf refused and one placed in another account's home (whose settings this user
    // cannot write). Each of these is logged. The keyfiles dconf refused and those kept for
    // the receiving account `account` (its login name), each with why and the command that
    // applies it. The keyfiles dconf took go to `applied` when given, each with the settings
    // folder it was loaded into.
    QList<DestinationProblem> applyReceived(const QStringList& receivedFiles, const QString& account = QString(),
                                            QList<std::pair<QString, QString>>* applied = nullptr) const;

    // The group a keyfile's file name names, when it names one.
    static std::optional<SettingsGroup> groupOfFile(const QString& fileName);

    // `keyfile` without its groups of settings below any of `folders`, read as settings of
    // `folder`.
    static QByteArray withoutSettingsBelow(const QByteArray& keyfile, const QString& folder,
                                           const QStringList& folders);

private:
    // Where the keyfiles are exported: the given folder, or one in the process's temporary
    // folder, which is made only when the settings are exported.
    QString exportFolder() const;

    QString m_categoryID;
    DconfSettings m_settings;
    std::optional<QString> m_exportFolder;
};

} // namespace zuvo

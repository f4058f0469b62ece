#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"
#include "Platform/InstalledApplications.h"

namespace zuvo {

// Application data and preferences ("applicationData"): the applications' own folders of the
// home (settings in ~/.config, data in ~/.local/share, Flatpak applications' homes in
// ~/.var/app). The places of two other categories are left out: the keyrings move only with
// the keychain's own consent, and the live settings database changes only through dconf. On
// the destination it flags the applications whose data comes but which are not installed
// there; the files are still received, and the old account's paths are rewritten inside them.
class ApplicationDataHandler final : public CategoryTransferHandler {
public:
    // Judges against the system's installed applications.
    explicit ApplicationDataHandler(QString categoryID);
    ApplicationDataHandler(QString categoryID, InstalledApplications installed);

    // The places below the category's folders that it never lists (tilde paths).
    static const QStringList& leftOut();

    QString categoryID() const override { return m_categoryID; }

    // Every file below each path that exists, without the places left out.
    QList<TransferManifest::FileItem> enumerateFiles(const QStringList& paths,
                                                     ListingReport* report = nullptr) const override;

    // "App not installed on destination" once for each application folder with incoming
    // files (a Flatpak application's home, or a folder of ~/.config or ~/.local/share named by
    // a reverse-DNS identifier) whose application no installed desktop entry names.
    QList<DestinationProblem> preflightDestination(const QList<TransferManifest::FileItem>& items) const override;

    // Rewrites the old account's paths inside the received files.
    QCoro::Task<> finishImport(CategoryImport import) const override
    {
        import.rewriteSettingsFiles();
        co_return;
    }

private:
    QString m_categoryID;
    InstalledApplications m_installed;
};

} // namespace zuvo

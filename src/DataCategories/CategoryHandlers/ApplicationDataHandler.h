#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"
#include "Platform/InstalledApplications.h"

namespace zuvo {

// Application data and preferences ("applicationData"): the applications' own folders of the
// home (settings in ~/.config, data in ~/.local/share, Flatpak applications' homes in
// ~/.var/app). A place below them that another category names belongs to that category alone,
// selected or not: the keyrings move only with the keychain's own consent, the browsers'
// folders with the browser data, the editors' settings and the developer tools' named files
// with the developer tools, the received settings copies with the system settings. On the
// destination it flags the applications whose data comes but which are not installed there
// under any of their identifiers; the files are still received, and the old account's paths
// are rewritten inside them.
class ApplicationDataHandler final : public CategoryTransferHandler {
public:
    // Judges against the applications installed for the user running the application.
    explicit ApplicationDataHandler(QString categoryID);
    // Judges against `installed`: those of the account the data is received for.
    ApplicationDataHandler(QString categoryID, InstalledApplications installed);

    // The places below the category's folders that it never lists (tilde paths).
    static const QStringList& leftOut();

    QString categoryID() const override { return m_categoryID; }

    // Every file below each path that exists, without the places left out.
    QList<TransferManifest::FileItem> enumerateFiles(const QStringList& paths,
                                                     ListingReport* report = nullptr) const override;

    // "App not installed on destination", as a note, once for each application folder with
    // incoming files (a Flatpak application's home, or a folder of ~/.config or ~/.local/share
    // named by a reverse-DNS identifier) whose application no installed desktop entry names, by
    // any identifier it may be installed under: its data is received all the same.
    QList<DestinationProblem> preflightDestination(const QList<TransferManifest::FileItem>& items) const override;

    // Rewrites the old account's paths inside the received files.
    QCoro::Task<> finishImport(CategoryImport import) const override
    {
        co_await import.rewriteReceivedFiles();
    }
    bool rewritesContents() const override { return true; }

private:
    QString m_categoryID;
    InstalledApplications m_installed;
};

} // namespace zuvo

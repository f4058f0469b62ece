#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"
#include "Platform/InstalledApplications.h"

namespace zuvo {

// Application data and preferences ("applicationData"). On the destination it flags the
// preference files of applications that are not installed there; the files are still received,
// and the old account's paths are rewritten inside them.
class ApplicationDataHandler final : public CategoryTransferHandler {
public:
    // Judges against the system's installed applications.
    explicit ApplicationDataHandler(QString categoryID);
    ApplicationDataHandler(QString categoryID, InstalledApplications installed);

    QString categoryID() const override { return m_categoryID; }

    // Every file below each path that exists, walked as a folder: a path naming a single file
    // gives nothing.
    QList<TransferManifest::FileItem> enumerateFiles(const QStringList& paths) const override;

    // "App not installed on destination" for each preference file directly named after an
    // application identifier (three or more dots in its name) that no installed application
    // has. The platform's own and the global domains are never flagged.
    QList<DestinationProblem> preflightDestination(const QList<TransferManifest::FileItem>& items) const override;

    // Rewrites the old account's paths inside the received preferences files.
    QCoro::Task<> finishImport(CategoryImport import) const override
    {
        import.rewriteSettingsFiles();
        co_return;
    }

private:
    static bool isDefinitelyAppSpecific(const QString& tildePath);

    QString m_categoryID;
    InstalledApplications m_installed;
};

} // namespace zuvo

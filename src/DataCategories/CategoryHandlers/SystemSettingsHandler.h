#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"
#include "Platform/SettingsDomainStore.h"

namespace zuvo {

// System settings ("systemSettings"). Its listing exports a fixed set of settings domains into
// a private temporary folder; on the destination the received copies are imported into their
// domains. A domain that carries security, device-management or login settings is never
// imported, nor is any domain outside the exported set. The old account's paths are rewritten
// inside the received files.
class SystemSettingsHandler final : public CategoryTransferHandler {
public:
    // Exports and imports the running user's settings.
    explicit SystemSettingsHandler(QString categoryID);
    // `exportFolder` receives the exported copies.
    SystemSettingsHandler(QString categoryID, SettingsDomainStore store, QString exportFolder);

    // The 12 domains exported, in order.
    static const QStringList& transferableDomains();
    // A domain beginning with one of these is never imported.
    static const QStringList& blockedDomainPrefixes();
    // The folder below the home where the exported copies travel.
    static constexpr const char* kExportedCopiesFolder = "_zuvo_settings";

    QString categoryID() const override { return m_categoryID; }

    // One entry per domain exported, "~/Library/Preferences/_zuvo_settings/<domain>.plist";
    // a domain without settings is left out. The given paths are not used. Throws
    // std::system_error when the export folder cannot be made.
    QList<TransferManifest::FileItem> enumerateFiles(const QStringList& paths) const override;

    // The settings files are the system's own exports: nothing is refused.
    QStringList validateSourceAccess(const QList<TransferManifest::FileItem>& items) const override;

    // Imports each received file named after one of the exported domains into that domain.
    // A domain's own preferences file is left as it is, never imported into itself nor
    // deleted; only an exported copy is removed, and only after its import succeeded.
    void postImport(const QStringList& receivedFiles) const override;

    // Rewrites the old account's paths inside the received settings files.
    QCoro::Task<> finishImport(CategoryImport import) const override
    {
        import.rewriteSettingsFiles();
        co_return;
    }

private:
    QString m_categoryID;
    SettingsDomainStore m_store;
    QString m_exportFolder;
};

} // namespace zuvo

#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"

namespace zuvo {

// The developer tools ("engineeringTools"), whose files come from the developer-tools plan. The
// source checks none of them ahead: the file sender refuses one it cannot read. On the
// destination the old account's paths are rewritten inside every file of the category that
// can take it (the shell files, the tools' configuration with git's and ssh's, the editors'
// settings), and the SSH folder's modes are repaired through the privileged helper.
class EngineeringToolsHandler final : public CategoryTransferHandler {
public:
    explicit EngineeringToolsHandler(QString categoryID)
        : m_categoryID(std::move(categoryID))
    {
    }

    QString categoryID() const override { return m_categoryID; }

    // Nothing: no file is checked ahead.
    QStringList validateSourceAccess(const QList<TransferManifest::FileItem>& items) const override;

    QCoro::Task<> finishImport(CategoryImport import) const override;
    bool rewritesContents() const override { return true; }

    // A path inside the SSH folder, or the folder itself.
    static bool isInSSHFolder(const QString& relativePath);

private:
    QString m_categoryID;
};

} // namespace zuvo

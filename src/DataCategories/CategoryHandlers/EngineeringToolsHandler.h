#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"

namespace zuvo {

// The developer tools ("engineeringTools"), whose files come from the developer-tools plan. The
// source checks none of them ahead: the file sender refuses one it cannot read. On the
// destination the old account's paths are rewritten inside the shell and tool configuration
// files and the editors' settings, and the SSH folder's modes are repaired through the privileged helper.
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

    // A shell or tool configuration file that names the home folder, by its last path
    // component (exactly, case-sensitive).
    static bool isShellOrToolConfig(const QString& relativePath);
    // A file of an editor's settings folder, whose paths name the home as the dotfiles do.
    static bool isEditorSettings(const QString& relativePath);
    // A path inside the SSH folder, or the folder itself.
    static bool isInSSHFolder(const QString& relativePath);

private:
    QString m_categoryID;
};

} // namespace zuvo

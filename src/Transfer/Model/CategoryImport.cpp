#include "Transfer/Model/CategoryImport.h"

#include "Transfer/Accounts/UserAccountMapper.h"

namespace zuvo {

QList<TransferManifest::FileItem> CategoryImport::completedItems() const
{
    QList<TransferManifest::FileItem> completed;
    for (const TransferManifest::FileItem& item : items) {
        if (item.transferStatus == TransferManifest::FileTransferStatus::completed)
            completed.append(item);
    }
    return completed;
}

bool CategoryImport::rewritesPaths() const
{
    return mapper && mapper->mapping() && mapper->mapping()->rewritesPaths();
}

void CategoryImport::rewriteSettingsFiles() const
{
    if (!rewritesPaths())
        return;
    for (const TransferManifest::FileItem& item : completedItems()) {
        // A refused path was never written.
        const auto file = placement.target(item.relativePath);
        if (!file)
            continue;
        if (file->endsWith(QLatin1String(".plist")))
            mapper->rewritePlistPaths(*file);
        else
            mapper->rewriteTextFilePaths(*file);
    }
}

void CategoryImport::rewriteTextFiles(const std::function<bool(const QString& relativePath)>& selected) const
{
    if (!rewritesPaths())
        return;
    for (const TransferManifest::FileItem& item : completedItems()) {
        if (!selected(item.relativePath))
            continue;
        if (const auto file = placement.target(item.relativePath))
            mapper->rewriteTextFilePaths(*file);
    }
}

} // namespace zuvo

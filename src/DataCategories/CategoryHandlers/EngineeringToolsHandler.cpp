#include "DataCategories/CategoryHandlers/EngineeringToolsHandler.h"

#include "Helpers/HelperRequests.h"

#include <algorithm>

namespace zuvo {

QStringList EngineeringToolsHandler::validateSourceAccess(const QList<TransferManifest::FileItem>&) const
{
    return {};
}

QCoro::Task<> EngineeringToolsHandler::finishImport(CategoryImport import) const
{
    co_await import.rewriteReceivedFiles();

    // The SSH folder's modes matter to the tools that read it; without the helper it keeps the
    // modes it arrived with.
    const bool hasSSHFolder = std::any_of(import.items.cbegin(), import.items.cend(),
                                          [](const auto& item) { return isInSSHFolder(item.relativePath); });
    if (!import.mapping || !import.helper || !hasSSHFolder)
        co_return;
    HelperRequests helper(*import.helper);
    co_await helper.fixSSHPermissions(import.mapping->destinationHomeFolder, import.mapping->destinationUsername);
}

bool EngineeringToolsHandler::isInSSHFolder(const QString& relativePath)
{
    return relativePath.contains(QLatin1String("/.ssh/")) || relativePath.endsWith(QLatin1String("/.ssh"));
}

} // namespace zuvo

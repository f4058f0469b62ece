#include "Transfer/Destination/CategoryFinalizer.h"

#include "Platform/Outcome.h"
#include "Transfer/Accounts/PermissionsCorrector.h"
#include "Transfer/Model/CategoryImport.h"
#include "Transfer/Model/FileError.h"
#include "Transfer/TransferEngine.h"

namespace zuvo {

CategoryFinalizer::CategoryFinalizer(TransferEngine& engine)
    : m_engine(engine)
{
}

void CategoryFinalizer::checkCategory(const QString& categoryID, const TransferManifest& manifest)
{
    const CategoryTransferHandler* handler = m_engine.handler(categoryID);
    if (!handler)
        return;
    const QList<CategoryTransferHandler::DestinationProblem> problems =
        handler->preflightDestination(manifest.itemsForCategory(categoryID));
    const QDateTime now = m_engine.clock().now();
    for (const CategoryTransferHandler::DestinationProblem& problem : problems)
        m_engine.progress().addFileError(FileError::make(problem.path, categoryID, problem.reason, now));
}

QCoro::Task<> CategoryFinalizer::finishCategory(const QString& categoryID, const TransferManifest& manifest,
                                                const FilePlacement& placement)
{
    // A category can hold many thousands of files: gathering them and the handler's
    // post-processing run on the thread pool, on a copy of the manifest that shares its items.
    const std::shared_ptr<const CategoryTransferHandler> handler = m_engine.categoryHandlers().find(categoryID);
    auto gather = [manifest, categoryID, handler, placement] {
        QList<TransferManifest::FileItem> items = manifest.itemsForCategory(categoryID);
        if (handler) {
            // Where the files were placed: in the mapped home, not the running user's.
            QStringList received;
            for (const TransferManifest::FileItem& item : items) {
                if (item.transferStatus != TransferManifest::FileTransferStatus::completed)
                    continue;
                if (const auto placed = placement.target(item.relativePath))
                    received.append(*placed);
            }
            try {
                handler->postImport(received);
            } catch (...) {
                // A category's post-processing never fails the transfer.
            }
        }
        return items;
    };
    QCoro::Task<QList<TransferManifest::FileItem>> gathering = onThreadPool(std::move(gather));
    QList<TransferManifest::FileItem> items = co_await m_engine.whileAlive(std::move(gathering));
    const CategoryImport import{categoryID,
                                std::move(items),
                                placement,
                                m_engine.userMapping(),
                                m_engine.userMapper(),
                                &m_engine.helperClient()};
    if (handler)
        co_await m_engine.whileAlive(handler->finishImport(import));

    if (const TransferEngine::CategoryFinalizedCallback callback = m_engine.onDestinationCategoryFinalized()) {
        const QList<TransferManifest::FileItem> completed = import.completedItems();
        co_await m_engine.whileAlive(callback(categoryID, completed));
    }
}

QCoro::Task<> CategoryFinalizer::correctOwnership(const TransferManifest& manifest, const FilePlacement& placement)
{
    const std::optional<UserMapping>& mapping = m_engine.userMapping();
    PermissionsCorrector* corrector = m_engine.permissionsCorrector();
    if (!mapping || !mapping->homesDiffer() || !corrector)
        co_return;
    QStringList paths;
    for (const TransferManifest::FileItem& item : manifest.items()) {
        if (item.transferStatus != TransferManifest::FileTransferStatus::completed)
            continue;
        if (const auto file = placement.target(item.relativePath))
            paths.append(*file);
    }
    const QString home = mapping->destinationHomeFolder;
    const QString owner = mapping->destinationUsername;
    co_await m_engine.whileAlive(corrector->correctOwnership(home, owner, paths));
}

} // namespace zuvo

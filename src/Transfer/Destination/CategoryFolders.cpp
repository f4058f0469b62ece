#include "Transfer/Destination/CategoryFolders.h"

#include "Transfer/Destination/DirectFolderSink.h"
#include "Transfer/Destination/HelperFolderSink.h"
#include "Transfer/Destination/ReceivedFiles.h"

#include <algorithm>
#include <memory>

namespace zuvo {

CategoryFolders::CategoryFolders(ReceivedFiles& files)
    : m_files(files)
{
}

QCoro::Task<std::unique_ptr<FolderSink>> CategoryFolders::sink()
{
    const bool throughHelper = co_await m_files.writesThroughHelper();
    if (throughHelper)
        co_return std::make_unique<HelperFolderSink>(m_files.helper(), *m_files.helperOwner(), m_files.alive());
    co_return std::make_unique<DirectFolderSink>(m_files);
}

std::vector<FolderSink::Folder> CategoryFolders::toPlace(const TransferManifest& manifest, const QString& categoryID,
                                                         FolderSink::Problems* refused) const
{
    std::vector<FolderSink::Folder> placed;
    for (const TransferManifest::FolderItem& folder : manifest.foldersOfCategory(categoryID)) {
        // The home itself keeps its own mode and time.
        if (folder.relativePath == QLatin1String("~") || m_leftOut.contains(folder.relativePath))
            continue;
        const std::optional<QString> target = m_files.target(folder.relativePath);
        if (m_files.refuses(target)) {
            if (refused)
                refused->emplace_back(folder.relativePath, QStringLiteral("Protected path"));
            continue;
        }
        placed.push_back({folder.relativePath, *target, folder.permissionBits(), folder.modified});
    }
    return placed;
}

QCoro::Task<FolderSink::Problems> CategoryFolders::make(const TransferManifest& manifest, const QString& categoryID)
{
    FolderSink::Problems problems;
    std::vector<FolderSink::Folder> folders = toPlace(manifest, categoryID, &problems);
    if (folders.empty())
        co_return problems;
    const std::unique_ptr<FolderSink> folderSink = co_await sink();
    const FolderSink::Problems unmade = co_await folderSink->make(std::move(folders));
    for (const auto& [path, problem] : unmade) {
        m_unmade.insert(path);
        problems.emplace_back(path, problem);
    }
    co_return problems;
}

QCoro::Task<FolderSink::Problems> CategoryFolders::finish(const TransferManifest& manifest, const QString& categoryID)
{
    std::vector<FolderSink::Folder> folders = toPlace(manifest, categoryID, nullptr);
    // One that could not be made was told already; one that merged into another's place takes
    // that one's mode and time.
    const FilePlacement& placement = m_files.placement();
    std::erase_if(folders, [this, &placement](const FolderSink::Folder& folder) {
        return (!folder.mode && !folder.modified) || m_unmade.contains(folder.relativePath)
            || placement.givesWay(folder.relativePath);
    });
    if (folders.empty())
        co_return FolderSink::Problems();
    // The deepest first: setting a folder's own time must come after everything inside it.
    std::stable_sort(folders.begin(), folders.end(), [](const FolderSink::Folder& a, const FolderSink::Folder& b) {
        return a.target.count(QLatin1Char('/')) > b.target.count(QLatin1Char('/'));
    });
    const std::unique_ptr<FolderSink> folderSink = co_await sink();
    co_return co_await folderSink->finish(std::move(folders));
}

} // namespace zuvo

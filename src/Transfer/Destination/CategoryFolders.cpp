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

void CategoryFolders::takeUp(const QStringList& made, const std::map<QString, FolderState>& found)
{
    for (const QString& path : made) {
        if (!m_made.contains(path)) {
            m_made.insert(path);
            m_madeInOrder.append(path);
        }
    }
    for (const auto& [path, state] : found) {
        if (!m_made.contains(path))
            m_found.insert({path, state});
    }
}

QCoro::Task<std::unique_ptr<FolderSink>> CategoryFolders::sink()
{
    const bool throughHelper = co_await m_files.writesThroughHelper();
    if (throughHelper)
        co_return std::make_unique<HelperFolderSink>(m_files);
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

void CategoryFolders::deepestFirst(std::vector<FolderSink::Folder>& folders)
{
    std::stable_sort(folders.begin(), folders.end(), [](const FolderSink::Folder& a, const FolderSink::Folder& b) {
        return a.target.count(QLatin1Char('/')) > b.target.count(QLatin1Char('/'));
    });
}

QCoro::Task<FolderSink::Problems> CategoryFolders::make(const TransferManifest& manifest, const QString& categoryID)
{
    FolderSink::Problems problems;
    std::vector<FolderSink::Folder> folders = toPlace(manifest, categoryID, &problems);
    if (folders.empty())
        co_return problems;
    const std::unique_ptr<FolderSink> folderSink = co_await sink();
    FolderSink::Made made = co_await folderSink->make(folders);
    for (const auto& [path, problem] : made.problems) {
        m_unmade.insert(path);
        problems.emplace_back(path, problem);
    }
    for (const QString& path : std::as_const(made.made)) {
        if (!m_made.contains(path) && !m_found.contains(path)) {
            m_made.insert(path);
            m_madeInOrder.append(path);
        }
    }
    for (const auto& [path, state] : made.found) {
        // One this transfer made before stays its own; one found before is given back as it
        // was then, not as this transfer left it.
        if (!m_made.contains(path))
            m_found.insert({path, state});
    }
    for (const FolderSink::Folder& folder : folders) {
        if (m_found.contains(folder.relativePath))
            m_open.insert_or_assign(folder.relativePath, folder);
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
        return m_unmade.contains(folder.relativePath) || placement.givesWay(folder.relativePath);
    });
    deepestFirst(folders);
    std::vector<FolderSink::Folder> made;
    std::vector<std::pair<FolderSink::Folder, FolderState>> found;
    for (FolderSink::Folder& folder : folders) {
        if (const auto was = m_found.find(folder.relativePath); was != m_found.end()) {
            m_open.erase(folder.relativePath);
            found.emplace_back(std::move(folder), was->second);
        } else if (m_made.contains(folder.relativePath) && (folder.mode || folder.modified)) {
            made.push_back(std::move(folder));
        }
    }
    if (made.empty() && found.empty())
        co_return FolderSink::Problems();
    const std::unique_ptr<FolderSink> folderSink = co_await sink();
    FolderSink::Problems problems;
    if (!made.empty())
        problems = co_await folderSink->finish(std::move(made));
    if (!found.empty()) {
        const FolderSink::Problems notGivenBack = co_await folderSink->giveBack(std::move(found));
        problems.insert(problems.end(), notGivenBack.begin(), notGivenBack.end());
    }
    co_return problems;
}

QCoro::Task<> CategoryFolders::giveBack()
{
    if (m_open.empty())
        co_return;
    std::vector<FolderSink::Folder> folders;
    for (auto& [path, folder] : std::exchange(m_open, {}))
        folders.push_back(std::move(folder));
    deepestFirst(folders);
    std::vector<std::pair<FolderSink::Folder, FolderState>> found;
    for (FolderSink::Folder& folder : folders) {
        const FolderState was = m_found.at(folder.relativePath);
        found.emplace_back(std::move(folder), was);
    }
    const std::unique_ptr<FolderSink> folderSink = co_await sink();
    co_await folderSink->giveBack(std::move(found));
}

} // namespace zuvo

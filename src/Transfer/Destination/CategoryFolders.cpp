/*
 * Keeps the record of which category folders and way folders the transfer made or found, and
 * drives a FolderSink over them in three phases: make when a category starts, finish when it
 * completes, giveBack when the run ends. make fills m_made, m_madeInOrder, m_found,
 * m_foundOnTheWay and m_unmade, and finish and giveBack read them, so a category's make must come
 * before its finish. takeUp seeds the same sets from an earlier run's record. Each phase asks
 * sink() afresh whether to write through the helper or directly.
 */
#include "Transfer/Destination/CategoryFolders.h"

#include "Platform/PathText.h"
#include "Transfer/Destination/DirectFolderSink.h"
#include "Transfer/Destination/HelperFolderSink.h"
#include "Transfer/Destination/ReceivedFileSink.h"
#include "Transfer/Destination/ReceivedFiles.h"

#include <algorithm>
#include <memory>

namespace zuvo {

CategoryFolders::CategoryFolders(ReceivedFiles& files)
    : m_files(files)
{
}

void CategoryFolders::takeUp(const QStringList& made, const std::map<QString, FolderState>& found,
                             const std::map<QString, FolderState>& foundPlaces)
{
    // Duplicates are dropped so m_madeInOrder stays in first-made order with each path once.
    for (const QString& path : made) {
        if (!m_made.contains(path)) {
            m_made.insert(path);
            m_madeInOrder.append(path);
        }
    }
    // Where the listed found folders land, so that foundPlaces entries for them are not taken
    // again as way folders.
    QSet<QString> listedFound;
    for (const auto& [path, state] : found) {
        // A folder recorded both as made and as found counts as made.
        if (!m_made.contains(path)) {
            m_found.insert({path, state});
            listedFound.insert(m_files.placement().placed(path));
        }
    }
    for (const auto& [place, state] : foundPlaces) {
        if (!listedFound.contains(place))
            m_foundOnTheWay.insert({place, state});
    }
}

// Built back from the two maps that takeUp splits it into.
std::map<QString, FolderState> CategoryFolders::foundPlaces() const
{
    std::map<QString, FolderState> places = m_foundOnTheWay;
    // insert keeps an existing key, so a way folder's entry wins over a listed folder landing at
    // the same place.
    for (const auto& [path, state] : m_found)
        places.insert({m_files.placement().placed(path), state});
    return places;
}

QCoro::Task<std::unique_ptr<FolderSink>> CategoryFolders::sink()
{
    // Decided on each call, so make, finish and giveBack each follow the current answer.
    const bool throughHelper = co_await m_files.writesThroughHelper();
    if (throughHelper)
        co_return std::make_unique<HelperFolderSink>(m_files);
    co_return std::make_unique<DirectFolderSink>(m_files);
}

std::vector<FolderSink::Folder> CategoryFolders::toPlace(const TransferManifest& manifest, const QString& categoryID,
                                                         FolderSink::Problems* refused) const
{
    std::vector<FolderSink::Folder> placed;
    // Yields the category's folders minus the home and the ones left out; a refused target is
    // reported only when `refused` is given, which finish does not do since make reported it
    // already.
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
    // Depth is the number of slashes in the target: "/home/u/a/b" (4) sorts before "/home/u/a"
    // (3); stable, so equal depths keep manifest order.
    std::stable_sort(folders.begin(), folders.end(), [](const FolderSink::Folder& a, const FolderSink::Folder& b) {
        return a.target.count(QLatin1Char('/')) > b.target.count(QLatin1Char('/'));
    });
}

CategoryFolders::Places CategoryFolders::placesOf(const TransferManifest& manifest) const
{
    const FilePlacement& placement = m_files.placement();
    Places places;
    for (const TransferManifest::FolderItem& folder : manifest.folders)
        places.listed.insert(placement.placed(folder.relativePath));
    for (const TransferManifest::WayFolder& folder : manifest.wayFolders)
        places.way.insert({placement.placed(folder.relativePath), folder});
    return places;
}

FolderSink::Folder CategoryFolders::folderAt(const QString& place, const Places& places) const
{
    // The place itself serves as the relative path; mode and time stay empty, and so take the
    // sink's default, unless the manifest's way folders told them.
    FolderSink::Folder folder{place, PathText::expandTilde(place, m_files.placement().rule.homeFolder()), {}, {}};
    if (const auto told = places.way.find(place); told != places.way.end()) {
        folder.mode = told->second.permissionBits();
        folder.modified = told->second.modified;
    }
    return folder;
}

std::vector<FolderSink::Folder> CategoryFolders::wayOf(const TransferManifest& manifest, const QString& categoryID,
                                                       const Places& places) const
{
    const FilePlacement& placement = m_files.placement();
    std::vector<FolderSink::Folder> way;
    QSet<QString> seen;
    // From the deepest up: above a place seen before, every place was seen with it.
    const auto addAbove = [&](const QString& place) {
        // Walks up the place's ancestors; for "~/.local/share/x" it visits "~/.local/share",
        // "~/.local" and, at slash 1, "~", then stops as no slash lies before index 1.
        for (qsizetype slash = place.lastIndexOf(QLatin1Char('/')); slash >= 1;
             slash = place.lastIndexOf(QLatin1Char('/'), slash - 1)) {
            const QString above = place.left(slash);
            // Everything above a seen place was added together with it, so the walk can end here.
            if (seen.contains(above))
                return;
            seen.insert(above);
            // Listed folders are made by toPlace, not as way folders.
            if (!places.listed.contains(above))
                way.push_back(folderAt(above, places));
        }
    };
    QSet<QString> listedPaths;
    for (const TransferManifest::FolderItem& folder : manifest.foldersOfCategory(categoryID)) {
        listedPaths.insert(folder.relativePath);
        addAbove(placement.placed(folder.relativePath));
    }
    // A file in a folder of the category is below the places above that folder.
    QSet<QString> parents;
    // Files whose parent is a listed folder of the category, or a parent already walked, add
    // nothing new.
    for (const qsizetype index : manifest.indexesForCategory(categoryID)) {
        const QString& path = manifest.item(index).relativePath;
        const QString parent = path.left(path.lastIndexOf(QLatin1Char('/')));
        if (listedPaths.contains(parent) || parents.contains(parent))
            continue;
        parents.insert(parent);
        // Walking from the file's own place covers its parent and everything above.
        addAbove(placement.placed(path));
    }
    return way;
}

std::vector<std::pair<FolderSink::Folder, FolderState>> CategoryFolders::foundOnTheWay() const
{
    const QString home = m_files.placement().rule.homeFolder();
    std::vector<std::pair<FolderSink::Folder, FolderState>> found;
    for (const auto& [place, state] : m_foundOnTheWay)
        found.push_back({{place, PathText::expandTilde(place, home), {}, {}}, state});
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.target.count(QLatin1Char('/')) > b.first.target.count(QLatin1Char('/'));
    });
    return found;
}

QCoro::Task<FolderSink::Problems> CategoryFolders::make(const TransferManifest& manifest, const QString& categoryID)
{
    FolderSink::Problems problems;
    std::vector<FolderSink::Folder> folders = toPlace(manifest, categoryID, &problems);
    const Places places = placesOf(manifest);
    std::vector<FolderSink::Folder> way = wayOf(manifest, categoryID, places);
    // What is recorded already is looked at no more: it may have changed since.
    std::erase_if(way, [this](const FolderSink::Folder& folder) {
        return m_foundOnTheWay.contains(folder.relativePath) || m_files.madeFolder(folder.relativePath);
    });
    // Nothing to do, so no sink is opened.
    if (folders.empty() && way.empty())
        co_return problems;
    const std::unique_ptr<FolderSink> folderSink = co_await sink();
    // Looked at before anything lands in them.
    if (!way.empty()) {
        // Records the way folders' state before any folder below them is made.
        const std::map<QString, FolderState> found = co_await folderSink->lookAt(std::move(way));
        m_foundOnTheWay.insert(found.begin(), found.end());
    }
    if (folders.empty())
        co_return problems;
    FolderSink::Made made = co_await folderSink->make(folders);
    for (const auto& [path, problem] : made.problems) {
        // Remembered so finish skips it.
        m_unmade.insert(path);
        problems.emplace_back(path, problem);
    }
    // One the transfer made on the way to an earlier category's files is its own.
    const FilePlacement& placement = m_files.placement();
    for (auto found = made.found.begin(); found != made.found.end();) {
        // A folder the sink found already there, but that this transfer made for an earlier
        // category, is moved over to made unless it was recorded as found.
        if (m_found.contains(found->first) || !m_files.madeFolder(placement.placed(found->first))) {
            ++found;
            continue;
        }
        made.made.append(found->first);
        found = made.found.erase(found);
    }
    for (const QString& path : std::as_const(made.made)) {
        // A path already found stays found, so its original state is given back.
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
    co_return problems;
}

QCoro::Task<FolderSink::Problems> CategoryFolders::finish(const TransferManifest& manifest, const QString& categoryID)
{
    // Refused ones drop out silently here; make reported them.
    std::vector<FolderSink::Folder> folders = toPlace(manifest, categoryID, nullptr);
    // One that could not be made was told already; one that merged into another's place takes
    // that one's mode and time.
    const FilePlacement& placement = m_files.placement();
    std::erase_if(folders, [this, &placement](const FolderSink::Folder& folder) {
        return m_unmade.contains(folder.relativePath) || placement.givesWay(folder.relativePath);
    });
    std::vector<FolderSink::Folder> made;
    std::vector<std::pair<FolderSink::Folder, FolderState>> found;
    // Found folders are paired with their recorded state; made ones get their mode through
    // folderModeFor; a folder in neither set is left alone.
    for (FolderSink::Folder& folder : folders) {
        if (const auto was = m_found.find(folder.relativePath); was != m_found.end()) {
            found.emplace_back(std::move(folder), was->second);
        } else if (m_made.contains(folder.relativePath)) {
            folder.mode = ReceivedFileSink::folderModeFor(folder.mode);
            made.push_back(std::move(folder));
        }
    }
    // The folders made on the way, whichever category made them: once more after every category
    // that may have placed something in them, those still there (what a category applied takes
    // its own away).
    const Places places = placesOf(manifest);
    std::vector<FolderSink::Folder> madeOnTheWay;
    // Every way folder made so far, not only this category's, as later categories may have placed
    // into them.
    for (const QString& place : m_files.madeFolders()) {
        if (!places.listed.contains(place))
            madeOnTheWay.push_back(folderAt(place, places));
    }
    for (std::pair<FolderSink::Folder, FolderState>& way : foundOnTheWay())
        found.push_back(std::move(way));
    if (made.empty() && found.empty() && madeOnTheWay.empty())
        co_return FolderSink::Problems();
    const std::unique_ptr<FolderSink> folderSink = co_await sink();
    if (!madeOnTheWay.empty()) {
        // Used only to see which still exist; those removed since are skipped.
        const std::map<QString, FolderState> there = co_await folderSink->lookAt(madeOnTheWay);
        for (FolderSink::Folder& folder : madeOnTheWay) {
            if (!there.contains(folder.relativePath))
                continue;
            folder.mode = ReceivedFileSink::folderModeFor(folder.mode);
            made.push_back(std::move(folder));
        }
    }
    // Both lists go deepest first, so a folder's time is set after everything inside it.
    deepestFirst(made);
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.target.count(QLatin1Char('/')) > b.first.target.count(QLatin1Char('/'));
    });
    FolderSink::Problems problems;
    // Made folders are finished before found ones are given back, and the problems of both are
    // joined.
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
    // Every one, not only those of categories that did not finish: what ends the run, a cancel's
    // removals among it, may have changed them since their category finished.
    std::vector<FolderSink::Folder> folders;
    for (const auto& [path, state] : m_found) {
        // A path with no target is skipped.
        if (const std::optional<QString> target = m_files.target(path))
            folders.push_back({path, *target, {}, {}});
    }
    deepestFirst(folders);
    std::vector<std::pair<FolderSink::Folder, FolderState>> found;
    for (FolderSink::Folder& folder : folders) {
        // Cannot throw: every folder here was built from a key of m_found.
        const FolderState was = m_found.at(folder.relativePath);
        found.emplace_back(std::move(folder), was);
    }
    // Those on the way last: they hold the others.
    for (std::pair<FolderSink::Folder, FolderState>& way : foundOnTheWay())
        found.push_back(std::move(way));
    // With nothing found, no sink is opened.
    if (found.empty())
        co_return;
    const std::unique_ptr<FolderSink> folderSink = co_await sink();
    co_await folderSink->giveBack(std::move(found));
}

} // namespace zuvo

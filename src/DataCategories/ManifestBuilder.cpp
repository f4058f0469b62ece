#include "DataCategories/ManifestBuilder.h"

#include "DataCategories/CategoryHandlers/DefaultCategoryHandlers.h"
#include "Platform/AppPaths.h"
#include "Platform/ConfinedFolder.h"
#include "Platform/HomePlaces.h"
#include "Platform/HostIdentity.h"
#include "Platform/Log.h"
#include "Platform/Outcome.h"
#include "Transfer/Model/CategoryID.h"

#include <QHash>
#include <QSet>

#include <utility>

#include <sys/stat.h>

ZUVO_LOGGING_CATEGORY(lcManifestBuilder, "ManifestBuilder")

namespace zuvo {

namespace manifestbuilder {
namespace {

// How specific a category's claim on a path is: the length of the longest of its listing's
// roots that holds the path; -1 for none.
qsizetype claimOn(const QString& path, const CategoryTransferHandler::ListingReport* report)
{
    qsizetype longest = -1;
    if (!report)
        return longest;
    for (const QString& root : report->roots) {
        if (root.size() > longest && HomePlaces::isInside({root}, path))
            longest = root.size();
    }
    return longest;
}

// Drops every entry whose path an earlier or more specific one has, keeping for each path the
// one whose category took it from the most specific place (a folder added to the user files
// inside a browser's folder leaves that browser's files to the browser), the first on a tie.
// Folders and entries not taken are kept once by the same rule.
template<typename Entry, typename PathOf>
void keepOnce(QList<Entry>& entries, const BuiltManifest& built, PathOf pathOf)
{
    QHash<QString, qsizetype> first;
    QSet<QString> repeated;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString& path = pathOf(entries.at(i));
        if (first.contains(path))
            repeated.insert(path);
        else
            first.insert(path, i);
    }
    if (repeated.isEmpty())
        return;
    QHash<QString, std::pair<qsizetype, qsizetype>> kept;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString& path = pathOf(entries.at(i));
        if (!repeated.contains(path))
            continue;
        const BuiltManifest::CategoryListing* listing = built.listingOf(entries.at(i).categoryID);
        const qsizetype claim = claimOn(path, listing ? &listing->report : nullptr);
        const auto best = kept.constFind(path);
        if (best == kept.constEnd() || claim > best->second)
            kept.insert(path, {i, claim});
    }
    QList<Entry> once;
    once.reserve(entries.size() - repeated.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString& path = pathOf(entries.at(i));
        if (!repeated.contains(path) || kept.value(path).first == i)
            once.append(std::move(entries[i]));
    }
    entries = std::move(once);
}

void keepEachPathOnce(BuiltManifest& built, QList<TransferManifest::FileItem>& items)
{
    keepOnce(items, built, [](const TransferManifest::FileItem& item) -> const QString& { return item.relativePath; });
    keepOnce(built.manifest.folders, built,
             [](const TransferManifest::FolderItem& folder) -> const QString& { return folder.relativePath; });
    const auto pathOf = [](const TransferManifest::UnlistedEntry& entry) -> const QString& { return entry.path; };
    keepOnce(built.manifest.unlisted, built, pathOf);
    keepOnce(built.manifest.notMoved, built, pathOf);
}

// The folders of `home` above what the manifest moves that are none of its folders, the home
// itself apart, each with its permission bits and time: a destination that has to make one on
// its way gives it the source's. Only real folders: a link on the way tells nothing.
QList<TransferManifest::WayFolder> wayFolders(const QList<TransferManifest::FileItem>& items,
                                              const QList<TransferManifest::FolderItem>& folders, const QString& home)
{
    QSet<QString> listed;
    for (const TransferManifest::FolderItem& folder : folders)
        listed.insert(folder.relativePath);
    QSet<QString> seen;
    QStringList above;
    const auto addAbove = [&](const QString& path) {
        const QString parent = path.left(path.lastIndexOf(QLatin1Char('/')));
        // What a listed folder holds is below the folders above that one, which it adds itself.
        if (parent.size() < 3 || listed.contains(parent) || seen.contains(parent))
            return;
        for (qsizetype slash = path.indexOf(QLatin1Char('/'), 2); slash > 0;
             slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
            const QString folder = path.left(slash);
            if (!seen.contains(folder)) {
                seen.insert(folder);
                if (!listed.contains(folder))
                    above.append(folder);
            }
        }
    };
    for (const TransferManifest::FolderItem& folder : folders)
        addAbove(folder.relativePath);
    for (const TransferManifest::FileItem& item : items)
        addAbove(item.relativePath);
    QList<TransferManifest::WayFolder> way;
    // Below a home whose links this process does not follow, reached from the home.
    const std::optional<QString> keptHome = ConfinedFolder::keptHome(home);
    for (const QString& folder : std::as_const(above)) {
        struct stat status {};
        if (!folder.startsWith(QLatin1String("~/"))
            || ConfinedFolder::statusOf(keptHome, home + folder.mid(1), status) != 0 || !S_ISDIR(status.st_mode))
            continue;
        const qint64 msecs = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
        way.append({folder, quint16(status.st_mode & 0777), QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC)});
    }
    return way;
}

} // namespace
} // namespace manifestbuilder

const BuiltManifest::CategoryListing* BuiltManifest::listingOf(const QString& categoryID) const
{
    for (const CategoryListing& listing : listings) {
        if (listing.categoryID == categoryID)
            return &listing;
    }
    return nullptr;
}

ManifestBuilder::ManifestBuilder()
    : ManifestBuilder(listingCategoryHandlers())
{
}

ManifestBuilder::ManifestBuilder(CategoryHandlerTable handlers)
    : m_handlers(std::move(handlers))
{
}

BuiltManifest ManifestBuilder::build(const ManifestRequest& request) const
{
    BuiltManifest built;
    QStringList categoryIDs;
    QList<TransferManifest::FileItem> items;
    for (const DataCategory& category : request.categories) {
        categoryIDs.append(category.id);
        const QStringList paths = category.id == CategoryID::userFiles ? request.userFilesPaths : category.paths;
        const std::shared_ptr<const CategoryTransferHandler> handler = m_handlers.listerOf(category.id);
        BuiltManifest::CategoryListing listing{category.id, {}};
        try {
            items.append(handler->enumerateFiles(paths, &listing.report));
        } catch (const std::exception& error) {
            qCWarning(lcManifestBuilder, "The category %s could not be listed: %s", qUtf8Printable(category.id),
                      Log::privateUtf8(QString::fromUtf8(error.what())).constData());
            listing.report.unlisted.append({QStringLiteral("~"), category.id,
                                            QStringLiteral("The category could not be listed: ")
                                                + QString::fromUtf8(error.what())});
        }
        // What the walk left behind, and the folders it walked, travel with the manifest: the
        // destination tells its user what did not come, and makes every folder, the empty ones
        // too, with the source's mode and time.
        built.manifest.unlisted.append(listing.report.unlisted);
        built.manifest.notMoved.append(listing.report.notTaken);
        for (const CategoryTransferHandler::WalkedFolder& folder : listing.report.folders)
            built.manifest.folders.append({folder.path, category.id, quint16(folder.mode & 0777), folder.modified});
        built.listings.append(std::move(listing));
    }

    if (request.engineering) {
        BuiltManifest::CategoryListing listing{QString(CategoryID::engineeringTools), {}};
        QList<TransferManifest::FileItem> tools;
        try {
            tools = request.engineering->buildManifestItems(AppPaths::movedHome(), request.userMapping, &listing.report);
        } catch (const std::exception& error) {
            // As a category whose listing fails: nothing of it moves, and the entries not taken
            // say why.
            qCWarning(lcManifestBuilder, "The developer tools could not be listed: %s",
                      Log::privateUtf8(QString::fromUtf8(error.what())).constData());
            listing.report = {};
            listing.report.unlisted.append({QStringLiteral("~"), listing.categoryID,
                                            QStringLiteral("The developer tools could not be listed: ")
                                                + QString::fromUtf8(error.what())});
        }
        if (!tools.isEmpty() || !listing.report.unlisted.isEmpty()) {
            items.append(tools);
            if (!categoryIDs.contains(CategoryID::engineeringTools))
                categoryIDs.append(CategoryID::engineeringTools);
            built.manifest.unlisted.append(listing.report.unlisted);
            built.manifest.notMoved.append(listing.report.notTaken);
            for (const CategoryTransferHandler::WalkedFolder& folder : std::as_const(listing.report.folders))
                built.manifest.folders.append({folder.path, listing.categoryID, folder.mode, folder.modified});
            built.listings.append(std::move(listing));
        }
    }
    manifestbuilder::keepEachPathOnce(built, items);

    TransferManifest& manifest = built.manifest;
    manifest.transferID = request.transferID;
    const QString host = HostIdentity::hostName();
    manifest.sourceHostname = host.isEmpty() ? QStringLiteral("Unknown") : host;
    for (TransferManifest::FileItem& item : items) {
        // Only the permission bits travel: no setuid, setgid or sticky bit goes to the peer.
        if (item.mode)
            item.mode = quint16(*item.mode & 0777);
        manifest.totalSize += item.size;
    }
    manifest.categoryIDs = categoryIDs;
    manifest.categoryOrder = categoryIDs;
    manifest.createdAt = request.createdAt;
    // The destination puts each user folder's files in its own folder of the same kind.
    manifest.userFolders = HomePlaces::userFoldersByKind(AppPaths::movedHome());
    manifest.wayFolders = manifestbuilder::wayFolders(items, manifest.folders, AppPaths::movedHome());
    manifest.setItems(std::move(items));
    return built;
}

QCoro::Task<BuiltManifest> ManifestBuilder::buildOnThreadPool(ManifestRequest request)
{
    // Made outside the co_await: GCC 12 destroys a capturing lambda inside the awaited
    // expression twice.
    QCoro::Task<BuiltManifest> building =
        onThreadPool([request = std::move(request)] { return ManifestBuilder().build(request); });
    co_return co_await std::move(building);
}

} // namespace zuvo

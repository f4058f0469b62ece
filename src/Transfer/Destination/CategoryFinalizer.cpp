#include "Transfer/Destination/CategoryFinalizer.h"

#include "Platform/AppPaths.h"
#include "Platform/Outcome.h"
#include "Platform/PathPrefix.h"
#include "Transfer/Accounts/PermissionsCorrector.h"
#include "Transfer/Files/FileHasher.h"
#include "Transfer/Files/VerificationHasher.h"
#include "Transfer/Model/CategoryImport.h"
#include "Transfer/Model/FileError.h"
#include "Transfer/TransferEngine.h"

#include <QFile>

#include <sys/stat.h>

namespace zuvo {

namespace {

// What a file's content is known by on disk: a rewrite in place or a replacement of the file
// changes one of these.
struct DiskState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;

    bool operator==(const DiskState&) const = default;
};

std::optional<DiskState> diskStateOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return DiskState{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// A completed file of the category where it was placed, as it was before the post-processing.
struct PlacedFile {
    QString relativePath;
    QString path;
    std::optional<DiskState> state;
    // The hash of the bytes received; nothing when it is unknown and the file is not verified.
    std::optional<QString> receivedHash;
};

std::vector<PlacedFile> placedFiles(const QList<TransferManifest::FileItem>& items, const FilePlacement& placement,
                                    const QHash<QString, QString>& receivedHashes)
{
    std::vector<PlacedFile> files;
    for (const TransferManifest::FileItem& item : items) {
        if (item.transferStatus != TransferManifest::FileTransferStatus::completed)
            continue;
        const auto target = placement.target(item.relativePath);
        if (!target)
            continue;
        PlacedFile file{item.relativePath, *target, diskStateOf(*target), std::nullopt};
        if (const auto known = receivedHashes.constFind(item.relativePath); known != receivedHashes.cend()) {
            file.receivedHash = *known;
        } else if (file.state && item.size <= VerificationHasher::kMaxFileSize) {
            try {
                file.receivedHash = FileHasher::sha256OfFile(*target);
            } catch (...) {
                // Unreadable now: the verification finds it so too.
            }
        }
        files.push_back(std::move(file));
    }
    return files;
}

// The received hashes of the files whose state on disk is not what it was.
std::map<QString, QString> changedFiles(const std::vector<PlacedFile>& before)
{
    std::map<QString, QString> changed;
    for (const PlacedFile& file : before) {
        if (file.state && file.receivedHash && diskStateOf(file.path) != file.state)
            changed.emplace(file.relativePath, *file.receivedHash);
    }
    return changed;
}

// The staged-preferences service works in the running user's home; files placed in another
// account's home stay there as received.
bool landsInRunningUsersHome(const std::optional<UserMapping>& mapping)
{
    return !mapping
        || PathPrefix::normalised(mapping->destinationHomeFolder) == PathPrefix::normalised(AppPaths::homeFolder());
}

} // namespace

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

QCoro::Task<std::map<QString, QString>> CategoryFinalizer::finishCategory(const QString& categoryID,
                                                                          const TransferManifest& manifest,
                                                                          const FilePlacement& placement,
                                                                          QHash<QString, QString> receivedHashes)
{
    // A category can hold many thousands of files: gathering them and the handler's
    // post-processing run on the thread pool, on a copy of the manifest that shares its items.
    // What the completed files are before it tells afterwards which ones this side changed.
    const std::shared_ptr<const CategoryTransferHandler> handler = m_engine.categoryHandlers().find(categoryID);
    const TransferEngine::CategoryFinalizedCallback handOver =
        landsInRunningUsersHome(m_engine.userMapping()) ? m_engine.onDestinationCategoryFinalized() : nullptr;
    auto before = std::make_shared<std::vector<PlacedFile>>();
    auto gather = [manifest, categoryID, handler, placement, receivedHashes = std::move(receivedHashes), before,
                   watched = handler || handOver] {
        QList<TransferManifest::FileItem> items = manifest.itemsForCategory(categoryID);
        // Without post-processing or hand-over nothing changes the files.
        if (watched)
            *before = placedFiles(items, placement, receivedHashes);
        if (handler) {
            // Where the files were placed: in the mapped home, not the running user's.
            QStringList received;
            for (const PlacedFile& file : *before)
                received.append(file.path);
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

    if (handOver) {
        const QList<TransferManifest::FileItem> completed = import.completedItems();
        co_await m_engine.whileAlive(handOver(categoryID, completed));
    }

    QCoro::Task<std::map<QString, QString>> comparing = onThreadPool([before] { return changedFiles(*before); });
    co_return co_await m_engine.whileAlive(std::move(comparing));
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

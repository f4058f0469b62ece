#include "Transfer/Destination/CategoryFinalizer.h"

#include "Platform/AppPaths.h"
#include "Platform/ConfinedFolder.h"
#include "Platform/Log.h"
#include "Platform/Outcome.h"
#include "Platform/PathPrefix.h"
#include "Transfer/Accounts/PermissionsCorrector.h"
#include "Transfer/Destination/ReceivedFiles.h"
#include "Transfer/Files/FileHasher.h"
#include "Transfer/Files/VerificationHasher.h"
#include "Transfer/Model/CategoryImport.h"
#include "Transfer/Model/FileError.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/TransferLog.h"
#include "Transfer/Wire/FileStamp.h"
#include "Transfer/Wire/PeerText.h"

#include <QFile>

#include <algorithm>

#include <sys/stat.h>

namespace zuvo {

namespace {

std::optional<DiskState> diskStateOf(const QString& path, const std::optional<QString>& keptHome)
{
    struct stat info {};
    if (ConfinedFolder::statusOf(keptHome, path, info) != 0)
        return std::nullopt;
    return DiskState::of(info);
}

// A completed file of the category where it was placed, as it was before the post-processing.
struct PlacedFile {
    qsizetype index = 0;
    QString path;
    std::optional<DiskState> state;
    // The hash of the bytes received; nothing when it is unknown and the file is not verified.
    std::optional<CategoryFinalizer::ReceivedDigest> received;
};

std::optional<CategoryFinalizer::ReceivedDigest> digestOfFile(qsizetype index, const QString& path,
                                                              const std::optional<QString>& keptHome)
{
    try {
        const QString hex = keptHome ? FileHasher::sha256OfFileIn(keptHome, path) : FileHasher::sha256OfFile(path);
        return CategoryFinalizer::ReceivedDigest::of(index, hex);
    } catch (...) {
        // Unreadable now: the verification finds it so too.
        return std::nullopt;
    }
}

// The category's completed files, by index, and where each was placed.
std::vector<std::pair<qsizetype, QString>> placedTargets(const TransferManifest& manifest, const QString& categoryID,
                                                         const FilePlacement& placement)
{
    std::vector<std::pair<qsizetype, QString>> targets;
    for (const qsizetype index : manifest.indexesForCategory(categoryID)) {
        const TransferManifest::FileItem& item = manifest.item(index);
        if (item.transferStatus != TransferManifest::FileTransferStatus::completed)
            continue;
        if (auto target = placement.target(item.relativePath))
            targets.emplace_back(index, std::move(*target));
    }
    return targets;
}

// `received` is ordered by index.
std::vector<PlacedFile> placedFiles(const TransferManifest& manifest,
                                    const std::vector<std::pair<qsizetype, QString>>& targets,
                                    const FilePlacement& placement,
                                    const std::vector<CategoryFinalizer::ReceivedDigest>& received)
{
    const std::optional<QString> keptHome = ConfinedFolder::keptHome(placement.rule.homeFolder());
    std::vector<PlacedFile> files;
    for (const auto& [index, target] : targets) {
        PlacedFile file{index, target, diskStateOf(target, keptHome), std::nullopt};
        const auto known = std::lower_bound(received.cbegin(), received.cend(), index,
                                            [](const auto& digest, qsizetype wanted) { return digest.index < wanted; });
        if (known != received.cend() && known->index == index)
            file.received = *known;
        else if (file.state && manifest.item(index).size <= VerificationHasher::kMaxFileSize)
            file.received = digestOfFile(index, target, keptHome);
        files.push_back(std::move(file));
    }
    return files;
}

// The files whose state on disk is not what it was.
CategoryFinalizer::Changed changedFiles(const TransferManifest& manifest, const std::vector<PlacedFile>& before,
                                        const std::optional<QString>& keptHome)
{
    CategoryFinalizer::Changed changed;
    for (const PlacedFile& file : before) {
        if (!file.state)
            continue;
        std::optional<DiskState> now = diskStateOf(file.path, keptHome);
        // The change time too: a rewrite in place may keep the size and the modification time.
        if (now && now->unchangedSince(*file.state))
            continue;
        const QString& relativePath = manifest.item(file.index).relativePath;
        if (now)
            changed.landedAs.emplace(relativePath, FileStamp::text(*now));
        changed.states.emplace(file.path, std::move(now));
        if (file.received)
            changed.receivedHashes.emplace(relativePath, file.received->hex());
    }
    return changed;
}

// The staged-preferences service works in the running user's home; files placed in another
// account's home stay there as received.
bool landsInRunningUsersHome(const std::optional<UserMapping>& mapping)
{
    return !mapping
        || PathPrefix::normalised(mapping->destinationHomeFolder) == PathPrefix::normalised(AppPaths::ownHomeFolder());
}

} // namespace

CategoryFinalizer::ReceivedDigest CategoryFinalizer::ReceivedDigest::of(qsizetype index, const QString& hex)
{
    ReceivedDigest received{index, {}};
    const QByteArray digest = QByteArray::fromHex(hex.toLatin1());
    std::copy_n(digest.constData(), std::min<qsizetype>(digest.size(), Sha256::kDigestSize), received.digest.begin());
    return received;
}

QString CategoryFinalizer::ReceivedDigest::hex() const
{
    return QString::fromLatin1(QByteArray(digest.data(), Sha256::kDigestSize).toHex());
}

CategoryFinalizer::CategoryFinalizer(TransferEngine& engine, ReceivedFiles& files)
    : m_engine(engine)
    , m_files(files)
    , m_folders(files)
{
}

QCoro::Task<> CategoryFinalizer::startCategory(const QString& categoryID, const TransferManifest& manifest)
{
    // What the source's listing did not take comes with the manifest; the source reports it too.
    TransferProgress& progress = m_engine.progress();
    const QDateTime now = m_engine.clock().now();
    for (const TransferManifest::UnlistedEntry& entry : manifest.unlistedOfCategory(categoryID)) {
        const QString path = PeerText::plain(entry.path, PeerText::kMaxPath);
        const QString reason = PeerText::plain(entry.reason);
        qCWarning(lcTransferEngine, "Not sent by the source: %s: %s", Log::privateUtf8(path).constData(),
                  Log::privateUtf8(reason).constData());
        progress.addFileError(FileError::make(path, categoryID, reason, now));
    }
    for (const TransferManifest::UnlistedEntry& entry : manifest.notMovedOfCategory(categoryID))
        progress.addNotMoved(
            {PeerText::plain(entry.path, PeerText::kMaxPath), categoryID, PeerText::plain(entry.reason)});
    m_engine.emitProgress();
    checkCategory(categoryID, manifest);
    const FolderSink::Problems problems = co_await m_folders.make(manifest, categoryID);
    recordFolderProblems(problems, categoryID);
}

void CategoryFinalizer::checkCategory(const QString& categoryID, const TransferManifest& manifest)
{
    const CategoryTransferHandler* handler = m_engine.handler(categoryID);
    if (!handler)
        return;
    const QList<CategoryTransferHandler::DestinationProblem> problems =
        handler->preflightDestination(manifest.itemsForCategory(categoryID));
    TransferProgress& progress = m_engine.progress();
    for (const CategoryTransferHandler::DestinationProblem& problem : problems) {
        if (problem.isNote)
            progress.addNote({problem.path, categoryID, problem.reason});
        else
            progress.addCategoryIssue({problem.path, categoryID, problem.reason});
    }
}

QCoro::Task<CategoryFinalizer::Changed> CategoryFinalizer::finishCategory(const QString& categoryID,
                                                                          const TransferManifest& manifest,
                                                                          std::vector<ReceivedDigest> received)
{
    const FilePlacement& placement = m_files.placement();
    // A category can hold many thousands of files: gathering them and the handler's
    // post-processing run on the thread pool, on a copy of the manifest that shares its items.
    // What the completed files are before it tells afterwards which ones this side changed.
    const std::shared_ptr<const CategoryTransferHandler> handler = m_engine.categoryHandlers().find(categoryID);
    const TransferEngine::CategoryFinalizedCallback handOver =
        landsInRunningUsersHome(m_engine.userMapping()) ? m_engine.onDestinationCategoryFinalized() : nullptr;
    auto before = std::make_shared<std::vector<PlacedFile>>();
    auto gather = [manifest, categoryID, handler, placement, received = std::move(received), before,
                   watched = (handler && handler->changesReceivedFiles()) || handOver]() mutable {
        const std::vector<std::pair<qsizetype, QString>> targets =
            watched || handler ? placedTargets(manifest, categoryID, placement)
                               : std::vector<std::pair<qsizetype, QString>>();
        // Without post-processing that changes them or a hand-over nothing changes the files.
        if (watched) {
            std::sort(received.begin(), received.end(),
                      [](const ReceivedDigest& a, const ReceivedDigest& b) { return a.index < b.index; });
            *before = placedFiles(manifest, targets, placement, received);
        }
        if (handler) {
            // Where the files were placed: in the mapped home, not the running user's.
            QStringList paths;
            for (const auto& [index, target] : targets)
                paths.append(target);
            try {
                handler->postImport(paths, placement.rule.homeFolder());
            } catch (...) {
                // A category's post-processing never fails the transfer.
            }
        }
        return manifest.itemsForCategory(categoryID);
    };
    QCoro::Task<QList<TransferManifest::FileItem>> gathering = onThreadPool(std::move(gather));
    QList<TransferManifest::FileItem> items = co_await m_engine.whileAlive(std::move(gathering));
    const CategoryImport import{categoryID,
                                std::move(items),
                                placement,
                                m_engine.userMapping(),
                                m_engine.userMapper(),
                                &m_engine.helperClient(),
                                m_files.rewrittenBeforePlacing()};
    if (handler) {
        co_await m_engine.whileAlive(handler->finishImport(import));
        recordImportIssues(*import.issues, categoryID);
        m_applied.append(*import.applied);
    }

    const std::optional<QString> keptHome = ConfinedFolder::keptHome(placement.rule.homeFolder());
    // What each file is as it is handed over, rewritten or not: what the hand-over holds of it.
    std::map<QString, DiskState> handedOver;
    if (handOver) {
        QCoro::Task<std::map<QString, DiskState>> looking = onThreadPool([before, keptHome] {
            std::map<QString, DiskState> states;
            for (const PlacedFile& file : *before) {
                if (std::optional<DiskState> state = diskStateOf(file.path, keptHome))
                    states.emplace(file.path, *state);
            }
            return states;
        });
        handedOver = co_await m_engine.whileAlive(std::move(looking));
        const QList<TransferManifest::FileItem> completed = import.completedItems();
        co_await m_engine.whileAlive(handOver(categoryID, completed));
    }

    QCoro::Task<Changed> comparing =
        onThreadPool([manifest, before, keptHome] { return changedFiles(manifest, *before, keptHome); });
    Changed changed = co_await m_engine.whileAlive(std::move(comparing));
    for (const auto& [path, state] : changed.states) {
        const auto handed = handedOver.find(path);
        if (!state && handed != handedOver.end())
            changed.handedOverAs.emplace(path, handed->second);
    }
    // Last, so that neither a read-only folder nor a time set too early stands in the way of
    // what the finishing did.
    const FolderSink::Problems problems = co_await m_folders.finish(manifest, categoryID);
    recordFolderProblems(problems, categoryID);
    co_return changed;
}

void CategoryFinalizer::recordImportIssues(const QList<CategoryImport::Issue>& issues, const QString& categoryID)
{
    for (const CategoryImport::Issue& issue : issues) {
        qCCritical(lcTransferEngine, "Finishing %s: %s", Log::privateUtf8(issue.path).constData(),
                   Log::privateUtf8(issue.reason).constData());
        m_engine.progress().addCategoryIssue({issue.path, categoryID, issue.reason});
    }
    if (!issues.isEmpty())
        m_engine.emitProgress();
}

void CategoryFinalizer::recordFolderProblems(const FolderSink::Problems& problems, const QString& categoryID)
{
    for (const auto& [path, problem] : problems) {
        qCCritical(lcTransferEngine, "Folder %s: %s", Log::privateUtf8(path).constData(),
                   Log::privateUtf8(problem).constData());
        m_engine.progress().addCategoryIssue({path, categoryID, problem});
    }
    if (!problems.empty())
        m_engine.emitProgress();
}

QCoro::Task<> CategoryFinalizer::correctOwnership(const TransferManifest& manifest)
{
    const FilePlacement& placement = m_files.placement();
    const std::optional<UserMapping>& mapping = m_engine.userMapping();
    PermissionsCorrector* corrector = m_engine.permissionsCorrector();
    // Another account's files are given to it wherever its home is, as are those placed in
    // another home than the source's.
    if (!mapping || (!mapping->homesDiffer() && !m_files.forAnotherAccount()) || !corrector)
        co_return;
    QStringList paths;
    for (const TransferManifest::FileItem& item : manifest.items()) {
        if (item.transferStatus != TransferManifest::FileTransferStatus::completed)
            continue;
        if (const auto file = placement.target(item.relativePath))
            paths.append(*file);
    }
    co_await m_engine.whileAlive(
        corrector->correctOwnership(placement.rule.homeFolder(), mapping->destinationUsername, paths));
}

} // namespace zuvo

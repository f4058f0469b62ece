#include "Transfer/Source/SourceRun.h"

#include "Platform/AppPaths.h"
#include "Platform/Json.h"
#include "Platform/Log.h"
#include "Platform/Outcome.h"
#include "Platform/PathText.h"
#include "Transfer/Files/SourceFileReader.h"
#include "Transfer/Files/VerificationHasher.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "Transfer/Model/FileError.h"
#include "Transfer/Source/SourcePlan.h"
#include "Transfer/TransferChannel.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/TransferLog.h"
#include "Transfer/Wire/FileStamp.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/VerificationRecord.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>

#include <sys/stat.h>

namespace zuvo {

namespace {

// The folders among `folders` that are gone or cannot be read now, with why.
QList<TransferAccount::Entry> goneFolders(const MovedHomeFiles& files,
                                          const QList<TransferManifest::FolderItem>& folders)
{
    QList<TransferAccount::Entry> gone;
    const QString home = AppPaths::movedHome();
    for (const TransferManifest::FolderItem& folder : folders) {
        // A folder of a category may be a link in a home of this process's own, as it was listed.
        const MovedHomeFiles::Reached reached =
            files.look(PathText::expandTilde(folder.relativePath, home), MovedHomeFiles::FinalLink::followedInOwnHome);
        const struct stat& status = reached.status;
        if (reached.error != 0)
            gone.append({folder.relativePath, folder.categoryID, SourceFileReader::unreadableReason(reached)});
        else if (!S_ISDIR(status.st_mode))
            gone.append({folder.relativePath, folder.categoryID, QStringLiteral("No longer a folder")});
    }
    return gone;
}

} // namespace

SourceRun::SourceRun(TransferEngine& engine, TransferManifest manifest)
    : m_engine(engine)
    , m_working(std::move(manifest))
    , m_files(MovedHomeFiles::ofMovedHome())
    , m_sender(engine, m_files)
{
    // The destination applies the policy chosen here, unless its own profile fixes one.
    m_working.conflictPolicy = engine.conflictPolicy();
}

QCoro::Task<> SourceRun::run()
{
    m_engine.beginRun();
    // However the run ends, the engine gone with it too: nothing the listing made for it
    // outlives it.
    const auto ended = qScopeGuard([handlers = m_engine.categoryHandlers().handlers()] {
        for (const auto& [categoryID, handler] : handlers)
            handler->sourceTransferEnded();
    });
    TransferProgress& progress = m_engine.progress();
    std::optional<MessageHeader> heardCancel;
    std::exception_ptr failure;
    try {
        co_await exchangeManifest();
        for (qsizetype k = 0; k < m_working.categoryOrder.size() && !m_engine.isCancelled(); ++k) {
            const bool goesOn = co_await sendCategory(k);
            if (!goesOn) {
                m_sender.dropOpenedAhead();
                co_return;
            }
        }
        m_sender.dropOpenedAhead();
        m_engine.storeManifest(m_working);
        if (m_engine.isCancelled())
            co_await awaitCancelAnswer();
        else {
            const std::optional<std::uint32_t> mismatches = co_await runVerification();
            co_await completeTransfer(mismatches);
        }
    } catch (const TransferChannel::PeerCancelled& cancel) {
        heardCancel = cancel.header;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    m_sender.dropOpenedAhead();
    if (heardCancel) {
        // Where this run stopped is where the transfer ends.
        m_engine.storeManifest(m_working);
        co_await m_engine.hearCancel(*heardCancel);
        co_await awaitAccountAfterCleanUp();
    } else if (failure && !m_engine.isCancelled()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            endWithFailure(error);
        }
        co_return;
    }
    // A cancelled run whose answer did not come ends cancelled all the same.
    progress.endRun();
    if (!m_engine.isCancelled())
        progress.setComplete(true);
    m_engine.emitProgress();
    m_engine.finishProgressStream();
}

QCoro::Task<> SourceRun::awaitCancelAnswer()
{
    co_await m_engine.tellCancel(m_engine.ownAccount());
    // What the destination sent before it heard the cancel is passed over, up to its answer,
    // which receiveReply() throws.
    for (;;)
        co_await m_engine.channel().receiveReply(TransferEngine::kCancelAnswerLimit);
}

QCoro::Task<> SourceRun::awaitAccountAfterCleanUp()
{
    // An earlier destination tells nothing after it: the account it told with the cancel stands.
    if (!m_engine.peerSettlesAfterCleanUp())
        co_return;
    TransferProgress& progress = m_engine.progress();
    std::optional<TransferAccount> account = co_await accountAfterCleanUp();
    if (!account) {
        // The destination removes what the transfer placed there, but this side does not hear
        // what stayed: nothing counts as moved, and nothing as landed anywhere.
        account = progress.agreedAccount() ? progress.account() : m_engine.ownAccount();
        account->bytesTransferred = 0;
        account->filesCompleted = 0;
        if (account->entries) {
            for (TransferAccount::CategoryFigures& figures : account->entries->categories) {
                figures.bytesTransferred = 0;
                figures.filesCompleted = 0;
            }
            for (SharedPlace& shared : account->entries->sharedPlaces)
                shared.placedAs.clear();
        }
    }
    progress.setAgreedAccount(account);
    m_engine.emitProgress();
}

QCoro::Task<std::optional<TransferAccount>> SourceRun::accountAfterCleanUp()
{
    if (!m_engine.channel().isConnected())
        co_return std::nullopt;
    std::optional<QByteArray> told;
    try {
        // Whatever the destination sent before it heard the cancel is passed over.
        while (!told) {
            try {
                co_await m_engine.channel().receiveReply(TransferEngine::kCleanUpLimit);
            } catch (const TransferChannel::PeerCancelled& cancel) {
                told = cancel.payload;
            }
        }
    } catch (const ObjectDestroyed&) {
        throw;
    } catch (const std::exception&) {
        // The destination is gone before it told.
        co_return std::nullopt;
    }
    // Nothing the destination lists is kept beyond what a sound one could list of this transfer.
    auto decode = [payload = *told, entries = m_working.accountableEntries()] {
        return TransferAccount::fromPeer(payload, entries);
    };
    QCoro::Task<std::optional<TransferAccount>> decoding = onThreadPool(std::move(decode));
    std::optional<TransferAccount> account = co_await m_engine.whileAlive(std::move(decoding));
    if (!account || !account->entries)
        co_return std::nullopt;
    // What stayed is the destination's to tell, within the transfer; the run's start and end (as
    // this side told them) and this computer's name are this side's own.
    co_return TransferAccount::settled(m_engine.withinTransferPaths(*account), m_engine.accountAsTold());
}

void SourceRun::endWithFailure(const std::exception& error)
{
    m_sender.dropOpenedAhead();
    const QString text = QString::fromUtf8(error.what());
    qCCritical(lcTransferEngine, "Transfer failed: %s", Log::privateUtf8(text).constData());
    TransferProgress& progress = m_engine.progress();
    // Wherever the connection was lost, the destination keeps what it received and its
    // checkpoint: a later transfer goes on from there.
    if (m_engine.channel().isLossOfPeer(error))
        endForLostPeer();
    if (const auto* transfer = dynamic_cast<const TransferError*>(&error)) {
        progress.setOutOfSpace(transfer->kind() == TransferError::Kind::insufficientDiskSpace);
        progress.setRefused(transfer->isRefusal());
    }
    progress.setError(text);
    progress.endRun();
    m_engine.emitProgress();
    m_engine.finishProgressStream();
}

void SourceRun::endForLostPeer()
{
    TransferProgress& progress = m_engine.progress();
    progress.setResumable(true);
    // The run lasted until now, however long ago the destination was last heard.
    progress.setCompletedAt(m_engine.clock().now());
}

QCoro::Task<> SourceRun::exchangeManifest()
{
    // A manifest of many files takes a while to encode; that happens off the main thread. It
    // travels as the payload: a header field would carry it base64-encoded.
    auto encode = [manifest = m_working] { return manifest.encodedCompact(); };
    QCoro::Task<QByteArray> encoding = onThreadPool(std::move(encode));
    QByteArray payload = co_await m_engine.whileAlive(std::move(encoding));
    // What the destination sends of this transfer (its checkpoint, its hashes with its account,
    // its account after a cancel) is no larger than a sound one's: a larger record is refused
    // before it is read.
    const std::uint32_t recordLimit = m_working.peerRecordLimit();
    for (const MessageType kind : {MessageType::manifestAck, MessageType::verificationResponse, MessageType::error})
        m_engine.channel().connection()->limitPayload(kind, recordLimit);
    // The run starts as the manifest goes, as it does on the destination when it arrives: the
    // two sides measure the same run.
    m_engine.progress().setStartedAt(m_engine.clock().now());
    co_await m_engine.channel().sendRecord(MessageType::manifest, std::move(payload), "Manifest");

    const ReceivedMessage answer = co_await m_engine.channel().receiveReply(m_engine.replyLimit());
    // The destination names itself, so that this side names it however the run ends.
    if (answer.header.account && m_engine.sides().peerHostname.isEmpty())
        m_engine.m_sides.peerHostname = answer.header.account->destinationHostname;
    // The destination cannot hold the transfer: the categories whose files would not fit fail.
    if (SourcePlan::forAnswer(answer.header) == SourcePlan::ChunkAnswer::diskFull) {
        for (const QString& categoryID : answer.header.spaceCategories.value_or(QStringList()))
            m_engine.progress().failCategory(categoryID);
        throw FileSender::diskSpaceError(answer.header, m_working.totalSize);
    }
    if (answer.header.type != MessageType::manifestAck) {
        throw TransferError::invalidMessage(QStringLiteral("Expected manifestAck, got ")
                                            + enumToString(answer.header.type));
    }
    // The destination decides about the files it already has; an earlier one does not say how.
    if (const std::optional<ConflictPolicy>& applied = answer.header.conflictPolicy) {
        m_engine.progress().setAppliedConflictPolicy(applied);
        if (*applied != m_engine.conflictPolicy()) {
            qCInfo(lcTransferEngine, "The destination applies the conflict policy %s, not %s",
                   qUtf8Printable(enumToString(*applied)), qUtf8Printable(enumToString(m_engine.conflictPolicy())));
        }
    }
    co_await takeCheckpoint(answer);
    co_await planSharedPlaces();
}

QCoro::Task<> SourceRun::planSharedPlaces()
{
    const std::optional<UserMapping>& mapping = m_engine.userMapping();
    UserFolderMove move = mapping ? mapping->userFolders : UserFolderMove();
    // The files an earlier run placed stay where the destination holds them.
    SharedPlaces::Earlier earlier;
    if (m_checkpoint && (!move.isEmpty() || !m_checkpoint->placedBeside.empty())) {
        earlier.placed = QSet<QString>(m_checkpoint->completedFiles.cbegin(), m_checkpoint->completedFiles.cend());
        earlier.beside = m_checkpoint->placedBeside;
    }
    if (move.isEmpty() && earlier.beside.empty())
        co_return;
    // A plan of every file of the manifest: made off the main thread.
    auto find = [manifest = m_working, move = std::move(move), earlier = std::move(earlier)] {
        return manifest.sharedPlaces(move, earlier);
    };
    QCoro::Task<SharedPlaces> finding = onThreadPool(std::move(find));
    SharedPlaces shared = co_await m_engine.whileAlive(std::move(finding));
    m_sender.setSharedPlaces(std::move(shared));
}

QCoro::Task<> SourceRun::takeCheckpoint(const ReceivedMessage& answer)
{
    // The checkpoint comes in the header, or as the payload when it is large.
    const std::optional<QByteArray>& bytes = answer.header.resumeState ? answer.header.resumeState : answer.payload;
    if (!bytes)
        co_return;
    // A checkpoint lists every file done so far; it is decoded off the main thread, and names no
    // more files and categories than the transfer has.
    auto decode = [bytes = *bytes, files = std::size_t(m_working.itemCount()),
                   categories = std::size_t(m_working.categoryOrder.size())]() -> std::optional<ResumeState> {
        const json::ListBound bounds[] = {{"completedFiles", files}, {"completedCategories", categories}};
        return json::tryDecode<ResumeState>(bytes, bounds);
    };
    QCoro::Task<std::optional<ResumeState>> decoding = onThreadPool(std::move(decode));
    std::optional<ResumeState> decoded = co_await m_engine.whileAlive(std::move(decoding));
    if (!decoded)
        co_return;
    m_checkpoint = std::move(decoded);
    m_completedByCheckpoint = QSet<QString>(m_checkpoint->completedFiles.begin(), m_checkpoint->completedFiles.end());
    qCInfo(lcTransferEngine, "Resuming transfer from checkpoint: %lld files already done",
           qlonglong(m_completedByCheckpoint.size()));
    countCheckpoint();
    // A file that arrived is sent again when it is another file here by now: what arrived is not
    // what is here. The destination tells what each was when it was sent.
    struct Stamped {
        QString path;
        QString absolutePath;
        QString sentAs;
    };
    std::vector<Stamped> stamped;
    for (const auto& [path, sentAs] : m_checkpoint->sentAs) {
        if (!m_completedByCheckpoint.contains(path))
            continue;
        if (const TransferManifest::FileItem* item = m_working.itemForPath(path)) {
            Stamped one{path, item->absolutePath, sentAs};
            stamped.push_back(std::move(one));
        }
    }
    if (stamped.empty())
        co_return;
    auto compare = [stamped = std::move(stamped), files = m_files] {
        QSet<QString> changed;
        for (const auto& [path, absolutePath, sentAs] : stamped) {
            const MovedHomeFiles::Reached now = files->look(absolutePath);
            // A file gone since, or no file any more, has nothing to send again.
            if (now.isRegularFile() && FileStamp::parse(sentAs) != DiskState::of(now.status))
                changed.insert(path);
        }
        return changed;
    };
    QCoro::Task<QSet<QString>> comparing = onThreadPool(std::move(compare));
    m_sentAgain = co_await m_engine.whileAlive(std::move(comparing));
    m_completedByCheckpoint.subtract(m_sentAgain);
}

void SourceRun::countCheckpoint()
{
    // Counted in one change per category, as a checkpoint may list a whole home.
    TransferProgress& progress = m_engine.progress();
    qint64 files = 0;
    quint64 bytes = 0;
    QHash<QString, std::pair<qint64, quint64>> categories;
    for (const QString& path : std::as_const(m_completedByCheckpoint)) {
        const TransferManifest::FileItem* item = m_working.itemForPath(path);
        if (!item)
            continue;
        ++files;
        bytes += item->size;
        auto& [categoryFiles, categoryBytes] = categories[item->categoryID];
        ++categoryFiles;
        categoryBytes += item->size;
    }
    // What the destination holds of its file in progress, when that file goes on from there.
    const TransferManifest::FileItem* inProgress =
        m_checkpoint->inProgressFile ? m_working.itemForPath(m_checkpoint->inProgressFile->relativePath) : nullptr;
    if (inProgress) {
        const quint32 start = SourcePlan::startChunk(m_checkpoint, *inProgress);
        const quint64 part = std::min<quint64>(quint64(start) * TransferEngine::kChunkSize, inProgress->size);
        bytes += part;
        categories[inProgress->categoryID].second += part;
    }
    progress.setFilesCompleted(progress.filesCompleted() + files);
    progress.recordProgress(progress.bytesTransferred() + bytes);
    for (auto category = categories.cbegin(); category != categories.cend(); ++category) {
        progress.updateCategory(category.key(), [counted = category.value()](CategoryProgress& entry) {
            entry.filesCompleted += counted.first;
            entry.bytesTransferred += counted.second;
        });
    }
    m_engine.emitProgress();
}

QCoro::Task<bool> SourceRun::sendCategory(qsizetype categoryIndex)
{
    const QString categoryID = m_working.categoryOrder.at(categoryIndex);
    TransferProgress& progress = m_engine.progress();
    progress.setCurrentCategoryIndex(categoryIndex);
    progress.startCategory(categoryID);
    m_engine.emitProgress();
    // Before the category starts, so that the destination does not make them.
    co_await tellGoneFolders(categoryID);
    co_await sendCategoryMessage(MessageType::categoryStart, categoryID);
    reportListing(categoryID);

    const QList<qsizetype> indexes = m_working.indexesForCategory(categoryID);
    const QHash<QString, QString> denied = co_await unreadableFiles(categoryID, indexes);
    for (qsizetype position = 0; position < indexes.size() && !m_engine.isCancelled(); ++position) {
        co_await m_engine.waitWhilePaused();
        const bool goesOn = co_await handleFile(categoryID, indexes, position, denied);
        if (!goesOn)
            co_return false;
    }
    // Cut short by the cancel: the category stays in progress here and there.
    if (m_engine.isCancelled())
        co_return true;

    progress.completeCategory(categoryID);
    m_engine.emitProgress();
    co_await sendCategoryMessage(MessageType::categoryComplete, categoryID);
    co_return true;
}

void SourceRun::reportListing(const QString& categoryID)
{
    // The destination reports them from the manifest too.
    TransferProgress& progress = m_engine.progress();
    const QDateTime now = m_engine.clock().now();
    for (const TransferManifest::UnlistedEntry& entry : m_working.unlistedOfCategory(categoryID)) {
        qCWarning(lcTransferEngine, "Not sent: %s: %s", Log::privateUtf8(entry.path).constData(),
                  Log::privateUtf8(entry.reason).constData());
        progress.addFileError(FileError::make(entry.path, categoryID, entry.reason, now));
    }
    for (const TransferManifest::UnlistedEntry& entry : m_working.notMovedOfCategory(categoryID))
        progress.addNotMoved({entry.path, categoryID, entry.reason});
    m_engine.emitProgress();
}

QCoro::Task<> SourceRun::tellGoneFolders(const QString& categoryID)
{
    const QList<TransferManifest::FolderItem> folders = m_working.foldersOfCategory(categoryID);
    if (folders.isEmpty())
        co_return;
    // A folder a file at a time: many folders are looked at off the main thread.
    QCoro::Task<QList<TransferAccount::Entry>> looking =
        onThreadPool([files = m_files, folders] { return goneFolders(*files, folders); });
    const QList<TransferAccount::Entry> gone = co_await m_engine.whileAlive(std::move(looking));
    for (const TransferAccount::Entry& folder : gone) {
        qCWarning(lcTransferEngine, "Not moved: %s: %s", Log::privateUtf8(folder.path).constData(),
                  Log::privateUtf8(folder.reason).constData());
        m_engine.progress().addNotMoved(folder);
        co_await FileSender::tellSkipped(m_engine, folder.path, folder.reason, FileSender::Giving::notMoved);
    }
    m_engine.emitProgress();
}

QCoro::Task<QHash<QString, QString>> SourceRun::unreadableFiles(const QString& categoryID,
                                                                const QList<qsizetype>& indexes)
{
    const std::shared_ptr<const CategoryTransferHandler> handler = m_engine.categoryHandlers().find(categoryID);
    if (!handler)
        co_return QHash<QString, QString>();
    QList<TransferManifest::FileItem> items;
    items.reserve(indexes.size());
    for (const qsizetype index : indexes)
        items.append(m_working.item(index));
    // The access check touches every file, so it runs on the thread pool, and so does asking
    // why each file it refuses cannot be read.
    auto check = [handler, items, files = m_files] {
        QHash<QString, QString> unreadable;
        for (const QString& path : handler->validateSourceAccess(items))
            unreadable.insert(path, SourceFileReader::whyUnreadable(*files, path)
                                        .value_or(QStringLiteral("Permission denied")));
        return unreadable;
    };
    QCoro::Task<QHash<QString, QString>> checking = onThreadPool(std::move(check));
    co_return co_await m_engine.whileAlive(std::move(checking));
}

QCoro::Task<bool> SourceRun::handleFile(const QString& categoryID, const QList<qsizetype>& indexes,
                                        qsizetype position, const QHash<QString, QString>& unreadable)
{
    const qsizetype index = indexes.at(position);
    const TransferManifest::FileItem item = m_working.item(index);
    TransferProgress& progress = m_engine.progress();
    const SourcePlan::FileStep step = SourcePlan::forFile(item, m_completedByCheckpoint, unreadable, m_sender.keptThere());
    if (step != SourcePlan::FileStep::passOver)
        uncountCheckpointed(index, step);
    switch (step) {
    case SourcePlan::FileStep::passOver:
        // Counted with the checkpoint.
        m_working.markFileCompleted(index);
        co_return true;
    case SourcePlan::FileStep::passKept:
        countKept(index);
        co_return true;
    case SourcePlan::FileStep::leaveOut: {
        const QString reason = unreadable.value(item.absolutePath);
        qCWarning(lcTransferEngine, "Not moved: %s: %s", Log::privateUtf8(item.relativePath).constData(),
                  Log::privateUtf8(reason).constData());
        m_working.markFileSkipped(index);
        progress.addNotMoved({item.relativePath, categoryID, reason}, item.size);
        m_engine.emitProgress();
        co_await FileSender::tellSkipped(m_engine, item.relativePath, reason, FileSender::Giving::notMoved);
        co_return true;
    }
    case SourcePlan::FileStep::send:
        break;
    }

    FileSender::FileToSend current = fileToSend(index);
    if (current.startChunk == 0 && m_checkpoint && m_checkpoint->inProgressFile
        && m_checkpoint->inProgressFile->relativePath == item.relativePath) {
        qCWarning(lcTransferEngine, "Sending %s from its start: it changed since the checkpoint, or shrank past it",
                  Log::privateUtf8(item.relativePath).constData());
    }
    std::optional<FileSender::FileToSend> next = nextFileToSend(indexes, position, unreadable);
    std::optional<FailedFile> failed;
    try {
        switch (co_await m_sender.send(std::move(current), categoryID, std::move(next))) {
        case FileSender::Sent::whole:
            m_working.markFileCompleted(index);
            progress.countCompletedFile(categoryID);
            m_engine.emitProgress();
            break;
        case FileSender::Sent::keptThere:
            countKept(index);
            break;
        case FileSender::Sent::cancelled:
            // A file cut short by a cancel is neither completed nor counted.
            break;
        }
    } catch (const std::exception& error) {
        failed = failedFile(error);
    }
    if (!failed)
        co_return true;
    co_return co_await settleFailedFile(index, categoryID, *failed);
}

void SourceRun::uncountCheckpointed(qsizetype index, SourcePlan::FileStep step)
{
    const TransferManifest::FileItem& item = m_working.item(index);
    TransferProgress& progress = m_engine.progress();
    if (m_sentAgain.remove(item.relativePath)) {
        if (step == SourcePlan::FileStep::send) {
            qCInfo(lcTransferEngine, "Sending %s again: it changed here since it arrived",
                   Log::privateUtf8(item.relativePath).constData());
        }
        progress.uncountEarlier(item.categoryID, item.size, 1);
        m_engine.emitProgress();
        return;
    }
    // The sender takes back the part of a file it sends when it cannot go on from there.
    const quint32 start = fileToSend(index).startChunk;
    if (step != SourcePlan::FileStep::send && start > 0) {
        progress.uncountEarlier(item.categoryID,
                                std::min<quint64>(quint64(start) * TransferEngine::kChunkSize, item.size), 0);
        m_engine.emitProgress();
    }
}

void SourceRun::countKept(qsizetype index)
{
    m_working.markFileSkipped(index);
    const TransferManifest::FileItem& item = m_working.item(index);
    m_engine.progress().addConflictOutcome(ConflictOutcome::make(
        item.relativePath, item.categoryID, QString::fromLatin1(ConflictOutcome::kSkipped), m_engine.clock().now()));
    m_engine.emitProgress();
}

SourceRun::FailedFile SourceRun::failedFile(const std::exception& error) const
{
    // A file given up or refused names itself already: its reason is what the user reads.
    const auto* transfer = dynamic_cast<const TransferError*>(&error);
    const bool named = transfer
        && (transfer->kind() == TransferError::Kind::fileSkipped || transfer->kind() == TransferError::Kind::notMoved);
    return {SourcePlan::afterFailure(error, m_engine.channel().isConnected()),
            named ? transfer->reason() : QString::fromUtf8(error.what()), SourcePlan::tellsDestination(error),
            transfer && transfer->isRefusal()};
}

QCoro::Task<bool> SourceRun::settleFailedFile(qsizetype index, const QString& categoryID, FailedFile failed)
{
    const QString& text = failed.text;
    const TransferManifest::FileItem item = m_working.item(index);
    TransferProgress& progress = m_engine.progress();
    switch (failed.after) {
    case SourcePlan::AfterFailure::endForDiskSpace:
        // The file the destination had no room for failed there, and here with it.
        m_working.modifyItem(index, [](TransferManifest::FileItem& failed) {
            failed.transferStatus = TransferManifest::FileTransferStatus::failed;
        });
        progress.addFileError(FileError::make(item.relativePath, categoryID, text, m_engine.clock().now()));
        progress.setOutOfSpace(true);
        [[fallthrough]];
    case SourcePlan::AfterFailure::endForDestination:
        qCCritical(lcTransferEngine, "The transfer ends at the destination's word: %s", Log::privateUtf8(text).constData());
        progress.setRefused(failed.refused);
        progress.setError(text);
        progress.endRun();
        m_engine.emitProgress();
        co_return false;
    case SourcePlan::AfterFailure::endResumable:
        // The connection closed after the cancel: the run ends cancelled.
        if (m_engine.isCancelled()) {
            progress.endRun();
            m_engine.emitProgress();
            co_return false;
        }
        endForLostPeer();
        progress.setError(text);
        progress.endRun();
        m_engine.emitProgress();
        co_return false;
    case SourcePlan::AfterFailure::notMoved:
        qCWarning(lcTransferEngine, "Not moved: %s: %s", Log::privateUtf8(item.relativePath).constData(),
                  Log::privateUtf8(text).constData());
        m_working.markFileSkipped(index);
        progress.addNotMoved({item.relativePath, categoryID, text}, item.size);
        m_engine.emitProgress();
        co_return true;
    case SourcePlan::AfterFailure::skipFile:
        m_working.markFileSkipped(index);
        break;
    case SourcePlan::AfterFailure::failFile:
        m_working.modifyItem(index, [](TransferManifest::FileItem& failed) {
            failed.transferStatus = TransferManifest::FileTransferStatus::failed;
        });
        break;
    }
    progress.addFileError(FileError::make(item.relativePath, categoryID, text, m_engine.clock().now()));
    m_engine.emitProgress();
    // Both sides name every file that did not arrive, with the same reason.
    if (failed.tellDestination)
        co_await FileSender::tellSkipped(m_engine, item.relativePath, text, FileSender::Giving::failed);
    co_return true;
}

FileSender::FileToSend SourceRun::fileToSend(qsizetype index) const
{
    const TransferManifest::FileItem& item = m_working.item(index);
    return {index, item, SourcePlan::startChunk(m_checkpoint, item)};
}

std::optional<FileSender::FileToSend> SourceRun::nextFileToSend(const QList<qsizetype>& indexes, qsizetype position,
                                                    const QHash<QString, QString>& unreadable) const
{
    for (qsizetype later = position + 1; later < indexes.size(); ++later) {
        const qsizetype index = indexes.at(later);
        if (SourcePlan::forFile(m_working.item(index), m_completedByCheckpoint, unreadable, m_sender.keptThere())
            == SourcePlan::FileStep::send)
            return fileToSend(index);
    }
    return std::nullopt;
}

QCoro::Task<> SourceRun::sendCategoryMessage(MessageType type, const QString& categoryID)
{
    MessageHeader header = m_engine.channel().frame(type);
    header.filePath = categoryID;
    co_await m_engine.channel().send(header);
}

QCoro::Task<std::optional<std::uint32_t>> SourceRun::runVerification()
{
    TransferProgress& progress = m_engine.progress();
    progress.setVerifying(true);
    m_engine.emitProgress();

    MessageHeader request = m_engine.channel().frame(MessageType::verificationRequest);
    request.accountEntries = true;
    co_await m_engine.channel().send(request);
    // The destination reads every file it holds of the transfer, those of earlier runs too.
    quint64 bytes = 0;
    qint64 files = 0;
    for (qsizetype index = 0; index < m_working.itemCount(); ++index) {
        const TransferManifest::FileItem& item = m_working.item(index);
        if (item.transferStatus == TransferManifest::FileTransferStatus::completed) {
            bytes += item.size;
            ++files;
        }
    }
    const ReceivedMessage answer =
        co_await m_engine.channel().receiveReply(SourcePlan::verificationLimit(m_engine.replyLimit(), bytes, files));
    std::optional<VerificationRecord> record = co_await verificationAnswer(answer);
    const std::optional<std::vector<FileVerification>> hashes =
        record ? std::optional(std::move(record->fileHashes)) : std::nullopt;
    if (record && record->account.entries)
        m_destinationAccount = m_engine.withinTransfer(record->account);
    else if (answer.header.type == MessageType::verificationResponse && answer.header.account)
        m_destinationAccount = m_engine.withinTransfer(*answer.header.account);
    if (!hashes) {
        qCCritical(lcTransferEngine, "No verification response received");
        progress.setVerifying(false);
        m_engine.emitProgress();
        co_return std::nullopt;
    }

    const QHash<QString, QString> sourceHashes = co_await hashesToCompare(*hashes);
    const QStringList mismatches = mismatchesIn(*hashes, sourceHashes);
    progress.setVerificationMismatches(mismatches);
    for (const FileVerification& hash : *hashes) {
        if (hash.changedSinceLanding.value_or(false) && mismatches.contains(hash.filePath))
            m_changedSinceLanding.append(hash.filePath);
    }
    // Counted as the destination counts them: the files read again there, and those it left
    // out as too large.
    progress.setVerificationFilesChecked(std::count_if(
        hashes->cbegin(), hashes->cend(), [](const FileVerification& hash) { return !hash.sha256Hash.isEmpty(); }));
    progress.setVerificationFilesSkipped(std::max<qint64>(files - qint64(hashes->size()), 0));
    progress.setVerifying(false);
    m_engine.emitProgress();
    if (mismatches.isEmpty())
        qCInfo(lcTransferEngine, "All files verified successfully");
    else
        qCCritical(lcTransferEngine, "%lld file(s) failed verification", qlonglong(mismatches.size()));
    co_return std::uint32_t(mismatches.size());
}

QCoro::Task<> SourceRun::completeTransfer(std::optional<std::uint32_t> mismatches)
{
    MessageHeader complete = m_engine.channel().frame(MessageType::transferComplete);
    complete.mismatchCount = mismatches;
    const std::optional<TransferAccount> settled = settleAccount();
    QByteArray payload;
    if (settled) {
        complete.account = settled->withoutEntries();
        // Only a destination that named its entries reads them back.
        if (settled->entries) {
            QCoro::Task<QByteArray> encoding = onThreadPool([account = *settled] { return json::encode(account); });
            payload = co_await m_engine.whileAlive(std::move(encoding));
        }
    }
    co_await m_engine.channel().sendRecord(std::move(complete), std::move(payload), "Settled account");
    m_engine.progress().setAgreedAccount(settled);
}

std::optional<TransferAccount> SourceRun::settleAccount() const
{
    // An earlier destination tells nothing of what landed: no account is settled.
    if (!m_destinationAccount)
        return std::nullopt;
    // The run, from its start here to now, on this side's clock.
    TransferAccount account = TransferAccount::settled(*m_destinationAccount, m_engine.ownAccount());
    // The destination heard of every entry this side left out or gave up, and named what it
    // decided itself: its lists are the transfer's. This side adds what its verification found.
    if (account.entries) {
        account.entries->verificationMismatches = m_engine.progress().verificationMismatches();
        account.entries->changedSinceLanding = m_changedSinceLanding;
    }
    return account;
}

QCoro::Task<std::optional<VerificationRecord>> SourceRun::verificationAnswer(const ReceivedMessage& answer)
{
    if (answer.header.type != MessageType::verificationResponse)
        co_return std::nullopt;
    VerificationRecord record;
    // Nothing the destination lists is kept beyond what a sound one could list of this transfer.
    const qsizetype entries = m_working.accountableEntries();
    // A destination that names its entries answers with both as the payload.
    if (answer.header.accountEntries.value_or(false) && answer.payload) {
        auto decode = [payload = *answer.payload, entries] { return VerificationRecord::fromPeer(payload, entries); };
        QCoro::Task<std::optional<VerificationRecord>> decoding = onThreadPool(std::move(decode));
        co_return co_await m_engine.whileAlive(std::move(decoding));
    }
    // The hashes come in the header, or as the payload when they are many.
    if (answer.header.fileHashes || !answer.payload) {
        if (!answer.header.fileHashes)
            co_return std::nullopt;
        record.fileHashes = *answer.header.fileHashes;
        co_return record;
    }
    auto decode = [payload = *answer.payload, entries]() -> std::optional<std::vector<FileVerification>> {
        const json::ListBound hashes{{}, std::size_t(entries)};
        return json::tryDecode<std::vector<FileVerification>>(payload, {&hashes, 1});
    };
    QCoro::Task<std::optional<std::vector<FileVerification>>> decoding = onThreadPool(std::move(decode));
    std::optional<std::vector<FileVerification>> hashes = co_await m_engine.whileAlive(std::move(decoding));
    if (!hashes)
        co_return std::nullopt;
    record.fileHashes = std::move(*hashes);
    co_return record;
}

QCoro::Task<QHash<QString, QString>> SourceRun::hashesToCompare(const std::vector<FileVerification>& hashes)
{
    QHash<QString, QString> known = m_sender.fileHashes();
    // Files an earlier run sent were not read in this one: they are hashed again now, so the
    // verification covers every file of the transfer.
    std::vector<VerificationHasher::File> earlier;
    for (const FileVerification& verification : hashes) {
        if (known.contains(verification.filePath) || !m_completedByCheckpoint.contains(verification.filePath))
            continue;
        if (const TransferManifest::FileItem* item = m_working.itemForPath(verification.filePath))
            earlier.push_back({item->relativePath, item->absolutePath, 0});
    }
    if (earlier.empty())
        co_return known;
    QCoro::Task<VerificationHasher::Result> hashing =
        VerificationHasher::hash(std::move(earlier), VerificationHasher::fileDigestOf(m_files));
    const VerificationHasher::Result rehashed = co_await m_engine.whileAlive(std::move(hashing));
    for (const FileVerification& hash : rehashed.hashes)
        known.insert(hash.filePath, hash.sha256Hash);
    co_return known;
}

QStringList SourceRun::mismatchesIn(const std::vector<FileVerification>& hashes,
                                    const QHash<QString, QString>& sent) const
{
    QStringList mismatches;
    for (const FileVerification& verification : hashes) {
        const auto found = sent.constFind(verification.filePath);
        if (found != sent.constEnd() && *found != verification.sha256Hash) {
            mismatches.append(verification.filePath);
            qCCritical(lcTransferEngine, "Verification mismatch: %s", Log::privateUtf8(verification.filePath).constData());
        }
    }
    return mismatches;
}

} // namespace zuvo

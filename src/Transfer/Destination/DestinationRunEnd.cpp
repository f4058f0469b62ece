#include "Transfer/Destination/DestinationRunEnd.h"

#include "Platform/Json.h"
#include "Platform/Log.h"
#include "Platform/Outcome.h"
#include "Platform/PathText.h"
#include "Transfer/Destination/CategoryFinalizer.h"
#include "Transfer/Destination/EarlierRun.h"
#include "Transfer/Destination/ReceiveCheckpoint.h"
#include "Transfer/Destination/ReceivedFiles.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "Transfer/TransferChannel.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/TransferLeftovers.h"
#include "Transfer/TransferLog.h"
#include "Transfer/Wire/ErrorCode.h"
#include "Transfer/Wire/TransferError.h"

#include <algorithm>

namespace zuvo {

DestinationRunEnd::DestinationRunEnd(TransferEngine& engine, TransferManifest& working, ReceiveCheckpoint& checkpoint,
                                     ReceivedFiles& files, FileReceiver& receiver, CategoryFinalizer& finalizer)
    : m_engine(engine)
    , m_working(working)
    , m_checkpoint(checkpoint)
    , m_files(files)
    , m_receiver(receiver)
    , m_finalizer(finalizer)
{
}

QCoro::Task<> DestinationRunEnd::finish(std::optional<QString> failure, bool lostPeer)
{
    m_receiver.stop();
    // A cancel, from either side, ends here however the run stopped: the answer may not have
    // come, or the connection gone with it.
    if (m_engine.isCancelled()) {
        co_await endCancelled();
        co_await giveBackFolders();
        co_return;
    }
    // What this run placed ends the unfinished transfers that left it partly received.
    if (m_checkpoint.isStarted())
        co_await discardSuperseded();
    if (failure) {
        // What this run made goes, but the file a later run continues.
        if (m_checkpoint.isStarted()) {
            try {
                co_await m_receiver.removeLeftovers();
            } catch (const std::exception&) {
                // The next run tries again.
            }
        }
        endWithFailure(*failure, lostPeer);
    }
    co_await giveBackFolders();
    // The run ends once its last checkpoint is on disk: whoever goes on from its end finds it
    // there, a program that quits at once among them.
    co_await m_engine.whileAlive(m_checkpoint.flush());
}

QCoro::Task<> DestinationRunEnd::giveBackFolders()
{
    try {
        co_await m_finalizer.folders().giveBack();
    } catch (const ObjectDestroyed&) {
        throw;
    } catch (const std::exception&) {
        // What cannot be given back keeps what placing gave it: its owner may write in it.
    }
}

QCoro::Task<> DestinationRunEnd::endCancelled()
{
    // Nothing of the transfer is left to go on from: a later start offers none of it.
    if (m_checkpoint.isStarted())
        co_await m_engine.whileAlive(m_checkpoint.remove(m_working.transferID));
    // First, so that nothing held back acts while the rest goes.
    QList<HandedOverFile::Withdrawn> withdrawn = co_await withdrawHandedOver();
    QCoro::Task<ReceivedFiles::Undone> removing =
        m_files.removePlaced(std::move(withdrawn), m_receiver.earlyHashes().untilIdle());
    const ReceivedFiles::Undone undone = co_await std::move(removing);
    TransferProgress& progress = m_engine.progress();
    QSet<QString> removed(undone.removed.cbegin(), undone.removed.cend());
    for (const ReceivedFiles::Undone::NotCopied& file : undone.notCopied)
        removed.insert(file.path);
    QSet<QString> gone = removed;
    for (const auto& [path, why] : undone.kept)
        gone.insert(path);
    for (const auto& [path, keptAs] : undone.keptAside)
        gone.insert(path);
    countWhatStays(gone);
    forgetRemoved(removed, QSet<QString>(undone.folders.gone.cbegin(), undone.folders.gone.cend()));
    const QDateTime now = m_engine.clock().now();
    for (const auto& [path, why] : undone.kept) {
        progress.addConflictOutcome(ConflictOutcome::make(path, m_receiver.categoryOf(path),
                                                          QString::fromLatin1(ConflictOutcome::kKept), now, why));
    }
    const QString home = m_files.placement().rule.homeFolder();
    for (const auto& [path, keptAs] : undone.keptAside) {
        progress.addConflictOutcome(ConflictOutcome::make(path, m_receiver.categoryOf(path),
                                                          QString::fromLatin1(ConflictOutcome::kKept), now,
                                                          QString::fromLatin1(ConflictOutcome::kChangedSinceItLanded)));
        progress.addCategoryIssue({path, m_receiver.categoryOf(path),
                                   QStringLiteral("Kept as ") + PathText::tildePath(keptAs, home)
                                       + QStringLiteral(": it changed after it arrived, and while the cancel was "
                                                        "removing it a new file took its name, which stays too")});
    }
    for (const auto& [path, why, keptAs] : undone.notCopied) {
        const QString copied = keptAs.isEmpty() ? QString()
                                                : QStringLiteral(" What could be copied of it is at ")
                + PathText::tildePath(keptAs, home) + QLatin1Char('.');
        progress.addCategoryIssue({path, m_receiver.categoryOf(path),
                                   QStringLiteral("Removed: another program opened it as the cancel removed it, and "
                                                  "has it now; a copy could not be put back in its place (")
                                       + why + QStringLiteral(").") + copied});
    }
    for (const TemporaryJournal::Aside& aside : undone.earlierAsides) {
        const QString place = PathText::tildePath(aside.path, home);
        progress.addCategoryIssue({place, m_receiver.categoryOf(place), FileReceiver::keptAsideReason(aside, home)});
    }
    for (const auto& [path, why] : undone.stayed) {
        progress.addCategoryIssue({path, m_receiver.categoryOf(path),
                                   QStringLiteral("Left here: the cancel could not remove it (") + why
                                       + QStringLiteral("). Remove it if it is not wanted.")});
    }
    for (const auto& [place, why] : undone.folders.stayed) {
        const TransferManifest::FolderItem* folder = m_working.folderForPath(place);
        progress.addCategoryIssue({place, folder ? folder->categoryID : m_receiver.categoryOf(place),
                                   QStringLiteral("Left here: the cancel could not remove this folder the transfer "
                                                  "made (")
                                       + why + QStringLiteral("). Remove it if it is not wanted.")});
    }
    noteApplied();
    progress.endRun();
    m_engine.emitProgress();
    co_await tellAccountAfterCancel();
    m_engine.finishProgressStream();
}

QCoro::Task<QList<HandedOverFile::Withdrawn>> DestinationRunEnd::withdrawHandedOver()
{
    const TransferEngine::HandOverWithdrawal& withdraw = m_engine.handOverWithdrawal();
    // Also when the run took none from its place: what the hand-over did with the others is
    // undone with them.
    if (!withdraw || m_files.placedPaths().isEmpty())
        co_return QList<HandedOverFile::Withdrawn>();
    const QList<HandedOverFile> taken = m_files.takenByTheRun();
    QCoro::Task<QList<HandedOverFile::Withdrawn>> withdrawing = withdraw(taken);
    co_return co_await m_engine.whileAlive(std::move(withdrawing));
}

void DestinationRunEnd::forgetRemoved(const QSet<QString>& removed, const QSet<QString>& goneFolders)
{
    if (removed.isEmpty() && goneFolders.isEmpty())
        return;
    const QString home = m_files.placement().rule.homeFolder();
    // A file removed, or a folder that is no longer where the transfer made it.
    const auto isGone = [&](const QString& path) {
        if (removed.contains(path))
            return true;
        const std::optional<QString> target = m_files.target(path);
        return target && goneFolders.contains(PathText::tildePath(*target, home));
    };
    TransferProgress& progress = m_engine.progress();
    const auto without = [&isGone](QList<TransferAccount::Entry> entries) {
        entries.removeIf([&isGone](const TransferAccount::Entry& entry) { return isGone(entry.path); });
        return entries;
    };
    progress.setCategoryIssues(without(progress.categoryIssues()));
    progress.setNotes(without(progress.notes()));
    QSet<QString> targets;
    for (const QString& path : removed) {
        if (const std::optional<QString> target = m_files.target(path))
            targets.insert(*target);
    }
    m_engine.forgetRewritesOf(removed, targets);
    // The plan stays told; a file removed landed nowhere.
    QList<SharedPlace> places = progress.sharedPlaces();
    for (SharedPlace& place : places) {
        if (removed.contains(place.relativePath))
            place.placedAs.clear();
    }
    progress.setSharedPlaces(places);
}

void DestinationRunEnd::noteApplied()
{
    TransferProgress& progress = m_engine.progress();
    QSet<QString> named;
    for (const CategoryImport::Applied& applied : m_finalizer.applied()) {
        if (named.contains(applied.name))
            continue;
        named.insert(applied.name);
        progress.addNote({applied.name, m_receiver.categoryOf(applied.path),
                          QString::fromLatin1(AccountedEntry::kAppliedBeforeCancel)});
    }
}

void DestinationRunEnd::countWhatStays(const QSet<QString>& gone)
{
    TransferProgress& progress = m_engine.progress();
    TransferProgress::CategoryMap categories = progress.categoryProgress();
    for (auto& [categoryID, category] : categories) {
        category.filesCompleted = 0;
        category.bytesTransferred = 0;
    }
    qint64 files = 0;
    quint64 bytes = 0;
    for (const TransferManifest::FileItem& item : m_working.items()) {
        if (item.transferStatus != TransferManifest::FileTransferStatus::completed || gone.contains(item.relativePath))
            continue;
        ++files;
        bytes += item.size;
        if (const auto category = categories.find(item.categoryID); category != categories.end()) {
            ++category->second.filesCompleted;
            category->second.bytesTransferred += item.size;
        }
    }
    progress.setFilesCompleted(files);
    progress.recordProgress(bytes);
    progress.setCategoryProgress(std::move(categories));
}

QCoro::Task<> DestinationRunEnd::tellAccountAfterCancel()
{
    TransferProgress& progress = m_engine.progress();
    // The run's start and end, and the machines, as the source's cancel or answer told them.
    const std::optional<TransferAccount> heard = progress.agreedAccount();
    if (!heard)
        co_return;
    const TransferAccount settled = TransferAccount::settled(m_engine.ownAccount(), *heard);
    progress.setAgreedAccount(settled);
    m_engine.emitProgress();
    if (!m_engine.peerSettlesAfterCleanUp() || !m_engine.channel().isConnected())
        co_return;
    MessageHeader frame = m_engine.channel().frame(MessageType::error);
    frame.errorCode = QString::fromLatin1(ErrorCode::cancelled);
    frame.errorMessage = QStringLiteral("The transfer was cancelled");
    frame.account = settled.withoutEntries();
    frame.accountEntries = true;
    QCoro::Task<QByteArray> encoding = onThreadPool([settled] { return json::encode(settled); });
    QByteArray payload = co_await m_engine.whileAlive(std::move(encoding));
    try {
        co_await m_engine.channel().sendRecord(std::move(frame), std::move(payload), "Settled account");
    } catch (const ObjectDestroyed&) {
        throw;
    } catch (const std::exception&) {
        // The source is gone: its log keeps what it heard with the cancel.
    }
}

QCoro::Task<> DestinationRunEnd::discardSuperseded()
{
    QSet<QString> placed;
    for (const TransferManifest::FileItem& item : m_working.items()) {
        if (item.transferStatus == TransferManifest::FileTransferStatus::completed)
            placed.insert(item.relativePath);
    }
    auto find = [id = m_working.transferID, source = m_working.sourceHostname,
                 home = m_files.placement().rule.homeFolder(), placed = std::move(placed)] {
        return EarlierRun::supersededBy(id, source, home, placed);
    };
    QCoro::Task<QStringList> finding = onThreadPool(std::move(find));
    const QStringList superseded = co_await m_engine.whileAlive(std::move(finding));
    for (const QString& transferID : superseded) {
        qCInfo(lcTransferEngine, "The unfinished transfer %s is over: its partly received file is in place",
               Log::privateUtf8(transferID).constData());
        QCoro::Task<> discarding =
            TransferLeftovers::discard(transferID, m_engine.helperClient(), m_files.placement().rule.homeFolder());
        co_await m_engine.whileAlive(std::move(discarding));
    }
}

QCoro::Task<> DestinationRunEnd::endOnFullDisk(FileReceiver::FullDisk full)
{
    const TransferError error = TransferError::insufficientDiskSpace(full.needed, full.available, full.folder);
    if (!full.path.isEmpty())
        co_await m_receiver.fail(full.path, error.description());
    MessageHeader frame = m_engine.channel().frame(MessageType::error);
    frame.errorCode = QString::fromLatin1(ErrorCode::diskFull);
    frame.errorMessage = QStringLiteral("Insufficient disk space");
    frame.spaceNeeded = full.needed;
    frame.spaceAvailable = full.available;
    frame.spaceFolder = full.folder;
    // Also when it answers the manifest, so that the source names this side.
    frame.account = m_engine.namedSides();
    for (const QString& categoryID : full.categories)
        m_engine.progress().failCategory(categoryID);
    if (!full.categories.isEmpty())
        frame.spaceCategories = full.categories;
    m_engine.progress().setOutOfSpace(true);
    co_await m_engine.channel().send(frame);
    throw error;
}

QCoro::Task<> DestinationRunEnd::refuse(QString reason)
{
    MessageHeader refusal = m_engine.channel().frame(MessageType::error);
    refusal.errorCode = QString::fromLatin1(ErrorCode::transferRefused);
    refusal.errorMessage = reason;
    refusal.account = m_engine.namedSides();
    co_await m_engine.channel().send(refusal);
    throw TransferError::transferRefused(reason);
}

QCoro::Task<std::optional<TransferAccount>> DestinationRunEnd::settledAccount(const ReceivedMessage& message)
{
    // With its entries as the payload, else as the header has it (an earlier source's).
    if (message.payload) {
        // Nothing the source lists is kept beyond what a sound one could list of this transfer.
        auto decode = [payload = *message.payload, entries = m_working.accountableEntries()] {
            return TransferAccount::fromPeer(payload, entries);
        };
        QCoro::Task<std::optional<TransferAccount>> decoding = onThreadPool(std::move(decode));
        std::optional<TransferAccount> settled = co_await m_engine.whileAlive(std::move(decoding));
        if (settled)
            co_return settled;
    }
    co_return message.header.account;
}

DestinationRunEnd::Differing DestinationRunEnd::differingOf(const TransferAccount& told) const
{
    Differing differing;
    if (!told.entries)
        return differing;
    const auto placedHere = [this](const QString& path) {
        const TransferManifest::FileItem* item = m_working.itemForPath(path);
        return item && item->transferStatus == TransferManifest::FileTransferStatus::completed;
    };
    QSet<QString> named;
    for (const QString& path : told.entries->verificationMismatches) {
        if (placedHere(path) && !named.contains(path)) {
            named.insert(path);
            differing.mismatches.append(path);
        }
    }
    for (const QString& path : told.entries->changedSinceLanding) {
        if (named.remove(path))
            differing.changedSinceLanding.append(path);
    }
    return differing;
}

QCoro::Task<> DestinationRunEnd::complete(const ReceivedMessage& message)
{
    const MessageHeader& header = message.header;
    if (const std::optional<FileReceiver::FullDisk> full = co_await m_receiver.finish()) {
        QCoro::Task<> ending = endOnFullDisk(*full);
        co_await std::move(ending);
    }
    co_await m_finalizer.correctOwnership(m_working);
    co_await m_engine.whileAlive(m_checkpoint.remove(m_working.transferID));
    m_engine.storeManifest(m_working);

    TransferProgress& progress = m_engine.progress();
    progress.endRun();
    // Complete, though the source may have found files that differ from its own: no more than
    // the files this side answered for, or those it names.
    progress.setMismatchCount(
        std::min<qint64>(header.mismatchCount.value_or(0), std::max<qint64>(progress.verificationFilesChecked(), 0)));
    // An earlier source settles no account: this side's own figures stand.
    const std::optional<TransferAccount> told = co_await settledAccount(message);
    if (told) {
        // Which files the source found different, of those this side placed.
        const Differing differing = differingOf(*told);
        if (told->entries) {
            progress.setVerificationMismatches(differing.mismatches);
            progress.setMismatchCount(differing.mismatches.size());
        }
        // What landed is this side's to count, list and name; the source's word is the run's
        // start and end on its clock, its own name and its link.
        TransferAccount agreed = TransferAccount::settled(m_engine.ownAccount(), m_engine.withinTransferPaths(*told));
        if (agreed.entries)
            agreed.entries->changedSinceLanding = differing.changedSinceLanding;
        progress.setAgreedAccount(agreed);
    }
    progress.setComplete(true);
    m_engine.emitProgress();
    m_engine.finishProgressStream();
}

QCoro::Task<> DestinationRunEnd::awaitCancelAnswer()
{
    co_await m_engine.tellCancel(m_engine.ownAccount());
    for (;;) {
        std::optional<ReceivedMessage> message;
        std::optional<MessageHeader> answer;
        try {
            message = co_await m_engine.channel().receiveReply(TransferEngine::kCancelAnswerLimit);
        } catch (const TransferChannel::PeerCancelled& heard) {
            answer = heard.header;
        }
        if (answer) {
            co_await m_engine.hearCancel(*answer);
            break;
        }
        // The source ended the transfer before it heard the cancel: every file had its answer,
        // and the transfer is complete, here as there.
        if (message->header.type == MessageType::transferComplete) {
            m_engine.setCancelledFlag(false);
            m_engine.progress().setCancelled(false);
            co_await complete(*message);
            co_return;
        }
        // Whatever else the source sent before it heard the cancel is passed over.
    }
}

QCoro::Task<> DestinationRunEnd::endOnSourceError(const MessageHeader& header)
{
    // The source's user cancelled, or answered this side's cancel: this side ends cancelled, not
    // failed, with the account both show, which the source waits to hear in answer.
    if (TransferChannel::isCancel(header)) {
        co_await m_engine.hearCancel(header);
        co_return;
    }
    TransferProgress& progress = m_engine.progress();
    progress.setError(header.errorMessage.value_or(QStringLiteral("Unknown error from source")));
    // A later run may continue the file in progress; nothing else this run made is kept.
    co_await m_receiver.removeLeftovers();
    progress.endRun();
    m_engine.emitProgress();
    m_engine.finishProgressStream();
    m_checkpoint.saveIfChanged();
}

void DestinationRunEnd::endWithFailure(const QString& text, bool lostPeer)
{
    TransferProgress& progress = m_engine.progress();
    m_checkpoint.saveIfChanged();
    // What arrived stays with the checkpoint, from which a later transfer goes on; the run
    // lasted until now, however long ago the source was last heard.
    if (lostPeer && m_checkpoint.isStarted()) {
        progress.setResumable(true);
        progress.setCompletedAt(m_engine.clock().now());
    }
    qCCritical(lcTransferEngine, "Receive failed: %s", Log::privateUtf8(text).constData());
    progress.setError(text);
    progress.endRun();
    m_engine.emitProgress();
    m_engine.finishProgressStream();
    // The source waits for an answer that will not come; closing ends its wait.
    m_engine.channel().disconnect();
}

} // namespace zuvo

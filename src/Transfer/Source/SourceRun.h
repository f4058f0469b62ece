#pragma once

#include "Transfer/Model/ResumeState.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Source/FileSender.h"
#include "Transfer/Source/SourcePlan.h"
#include "Transfer/Wire/FileVerification.h"
#include "Transfer/Wire/MessageType.h"
#include "Transfer/Wire/TransferAccount.h"
#include "Transfer/Wire/VerificationRecord.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace zuvo {

struct ReceivedMessage;
class TransferEngine;

// One run of the source, from the manifest to "transferComplete": the manifest goes out, the
// destination's acknowledgement may carry its checkpoint, then every category of the manifest's
// order is announced, what its listing could not take reported, each of its files passed over,
// skipped or sent, and the category closed; after the last one the destination's hashes are
// compared and the transfer ends with the number of mismatches ("error" with "cancelled"
// instead, after a cancel). Owns the state of the run: its copy of the manifest, the
// destination's checkpoint and the file sender.
class SourceRun {
public:
    SourceRun(TransferEngine& engine, TransferManifest manifest);

    // Never fails towards the caller: the outcome is in the engine's progress. Throws only
    // ObjectDestroyed, when the engine was dropped while the run waited.
    QCoro::Task<> run();

    // The destination's checkpoint, when its acknowledgement carried one that decodes.
    const std::optional<ResumeState>& checkpoint() const { return m_checkpoint; }
    const QHash<QString, QString>& fileHashes() const { return m_sender.fileHashes(); }

private:
    QCoro::Task<> exchangeManifest();
    // This side cancelled: the destination is told, if it was not yet, and its answer awaited;
    // ends only by a failure or the answer (TransferChannel::PeerCancelled).
    QCoro::Task<> awaitCancelAnswer();
    // After the cancel was told both ways: the account both show, with its entries, once the
    // destination removed what the transfer placed there, when it said it would tell it. When it
    // said so but does not, the account heard with the cancel, with nothing counted as moved.
    QCoro::Task<> awaitAccountAfterCleanUp();
    // The account the destination tells once it removed what the transfer placed there; nothing
    // when it is gone first, or tells none with its entries.
    QCoro::Task<std::optional<TransferAccount>> accountAfterCleanUp();
    QCoro::Task<> takeCheckpoint(const ReceivedMessage& answer);
    // Where the files that would share a place land, as the destination plans it from the same
    // manifest, user folders and checkpoint: the names beside another it may tell.
    QCoro::Task<> planSharedPlaces();
    // What the checkpoint holds counts as this transfer's from the start, as the destination
    // counts it: the files completed, and the part of the file in progress that goes on.
    void countCheckpoint();
    // False when the run ended inside the category.
    QCoro::Task<bool> sendCategory(qsizetype categoryIndex);
    // What became of a file that failed, and what the run does about it.
    struct FailedFile {
        SourcePlan::AfterFailure after = SourcePlan::AfterFailure::failFile;
        // What the user reads.
        QString text;
        // The destination has not heard of it yet.
        bool tellDestination = false;
        // One side refused what the other sent.
        bool refused = false;
    };

    // What the listing of the category did not take, here and there: a file issue each, and
    // what it left out on purpose not moved.
    void reportListing(const QString& categoryID);
    // The category's folders that are gone or cannot be read now are not moved, and the
    // destination hears of each before the category starts, so that it does not make them.
    QCoro::Task<> tellGoneFolders(const QString& categoryID);
    // The files of the category that its handler found unreadable, by absolute path, with why.
    QCoro::Task<QHash<QString, QString>> unreadableFiles(const QString& categoryID, const QList<qsizetype>& indexes);
    // False when the run ended with this file.
    QCoro::Task<bool> handleFile(const QString& categoryID, const QList<qsizetype>& indexes, qsizetype position,
                                 const QHash<QString, QString>& unreadable);
    // What the checkpoint counted of a file that is not passed over counts no more: a completed
    // file that changed since, or the part of the file in progress when it is kept or left out.
    void uncountCheckpointed(qsizetype index, SourcePlan::FileStep step);
    // The destination keeps its own copy of the file: it is skipped, as a conflict there.
    void countKept(qsizetype index);
    FailedFile failedFile(const std::exception& error) const;
    // After a file failed: false when the run ends.
    QCoro::Task<bool> settleFailedFile(qsizetype index, const QString& categoryID, FailedFile failed);
    FileSender::FileToSend fileToSend(qsizetype index) const;
    std::optional<FileSender::FileToSend> nextFileToSend(const QList<qsizetype>& indexes, qsizetype position,
                                             const QHash<QString, QString>& unreadable) const;
    QCoro::Task<> sendCategoryMessage(MessageType type, const QString& categoryID);
    // The number of mismatches; nothing when the destination gave no hashes.
    QCoro::Task<std::optional<std::uint32_t>> runVerification();
    // "transferComplete", with the number of mismatches and the settled account: without its
    // entries in the header, with them as the payload when the destination named them.
    QCoro::Task<> completeTransfer(std::optional<std::uint32_t> mismatches);
    // The account both sides show: what landed, as the destination told it with its
    // verification answer, under this side's start and end, host names and link, with what
    // this side's verification found. None when the destination told nothing.
    std::optional<TransferAccount> settleAccount() const;
    // The destination's verification answer: its hashes, and its account with its entries when
    // it named them; nothing without hashes.
    QCoro::Task<std::optional<VerificationRecord>> verificationAnswer(const ReceivedMessage& answer);
    // The source's hash of each answered file: as sent in this run, or read again.
    QCoro::Task<QHash<QString, QString>> hashesToCompare(const std::vector<FileVerification>& hashes);
    QStringList mismatchesIn(const std::vector<FileVerification>& hashes, const QHash<QString, QString>& sent) const;
    void endWithFailure(const std::exception& error);
    // The connection to the destination was lost: a later transfer resumes from its checkpoint,
    // and the run ended with the destination's last frame.
    void endForLostPeer();

    TransferEngine& m_engine;
    TransferManifest m_working;
    std::optional<ResumeState> m_checkpoint;
    std::optional<TransferAccount> m_destinationAccount;
    // The files that failed the verification because someone on the destination changed them
    // after they landed, as the destination told.
    QStringList m_changedSinceLanding;
    QSet<QString> m_completedByCheckpoint;
    // The files the checkpoint lists as completed that changed here since they were sent: they
    // are sent again.
    QSet<QString> m_sentAgain;
    // How the files of the moved home are reached, to read them and to look at them.
    std::shared_ptr<const MovedHomeFiles> m_files;
    FileSender m_sender;
};

} // namespace zuvo

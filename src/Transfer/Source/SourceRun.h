#pragma once

#include "Transfer/Model/ResumeState.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Source/FileSender.h"
#include "Transfer/Wire/FileVerification.h"
#include "Transfer/Wire/MessageType.h"
#include "Transfer/Wire/TransferAccount.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <exception>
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
    QCoro::Task<> takeCheckpoint(const ReceivedMessage& answer);
    // False when the run ended inside the category.
    QCoro::Task<bool> sendCategory(qsizetype categoryIndex);
    // What the listing of the category did not take: each is a file error here and there.
    void reportUnlisted(const QString& categoryID);
    // The files of the category that its handler found unreadable, by absolute path.
    QCoro::Task<QSet<QString>> deniedFiles(const QString& categoryID, const QList<qsizetype>& indexes);
    // False when the run ended with this file.
    QCoro::Task<bool> handleFile(const QString& categoryID, const QList<qsizetype>& indexes, qsizetype position,
                                 const QSet<QString>& denied);
    // The destination keeps its own copy of the file: it is skipped, as a conflict there.
    void countKept(qsizetype index);
    // After a file failed: false when the run ends.
    bool settleFailedFile(qsizetype index, const QString& categoryID, const std::exception& error);
    FileSender::FileToSend fileToSend(qsizetype index) const;
    std::optional<FileSender::FileToSend> nextFileToSend(const QList<qsizetype>& indexes, qsizetype position,
                                             const QSet<QString>& denied) const;
    QCoro::Task<> sendSkip(const TransferManifest::FileItem& item, const QString& reason);
    QCoro::Task<> sendCategoryMessage(MessageType type, const QString& categoryID);
    // The number of mismatches; nothing when the destination gave no hashes.
    QCoro::Task<std::optional<std::uint32_t>> runVerification();
    // The account both sides show: what landed, as the destination told it with its
    // verification answer, under this side's start and end, host names and link. None when
    // the destination told nothing.
    std::optional<TransferAccount> settleAccount() const;
    QCoro::Task<std::optional<std::vector<FileVerification>>> verificationHashes(const ReceivedMessage& answer);
    // The source's hash of each answered file: as sent in this run, or read again.
    QCoro::Task<QHash<QString, QString>> hashesToCompare(const std::vector<FileVerification>& hashes);
    QStringList mismatchesIn(const std::vector<FileVerification>& hashes, const QHash<QString, QString>& sent) const;
    void endWithFailure(const std::exception& error);

    TransferEngine& m_engine;
    TransferManifest m_working;
    std::optional<ResumeState> m_checkpoint;
    std::optional<TransferAccount> m_destinationAccount;
    QSet<QString> m_completedByCheckpoint;
    FileSender m_sender;
};

} // namespace zuvo

#pragma once

#include "Platform/UserFolderMove.h"
#include "Transfer/Destination/CategoryFinalizer.h"
#include "Transfer/Destination/FilesInProgress.h"
#include "Transfer/Destination/FreeSpaceReading.h"
#include "Transfer/Destination/ReceivedFiles.h"
#include "Transfer/Destination/ReceiveCheckpoint.h"
#include "Transfer/Destination/ReceivePlan.h"
#include "Transfer/Files/ConflictDecision.h"
#include "Transfer/Files/EarlyFileHashes.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/TransferAccount.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <vector>

namespace zuvo {

class TransferEngine;

// One run of the destination, from the first frame to the last: pre-flight questions answered
// until the manifest comes; the manifest accepted (free space checked, the checkpoint of an
// earlier run offered back); then one frame at a time until the source ends the transfer, the
// run fails or it is cancelled. Chunks are checked, placed by the received-path rule and
// written, in order, once their hash is right; a finished file is put in place with its mode
// and time only when it is whole and its hash is the source's; a file that cannot be received
// fails alone and the source is told why. Categories are finished by their handlers; the end
// corrects ownership and removes the checkpoint.
//
// A chunk or a finished file is handled in three steps: the run gathers what it knows of it
// (the file I/O that takes off the main thread), ReceivePlan decides, and the run does what
// the decision says, the file's sink (ReceivedFileSink) writing, placing or discarding it, and
// answers the source.
//
// Owns the state of the run: its copy of the manifest, its checkpoint (ReceiveCheckpoint), the
// files on disk (ReceivedFiles) and those still open (FilesInProgress), and the work around
// each category (CategoryFinalizer).
class DestinationRun {
public:
    // Files past a kept one decided at once: a second run over an unchanged home sends the
    // first chunk of one file in this many.
    static constexpr size_t kKeptAhead = 256;

    explicit DestinationRun(TransferEngine& engine);

    // Never fails towards the caller: the outcome is in the engine's progress. Throws only
    // ObjectDestroyed, when the engine was dropped while the run waited.
    QCoro::Task<> run();

    // The cancel clean-up: nothing more is written, the checkpoint goes (it would name files
    // removed now), and the files this run created are removed, newest first.
    QCoro::Task<> removeWhatItCreated();

    QStringList writtenPaths() const { return m_files.createdPaths(); }
    QSet<QString> conflictSkippedPaths() const { return m_files.skippedPaths(); }
    // Where the source's user folders land here, as the manifest named them.
    const UserFolderMove& folderMove() const { return m_files.placement().folders; }
    ReceiveCheckpoint& checkpoint() { return m_checkpoint; }

private:
    // What the run knows of a chunk, for the plan and for carrying out its decision.
    struct ChunkExamination {
        ReceivePlan::ChunkFacts facts;
        QString path;
        // Why the free space could not be read.
        std::exception_ptr spaceError;
        std::optional<QString> target;
        // The file's manifest entry, when it has one.
        std::optional<TransferManifest::FileItem> item;
        // The whole file's hash when the chunk is all of it.
        std::optional<QString> wholeDigest;
    };

    // What the run knows of a file the source says is complete.
    struct CompletionExamination {
        ReceivePlan::CompletionFacts facts;
        QString path;
        qsizetype index = -1;
        std::optional<QString> target;
    };

    QCoro::Task<> receiveManifest();
    QCoro::Task<> acceptManifest(const ReceivedMessage& message);
    // Takes up the checkpoint an earlier run left, or starts one; whether there was one.
    QCoro::Task<bool> startCheckpoint();

    QCoro::Task<> receiveFiles();
    // False when the frame ended the run.
    QCoro::Task<bool> handle(const ReceivedMessage& message);

    QCoro::Task<> receiveChunk(const ReceivedMessage& message);
    QCoro::Task<ChunkExamination> examineChunk(const ReceivedMessage& message);
    // What the manifest and this run know of the chunk's file, without I/O.
    void learnFile(ChunkExamination& chunk) const;
    // What the disk and the helper say, off the main thread, when the plan may need it.
    QCoro::Task<> learnFromDisk(ChunkExamination& chunk);
    // Writes the chunk as the plan decided: into a new file, the file in progress or the file
    // an earlier run left, and answers it.
    QCoro::Task<> writeChunk(const ReceivedMessage& message, const ChunkExamination& chunk,
                             const ReceivePlan::ChunkDecision& decision);
    // The conflict policy's decision for a file's target, off the main thread.
    QCoro::Task<ConflictDecision> resolveConflict(const QString& target, std::optional<QDateTime> sourceModified);
    // Looks at what the file in progress wrote behind its answers. A file whose write failed
    // fails: when the frame at hand is of that file (`path`), why is returned, for the plan;
    // otherwise the file fails here alone. A full disk ends the run.
    QCoro::Task<std::optional<QString>> settle(const QString& path, bool all);
    void recordChunk(const ChunkExamination& chunk, const QString& temporary);
    // The file an earlier run left is taken up: the bytes it received then count.
    void countEarlierPart(const QString& path, const std::optional<TransferManifest::FileItem>& item);
    // `kept`: the file here is kept, and the source is told so, with the files to come it
    // keeps too (`keptAhead`).
    QCoro::Task<> answerChunk(const MessageHeader& chunk, MessageType type, const char* error = nullptr,
                              bool kept = false, QStringList keptAhead = {});
    // Decides the policy for the files the source sends after `path` in its category, at most
    // kKeptAhead of them, up to the first one it is to send, and records those it keeps here:
    // their paths.
    QCoro::Task<QStringList> keepAhead(const QString& path);
    // "error" with "disk_full" and this side's figures: the source ends the transfer, and so
    // does this run.
    QCoro::Task<> endOnFullDisk(quint64 needed, quint64 available);
    void recordPolicySkip(const QString& path, const ConflictDecision& decision);
    // The file fails here, with a per-file error, and the source is told why; the transfer
    // goes on.
    QCoro::Task<> refuseFile(const QString& path, const QString& reason);
    // The same, without telling the source.
    QCoro::Task<> failFile(const QString& path, const QString& reason);

    QCoro::Task<> completeFile(const MessageHeader& header);
    QCoro::Task<CompletionExamination> examineCompletion(const MessageHeader& header);
    // Puts the file in place as the plan decided; false when it failed instead.
    QCoro::Task<bool> placeFile(const CompletionExamination& file, ReceivePlan::CompletionStep step);
    QCoro::Task<> recordSkippedFile(const MessageHeader& header);
    // The category of a path: its manifest entry's, else the category being received.
    QString categoryOf(const QString& path) const;

    QCoro::Task<> startCategory(const QString& categoryID);
    QCoro::Task<> completeCategory(const QString& categoryID);
    QCoro::Task<> answerVerification(const MessageHeader& request);
    // The account the source settled, from "transferComplete"; nothing from an earlier source
    // that settles none.
    QCoro::Task<std::optional<TransferAccount>> settledAccount(const ReceivedMessage& message);
    QCoro::Task<> completeTransfer(const ReceivedMessage& message);
    QCoro::Task<> endOnSourceError(const MessageHeader& header);
    // `lostPeer`: the connection was lost, and the transfer can resume.
    void endWithFailure(const QString& text, bool lostPeer);

    TransferEngine& m_engine;
    TransferManifest m_working;
    ReceiveCheckpoint m_checkpoint;
    FreeSpaceReading m_freeSpace;
    ReceivedFiles m_files;
    FilesInProgress m_inProgress;
    CategoryFinalizer m_finalizer;
    // The relative path of the file whose progress is shown.
    QString m_currentFile;
    QString m_currentCategory;
    // The files refused in this run, with the reason.
    QHash<QString, QString> m_refused;
    // The files being received in place of one that exists here, by relative path.
    QSet<QString> m_replacing;
    // The hash of the bytes received for each file placed since the last category ended.
    std::vector<CategoryFinalizer::ReceivedDigest> m_receivedDigests;
    // Large placed files, hashed again while later ones arrive, for the verification.
    EarlyFileHashes m_earlyHashes;
};

} // namespace zuvo

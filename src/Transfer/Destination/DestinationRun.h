#pragma once

#include "Transfer/Destination/CategoryFinalizer.h"
#include "Transfer/Destination/CheckpointWriter.h"
#include "Transfer/Destination/ReceivePlan.h"
#include "Transfer/Destination/ReceivedFiles.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QByteArray>
#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace zuvo {

class TransferEngine;

// One run of the destination, from the first frame to the last: pre-flight questions answered
// until the manifest comes; the manifest accepted (free space checked, the checkpoint of an
// earlier run offered back); then one frame at a time until the source ends the transfer, the
// run fails or it is cancelled. Chunks are checked, placed by the received-path rule and
// written; finished files are put in place with their mode; categories are finished by their
// handlers; the end corrects ownership and removes the checkpoint.
//
// Owns the state of the run: its copy of the manifest, its checkpoint and the writer that
// saves it, and the files on disk (ReceivedFiles).
class DestinationRun {
public:
    explicit DestinationRun(TransferEngine& engine);

    // Never fails towards the caller: the outcome is in the engine's progress. Throws only
    // ObjectDestroyed, when the engine was dropped while the run waited.
    QCoro::Task<> run();

    // The cancel clean-up: nothing more is written, the checkpoint goes (it would name files
    // removed now), and the files this run created are removed, newest first.
    QCoro::Task<> removeWhatItCreated();

    QStringList writtenPaths() const { return m_files.createdPaths(); }
    QSet<QString> conflictSkippedPaths() const { return m_files.skippedPaths(); }
    CheckpointWriter& checkpoints() { return m_checkpoints; }

private:
    // What the run knows of a chunk before writing it.
    struct ChunkExamination {
        ReceivePlan::ChunkFacts facts;
        // Why the free space could not be read.
        std::exception_ptr spaceError;
        std::optional<QString> target;
        // The file's manifest entry, when it has one.
        std::optional<TransferManifest::FileItem> item;
    };

    QCoro::Task<> receiveManifest();
    QCoro::Task<> acceptManifest(const ReceivedMessage& message);
    // The checkpoint this run continues, and whether an earlier run left it.
    std::pair<ResumeState, bool> startingCheckpoint();
    // The file in progress of a checkpoint is kept only when its temporary file still holds
    // what the checkpoint says.
    ResumeState usableCheckpoint(ResumeState state) const;
    void countFilesOfEarlierRuns();
    QCoro::Task<> answerPreFlight(const ReceivedMessage& message);

    QCoro::Task<> receiveFiles();
    // False when the frame ended the run.
    QCoro::Task<bool> handle(const ReceivedMessage& message);

    QCoro::Task<> receiveChunk(const ReceivedMessage& message);
    ChunkExamination examineChunk(const QString& path, quint32 index, quint64 length) const;
    QCoro::Task<bool> helperAvailable();
    QCoro::Task<> settleChunk(const MessageHeader& header, const ChunkExamination& chunk, ReceivePlan::ChunkStep step,
                              bool viaHelper, ReceivedFiles::Write writing, const QByteArray& bytes);
    QCoro::Task<> storeChunk(const QString& target, const QByteArray& bytes, bool viaHelper,
                             ReceivedFiles::Write writing);
    void recordChunk(const QString& path, quint32 index, quint64 length,
                     const std::optional<TransferManifest::FileItem>& item);
    QCoro::Task<> answerChunk(const MessageHeader& chunk, MessageType type, const char* error = nullptr);
    void recordPolicySkip(const QString& path, const ConflictDecision& decision);

    QCoro::Task<> completeFile(const QString& path);
    ReceivePlan::CompletionFacts examineCompletion(const QString& path, const std::optional<QString>& target) const;
    QCoro::Task<> createEmptyFile(const QString& target);
    // Puts the file in place with its mode; the problem when it cannot be.
    QCoro::Task<std::optional<QString>> placeFile(qsizetype index, const QString& target);
    void recordCompletedFile(const QString& path, qsizetype index);
    void recordFailedFile(const QString& path, qsizetype index, const QString& problem);
    void recordSkippedFile(const MessageHeader& header);

    void startCategory(const QString& categoryID);
    QCoro::Task<> completeCategory(const QString& categoryID);
    QCoro::Task<> answerVerification();
    QCoro::Task<> completeTransfer();
    void endOnSourceError(const MessageHeader& header);
    void endWithFailure(const QString& text);

    TransferEngine& m_engine;
    TransferManifest m_working;
    // Present once the manifest was accepted.
    std::optional<ResumeState> m_checkpoint;
    CheckpointWriter m_checkpoints;
    ReceivedFiles m_files;
    CategoryFinalizer m_finalizer;
    // The relative path of the file whose chunks arrive now.
    QString m_currentFile;
};

} // namespace zuvo

#pragma once

#include "Platform/SerialWorker.h"
#include "Transfer/Destination/CategoryFinalizer.h"
#include "Transfer/Destination/CheckpointWriter.h"
#include "Transfer/Destination/FreeSpaceReading.h"
#include "Transfer/Destination/ReceivedFiles.h"
#include "Transfer/Destination/ReceivePlan.h"
#include "Transfer/Files/EarlyFileHashes.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/Sha256.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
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

    // The file whose chunks arrive now: held in order from its start in a temporary file,
    // whose hash grows with every chunk that lands.
    struct ReceivingFile {
        QString path;
        QString target;
        QString temporary;
        // Written through the privileged helper, as the account that is to own it.
        bool viaHelper = false;
        quint64 length = 0;
        std::shared_ptr<Sha256> digest = std::make_shared<Sha256>();
        // The whole file's hash when one chunk carried all of it: that chunk's checked hash,
        // which `digest` is then not fed.
        std::optional<QString> wholeDigest;
        // The digest's updates not known to have ended, in order; they run beside the writes.
        std::deque<QFuture<void>> hashing;
        // The chunks answered once their hash was right and written behind the answer, whose
        // outcome was not looked at yet, oldest first.
        std::deque<ReceivedFiles::Write> unsettled;
    };

    // A file an earlier run of this transfer left part-written, as its checkpoint recorded it.
    struct EarlierFile {
        QString path;
        QString temporary;
        // The bytes the checkpoint vouches for; anything after them is cut away.
        quint64 length = 0;
    };

    QCoro::Task<> receiveManifest();
    QCoro::Task<> acceptManifest(const ReceivedMessage& message);
    // The checkpoint this run continues, and whether an earlier run left it.
    std::pair<ResumeState, bool> startingCheckpoint();
    // The file in progress of a checkpoint is kept only when it is still the file the manifest
    // lists and its temporary file still holds what the checkpoint says; otherwise that file
    // starts again.
    ResumeState usableCheckpoint(ResumeState state);
    void countFilesOfEarlierRuns();
    QCoro::Task<> answerPreFlight(const ReceivedMessage& message);

    QCoro::Task<> receiveFiles();
    // False when the frame ended the run.
    QCoro::Task<bool> handle(const ReceivedMessage& message);

    QCoro::Task<> receiveChunk(const ReceivedMessage& message);
    ChunkExamination examineChunk(const QString& path, quint32 index, quint64 length);
    QCoro::Task<bool> helperAvailable();
    // Begins the file with a new temporary file; the problem when it cannot be.
    QCoro::Task<std::optional<QString>> startFile(const QString& path, const QString& target);
    // Continues the file an earlier run left, from what its checkpoint vouches for.
    QCoro::Task<std::optional<QString>> continueEarlierFile();
    // Writes a chunk of the file in progress through the helper; the problem when the file
    // cannot take it.
    QCoro::Task<std::optional<QString>> writeThroughHelper(quint32 index, const QByteArray& bytes);
    // Starts writing a chunk of the file in progress, once it was answered. `wholeFileDigest`:
    // the chunk is the whole file, and this its checked hash.
    void writeBehind(quint32 index, const QByteArray& bytes, bool small, std::optional<QString> wholeFileDigest);
    // Adds a chunk to the file's hash.
    void addToDigest(const QByteArray& bytes, bool small, std::optional<QString> wholeFileDigest);
    // Looks at the chunks written behind their answers: those whose writes ended, all of them
    // when `all`, and the oldest while too many are in flight. A chunk that did not land, or a
    // file that could not be made after its first chunk was answered, fails its file: when the
    // frame at hand is of that file (`path`), the answer to it says why, and false is
    // returned; otherwise the file fails here alone.
    QCoro::Task<bool> settleWrites(const QString& path, bool all);
    void recordChunk(const QString& path, quint32 index, quint64 length,
                     const std::optional<TransferManifest::FileItem>& item);
    QCoro::Task<> answerChunk(const MessageHeader& chunk, MessageType type, const char* error = nullptr);
    // "error" with "disk_full" and this side's figures: the source ends the transfer.
    QCoro::Task<> reportDiskFull(quint64 needed, quint64 available);
    void recordPolicySkip(const QString& path, const ConflictDecision& decision);
    // The file fails here, with a per-file error, and the source is told why; the transfer
    // goes on.
    QCoro::Task<> refuseFile(const QString& path, const QString& reason);
    // The same, without telling the source.
    QCoro::Task<> failFile(const QString& path, const QString& reason);
    // Drops the file in progress, or the one an earlier run left, with its temporary file.
    QCoro::Task<> abandon(const QString& path);
    QCoro::Task<> abandonCurrent();
    QCoro::Task<> discardTemporary(const QString& temporary, bool viaHelper);
    // The temporary file a later run continues: the one of the file in progress.
    std::optional<QString> continuedTemporary() const;
    // Removes every temporary file of the transfer but `keep`, whichever run made it.
    QCoro::Task<> removeLeftovers(std::optional<QString> keep);
    // The account whose files the helper makes and removes, when files go to another account.
    std::optional<QString> helperOwner() const;
    // The account that is to own what this process itself makes in another account's home,
    // when it may give things away.
    std::optional<IncomingFileWriter::Owner> ownerForDirectWrites() const;

    QCoro::Task<> completeFile(const MessageHeader& header);
    QCoro::Task<QString> receivedHash();
    // Puts the file in place with its mode and time; the problem when it cannot be.
    QCoro::Task<std::optional<QString>> placeFile(qsizetype index);
    void recordCompletedFile(const QString& path, qsizetype index);
    void recordFailedFile(const QString& path, const QString& problem);
    QCoro::Task<> recordSkippedFile(const MessageHeader& header);
    // The category of a path: its manifest entry's, else the category being received.
    QString categoryOf(const QString& path) const;

    QCoro::Task<> startCategory(const QString& categoryID);
    QCoro::Task<> completeCategory(const QString& categoryID);
    // A listed folder where it lands, with its entry.
    struct PlacedFolder {
        TransferManifest::FolderItem item;
        QString target;
    };
    // The category's listed folders that may be placed; a refused one is a file issue when
    // `reportRefused`.
    std::vector<PlacedFolder> foldersToPlace(const QString& categoryID, bool reportRefused);
    // Makes the category's folders, an empty one too, before its files arrive.
    QCoro::Task<> makeFolders(const QString& categoryID);
    // Gives the category's folders their modes and times, once its files are in place.
    QCoro::Task<> finishFolders(const QString& categoryID);
    // Folders that could not be made or finished, by relative path, with why.
    using FolderProblems = std::vector<std::pair<QString, QString>>;
    using FolderStep = std::function<void(IncomingFileWriter&, const PlacedFolder&)>;
    // Runs `step` for each folder on the writer's worker, after the writes before it; what a
    // step throws is that folder's problem.
    QCoro::Task<FolderProblems> changeFoldersDirectly(std::vector<PlacedFolder> folders, FolderStep step);
    void recordFolderProblems(const FolderProblems& problems, const QString& categoryID);
    void recordFolderProblem(const QString& path, const QString& categoryID, const QString& problem);
    QCoro::Task<> answerVerification();
    QCoro::Task<> completeTransfer(const MessageHeader& header);
    QCoro::Task<> endOnSourceError(const MessageHeader& header);
    // `lostPeer`: the connection was lost, and the transfer can resume.
    void endWithFailure(const QString& text, bool lostPeer);

    TransferEngine& m_engine;
    TransferManifest m_working;
    // Present once the manifest was accepted.
    std::optional<ResumeState> m_checkpoint;
    CheckpointWriter m_checkpoints;
    FreeSpaceReading m_freeSpace;
    ReceivedFiles m_files;
    CategoryFinalizer m_finalizer;
    // The relative path of the file whose progress is shown.
    QString m_currentFile;
    QString m_currentCategory;
    // Feeds the digests of received files; destroying it waits for what is still queued.
    SerialWorker m_digestWorker;
    std::optional<ReceivingFile> m_receiving;
    // A file whose first chunk was answered before it could be made, and why it could not.
    struct LateFailure {
        QString path;
        QString reason;
    };
    std::optional<LateFailure> m_lateFailure;
    std::optional<EarlierFile> m_earlier;
    // The files refused in this run, with the reason.
    QHash<QString, QString> m_refused;
    // The listed folders that could not be made in this run, by relative path.
    QSet<QString> m_unmadeFolders;
    // The hash of the bytes received for each file placed since the last category ended.
    std::vector<CategoryFinalizer::ReceivedDigest> m_receivedDigests;
    // Large placed files, hashed again while later ones arrive, for the verification.
    EarlyFileHashes m_earlyHashes;
};

} // namespace zuvo

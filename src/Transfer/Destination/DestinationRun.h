#pragma once

#include "Transfer/Accounts/FilePlacement.h"
#include "Transfer/Accounts/UserMapping.h"
#include "Transfer/Destination/CategoryFinalizer.h"
#include "Transfer/Destination/DestinationRunEnd.h"
#include "Transfer/Destination/FileReceiver.h"
#include "Transfer/Destination/FreeSpaceReading.h"
#include "Transfer/Destination/LandingVolumes.h"
#include "Transfer/Destination/ReceivedFiles.h"
#include "Transfer/Destination/ReceiveCheckpoint.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/TransferAccount.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

class TransferEngine;

// One run of the destination, from the first frame to the last: pre-flight questions answered
// until the manifest comes; the manifest accepted (free space checked, the checkpoint of an
// earlier run offered back); then one frame at a time until the source ends the transfer, the
// run fails or it is cancelled. Chunks are checked, placed by the received-path rule and
// written, in order, once their hash is right; a finished file is put in place with its mode
// and time only when it is whole and its hash is the source's; a file that cannot be received
// fails alone and the source is told why. Categories are finished by their handlers; the end
// corrects ownership and removes the checkpoint. How the run ends, and what each end leaves, is
// DestinationRunEnd's.
//
// A chunk or a finished file goes down one way: the run hands it to FileReceiver, which gathers
// what is known of it (the file I/O off the main thread); ReceivePlan decides; the run answers
// the source and has FileReceiver carry the decision out through the file's sink
// (ReceivedFileSink), over the disk side of the run (ReceivedFiles).
//
// Owns the state of the run: its copy of the manifest, its checkpoint (ReceiveCheckpoint), the
// files on disk (ReceivedFiles) and on their way (FileReceiver), the work around each category
// (CategoryFinalizer) and its ends (DestinationRunEnd).
class DestinationRun {
public:
    explicit DestinationRun(TransferEngine& engine);

    // Never fails towards the caller: the outcome is in the engine's progress. Returns once the
    // last checkpoint is on disk. Throws only ObjectDestroyed, when the engine was dropped while
    // the run waited.
    QCoro::Task<> run();

    QStringList writtenPaths() const { return m_files.placedPaths(); }
    QSet<QString> conflictSkippedPaths() const { return m_files.skippedPaths(); }
    // Where received files land here: in this home's user folders, and beside another file of
    // the manifest that takes their place.
    const FilePlacement& placement() const { return m_files.placement(); }
    ReceiveCheckpoint& checkpoint() { return m_checkpoint; }
    ReceivedFiles& files() { return m_files; }

private:
    // Where and for whom files are received, by the engine's mapping as it stands now.
    static ReceivedFiles::Receiving receivingFor(const TransferEngine& engine);

    // False when the run ended before the manifest: the source cancelled.
    QCoro::Task<bool> receiveManifest();
    QCoro::Task<> acceptManifest(const ReceivedMessage& message);
    // What the privileged helper tells of the folders the manifest's files land in and those on
    // their way, as it reaches them.
    QCoro::Task<LandingVolumes::Look> lookThroughHelper();
    // Takes up the checkpoint an earlier run left, or starts one; whether there was one.
    QCoro::Task<bool> startCheckpoint();
    QCoro::Task<> receiveFiles();
    // False when the frame ended the run.
    QCoro::Task<bool> handle(const ReceivedMessage& message);

    QCoro::Task<> receiveChunk(const ReceivedMessage& message);
    // `kept`: the file here is kept, and the source is told so, with the files to come it
    // keeps too (`keptAhead`).
    QCoro::Task<> answerChunk(const MessageHeader& chunk, MessageType type, const char* error = nullptr,
                              bool kept = false, QStringList keptAhead = {});
    // The file fails here, with a per-file error, and the source is told why; the transfer
    // goes on.
    QCoro::Task<> refuseFile(const QString& path, const QString& reason);
    // The source is told why its file failed here.
    QCoro::Task<> tellRefused(const QString& path, const QString& reason);

    QCoro::Task<> completeFile(const MessageHeader& header);
    QCoro::Task<> recordSkippedFile(const MessageHeader& header);

    QCoro::Task<> startCategory(const QString& categoryID);
    QCoro::Task<> completeCategory(const QString& categoryID);
    QCoro::Task<> answerVerification(const MessageHeader& request);

    TransferEngine& m_engine;
    // The mapping the files are placed by, as the manifest found it.
    std::optional<UserMapping> m_placedBy;
    TransferManifest m_working;
    // The transfer is an unfinished one that this migration goes on from, under its identifier.
    bool m_takenOver = false;
    ReceiveCheckpoint m_checkpoint;
    FreeSpaceReading m_freeSpace;
    ReceivedFiles m_files;
    FileReceiver m_receiver;
    CategoryFinalizer m_finalizer;
    DestinationRunEnd m_end;
};

} // namespace zuvo

#pragma once

#include "Transfer/Destination/FileReceiver.h"
#include "Transfer/Model/HandedOverFile.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/MessageHeader.h"
#include "Transfer/Wire/TransferAccount.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace zuvo {

class CategoryFinalizer;
class ReceiveCheckpoint;
class ReceivedFiles;
class TransferEngine;

// The ends of a receive run and what each leaves: completion (the source ended the transfer),
// refusal and a full disk (this side ends it, and tells the source why), the source's error or
// cancel, this side's cancel, a failure (a lost connection among them) and the run's last steps
// however it ended. Works on the state the run (DestinationRun) owns; used on the main thread.
class DestinationRunEnd {
public:
    DestinationRunEnd(TransferEngine& engine, TransferManifest& working, ReceiveCheckpoint& checkpoint,
                      ReceivedFiles& files, FileReceiver& receiver, CategoryFinalizer& finalizer);

    // The source ended the transfer with "transferComplete": ownership is corrected, the
    // checkpoint goes, and the account the source settled is the one both show.
    QCoro::Task<> complete(const ReceivedMessage& message);
    // "error" with "disk_full" and this side's figures: the source ends the transfer, and so
    // does this run. The file whose write was refused, when there is one, fails on both sides.
    // Always throws.
    QCoro::Task<> endOnFullDisk(FileReceiver::FullDisk full);
    // "error" with "transfer_refused" and why: nothing more is received, on either side. Always
    // throws.
    QCoro::Task<> refuse(QString reason);
    // The source sent "error": its user cancelled, or it failed.
    QCoro::Task<> endOnSourceError(const MessageHeader& header);
    // This side cancelled: the source is told, if it was not yet, and its answer awaited, with
    // whatever it sent before passed over; a source that completed the transfer first leaves it
    // complete. Throws when the answer does not come.
    QCoro::Task<> awaitCancelAnswer();
    // The run's last steps, however it ended: `failure` when a failure ended it (`lostPeer`: the
    // connection was lost, and the transfer can resume). A cancelled run, cancelled on either
    // side, ends as endCancelled() says. Returns once the last checkpoint is on disk, or gone.
    QCoro::Task<> finish(std::optional<QString> failure, bool lostPeer);

private:
    // The one end of a cancel, from either side: nothing more is written, the checkpoint goes,
    // what the run handed over to act later is taken back, and every file this run placed is
    // removed while it is still what was placed, with every temporary file of the transfer and
    // the folders the transfer made that are left empty. What the person changed, renamed, moved
    // or gave another name since it landed stays and counts as kept, named with why; what could
    // not be removed stays as it was and is an issue of its category, a folder too; what was
    // removed no longer counts as moved, and nothing said of it before is said any more. What the
    // run applied and cannot undo (settings) is said. The source then hears the account both
    // show.
    QCoro::Task<> endCancelled();
    // Takes back what the hand-over holds of the files the run took from where they landed; what
    // became of each it held.
    QCoro::Task<QList<HandedOverFile::Withdrawn>> withdrawHandedOver();
    // Nothing the run said of the files in `removed` (their issues, notes and where they landed
    // beside another), nor of the folders in `goneFolders` ("~/…" places below the receiving
    // home), is said any more: they are not here.
    void forgetRemoved(const QSet<QString>& removed, const QSet<QString>& goneFolders);
    // A note for each thing the run's categories applied: the cancel cannot undo it.
    void noteApplied();
    // After the cancel's clean-up: the files of the transfer still here as it placed them, the
    // earlier runs' among them, are all that counts as moved; not those in `gone` (removed again,
    // or kept as the person changed them), nor the bytes of files that never landed.
    void countWhatStays(const QSet<QString>& gone);
    // The account both show after the cancel: what is left here, under the run's start and end
    // the source told with the cancel; told to the source when it asked for it.
    QCoro::Task<> tellAccountAfterCancel();
    // Discards the unfinished transfers from the same source into the same home whose partly
    // received file this run placed.
    QCoro::Task<> discardSuperseded();
    // The account the source settled, from "transferComplete"; nothing from an earlier source
    // that settles none.
    QCoro::Task<std::optional<TransferAccount>> settledAccount(const ReceivedMessage& message);
    // The files the source's account `told` names as differing from its own, and as changed here
    // since they landed: only files this side placed, each once.
    struct Differing {
        QStringList mismatches;
        QStringList changedSinceLanding;
    };
    Differing differingOf(const TransferAccount& told) const;
    void endWithFailure(const QString& text, bool lostPeer);
    // Gives the folders that were there back what placing changed of them, however the run
    // ended.
    QCoro::Task<> giveBackFolders();

    TransferEngine& m_engine;
    TransferManifest& m_working;
    ReceiveCheckpoint& m_checkpoint;
    ReceivedFiles& m_files;
    FileReceiver& m_receiver;
    CategoryFinalizer& m_finalizer;
};

} // namespace zuvo

#pragma once

#include "Transfer/Destination/CategoryFinalizer.h"
#include "Transfer/Destination/ConflictLookAhead.h"
#include "Transfer/Destination/FilesInProgress.h"
#include "Transfer/Destination/ReceivePlan.h"
#include "Transfer/Files/EarlyFileHashes.h"
#include "Transfer/Files/TemporaryJournal.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/TransferConnection.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <vector>

namespace zuvo {

class FreeSpaceReading;
class ReceiveCheckpoint;
class ReceivedFiles;
class TransferEngine;
struct EarlierRun;

// The files of a receive run on their way from their first chunk to their place. For a chunk or
// a finished file it gathers what the run's plan (ReceivePlan) needs to know, with the file I/O
// off the main thread, and then carries out what the plan decided through the file's sink:
// starts, writes, keeps, fails or places the file, and records it in the checkpoint and the
// progress. It answers nothing: the run (DestinationRun) tells the source.
class FileReceiver {
public:
    // The file system is full: the run tells the source and ends.
    struct FullDisk {
        quint64 needed = 0;
        quint64 available = 0;
        // The folder that names the file system, as a path of the home ("~/Documents", "~").
        QString folder;
        // The file whose write the file system refused, as received; none at the manifest.
        QString path;
        // At the manifest: the categories whose files the file system was to take. They fail.
        QStringList categories;
    };

    // What is known of a chunk, for the plan and for carrying out its decision.
    struct Chunk {
        ReceivePlan::ChunkFacts facts;
        QString path;
        // Why the free space could not be read.
        std::exception_ptr spaceError;
        std::optional<QString> target;
        // The file's manifest entry, when it has one.
        std::optional<TransferManifest::FileItem> item;
        // The whole file's hash when the chunk is all of it.
        std::optional<QString> wholeDigest;
        // When the policy keeps the file: the files straight after it kept too.
        std::vector<std::pair<QString, ConflictDecision>> keptAfter;
        // A write behind an earlier answer found the disk full; nothing else was gathered.
        std::optional<FullDisk> fullDisk;
    };

    // What is known of a file the source says is complete.
    struct Completion {
        ReceivePlan::CompletionFacts facts;
        QString path;
        qsizetype index = -1;
        std::optional<QString> target;
        std::optional<FullDisk> fullDisk;
        // What the source's file was when it was read for sending (FileStamp), as it told.
        std::optional<QString> sentAs;
    };

    FileReceiver(TransferEngine& engine, TransferManifest& manifest, ReceivedFiles& files, ReceiveCheckpoint& checkpoint,
                 FreeSpaceReading& freeSpace);

    // Takes up the file in progress an earlier run left, through the helper when it is another
    // account's; what cannot be taken up starts again.
    QCoro::Task<> takeUp(EarlierRun& earlier);
    // What an earlier run received of the file it left counts as this transfer's from now on,
    // as its completed files do; it counts no more once the source sends that file from its
    // start.
    void countTakenUpPart();

    QCoro::Task<Chunk> examineChunk(const ReceivedMessage& message);
    // Writes the chunk as the plan decided: into a new file, the file in progress or the file
    // an earlier run left. The problem when it cannot be; a chunk answered first fails at the
    // file's next frame instead.
    QCoro::Task<std::optional<QString>> write(const ReceivedMessage& message, const Chunk& chunk,
                                              const ReceivePlan::ChunkDecision& decision);
    // The chunk is written, or answered first, and acknowledged: the transfer counts its bytes,
    // as the source does once it hears the acknowledgement.
    void countChunk(const Chunk& chunk);
    // The policy keeps the chunk's file here: it is dropped and recorded, with the files to come
    // that are kept too when the plan looks ahead. Returns the paths of those.
    QCoro::Task<QStringList> keep(const Chunk& chunk, bool lookAhead);

    // What became of a file the source finished.
    struct Placed {
        // Why it could not be put in place; it failed.
        std::optional<QString> problem;
        // Something was at its target as it was put there, and the policy kept that: the file
        // was dropped and is counted as kept.
        bool kept = false;
        // A file beside another whose name was taken here landed under this one instead (a
        // tilde path), which the source is told.
        std::optional<QString> placedAs;
    };

    // Why a file beside another is named when its name beside was taken: what both logs say.
    static QString movedBesideReason(const QString& planned, const QString& placedAs);

    QCoro::Task<Completion> examineCompletion(const MessageHeader& header);
    // Puts the file in place as the plan decided, without replacing anything unless the policy,
    // asked again with what is there at that moment, replaces it; records what became of it.
    QCoro::Task<Placed> place(const Completion& file, ReceivePlan::CompletionStep step);
    // The policy keeps a file here that had no chunk to write.
    void keepEmpty(const Completion& file);

    // The file fails here, with a per-file error; the transfer goes on.
    QCoro::Task<> fail(const QString& path, const QString& reason);
    // Drops what arrived of `path`, and what an earlier run received of it counts no more: the
    // source gave the file up.
    QCoro::Task<> abandon(const QString& path);
    // The transfer ends: what is still written behind is looked at, and what was not placed
    // goes with every temporary file of the transfer.
    QCoro::Task<std::optional<FullDisk>> finish();
    // Removes the transfer's temporary files but the one a later run continues, and gives the
    // files an ended removal left aside their names back.
    QCoro::Task<> removeLeftovers();
    // Why a file an ended removal left aside stays there, below `home`.
    static QString keptAsideReason(const TemporaryJournal::Aside& aside, const QString& home);
    // No hash runs any more.
    void stop() { m_earlyHashes.stop(); }

    void startCategory(const QString& categoryID) { m_category = categoryID; }
    const QString& category() const { return m_category; }
    // Why a file is named when whether one was at its place could not be checked.
    static QString uncheckedReason();
    // Why a file found in place holding the bytes received is named when it could not be given
    // the source's mode or time, for `problem`.
    static QString unstampedReason(const QString& problem);
    // The category of a path: its manifest entry's, else the category being received.
    QString categoryOf(const QString& path) const;
    // The hashes of the files placed since the last call.
    std::vector<CategoryFinalizer::ReceivedDigest> takeReceivedDigests() { return std::exchange(m_digests, {}); }
    const EarlyFileHashes& earlyHashes() const { return m_earlyHashes; }

private:
    // What the manifest and this run know of the chunk's file, without I/O.
    void learnFile(Chunk& chunk) const;
    // What the disk and the helper say, off the main thread, when the plan may need it.
    QCoro::Task<> learnFromDisk(Chunk& chunk);
    // The policy's decision for the file at `index`, deciding the files after it in its
    // category with it.
    QCoro::Task<ConflictLookAhead::Outcome> decideConflict(qsizetype index, const QString& target);
    std::vector<ConflictLookAhead::File> comingAfter(qsizetype index) const;
    // The file's length when an earlier run of the transfer may have placed it already.
    std::optional<quint64> earlierSize(const TransferManifest::FileItem& item) const;
    // Whether the run rewrites the file's contents before placing it.
    bool rewritable(const TransferManifest::FileItem& item) const;
    // Names, once, a file decided on without knowing whether one was at its place: both sides'
    // logs list it.
    void noteIfUnchecked(const QString& path, const ConflictDecision& decision);
    // Tells the sink of `path` how its file's contents are to be rewritten, when its category
    // rewrites them: a sink whose file this process cannot rewrite where it lands does it
    // before placing it.
    void prepareRewrite(const QString& path, ReceivedFileSink* sink) const;
    // What a sink's own rewrite of `path` did, recorded as the category's finish records its
    // own; whether it rewrote anything.
    bool recordRewrite(const QString& path, const QString& categoryID, const ContentRewrite::Result& outcome);
    // Names, in both logs, the file found in place that could not be given the source's mode or
    // time, for `problem`: it landed, but not as the source has it.
    void noteUnstamped(const QString& path, const QString& problem);
    // Names each file an ended removal left aside that could not have its name back.
    void noteKeptAside(const QList<TemporaryJournal::Aside>& kept);
    // Looks at what the file in progress wrote behind its answers. A file whose write failed
    // fails: when it is `path`, why is returned, for the plan; otherwise it fails here alone.
    struct Settled {
        std::optional<QString> failedHere;
        std::optional<FullDisk> fullDisk;
    };
    QCoro::Task<Settled> settle(const QString& path, bool all);
    // The file system that refused a write of `path`, with what it holds free now.
    QCoro::Task<FullDisk> fullDiskAt(const QString& path, quint64 needed);
    void recordChunk(const Chunk& chunk, const QString& temporary);
    // The first frame of a file an earlier run completed: the source sends it again, its copy
    // having changed since.
    void takeBackIfSentAgain(const QString& path);
    // A file an earlier run completed that the source sends again, or gives up, its copy having
    // changed since: it counts as received no more until it arrives again. False when it was
    // no such file, or was taken back already.
    bool takeBackEarlier(const QString& path);
    // The part of `path` an earlier run received, counted with the checkpoint, counts no more:
    // the file is sent from its start, kept or given up.
    void takeBackCountedPart(const QString& path);
    // Whether `target` still holds what an earlier run placed of `path`, a file sent again: the
    // size and modification time the source's file had then, or, of one it changed itself, the
    // file as it left it. It is then this transfer's to replace, whatever the policy.
    bool holdsEarlierCopy(const QString& path, const QString& target) const;
    void recordKept(const QString& path, const ConflictDecision& decision);
    // Places the file beside another, whose name was found taken by `placing`, under the next of
    // its names (SharedPlaces::kNamesBeside at most) that is free or holds `received`, the hash
    // of its bytes, already; the one it took, or nothing, with `placing` telling why.
    QCoro::Task<std::optional<QString>> placeBesideElsewhere(const QString& path, ReceivedFileSink& sink, quint16 mode,
                                                             const TransferManifest::FileItem& item, QString received,
                                                             ReceivedFileSink::Placing& placing);
    // The file is at `landed` already, holding the bytes received (as this run rewrites them),
    // under `placedAs` when it is beside another under a later name: it is that file, and
    // nothing new lands. In a later run of the transfer it counts as received; otherwise as the
    // policy says of a file that is there. `verifiedByReceived`: the verification answers with
    // the hash of the bytes received, not read from the file.
    Placed foundInPlace(const Completion& file, const TransferManifest::FileItem& item, const QString& landed,
                        const std::optional<QString>& placedAs, const std::optional<QDateTime>& foundModified,
                        bool verifiedByReceived);
    // The file is in place at `landed`: recorded in the checkpoint, the manifest and the
    // progress. `verifiedByReceived`: the verification answers with the hash of the bytes
    // received; `hashAgain`: the file is hashed again where it landed, unless `asReceived`, the
    // file as it landed holding the bytes received, tells what their hash answers for.
    void countCompleted(const Completion& file, const TransferManifest::FileItem& item, const QString& landed,
                        bool verifiedByReceived, bool hashAgain, const std::optional<DiskState>& asReceived);
    // The file beside another landed at `placedAs`: the placement, the checkpoint and the
    // progress say so from now on, and both logs say why.
    void recordMovedBeside(const QString& path, const QString& placedAs);
    // The file beside another is at `placedAs` from now on: the placement, the checkpoint and
    // the progress say so.
    void notePlacedBeside(const QString& path, const QString& placedAs);

    TransferEngine& m_engine;
    TransferManifest& m_manifest;
    ReceivedFiles& m_files;
    ReceiveCheckpoint& m_checkpoint;
    FreeSpaceReading& m_freeSpace;
    FilesInProgress m_inProgress;
    ConflictLookAhead m_conflicts;
    // The relative path of the file whose progress is shown.
    QString m_currentFile;
    QString m_category;
    // The files decided on without knowing whether one was at their place.
    QSet<QString> m_unchecked;
    // The files refused in this run, with the reason.
    QHash<QString, QString> m_refused;
    // The hash of the bytes received for each file placed since the last category ended.
    std::vector<CategoryFinalizer::ReceivedDigest> m_digests;
    // Large placed files, hashed again while later ones arrive, for the verification.
    EarlyFileHashes m_earlyHashes;
    // The home that is another account's, whose files are looked at without following links;
    // known once the files' place is.
    std::optional<QString> m_keptHome;
    // The files earlier runs completed, with what the source's file was when it was sent; and
    // those of them the source sends again.
    QHash<QString, DiskState> m_completedEarlier;
    QHash<QString, DiskState> m_sentAgain;
    // The files earlier runs completed and then changed themselves, as they left them.
    QHash<QString, DiskState> m_landedEarlier;
    // The file an earlier run left and the bytes of it counted, until it starts again; none
    // counted before the manifest is answered.
    std::optional<std::pair<QString, quint64>> m_countedPart;
    // An earlier run of the transfer left a checkpoint: files it placed may be in place already.
    bool m_resuming = false;
};

} // namespace zuvo

#pragma once

#include "Helpers/HelperMadeFolder.h"
#include "Helpers/HelperReply.h"
#include "Platform/DiskState.h"
#include "Platform/Outcome.h"
#include "Platform/SerialWorker.h"
#include "Transfer/Accounts/FilePlacement.h"
#include "Transfer/Files/ConflictResolver.h"
#include "Transfer/Files/IncomingFileWriter.h"
#include "Transfer/Files/TemporaryJournal.h"
#include "Transfer/LifetimeGuard.h"
#include "Transfer/Model/HandedOverFile.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zuvo {

class HelperInstaller;

// The disk side of one receive run, below the sinks that build each received file and folder
// (ReceivedFileSink, FolderSink): where each received path lands, the writer that does this
// process's part one operation at a time, the worker that hashes received bytes, the journal of
// the transfer's temporary files, the privileged helper and the account it writes for, the
// files this run placed (which the cancel's clean-up removes again while they are as placed),
// the folders the transfer made (which it removes while they are empty) and the files the
// conflict policy skipped. It knows no sink. Used on the main thread; the writes run on a worker
// thread of their own, and its waits resume only while the engine lives.
class ReceivedFiles {
public:
    // The most paths one look of the helper's is asked about.
    static constexpr qsizetype kHelperLookBatch = 1024;

    // A file operation; it may throw.
    using Job = std::function<void(IncomingFileWriter&)>;
    using Write = QFuture<Outcome<>>;

    // Where and for whom the files are received: one account mapping's word, fixed with the
    // manifest for the rest of the run.
    struct Receiving {
        FilePlacement placement;
        // An account mapping is set, and paths in the protected folders are refused too.
        bool guarded = false;
        // The account that is to own the received files, when that is another account than the
        // one running the application; the helper then writes them when it answers.
        std::optional<QString> owner;
    };

    ReceivedFiles(Receiving receiving, HelperInstaller& helper, LifetimeGuard::Token alive);

    // Where and for whom files are received from the manifest on, the source's user folders
    // among them; before anything is placed.
    void receiveInto(Receiving receiving);
    // Once the transfer is known, after receiveInto() and before anything is written: its
    // journal names and records the temporary files, everything is written below the receiving
    // home without following a link another account controls, and what this process makes for
    // another account is given to it when this process may (root).
    void configure(std::shared_ptr<TemporaryJournal> journal);
    // Null until configured.
    const std::shared_ptr<TemporaryJournal>& journal() const { return m_journal; }
    LifetimeGuard::Token alive() const { return m_alive; }

    // Whether files now go through the helper: they are another account's, and the helper
    // answers.
    QCoro::Task<bool> writesThroughHelper();
    // Whether received files are another account's: its temporary files may be the helper's
    // alone to see.
    bool forAnotherAccount() const { return m_helperOwner.has_value(); }
    // The helper, and the account it writes for when files are another account's.
    HelperInstaller& helper() const { return m_helper; }
    const std::optional<QString>& helperOwner() const { return m_helperOwner; }
    // What the helper tells of each of `targets`, in order: unknown where it cannot tell, or
    // when files are not another account's or it does not answer.
    QCoro::Task<std::vector<ConflictResolver::Found>> lookThroughHelper(QStringList targets);
    // Has the helper take up `temporary`, another account's file an earlier run left, at its
    // first `length` bytes, cutting away what follows them; the problem when it cannot be.
    QCoro::Task<std::optional<QString>> takeUpThroughHelper(QString temporary, quint64 length);
    // Has the helper make each folder above `path` below the receiving home that is not known to
    // be there, one at a time from the highest, as the account that owns the files, so that each
    // one it makes is known as the transfer's; the problem when one cannot be made.
    QCoro::Task<std::optional<QString>> makeFoldersAboveThroughHelper(QString path);
    // Has the helper make `folder` below the receiving home, the folders above it as
    // makeFoldersAboveThroughHelper() does; whether it made it or what was there.
    QCoro::Task<std::pair<HelperReply, HelperMadeFolder>> makeFolderThroughHelper(QString folder);

    const FilePlacement& placement() const { return m_placement; }
    // The places files of the migration would share, and where each lands instead; before
    // anything is placed.
    void setSharedPlaces(std::shared_ptr<const SharedPlaces> shared) { m_placement.shared = std::move(shared); }
    // Where a received path lands; nothing when it is refused.
    std::optional<QString> target(const QString& receivedPath) const { return m_placement.target(receivedPath); }
    // Whether nothing may be placed at `target`: there is none, or it is protected.
    bool refuses(const std::optional<QString>& target) const;

    bool isSkipped(const QString& receivedPath) const { return m_skipped.contains(receivedPath); }
    void markSkipped(const QString& receivedPath) { m_skipped.insert(receivedPath); }
    const QSet<QString>& skippedPaths() const { return m_skipped; }

    // A received file whose sink rewrote it before placing it: the category's finish leaves it.
    void markRewrittenBeforePlacing(const QString& receivedPath) { m_rewrittenBeforePlacing.insert(receivedPath); }
    const QSet<QString>& rewrittenBeforePlacing() const { return m_rewrittenBeforePlacing; }

    // A file this run put at `target`, as `state` when known: the cancel's clean-up removes it
    // while it is still that. One that replaced what was there (`replaced`) is this run's only
    // when what it replaced was.
    void recordPlaced(const QString& receivedPath, const QString& target, std::optional<DiskState> state,
                      bool replaced);
    // Files this run placed that the run itself changed afterwards, by target: what they are now,
    // nothing when the run took them from where they landed (applied them, or handed them over),
    // and then what they were as they were handed over, when told (`handedOverAs`).
    void notePlacedStates(const std::map<QString, std::optional<DiskState>>& states,
                          const std::map<QString, DiskState>& handedOverAs = {});
    // Where the files this run placed are, in the order they were placed.
    QStringList placedPaths() const;
    // The files this run placed and then took from where they landed, as they were handed over.
    QList<HandedOverFile> takenByTheRun() const;
    // The folders the transfer made below the receiving home, as "~/…" paths there, in the order
    // made: those its earlier runs made (takeUpMadeFolders()) and those this run made, the
    // manifest's and those on the way to its files and folders, by this process or through the
    // helper. A folder that was there, or that someone else made, is none of them. A cancel
    // removes those it leaves empty. Read while writes run.
    QStringList madeFolders() const;
    // What earlier runs of the transfer recorded of the folders they made; before anything is
    // placed.
    void takeUpMadeFolders(const QStringList& made);
    // Whether the transfer made the folder at `place` ("~/…" below the receiving home).
    bool madeFolder(const QString& place) const;
    // Whether this run made the folder at an absolute path itself; safe on any thread.
    std::function<bool(const QString& folder)> madeByThisRun() const;

    // Starts `job` after the operations before it, on the worker; a small one runs here at
    // once when nothing is in flight. After stopWriting() every job fails with
    // transferInterrupted.
    Write submit(Job job, bool small);
    // Runs `job` as submit() does and waits for it; what it threw is thrown here.
    QCoro::Task<> run(Job job, bool small);
    // Runs `job`, which gives back something the run changed, after the operations before it,
    // also once writing stopped; what it threw is thrown here.
    QCoro::Task<> runToGiveBack(Job job);
    // The last operation started: once it ended, so had every one before it.
    QFuture<void> lastWrite() const { return QFuture<void>(m_lastWrite); }
    // Where the hashes of received files are fed, beside the writes.
    SerialWorker& hashWorker() { return m_hashWorker; }

    // Removes every temporary file of the transfer but `keep`, whichever run made it, after the
    // operations before it, and gives every file a removal ended midway left aside its name
    // back; nothing before configure(). What this process may not reach the helper settles for
    // the account that owns it. Returns the files left aside that could not have their name
    // back: a new file took it.
    QCoro::Task<QList<TemporaryJournal::Aside>> removeLeftovers(std::optional<QString> keep);

    // Nothing more is written: every later job fails.
    void stopWriting() { m_closed = true; }
    // What the cancel's clean-up left of the folders the transfer made, as "~/…" paths below the
    // receiving home.
    struct FoldersUndone {
        // No longer here: removed, or gone before.
        QStringList gone;
        // Could not be removed, with why, and seen to be still here; those that hold something
        // stay unnamed.
        QList<std::pair<QString, QString>> stayed;
    };
    // What the cancel's clean-up left of the files this run placed, by received path, and of the
    // folders the transfer made.
    struct Undone {
        // Removed again, or gone with what the run itself made of them: no longer on this
        // computer.
        QStringList removed;
        // The person's now, each with why, and left as they are: changed or replaced since they
        // were placed, given another name, or no longer where they landed.
        QList<std::pair<QString, QString>> kept;
        // Could not be removed, with why; left as they were.
        QList<std::pair<QString, QString>> stayed;
        // Changed since they were placed, and kept under another name in their folder because a
        // new file took their name while they were being removed: with where they are now.
        QList<std::pair<QString, QString>> keptAside;
        // Removed as another program opened them, which has them now, and not put back whole:
        // with why, and where what could be copied of them is (none when nothing could be).
        struct NotCopied {
            QString path;
            QString why;
            QString keptAs;
        };
        QList<NotCopied> notCopied;
        FoldersUndone folders;
        // Files an earlier removal, ended midway, left aside, whose name a new file took.
        QList<TemporaryJournal::Aside> earlierAsides;
    };
    // The cancel's clean-up: nothing more is written, the write in flight is awaited, and every
    // file this run placed is removed, newest first, while it is still what was placed there
    // and has no other name (compared once it is moved aside, so that a save made meanwhile is
    // never removed); so is every temporary file of the transfer, and then every folder the
    // transfer made, in this run or an earlier one, that is left empty, the deepest first. Each
    // is reached as it was placed: below the receiving home one folder at a time, by this
    // process, and through the helper as the account that owns it when this process may not.
    // Nothing is opened to others on the way. The folders go only while empty, never what is in
    // them: those that were there, and those someone else made, stay. `withdrawn`: what became
    // of the files the run took from where they landed, as the hand-over that held them tells;
    // those it does not name are looked for where they landed. `untilReadsEnd`, when given,
    // waits until nothing of this process reads the files any more: a file held open counts as
    // another program's and stays.
    QCoro::Task<Undone> removePlaced(QList<HandedOverFile::Withdrawn> withdrawn = {},
                                     std::function<void()> untilReadsEnd = {});
    // Stand in for the file system's part in the clean-up's removals by this process, for tests;
    // as IncomingFileWriter::setRemovalWatch() takes them.
    void setRemovalWatch(AsideRemoval::Watch watch, AsideRemoval::Rename rename, AsideRemoval::Lease lease)
    {
        m_writer->setRemovalWatch(std::move(watch), std::move(rename), std::move(lease));
    }

private:
    // A file this run placed.
    struct Placed {
        QString receivedPath;
        QString target;
        std::optional<DiskState> state;
        // The run itself took it from where it landed afterwards.
        bool taken = false;
    };
    // What the clean-up made of one placed file.
    struct Cleared {
        enum class Outcome { removed, kept, keptAside, notCopied, failed };
        Outcome outcome = Outcome::removed;
        // Why it was kept, could not be removed or not be copied back; of one kept aside, where
        // it is now.
        QString reason;
        // Of one not copied back, where what could be copied is.
        QString keptAs;
    };

    // Settles through the helper what the writer could not settle of the journal; the files
    // left aside that could not have their name back.
    QCoro::Task<QList<TemporaryJournal::Aside>> settleThroughHelper(IncomingFileWriter::Leftovers leftovers);
    // What the clean-up made of a placed file, by its removal.
    static Cleared clearedBy(const IncomingFileWriter::Removal& removal);
    // Clears the files this process could not, through the helper as the account that owns
    // them: each is looked at, then removed while it is still what was placed, the helper
    // comparing where it removes. By their index in `files`.
    QCoro::Task<std::map<size_t, Cleared>> clearThroughHelper(std::vector<Placed> files);
    // Removes `file` through the helper as the account that owns it, while it is still what was
    // placed, the helper comparing where it removes.
    QCoro::Task<IncomingFileWriter::Removal> removePlacedThroughHelper(const Placed& file);
    // The cancel's removal of the folders the transfer made, once the files in them are gone.
    QCoro::Task<FoldersUndone> removeMadeFolders();
    // Asks the helper to make `folder`; a folder it makes is the transfer's.
    QCoro::Task<std::pair<HelperReply, HelperMadeFolder>> askToMakeFolder(QString folder);

    // The folders the transfer made, shared with the writes' worker, which tells those placing
    // makes: "~/…" paths below `home`, in the order made.
    struct MadeFolders {
        QMutex lock;
        QString home;
        QStringList inOrder;
        QSet<QString> known;
        // Of them, those made in this run, as absolute paths.
        QSet<QString> madeNow;

        // Records `folder`, an absolute path, when it lies below the home.
        void note(const QString& folder);
    };

    FilePlacement m_placement;
    bool m_guarded = false;
    HelperInstaller& m_helper;
    std::optional<QString> m_helperOwner;
    std::shared_ptr<TemporaryJournal> m_journal;
    LifetimeGuard::Token m_alive;
    // Shared with the operations in flight, which may outlive the run.
    std::shared_ptr<IncomingFileWriter> m_writer = std::make_shared<IncomingFileWriter>();
    // Runs the operations one after another; destroying it waits for those still queued.
    SerialWorker m_worker;
    // The last operation started; the next starts only after it.
    Write m_lastWrite;
    // What an operation run here that succeeded gives, made once: the result is only read.
    const Write m_succeeded = QtFuture::makeReadyFuture(Outcome<>());
    bool m_closed = false;
    std::vector<Placed> m_placed;
    // Index in m_placed, by target.
    QHash<QString, size_t> m_placedAt;
    std::shared_ptr<MadeFolders> m_madeFolders = std::make_shared<MadeFolders>();
    // Folders the helper made or found in this run: none is asked about again.
    QSet<QString> m_foldersThroughHelper;
    QSet<QString> m_skipped;
    QSet<QString> m_rewrittenBeforePlacing;
    // Feeds the hashes of received files; destroying it waits for what is still queued.
    SerialWorker m_hashWorker;
};

} // namespace zuvo

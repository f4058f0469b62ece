#pragma once

#include "Platform/AsideRemoval.h"
#include "Platform/ConfinedFolder.h"
#include "Platform/DiskState.h"
#include "Platform/FileSystemIdentity.h"
#include "Platform/FolderState.h"
#include "Transfer/Files/TemporaryJournal.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace zuvo {

class Sha256;

// Writes received files on the destination. A file is built in a hidden temporary sibling of
// its destination and renamed over it once complete, so an interrupted or abandoned transfer
// never leaves a half-written file in place of one that was there; a later run of the same
// transfer continues the temporary file where the last one stopped.
//
// A temporary file's name carries a token, the transfer's tag and random digits, so it is
// unique to its transfer and file and cannot be the name of a file that arrives; it is created
// exclusively, so no file that was there is ever opened in its place. Each is written down in
// the transfer's journal before it is made, and settled there once put in place or removed, so
// that none outlives the transfer. The caller records the name to continue the file later.
//
// Every path is reached from the receiving home one folder at a time (ConfinedFolder): a link
// there is followed only when this process writes for its own user and the link is that user's,
// so a link another account planted never leads the files elsewhere, and root writing for
// another account follows none. Nothing is made or placed in a folder that another account than
// the receiving one owns. Root writing for another account acts as that account while it works
// in the home (FileSystemIdentity): every folder and file made is the account's from its making,
// and the system refuses whatever the account itself could not do there. So is whatever else it
// does there: a file's mode and time are set, and a file read or looked at, with the account's
// rights, through the descriptor that made or found the file where there is one.
//
// The temporary file is private to the user (mode 0600) until its final mode is set. The
// current file stays open between its chunks. A chunk of zeros that lies past the end of
// the file written so far extends the file without writing, so holes stay holes. Past its
// first 64 MiB a file's pages are handed to the disk as they are written.
//
// Not thread-safe: one operation at a time, from any thread. Failures throw std::system_error
// carrying the platform's error.
class IncomingFileWriter {
public:
    IncomingFileWriter() = default;
    ~IncomingFileWriter();
    IncomingFileWriter(const IncomingFileWriter&) = delete;
    IncomingFileWriter& operator=(const IncomingFileWriter&) = delete;

    // Temporary files are named with the journal's tokens and written down in it; without one
    // they carry random tokens only.
    void setJournal(std::shared_ptr<TemporaryJournal> journal) { m_journal = std::move(journal); }
    // Everything is written below `home`, reached from it as ConfinedFolder does, as `owner` when
    // this process runs as root, as itself otherwise. Without a home, paths are taken as they are
    // written.
    void setHome(QString home, std::optional<AccountIdentity> owner)
    {
        m_home = std::move(home);
        m_owner = owner;
        buildCreator();
        forgetLastFolder();
    }
    // Told of each folder this writer makes, by its path, as soon as it is made: those on the way
    // to a file or folder as well as the folders asked for. On the thread the writer runs on.
    using FolderWatch = std::function<void(const QString& folder)>;
    void setFolderWatch(FolderWatch watch)
    {
        m_folderWatch = std::move(watch);
        buildCreator();
    }

    // The temporary sibling of `target` that carries `token`.
    static QString temporaryPath(const QString& target, const QString& token);
    // A new random token for a temporary file's name.
    static QString newToken();
    // Whether `name` may name a temporary sibling: one path component, hidden.
    static bool isTemporaryName(const QString& name);
    // The size of the regular file at `path`; nothing when there is none.
    static std::optional<quint64> sizeOf(const QString& path);

    // Creates the folders above `target` and a new, empty temporary file beside it, never one
    // that exists; it becomes the current file. Returns its path.
    QString create(const QString& target);
    // Makes the temporary file of an earlier run the current file, cut to its first `length`
    // bytes.
    void reopen(const QString& temporary, quint64 length);
    // Feeds the first `length` bytes of the current file to `hash`, read through the descriptor
    // it is written with; fails when it holds fewer.
    void hashCurrent(Sha256& hash, quint64 length);
    // Writes `bytes` at `offset` of the temporary file, which is opened when it is not the
    // current file.
    void write(const QString& temporary, quint64 offset, const QByteArray& bytes);

    // Gives the temporary file its permission bits and modification time, when given: what is
    // left to put it in place is its rename. It stays the current file until then.
    void finish(const QString& temporary, std::optional<quint16> mode, const std::optional<QDateTime>& modified);
    // What a file holds: its length and the SHA-256 of its bytes, in lower-case hexadecimal.
    struct Content {
        quint64 size = 0;
        QString sha256;
    };
    // What putting a temporary file in place found at its target.
    struct Placed {
        // Something was there: replaced when placing was to replace it; otherwise it is left as
        // it is, and so is the temporary file, for the caller to place again or discard.
        bool found = false;
        // The modification time of what was left there, when it could be told.
        std::optional<QDateTime> foundModified;
        // What was put in place, as it landed, when it could be told.
        std::optional<DiskState> state;
        // The state was taken through the descriptor the file was written and finished with,
        // once in place: it is the file as this writer left it.
        bool stateAsWritten = false;
    };
    // Finishes the temporary file unless that was done with the same mode and time, and puts it
    // at `target`, replacing what is there only when `replacing`.
    Placed place(const QString& temporary, const QString& target, std::optional<quint16> mode,
                 const std::optional<QDateTime>& modified, bool replacing);
    // Whether the entry at `path` is a file that holds `content`, itself and not what a link
    // there leads to; only a file of that length is read. The file found holding it stays open
    // for giveStamp(), until the next file is made or looked at.
    bool holds(const QString& path, const Content& content);
    // Gives the regular file at `path`, itself, the permission bits of `mode` and `modified`
    // where they differ from its own, and fails, saying which, when one cannot be given. The file
    // holds() found at `path` is the one given them, whatever stands at its name by now; anything
    // else at its name is opened only when it is a regular file.
    void giveStamp(const QString& path, quint16 mode, const std::optional<QDateTime>& modified);
    // The bytes of the file at `path`, itself, when it holds exactly `length` of them: of the
    // current file, read through its descriptor.
    std::optional<QByteArray> contents(const QString& path, quint64 length);

    // Removes a temporary file, if it exists.
    void discard(const QString& temporary);
    // Removes a file this writer made or placed, opening its folder for writing for the moment
    // when needed; true when it is gone.
    bool remove(const QString& path);
    // What became of a placed file asked to go.
    struct Removal {
        enum class Outcome {
            // It is gone: removed now, or by someone else before.
            removed,
            // Something else is there now: the file changed since it was placed, or was replaced.
            changed,
            // Another program has it open, or opened it while it was being removed: it stays.
            inUse,
            // No hold could be had on it, for `reason`, to be sure no other program has it open: it
            // stays.
            unheld,
            // It changed or was opened, and while it was aside a new file took its name: it stays
            // at `keptAs`.
            keptAside,
            // Another program opened it in the instant it was removed, and has the removed file: a
            // copy is at its name. `reason`, when set, tells why the copy has not all of the
            // file's group, mode and times.
            copied,
            // As for `copied`, but no whole copy could be made, for `reason`: what could be is at
            // `keptAs`, when set.
            notCopied,
            // It could not be removed, for `reason`; it is left as it was.
            failed,
        };
        Outcome outcome = Outcome::removed;
        QString reason;
        // Where a file kept aside, or what could be copied of it, is now, in the same folder.
        QString keptAs;
    };
    // Removes the file at `path` only while it is still the one placed there as `placed` and no
    // other program holds it: the same file, with the same size, modification and change time
    // (AsideRemoval), so that no save is ever removed. The hidden name it stands under for the
    // moment is written down in the journal first.
    Removal removeUnchanged(const QString& path, const DiskState& placed);
    // Why a removal failed, for `error`.
    static QString removalFailure(int error);
    // Told of each step of removeUnchanged(), for a test to act between them; `rename` and
    // `lease` stand in for a file system's.
    void setRemovalWatch(AsideRemoval::Watch watch, AsideRemoval::Rename rename = AsideRemoval::renameNoReplace,
                         AsideRemoval::Lease lease = AsideRemoval::writeLease)
    {
        m_removal.watch = std::move(watch);
        m_removal.rename = rename;
        m_removal.lease = lease;
    }
    // What the journal left that could not be settled here.
    struct Leftovers {
        // Temporary files that could not be removed.
        QStringList stubborn;
        // Files standing aside that this process cannot reach: another account's.
        QList<TemporaryJournal::Aside> asidesOutOfReach;
        // Files standing aside that could not have their name back, which a new file took: they
        // stay where they are.
        QList<TemporaryJournal::Aside> keptAside;
    };
    // Removes every temporary file of the journal but `keep`, including those an earlier run
    // left and those whose removal failed before; a folder of the transfer's that has become
    // unwritable is opened for the moment. Every file a removal ended midway left aside gets its
    // name back.
    Leftovers removeLeftovers(const std::optional<QString>& keep);
    // Closes the current file.
    void close();
    // The temporary file that is open, if any.
    const QString& current() const { return m_temporary; }

    // Makes the folder and any missing folder above it, the folder itself with the permission
    // bits of `mode` (the owner's rights added for placing) from the start, owner-only without
    // one; nothing when it made it. A folder that was there keeps its mode, but for the right of
    // whoever writes to write in it, which it gets for as long as placing needs it
    // (giveBackFolder()): what it was is returned. One of another account is left as it is, and
    // fails.
    std::optional<FolderState> makeFolder(const QString& folder, std::optional<quint16> mode);
    // What the folder at `folder` is, when there is one and it is the receiving account's.
    std::optional<FolderState> foundFolder(const QString& folder);
    // Gives a folder this transfer made its permission bits and time, when given, without
    // following a link at it.
    void finishFolder(const QString& folder, std::optional<quint16> mode, const std::optional<QDateTime>& modified);
    // Gives a folder that was there before back what placing changed of it: its permission bits,
    // while they are still those placing gave it, and its modification time.
    void giveBackFolder(const QString& folder, const FolderState& found);

private:
    struct HeldFolder;
    // The folder holding `path`, open for the *at calls, and the last name of `path`.
    struct Place;
    // Where `path` is: its folder opened from the home as ConfinedFolder does, or by its path
    // without a home. With `make`, missing folders are made.
    Place placeOf(const QString& path, bool make);
    // The folder at `folder`, open, reached as placeOf() reaches folders.
    int openFolder(const QString& folder) const;

    void open(const QString& temporary);
    // Moves the finished temporary file to `target`, as place() does, leaving the journal and
    // what was finished to the caller.
    Placed putInPlace(const QString& temporary, const QString& target, bool replacing);
    // The folder a temporary file was made in, held open from its making to its placing, so
    // that neither walks the way from the home again: what is done in it is done in the folder
    // the file was made in, whatever its path has become.
    void hold(const QString& temporary, Place& at);
    // Builds what makes the folders missing below the home, from the owner and the folder watch.
    void buildCreator();
    // Where a new file `target` is made: in the folder the last new file was made in, still held,
    // when it is the same (`walked` false), so that the files of one folder walk the way from the
    // home once; or as placeOf() reaches it, the folder then held for the next (`walked` true).
    Place placeOfNew(const QString& target, bool& walked);
    void forgetLastFolder();
    std::optional<Place> takeHeld(const QString& temporary);
    void ensureFolderOf(const QString& path);
    // The entry `name` of `folder` opened for reading when it is a file that holds `content`, as
    // holds() tells; -1 otherwise.
    static int openHolding(int folder, const QByteArray& name, const Content& content);
    // Closes the file holds() found.
    void forgetFound();
    // The identity this writer works in the home with, taken by the calling thread.
    FileSystemIdentity acting() const { return FileSystemIdentity(m_owner); }
    // Removes the entry `at` names, opening its folder for writing for the moment when this
    // process may and must; 0, or the errno of what failed. One already gone counts as removed.
    static int unlinkIn(const Place& at);

    // Gives files their names back, or names where they stay.
    void putBackAsides(Leftovers& leftovers);

    std::shared_ptr<TemporaryJournal> m_journal;
    // The steps and the file system's calls of a removal, as a test may set them.
    AsideRemoval::Options m_removal;
    FolderWatch m_folderWatch;
    std::optional<QString> m_home;
    std::optional<AccountIdentity> m_owner;
    std::optional<ConfinedFolder::Creator> m_creator;

    QString m_temporary;
    int m_fd = -1;
    // The temporary file finished last, with the mode and time it was given.
    struct Finished {
        QString temporary;
        std::optional<quint16> mode;
        std::optional<QDateTime> modified;
    };
    std::optional<Finished> m_finished;
    // The file holds() last found holding what was asked, open, and where.
    QString m_foundPath;
    int m_foundFd = -1;
    // Temporary file → its folder, open; a few at a time.
    QHash<QString, std::shared_ptr<const HeldFolder>> m_held;
    // The folder the last new file was made in, open, and its path as the walk reached it.
    QString m_lastFolderPath;
    std::shared_ptr<const HeldFolder> m_lastFolder;
    // Folders known to exist without a home, so a folder of many files is created once.
    QSet<QString> m_folders;
};

} // namespace zuvo

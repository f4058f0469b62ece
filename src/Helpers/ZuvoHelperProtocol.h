#pragma once

#include "Helpers/HelperFileStatus.h"
#include "Helpers/HelperMadeFolder.h"
#include "Helpers/HelperRemoval.h"
#include "Helpers/HelperReply.h"
#include "Platform/DiskState.h"
#include "Platform/FolderState.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zuvo {

// The requests the application sends to the privileged helper, which runs as root and acts on
// files of other accounts. One object is one live connection to the helper; dropping it closes
// the connection.
//
// Every request answers through its reply callback exactly once when the helper answers, on
// the thread that made the request; a request whose answer never comes never calls it (the
// client's time-out covers that). Paths are absolute.
//
// When the helper turns out to be absent, or to refuse this caller, the connection says so
// through its unreachable handler; its requests then get no answer.
class ZuvoHelperProtocol {
public:
    using ReplyCallback = std::function<void(HelperReply)>;
    using SizeCallback = std::function<void(HelperReply, quint64)>;
    using DataCallback = std::function<void(HelperReply, QByteArray)>;
    using PlacingCallback = std::function<void(HelperReply, HelperFileStatus)>;
    using StatusesCallback = std::function<void(HelperReply, QList<HelperFileStatus>)>;
    // The reply, and on success whether the folder was made now or what it was when it was there
    // already.
    using FolderCallback = std::function<void(HelperReply, HelperMadeFolder)>;
    // The reply, and whether the file holds the bytes asked about.
    using HoldsCallback = std::function<void(HelperReply, bool)>;
    // The reply, and whether and where the file was kept because it changed.
    using RemovalCallback = std::function<void(HelperReply, HelperRemoval)>;
    // The reply, and whether the folder stays because something is in it.
    using EmptyFolderCallback = std::function<void(HelperReply, bool)>;

    virtual ~ZuvoHelperProtocol() = default;

    void setUnreachableHandler(std::function<void()> handler) { m_unreachable = std::move(handler); }

    // Gives every path to the named account.
    virtual void correctOwnership(const QStringList& paths, const QString& username, ReplyCallback reply) = 0;
    // Writes `data` as the whole content of the file, creating its missing folders, and gives
    // the file and those folders to the owner.
    virtual void writeFileData(const QByteArray& data, const QString& path, const QString& ownerUsername,
                               ReplyCallback reply) = 0;
    // Sets the mode of a file or folder that the account whose home holds it owns.
    virtual void setFileMode(const QString& path, quint16 mode, ReplyCallback reply) = 0;
    // Sets the modes of the home's SSH folder and its contents and gives them to the owner.
    virtual void fixSSHPermissions(const QString& homeFolder, const QString& ownerUsername, ReplyCallback reply) = 0;
    // The helper's version text.
    virtual void getVersion(std::function<void(QString)> reply) = 0;
    // Writes `data` at `offset` into a file that writeFileData began for the same owner.
    virtual void writeFileDataAtOffset(const QByteArray& data, const QString& path, quint64 offset,
                                       const QString& ownerUsername, ReplyCallback reply) = 0;
    // Moves a file written for the owner over `toPath`, in the same home.
    virtual void renameFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername,
                            ReplyCallback reply) = 0;
    // Moves a file written for the owner to `toPath`, in the same home, only while nothing is
    // there. When something is, the reply fails and the status says what is there; a failure for
    // another reason leaves the status empty. A helper older than this request answers a failure
    // saying so.
    virtual void placeFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername,
                           PlacingCallback reply) = 0;
    // What is at each of `paths` in the owner's home, in order; empty with a failed reply when
    // the helper cannot tell (a helper older than this request says so).
    virtual void statusOfFiles(const QStringList& paths, const QString& ownerUsername, StatusesCallback reply) = 0;
    // Sets the modification time, in seconds and nanoseconds since 1970, of a file or folder made
    // for the owner. A helper older than the nanoseconds sets the whole seconds.
    virtual void setModificationTime(const QString& path, qint64 seconds, quint32 nanoseconds,
                                     const QString& ownerUsername, ReplyCallback reply) = 0;
    // Removes a file the owner owns in the owner's home; one already gone counts as removed.
    virtual void removeFile(const QString& path, const QString& ownerUsername, ReplyCallback reply) = 0;
    // Removes a file the owner owns in the owner's home only while it is still `placed` (its
    // change time too, where told) and no other program holds it, moving it aside within its
    // folder to `asideName` (a hidden name the caller wrote down first) so that a save made
    // meanwhile is never removed: success when it is gone (removed now or before); when something
    // else is there now, a failed reply with `changed` set, or `inUse` when another program has
    // it open, and it is left as it is, under its name or, when a new file took the name
    // meanwhile, at `keptAs`; `unheld` when no hold could be had on it, left as it is; or, removed
    // as another program opened it in that instant, `copy` tells what was put back in its place.
    // A helper that does not take the aside name removes as before, under
    // a name of its own; one older than any such request answers a failure saying so, and
    // removes nothing.
    virtual void removeUnchangedFile(const QString& path, const DiskState& placed, const QString& asideName,
                                     const QString& ownerUsername, RemovalCallback reply) = 0;
    // Removes a folder the owner owns in the owner's home while it is empty, never what is in it:
    // success when no folder is there any more (removed now, gone before, or something else in
    // its place); a folder that holds something stays, with a failed reply and `holds` set. A link
    // on the way is refused. A helper older than this request answers a failure saying so, and
    // removes nothing.
    virtual void removeEmptyFolder(const QString& path, const QString& ownerUsername, EmptyFolderCallback reply) = 0;
    // Makes a folder and those missing above it in the owner's home, the owner's as they are made.
    virtual void createFolder(const QString& path, const QString& ownerUsername, ReplyCallback reply) = 0;
    // createFolder(), telling whether the folder itself was made now or what it was when it was
    // there already. A helper older than this request makes the folder as createFolder() does,
    // and tells neither.
    virtual void makeFolder(const QString& path, const QString& ownerUsername, FolderCallback reply) = 0;
    // Whether the file at `path`, one the owner owns in the owner's home, holds `size` bytes whose
    // SHA-256 is `sha256`, compared by the helper. A helper older than this request answers a
    // failure saying so.
    virtual void fileHoldsBytes(const QString& path, quint64 size, const QString& sha256, const QString& ownerUsername,
                                HoldsCallback reply) = 0;
    // Answers the bytes a temporary file of a transfer, written for the owner in the owner's
    // home, holds (0 when it could not be looked at), and cuts it to `length` when it holds at
    // least that many. A helper older than this request answers a failure saying so.
    virtual void continueTemporaryFile(const QString& path, quint64 length, const QString& ownerUsername,
                                       SizeCallback reply) = 0;
    // Reads up to `length` bytes at `offset` of such a temporary file; fewer at its end.
    virtual void readTemporaryFile(const QString& path, quint64 offset, quint64 length, const QString& ownerUsername,
                                   DataCallback reply) = 0;

protected:
    void reportUnreachable()
    {
        // A copy: the handler may drop the last reference to this connection.
        if (const auto handler = m_unreachable)
            handler();
    }

private:
    std::function<void()> m_unreachable;
};

} // namespace zuvo

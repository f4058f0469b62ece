#pragma once

#include "Platform/AsideRemoval.h"
#include "zuvoHelper/OwnerAccount.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace zuvo::helper {

class AccountEntry;

// The operations the helper performs as root for the application. Each runs to its end and
// answers every failure with an English text; nothing is kept between requests, so any number
// may run at once.
//
// Everything that changes files is confined to the home of a person's account, one that is the
// account's own (OwnerAccount): never root's or a system account's, nor a system folder, a
// folder holding others' homes or a home two accounts share. Every path must lie inside that
// home by whole components, with no "." or "..", and is reached without following symbolic
// links below the home. Modes carry permission bits only. Refusals name the home the path was
// held against. What works in the home for the account does so as the account
// (FileSystemIdentity): what it makes is the account's from its making, never given to it
// afterwards, and nothing is made or placed in a folder of another account's.
class HelperTool {
public:
    static constexpr const char* kVersion = "1.0.0";

    // Where the tool looks; the defaults are the machine's own.
    struct Locations {
        QString loginDefs = QStringLiteral("/etc/login.defs");
        QString profilesMarker = QStringLiteral("/var/db/ConfigurationProfiles/Settings/.profilesAreInstalled");
        QString profileStore = QStringLiteral("/var/db/ConfigurationProfiles/Store");
        QString profilesTool = QStringLiteral("/usr/bin/profiles");
        // A person's managed preferences live in a folder or file of their account name here.
        QString managedPreferences = QStringLiteral("/etc/zuvo/managed-preferences");
        // The folder that holds people's homes.
        QString usersRoot = QStringLiteral("/home");
    };

    // Success, or failure with its text. The text is empty on success.
    struct Reply {
        bool success = false;
        QString message;

        bool operator==(const Reply&) const = default;
    };

    // A temporary file of a transfer, as found: the bytes it held when it could be looked at.
    struct TemporaryFile {
        bool success = false;
        QString message;
        quint64 size = 0;

        bool operator==(const TemporaryFile&) const = default;
    };

    // Bytes read from a temporary file of a transfer.
    struct FileData {
        bool success = false;
        QString message;
        QByteArray data;

        bool operator==(const FileData&) const = default;
    };

    // The most one read answers: a reply stays well below what the bus carries.
    static constexpr quint64 kMaxReadSize = 4 * 1024 * 1024;

    // What is at a path of an account's home.
    struct Status {
        // Whether it could be told: the path lies in the home and its folder could be looked into.
        bool known = false;
        bool exists = false;
        // Of what is there: its modification time since 1970, its size, and the file itself.
        qint64 seconds = 0;
        quint32 nanoseconds = 0;
        quint64 size = 0;
        quint64 device = 0;
        quint64 inode = 0;
        // How many names it has.
        quint64 links = 0;
        // When its content or status last changed, since 1970; both 0 when not told.
        qint64 changedSeconds = 0;
        quint32 changedNanoseconds = 0;
        // Of a folder: the bytes an unprivileged user may still write on its file system, and
        // its size, when they could be read.
        std::optional<quint64> freeBytes;
        std::optional<quint64> totalBytes;
        // Its kind and permission bits, set-id and sticky bits among them, as the system tells
        // them, and its owner.
        quint16 mode = 0;
        quint32 owner = 0;

        bool operator==(const Status&) const = default;
    };

    // A file put in place, or what kept it from its place.
    struct Placing {
        bool success = false;
        QString message;
        // Something is at the destination, which is left as it is: `found` tells what.
        Status found;

        bool operator==(const Placing&) const = default;
    };

    // A file asked to go only while it is still the one placed: gone (removed now, or before),
    // kept because something else is there now (`changed`), or left for the reason told. One
    // that changed and lost its name to a new file while it was aside is kept at `keptAs`.
    struct Removal {
        bool success = false;
        QString message;
        bool changed = false;
        QString keptAs;
        // Kept because another program has it open, or opened it while it was being removed.
        bool inUse = false;
        // Of an end the flags do not tell: "unheld", kept because no hold could be had on it to be
        // sure no other program has it open; or, removed as another program opened it in that
        // instant, "copied" back in its place (`inUse` set too), "copiedWithoutStatus" without
        // all of its group, mode and times, or "notCopied" whole, what could be copied then at
        // `keptAs` when anything could.
        QString outcome;

        bool operator==(const Removal&) const = default;
    };

    // A folder asked for: made now, or there already, when `mode`, `seconds` and `nanoseconds`
    // tell what it was: its permission bits and modification time.
    struct MadeFolder {
        bool success = false;
        QString message;
        bool made = false;
        quint16 mode = 0;
        qint64 seconds = 0;
        quint32 nanoseconds = 0;
        // Of one that was there and is another account's: why nothing is put in it.
        QString foreign;

        bool operator==(const MadeFolder&) const = default;
    };

    // A folder asked to go only while it is empty: gone (removed now, or no folder is there any
    // more), kept because something is in it (`holds`), or left for the reason told.
    struct FolderRemoval {
        bool success = false;
        QString message;
        bool holds = false;

        bool operator==(const FolderRemoval&) const = default;
    };

    // Whether a file holds given bytes.
    struct Holding {
        bool success = false;
        QString message;
        bool holds = false;

        bool operator==(const Holding&) const = default;
    };

    // The most paths one look answers for.
    static constexpr qsizetype kMaxStatusPaths = 4096;

    struct Enrollment {
        bool enrolled = false;
        // A line of the profiles tool's output; empty when there is none.
        QString detail;
        // Present only when the profiles tool could not be started.
        QString error;
    };

    struct LocalUsers {
        // "username", "fullName", "homeFolder", "isMDMManaged".
        QList<QVariantMap> users;
        QString error;
    };

    HelperTool();
    explicit HelperTool(Locations locations);

    // Gives each path to the account, not following a link at its end.
    Reply correctOwnership(const QStringList& paths, const QString& username) const;
    Enrollment verifyMDMEnrollment() const;
    LocalUsers readLocalUsers() const;
    bool isUserMDMManaged(const QString& username) const;
    // Writes `data` as the whole content of the file, making its missing folders, and gives the
    // file and the folders it made to the owner; folders that were there keep their owners.
    Reply writeFileData(const QByteArray& data, const QString& path, const QString& ownerUsername) const;
    // Sets the mode of a file or folder that the account whose home holds it owns.
    Reply setFileMode(const QString& path, quint16 mode) const;
    // Repairs owner and modes of the home's SSH folder and everything in it.
    Reply fixSSHPermissions(const QString& homeFolder, const QString& ownerUsername) const;
    // Writes `data` at `offset` into a file that exists, as a later part of a file that
    // writeFileData began.
    Reply writeFileDataAtOffset(const QByteArray& data, const QString& path, quint64 offset,
                                const QString& ownerUsername) const;
    // Moves a regular file over `toPath`, both inside the owner's home.
    Reply renameFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername) const;
    // Moves a regular file the owner owns to `toPath` only while nothing is there, both inside
    // the owner's home; when something is, nothing moves and the answer says what is there.
    Placing placeFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername) const;
    // What is at each path of the owner's home, the home itself included, reached without
    // following a link below the home; a link on the way stands there itself, as what is behind
    // it. A path outside the home is not known. Of a
    // folder, the room of the file system it is on is told too. Refused for more than
    // kMaxStatusPaths paths.
    std::optional<QList<Status>> statusOfFiles(const QStringList& paths, const QString& ownerUsername,
                                               QString& message) const;
    // Sets the modification time, in seconds and nanoseconds since 1970, of a regular file or a
    // folder the owner owns inside the owner's home, or of the home itself.
    Reply setModificationTime(const QString& path, qint64 seconds, quint32 nanoseconds,
                              const QString& ownerUsername) const;
    // Removes a regular file the owner owns inside the owner's home; one that is gone already
    // counts as removed.
    Reply removeFile(const QString& path, const QString& ownerUsername) const;
    // Removes a regular file the owner owns inside the owner's home only while it is still
    // `placed` and no other program holds it: the same file (device and inode) with the same
    // size, modification time and, where told, change time (AsideRemoval), so that what the
    // person saved there since is never removed. It stands aside under `asideName` for the
    // moment, a hidden name in its folder, or under one drawn here when none is given. What is
    // there now and is not that is left as it is and told as changed, one held open as in use;
    // one that is gone, or whose folder is, counts as removed; a link on the way is refused.
    Removal removeUnchangedFile(const QString& path, const Status& placed, const QString& ownerUsername,
                                const QString& asideName = {}) const;
    // Told of each step of a removal, for a test to act between them; `rename` and `lease` stand
    // in for a file system's.
    void setRemovalWatch(AsideRemoval::Watch watch, AsideRemoval::Rename rename = AsideRemoval::renameNoReplace,
                         AsideRemoval::Lease lease = AsideRemoval::writeLease)
    {
        m_removal.watch = std::move(watch);
        m_removal.rename = rename;
        m_removal.lease = lease;
    }
    // Makes a folder and the folders missing above it inside the owner's home, each the owner's
    // from the moment it is made and owner-only, and only in a folder the owner owns; one that
    // exists is left as it is.
    Reply createFolder(const QString& path, const QString& ownerUsername) const;
    // createFolder(), telling whether the folder itself was made now or what it was when it was
    // there already, and whether it is another account's; a link in its place is refused.
    MadeFolder makeFolder(const QString& path, const QString& ownerUsername) const;
    // Told of each folder makeFolder() makes, by its path, right after it is made, for a test to
    // act there.
    void setMadeWatch(std::function<void(const QString& folder)> watch) { m_madeWatch = std::move(watch); }
    // Removes a folder the owner owns inside the owner's home while it is empty, and never what
    // is in it. One that is gone, or that a file or a link stands in place of, counts as gone: no
    // folder is there; a link on the way is refused and not followed.
    FolderRemoval removeEmptyFolder(const QString& path, const QString& ownerUsername) const;
    // Whether the regular file at `path`, one the owner owns inside the owner's home, holds
    // `size` bytes whose SHA-256 is `sha256` (lower-case hexadecimal): compared here, so that
    // nothing of the file is told but that. A file of another length is not read; a link there,
    // or anything but a file, holds nothing.
    Holding fileHoldsBytes(const QString& path, quint64 size, const QString& sha256,
                           const QString& ownerUsername) const;

    // The next two act only on a temporary file of a transfer: a regular file the owner owns
    // in the owner's home, with no other name, named as the application names the files it
    // receives into (a dot first, ".zuvo-" in it). Nothing else's size or content is told.
    //
    // Answers the bytes the file holds and, when it holds at least `length`, cuts it to them,
    // so that a transfer continues it after them; one that holds fewer is left as it is and
    // refused.
    TemporaryFile continueTemporaryFile(const QString& path, quint64 length, const QString& ownerUsername) const;
    // Reads up to `length` bytes, at most kMaxReadSize, at `offset`; fewer at the file's end.
    FileData readTemporaryFile(const QString& path, quint64 offset, quint64 length,
                               const QString& ownerUsername) const;

private:
    // Moves the entry to `name` in `folder`; 0, or the errno of what failed.
    using Move = std::function<int(const AccountEntry& file, int folder, const QString& name)>;

    std::optional<OwnerAccount> owner(const QString& name) const;
    // Moves a regular file the owner owns to `toPath` by `move`, both inside the owner's home,
    // the destination's folder reached without following links; a failure says `failure` first.
    Reply moveInHome(const QString& fromPath, const QString& toPath, const QString& ownerUsername,
                     const QString& failure, const Move& move) const;
    // Runs `act` as the owner's account (FileSystemIdentity), with it and the components of
    // `path` below its home, or refuses: the owner is no person's account, or the path names
    // nothing inside the home (nor the home itself, when `homeItself`).
    Reply inHome(const QString& path, const QString& ownerUsername,
                 const std::function<Reply(const OwnerAccount&, const QStringList&)>& act,
                 bool homeItself = false) const;
    // The person's account whose home holds `path`.
    std::optional<OwnerAccount> accountHolding(const QString& path) const;

    Locations m_locations;
    AccountRange m_range;
    AsideRemoval::Options m_removal;
    std::function<void(const QString& folder)> m_madeWatch;
};

} // namespace zuvo::helper

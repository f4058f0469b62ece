/*
 * Carries out the helper's file operations for one account at a time and answers each with a Reply
 * of success and text. Many operations resolve the named owner, turn the path into components
 * below that owner's home and run as the account through inHome. Folders are then opened by
 * descriptor with ConfinedPath, and the final entry is acted on through AccountEntry::actOn, which
 * checks its claim and kind before the action runs. Errors travel as errno values and become text
 * only in answer() or the caller's own message. setFileMode instead finds the account from the
 * path, and removals turn AsideRemoval outcomes into errno through errorOf.
 */
#include "zuvoHelper/HelperTool.h"

#include "zuvoHelper/AccountEntry.h"
#include "zuvoHelper/ConfinedPath.h"

#include "Platform/FileSystemIdentity.h"
#include "Platform/FolderNames.h"
#include "Platform/ForeignFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace zuvo::helper {

namespace {

// Refusals name the home the path was held against.
QString refusedPath(const QString& home)
{
    // Example: a home of /home/a gives "Refused — path not inside /home/a/".
    return QStringLiteral("Refused — path not inside ") + home + QLatin1Char('/');
}

QString refusedHome(const QString& home)
{
    return QStringLiteral("Refused — homeFolder not inside ") + home + QLatin1Char('/');
}

// Starts with a colon because correctOwnership appends it to the refused path, as in "/tmp/x:
// refused — not inside /home/a/".
QString refusedEntry(const QString& home)
{
    return QStringLiteral(": refused — not inside ") + home + QLatin1Char('/');
}

// A path held against every person's home and found in none.
const QString kRefusedEveryHome = QStringLiteral("Refused — path not inside the home of a person's account");

// strerror's text is in the local 8-bit encoding, hence fromLocal8Bit.
QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString unresolvedUser(const QString& name)
{
    return QStringLiteral("Could not resolve user ID for ") + name;
}

// Trims only spaces and tabs, not the other white space QString::trimmed would drop. An all-blank
// line comes back empty, as start meets end. Example: "\t  MDM enrollment: Yes " gives "MDM
// enrollment: Yes".
QString trimBlanks(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// The path that names the folder holding `path`.
QString parentOf(const QString& path)
{
    // Examples: "/a/b/c" gives "/a/b"; "/a" has its slash at 0 and gives "/"; a name without any
    // slash finds -1 and also gives "/". A trailing slash is not stripped, so "/a/b/" gives
    // "/a/b".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

using Claim = AccountEntry::Claim;
using Kind = AccountEntry::Kind;

// Success, or failure with `failure` followed by the system's text for `error`.
HelperTool::Reply answer(const QString& failure, int error)
{
    // Any nonzero errno fails, so callers that count some errors as done, such as ENOENT on
    // removal, turn them into 0 before calling. Example: answer("Failed to write file: ", ENOSPC)
    // gives false with that prefix followed by the system's text for ENOSPC.
    if (error == 0)
        return {true, {}};
    return {false, failure + errorText(error)};
}

// Why nothing is put in the folder that `folder` stopped at: another account owns it; nothing
// when that is not why.
std::optional<QString> refusedFolder(const ConfinedPath::Folder& folder)
{
    // Only an EACCES for which the walk names a foreign folder is explained this way. Any other
    // failure, or an EACCES without a foreign folder, leaves the caller's own message in use.
    if (folder.error != EACCES || folder.foreign.isEmpty())
        return std::nullopt;
    return QString::fromStdString(ForeignFolder::why(folder.foreign.toStdString(), folder.foreignOwner));
}

// The names the application gives the files it receives into; it never hands the helper
// another name to continue or read.
bool isTemporaryName(const QString& name)
{
    // Needs a leading dot and the ".zuvo-" marker anywhere in the name: ".photo.jpg.zuvo-1"
    // passes, while "photo.zuvo-1" and ".photo" do not.
    return name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String("..")
        && name.contains(QLatin1String(".zuvo-"));
}

const QString kRefusedNotTemporary = QStringLiteral("Refused — not a temporary file of a transfer");

// What an entry's status tells of it.
HelperTool::Status statusOf(const struct stat& info)
{
    // The first two flags mark the status as known and the entry as there, as
    // statusOfMissingFolder's {true, false} and {true, true} show. Device and inode identify the
    // file, and the times are its modification time.
    HelperTool::Status status{true,
                              true,
                              qint64(info.st_mtim.tv_sec),
                              quint32(info.st_mtim.tv_nsec),
                              quint64(info.st_size),
                              quint64(info.st_dev),
                              quint64(info.st_ino),
                              quint64(info.st_nlink)};
    // Keeps the file-type bits together with the permissions and the set-id and sticky bits, so a
    // caller can tell a folder, file or link from the mode alone.
    status.mode = quint16(info.st_mode & (S_IFMT | 07777));
    status.owner = quint32(info.st_uid);
    status.changedSeconds = qint64(info.st_ctim.tv_sec);
    status.changedNanoseconds = quint32(info.st_ctim.tv_nsec);
    return status;
}

// What is at `name` in `folder`, the entry itself; of a folder, with the room of its file system.
HelperTool::Status statusIn(int folder, const QString& name)
{
    const QByteArray entry = QFile::encodeName(name);
    struct stat info {};
    // Looks at the entry itself, never following a link. A missing entry, or a component on the
    // way that is no folder, is known to be absent; any other failure, such as EACCES, leaves the
    // status unknown.
    if (::fstatat(folder, entry.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {errno == ENOENT || errno == ENOTDIR, false};
    HelperTool::Status status = statusOf(info);
    // Only a folder gets the room of its file system. It is opened without following links, and
    // when opening or fstatvfs fails the room fields keep their defaults.
    if (S_ISDIR(info.st_mode)) {
        const FileDescriptor opened(
            ::openat(folder, entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct statvfs volume {};
        if (opened.isOpen() && ::fstatvfs(opened.get(), &volume) == 0) {
            // f_bavail counts the blocks free to unprivileged users, so free room is what the
            // account could use. Example: 1000 such blocks of 4096 bytes give 4096000.
            status.freeBytes = quint64(volume.f_bavail) * quint64(volume.f_frsize);
            status.totalBytes = quint64(volume.f_blocks) * quint64(volume.f_frsize);
        }
    }
    return status;
}

// Whether `found` is still the file `placed` tells: the same file, size and modification time,
// and change time where `placed` tells one.
bool isAsPlaced(const HelperTool::Status& found, const HelperTool::Status& placed)
{
    // A placed status with a change time of 0 seconds and 0 nanoseconds counts as telling none;
    // then only identity, size and modification time are compared.
    const bool toldChange = placed.changedSeconds != 0 || placed.changedNanoseconds != 0;
    return found.exists && found.device == placed.device && found.inode == placed.inode
        && found.size == placed.size && found.seconds == placed.seconds && found.nanoseconds == placed.nanoseconds
        && (!toldChange
            || (found.changedSeconds == placed.changedSeconds && found.changedNanoseconds == placed.changedNanoseconds));
}

// Texts of removeUnchangedFile's kept outcomes, chosen there from the removal's outcome and from
// its inUse and changed flags.
const QString kKeptChanged = QStringLiteral("Kept — the file changed or was replaced since it was placed");
const QString kKeptInUse = QStringLiteral("Kept — another program has the file open");
const QString kKeptUnheld = QStringLiteral("Kept — could not make sure no other program has the file open");
const QString kCopiedBack = QStringLiteral(
    "Put back as a copy — another program opened the file as it was being removed, and has the removed one");

// 0 when the entry is gone, else the errno that tells why it stays: ESTALE for another entry at
// its name, EBUSY for a file another program holds (or a copy of it), ENOLCK for one no hold
// could be had on.
int errorOf(const AsideRemoval& removal)
{
    // Outcomes map to the errno codes removeUnchangedFile tells apart; notCopied and failed fall
    // through to the errno the removal recorded.
    switch (removal.outcome) {
    case AsideRemoval::Outcome::removed:
    case AsideRemoval::Outcome::gone:
        return 0;
    case AsideRemoval::Outcome::changed:
    case AsideRemoval::Outcome::keptAside:
        return ESTALE;
    case AsideRemoval::Outcome::inUse:
    case AsideRemoval::Outcome::copied:
        return EBUSY;
    case AsideRemoval::Outcome::unheld:
        return ENOLCK;
    case AsideRemoval::Outcome::notCopied:
    case AsideRemoval::Outcome::failed:
        break;
    }
    return removal.error;
}

// Example: keptAs "/home/a/.x" gives "Kept as /home/a/.x — the file changed or was opened since it
// was placed, …".
QString keptAsideText(const QString& keptAs)
{
    return QStringLiteral("Kept as ") + keptAs
        + QStringLiteral(" — the file changed or was opened since it was placed, and a new file took its name "
                         "meanwhile");
}

// Whether the walk to `folders` below the account's home, which failed with ENOTDIR after
// opening `opened`, stopped at a link rather than at a file: the system tells both alike.
bool stoppedAtLink(const OwnerAccount& account, const QStringList& folders, const std::vector<FileDescriptor>& opened)
{
    // opened holds one descriptor per folder reached, so its size is the index of the folder that
    // failed. Example: with folders a, b and c and two opened, the walk stopped at c, which is
    // looked up inside b. When every folder opened, the failure was not at a folder name and
    // nothing is looked at.
    const auto stopped = qsizetype(opened.size());
    if (stopped >= folders.size())
        return false;
    // With nothing opened the name lies in the home itself, which is opened again; home keeps that
    // descriptor alive until fstatat has used it.
    const FileDescriptor home = opened.empty() ? ConfinedPath::openFolder(account.realHome, {}).fd : FileDescriptor();
    const int above = opened.empty() ? home.get() : opened.back().get();
    struct stat entry {};
    return ::fstatat(above, QFile::encodeName(folders.at(stopped)).constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(entry.st_mode);
}

// The folder holding the entry `components` below the account's home, opened as a removal
// reaches it; or, when it cannot be, the removal's answer. A link on the way is not followed, and
// what is behind it stays; a folder on the way that is gone, or is a file now, took the entry
// with it.
struct HoldingFolder {
    // Open when the folder was reached; otherwise answer holds the reply the removal gives, and
    // the caller returns it as it is.
    FileDescriptor fd;
    std::optional<HelperTool::Reply> answer;
};

HoldingFolder openHoldingFolder(const OwnerAccount& account, const QStringList& components, const QString& failure)
{
    // Every component but the last is a folder to walk. Nothing is made on the way, since no
    // Creator is given.
    const QStringList folders = components.mid(0, components.size() - 1);
    std::vector<FileDescriptor> opened;
    ConfinedPath::Folder folder = ConfinedPath::openFolder(account.realHome, folders, std::nullopt, &opened);
    HoldingFolder holding;
    // A missing folder or a file on the way answers success, because the entry went with it. A
    // link answers ELOOP, a failure, and any other error fails with its own errno.
    if (folder.fd.isOpen())
        holding.fd = std::move(folder.fd);
    else if (folder.error == ENOTDIR && stoppedAtLink(account, folders, opened))
        holding.answer = answer(failure, ELOOP);
    else
        holding.answer = answer(failure, folder.error == ENOENT || folder.error == ENOTDIR ? 0 : folder.error);
    return holding;
}

// What is at a path whose folder could not be opened for `error`: nothing below a folder that
// is missing or no folder; a link on the way stands there itself.
HelperTool::Status statusOfMissingFolder(int error)
{
    // ELOOP stands for a link found on the way, which exists itself. Other errors, such as EACCES,
    // leave the status unknown.
    if (error == ENOENT || error == ENOTDIR)
        return {true, false};
    if (error == ELOOP)
        return {true, true};
    return {};
}

// Acts on the temporary file `components` below the account's home; 0, or the errno of what
// failed. Refused with EMLINK when the file has a second name, which may lead to another file
// of the account's.
int actOnTemporaryFile(const OwnerAccount& account, const QStringList& components, const AccountEntry::Act& act)
{
    // The link count is checked before act runs, so act never reaches a file that has a second
    // name.
    return AccountEntry::actOn(account, components, Claim::owned, Kind::writableFile, [&](const AccountEntry& file) {
        return file.status().st_nlink != 1 ? EMLINK : act(file);
    });
}

// Public keys and known_hosts files may be read by others, and everything else is owner-only.
// Examples: "id_ed25519.pub" and "known_hosts.old" get 0644, while "id_ed25519" and "config" get
// 0600.
mode_t sshFileMode(const QString& name)
{
    if (name.endsWith(QLatin1String(".pub")) || name == QLatin1String("known_hosts")
        || name == QLatin1String("known_hosts.old"))
        return 0644;
    return 0600;
}

// Gives everything below an SSH folder to its owner with the modes SSH insists on, depth
// first in the order the folder lists its entries. Entries that cannot be opened are passed
// over; links are given to the owner but never followed.
void repairSshEntries(int folder, const QString& folderPath, const OwnerAccount& account, QStringList& failures)
{
    // A folder that cannot be listed is passed over without adding a failure.
    const std::optional<std::vector<QByteArray>> names = folderNames(folder);
    if (!names)
        return;
    for (const QByteArray& encoded : *names) {
        const QString name = QFile::decodeName(encoded);
        const QString path = folderPath + QLatin1Char('/') + name;
        // Ownership comes first and the mode second. Each failure is recorded rather than
        // returned, so one failing entry does not stop the rest; the lambda always returns 0.
        const auto repair = [&](const AccountEntry& entry) {
            if (!entry.giveToAccount())
                failures.append(path + QStringLiteral(" chown (") + errorText(errno) + QLatin1Char(')'));
            const mode_t kind = entry.status().st_mode;
            // Changing a link's mode would reach its target, so links keep their mode and are
            // never descended into.
            if (S_ISLNK(kind))
                return 0;
            if (!entry.changeMode(S_ISDIR(kind) ? 0700 : sshFileMode(name)))
                failures.append(path + QStringLiteral(" (") + errorText(errno) + QLatin1Char(')'));
            // A folder gets 0700 and is repaired through its own descriptor before the next
            // sibling, which makes the walk depth first.
            if (S_ISDIR(kind)) {
                const FileDescriptor inner = entry.openFolder();
                if (inner.isOpen())
                    repairSshEntries(inner.get(), path, account, failures);
            }
            return 0;
        };
        bool reached = false;
        // reached tells whether actOn got as far as the entry. A refusal there is recorded as a
        // chown failure, while an entry that vanished before it was reached is passed over.
        const int refused = AccountEntry::actOn(folder, name, account, Claim::given, Kind::any, repair, &reached);
        if (reached && refused != 0)
            failures.append(path + QStringLiteral(" chown (") + errorText(refused) + QLatin1Char(')'));
    }
}

} // namespace

HelperTool::HelperTool()
    : HelperTool(Locations())
{
}

// m_range reads m_locations.loginDefs after the locations were moved in; this holds only while
// m_locations is declared before m_range.
HelperTool::HelperTool(Locations locations)
    : m_locations(std::move(locations))
    , m_range(AccountRange::fromLoginDefs(m_locations.loginDefs))
{
}

std::optional<OwnerAccount> HelperTool::owner(const QString& name) const
{
    return OwnerAccount::lookUp(name, m_range, m_locations.usersRoot);
}

HelperTool::Reply HelperTool::inHome(const QString& path, const QString& ownerUsername,
                                     const std::function<Reply(const OwnerAccount&, const QStringList&)>& act,
                                     bool homeItself) const
{
    // Three refusals come before any file is touched: an unknown owner, a path outside that
    // owner's home, and the home itself unless homeItself is set. In this file only
    // setModificationTime sets it.
    const std::optional<OwnerAccount> account = owner(ownerUsername);
    if (!account)
        return {false, unresolvedUser(ownerUsername)};
    const std::optional<QStringList> components = account->componentsInside(path);
    if (!components || (components->isEmpty() && !homeItself))
        return {false, refusedPath(account->home)};
    // As the account: whatever is made is its own from its making, and the system refuses what
    // the account itself could not do.
    try {
        // acting holds the account's identity while act runs. A system_error from taking that
        // identity, or one thrown inside act, becomes the reply's message.
        const FileSystemIdentity acting(account->identity());
        return act(*account, *components);
    } catch (const std::system_error& error) {
        return {false, QString::fromUtf8(error.what())};
    }
}

std::optional<OwnerAccount> HelperTool::accountHolding(const QString& path) const
{
    // holder and below track the best match so far: the account with the fewest components between
    // its home and the path.
    std::optional<OwnerAccount> holder;
    qsizetype below = 0;
    const auto accounts = OwnerAccount::all(m_range, m_locations.usersRoot);
    if (!accounts)
        return std::nullopt;
    // The innermost home the path lies in.
    for (const OwnerAccount& account : *accounts) {
        const auto inside = account.componentsInside(path);
        // A path that is a home itself has no components and counts for no account, and ties keep
        // the first account listed. Example: for /home/a/b/x, with homes /home/a (two components
        // below) and /home/a/b (one), /home/a/b holds it.
        if (inside && !inside->isEmpty() && (!holder || inside->size() < below)) {
            holder = account;
            below = inside->size();
        }
    }
    return holder;
}

HelperTool::Reply HelperTool::correctOwnership(const QStringList& paths, const QString& username) const
{
    const auto account = owner(username);
    if (!account)
        return {false, unresolvedUser(username)};
    // Each path is handled on its own, so a refused or failing one does not stop the rest.
    // Example: of three paths, one outside the home gives "2 succeeded, 1 failed. First error:
    // <path>: refused — not inside <home>/".
    qsizetype succeeded = 0;
    QStringList failures;
    for (const QString& path : paths) {
        const auto components = account->componentsInside(path);
        if (!components || components->isEmpty()) {
            failures.append(path + refusedEntry(account->home));
            continue;
        }
        // giveToAccount reports failure through errno, which is read at once, before anything else
        // can change it.
        const auto give = [](const AccountEntry& entry) { return entry.giveToAccount() ? 0 : errno; };
        const int error = AccountEntry::actOn(*account, *components, Claim::given, Kind::any, give);
        if (error == 0)
            ++succeeded;
        else
            failures.append(path + QStringLiteral(": ") + errorText(error));
    }
    if (failures.isEmpty())
        return {true, {}};
    return {false, QString::number(succeeded) + QStringLiteral(" succeeded, ") + QString::number(failures.size())
                       + QStringLiteral(" failed. First error: ") + failures.first()};
}

HelperTool::Enrollment HelperTool::verifyMDMEnrollment() const
{
    Enrollment result;
    const QDir store(m_locations.profileStore);
    const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    // Enrolled when the marker file exists or the profile store holds any entry at all, hidden and
    // system ones included.
    result.enrolled = QFileInfo::exists(m_locations.profilesMarker)
        || (store.exists() && !store.entryList(everything).isEmpty());

    QProcess tool;
    tool.setProgram(m_locations.profilesTool);
    tool.setArguments({QStringLiteral("status"), QStringLiteral("-type"), QStringLiteral("enrollment")});
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.start();
    // Waits without a limit. When the tool cannot start, the reply carries its error and drops the
    // enrollment found above.
    if (!tool.waitForStarted(-1))
        return {false, {}, QStringLiteral("Failed to run profiles command: ") + tool.errorString()};
    // The exit status is not consulted; whatever the tool printed is examined. Standard error goes
    // to the null device, so only standard output counts.
    tool.waitForFinished(-1);
    const QByteArray output = tool.readAllStandardOutput();

    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder(output);
    // Output that is not valid UTF-8 is not searched, and the enrollment found from the files is
    // returned with no detail.
    if (decoder.hasError())
        return result;
    // The first line naming MDM enrollment or an EnrollmentProfileIdentifier becomes the detail;
    // failing that, the first 200 characters of the whole output.
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString trimmed = trimBlanks(line);
        if (trimmed.contains(QLatin1String("MDM enrollment"))
            || trimmed.contains(QLatin1String("EnrollmentProfileIdentifier"))) {
            result.detail = trimmed;
            return result;
        }
    }
    result.detail = text.left(200);
    return result;
}

HelperTool::LocalUsers HelperTool::readLocalUsers() const
{
    const auto accounts = OwnerAccount::all(m_range, m_locations.usersRoot);
    if (!accounts)
        return {{}, QStringLiteral("Failed to list users")};
    static const QStringList kSkipped{QStringLiteral("daemon"), QStringLiteral("nobody"), QStringLiteral("root"),
                                      QStringLiteral("Guest")};
    LocalUsers result;
    for (const OwnerAccount& account : *accounts) {
        struct stat info {};
        // Left out: names starting with an underscore, the listed names, and accounts whose home
        // is not there. A home that is a link still counts, because lstat does not follow it.
        if (account.name.startsWith(QLatin1Char('_')) || kSkipped.contains(account.name)
            || ::lstat(QFile::encodeName(account.home).constData(), &info) != 0)
            continue;
        // fullName falls back to the account name when it is empty.
        result.users.append({{QStringLiteral("username"), account.name},
                             {QStringLiteral("fullName"), account.fullName.isEmpty() ? account.name : account.fullName},
                             {QStringLiteral("homeFolder"), account.home},
                             {QStringLiteral("isMDMManaged"), isUserMDMManaged(account.name)}});
    }
    return result;
}

bool HelperTool::isUserMDMManaged(const QString& username) const
{
    // The name becomes one component of a path: nothing that could lead elsewhere.
    if (username.isEmpty() || username.contains(QLatin1Char('/')) || username.contains(QChar(0))
        || username == QLatin1String(".") || username == QLatin1String(".."))
        return false;
    // The marker is the name's own entry under managedPreferences. lstat makes any entry there
    // count, a link included, whatever it points at.
    struct stat info {};
    const QString marker = m_locations.managedPreferences + QLatin1Char('/') + username;
    return ::lstat(QFile::encodeName(marker).constData(), &info) == 0;
}

HelperTool::Reply HelperTool::writeFileData(const QByteArray& data, const QString& path,
                                            const QString& ownerUsername) const
{
    return inHome(path, ownerUsername, [&](const OwnerAccount& account, const QStringList& components) -> Reply {
        // The folders it makes are the owner's from their making; those that were there keep
        // their owners, and nothing is put in one of another account's.
        const auto folder = ConfinedPath::openFolder(account.realHome, components.mid(0, components.size() - 1),
                                                     ConfinedPath::Creator{account.identity()});
        // An EACCES at another account's folder explains itself through refusedFolder. Other
        // failures name the parent path, as in "Failed to create directory /home/a/docs: …".
        if (!folder.fd.isOpen())
            return {false, refusedFolder(folder).value_or(QStringLiteral("Failed to create directory ") + parentOf(path)
                                                          + QStringLiteral(": ") + errorText(folder.error))};

        // A new file is the owner's alone until its own mode is set.
        FileDescriptor made(::openat(folder.fd.get(), QFile::encodeName(components.last()).constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // EEXIST means a file is there already, and it is written below only if it passes actOn's
        // owner check. Any other failure ends the write.
        if (!made.isOpen() && errno != EEXIST)
            return {false, QStringLiteral("Failed to write file: ") + errorText(errno)};
        const auto write = [&](const AccountEntry& file) { return file.replaceContent(data) ? 0 : errno; };
        // The file made here is written through its own descriptor: by now its name may lead to
        // another file of the folder. One that was there is written only when it is the owner's.
        const int error = made.isOpen()
            ? AccountEntry::actOnCreated(folder.fd.get(), components.last(), std::move(made), account, write)
            : AccountEntry::actOn(folder.fd.get(), components.last(), account, Claim::owned, Kind::writableFile,
                                  write);
        return answer(QStringLiteral("Failed to write file: "), error);
    });
}

HelperTool::Reply HelperTool::setFileMode(const QString& path, quint16 mode) const
{
    // Only permission bits are accepted: 0755 passes, while 04755 or 01777 fail with EINVAL's text
    // before any account is looked up.
    if (mode & ~0777)
        return {false, errorText(EINVAL)};
    const auto account = accountHolding(path);
    if (!account)
        return {false, kRefusedEveryHome};
    // Only what is the account's own: root's and others' files kept in a home keep their modes.
    const auto change = [mode](const AccountEntry& entry) { return entry.changeMode(mode) ? 0 : errno; };
    try {
        const FileSystemIdentity acting(account->identity());
        // The dereference holds because accountHolding returns only an account whose home has the
        // path strictly inside it. Kind::notLink keeps a link's target from having its mode
        // changed.
        const int error =
            AccountEntry::actOn(*account, *account->componentsInside(path), Claim::owned, Kind::notLink, change);
        // The failure text has no prefix; the message is the system's text alone.
        return answer({}, error);
    } catch (const std::system_error& error) {
        return {false, QString::fromUtf8(error.what())};
    }
}

HelperTool::Reply HelperTool::fixSSHPermissions(const QString& homeFolder, const QString& ownerUsername) const
{
    const auto account = owner(ownerUsername);
    if (!account)
        return {false, unresolvedUser(ownerUsername)};
    // Unlike other operations, the home itself is accepted as homeFolder. A home that does not
    // exist leaves nothing to repair and answers success, while any other failure to open it is
    // refused.
    const auto components = account->componentsInside(homeFolder);
    if (!components)
        return {false, refusedHome(account->home)};
    const auto home = ConfinedPath::openFolder(account->realHome, *components);
    if (!home.fd.isOpen())
        return home.error == ENOENT ? Reply{true, {}} : Reply{false, refusedHome(account->home)};

    // Example: "/home/a/" and "/home/a" both give "/home/a/.ssh".
    const QString sshPath = homeFolder + (homeFolder.endsWith(QLatin1Char('/')) ? "" : "/") + QStringLiteral(".ssh");
    QStringList failures;
    bool listed = false;
    const int error = AccountEntry::actOn(
        home.fd.get(), QStringLiteral(".ssh"), *account, Claim::given, Kind::folder, [&](const AccountEntry& ssh) {
            if (!ssh.changeMode(0700))
                failures.append(sshPath + QStringLiteral(" (") + errorText(errno) + QLatin1Char(')'));
            if (!ssh.giveToAccount())
                failures.append(sshPath + QStringLiteral(" chown (") + errorText(errno) + QLatin1Char(')'));
            const FileDescriptor listing = ssh.openFolder();
            listed = listing.isOpen();
            if (listed)
                repairSshEntries(listing.get(), sshPath, *account, failures);
            return 0;
        });
    // No .ssh folder: nothing to repair.
    if (error == ENOENT)
        return {true, {}};
    if (error != 0)
        failures.append(sshPath + QStringLiteral(" (") + errorText(error) + QLatin1Char(')'));
    if (failures.isEmpty())
        return {true, {}};
    // When .ssh could not be listed, every failure is told. Otherwise only the first is told, with
    // a count, as in "First failure: /home/a/.ssh/config (Permission denied) (3 total)".
    if (!listed)
        return {false, failures.join(QStringLiteral("; "))};
    return {false, QStringLiteral("First failure: ") + failures.first() + QStringLiteral(" (")
                       + QString::number(failures.size()) + QStringLiteral(" total)")};
}

HelperTool::Reply HelperTool::writeFileDataAtOffset(const QByteArray& data, const QString& path, quint64 offset,
                                                    const QString& ownerUsername) const
{
    return inHome(path, ownerUsername, [&](const OwnerAccount& account, const QStringList& components) {
        // Written as a subtraction so the check itself cannot overflow. With 10 bytes of data, any
        // offset above the largest off_t minus 10 fails with EFBIG.
        if (offset > quint64(std::numeric_limits<off_t>::max()) - quint64(data.size()))
            return answer(QStringLiteral("Failed to write file: "), EFBIG);
        // Only a file already given to the owner is continued: one that writeFileData began.
        const int error = AccountEntry::actOn(account, components, Claim::owned, Kind::writableFile,
                                              [&](const AccountEntry& file) {
                                                  return file.writeAt(data, off_t(offset)) ? 0 : errno;
                                              });
        return answer(QStringLiteral("Failed to write file: "), error);
    });
}

HelperTool::Reply HelperTool::moveInHome(const QString& fromPath, const QString& toPath, const QString& ownerUsername,
                                         const QString& failure, const Move& move) const
{
    return inHome(fromPath, ownerUsername, [&](const OwnerAccount& account, const QStringList& from) {
        // The target must lie strictly below the same owner's home; inHome applies the source's
        // own checks.
        const auto to = account.componentsInside(toPath);
        if (!to || to->isEmpty())
            return Reply{false, refusedPath(account.home)};
        // Only into a folder of the owner's.
        const QStringList toFolders = to->mid(0, to->size() - 1);
        // The target's folders are opened but never made, and ownedBy holds them to the owner's
        // uid, naming parentOf(toPath) in its text.
        const auto toFolder = ConfinedPath::ownedBy(ConfinedPath::openFolder(account.realHome, toFolders), account.uid,
                                                    parentOf(toPath));
        if (const std::optional<QString> refused = refusedFolder(toFolder))
            return Reply{false, *refused};
        // Only a file written for the owner, as a transfer's are.
        const int error = AccountEntry::actOn(account, from, Claim::owned, Kind::file, [&](const AccountEntry& file) {
            // The target folder's failure is returned only from inside the source's action, so a
            // source that actOn refuses is reported ahead of a missing target folder.
            if (!toFolder.fd.isOpen())
                return toFolder.error;
            return move(file, toFolder.fd.get(), to->last());
        });
        return answer(failure, error);
    });
}

HelperTool::Reply HelperTool::renameFile(const QString& fromPath, const QString& toPath,
                                         const QString& ownerUsername) const
{
    return moveInHome(fromPath, toPath, ownerUsername, QStringLiteral("Failed to rename file: "),
                      [](const AccountEntry& file, int folder, const QString& name) {
                          return file.moveTo(folder, name) ? 0 : errno;
                      });
}

HelperTool::Placing HelperTool::placeFile(const QString& fromPath, const QString& toPath,
                                          const QString& ownerUsername) const
{
    Status found;
    const Reply reply = moveInHome(fromPath, toPath, ownerUsername, QStringLiteral("Failed to put the file in place: "),
                                   [&found](const AccountEntry& file, int folder, const QString& name) {
                                       // moveToFree refuses a taken name with EEXIST. Only then is
                                       // what stands there looked at, so the caller can compare it
                                       // with the file it placed.
                                       if (file.moveToFree(folder, name))
                                           return 0;
                                       const int refused = errno;
                                       if (refused == EEXIST)
                                           found = statusIn(folder, name);
                                       return refused;
                                   });
    // found stays the default, unknown status for every other outcome.
    return {reply.success, reply.message, found};
}

std::optional<QList<HelperTool::Status>> HelperTool::statusOfFiles(const QStringList& paths,
                                                                  const QString& ownerUsername,
                                                                  QString& message) const
{
    // Refused before any account lookup; a list of exactly kMaxStatusPaths is still served.
    if (paths.size() > kMaxStatusPaths) {
        message = QStringLiteral("Refused — more than ") + QString::number(kMaxStatusPaths)
            + QStringLiteral(" paths at once");
        return std::nullopt;
    }
    const std::optional<OwnerAccount> account = owner(ownerUsername);
    if (!account) {
        message = unresolvedUser(ownerUsername);
        return std::nullopt;
    }
    QList<Status> statuses;
    statuses.reserve(paths.size());
    // Looked at as the account: what it may not see itself stays unknown.
    std::optional<FileSystemIdentity> acting;
    // The identity is taken once for the whole list, inside try. The optional lets it outlive the
    // try block and stay held through the loop.
    try {
        acting.emplace(account->identity());
    } catch (const std::system_error& error) {
        message = QString::fromUtf8(error.what());
        return std::nullopt;
    }
    // Every path appends exactly one status, so the result lines up with paths by index. A path
    // outside the home gets an unknown status rather than failing the whole call.
    for (const QString& path : paths) {
        const auto components = account->componentsInside(path);
        if (!components) {
            statuses.append(Status());
            continue;
        }
        if (components->isEmpty()) {
            struct stat info {};
            // The home itself is looked at with stat, which follows realHome if that is a link,
            // and it gets no free-room figures.
            statuses.append(::stat(QFile::encodeName(account->realHome).constData(), &info) == 0 ? statusOf(info)
                                                                                                 : Status());
            continue;
        }
        const QStringList folders = components->mid(0, components->size() - 1);
        std::vector<FileDescriptor> opened;
        const auto folder = ConfinedPath::openFolder(account->realHome, folders, std::nullopt, &opened);
        if (!folder.fd.isOpen()) {
            // The system tells a link on the way as no folder, as it tells a file.
            const bool link = folder.error == ENOTDIR && stoppedAtLink(*account, folders, opened);
            statuses.append(statusOfMissingFolder(link ? ELOOP : folder.error));
            continue;
        }
        statuses.append(statusIn(folder.fd.get(), components->last()));
    }
    return statuses;
}

HelperTool::Reply HelperTool::setModificationTime(const QString& path, qint64 seconds, quint32 nanoseconds,
                                                  const QString& ownerUsername) const
{
    return inHome(path, ownerUsername, [&](const OwnerAccount& account, const QStringList& components) {
        const QString failure = QStringLiteral("Failed to set the modification time: ");
        // Example: 999999999 nanoseconds is accepted, while 1000000000 is refused with EINVAL.
        if (nanoseconds >= 1'000'000'000)
            return answer(failure, EINVAL);
        // UTIME_OMIT leaves the access time as it is, so only the modification time is set.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), long(nanoseconds)}};
        // The home itself, which placing changes too, given back its time.
        if (components.isEmpty()) {
            const auto home = ConfinedPath::ownedBy(ConfinedPath::openFolder(account.realHome, {}), account.uid,
                                                    account.home);
            // A home that could not be opened answers its open error, and a failed futimens
            // answers its errno.
            return answer(failure, !home.fd.isOpen() ? home.error : ::futimens(home.fd.get(), times) == 0 ? 0 : errno);
        }
        // Only a file or folder already given to the owner: one made for them.
        const int error = AccountEntry::actOn(account, components, Claim::owned, Kind::fileOrFolder,
                                              [seconds, nanoseconds](const AccountEntry& entry) {
                                                  return entry.changeModificationTime(seconds, nanoseconds) ? 0
                                                                                                            : errno;
                                              });
        return answer(failure, error);
    },
                  true);
}

HelperTool::Reply HelperTool::removeFile(const QString& path, const QString& ownerUsername) const
{
    return inHome(path, ownerUsername, [](const OwnerAccount& account, const QStringList& components) {
        // Only a file the owner owns: one written for them.
        const auto remove = [](const AccountEntry& file) {
            // callersOwn is set for this plain removal. No predicate is given, so the file is
            // removed without being compared to anything.
            AsideRemoval::Options own;
            own.callersOwn = true;
            return errorOf(file.remove({}, own));
        };
        const int error = AccountEntry::actOn(account, components, Claim::owned, Kind::file, remove);
        // One that is gone already counts as removed.
        return answer(QStringLiteral("Failed to remove file: "), error == ENOENT ? 0 : error);
    });
}

HelperTool::Removal HelperTool::removeUnchangedFile(const QString& path, const Status& placed,
                                                    const QString& ownerUsername, const QString& asideName) const
{
    // A nonempty aside name must pass AsideRemoval::isAsideName before anything is done; an empty
    // one skips this check.
    if (!asideName.isEmpty() && !AsideRemoval::isAsideName(QFile::encodeName(asideName).toStdString()))
        return {false, QStringLiteral("Refused — not a hidden name in the file's folder"), false, {}};
    bool changed = false;
    bool inUse = false;
    QString keptAs;
    // ended keeps the removal's outcome past the lambda, and the replies below are chosen from it
    // first.
    std::optional<AsideRemoval> ended;
    const Reply reply = inHome(path, ownerUsername, [&](const OwnerAccount& account, const QStringList& components) {
        const QString failure = QStringLiteral("Failed to remove file: ");
        const HoldingFolder folder = openHoldingFolder(account, components, failure);
        if (folder.answer)
            return *folder.answer;
        const QString& name = components.last();
        bool reached = false;
        // Only a file the owner owns, as one placed for them is, compared once it is aside.
        const int error = AccountEntry::actOn(
            folder.fd.get(), name, account, Claim::owned, Kind::file,
            [&](const AccountEntry& file) {
                // The file is compared before removal and again through asPlaced during it, so one
                // replaced or touched between the two is still caught.
                if (!isAsPlaced(statusOf(file.status()), placed))
                    return ESTALE;
                const auto asPlaced = [&placed](const struct stat& found) {
                    return isAsPlaced(statusOf(found), placed);
                };
                // Starts from the configured m_removal options and sets only the aside name.
                AsideRemoval::Options options = m_removal;
                options.asideName = QFile::encodeName(asideName).toStdString();
                const AsideRemoval removal = file.remove(asPlaced, options);
                // A nonempty asideName means the file stayed under that hidden name in its own
                // folder, as in /home/a/docs/<aside name>.
                if (!removal.asideName.empty())
                    keptAs = parentOf(path) + QLatin1Char('/') + QFile::decodeName(removal.asideName.c_str());
                ended = removal;
                return errorOf(removal);
            },
            &reached);
        // One gone already counts as removed.
        if (error == 0 || error == ENOENT)
            return Reply{true, {}};
        // EBUSY means another program holds the file. Otherwise changed is set when the removal
        // saw a different file (ESTALE), or when actOn refused what it reached and what stands
        // there now does not match the placed status.
        inUse = error == EBUSY;
        // Another file is there by now; or what is there is refused, and is not the placed file
        // either.
        changed = !inUse && (error == ESTALE || (reached && !isAsPlaced(statusIn(folder.fd.get(), name), placed)));
        return answer(failure, error);
    });
    // The outcomes are checked in a fixed order, and the first match decides the reply's text,
    // changed, keptAs, inUse and outcome. Example: a keptAside outcome gives ESTALE and sets
    // keptAs, and ends at the "Kept as" reply with changed true.
    if (ended && ended->outcome == AsideRemoval::Outcome::unheld)
        return {false, kKeptUnheld, false, {}, false, QStringLiteral("unheld")};
    // copied with error 0 means the copy went back with all its status; a nonzero error means it
    // went back without some of its group, mode or times.
    if (ended && ended->outcome == AsideRemoval::Outcome::copied && ended->error == 0)
        return {false, kCopiedBack, false, {}, true, QStringLiteral("copied")};
    if (ended && ended->outcome == AsideRemoval::Outcome::copied) {
        return {false, kCopiedBack + QStringLiteral(", though not with all of its group, mode and times: ")
                    + QString::fromLocal8Bit(std::strerror(ended->error)),
                false, {}, true, QStringLiteral("copiedWithoutStatus")};
    }
    if (ended && ended->outcome == AsideRemoval::Outcome::notCopied) {
        const QString copied = keptAs.isEmpty() ? QString() : QStringLiteral("; what could be copied is at ") + keptAs;
        return {false,
                QStringLiteral("Removed — another program opened the file as it was being removed, and a copy could "
                               "not be put back in its place: ")
                    + QString::fromLocal8Bit(std::strerror(ended->error)) + copied,
                false, keptAs, false, QStringLiteral("notCopied")};
    }
    // A file left under an aside name is reported by that name, even when changed is also set.
    if (!keptAs.isEmpty())
        return {false, keptAsideText(keptAs), true, keptAs};
    if (inUse)
        return {false, kKeptInUse, false, {}, true};
    if (changed)
        return {false, kKeptChanged, true, {}};
    // Reached for success, for a file already gone, and for any failure outside the cases above.
    return {reply.success, reply.message, false, {}};
}

HelperTool::Reply HelperTool::createFolder(const QString& path, const QString& ownerUsername) const
{
    return inHome(path, ownerUsername, [&](const OwnerAccount& account, const QStringList& components) {
        // Every missing folder down to the last component is made as the account, so success means
        // the whole chain now opens.
        const auto folder = ConfinedPath::openFolder(account.realHome, components, ConfinedPath::Creator{account.identity()});
        if (const std::optional<QString> refused = refusedFolder(folder))
            return Reply{false, *refused};
        return answer(QStringLiteral("Failed to create directory ") + path + QStringLiteral(": "), folder.error);
    });
}

HelperTool::MadeFolder HelperTool::makeFolder(const QString& path, const QString& ownerUsername) const
{
    MadeFolder folder;
    const Reply reply = inHome(path, ownerUsername, [&](const OwnerAccount& account, const QStringList& components) {
        const QString failure = QStringLiteral("Failed to create directory ") + path + QStringLiteral(": ");
        // Only the parent chain is made here; the last folder is made below, so the call can tell
        // whether it made it.
        const auto parent = ConfinedPath::openFolder(account.realHome, components.mid(0, components.size() - 1),
                                                     ConfinedPath::Creator{account.identity()});
        if (const std::optional<QString> refused = refusedFolder(parent))
            return Reply{false, *refused};
        if (!parent.fd.isOpen())
            return answer(failure, parent.error);
        const QByteArray name = QFile::encodeName(components.last());
        // Made as the owner, owner-only until placing is done with it: nothing is given to
        // anyone afterwards, so whatever takes its name meanwhile stays whose it is.
        if (::mkdirat(parent.fd.get(), name.constData(), 0700) == 0) {
            folder.made = true;
            // m_madeWatch, when set, hears of a folder only when this call made it.
            if (m_madeWatch)
                m_madeWatch(path);
            return Reply{true, {}};
        }
        // EEXIST: something already has the name. Any other error fails.
        if (errno != EEXIST)
            return answer(failure, errno);
        // O_NOFOLLOW and O_DIRECTORY make a link or a file at the name fail with its errno, so
        // only an existing folder is reported.
        const FileDescriptor there(
            ::openat(parent.fd.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!there.isOpen() || ::fstat(there.get(), &info) != 0)
            return answer(failure, errno);
        // The found folder's permissions and modification time are told back, and made stays
        // false.
        folder.mode = quint16(info.st_mode & 07777);
        folder.seconds = qint64(info.st_mtim.tv_sec);
        folder.nanoseconds = quint32(info.st_mtim.tv_nsec);
        // A folder of another uid still answers success, with foreign holding the text that
        // explains it.
        if (info.st_uid != account.uid)
            folder.foreign = QString::fromStdString(ForeignFolder::why(path.toStdString(), info.st_uid));
        return Reply{true, {}};
    });
    folder.success = reply.success;
    folder.message = reply.message;
    return folder;
}

HelperTool::FolderRemoval HelperTool::removeEmptyFolder(const QString& path, const QString& ownerUsername) const
{
    bool holds = false;
    const Reply reply = inHome(path, ownerUsername, [&](const OwnerAccount& account, const QStringList& components) {
        const QString failure = QStringLiteral("Failed to remove folder: ");
        const HoldingFolder folder = openHoldingFolder(account, components, failure);
        if (folder.answer)
            return *folder.answer;
        bool reached = false;
        // Only a folder the owner owns, as one made for them is, and only while it is empty.
        const int error = AccountEntry::actOn(
            folder.fd.get(), components.last(), account, Claim::owned, Kind::folder,
            [](const AccountEntry& entry) {
                // rmdir may report a non-empty folder as either ENOTEMPTY or EEXIST, so both count
                // as holding.
                if (entry.removeEmptyFolder())
                    return 0;
                // errno is saved before folderHoldsEntries can overwrite it.
                const int error = errno;
                // Whatever else keeps it, a folder that holds something stays for that.
                if (error != ENOTEMPTY && error != EEXIST && folderHoldsEntries(entry.openFolder().get()))
                    return ENOTEMPTY;
                return error;
            },
            &reached);
        // holds tells the caller that the folder stayed because of its contents; the reply still
        // fails with that error. Example: an EACCES on a folder that lists entries becomes
        // ENOTEMPTY here.
        holds = error == ENOTEMPTY || error == EEXIST;
        // Gone already, or a file or a link stands there now: no folder is left to remove.
        if (error == ENOENT || (reached && (error == ENOTDIR || error == ELOOP)))
            return Reply{true, {}};
        return answer(failure, error);
    });
    return {reply.success, reply.message, holds};
}

HelperTool::Holding HelperTool::fileHoldsBytes(const QString& path, quint64 size, const QString& sha256,
                                               const QString& ownerUsername) const
{
    bool holds = false;
    const Reply reply = inHome(path, ownerUsername, [&](const OwnerAccount& account, const QStringList& components) {
        const int error =
            AccountEntry::actOn(account, components, Claim::owned, Kind::file, [&](const AccountEntry& file) {
                // A size other than the one asked about answers success with holds false, without
                // reading.
                if (quint64(file.status().st_size) != size)
                    return 0;
                QCryptographicHash hash(QCryptographicHash::Sha256);
                QByteArray piece;
                // Reads in pieces of at most kMaxReadSize, so a file of 2.5 such pieces is read as
                // two full pieces and a half. The offset advances by what was read, which equals
                // wanted after the check below.
                for (quint64 offset = 0; offset < size; offset += quint64(piece.size())) {
                    const quint64 wanted = std::min<quint64>(kMaxReadSize, size - offset);
                    if (!file.readAt(off_t(offset), qsizetype(wanted), piece))
                        return errno;
                    // Shorter than it was: not the bytes asked about.
                    if (quint64(piece.size()) != wanted)
                        return 0;
                    hash.addData(piece);
                }
                // toHex gives lowercase digits and the comparison is exact, so the digest must be
                // sent in lowercase.
                holds = QString::fromLatin1(hash.result().toHex()) == sha256;
                return 0;
            });
        // Nothing there, or not a file of the owner's: it holds nothing.
        if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == EINVAL || error == EISDIR
            || error == EPERM)
            return Reply{true, {}};
        return answer(QStringLiteral("Failed to read file: "), error);
    });
    // holds counts only when the reply succeeded.
    return {reply.success, reply.message, reply.success && holds};
}

HelperTool::TemporaryFile HelperTool::continueTemporaryFile(const QString& path, quint64 length,
                                                            const QString& ownerUsername) const
{
    quint64 held = 0;
    bool tooShort = false;
    const Reply reply = inHome(path, ownerUsername, [&](const OwnerAccount& account, const QStringList& components) {
        // The name check comes before the length check and before any file is touched.
        if (!isTemporaryName(components.last()))
            return Reply{false, kRefusedNotTemporary};
        if (length > quint64(std::numeric_limits<off_t>::max()))
            return answer(QStringLiteral("Failed to continue file: "), EFBIG);
        const int error = actOnTemporaryFile(account, components, [&](const AccountEntry& file) {
            // held is the size before any cut, and it is what the reply reports. Example: a
            // 1000-byte file continued at 600 is cut to 600 and answers size 1000; continued at
            // 1200, it is left as it is and fails with "it holds 1000 bytes, fewer than 1200".
            held = quint64(file.status().st_size);
            tooShort = held < length;
            return tooShort || file.cutTo(off_t(length)) ? 0 : errno;
        });
        return answer(QStringLiteral("Failed to continue file: "), error);
    });
    if (reply.success && tooShort)
        return {false, QStringLiteral("Failed to continue file: it holds ") + QString::number(held)
                           + QStringLiteral(" bytes, fewer than ") + QString::number(length),
                held};
    return {reply.success, reply.message, held};
}

HelperTool::FileData HelperTool::readTemporaryFile(const QString& path, quint64 offset, quint64 length,
                                                   const QString& ownerUsername) const
{
    QByteArray data;
    const Reply reply = inHome(path, ownerUsername, [&](const OwnerAccount& account, const QStringList& components) {
        if (!isTemporaryName(components.last()))
            return Reply{false, kRefusedNotTemporary};
        // Both bounds are checked first: length at most kMaxReadSize, and offset plus length
        // within off_t, written as a subtraction so the check cannot overflow.
        if (length > kMaxReadSize || offset > quint64(std::numeric_limits<off_t>::max()) - length)
            return answer(QStringLiteral("Failed to read file: "), EINVAL);
        const int error = actOnTemporaryFile(account, components, [&](const AccountEntry& file) {
            return file.readAt(off_t(offset), qsizetype(length), data) ? 0 : errno;
        });
        return answer(QStringLiteral("Failed to read file: "), error);
    });
    // Whatever a failed read left in data is dropped, so a failing reply never carries bytes.
    if (!reply.success)
        data.clear();
    return {reply.success, reply.message, data};
}

} // namespace zuvo::helper

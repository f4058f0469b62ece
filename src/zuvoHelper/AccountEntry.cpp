/*
 * actOn opens an entry by name, relative to a folder that is already open, using O_PATH and
 * O_NOFOLLOW. It takes the entry's status through that descriptor and applies the kind and owner
 * refusals. Only then does it build an entry and pass it to the act. Mode, time, owner and content
 * changes go through the kept descriptor, either directly or by its /proc/self/fd path; moves and
 * removal go by the stored folder descriptor and encoded name.
 */
#include "zuvoHelper/AccountEntry.h"

#include "Platform/RenameWithoutReplacing.h"
#include "zuvoHelper/ConfinedPath.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zuvo::helper {

namespace {

// 0 when an operation acts on an entry of this mode, else the errno that refuses it.
int kindRefusal(AccountEntry::Kind kind, mode_t mode)
{
    using Kind = AccountEntry::Kind;
    // Examples: a regular file asked for as a folder gives ENOTDIR. A link asked for as a file
    // gives EINVAL, since file and fileOrFolder do not single out links.
    switch (kind) {
    case Kind::any:
        return 0;
    case Kind::notLink:
        return S_ISLNK(mode) ? ELOOP : 0;
    case Kind::writableFile:
        return S_ISREG(mode) ? 0 : S_ISLNK(mode) ? ELOOP : S_ISDIR(mode) ? EISDIR : EINVAL;
    case Kind::file:
        return S_ISREG(mode) ? 0 : EINVAL;
    case Kind::fileOrFolder:
        return S_ISREG(mode) || S_ISDIR(mode) ? 0 : EINVAL;
    case Kind::folder:
        return S_ISDIR(mode) ? 0 : S_ISLNK(mode) ? ELOOP : ENOTDIR;
    }
    return EINVAL;
}

int ownerRefusal(AccountEntry::Claim claim, const struct stat& status, uid_t account)
{
    // Example: with claim given and account 1000, a regular file of uid 1001 with two links gives
    // EMLINK. A folder of uid 1001 passes, because only regular files are checked for links.
    if (status.st_uid == account)
        return 0;
    if (claim == AccountEntry::Claim::owned)
        return EPERM;
    // A file with more than one name that is not the account's yet may be another account's
    // file linked into the home.
    return S_ISREG(status.st_mode) && status.st_nlink > 1 ? EMLINK : 0;
}

QByteArray selfPath(int fd)
{
    // A descriptor opened for its path only cannot be written or listed itself; its entry
    // under /proc names exactly that file, whatever has since happened to its name.
    return "/proc/self/fd/" + QByteArray::number(fd);
}

bool writeAll(int fd, const QByteArray& data, off_t offset)
{
    qsizetype done = 0;
    while (done < data.size()) {
        // pwrite leaves the descriptor's offset alone, so each pass writes at offset + done. A
        // short write loops for the rest, and EINTR retries.
        const ssize_t written = ::pwrite(fd, data.constData() + done, size_t(data.size() - done), offset + done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += written;
    }
    return true;
}

} // namespace

AccountEntry::AccountEntry(int folder, QByteArray name, FileDescriptor entry, const struct stat& status,
                           const OwnerAccount& account)
    : m_folder(folder)
    , m_name(std::move(name))
    , m_entry(std::move(entry))
    , m_status(status)
    , m_account(account)
{
}

int AccountEntry::actOn(int folder, const QString& name, const OwnerAccount& account, Claim claim, Kind kind,
                        const Act& act, bool* reached)
{
    // Cleared first so that any return before the open and fstat succeed reports the entry as not
    // reached.
    if (reached)
        *reached = false;
    QByteArray encoded = QFile::encodeName(name);
    // O_NOFOLLOW with O_PATH opens a link itself rather than its target, so the status below shows
    // S_IFLNK and kindRefusal can refuse it.
    FileDescriptor entry(::openat(folder, encoded.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!entry.isOpen() || ::fstat(entry.get(), &status) != 0)
        return errno;
    if (reached)
        *reached = true;
    if (const int refused = kindRefusal(kind, status.st_mode))
        return refused;
    if (const int refused = ownerRefusal(claim, status, account.uid))
        return refused;
    return act(AccountEntry(folder, std::move(encoded), std::move(entry), status, account));
}

int AccountEntry::actOn(const OwnerAccount& account, const QStringList& components, Claim claim, Kind kind,
                        const Act& act)
{
    // All components but the last name the folder opened from the real home; the last is the
    // entry. For ["Documents", "a.txt"], Documents is opened and a.txt is acted on. With one
    // component the folder list is empty.
    const auto folder = ConfinedPath::openFolder(account.realHome, components.mid(0, components.size() - 1));
    if (!folder.fd.isOpen())
        return folder.error;
    return actOn(folder.fd.get(), components.last(), account, claim, kind, act);
}

int AccountEntry::actOnCreated(int folder, const QString& name, FileDescriptor created, const OwnerAccount& account,
                               const Act& act)
{
    // There is no kind or owner check here; the status comes from the created descriptor itself,
    // not from its name.
    struct stat status {};
    if (::fstat(created.get(), &status) != 0)
        return errno;
    return act(AccountEntry(folder, QFile::encodeName(name), std::move(created), status, account));
}

bool AccountEntry::giveToAccount() const
{
    // The empty path together with AT_EMPTY_PATH makes fchownat act on the descriptor's own entry,
    // which for a link is the link itself.
    return ::fchownat(m_entry.get(), "", m_account.uid, m_account.gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0;
}

bool AccountEntry::changeMode(mode_t mode) const
{
    // chmod on the /proc path reaches the file the descriptor refers to, which a path-only
    // descriptor cannot be given to fchmod for.
    return ::chmod(selfPath(m_entry.get()).constData(), mode) == 0;
}

bool AccountEntry::changeModificationTime(qint64 seconds, quint32 nanoseconds) const
{
    // The first timespec is the access time, left as it is by UTIME_OMIT; the second sets the
    // modification time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), long(nanoseconds)}};
    return ::utimensat(AT_FDCWD, selfPath(m_entry.get()).constData(), times, 0) == 0;
}

FileDescriptor AccountEntry::reopen(int flags) const
{
    // Only as what its status, taken through the same descriptor, showed it to be: a folder
    // opened as one, a regular file otherwise. Opening anything else (a device) can act.
    const bool folder = (flags & O_DIRECTORY) != 0;
    // Example: O_WRONLY on a folder gives ENXIO, and O_DIRECTORY on a regular file gives ENOTDIR,
    // without anything being opened.
    if (folder ? !S_ISDIR(m_status.st_mode) : !S_ISREG(m_status.st_mode)) {
        errno = folder ? ENOTDIR : ENXIO;
        return FileDescriptor();
    }
    return FileDescriptor(::open(selfPath(m_entry.get()).constData(), flags | O_NOCTTY | O_CLOEXEC));
}

bool AccountEntry::replaceContent(const QByteArray& data) const
{
    const FileDescriptor file = reopen(O_WRONLY);
    // Cutting to zero first means that a shorter new content leaves none of the old tail behind.
    return file.isOpen() && ::ftruncate(file.get(), 0) == 0 && writeAll(file.get(), data, 0);
}

bool AccountEntry::writeAt(const QByteArray& data, off_t offset) const
{
    const FileDescriptor file = reopen(O_WRONLY);
    return file.isOpen() && writeAll(file.get(), data, offset);
}

bool AccountEntry::cutTo(off_t length) const
{
    const FileDescriptor file = reopen(O_WRONLY);
    return file.isOpen() && ::ftruncate(file.get(), length) == 0;
}

bool AccountEntry::readAt(off_t offset, qsizetype size, QByteArray& bytes) const
{
    const FileDescriptor file = reopen(O_RDONLY);
    if (!file.isOpen())
        return false;
    // Example: size 100 at offset 950 of a 1000-byte file reads 50 bytes, stops at the zero-byte
    // read and shrinks bytes to 50, still returning true.
    bytes.resize(size);
    qsizetype done = 0;
    while (done < size) {
        const ssize_t read = ::pread(file.get(), bytes.data() + done, size_t(size - done), offset + done);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return false;
        if (read == 0)
            break;
        done += read;
    }
    bytes.truncate(done);
    return true;
}

FileDescriptor AccountEntry::openFolder() const
{
    return reopen(O_RDONLY | O_DIRECTORY);
}

bool AccountEntry::moveTo(int folder, const QString& name) const
{
    // renameat replaces whatever already has the target name. m_name is not updated, so later
    // name-based calls on this entry still use the old name.
    return ::renameat(m_folder, m_name.constData(), folder, QFile::encodeName(name).constData()) == 0;
}

bool AccountEntry::moveToFree(int folder, const QString& name) const
{
    return renameWithoutReplacing(m_folder, m_name.constData(), folder, QFile::encodeName(name).constData()) == 0;
}

AsideRemoval AccountEntry::remove(const AsideRemoval::Expected& expected, const AsideRemoval::Options& options) const
{
    const auto same = [&](const struct stat& found) {
        // Device and inode tie the found entry to the one checked when this entry was made;
        // expected is consulted only for that same entry.
        return found.st_dev == m_status.st_dev && found.st_ino == m_status.st_ino && (!expected || expected(found));
    };
    return AsideRemoval::remove(m_folder, m_name.constData(), same, options);
}

bool AccountEntry::removeEmptyFolder() const
{
    return ::unlinkat(m_folder, m_name.constData(), AT_REMOVEDIR) == 0;
}

} // namespace zuvo::helper

#include "Transfer/Files/IncomingFileWriter.h"

#include "Platform/ConfinedFolder.h"
#include "Platform/OpenRegularFile.h"
#include "Platform/RenameWithoutReplacing.h"
#include "Transfer/Files/FileHasher.h"
#include "Transfer/Files/TemporaryJournal.h"
#include "Transfer/Wire/Sha256.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

constexpr const char* kTemporaryMark = ".zuvo-";
// Longest file name most file systems accept, in bytes.
constexpr qsizetype kMaxFileNameBytes = 255;
// Bytes of a file written before its pages are sent to disk as they are written. Only large
// files: writing back every file of a folder as it lands keeps the journal busy and holds up
// the small files' creations and renames behind it.
constexpr quint64 kWritebackAfter = 64 * 1'048'576;
// Folders of temporary files held open at once; as many as there are files in flight.
constexpr qsizetype kHeldFolders = 64;

[[noreturn]] void failWriting(int error, const char* what, const QString& path)
{
    throw std::system_error(error, std::generic_category(), std::string(what) + ' ' + path.toStdString());
}

// A failure of the received file itself names no path: whoever tells it names the file as the
// person knows it, never the temporary file it is written in. Files that fail alike then read
// alike.
[[noreturn]] void failWritingFile(int error, const char* what)
{
    throw std::system_error(error, std::generic_category(), what);
}

QByteArray encodedPath(const QString& path)
{
    return QFile::encodeName(path);
}

bool isAllZeros(const QByteArray& bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == 0; });
}

} // namespace

// A folder held open, closed once nothing holds it: the files made in one folder share it.
struct IncomingFileWriter::HeldFolder {
    int fd = -1;

    explicit HeldFolder(int folder)
        : fd(folder)
    {
    }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct IncomingFileWriter::Place {
    std::shared_ptr<const HeldFolder> held;
    QByteArray name;

    Place(int fd, QByteArray lastName)
        : held(fd >= 0 ? std::make_shared<const HeldFolder>(fd) : nullptr)
        , name(std::move(lastName))
    {
    }
    Place(std::shared_ptr<const HeldFolder> shared, QByteArray lastName)
        : held(std::move(shared))
        , name(std::move(lastName))
    {
    }

    // The folder, open for the *at calls; -1 once it was handed over.
    int folder() const { return held ? held->fd : -1; }
};

void IncomingFileWriter::buildCreator()
{
    ConfinedFolder::Creator creator;
    creator.account = m_owner;
    creator.made = m_folderWatch;
    m_creator = std::move(creator);
}

IncomingFileWriter::Place IncomingFileWriter::placeOf(const QString& path, bool make)
{
    if (m_home) {
        auto [folder, name] = make ? ConfinedFolder::openParent(*m_home, path, m_creator)
                                   : ConfinedFolder::openParent(*m_home, path);
        return Place(folder.release(), std::move(name));
    }
    if (make)
        ensureFolderOf(path);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    return Place(openFolder(folder), encodedPath(path.mid(slash + 1)));
}

int IncomingFileWriter::openFolder(const QString& folder) const
{
    if (m_home)
        return ConfinedFolder::open(*m_home, folder).release();
    const int fd = ::open(encodedPath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        failWriting(errno, "Cannot open the folder", folder);
    return fd;
}

IncomingFileWriter::Place IncomingFileWriter::placeOfNew(const QString& target, bool& walked)
{
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    const QStringView folder = QStringView(target).left(std::max<qsizetype>(slash, 0));
    walked = !m_lastFolder || folder != m_lastFolderPath;
    if (!walked)
        return Place(m_lastFolder, encodedPath(target.mid(slash + 1)));
    forgetLastFolder();
    Place at = placeOf(target, true);
    m_lastFolder = at.held;
    if (m_lastFolder)
        m_lastFolderPath = folder.toString();
    return at;
}

void IncomingFileWriter::forgetLastFolder()
{
    m_lastFolder.reset();
    m_lastFolderPath.clear();
}

IncomingFileWriter::~IncomingFileWriter()
{
    close();
    forgetFound();
}

void IncomingFileWriter::hold(const QString& temporary, Place& at)
{
    if (m_held.size() >= kHeldFolders && !m_held.contains(temporary)) {
        // Any one goes: a file whose folder is not held walks the way from the home again.
        m_held.erase(m_held.begin());
    }
    m_held.insert(temporary, std::move(at.held));
}

std::optional<IncomingFileWriter::Place> IncomingFileWriter::takeHeld(const QString& temporary)
{
    const auto held = m_held.find(temporary);
    if (held == m_held.end())
        return std::nullopt;
    Place at(std::move(held.value()), encodedPath(temporary.mid(temporary.lastIndexOf(QLatin1Char('/')) + 1)));
    m_held.erase(held);
    return at;
}

QString IncomingFileWriter::temporaryPath(const QString& target, const QString& token)
{
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    const QString folder = target.left(slash + 1);
    const QString name = target.mid(slash + 1);
    const QString plain = QLatin1Char('.') + name + QLatin1String(kTemporaryMark) + token;
    if (QFile::encodeName(plain).size() <= kMaxFileNameBytes)
        return folder + plain;
    // A long name cannot take the prefix and the token.
    return folder + QLatin1String(kTemporaryMark) + token;
}

QString IncomingFileWriter::newToken()
{
    return QString::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, QLatin1Char('0'));
}

bool IncomingFileWriter::isTemporaryName(const QString& name)
{
    return name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && name.contains(QLatin1String(kTemporaryMark));
}

std::optional<quint64> IncomingFileWriter::sizeOf(const QString& path)
{
    struct stat info {};
    if (::lstat(encodedPath(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return quint64(info.st_size);
}

void IncomingFileWriter::ensureFolderOf(const QString& path)
{
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
    if (folder.isEmpty() || m_folders.contains(folder))
        return;
    struct stat info {};
    if (::stat(encodedPath(folder).constData(), &info) != 0) {
        ensureFolderOf(folder);
        if (::mkdir(encodedPath(folder).constData(), 0777) == 0) {
            if (m_folderWatch)
                m_folderWatch(folder);
        } else if (errno != EEXIST) {
            failWriting(errno, "Cannot create the folder", folder);
        }
    } else if (!S_ISDIR(info.st_mode)) {
        failWriting(ENOTDIR, "Cannot create the folder", folder);
    }
    m_folders.insert(folder);
}

std::optional<FolderState> IncomingFileWriter::makeFolder(const QString& folder, std::optional<quint16> mode)
{
    const FileSystemIdentity as = acting();
    const Place at = placeOf(folder, true);
    // What the source keeps from others is never open to them here, not even for a moment.
    constexpr mode_t kWritable = S_IRWXU;
    std::optional<FolderState> found;
    if (::mkdirat(at.folder(), at.name.constData(), mode ? mode_t(*mode & 0777) | kWritable : kWritable) == 0) {
        if (m_folderWatch)
            m_folderWatch(folder);
    } else if (errno != EEXIST) {
        failWriting(errno, "Cannot create the folder", folder);
    } else {
        // There already: a folder, or a link to one that the way to folders follows. Another
        // account's stays as it is.
        const int fd = openFolder(folder);
        struct stat info {};
        try {
            if (m_home)
                ConfinedFolder::requireOwner(fd, FileSystemIdentity::ownerFor(m_owner), folder);
        } catch (...) {
            ::close(fd);
            throw;
        }
        const bool looked = ::fstat(fd, &info) == 0;
        const bool opened = looked
            && ((info.st_mode & kWritable) == kWritable || ::fchmod(fd, (info.st_mode & 07777) | kWritable) == 0);
        const int error = errno;
        ::close(fd);
        if (!opened)
            failWriting(error, "Cannot open for writing the folder", folder);
        found = FolderState::of(info);
    }
    m_folders.insert(folder);
    return found;
}

std::optional<FolderState> IncomingFileWriter::foundFolder(const QString& folder)
{
    const FileSystemIdentity as = acting();
    int fd = -1;
    try {
        fd = openFolder(folder);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    struct stat info {};
    const bool found = ::fstat(fd, &info) == 0 && info.st_uid == FileSystemIdentity::ownerFor(m_owner);
    ::close(fd);
    return found ? std::optional(FolderState::of(info)) : std::nullopt;
}

void IncomingFileWriter::finishFolder(const QString& folder, std::optional<quint16> mode,
                                      const std::optional<QDateTime>& modified)
{
    const FileSystemIdentity as = acting();
    const int fd = openFolder(folder);
    int error = 0;
    if (mode && ::fchmod(fd, mode_t(*mode & 0777)) != 0)
        error = errno;
    if (error == 0 && modified && modified->isValid()) {
        const qint64 msecs = modified->toMSecsSinceEpoch();
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(msecs / 1000), long((msecs % 1000) * 1'000'000)}};
        if (::futimens(fd, times) != 0)
            error = errno;
    }
    ::close(fd);
    if (error != 0)
        failWriting(error, "Cannot set the mode or time of the folder", folder);
}

void IncomingFileWriter::giveBackFolder(const QString& folder, const FolderState& found)
{
    const FileSystemIdentity as = acting();
    const int fd = openFolder(folder);
    struct stat info {};
    int error = ::fstat(fd, &info) == 0 ? 0 : errno;
    // Only what placing gave it: a mode someone set since stays.
    const mode_t now = info.st_mode & 07777;
    if (error == 0 && now != found.mode && now == (mode_t(found.mode) | S_IRWXU) && ::fchmod(fd, found.mode) != 0)
        error = errno;
    if (error == 0
        && (info.st_mtim.tv_sec != found.modifiedSeconds || info.st_mtim.tv_nsec != found.modifiedNanoseconds)) {
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {time_t(found.modifiedSeconds), long(found.modifiedNanoseconds)}};
        if (::futimens(fd, times) != 0)
            error = errno;
    }
    ::close(fd);
    if (error != 0)
        failWriting(error, "Cannot give back the mode or time of the folder", folder);
}

QString IncomingFileWriter::create(const QString& target)
{
    close();
    forgetFound();
    bool walked = false;
    Place at = placeOfNew(target, walked);
    // A name that is taken belongs to someone else: another token is drawn.
    constexpr int kAttempts = 8;
    for (int attempt = 0;; ++attempt) {
        const QString temporary = temporaryPath(target, m_journal ? m_journal->newToken() : newToken());
        // Written down first: a run killed right after making the file still finds it.
        if (m_journal)
            m_journal->record(temporary);
        const QByteArray name = encodedPath(temporary.mid(temporary.lastIndexOf(QLatin1Char('/')) + 1));
        int fd = -1;
        int error = 0;
        {
            // The account's from its making.
            const FileSystemIdentity as = acting();
            // Read back through the same descriptor.
            fd = ::openat(at.folder(), name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            error = errno;
        }
        if (fd >= 0) {
            m_fd = fd;
            m_temporary = temporary;
            hold(temporary, at);
            return temporary;
        }
        if (error == ENOENT && !walked) {
            // The folder held was removed since: the way is walked again, as for a new folder.
            forgetLastFolder();
            at = placeOfNew(target, walked);
            continue;
        }
        if (error != EEXIST || attempt + 1 == kAttempts)
            failWritingFile(error, "Cannot create the file");
    }
}

void IncomingFileWriter::open(const QString& temporary)
{
    // What is opened again may be written, which changes its time.
    if (m_finished && m_finished->temporary == temporary)
        m_finished.reset();
    if (m_fd >= 0 && m_temporary == temporary)
        return;
    close();
    const FileSystemIdentity as = acting();
    std::optional<Place> at = takeHeld(temporary);
    if (!at)
        at.emplace(placeOf(temporary, false));
    // Only the regular file made for it: whatever stands at its name now is never opened else.
    const int fd = openRegularFile(at->folder(), at->name.constData(), 0, RegularFileAccess::readWrite);
    if (fd < 0)
        failWritingFile(errno, "Cannot open the file");
    m_fd = fd;
    m_temporary = temporary;
    hold(temporary, *at);
}

void IncomingFileWriter::reopen(const QString& temporary, quint64 length)
{
    open(temporary);
    if (::ftruncate(m_fd, off_t(length)) != 0)
        failWritingFile(errno, "Cannot cut the file");
}

void IncomingFileWriter::hashCurrent(Sha256& hash, quint64 length)
{
    if (m_fd < 0)
        failWritingFile(EBADF, "Cannot read the file");
    QByteArray buffer(qsizetype(std::min<quint64>(length, FileHasher::kFileReadSize)), Qt::Uninitialized);
    for (quint64 offset = 0; offset < length;) {
        const qint64 wanted = qint64(std::min<quint64>(quint64(buffer.size()), length - offset));
        if (FileHasher::readAt(m_fd, buffer.data(), wanted, offset, QString()) != wanted)
            failWritingFile(EIO, "The earlier part of the file is short");
        hash.update(buffer.constData(), size_t(wanted));
        offset += quint64(wanted);
    }
}

void IncomingFileWriter::write(const QString& temporary, quint64 offset, const QByteArray& bytes)
{
    open(temporary);
    const quint64 end = offset + quint64(bytes.size());
    struct stat info {};
    if (isAllZeros(bytes) && ::fstat(m_fd, &info) == 0 && offset >= quint64(info.st_size)) {
        if (end > quint64(info.st_size) && ::ftruncate(m_fd, off_t(end)) != 0)
            failWritingFile(errno, "Cannot extend the file");
        return;
    }
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::pwrite(m_fd, bytes.constData() + written, size_t(bytes.size() - written),
                                       off_t(offset + quint64(written)));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            failWritingFile(errno, "Cannot write the file");
        }
        written += count;
    }
    // A large file goes to disk as it arrives, so that neither the flush before a checkpoint
    // nor the end of the transfer waits for all of it at once.
    if (end > kWritebackAfter)
        ::sync_file_range(m_fd, off_t(offset), off_t(bytes.size()), SYNC_FILE_RANGE_WRITE);
}

void IncomingFileWriter::finish(const QString& temporary, std::optional<quint16> mode,
                                const std::optional<QDateTime>& modified)
{
    open(temporary);
    const FileSystemIdentity as = acting();
    // Set before the file is put in place, so it never shows with others.
    if (mode && ::fchmod(m_fd, mode_t(*mode & 0777)) != 0)
        failWritingFile(errno, "Cannot set the mode of the file");
    if (modified && modified->isValid()) {
        const qint64 msecs = modified->toMSecsSinceEpoch();
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {time_t(msecs / 1000), long((msecs % 1000) * 1'000'000)}};
        if (::futimens(m_fd, times) != 0)
            failWritingFile(errno, "Cannot set the modification time of the file");
    }
    m_finished = Finished{temporary, mode, modified};
}

IncomingFileWriter::Placed IncomingFileWriter::place(const QString& temporary, const QString& target,
                                                     std::optional<quint16> mode,
                                                     const std::optional<QDateTime>& modified, bool replacing)
{
    const bool finished = m_finished && m_finished->temporary == temporary && m_finished->mode == mode
        && m_finished->modified == modified;
    if (!finished)
        finish(temporary, mode, modified);
    const Placed placed = putInPlace(temporary, target, replacing);
    // Left where it is when something was there that it does not replace.
    if (placed.found && !replacing)
        return placed;
    m_finished.reset();
    if (m_journal)
        m_journal->settle(temporary);
    return placed;
}

IncomingFileWriter::Placed IncomingFileWriter::putInPlace(const QString& temporary, const QString& target, bool replacing)
{
    const FileSystemIdentity as = acting();
    // The temporary file is the target's sibling.
    std::optional<Place> held = takeHeld(temporary);
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    const bool sibling = held && temporary.lastIndexOf(QLatin1Char('/')) == slash && temporary.left(slash) == target.left(slash);
    const Place at = sibling ? Place(std::move(held->held), encodedPath(target.mid(slash + 1))) : placeOf(target, false);
    // The temporary file's own folder was the account's when it was made in it.
    if (!sibling && m_home)
        ConfinedFolder::requireOwner(at.folder(), FileSystemIdentity::ownerFor(m_owner), target.left(slash));
    const QByteArray from = encodedPath(temporary.mid(temporary.lastIndexOf(QLatin1Char('/')) + 1));
    const QByteArray& to = at.name;
    Placed placed;
    if (renameWithoutReplacing(at.folder(), from.constData(), at.folder(), to.constData()) != 0) {
        if (errno != EEXIST)
            failWritingFile(errno, "Cannot put the file in place");
        placed.found = true;
        if (!replacing) {
            // What is there is decided on by the caller, with its time; the user's own link counts
            // as what it leads to.
            struct stat info {};
            if (::fstatat(at.folder(), to.constData(), &info, m_owner ? AT_SYMLINK_NOFOLLOW : 0) == 0) {
                const qint64 msecs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
                placed.foundModified = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
            }
            return placed;
        }
        if (::renameat(at.folder(), from.constData(), at.folder(), to.constData()) != 0)
            failWritingFile(errno, "Cannot put the file in place");
    }
    // Through the descriptor it was written with, when still open: whatever is at its name now,
    // the state is that of the file put there.
    struct stat landed {};
    placed.stateAsWritten = m_fd >= 0 && m_temporary == temporary;
    if (placed.stateAsWritten ? ::fstat(m_fd, &landed) == 0
                              : ::fstatat(at.folder(), to.constData(), &landed, AT_SYMLINK_NOFOLLOW) == 0)
        placed.state = DiskState::of(landed);
    else
        placed.stateAsWritten = false;
    if (m_temporary == temporary)
        close();
    return placed;
}

bool IncomingFileWriter::holds(const QString& path, const Content& content)
{
    forgetFound();
    const FileSystemIdentity as = acting();
    std::optional<Place> at;
    try {
        at.emplace(placeOf(path, false));
    } catch (const std::system_error&) {
        return false;
    }
    const int fd = openHolding(at->folder(), at->name, content);
    if (fd < 0)
        return false;
    m_foundPath = path;
    m_foundFd = fd;
    return true;
}

void IncomingFileWriter::forgetFound()
{
    if (m_foundFd >= 0)
        ::close(m_foundFd);
    m_foundFd = -1;
    m_foundPath.clear();
}

void IncomingFileWriter::giveStamp(const QString& path, quint16 mode, const std::optional<QDateTime>& modified)
{
    const FileSystemIdentity as = acting();
    int fd = -1;
    if (m_foundFd >= 0 && m_foundPath == path) {
        fd = std::exchange(m_foundFd, -1);
        m_foundPath.clear();
    } else {
        const Place at = placeOf(path, false);
        fd = openRegularFile(at.folder(), at.name.constData(), O_NONBLOCK);
        if (fd < 0)
            failWritingFile(errno, "Cannot open the file");
    }
    struct stat info {};
    int error = ::fstat(fd, &info) == 0 ? 0 : errno;
    const char* failed = "Cannot set the mode of the file";
    if (error == 0 && (info.st_mode & 0777) != (mode & 0777) && ::fchmod(fd, mode_t(mode & 0777)) != 0)
        error = errno;
    if (error == 0 && modified && modified->isValid()) {
        const qint64 msecs = modified->toMSecsSinceEpoch();
        const struct timespec time{time_t(msecs / 1000), long((msecs % 1000) * 1'000'000)};
        if (info.st_mtim.tv_sec != time.tv_sec || info.st_mtim.tv_nsec != time.tv_nsec) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, time};
            if (::futimens(fd, times) != 0) {
                error = errno;
                failed = "Cannot set the modification time of the file";
            }
        }
    }
    ::close(fd);
    if (error != 0)
        failWritingFile(error, failed);
}

std::optional<QByteArray> IncomingFileWriter::contents(const QString& path, quint64 length)
{
    const FileSystemIdentity as = acting();
    int fd = -1;
    const bool current = m_fd >= 0 && m_temporary == path;
    if (current) {
        fd = m_fd;
    } else {
        std::optional<Place> at;
        try {
            at.emplace(placeOf(path, false));
        } catch (const std::system_error&) {
            return std::nullopt;
        }
        fd = openRegularFile(at->folder(), at->name.constData(), O_NONBLOCK);
        if (fd < 0)
            return std::nullopt;
    }
    struct stat info {};
    QByteArray bytes;
    bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && quint64(info.st_size) == length;
    if (read) {
        bytes.resize(qsizetype(length));
        try {
            read = FileHasher::readAt(fd, bytes.data(), qint64(length), 0, QString()) == qint64(length);
        } catch (const std::system_error&) {
            read = false;
        }
    }
    if (!current)
        ::close(fd);
    return read ? std::optional(std::move(bytes)) : std::nullopt;
}

int IncomingFileWriter::openHolding(int folder, const QByteArray& name, const Content& content)
{
    struct stat info {};
    // Only a file of the same length is read.
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)
        || quint64(info.st_size) != content.size)
        return -1;
    const int fd = openRegularFile(folder, name.constData(), O_NONBLOCK);
    if (fd < 0)
        return -1;
    Sha256 hash;
    bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && quint64(info.st_size) == content.size;
    QByteArray buffer(qsizetype(std::min<quint64>(content.size, FileHasher::kFileReadSize)), Qt::Uninitialized);
    for (quint64 offset = 0; read && offset < content.size;) {
        const qint64 wanted = qint64(std::min<quint64>(quint64(buffer.size()), content.size - offset));
        qint64 got = 0;
        try {
            got = FileHasher::readAt(fd, buffer.data(), wanted, offset, QString());
        } catch (const std::system_error&) {
        }
        read = got == wanted;
        if (read)
            hash.update(buffer.constData(), size_t(got));
        offset += quint64(got);
    }
    if (read && hash.finishHex() == content.sha256)
        return fd;
    ::close(fd);
    return -1;
}

void IncomingFileWriter::discard(const QString& temporary)
{
    if (temporary.isEmpty())
        return;
    if (m_temporary == temporary)
        close();
    takeHeld(temporary);
    // One that cannot be removed now stays written down for the next attempt.
    if (remove(temporary) && m_journal)
        m_journal->settle(temporary);
}

bool IncomingFileWriter::remove(const QString& path)
{
    const FileSystemIdentity as = acting();
    std::optional<Place> at;
    try {
        at.emplace(placeOf(path, false));
    } catch (const std::system_error& error) {
        // Its folder is gone, or a link now stands for it: the file is out of reach.
        const int code = error.code().value();
        return code == ENOENT || code == ENOTDIR || code == ELOOP;
    }
    return unlinkIn(*at) == 0;
}

int IncomingFileWriter::unlinkIn(const Place& at)
{
    if (::unlinkat(at.folder(), at.name.constData(), 0) == 0 || errno == ENOENT)
        return 0;
    if (errno != EACCES && errno != EPERM)
        return errno;
    const int refused = errno;
    // A folder that became unwritable after the file was made in it: it is opened for writing
    // for the moment, when this process may, and given back its mode.
    struct stat info {};
    if (::fstat(at.folder(), &info) != 0 || ::fchmod(at.folder(), (info.st_mode & 07777) | S_IWUSR | S_IXUSR) != 0)
        return refused;
    const int error = ::unlinkat(at.folder(), at.name.constData(), 0) == 0 || errno == ENOENT ? 0 : errno;
    ::fchmod(at.folder(), info.st_mode & 07777);
    return error;
}

IncomingFileWriter::Removal IncomingFileWriter::removeUnchanged(const QString& path, const DiskState& placed)
{
    using Outcome = Removal::Outcome;
    // A file held open here counts as another program's.
    forgetFound();
    const FileSystemIdentity as = acting();
    std::optional<Place> at;
    try {
        at.emplace(placeOf(path, false));
    } catch (const std::system_error& error) {
        // Its folder is gone, and the file with it.
        const int code = error.code().value();
        if (code == ENOENT || code == ENOTDIR)
            return {Outcome::removed, {}, {}};
        return {Outcome::failed, QString::fromUtf8(error.what()), {}};
    }
    const auto asPlaced = [&placed](const struct stat& info) { return DiskState::of(info).unchangedSince(placed); };
    AsideRemoval::Options options = m_removal;
    const auto aside = [&path](const std::string& name) {
        return TemporaryJournal::Aside{path, QFile::decodeName(name.c_str())};
    };
    options.record = [this, &aside](const std::string& name) { return !m_journal || m_journal->recordAside(aside(name)); };
    options.forget = [this, &aside](const std::string& name) {
        if (m_journal)
            m_journal->settleAside(aside(name));
    };
    AsideRemoval removal = AsideRemoval::remove(at->folder(), at->name.constData(), asPlaced, options);
    if (removal.outcome == AsideRemoval::Outcome::failed && (removal.error == EACCES || removal.error == EPERM)) {
        // A folder that became unwritable after the file was placed in it: it is opened for
        // writing for the moment, when this process may, and given back its mode.
        struct stat folder {};
        if (::fstat(at->folder(), &folder) == 0
            && ::fchmod(at->folder(), (folder.st_mode & 07777) | S_IWUSR | S_IXUSR) == 0) {
            removal = AsideRemoval::remove(at->folder(), at->name.constData(), asPlaced, options);
            ::fchmod(at->folder(), folder.st_mode & 07777);
        }
    }
    switch (removal.outcome) {
    case AsideRemoval::Outcome::removed:
    case AsideRemoval::Outcome::gone:
        return {Outcome::removed, {}, {}};
    case AsideRemoval::Outcome::changed:
        return {Outcome::changed, {}, {}};
    case AsideRemoval::Outcome::inUse:
        return {Outcome::inUse, {}, {}};
    case AsideRemoval::Outcome::unheld:
        return {Outcome::unheld, removalFailure(removal.error), {}};
    case AsideRemoval::Outcome::keptAside:
        return {Outcome::keptAside, {}, aside(removal.asideName).asidePath()};
    case AsideRemoval::Outcome::copied:
        return {Outcome::copied, removal.error == 0 ? QString() : removalFailure(removal.error), {}};
    case AsideRemoval::Outcome::notCopied:
        return {Outcome::notCopied, removalFailure(removal.error),
                removal.asideName.empty() ? QString() : aside(removal.asideName).asidePath()};
    case AsideRemoval::Outcome::failed:
        break;
    }
    // What stayed is told as it is now: another file at its name by now is the person's.
    struct stat now {};
    if (::fstatat(at->folder(), at->name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !asPlaced(now))
        return {Outcome::changed, {}, {}};
    return {Outcome::failed, removalFailure(removal.error), {}};
}

QString IncomingFileWriter::removalFailure(int error)
{
    if (error == EOPNOTSUPP)
        return QStringLiteral("its file system cannot set a file aside without the risk of replacing another, "
                              "which removing it safely needs");
    return QString::fromLocal8Bit(std::strerror(error));
}

IncomingFileWriter::Leftovers IncomingFileWriter::removeLeftovers(const std::optional<QString>& keep)
{
    Leftovers leftovers;
    if (!m_journal)
        return leftovers;
    forgetFound();
    putBackAsides(leftovers);
    QStringList& stubborn = leftovers.stubborn;
    for (const QString& temporary : m_journal->outstanding()) {
        if (temporary == keep)
            continue;
        // Only what carries this transfer's name, and is a file, was made here.
        if (!m_journal->isOwnTemporary(temporary)) {
            m_journal->settle(temporary);
            continue;
        }
        struct stat info {};
        bool found = false;
        int error = 0;
        try {
            const FileSystemIdentity as = acting();
            const Place at = placeOf(temporary, false);
            found = ::fstatat(at.folder(), at.name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
            error = found ? 0 : errno;
        } catch (const std::system_error& failure) {
            error = failure.code().value();
        }
        if (!found && error != ENOENT && error != ENOTDIR && error != ELOOP) {
            // Out of this process's sight, in another account's folder.
            stubborn.append(temporary);
            continue;
        }
        if (!found || !S_ISREG(info.st_mode)) {
            m_journal->settle(temporary);
            continue;
        }
        if (m_temporary == temporary)
            close();
        if (remove(temporary))
            m_journal->settle(temporary);
        else
            stubborn.append(temporary);
    }
    m_journal->compact();
    return leftovers;
}

void IncomingFileWriter::putBackAsides(Leftovers& leftovers)
{
    for (const TemporaryJournal::Aside& aside : m_journal->asides()) {
        int error = 0;
        try {
            const FileSystemIdentity as = acting();
            const Place at = placeOf(aside.path, false);
            const QByteArray name = encodedPath(aside.name);
            struct stat info {};
            if (::fstatat(at.folder(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                error = errno;
            else if (!S_ISREG(info.st_mode))
                error = ENOENT;
            else if (renameWithoutReplacing(at.folder(), name.constData(), at.folder(), at.name.constData()) != 0)
                error = errno;
        } catch (const std::system_error& failure) {
            error = failure.code().value();
        }
        // Moved on, or its folder gone with it: nothing stands aside any more.
        if (error == 0 || error == ENOENT || error == ENOTDIR || error == ELOOP) {
            m_journal->settleAside(aside);
            continue;
        }
        if (error == EEXIST) {
            leftovers.keptAside.append(aside);
            m_journal->settleAside(aside);
            continue;
        }
        // Out of this process's sight, in another account's folder.
        leftovers.asidesOutOfReach.append(aside);
    }
}

void IncomingFileWriter::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_temporary.clear();
}

} // namespace zuvo

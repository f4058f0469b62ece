#include "zuvoHelper/HelperTool.h"

#include "zuvoHelper/ConfinedPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::helper {

namespace {

// Refusals name the home the path was held against.
QString refusedPath(const QString& home)
{
    return QStringLiteral("Refused — path not inside ") + home + QLatin1Char('/');
}

QString refusedHome(const QString& home)
{
    return QStringLiteral("Refused — homeFolder not inside ") + home + QLatin1Char('/');
}

QString refusedEntry(const QString& home)
{
    return QStringLiteral(": refused — not inside ") + home + QLatin1Char('/');
}

// A path held against every person's home and found in none.
const QString kRefusedEveryHome = QStringLiteral("Refused — path not inside the home of a person's account");

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString unresolvedUser(const QString& name)
{
    return QStringLiteral("Could not resolve user ID for ") + name;
}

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

bool writeAll(int fd, const QByteArray& data, off_t offset)
{
    qsizetype done = 0;
    while (done < data.size()) {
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

// The path that names the folder holding `path`.
QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Gives the entry `name` of `folder` itself to the account; 0 or the errno of the step that failed.
int changeOwnerOf(int folder, const QString& name, const OwnerAccount& account)
{
    struct stat info {};
    const FileDescriptor entry = ConfinedPath::openEntry(folder, name, info);
    if (!entry.isOpen())
        return errno;
    if (!ConfinedPath::mayChange(info, account.uid))
        return EMLINK;
    return ConfinedPath::changeOwner(entry.get(), account.uid, account.gid) ? 0 : errno;
}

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
    DIR* listing = ::fdopendir(::dup(folder));
    if (!listing)
        return;
    QStringList names;
    while (const dirent* entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    ::closedir(listing);

    for (const QString& name : std::as_const(names)) {
        const QString path = folderPath + QLatin1Char('/') + name;
        struct stat info {};
        const FileDescriptor entry = ConfinedPath::openEntry(folder, name, info);
        if (!entry.isOpen())
            continue;
        const bool changeable = ConfinedPath::mayChange(info, account.uid);
        if (!changeable)
            failures.append(path + QStringLiteral(" chown (") + errorText(EMLINK) + QLatin1Char(')'));
        else if (!ConfinedPath::changeOwner(entry.get(), account.uid, account.gid))
            failures.append(path + QStringLiteral(" chown (") + errorText(errno) + QLatin1Char(')'));
        if (S_ISLNK(info.st_mode) || !changeable)
            continue;
        const mode_t mode = S_ISDIR(info.st_mode) ? 0700 : sshFileMode(name);
        if (!ConfinedPath::changeMode(entry.get(), mode))
            failures.append(path + QStringLiteral(" (") + errorText(errno) + QLatin1Char(')'));
        if (S_ISDIR(info.st_mode)) {
            const FileDescriptor inner(::openat(folder, QFile::encodeName(name).constData(),
                                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.isOpen())
                repairSshEntries(inner.get(), path, account, failures);
        }
    }
}

} // namespace

HelperTool::HelperTool()
    : HelperTool(Locations())
{
}

HelperTool::HelperTool(Locations locations)
    : m_locations(std::move(locations))
    , m_range(AccountRange::fromLoginDefs(m_locations.loginDefs))
{
}

std::optional<OwnerAccount> HelperTool::owner(const QString& name) const
{
    return OwnerAccount::lookUp(name, m_range);
}

std::variant<HelperTool::EntryInHome, HelperTool::Reply> HelperTool::entryInHome(const QString& path,
                                                                                const QString& ownerUsername) const
{
    std::optional<OwnerAccount> account = owner(ownerUsername);
    if (!account)
        return Reply{false, unresolvedUser(ownerUsername)};
    std::optional<QStringList> components = ConfinedPath::componentsInside(account->home, path);
    if (!components || components->isEmpty())
        return Reply{false, refusedPath(account->home)};
    return EntryInHome{std::move(*account), std::move(*components)};
}

std::optional<OwnerAccount> HelperTool::accountHolding(const QString& path) const
{
    std::optional<OwnerAccount> holder;
    const auto accounts = OwnerAccount::all(m_range);
    if (!accounts)
        return std::nullopt;
    for (const OwnerAccount& account : *accounts) {
        const auto inside = ConfinedPath::componentsInside(account.home, path);
        if (inside && !inside->isEmpty() && (!holder || account.home.size() > holder->home.size()))
            holder = account;
    }
    return holder;
}

HelperTool::Reply HelperTool::correctOwnership(const QStringList& paths, const QString& username) const
{
    const auto account = owner(username);
    if (!account)
        return {false, unresolvedUser(username)};
    qsizetype succeeded = 0;
    QStringList failures;
    for (const QString& path : paths) {
        const auto components = ConfinedPath::componentsInside(account->home, path);
        if (!components || components->isEmpty()) {
            failures.append(path + refusedEntry(account->home));
            continue;
        }
        const auto folder = ConfinedPath::openFolder(account->home, components->mid(0, components->size() - 1));
        const int error =
            folder.fd.isOpen() ? changeOwnerOf(folder.fd.get(), components->last(), *account) : folder.error;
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
    result.enrolled = QFileInfo::exists(m_locations.profilesMarker)
        || (store.exists() && !store.entryList(everything).isEmpty());

    QProcess tool;
    tool.setProgram(m_locations.profilesTool);
    tool.setArguments({QStringLiteral("status"), QStringLiteral("-type"), QStringLiteral("enrollment")});
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.start();
    if (!tool.waitForStarted(-1))
        return {false, {}, QStringLiteral("Failed to run profiles command: ") + tool.errorString()};
    tool.waitForFinished(-1);
    const QByteArray output = tool.readAllStandardOutput();

    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder(output);
    if (decoder.hasError())
        return result;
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
    const auto accounts = OwnerAccount::all(m_range);
    if (!accounts)
        return {{}, QStringLiteral("Failed to list users")};
    static const QStringList kSkipped{QStringLiteral("daemon"), QStringLiteral("nobody"), QStringLiteral("root"),
                                      QStringLiteral("Guest")};
    LocalUsers result;
    for (const OwnerAccount& account : *accounts) {
        struct stat info {};
        if (account.name.startsWith(QLatin1Char('_')) || kSkipped.contains(account.name)
            || ::lstat(QFile::encodeName(account.home).constData(), &info) != 0)
            continue;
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
    struct stat info {};
    const QString marker = m_locations.managedPreferences + QLatin1Char('/') + username;
    return ::lstat(QFile::encodeName(marker).constData(), &info) == 0;
}

HelperTool::Reply HelperTool::writeFileData(const QByteArray& data, const QString& path,
                                            const QString& ownerUsername) const
{
    const auto found = entryInHome(path, ownerUsername);
    if (const Reply* refused = std::get_if<Reply>(&found))
        return *refused;
    const auto& [account, components] = std::get<EntryInHome>(found);

    std::vector<FileDescriptor> folders;
    const auto folder = ConfinedPath::openFolder(account.home, components.mid(0, components.size() - 1),
                                                 ConfinedPath::Creator{account.uid, account.gid}, &folders);
    if (!folder.fd.isOpen())
        return {false, QStringLiteral("Failed to create directory ") + parentOf(path) + QStringLiteral(": ")
                           + errorText(folder.error)};

    const QByteArray name = QFile::encodeName(components.last());
    // A new file is the owner's alone until its own mode is set.
    const FileDescriptor file(
        ::openat(folder.fd.get(), name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file.isOpen())
        return {false, QStringLiteral("Failed to write file: ") + errorText(errno)};
    struct stat info {};
    int error = ::fstat(file.get(), &info) != 0 ? errno : 0;
    if (error == 0 && !S_ISREG(info.st_mode))
        error = EINVAL;
    if (error == 0 && !ConfinedPath::mayChange(info, account.uid))
        error = EMLINK;
    if (error != 0)
        return {false, QStringLiteral("Failed to write file: ") + errorText(error)};
    // The owner's before a byte is in it, so that nothing of root's is ever left in the home.
    if (::fchown(file.get(), account.uid, account.gid) != 0) {
        error = errno;
        ::unlinkat(folder.fd.get(), name.constData(), 0);
        return {false, QStringLiteral("File created but chown failed: ") + errorText(error)};
    }
    if (::ftruncate(file.get(), 0) != 0 || !writeAll(file.get(), data, 0))
        return {false, QStringLiteral("Failed to write file: ") + errorText(errno)};
    // The folders between the home and the file, not the home itself.
    for (const FileDescriptor& between : folders)
        (void)::fchown(between.get(), account.uid, account.gid);
    return {true, {}};
}

HelperTool::Reply HelperTool::setFileMode(const QString& path, quint16 mode) const
{
    if (mode & ~0777)
        return {false, errorText(EINVAL)};
    const auto account = accountHolding(path);
    if (!account)
        return {false, kRefusedEveryHome};
    const QStringList components = *ConfinedPath::componentsInside(account->home, path);
    const auto folder = ConfinedPath::openFolder(account->home, components.mid(0, components.size() - 1));
    if (!folder.fd.isOpen())
        return {false, errorText(folder.error)};
    struct stat info {};
    const FileDescriptor entry = ConfinedPath::openEntry(folder.fd.get(), components.last(), info);
    if (!entry.isOpen())
        return {false, errorText(errno)};
    if (S_ISLNK(info.st_mode))
        return {false, errorText(ELOOP)};
    if (!ConfinedPath::mayChange(info, account->uid))
        return {false, errorText(EMLINK)};
    // Only what is the account's own: root's and others' files kept in a home keep their modes.
    if (info.st_uid != account->uid)
        return {false, errorText(EPERM)};
    if (!ConfinedPath::changeMode(entry.get(), mode))
        return {false, errorText(errno)};
    return {true, {}};
}

HelperTool::Reply HelperTool::fixSSHPermissions(const QString& homeFolder, const QString& ownerUsername) const
{
    const auto account = owner(ownerUsername);
    if (!account)
        return {false, unresolvedUser(ownerUsername)};
    const auto components = ConfinedPath::componentsInside(account->home, homeFolder);
    if (!components)
        return {false, refusedHome(account->home)};
    const auto home = ConfinedPath::openFolder(account->home, *components);
    if (!home.fd.isOpen())
        return home.error == ENOENT ? Reply{true, {}} : Reply{false, refusedHome(account->home)};

    const QString sshPath = homeFolder + (homeFolder.endsWith(QLatin1Char('/')) ? "" : "/") + QStringLiteral(".ssh");
    struct stat info {};
    const FileDescriptor ssh = ConfinedPath::openEntry(home.fd.get(), QStringLiteral(".ssh"), info);
    if (!ssh.isOpen() && errno == ENOENT)
        return {true, {}};

    QStringList failures;
    FileDescriptor listing;
    if (!ssh.isOpen()) {
        failures.append(sshPath + QStringLiteral(" (") + errorText(errno) + QLatin1Char(')'));
    } else if (!S_ISDIR(info.st_mode)) {
        failures.append(sshPath + QStringLiteral(" (") + errorText(S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR)
                        + QLatin1Char(')'));
    } else {
        if (!ConfinedPath::changeMode(ssh.get(), 0700))
            failures.append(sshPath + QStringLiteral(" (") + errorText(errno) + QLatin1Char(')'));
        if (!ConfinedPath::changeOwner(ssh.get(), account->uid, account->gid))
            failures.append(sshPath + QStringLiteral(" chown (") + errorText(errno) + QLatin1Char(')'));
        listing = FileDescriptor(
            ::openat(home.fd.get(), ".ssh", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!listing.isOpen()) {
        if (failures.isEmpty())
            return {true, {}};
        return {false, failures.join(QStringLiteral("; "))};
    }
    repairSshEntries(listing.get(), sshPath, *account, failures);
    if (failures.isEmpty())
        return {true, {}};
    return {false, QStringLiteral("First failure: ") + failures.first() + QStringLiteral(" (")
                       + QString::number(failures.size()) + QStringLiteral(" total)")};
}

HelperTool::Reply HelperTool::writeFileDataAtOffset(const QByteArray& data, const QString& path, quint64 offset,
                                                    const QString& ownerUsername) const
{
    const auto found = entryInHome(path, ownerUsername);
    if (const Reply* refused = std::get_if<Reply>(&found))
        return *refused;
    const auto& [account, components] = std::get<EntryInHome>(found);
    if (offset > quint64(std::numeric_limits<off_t>::max()) - quint64(data.size()))
        return {false, QStringLiteral("Failed to write file: ") + errorText(EFBIG)};

    const auto folder = ConfinedPath::openFolder(account.home, components.mid(0, components.size() - 1));
    if (!folder.fd.isOpen())
        return {false, QStringLiteral("Failed to write file: ") + errorText(folder.error)};
    const FileDescriptor file(::openat(folder.fd.get(), QFile::encodeName(components.last()).constData(),
                                       O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen())
        return {false, QStringLiteral("Failed to write file: ") + errorText(errno)};
    struct stat info {};
    int error = ::fstat(file.get(), &info) != 0 ? errno : 0;
    if (error == 0 && !S_ISREG(info.st_mode))
        error = EINVAL;
    // Only a file already given to the owner is continued: one that writeFileData began.
    if (error == 0 && info.st_uid != account.uid)
        error = EPERM;
    if (error == 0 && !writeAll(file.get(), data, off_t(offset)))
        error = errno;
    if (error != 0)
        return {false, QStringLiteral("Failed to write file: ") + errorText(error)};
    return {true, {}};
}

HelperTool::Reply HelperTool::renameFile(const QString& fromPath, const QString& toPath,
                                         const QString& ownerUsername) const
{
    const auto account = owner(ownerUsername);
    if (!account)
        return {false, unresolvedUser(ownerUsername)};
    const auto from = ConfinedPath::componentsInside(account->home, fromPath);
    const auto to = ConfinedPath::componentsInside(account->home, toPath);
    if (!from || from->isEmpty() || !to || to->isEmpty())
        return {false, refusedPath(account->home)};

    const auto fromFolder = ConfinedPath::openFolder(account->home, from->mid(0, from->size() - 1));
    const auto toFolder = ConfinedPath::openFolder(account->home, to->mid(0, to->size() - 1));
    int error = !fromFolder.fd.isOpen() ? fromFolder.error : !toFolder.fd.isOpen() ? toFolder.error : 0;
    const QByteArray fromName = QFile::encodeName(from->last());
    struct stat info {};
    if (error == 0 && ::fstatat(fromFolder.fd.get(), fromName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        error = errno;
    if (error == 0 && !S_ISREG(info.st_mode))
        error = EINVAL;
    if (error == 0 && info.st_uid != account->uid)
        error = EPERM;
    if (error == 0
        && ::renameat(fromFolder.fd.get(), fromName.constData(), toFolder.fd.get(),
                      QFile::encodeName(to->last()).constData())
            != 0)
        error = errno;
    if (error != 0)
        return {false, QStringLiteral("Failed to rename file: ") + errorText(error)};
    return {true, {}};
}

HelperTool::Reply HelperTool::setModificationTime(const QString& path, qint64 modified,
                                                  const QString& ownerUsername) const
{
    const auto found = entryInHome(path, ownerUsername);
    if (const Reply* refused = std::get_if<Reply>(&found))
        return *refused;
    const auto& [account, components] = std::get<EntryInHome>(found);
    const auto folder = ConfinedPath::openFolder(account.home, components.mid(0, components.size() - 1));
    if (!folder.fd.isOpen())
        return {false, QStringLiteral("Failed to set the modification time: ") + errorText(folder.error)};
    struct stat info {};
    const FileDescriptor entry = ConfinedPath::openEntry(folder.fd.get(), components.last(), info);
    int error = entry.isOpen() ? 0 : errno;
    if (error == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        error = EINVAL;
    // Only a file or folder already given to the owner: one made for them.
    if (error == 0 && info.st_uid != account.uid)
        error = EPERM;
    if (error == 0 && !ConfinedPath::changeModificationTime(entry.get(), modified))
        error = errno;
    if (error != 0)
        return {false, QStringLiteral("Failed to set the modification time: ") + errorText(error)};
    return {true, {}};
}

HelperTool::Reply HelperTool::removeFile(const QString& path, const QString& ownerUsername) const
{
    const auto found = entryInHome(path, ownerUsername);
    if (const Reply* refused = std::get_if<Reply>(&found))
        return *refused;
    const auto& [account, components] = std::get<EntryInHome>(found);
    const auto folder = ConfinedPath::openFolder(account.home, components.mid(0, components.size() - 1));
    if (!folder.fd.isOpen())
        return folder.error == ENOENT ? Reply{true, {}}
                                      : Reply{false, QStringLiteral("Failed to remove file: ") + errorText(folder.error)};
    const QByteArray name = QFile::encodeName(components.last());
    struct stat info {};
    int error = ::fstatat(folder.fd.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ? errno : 0;
    if (error == ENOENT)
        return {true, {}};
    if (error == 0 && !S_ISREG(info.st_mode))
        error = EINVAL;
    // Only a file the owner owns: one written for them.
    if (error == 0 && info.st_uid != account.uid)
        error = EPERM;
    if (error == 0 && ::unlinkat(folder.fd.get(), name.constData(), 0) != 0 && errno != ENOENT)
        error = errno;
    if (error != 0)
        return {false, QStringLiteral("Failed to remove file: ") + errorText(error)};
    return {true, {}};
}

HelperTool::Reply HelperTool::createFolder(const QString& path, const QString& ownerUsername) const
{
    const auto found = entryInHome(path, ownerUsername);
    if (const Reply* refused = std::get_if<Reply>(&found))
        return *refused;
    const auto& [account, components] = std::get<EntryInHome>(found);
    const auto folder =
        ConfinedPath::openFolder(account.home, components, ConfinedPath::Creator{account.uid, account.gid});
    if (!folder.fd.isOpen())
        return {false, QStringLiteral("Failed to create directory ") + path + QStringLiteral(": ")
                           + errorText(folder.error)};
    return {true, {}};
}

} // namespace zuvo::helper

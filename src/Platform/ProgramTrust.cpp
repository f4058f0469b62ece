#include "Platform/ProgramTrust.h"

#include "Platform/FolderWalk.h"
#include "Platform/OpenRegularFile.h"
#include "Platform/SystemErrorText.h"
#include "Platform/UserDatabase.h"

#include <QByteArrayList>
#include <QFile>
#include <QHash>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace zuvo {

namespace {

// How deep interpreters may name interpreters in turn.
constexpr int kMaxInterpreters = 4;
// The system reads no more of a script's first line than this.
constexpr ssize_t kInterpreterLineLength = 256;

QString ownerName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd record {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found) == 0 && found)
        return QFile::decodeName(record.pw_name);
    return QString::number(uid);
}

// The interpreter line of the script `held` stands for, "#!" left out; empty for anything else.
// A program this account may run but not read names no interpreter it could use.
QByteArray interpreterOf(int held)
{
    const int fd = openHeldRegularFile(held, O_NONBLOCK);
    if (fd < 0)
        return {};
    QByteArray start(kInterpreterLineLength, Qt::Uninitialized);
    const ssize_t got = ::read(fd, start.data(), size_t(start.size()));
    ::close(fd);
    start.truncate(std::max<ssize_t>(got, 0));
    if (!start.startsWith("#!"))
        return {};
    const qsizetype end = start.indexOf('\n');
    return start.mid(2, end < 0 ? -1 : end - 2).trimmed();
}

// One entry of an access control list.
struct AclEntry {
    quint16 tag = 0;
    quint16 permissions = 0;
    quint32 id = 0;
};

// The access control list of what `held` stands for: none when it has none, or its file system
// keeps none; nothing, with `why` set, when it cannot be read or is of a form not known.
std::optional<std::vector<AclEntry>> accessControlList(int held, QString& why)
{
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(held);
    constexpr const char* kName = "system.posix_acl_access";
    QByteArray value;
    for (int attempt = 0;; ++attempt) {
        const ssize_t size = ::getxattr(path.constData(), kName, nullptr, 0);
        ssize_t got = size;
        if (size > 0) {
            value.resize(size);
            got = ::getxattr(path.constData(), kName, value.data(), size_t(value.size()));
        }
        if (got >= 0) {
            value.truncate(got);
            break;
        }
        if (errno == ENODATA || errno == ENOTSUP)
            return std::vector<AclEntry>();
        // Changed between the two looks.
        if (errno == ERANGE && attempt < 3)
            continue;
        why = systemErrorText();
        return std::nullopt;
    }
    constexpr qsizetype kHeader = sizeof(posix_acl_xattr_header);
    constexpr qsizetype kEntry = sizeof(posix_acl_xattr_entry);
    if (value.size() < kHeader || (value.size() - kHeader) % kEntry != 0
        || qFromLittleEndian<quint32>(value.constData()) != POSIX_ACL_XATTR_VERSION) {
        why = QStringLiteral("an access control list of a form not known");
        return std::nullopt;
    }
    std::vector<AclEntry> entries;
    for (qsizetype at = kHeader; at < value.size(); at += kEntry) {
        const char* entry = value.constData() + at;
        entries.push_back({qFromLittleEndian<quint16>(entry), qFromLittleEndian<quint16>(entry + 2),
                           qFromLittleEndian<quint32>(entry + 4)});
    }
    return entries;
}

// The judgement of one account's trust, remembering what it learnt of groups.
class Judge {
public:
    explicit Judge(uid_t uid)
        : m_uid(uid)
    {
    }

    // A folder is walked to as a folder to search for programs.
    enum class Kind { folder, program };

    // Walks `path` from "/", judging every entry on the way; for a program, its first line as
    // well when it names an interpreter.
    std::optional<QString> walk(const QString& path, Kind kind, QByteArray* interpreterLine = nullptr);

    uid_t uid() const { return m_uid; }

private:
    // Whether a sticky folder others may write to is trusted: on the way to something, what
    // is trusted in it stays so; searched for programs, what others put there is found.
    enum class Sticky { excuses, doesNotExcuse };

    std::optional<QString> judge(int held, const struct stat& status, const QString& shown, Sticky sticky);
    std::optional<QString> judgeWriters(const std::vector<AclEntry>& acl, const struct stat& status,
                                        const QString& shown);
    bool holdsOnlyTrusted(gid_t group);
    bool isTrusted(uid_t owner) const { return owner == 0 || owner == m_uid; }

    uid_t m_uid;
    QHash<gid_t, bool> m_groups;
};

std::optional<QString> Judge::judge(int held, const struct stat& status, const QString& shown, Sticky sticky)
{
    if (!isTrusted(status.st_uid))
        return QStringLiteral("%1 belongs to another account (%2)").arg(shown, ownerName(status.st_uid));
    // A link's own mode means nothing; in a folder it is as safe as the folder.
    if (S_ISLNK(status.st_mode))
        return std::nullopt;
    if (sticky == Sticky::excuses && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX))
        return std::nullopt;
    QString why;
    const std::optional<std::vector<AclEntry>> acl = accessControlList(held, why);
    if (!acl)
        return QStringLiteral("Who can change %1 cannot be told: %2").arg(shown, why);
    return judgeWriters(*acl, status, shown);
}

std::optional<QString> Judge::judgeWriters(const std::vector<AclEntry>& acl, const struct stat& status,
                                           const QString& shown)
{
    const QString changeable = QStringLiteral("%1 can be changed by other accounts").arg(shown);
    if (status.st_mode & S_IWOTH)
        return changeable;
    // Without a list, the mode's group bits are the group's; with one, they are its mask, and
    // what the owner's group and the accounts and groups it names may do is its own.
    if (acl.empty())
        return (status.st_mode & S_IWGRP) && !holdsOnlyTrusted(status.st_gid) ? std::optional(changeable)
                                                                            : std::nullopt;
    const auto mask =
        std::find_if(acl.cbegin(), acl.cend(), [](const AclEntry& entry) { return entry.tag == ACL_MASK; });
    const quint16 allowed = mask == acl.cend() ? quint16(ACL_READ | ACL_WRITE | ACL_EXECUTE) : mask->permissions;
    for (const AclEntry& entry : acl) {
        const bool writes = entry.permissions & allowed & ACL_WRITE;
        switch (entry.tag) {
        case ACL_USER_OBJ:
        case ACL_MASK:
            break;
        case ACL_OTHER:
            if (entry.permissions & ACL_WRITE)
                return changeable;
            break;
        case ACL_USER:
            if (writes && !isTrusted(uid_t(entry.id)))
                return changeable;
            break;
        case ACL_GROUP_OBJ:
            if (writes && !holdsOnlyTrusted(status.st_gid))
                return changeable;
            break;
        case ACL_GROUP:
            if (writes && !holdsOnlyTrusted(gid_t(entry.id)))
                return changeable;
            break;
        default:
            return QStringLiteral("Who can change %1 cannot be told: an access control list of a form not known")
                .arg(shown);
        }
    }
    return std::nullopt;
}

bool Judge::holdsOnlyTrusted(gid_t group)
{
    const auto known = m_groups.constFind(group);
    if (known != m_groups.constEnd())
        return *known;
    bool only = true;
    for (const uid_t member : UserDatabase().membersOfGroup(group))
        only = only && isTrusted(member);
    m_groups.insert(group, only);
    return only;
}

std::optional<QString> Judge::walk(const QString& path, Kind kind, QByteArray* interpreterLine)
{
    if (!path.startsWith(QLatin1Char('/')))
        return QStringLiteral("%1 is not an absolute path").arg(path);
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return systemErrorText();
    FolderWalk walk(root, {}, QFile::encodeName(path).split('/'));
    struct stat status {};
    if (::fstat(root, &status) != 0)
        return systemErrorText();
    if (auto why = judge(root, status, QStringLiteral("/"), Sticky::excuses))
        return why;

    // Each entry is judged through a descriptor of its own, which is what is entered or read.
    while (const std::optional<QByteArray> name = walk.next()) {
        const QString shown = walk.pathOf(*name);
        const int held = ::openat(walk.folder(), name->constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (held < 0 || ::fstat(held, &status) != 0) {
            const QString why = QStringLiteral("%1: %2").arg(shown, systemErrorText());
            if (held >= 0)
                ::close(held);
            return why;
        }
        std::optional<QString> why = judge(held, status, shown, Sticky::excuses);
        if (!why && S_ISLNK(status.st_mode)) {
            ::close(held);
            switch (walk.follow(*name)) {
            case FolderWalk::Followed::yes:
            case FolderWalk::Followed::outsideBase:
                continue;
            case FolderWalk::Followed::tooManyLinks:
                return QStringLiteral("Too many symbolic links on the way to %1").arg(path);
            case FolderWalk::Followed::unreadable:
                return QStringLiteral("%1: %2").arg(shown, systemErrorText());
            }
        }
        if (!why && (!walk.atEnd() || kind == Kind::folder)) {
            if (S_ISDIR(status.st_mode)) {
                walk.enter(held, *name);
                continue;
            }
            why = QStringLiteral("%1 is not a folder").arg(shown);
        } else if (!why && !S_ISREG(status.st_mode)) {
            why = QStringLiteral("%1 is not a program").arg(shown);
        } else if (!why && interpreterLine) {
            *interpreterLine = interpreterOf(held);
        }
        ::close(held);
        if (why)
            return why;
    }
    // The folder reached, whatever names led there, is the one searched.
    if (kind == Kind::folder) {
        if (::fstat(walk.folder(), &status) != 0)
            return QStringLiteral("%1: %2").arg(path, systemErrorText());
        return judge(walk.folder(), status, path, Sticky::doesNotExcuse);
    }
    return std::nullopt;
}

// The program "env" starts for the argument of a script's line "#!/usr/bin/env argument", in
// the two forms known: a name alone, and "-S" with a name and what it is given, split at blanks.
// Nothing for any other form: an option or a setting of a variable before the name can change
// where it is looked up or what runs (a PATH set, a folder changed to), and so can the quotes,
// escapes and variables that "-S" expands.
std::optional<QByteArray> programOfEnv(const QByteArray& argument)
{
    QByteArray name = argument;
    if (argument.startsWith("-S")) {
        const QByteArray words = argument.mid(2).simplified();
        name = words.left(words.indexOf(' '));
        constexpr std::string_view kExpanded = "'\"\\$";
        if (name.isEmpty() || name.startsWith('#')
            || std::any_of(name.cbegin(), name.cend(), [&](char c) { return kExpanded.find(c) != kExpanded.npos; }))
            return std::nullopt;
    }
    if (name.startsWith('-') || name.contains('='))
        return std::nullopt;
    return name;
}

std::optional<QString> judgeProgram(Judge& judge, const QString& program, const QString& searchPath, int depth);

// Judges what "env" starts for `name`: the first executable file of that name in the folders of
// `searchPath`. Each folder it looks in before must be one to search for programs, which
// another account could otherwise fill after this look.
std::optional<QString> judgeLookUp(Judge& judge, const QString& name, const QString& searchPath, int depth)
{
    // Without a PATH, the system's own.
    const QString folders = searchPath.isEmpty() ? QStringLiteral("/bin:/usr/bin") : searchPath;
    for (const QString& folder : folders.split(QLatin1Char(':'))) {
        if (!folder.startsWith(QLatin1Char('/')))
            return QStringLiteral("%1 would be looked for in the working folder").arg(name);
        if (auto why = judge.walk(folder, Judge::Kind::folder))
            return QStringLiteral("%1 would be looked for in %2: %3").arg(name, folder, *why);
        if (const auto found = ProgramTrust::find(name, folder))
            return judgeProgram(judge, *found, searchPath, depth);
    }
    // One "env" does not find fails to start on its own.
    return std::nullopt;
}

std::optional<QString> judgeProgram(Judge& judge, const QString& program, const QString& searchPath, int depth)
{
    QByteArray line;
    if (auto why = judge.walk(program, Judge::Kind::program, &line))
        return why;
    if (line.isEmpty())
        return std::nullopt;
    if (depth >= kMaxInterpreters)
        return QStringLiteral("%1 names interpreters too deeply").arg(program);
    const auto separator = std::find_if(line.cbegin(), line.cend(), [](char c) { return c == ' ' || c == '\t'; });
    const qsizetype blank = separator == line.cend() ? -1 : qsizetype(separator - line.cbegin());
    const QString interpreter = QFile::decodeName(blank < 0 ? line : line.left(blank));
    if (auto why = judgeProgram(judge, interpreter, searchPath, depth + 1))
        return why;
    if (!interpreter.endsWith(QLatin1String("/env")) || blank < 0)
        return std::nullopt;
    // The system gives the interpreter what follows its name as one argument.
    const QByteArray argument = line.mid(blank + 1).trimmed();
    const std::optional<QByteArray> named = programOfEnv(argument);
    if (!named) {
        return QStringLiteral("%1 has \"env\" start a program in a way not known to be safe (%2)")
            .arg(program, QFile::decodeName(argument));
    }
    if (named->contains('/'))
        return judgeProgram(judge, QFile::decodeName(*named), searchPath, depth + 1);
    return judgeLookUp(judge, QFile::decodeName(*named), searchPath, depth + 1);
}

} // namespace

std::optional<QString> ProgramTrust::refusal(const QString& program, uid_t uid, const QString& searchPath)
{
    Judge judge(uid);
    return judgeProgram(judge, program, searchPath, 0);
}

QString ProgramTrust::trustedSearchPath(const QString& searchPath, uid_t uid)
{
    Judge judge(uid);
    QStringList trusted;
    for (const QString& folder : searchPath.split(QLatin1Char(':'))) {
        if (folder.startsWith(QLatin1Char('/')) && !judge.walk(folder, Judge::Kind::folder))
            trusted.append(folder);
    }
    return trusted.join(QLatin1Char(':'));
}

std::optional<QString> ProgramTrust::find(const QString& name, const QString& searchPath)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return std::nullopt;
    for (const QString& folder : searchPath.split(QLatin1Char(':'))) {
        if (!folder.startsWith(QLatin1Char('/')))
            continue;
        const QString candidate = folder + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(candidate);
        struct stat status {};
        if (::stat(encoded.constData(), &status) == 0 && S_ISREG(status.st_mode)
            && ::access(encoded.constData(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

} // namespace zuvo

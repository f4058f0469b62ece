#include "Platform/ProgramTrust.h"

#include "Platform/FolderWalk.h"
#include "Platform/SystemErrorText.h"
#include "Platform/UserDatabase.h"

#include <QByteArrayList>
#include <QFile>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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

// The interpreter line of the script `name` in `folder`, "#!" left out; empty for anything else.
// A program this account may run but not read names no interpreter it could use.
QByteArray interpreterOf(int folder, const QByteArray& name)
{
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

// The judgement of one account's trust, remembering what it learnt of groups.
class Judge {
public:
    explicit Judge(uid_t uid)
        : m_uid(uid)
    {
    }

    enum class Kind { folder, program };

    // Walks `path` from "/", judging every entry on the way; for a program, its first line as
    // well when it names an interpreter.
    std::optional<QString> walk(const QString& path, Kind kind, QByteArray* interpreterLine = nullptr);

    uid_t uid() const { return m_uid; }

private:
    std::optional<QString> judge(const struct stat& status, const QString& shown, bool isLink);
    bool holdsOnlyTrusted(gid_t group);
    bool isTrusted(uid_t owner) const { return owner == 0 || owner == m_uid; }

    uid_t m_uid;
    QHash<gid_t, bool> m_groups;
};

std::optional<QString> Judge::judge(const struct stat& status, const QString& shown, bool isLink)
{
    if (!isTrusted(status.st_uid))
        return QStringLiteral("%1 belongs to another account (%2)").arg(shown, ownerName(status.st_uid));
    // A link's own mode means nothing; in a folder it is as safe as the folder.
    if (isLink)
        return std::nullopt;
    // Others' names in a sticky folder are theirs alone: what is trusted in it stays so.
    if (S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX))
        return std::nullopt;
    if ((status.st_mode & S_IWOTH) || ((status.st_mode & S_IWGRP) && !holdsOnlyTrusted(status.st_gid)))
        return QStringLiteral("%1 can be changed by other accounts").arg(shown);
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
    if (auto why = judge(status, QStringLiteral("/"), false))
        return why;

    while (const std::optional<QByteArray> name = walk.next()) {
        const QString shown = walk.pathOf(*name);
        if (::fstatat(walk.folder(), name->constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return QStringLiteral("%1: %2").arg(shown, systemErrorText());
        const bool isLink = S_ISLNK(status.st_mode);
        if (auto why = judge(status, shown, isLink))
            return why;
        if (isLink) {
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
        if (!walk.atEnd() || kind == Kind::folder) {
            if (!S_ISDIR(status.st_mode))
                return QStringLiteral("%1 is not a folder").arg(shown);
            const int fd = ::openat(walk.folder(), name->constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return QStringLiteral("%1: %2").arg(shown, systemErrorText());
            walk.enter(fd, *name);
            continue;
        }
        if (!S_ISREG(status.st_mode))
            return QStringLiteral("%1 is not a program").arg(shown);
        if (interpreterLine)
            *interpreterLine = interpreterOf(walk.folder(), *name);
    }
    return std::nullopt;
}

// The program "env" is asked to start by a script's line "#!/usr/bin/env [options] name":
// options and settings of variables come before it.
std::optional<QByteArray> programOfEnv(const QByteArray& arguments)
{
    for (const QByteArray& word : arguments.simplified().split(' ')) {
        if (word.isEmpty() || word.startsWith('-') || word.contains('='))
            continue;
        return word;
    }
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
    const std::optional<QByteArray> named = programOfEnv(line.mid(blank + 1));
    if (!named)
        return std::nullopt;
    if (named->contains('/'))
        return judgeProgram(judge, QFile::decodeName(*named), searchPath, depth + 1);
    // One "env" does not find fails to start on its own.
    const std::optional<QString> found = ProgramTrust::find(QFile::decodeName(*named), searchPath);
    return found ? judgeProgram(judge, *found, searchPath, depth + 1) : std::nullopt;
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

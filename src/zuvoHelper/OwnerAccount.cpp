#include "zuvoHelper/OwnerAccount.h"

#include "Platform/SystemFolders.h"
#include "zuvoHelper/ConfinedPath.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <vector>

namespace zuvo::helper {

namespace {

constexpr size_t kPasswordBufferSize = 16384;

// `path` with every link on its way resolved; empty when it cannot be (it does not exist).
QString resolved(const QString& path)
{
    if (path.isEmpty())
        return {};
    char* real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real)
        return {};
    const QString out = QFile::decodeName(real);
    std::free(real);
    return out;
}

// Whether `path` lies inside `folder` by whole components and is not `folder` itself; both
// written plainly.
bool strictlyInside(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || path.size() <= folder.size() || !path.startsWith(folder))
        return false;
    return folder == QLatin1String("/") || path.at(folder.size()) == QLatin1Char('/');
}

// The users' root as links take it; empty when it leads nowhere or to the root folder, which
// would make every folder a home there.
QString resolvedUsersRoot(const QString& usersRoot)
{
    const QString root = resolved(usersRoot);
    return root == QLatin1String("/") ? QString() : root;
}

OwnerAccount fromRecord(const passwd& record, const QString& usersRoot, const QString& realUsersRoot)
{
    const QString comment = QString::fromLocal8Bit(record.pw_gecos ? record.pw_gecos : "");
    const QString home = ConfinedPath::plainHome(QString::fromLocal8Bit(record.pw_dir));
    const QString realHome = resolved(home);
    QString homeInUsersRoot;
    if (strictlyInside(realUsersRoot, realHome))
        homeInUsersRoot = ConfinedPath::plainHome(usersRoot) + realHome.mid(realUsersRoot.size());
    return {QString::fromLocal8Bit(record.pw_name), record.pw_uid, record.pw_gid, home, realHome, homeInUsersRoot,
            comment.section(QLatin1Char(','), 0, 0)};
}

// Every account of the database, a person's or not, with its home; nothing when the database
// cannot be read.
std::optional<QList<OwnerAccount>> everyAccount(const QString& usersRoot, const QString& realUsersRoot)
{
    // The database's iteration is one per process.
    static std::mutex iteration;
    const std::lock_guard lock(iteration);
    QList<OwnerAccount> accounts;
    ::setpwent();
    for (;;) {
        errno = 0;
        const passwd* record = ::getpwent();
        if (!record)
            break;
        accounts.append(fromRecord(*record, usersRoot, realUsersRoot));
    }
    // The end of the list leaves errno at 0 or ENOENT; anything else is a failed read.
    const int error = errno;
    ::endpwent();
    if (error != 0 && error != ENOENT)
        return std::nullopt;
    return accounts;
}

// Whether the account's home can hold its person's files alone, held against every account of
// the database. A home that is a system folder, or that holds other people's homes or is theirs
// too, would open to the helper what is not the account's.
bool hasOwnHome(const OwnerAccount& account, const QList<OwnerAccount>& everyone, const QString& realUsersRoot)
{
    if (account.home.isEmpty() || account.realHome.isEmpty())
        return false;
    // Homes under the users' root stay people's homes where that root is a link into a system
    // folder (/home to /var/home).
    for (const QString& form : {account.home, account.realHome}) {
        if (SystemFolders::cannotBeAHome(form) && !strictlyInside(realUsersRoot, form))
            return false;
    }
    for (const OwnerAccount& other : everyone) {
        if (other.uid == account.uid)
            continue;
        const QString otherHome = other.realHome.isEmpty() ? other.home : other.realHome;
        if (otherHome == account.realHome || strictlyInside(account.realHome, otherHome))
            return false;
    }
    struct stat status {};
    return ::stat(QFile::encodeName(account.realHome).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == account.uid;
}

} // namespace

AccountRange AccountRange::fromLoginDefs(const QString& path)
{
    AccountRange range;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return range;
    static const QRegularExpression setting(QStringLiteral("^\\s*(UID_MIN|UID_MAX)\\s+(\\d+)\\s*$"));
    for (const QByteArray& line : file.readAll().split('\n')) {
        const auto match = setting.match(QString::fromLatin1(line));
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const uint value = match.captured(2).toUInt(&ok);
        if (!ok)
            continue;
        if (match.captured(1) == QLatin1String("UID_MIN"))
            range.first = uid_t(value);
        else
            range.last = uid_t(value);
    }
    return range;
}

AccountIdentity OwnerAccount::identity() const
{
    AccountIdentity account{name, uid, gid, {}, home};
    const QByteArray encoded = QFile::encodeName(name);
    int count = 32;
    account.groups.resize(size_t(count));
    while (::getgrouplist(encoded.constData(), gid, account.groups.data(), &count) < 0)
        account.groups.resize(size_t(count));
    account.groups.resize(size_t(count));
    return account;
}

std::optional<QStringList> OwnerAccount::componentsInside(const QString& path) const
{
    std::optional<QStringList> inside;
    for (const QString& form : {home, realHome, homeInUsersRoot}) {
        // The longest form the path lies in leaves the fewest components to walk.
        const auto components = ConfinedPath::componentsInside(form, path);
        if (components && (!inside || components->size() < inside->size()))
            inside = components;
    }
    return inside;
}

std::optional<OwnerAccount> OwnerAccount::lookUp(const QString& name, const AccountRange& range,
                                                 const QString& usersRoot)
{
    if (name.isEmpty())
        return std::nullopt;
    std::vector<char> buffer(kPasswordBufferSize);
    passwd record {};
    passwd* found = nullptr;
    if (::getpwnam_r(QFile::encodeName(name).constData(), &record, buffer.data(), buffer.size(), &found) != 0
        || !found || !range.contains(found->pw_uid))
        return std::nullopt;
    const QString realUsersRoot = resolvedUsersRoot(usersRoot);
    const OwnerAccount account = fromRecord(*found, usersRoot, realUsersRoot);
    const auto everyone = everyAccount(usersRoot, realUsersRoot);
    if (!everyone || !hasOwnHome(account, *everyone, realUsersRoot))
        return std::nullopt;
    return account;
}

std::optional<QList<OwnerAccount>> OwnerAccount::all(const AccountRange& range, const QString& usersRoot)
{
    const QString realUsersRoot = resolvedUsersRoot(usersRoot);
    const auto everyone = everyAccount(usersRoot, realUsersRoot);
    if (!everyone)
        return std::nullopt;
    QList<OwnerAccount> people;
    for (const OwnerAccount& account : *everyone) {
        if (range.contains(account.uid) && hasOwnHome(account, *everyone, realUsersRoot))
            people.append(account);
    }
    return people;
}

} // namespace zuvo::helper

#include "zuvoHelper/OwnerAccount.h"

#include "zuvoHelper/ConfinedPath.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <mutex>
#include <pwd.h>
#include <vector>

namespace zuvo::helper {

namespace {

constexpr size_t kPasswordBufferSize = 16384;

// A home that can hold a person's files alone: an absolute folder below the root, and none of
// the system's own. An account whose home is the root folder or a system folder would open the
// system's files to the helper.
bool hasOwnHome(const OwnerAccount& account)
{
    static const QStringList kSystemFolders{
        QStringLiteral("etc"), QStringLiteral("usr"), QStringLiteral("var"),  QStringLiteral("bin"),
        QStringLiteral("sbin"), QStringLiteral("boot"), QStringLiteral("dev"), QStringLiteral("proc"),
        QStringLiteral("sys"), QStringLiteral("run"),  QStringLiteral("root"),
    };
    const QString top = account.home.section(QLatin1Char('/'), 1, 1);
    return !top.isEmpty() && !kSystemFolders.contains(top) && !top.startsWith(QLatin1String("lib"));
}

OwnerAccount fromRecord(const passwd& record)
{
    const QString comment = QString::fromLocal8Bit(record.pw_gecos ? record.pw_gecos : "");
    return {QString::fromLocal8Bit(record.pw_name), record.pw_uid, record.pw_gid,
            ConfinedPath::plainHome(QString::fromLocal8Bit(record.pw_dir)), comment.section(QLatin1Char(','), 0, 0)};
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

std::optional<OwnerAccount> OwnerAccount::lookUp(const QString& name, const AccountRange& range)
{
    if (name.isEmpty())
        return std::nullopt;
    std::vector<char> buffer(kPasswordBufferSize);
    passwd record {};
    passwd* found = nullptr;
    if (::getpwnam_r(QFile::encodeName(name).constData(), &record, buffer.data(), buffer.size(), &found) != 0
        || !found || !range.contains(found->pw_uid))
        return std::nullopt;
    OwnerAccount account = fromRecord(*found);
    if (!hasOwnHome(account))
        return std::nullopt;
    return account;
}

std::optional<QList<OwnerAccount>> OwnerAccount::all(const AccountRange& range)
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
        if (range.contains(record->pw_uid)) {
            OwnerAccount account = fromRecord(*record);
            if (hasOwnHome(account))
                accounts.append(std::move(account));
        }
    }
    // The end of the list leaves errno at 0 or ENOENT; anything else is a failed read.
    const int error = errno;
    ::endpwent();
    if (error != 0 && error != ENOENT)
        return std::nullopt;
    return accounts;
}

} // namespace zuvo::helper

#include "Transfer/Accounts/LocalAccountScan.h"

#include "Platform/HomePlaces.h"
#include "Platform/HostIdentity.h"
#include "Platform/PathPrefix.h"

#include <QDir>
#include <QFileInfo>

namespace zuvo {

namespace {

bool isExcludedName(const QString& name)
{
    static const QStringList excluded{QStringLiteral("daemon"), QStringLiteral("nobody"), QStringLiteral("root"),
                                      QStringLiteral("Guest")};
    return name.startsWith(QLatin1Char('_')) || excluded.contains(name);
}

} // namespace

LocalAccountScan::LocalAccountScan()
    : LocalAccountScan(UserDatabase(), DeviceManagementProbe(), HostIdentity::loginName())
{
}

LocalAccountScan::LocalAccountScan(UserDatabase database, DeviceManagementProbe probe, QString currentUsername)
    : m_database(std::move(database))
    , m_probe(std::move(probe))
    , m_currentUsername(std::move(currentUsername))
{
}

QList<UserAccount> LocalAccountScan::run() const
{
    QList<UserAccount> accounts;
    for (const UserDatabase::Entry& entry : m_database.personalAccounts()) {
        if (isExcludedName(entry.username))
            continue;
        if (!QDir::isAbsolutePath(entry.homeFolder) || !QFileInfo::exists(entry.homeFolder))
            continue;
        UserAccount account;
        account.username = entry.username;
        account.fullName = entry.realName.isEmpty() ? entry.username : entry.realName;
        account.homeFolder = PathPrefix::normalised(entry.homeFolder);
        account.isMDMManaged = m_probe.hasAccountManagedPreferences(entry.username);
        account.isNetworkHome = PathPrefix::contains(QStringLiteral("/Network/Servers"), account.homeFolder);
        account.isCurrentUser = entry.username == m_currentUsername;
        account.userFolders = HomePlaces::userFoldersByKind(account.homeFolder);
        accounts.append(std::move(account));
    }
    return accounts;
}

} // namespace zuvo
